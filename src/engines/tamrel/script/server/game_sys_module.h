#pragma once

#include <string>

typedef struct _object PyObject;

namespace tamrel::script {

// The `sys` of game code. The interpreter's own module holds the import machinery, the audit hooks,
// the tracing switches and the host's streams, so game code gets a module of its own with the
// harmless parts: `argv`, `path` and `warnoptions` (copies: changing them changes no import), `exit`,
// `exc_info`, the interpreter's descriptions (`platform`, `version`, `flags`, `float_info` and the
// like), `intern`, `_getframe`, the recursion limit (capped), `stdout` and `stderr` (the
// interpreter's own, so that a game that sets them redirects `print` as it did), and `modules`, a
// live view of the loaded modules that game code may import, from which the game's own can be
// removed.
class GameSysModule {
  public:
    // A new module for the game whose modules are read from `scripts_dir`: a new reference, or null
    // with an exception set.
    static PyObject* make(const std::string& scripts_dir);
};

}  // namespace tamrel::script
