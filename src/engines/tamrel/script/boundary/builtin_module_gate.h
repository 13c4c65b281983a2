#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

typedef struct _object PyObject;

namespace tamrel::script::boundary {

// Stands in for the interpreter's create_builtin(spec), which raises no audit event for the built-in
// modules: game code gets only the native modules on the allow-list. Also judges where an extension
// module is loaded from.
class BuiltinModuleGate {
  public:
    // Puts the gate in place of the interpreter's own entry.
    static bool install();

    // A module of the interpreter's, made past the gate for the boundary's own use (a copy game code
    // cannot reach); null when it cannot be made.
    static PyObject* create_ungated(const char* name);

    static const std::vector<std::string>& allowed_list();
    static bool allowed(std::string_view module);
    static void allow(std::string_view module);
    static bool built_in(std::string_view module);
    // Whether `file` is the module's own extension in the interpreter's folder of them.
    static bool in_native_folder(std::string_view module, PyObject* file);
};

// A module already loaded (a new reference), or null.
PyObject* loaded_module(const char* name);

}  // namespace tamrel::script::boundary
