#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/process_confinement.h"

namespace tamrel::script {

// A right Landlock grants the script process, and the row of the game scripts' policy
// (confinement_policy.h) it serves; every right it does not grant is refused everywhere.
struct LandlockGrant {
    std::uint64_t rights = 0;      // velkoran::Landlock's
    bool readable_places = false;  // beneath the readable places too, not only the game folder
    std::string_view row;
};

const std::vector<LandlockGrant>& landlock_grants();

// The kernel's confinement of a game's script process, as the policy says: its game folder, the
// interpreter's standard library to read (readable_places()), the Landlock rights above, the system
// calls of process_calls(), and its scripts' memory limit. A call off the table answers as `unlisted`
// says.
velkoran::ProcessConfinement::Plan script_process_plan(
    const std::filesystem::path& game_folder, std::uint64_t memory_bytes, int channel_fd,
    velkoran::ProcessConfinement::Unlisted unlisted = velkoran::ProcessConfinement::Unlisted::NotImplemented);

}  // namespace tamrel::script
