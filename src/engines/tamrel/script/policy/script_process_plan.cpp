/*
 * Builds the kernel confinement plan for a game's script process by folding two tables into one
 * ProcessConfinement::Plan. The Landlock grants below give rights on the game folder and, for
 * grants marked so, on the readable places too. process_calls() splits every system call into
 * refused and allowed. The result is plain data that this file does not apply.
 */
#include "engines/tamrel/script/policy/script_process_plan.h"

#include "engines/tamrel/script/policy/confinement_policy.h"
#include "engines/tamrel/script/policy/process_calls.h"
#include "platform/landlock.h"

namespace tamrel::script {

using velkoran::Landlock;
using velkoran::ProcessConfinement;

const std::vector<LandlockGrant>& landlock_grants() {
    // Built once on first use and shared by every plan; each row names the policy row the grant
    // serves.
    static const std::vector<LandlockGrant> grants = {
        {Landlock::kReadFile | Landlock::kReadDir, true, "read_game"},
        {Landlock::kWriteFile | Landlock::kRemoveDir | Landlock::kRemoveFile | Landlock::kMakeDir |
             Landlock::kMakeReg | Landlock::kRefer | Landlock::kTruncate,
         false, "write_game"},
        // Not granted, and so refused anywhere: links, pipes, sockets and device nodes made
        // ("links_and_nodes"), files run ("programs_and_threads"), TCP ("network").
    };
    return grants;
}

ProcessConfinement::Plan script_process_plan(const std::filesystem::path& game_folder,
                                             std::uint64_t memory_bytes, int channel_fd,
                                             ProcessConfinement::Unlisted unlisted) {
    ProcessConfinement::Plan plan;
    plan.game_folder = game_folder;
    plan.readable = readable_places();
    // Rights are OR-ed together, so the game folder gets the union of both grants, while the
    // readable places get only the bits of grants whose readable_places is true (here, read only).
    for (const LandlockGrant& grant : landlock_grants()) {
        plan.game_folder_rights |= grant.rights;
        if (grant.readable_places) plan.readable_rights |= grant.rights;
    }
    plan.memory_bytes = memory_bytes;
    // A call whose need is Nobody is refused by number; any other is allowed with its argument
    // conditions, which are moved out because the table is a temporary.
    for (ProcessCall& call : process_calls(channel_fd)) {
        if (call.need == CallNeed::Nobody) {
            plan.refused_calls.push_back(call.number);
        } else {
            plan.allowed_calls.push_back({call.number, std::move(call.when)});
        }
    }
    plan.unlisted = unlisted;
    return plan;
}

}  // namespace tamrel::script
