#pragma once

#include <filesystem>

namespace tamrel::script {

// The kernel's part of keeping a game's scripts inside their game: the script worker confines itself
// (velkoran::ThreadConfinement) when it starts, before it runs any game code, and the confinement ends
// with the thread at the game's end. It may write only beneath the game folder and read only there and
// in the places of the policy (confinement_policy.h); its working folder and umask are its own; and its
// descriptor table holds only what the engine's calls there need: standard output (the scripts' print),
// standard error and the log file (log lines), and the regular files open for reading only (the game's
// archives the engine reads from). The libraries the engine's calls decode with on that thread are the
// engine's to load before the worker starts (pictures, texts and sounds come in plugins).
class ScriptConfinement {
  public:
    // On the worker thread, first. True when the thread has a descriptor table of its own.
    static bool confine_worker(const std::filesystem::path& game_folder);

    // On the worker thread as it ends, with the interpreter lock: the files game code left open there
    // are closed where their numbers mean them. A finalizer on another thread would close that
    // thread's descriptor of the same number instead, one of the program's.
    static void close_files_left_open();
};

}  // namespace tamrel::script
