#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// What game scripts may not do (policy/confinement_policy.h, whose rows the kernel's confinement of the
// script process holds as well, but for what a row says it lets through), enforced where Python code
// cannot undo it. A C-level audit hook
// refuses, with a PermissionError and one log line: starting programs, sending signals, sockets,
// native code (ctypes, and extension modules off the native allow-list), changing the environment,
// adding audit hooks, making code objects or putting one in a function (compiling source stays),
// changing modes, owners, times and extended attributes of files, reads outside the game folder and
// the places the policy names, and writes, removals, renames and folder changes outside the game folder.
// What raises no audit event is put behind gates of ours with the same refusals, in place of the
// interpreter's own entries: creating a built-in module, starting a thread (game code runs on the
// process's one thread only), making pipes and device nodes, changing the process, writing to,
// closing and duplicating descriptors, which game code may do only to those it opened itself (the
// process's own, its channel to the program say, are out of its reach), and every function of os that
// is on none of the gates' lists.
// This is defence in depth: the game's script process is confined by the kernel as a whole, and what
// game code does that the boundary misses reaches no further than that process.
//
// Only game code runs Python in the script process, so once active the boundary holds for all of it,
// until the process ends.
class ScriptBoundary {
  public:
    // Before the interpreter starts, so that no Python code ever runs without the hook.
    static bool install_audit_hook();
    // After the host's own set-up: puts the gates in place and starts refusing.
    static bool activate();
    static bool active();

    // The folder game scripts may write in; an empty path allows writing nowhere.
    static void set_game_folder(const std::filesystem::path& folder);
    static const std::filesystem::path& game_folder();

    // Native modules (built in or loaded from a file) that the allowed standard modules need.
    static const std::vector<std::string>& allowed_native_modules();
    // Lets a native module through for code of ours that needs it (the boundary holds for all Python
    // code, ours included); game code may then create it too.
    static void allow_native_module(std::string_view name);
};

}  // namespace tamrel::script
