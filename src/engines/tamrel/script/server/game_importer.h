#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

// How game code imports, process-wide as the interpreter is. A meta-path finder of ours (first on
// sys.meta_path) reads the game's modules from the scripts folder; game code
// imports through a guard of ours (its `__import__`): the allowed standard modules, modules of ours
// named by allow_module, and the game's own modules, where a top-level name found in the scripts
// folder is the game's (a "pickle.py" there is the game's pickle) unless it is allowed or "engine".
// `string` is allowed as Python 3's with Python 1.5's functions and constants added, made for the
// game, and a "string.py" in the scripts folder wins over it. With the compiled-script
// cache on, a ".pyc" of ours stands in for its source unless the source is newer, and anything
// doubtful about it falls back to the source.
class GameImporter {
  public:
    // Once the interpreter has started: makes the finder and the guard and puts the finder first on the
    // meta path. False when the interpreter lacks what they need.
    static bool set_up();

    // The game's start: where its modules are read from and whether the cache is used; a `sys` made
    // before it names no folder and is made anew. `game_builtins` is the builtins dictionary of game
    // code, which its modules get.
    static void start_game(const std::string& scripts_dir, bool cache, PyObject* game_builtins);

    // The guard, as game code's `__import__`.
    static PyObject* import_function();
    // The guard itself: a new reference to what `__import__` answers, or null with an exception set.
    static PyObject* import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                            int level);

    // Whether the loaded module of that name was read from the scripts folder.
    static bool is_game_module(std::string_view name);
    // Whether game code may import the top-level module of that name from the standard library or ours.
    static bool is_allowed(std::string_view top_level_name);
    // The loaded module game code gets for that dotted name (for "sys", the game's own `sys`), else
    // empty.
    static py::Ref visible_module(std::string_view name);
    // Dotted names of the modules read from script files since the game started, in first-import order.
    static const std::vector<std::string>& loaded_modules();

    // A compiled file made and not written: the program writes it.
    struct MadeFile {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    // Compiles every ".py" directly in the scripts folder whose ".pyc" is missing, older, or not one the
    // program recorded writing; answers the compiled files now there that the program may trust, by file
    // name, with the SHA-256 of each. With `hand_over` (a scripts folder the process may only read) the
    // files made are not written but added there, up to kHandOverBytes in all (the rest wait for the next
    // start), and are not among those answered.
    static std::map<std::string, std::string> compile_cache(std::vector<MadeFile>* hand_over = nullptr);
    // What one answer of the process carries at most, well within its channel's frame.
    static constexpr std::size_t kHandOverBytes = std::size_t{8} << 20;
    // The compiled files the program recorded writing (kept in the player's own folders, out of the game's
    // reach): only those stand in for their sources.
    static void set_trusted_compiled(std::map<std::string, std::string> digests);

    // The standard modules game code may import.
    static const std::vector<std::string>& allowed_standard_modules();
    // Lets game code import a module of ours (the engine module, say) that is not a game file.
    static void allow_module(std::string_view name);
};

}  // namespace tamrel::script
