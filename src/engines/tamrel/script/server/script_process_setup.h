#pragma once

#include <cstdint>
#include <string>

namespace tamrel::script {

// The script process's own set-up, first thing in its entry: only the channel of the program's
// descriptors stays, the standard ones lead to /dev/null, an environment, umask and signal state of its
// own, no core files, and it ends with the program. An empty text on success, else what failed.
std::string prepare_script_process(int channel_fd);

// Once its game is known and before any game code runs: the process confines itself to the game folder
// as a whole (see velkoran::ProcessConfinement), and reads its translated scripts where they are: a
// scripts folder outside the game folder (the player's cache, for a game folder that cannot be written)
// is readable, never writable. An empty text on success, else why the game cannot start; what the
// kernel does not offer at all is logged once and skipped.
std::string confine_script_process(const std::string& game_folder, const std::string& scripts_folder,
                                   std::uint64_t memory_bytes);

// A test program's switch, handed on: the kernel's confinement left out, to show what the interpreter's
// boundary refuses on its own.
void set_kernel_confinement_off_for_tests(bool off);

}  // namespace tamrel::script
