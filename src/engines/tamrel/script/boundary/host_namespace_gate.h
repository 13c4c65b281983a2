#pragma once

#include <string_view>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

// What the gate asks of the game's imports, which the host keeps above the boundary (GameImporter).
struct GameImports {
    // The current game's `sys`, made at its first use; empty with an exception set when it cannot be.
    py::Ref (*game_sys)() = nullptr;
    // Whether the loaded module of that name was read from the game's scripts folder.
    bool (*is_game_module)(std::string_view name) = nullptr;
    // An import through the interpreter's own `__import__`, which game code reaches too, as the game's
    // imports take it; `at_work` runs the import itself.
    using AtWork = PyObject* (*)(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                                 int level);
    PyObject* (*import_for_host)(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                                 int level, AtWork at_work) = nullptr;
};

// The interpreter's own `sys` and its import machinery (`_frozen_importlib` and
// `_frozen_importlib_external`) hold what game code must never reach: every loaded module, the import
// hooks, the tracing, exit and recursion switches. Game code reaches the objects themselves in many
// ways (a standard module's globals or builtins, a frame, a loader), so they guard themselves: once the
// boundary is active, every read, write and removal on the interpreter's `sys` is one on the current
// game's own `sys` (GameSysModule), by attribute, by `object.__getattribute__` or through `__dict__`;
// and the import machinery's modules, their functions' globals and their frames' namespaces are out
// of reach.
//
// Unless the interpreter itself is at work: while an import of ours runs (a py::HostScope), code of the
// standard library and of the import machinery sees both as they are at its own attribute
// instructions, as long as every frame above the one that began the import is such code. Game code
// that runs inside one (a module's top-level code, a finalizer, a method the machinery calls) is not,
// nor is a built-in function the game handed the machinery, nor anything either calls. Code cannot be
// passed off as the standard library's: compiling text under one of its file names is refused unless
// the text is that file's, and its code runs only as the machinery runs it. The machinery's primitives
// that would serve game code otherwise (the frozen modules' code, renaming a code object's file, the
// import lock) are held to the same, and its classes are made immutable.
//
// Everything here runs with the interpreter lock held.
class HostNamespaceGate {
  public:
    // At the boundary's activation, once the host's own set-up is done; `imports` (every member set)
    // serve the interpreter's `sys` and `__import__` as the game sees them from then on.
    static bool install(const GameImports& imports);
    // Before the interpreter ends: what the gate keeps of it goes, and its namespaces are no longer
    // guarded (no game code runs from then on).
    static void release();

    // Whether the calling code is the interpreter at work: within a host scope, at an instruction of its
    // own (in the standard library or the import machinery) that reads, sets or removes the attribute of
    // that name, with only such code above it up to where the scope began. A built-in function, which
    // has no frame, is judged by the frame that called it: one the game handed the machinery is at no
    // such instruction.
    static bool attribute_at_work(PyObject* name);
    // The machinery calling a primitive of its own through _call_with_frames_removed (running a module's
    // code, taking a frozen module's code).
    static bool machinery_call_at_work();
    // Whether the calling frame is the machinery's own code at its own call of the method of that name
    // (the import lock).
    static bool machinery_calls(PyObject* name);
    // Whether the host reads the machinery's namespaces itself (a HostRead) or the boundary is not up.
    static bool reading();

    // On a game's script thread as it ends: the import lock, which game code could have had the
    // machinery take for it, is let go of, so that no later import of the program waits for it.
    static void let_go_of_import_lock();

    // Whether code of that file name (a str) is the standard library's or the import machinery's.
    static bool host_code_file(PyObject* filename);
    // For the compile audit event (source, filename): text compiled under such a name must be the
    // file's own. Answers -1 with the refusal raised.
    static int check_compile(PyObject* args);
    // For the exec audit event (code object, ...): the standard library's code runs only as its own.
    static int check_exec(PyObject* args);

    // The host's own C++ reading the interpreter's namespaces (the import machinery's number, say):
    // the collector is held off meanwhile, so that no finalizer of a game runs in it.
    class HostRead {
      public:
        HostRead();
        ~HostRead();
        HostRead(const HostRead&) = delete;
        HostRead& operator=(const HostRead&) = delete;

      private:
        bool collecting_;
    };
};

}  // namespace tamrel::script::boundary
