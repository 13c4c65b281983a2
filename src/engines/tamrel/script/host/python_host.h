#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/host/script_thread_sync.h"

namespace velkoran {
class FileSystem;
}

namespace tamrel::script {

// The layer between the script host and the embedded CPython interpreter (isolated from the user's
// environment, no site, no signal handlers, no bytecode files). Every game gets an interpreter of its
// own, started for it (the interpreter is ended and started anew: one interpreter at a time, so the
// lock and thread states work as the interpreter's own API has them) and ended with it, after its
// objects went: nothing a game registered there, nor the memory it holds, outlives the game. Its game
// code gets a builtins dictionary of its own, and imports the allowed standard modules itself.
//
// Game modules are imported from the scripts folder, and game code imports, through GameImporter.
//
// Game scripts run behind ScriptBoundary: they may write only inside the game folder, which is the
// scripts folder's parent.
//
// Almost all state is process-wide, as the running interpreter is. Every operation runs on the thread
// that holds the script turn (and so the interpreter lock).
class PythonHost {
  public:
    PythonHost();
    ~PythonHost();
    PythonHost(const PythonHost&) = delete;
    PythonHost& operator=(const PythonHost&) = delete;

    // Starts an interpreter for a game and makes the game's script state in it. False only after
    // finalize() (or when the interpreter cannot start at all). Modules of ours (the engine module) are
    // registered after it.
    bool init(const std::string& scripts_dir, bool cache);
    // init in two steps, for a host whose game code runs on a thread of its own: start() on the thread
    // that starts the game (it starts the game's interpreter, or takes the one started early, and keeps
    // its lock; an interpreter in which a game began and whose end ran nowhere is ended first, here),
    // begin_game() on the script thread.
    bool start();
    bool begin_game(const std::string& scripts_dir, bool cache);
    // The game folder begin_game() gives the boundary for these scripts: the scripts folder's parent.
    static std::filesystem::path game_folder_for(const std::string& scripts_dir);
    // On the script thread as the game ends: its modules, main namespace, builtins and registrations go,
    // what they held is collected there (its finalizers run there), and then the game's interpreter
    // ends there. shutdown() finishes the end on the thread that started the game.
    void end_game();
    bool initialized() const { return initialized_; }
    // Starts the next game's interpreter and readies it on a thread of its own, so that a game's window
    // can come up meanwhile; the next init waits for it and carries on as if it had started it. Nothing
    // when an interpreter runs already.
    static void start_early();
    // Waits for an early start still running; the interpreter stays started.
    static void finish_early_start();
    // The thread that started a game holds the interpreter lock while no script runs. To carry on the
    // game on another thread, that thread lets go of it (true when it held it) and the other takes it.
    static bool release_game_thread();
    static void take_game_thread();

    // Imports a game module by its dotted name. `error`, when given, is replaced by the failure text.
    bool import_module(std::string_view name, std::string* error = nullptr);
    // Runs source text in the main module, as game code (starting the interpreter with no scripts
    // folder if needed).
    bool exec_string(std::string_view source, std::string* error = nullptr);
    // Compiles every ".py" directly in the scripts folder whose ".pyc" is missing or older; returns
    // the number compiled.
    int compile_pyc_cache();

    // Dotted names of the modules read from script files since the last init, in first-import order.
    static const std::vector<std::string>& loaded_modules();
    // Everything scripts printed since the last init.
    static const std::string& output();
    static void clear_output();
    // The interpreter's version, "3.11.2" and the like.
    static std::string version();
    // Ends the interpreter for the rest of the process.
    static void finalize();
    // Empties the scripts folder and the printed text. The game's interpreter ends here unless its
    // script thread ended it (end_game).
    void shutdown();

    // What the script turn carries: the interpreter lock. A script host's ScriptThreadSync uses it.
    // Interrupting its holder raises py::cancel_exception_type() in the script running there.
    static ScriptTurnLock& turn_lock();
    // Where scripts are read from; null goes back to the standard file system. The object must outlive
    // its use.
    static void set_file_system(velkoran::FileSystem* file_system);

    // The standard modules game code may import.
    static const std::vector<std::string>& allowed_standard_modules();
    // Lets game code import a module of ours (the engine module, say) that is not a game file. The
    // allow-list lives here, out of reach of scripts.
    static void allow_module(std::string_view name);

  private:
    bool initialized_ = false;
    bool ended_ = false;  // by end_game, since begin_game
};

}  // namespace tamrel::script
