#pragma once

#include <cstdint>
#include <string>

#include "platform/process_confinement.h"

namespace tamrel::script {

// The script process's own set-up, first thing in its entry: only the channel of the program's
// descriptors stays, the standard ones lead to /dev/null, an environment, umask and signal state of its
// own, no core files, and it ends with the program. An empty text on success, else what failed.
std::string prepare_script_process(int channel_fd);

// Once its game is known and before any game code runs: the process confines itself to the game folder
// as the policy says (policy/script_process_plan.h, velkoran::ProcessConfinement). An empty text on
// success, else why the game cannot start; a part the kernel does not offer (its own root, or Landlock)
// is logged once and gone without, so long as the kernel holds the confinement's floor. A call off the
// table answers as `unlisted` says. A scripts folder outside the game folder (the player's cache, for a
// game folder that cannot be written) is readable, never writable.
std::string confine_script_process(
    const std::string& game_folder, const std::string& scripts_folder, std::uint64_t memory_bytes,
    velkoran::ProcessConfinement::Unlisted unlisted = velkoran::ProcessConfinement::Unlisted::NotImplemented);

}  // namespace tamrel::script
