#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/script_boundary_switch.h"

#include <dlfcn.h>

#include <optional>
#include <system_error>
#include <unordered_set>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/path_resolution.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/log.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// The native modules behind the allowed standard modules (their accelerators and what their lazy
// paths load: strptime, json, decimal, random's seeding, traceback formatting and the like; some are
// named as a later interpreter has them: _sha2 from 3.12, _tokenize from 3.12, _suggestions from 3.13).
const std::vector<std::string> kAllowedNative = {
    "_ast",       "_bisect",      "_collections", "_contextvars", "_datetime",   "_decimal",
    "_functools", "_heapq",       "_json",        "_locale",      "_operator",   "_random",
    "_sha2",      "_sha512",      "_sre",         "_stat",        "_statistics", "_string",
    "_struct",    "_suggestions", "_tokenize",    "_typing",      "array",       "cmath",
    "errno",      "itertools",    "math",         "time",         "unicodedata"};

struct BuiltinGateState {
    fs::path native_folder;
    std::unordered_set<std::string> allowed_native{kAllowedNative.begin(), kAllowedNative.end()};
    std::unordered_set<std::string_view> built_in;
    PyObject* original_create_builtin = nullptr;
    PyObject* plain_spec_type = nullptr;
};

BuiltinGateState& builtin_gate_state() {
    static BuiltinGateState gate;
    return gate;
}

// A spec of a plain type naming `name`, for the interpreter's create_builtin.
PyObject* plain_spec(PyObject* name_reference_stolen) {
    PyObject* keywords = Py_BuildValue("{sN}", "name", name_reference_stolen);
    PyObject* empty = keywords ? PyTuple_New(0) : nullptr;
    PyObject* plain = empty ? PyObject_Call(builtin_gate_state().plain_spec_type, empty, keywords) : nullptr;
    Py_XDECREF(empty);
    Py_XDECREF(keywords);
    return plain;
}

// The name is read once and handed on in a spec of a plain type, so that a spec answering another
// name the second time gets nothing.
PyObject* gated_create_builtin(PyObject*, PyObject* spec) {
    BuiltinGateState& gate = builtin_gate_state();
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    if (!PyUnicode_CheckExact(name)) {
        Py_DECREF(name);
        PyErr_SetString(PyExc_TypeError, "module spec name must be a str");
        return nullptr;
    }
    const std::string module(py::utf8_view(name));
    if (ScriptBoundary::active() && !script_boundary_switched_off() &&
        gate.allowed_native.count(module) == 0) {
        Py_DECREF(name);
        refuse(Reach::NativeCode, "module '" + module + "'");
        return nullptr;
    }
    PyObject* plain = plain_spec(name);
    if (!plain) return nullptr;
    PyObject* module_object = PyObject_CallOneArg(gate.original_create_builtin, plain);
    Py_DECREF(plain);
    return module_object;
}

PyMethodDef g_gate_def = {"create_builtin", gated_create_builtin, METH_O,
                          "Create a built-in module (allowed native modules only in game code)."};

}  // namespace

PyObject* loaded_module(const char* name) {
    PyObject* key = PyUnicode_FromString(name);
    PyObject* module = key ? PyImport_GetModule(key) : nullptr;
    Py_XDECREF(key);
    if (!module) PyErr_Clear();
    return module;
}

namespace {

// The allowed native modules that come from files are loaded now, each with the system's libraries
// it needs (libmpdec for decimal): the confined script process reads the standard library but none
// of those. The interpreter making such a module later finds its file loaded. Kept for the rest of the
// process, as the interpreter keeps the modules it loads.
void load_native_files(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".so") ||
            builtin_gate_state().allowed_native.count(name.substr(0, name.find('.'))) == 0) {
            continue;
        }
        if (::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            velkoran::log(LogLevel::Warning, "ScriptBoundary: cannot load '%s' (%s)", entry.path().c_str(),
                          ::dlerror());
        }
    }
}

}  // namespace

bool BuiltinModuleGate::install() {
    BuiltinGateState& gate = builtin_gate_state();
    for (const _inittab* entry = PyImport_Inittab; entry && entry->name; ++entry)
        gate.built_in.insert(entry->name);
    std::error_code error;
    gate.native_folder =
        fs::weakly_canonical(fs::path(VELKORAN_PYTHON_STDARCH) / "lib-dynload", error).lexically_normal();
    load_native_files(gate.native_folder);

    PyObject* imp_module = loaded_module("_imp");
    PyObject* implementation = PySys_GetObject("implementation");  // borrowed
    if (!imp_module || !implementation) {
        Py_XDECREF(imp_module);
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the interpreter lacks its import primitives");
        return false;
    }
    gate.original_create_builtin = PyObject_GetAttrString(imp_module, "create_builtin");
    gate.plain_spec_type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(implementation)));
    PyObject* gated = PyCFunction_NewEx(&g_gate_def, nullptr, nullptr);
    const bool ok = gate.original_create_builtin && gated &&
                    PyObject_SetAttrString(imp_module, "create_builtin", gated) == 0;
    Py_XDECREF(gated);
    Py_DECREF(imp_module);
    if (!ok) {
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the built-in module gate could not be installed");
        return false;
    }
    return true;
}

PyObject* BuiltinModuleGate::create_ungated(const char* name) {
    if (!builtin_gate_state().original_create_builtin) return nullptr;
    PyObject* text = PyUnicode_FromString(name);
    PyObject* spec = text ? plain_spec(text) : nullptr;
    PyObject* module =
        spec ? PyObject_CallOneArg(builtin_gate_state().original_create_builtin, spec) : nullptr;
    Py_XDECREF(spec);
    return module;
}

const std::vector<std::string>& BuiltinModuleGate::allowed_list() {
    return kAllowedNative;
}

bool BuiltinModuleGate::allowed(std::string_view module) {
    return builtin_gate_state().allowed_native.count(std::string(module)) != 0;
}

void BuiltinModuleGate::allow(std::string_view module) {
    builtin_gate_state().allowed_native.insert(std::string(module));
}

bool BuiltinModuleGate::built_in(std::string_view module) {
    return builtin_gate_state().built_in.count(module) != 0;
}

bool BuiltinModuleGate::in_native_folder(std::string_view module, PyObject* file) {
    if (!file || !PyUnicode_Check(file)) return false;
    const std::optional<fs::path> path = resolve(std::string(py::utf8_view(file)), true);
    if (!path || path->parent_path() != builtin_gate_state().native_folder) return false;
    const std::string name = path->filename().string();
    return name.size() > module.size() && name.compare(0, module.size(), module) == 0 &&
           name[module.size()] == '.';
}

}  // namespace tamrel::script::boundary
