#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/server/game_importer.h"

namespace tamrel::script {

// The embedded CPython interpreter of a game's script process: isolated from the user's environment, no
// site, no signal handlers, no bytecode files. The process runs one game and one interpreter, started
// before the game is known and ended with the process.
//
// Game modules are imported from the scripts folder, and game code imports, through GameImporter. Game
// scripts run behind ScriptBoundary: they may write only inside the game folder, which is the scripts
// folder's parent.
//
// Almost all state is process-wide, as the running interpreter is; everything runs on the process's
// one thread, which holds the interpreter lock for good.
class PythonHost {
  public:
    // The deepest recursion limit game code may set; the process's stack is sized for it.
    static constexpr int kRecursionCeiling = 20000;

    PythonHost() = default;
    PythonHost(const PythonHost&) = delete;
    PythonHost& operator=(const PythonHost&) = delete;

    // Starts and sets up the interpreter; false when it cannot be started.
    bool start();
    // The game's script state in it, on the scripts folder (none: no folder, nothing to import) of the
    // game folder, which the boundary and the working folder follow (empty: the scripts folder's parent).
    bool begin_game(const std::string& scripts_dir, bool cache, const std::string& game_folder = {});
    // Both.
    bool init(const std::string& scripts_dir, bool cache);
    // The game folder of scripts translated into it: the scripts folder's parent.
    static std::filesystem::path game_folder_for(const std::string& scripts_dir);
    bool initialized() const { return initialized_; }

    // Imports a game module by its dotted name. `error`, when given, is replaced by the failure text
    // (empty when the module's code ended the game).
    bool import_module(std::string_view name, std::string* error = nullptr);
    // Runs source text in the main module, as game code.
    bool exec_string(std::string_view source, std::string* error = nullptr);
    // Compiles the scripts folder's cache (GameImporter::compile_cache): the trusted compiled files.
    std::map<std::string, std::string> compile_pyc_cache(
        std::vector<GameImporter::MadeFile>* hand_over = nullptr);

    // Dotted names of the modules read from script files, in first-import order.
    static const std::vector<std::string>& loaded_modules();
    // Where what scripts print goes.
    static void set_output_sink(std::function<void(std::string_view)> sink);
    // The interpreter's version, "3.11.2" and the like.
    static std::string version();

    // The standard modules game code may import.
    static const std::vector<std::string>& allowed_standard_modules();
    // Lets game code import a module of ours (the engine module, say) that is not a game file.
    static void allow_module(std::string_view name);

  private:
    bool initialized_ = false;
};

}  // namespace tamrel::script
