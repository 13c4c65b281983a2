#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <opcode.h>

#include "engines/tamrel/script/boundary/host_namespace_gate.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/path_argument.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/boundary/script_boundary_switch.h"
#include "engines/tamrel/script/python/host_scope.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/file_system.h"
#include "platform/read_limit.h"

namespace tamrel::script::boundary {

namespace {

// Names of `sys` that the interpreter sets only later (after an uncaught error, in the interactive
// loop): guarded from the start.
constexpr const char* kLaterSysNames[] = {"last_type",  "last_value",  "last_traceback", "last_exc",
                                          "ps1",        "ps2",         "tracebacklimit", "exitfunc",
                                          "excepthook", "displayhook", "unraisablehook", "breakpointhook"};

enum class Guarded { None, Sys, Machinery };

struct GateState {
    PyTypeObject* sys_type = nullptr;
    PyTypeObject* machinery_type = nullptr;
    PyTypeObject* name_type = nullptr;
    std::vector<PyObject*> machinery_dicts;  // the machinery modules', which live as long as the interpreter
    PyObject* module_dict_descriptor = nullptr;    // ModuleType.__dict__ as the interpreter has it
    PyObject* frame_globals_descriptor = nullptr;  // frame.f_globals
    PyObject* frame_locals_descriptor = nullptr;   // frame.f_locals
    PyObject* original_import = nullptr;           // builtins.__import__
    PyObject* types_name = nullptr;                // "types", interned
    PyObject* seen_types = nullptr;                // the `types` module looked into last, held
    std::string standard_library;                  // its folder, with a final slash
    GameImports imports;                           // kept past release: the interpreter imports to its end
    bool installed = false;
};

GateState& state() {
    static GateState gate;
    return gate;
}

thread_local bool t_judging = false;        // a judgement under way on this thread
thread_local int t_reading = 0;             // HostRead scopes open on this thread
PyObject* g_frames_removed_code = nullptr;  // the machinery's _call_with_frames_removed
PyObject* g_frozen_exec_code = nullptr;     // and its FrozenImporter.exec_module
PyObject* g_release_lock = nullptr;         // _imp.release_lock and _imp.lock_held as they were
PyObject* g_lock_held = nullptr;
PyObject* g_function_globals_descriptor = nullptr;  // function.__globals__ as the interpreter has it

Guarded kind_of(PyObject* object) {
    const GateState& gate = state();
    PyTypeObject* type = Py_TYPE(object);
    if (type == gate.sys_type) return Guarded::Sys;
    if (type == gate.machinery_type) return Guarded::Machinery;
    return Guarded::None;
}

bool machinery_namespace(PyObject* globals) {
    for (PyObject* dict : state().machinery_dicts) {
        if (dict == globals) return true;
    }
    return false;
}

// A module's own description, which its type describes too: left as it is.
bool description(std::string_view name) {
    for (const char* own : {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                            "__dict__", "__class__"}) {
        if (name == own) return true;
    }
    return false;
}

PyObject* refuse_machinery(PyObject* name) {
    const std::string what = name && PyUnicode_Check(name)
                                 ? "the import machinery's " + std::string(py::utf8_view(name))
                                 : std::string("the import machinery");
    refuse(Reach::Interpreter, what);
    return nullptr;
}

// The game's own sys, a new reference, or null with an exception set.
PyObject* game_sys() {
    py::Ref own = state().imports.game_sys();
    if (!own && !PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "no sys for game scripts");
    return own.release();
}

// What the interpreter's own C code asks of its import machinery on any code's behalf (a module's
// repr, an import): functions that, run for game code, meet its game's sys and change nothing.
bool asked_by_the_interpreter(PyObject* name) {
    if (!PyUnicode_Check(name)) return false;
    const std::string_view text = py::utf8_view(name);
    return text == "_module_repr" || text == "_find_and_load" || text == "_handle_fromlist" ||
           text == "_lock_unlock_module";
}

// Reads and writes of a guarded module by code that is not the interpreter at work.
PyObject* outside_get(PyObject* module, PyObject* name) {
    if (kind_of(module) == Guarded::Machinery) {
        // A name the module lacks guards nothing: asking for it (hasattr) answers as ever.
        PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name);
        const bool shown =
            asked_by_the_interpreter(name) ||
            (PyUnicode_Check(name) && description(py::utf8_view(name)) && py::utf8_view(name) != "__dict__");
        if (value && shown) return Py_NewRef(value);
        if (value || (PyUnicode_Check(name) && py::utf8_view(name) == "__dict__"))
            return refuse_machinery(name);
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name);
        return nullptr;
    }
    PyObject* own = game_sys();
    if (!own) return nullptr;
    PyObject* value = PyObject_GetAttr(own, name);
    Py_DECREF(own);
    return value;
}

int outside_set(PyObject* module, PyObject* name, PyObject* value) {
    if (kind_of(module) == Guarded::Machinery) {
        refuse_machinery(name);
        return -1;
    }
    PyObject* own = game_sys();
    if (!own) return -1;
    const int result = PyObject_SetAttr(own, name, value);
    Py_DECREF(own);
    return result;
}

// --- A guarded name: a data descriptor on the module's type, so that even object.__getattribute__
// finds it before the module's own dictionary ---

struct GuardedName {
    PyObject_HEAD PyObject* name;
};

void name_dealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<GuardedName*>(self)->name);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* name_get(PyObject* self, PyObject* module, PyObject*) {
    if (!module) return Py_NewRef(self);
    PyObject* name = reinterpret_cast<GuardedName*>(self)->name;
    if (!HostNamespaceGate::attribute_at_work(name)) return outside_get(module, name);
    PyObject* dict = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
    PyObject* value = dict ? PyDict_GetItemWithError(dict, name) : nullptr;
    if (value) return Py_NewRef(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "module has no attribute '%U'", name);
    return nullptr;
}

int name_set(PyObject* self, PyObject* module, PyObject* value) {
    PyObject* name = reinterpret_cast<GuardedName*>(self)->name;
    if (!HostNamespaceGate::attribute_at_work(name)) return outside_set(module, name, value);
    PyObject* dict = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
    if (!dict) return -1;
    if (value) return PyDict_SetItem(dict, name, value);
    if (PyDict_DelItem(dict, name) == 0) return 0;
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "module has no attribute '%U'", name);
    }
    return -1;
}

bool add_guarded_name(PyTypeObject* type, PyObject* name) {
    if (!PyUnicode_Check(name) || description(py::utf8_view(name))) return true;
    if (PyDict_Contains(type->tp_dict, name)) return true;
    auto* descriptor = PyObject_New(GuardedName, state().name_type);
    if (!descriptor) return false;
    descriptor->name = Py_NewRef(name);
    const bool ok = PyDict_SetItem(type->tp_dict, name, reinterpret_cast<PyObject*>(descriptor)) == 0;
    Py_DECREF(descriptor);
    PyType_Modified(type);
    return ok;
}

// --- The guarded modules' own attribute access ---

bool whole_namespace(PyObject* name) {
    return PyUnicode_Check(name) && py::utf8_view(name) == "__dict__";
}

PyObject* guarded_getattro(PyObject* module, PyObject* name) {
    if (whole_namespace(name) && !HostNamespaceGate::reading()) return outside_get(module, name);
    if (HostNamespaceGate::attribute_at_work(name)) return PyModule_Type.tp_getattro(module, name);
    return outside_get(module, name);
}

int guarded_setattro(PyObject* module, PyObject* name, PyObject* value) {
    if (!HostNamespaceGate::attribute_at_work(name)) return outside_set(module, name, value);
    // A name the interpreter adds later is guarded from then on.
    if (value && PyUnicode_Check(name) && !add_guarded_name(Py_TYPE(module), name)) return -1;
    return PyModule_Type.tp_setattro(module, name, value);
}

// --- ModuleType.__dict__, function.__globals__, frame.f_globals and frame.f_locals ---

PyObject* module_dict(PyObject* module, void*) {
    // The whole namespace is no attribute the interpreter's own code reads at work (the machinery never
    // does), while the standard library takes `obj.__dict__` of any object it is handed: never shown.
    if (kind_of(module) != Guarded::None && !HostNamespaceGate::reading()) {
        py::Ref name = py::make_str("__dict__");
        return name ? outside_get(module, name.get()) : nullptr;
    }
    PyObject* original = state().module_dict_descriptor;
    return Py_TYPE(original)->tp_descr_get(original, module, reinterpret_cast<PyObject*>(Py_TYPE(module)));
}

PyObject* function_globals(PyObject* function, void*) {
    PyObject* globals = PyFunction_GET_GLOBALS(function);
    if (machinery_namespace(globals) && !HostNamespaceGate::reading()) {
        py::Ref name = py::make_str("function globals");
        return refuse_machinery(name.get());
    }
    return Py_NewRef(globals);
}

// The namespaces of the machinery's frames look empty from outside (a traceback still formats).
PyObject* frame_namespace(PyObject* frame, PyObject* original) {
    PyObject* globals = PyFrame_GetGlobals(reinterpret_cast<PyFrameObject*>(frame));
    const bool machinery = machinery_namespace(globals);
    Py_XDECREF(globals);
    if (machinery && !HostNamespaceGate::reading()) return PyDict_New();
    return Py_TYPE(original)->tp_descr_get(original, frame, reinterpret_cast<PyObject*>(Py_TYPE(frame)));
}

PyObject* frame_globals(PyObject* frame, void*) {
    return frame_namespace(frame, state().frame_globals_descriptor);
}

PyObject* frame_locals(PyObject* frame, void*) {
    return frame_namespace(frame, state().frame_locals_descriptor);
}

// object.__getstate__ hands out an object's dictionary itself, past every attribute lookup.
PyObject* g_object_getstate = nullptr;  // as the interpreter has it

PyObject* object_getstate(PyObject* self, PyObject*) {
    if (kind_of(self) != Guarded::None && !HostNamespaceGate::reading()) {
        py::Ref name = py::make_str("__dict__");
        return name ? outside_get(self, name.get()) : nullptr;
    }
    return PyObject_CallOneArg(g_object_getstate, self);
}

PyMethodDef g_object_getstate_def = {"__getstate__", object_getstate, METH_NOARGS,
                                     "The object's state, as pickling and copying take it."};

bool replace_object_getstate() {
    PyObject* found = PyDict_GetItemString(PyBaseObject_Type.tp_dict, "__getstate__");  // borrowed
    // The type's dictionary outlives an interpreter whenever a type the process keeps (an extension's)
    // derives from it: the replacement an earlier interpreter put there stands, its original too.
    if (found && Py_IS_TYPE(found, &PyMethodDescr_Type) &&
        reinterpret_cast<PyMethodDescrObject*>(found)->d_method == &g_object_getstate_def)
        return g_object_getstate != nullptr;
    PyObject* replacement = found ? PyDescr_NewMethod(&PyBaseObject_Type, &g_object_getstate_def) : nullptr;
    if (!replacement) return false;
    g_object_getstate = Py_NewRef(found);
    const bool ok = PyDict_SetItemString(PyBaseObject_Type.tp_dict, "__getstate__", replacement) == 0;
    Py_DECREF(replacement);
    PyType_Modified(&PyBaseObject_Type);
    return ok;
}

PyGetSetDef g_module_dict_def = {"__dict__", module_dict, nullptr, nullptr, nullptr};
PyGetSetDef g_function_globals_def = {"__globals__", function_globals, nullptr, nullptr, nullptr};
PyGetSetDef g_frame_globals_def = {"f_globals", frame_globals, nullptr, nullptr, nullptr};
PyGetSetDef g_frame_locals_def = {"f_locals", frame_locals, nullptr, nullptr, nullptr};

// Puts a descriptor of ours in place of a static type's own, keeping the original.
// An original is kept for the rest of the process: a static type's dictionary may outlive the
// interpreter that replaced it (see replace_object_getstate), and the original's call is a C getter.
bool replace_descriptor(PyTypeObject* type, PyGetSetDef* def, PyObject** original) {
    PyObject* found = PyDict_GetItemString(type->tp_dict, def->name);  // borrowed
    if (found && Py_IS_TYPE(found, &PyGetSetDescr_Type) &&
        reinterpret_cast<PyGetSetDescrObject*>(found)->d_getset == def)
        return *original != nullptr;
    PyObject* replacement = found ? PyDescr_NewGetSet(type, def) : nullptr;
    if (!replacement) return false;
    *original = Py_NewRef(found);
    const bool ok = PyDict_SetItemString(type->tp_dict, def->name, replacement) == 0;
    Py_DECREF(replacement);
    PyType_Modified(type);
    return ok;
}

// --- builtins.__import__: host code's imports are the interpreter's work ---

PyObject* original_import_at_work(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                                  int level) {
    const py::HostScope scope;
    if (!state().original_import)
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    py::Ref level_number = py::make_int(level);
    return PyObject_CallFunctionObjArgs(state().original_import, name, globals ? globals : Py_None,
                                        locals ? locals : Py_None, fromlist ? fromlist : Py_None,
                                        level_number.get(), nullptr);
}

PyObject* host_import(PyObject*, PyObject* args, PyObject* keywords) {
    static const char* names[] = {"name", "globals", "locals", "fromlist", "level", nullptr};
    PyObject* name = nullptr;
    PyObject* globals = nullptr;
    PyObject* locals = nullptr;
    PyObject* fromlist = nullptr;
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, keywords, "U|OOOi:__import__", const_cast<char**>(names), &name,
                                     &globals, &locals, &fromlist, &level))
        return nullptr;
    if (globals == Py_None) globals = nullptr;
    if (globals && !PyDict_Check(globals)) {
        PyErr_SetString(PyExc_TypeError, "globals must be a dict");
        return nullptr;
    }
    return state().imports.import_for_host(name, globals, locals, fromlist, level, original_import_at_work);
}

// The machinery makes a new module as type(sys)(name), and `types` names type(sys) ModuleType: with
// the interpreter's sys guarded, both would make modules of its type.
PyObject* new_module(PyObject*, PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "a module's name must be a str");
        return nullptr;
    }
    return PyModule_NewObject(name);
}

PyMethodDef g_new_module_def = {"_new_module", new_module, METH_O, "A new module of that name."};

// Looked at when a host scope ends: only a `types` not seen before (a game start imports it anew) is
// looked into.
void restore_module_type() {
    GateState& gate = state();
    if (!gate.types_name) gate.types_name = PyUnicode_InternFromString("types");
    PyObject* types =
        gate.types_name ? PyDict_GetItemWithError(PyImport_GetModuleDict(), gate.types_name) : nullptr;
    // Held, so that no later module takes its place unseen.
    if (!types || types == gate.seen_types) return;
    Py_XSETREF(gate.seen_types, Py_NewRef(types));
    PyObject* dict = PyModule_Check(types) ? PyModule_GetDict(types) : nullptr;
    PyObject* named = dict ? PyDict_GetItemString(dict, "ModuleType") : nullptr;  // borrowed
    if (!named || named != reinterpret_cast<PyObject*>(state().sys_type)) return;
    PyObject* pending_type = nullptr;
    PyObject* pending_value = nullptr;
    PyObject* pending_traceback = nullptr;
    PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
    if (PyDict_SetItemString(dict, "ModuleType", reinterpret_cast<PyObject*>(&PyModule_Type)) != 0)
        PyErr_Clear();
    PyErr_Restore(pending_type, pending_value, pending_traceback);
}

// Primitives of the import machinery that serve only its own work: the code of the frozen modules (run
// by game code in a namespace of its making, it would make functions that pass for the machinery's),
// renaming a code object's file (game code would pass for the standard library's), and the import lock
// (held by a game's thread, it would hold every later import of the program).
PyObject* refuse_primitive(PyObject* original) {
    PyObject* name = PyObject_GetAttrString(original, "__name__");
    refuse_machinery(name);
    Py_XDECREF(name);
    return nullptr;
}

// The frozen modules' code: asked for by the machinery's loader of frozen modules only.
// Whether a module of that name is being imported now by the machinery (and is none of the game's).
bool being_imported(PyObject* name) {
    if (!name || !PyUnicode_Check(name) || state().imports.is_game_module(py::utf8_view(name))) return false;
    PyObject* module = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);  // borrowed
    PyObject* spec = module && PyModule_Check(module)
                         ? PyDict_GetItemString(PyModule_GetDict(module), "__spec__")  // borrowed
                         : nullptr;
    PyObject* initializing = spec ? PyObject_GetAttrString(spec, "_initializing") : nullptr;
    const bool now = initializing && PyObject_IsTrue(initializing) == 1;
    Py_XDECREF(initializing);
    PyErr_Clear();
    return now;
}

PyObject* frozen_primitive(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    if (!HostNamespaceGate::machinery_call_at_work() || count < 1 || !being_imported(args[0]))
        return refuse_primitive(original);
    return PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
}

// The import lock: taken by the machinery's own code only.
PyObject* lock_primitive(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    PyObject* name = PyObject_GetAttrString(original, "__name__");
    // The machinery takes it around its own bookkeeping wherever an import meets a module still being
    // made, in a host's import or none; what game code has it take is let go of with the game's thread.
    const bool ours = name && HostNamespaceGate::machinery_calls(name);
    Py_XDECREF(name);
    PyErr_Clear();
    if (!ours) return refuse_primitive(original);
    return PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
}

// A code object's file renamed: only from one of the standard library's names to another, as the
// machinery does for a compiled module of its own.
PyObject* rename_primitive(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    const bool standard =
        count >= 1 && PyCode_Check(args[0]) &&
        HostNamespaceGate::host_code_file(reinterpret_cast<PyCodeObject*>(args[0])->co_filename) &&
        (count < 2 || HostNamespaceGate::host_code_file(args[1]));
    if (!standard) return refuse_primitive(original);
    return PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
}

PyMethodDef g_frozen_primitive_def = {
    "frozen", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(frozen_primitive)), METH_FASTCALL,
    "A primitive of the interpreter's import machinery."};
PyMethodDef g_lock_primitive_def = {
    "lock", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lock_primitive)), METH_FASTCALL,
    "A primitive of the interpreter's import machinery."};
PyMethodDef g_rename_primitive_def = {
    "rename", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rename_primitive)), METH_FASTCALL,
    "A primitive of the interpreter's import machinery."};

// The machinery's classes sit in the interpreter's meta_path and path hooks: game code that came by
// one (object.__subclasses__) could otherwise give it methods of its own, which every later import
// would run.
bool freeze_machinery_classes() {
    for (const char* name : {"_frozen_importlib", "_frozen_importlib_external", "zipimport"}) {
        PyObject* module = loaded_module(name);
        PyObject* dict = module ? PyModule_GetDict(module) : nullptr;
        for (const auto& [key, value] : py::dict_items(dict)) {
            if (!PyType_Check(value.get())) continue;
            auto* type = reinterpret_cast<PyTypeObject*>(value.get());
            if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) continue;
            type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
            PyType_Modified(type);
        }
        Py_XDECREF(module);
    }
    PyErr_Clear();
    return true;
}

bool gate_primitives() {
    PyObject* imp = loaded_module("_imp");
    PyObject* dict = imp ? PyModule_GetDict(imp) : nullptr;
    bool ok = dict != nullptr;
    const std::pair<const char*, PyMethodDef*> gates[] = {
        {"get_frozen_object", &g_frozen_primitive_def},
        {"init_frozen", &g_frozen_primitive_def},
        {"_override_frozen_modules_for_tests", &g_frozen_primitive_def},
        {"acquire_lock", &g_lock_primitive_def},
        {"release_lock", &g_lock_primitive_def},
        {"_fix_co_filename", &g_rename_primitive_def}};
    for (const auto& [name, def] : gates) {
        PyObject* original = ok ? PyDict_GetItemString(dict, name) : nullptr;  // borrowed
        if (!original) continue;
        if (std::string_view(name) == "release_lock") g_release_lock = Py_NewRef(original);
        PyObject* gated = PyCFunction_New(def, original);
        ok = gated && PyDict_SetItemString(dict, name, gated) == 0;
        Py_XDECREF(gated);
    }
    PyObject* held = ok ? PyDict_GetItemString(dict, "lock_held") : nullptr;
    if (held) g_lock_held = Py_NewRef(held);
    Py_XDECREF(imp);
    return ok && g_release_lock && g_lock_held;
}

PyMethodDef g_host_import_def = {"__import__",
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(host_import)),
                                 METH_VARARGS | METH_KEYWORDS, "Import a module."};

PyTypeObject* make_type(const char* name, bool module) {
    static PyType_Slot module_slots[] = {{Py_tp_getattro, reinterpret_cast<void*>(guarded_getattro)},
                                         {Py_tp_setattro, reinterpret_cast<void*>(guarded_setattro)},
                                         {0, nullptr}};
    static PyType_Slot name_slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(name_dealloc)},
                                       {Py_tp_descr_get, reinterpret_cast<void*>(name_get)},
                                       {Py_tp_descr_set, reinterpret_cast<void*>(name_set)},
                                       {0, nullptr}};
    if (module) {
        PyType_Spec spec{name, 0, 0, Py_TPFLAGS_DEFAULT, module_slots};
        return reinterpret_cast<PyTypeObject*>(
            PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(&PyModule_Type)));
    }
    PyType_Spec spec{name, sizeof(GuardedName), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, name_slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// Gives a loaded module the guarded type, with every name it holds guarded.
bool guard_module(const char* name, PyTypeObject* type, const std::vector<const char*>& later_names) {
    PyObject* module = loaded_module(name);
    if (!module) return false;
    PyObject* dict = PyModule_GetDict(module);
    bool ok = dict != nullptr;
    for (const auto& [key, value] : py::dict_items(dict))
        ok = ok && add_guarded_name(type, key.get());
    for (const char* later : later_names) {
        py::Ref text = py::make_str(later);
        ok = ok && add_guarded_name(type, text.get());
    }
    if (ok && type == state().machinery_type) state().machinery_dicts.push_back(dict);
    ok = ok && PyObject_SetAttrString(module, "__class__", reinterpret_cast<PyObject*>(type)) == 0;
    Py_DECREF(module);
    return ok;
}

// A guarded module back to the interpreter's own type, as the interpreter is about to end: the guarded
// type (a descriptor for every name) is then left to the end's collection. Kept by the module past it
// (the end lets go of sys after its last collection), the type and all it holds would stay for good.
void unguard_module(const char* name, PyTypeObject* type) {
    PyObject* module = loaded_module(name);
    if (module && type && Py_TYPE(module) == type) {
        Py_SET_TYPE(module, &PyModule_Type);
        Py_DECREF(reinterpret_cast<PyObject*>(type));
    }
    Py_XDECREF(module);
    PyErr_Clear();
}

}  // namespace

bool HostNamespaceGate::install(const GameImports& imports) {
    GateState& gate = state();
    if (gate.installed) return true;
    if (!imports.game_sys || !imports.is_game_module || !imports.import_for_host) return false;
    gate.imports = imports;
    gate.standard_library = std::string(VELKORAN_PYTHON_STDLIB);
    while (gate.standard_library.ends_with('/'))
        gate.standard_library.pop_back();
    gate.standard_library += '/';
    gate.name_type = make_type("velkoran.GuardedName", false);
    gate.sys_type = make_type("velkoran.InterpreterSys", true);
    gate.machinery_type = make_type("velkoran.ImportMachinery", true);
    PyObject* builtins = loaded_module("builtins");
    PyObject* builtins_dict = builtins ? PyModule_GetDict(builtins) : nullptr;
    gate.original_import =
        builtins_dict ? Py_XNewRef(PyDict_GetItemString(builtins_dict, "__import__")) : nullptr;
    PyObject* host_import_function = PyCFunction_NewEx(&g_host_import_def, nullptr, nullptr);
    PyObject* new_module_function = PyCFunction_NewEx(&g_new_module_def, nullptr, nullptr);
    PyObject* machinery = loaded_module("_frozen_importlib");
    PyObject* frames_removed =
        machinery ? PyDict_GetItemString(PyModule_GetDict(machinery), "_call_with_frames_removed") : nullptr;
    if (frames_removed && PyFunction_Check(frames_removed))
        g_frames_removed_code = Py_NewRef(PyFunction_GET_CODE(frames_removed));
    PyObject* frozen_importer =
        machinery ? PyDict_GetItemString(PyModule_GetDict(machinery), "FrozenImporter") : nullptr;
    PyObject* frozen_exec =
        frozen_importer && PyType_Check(frozen_importer)
            ? PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(frozen_importer)->tp_dict, "exec_module")
            : nullptr;
    PyObject* frozen_function =
        frozen_exec ? PyStaticMethod_Type.tp_descr_get(frozen_exec, nullptr, nullptr) : nullptr;
    if (frozen_function && PyFunction_Check(frozen_function))
        g_frozen_exec_code = Py_NewRef(PyFunction_GET_CODE(frozen_function));
    Py_XDECREF(frozen_function);
    std::vector<const char*> later_sys_names(std::begin(kLaterSysNames), std::end(kLaterSysNames));
    bool ok = gate.name_type && gate.sys_type && gate.machinery_type && gate.original_import &&
              host_import_function && guard_module("sys", gate.sys_type, later_sys_names) &&
              guard_module("_frozen_importlib", gate.machinery_type, {}) &&
              guard_module("_frozen_importlib_external", gate.machinery_type, {}) &&
              replace_descriptor(&PyModule_Type, &g_module_dict_def, &gate.module_dict_descriptor) &&
              replace_object_getstate() &&
              replace_descriptor(&PyFrame_Type, &g_frame_globals_def, &gate.frame_globals_descriptor) &&
              replace_descriptor(&PyFrame_Type, &g_frame_locals_def, &gate.frame_locals_descriptor);
    ok = ok && g_frames_removed_code && g_frozen_exec_code && freeze_machinery_classes() &&
         gate_primitives() && new_module_function && machinery &&
         PyDict_SetItemString(PyModule_GetDict(machinery), "_new_module", new_module_function) == 0 &&
         replace_descriptor(&PyFunction_Type, &g_function_globals_def, &g_function_globals_descriptor) &&
         PyDict_SetItemString(builtins_dict, "__import__", host_import_function) == 0;
    Py_XDECREF(host_import_function);
    Py_XDECREF(new_module_function);
    Py_XDECREF(machinery);
    Py_XDECREF(builtins);
    gate.installed = ok;
    // A `types` that a host scope left naming the guarded type is put back as the scope ends.
    py::set_host_scope_end_hook(ok ? restore_module_type : nullptr);
    return ok;
}

void HostNamespaceGate::release() {
    GateState& gate = state();
    gate.installed = false;
    py::set_host_scope_end_hook(nullptr);
    unguard_module("sys", gate.sys_type);
    for (const char* machinery : {"_frozen_importlib", "_frozen_importlib_external"})
        unguard_module(machinery, gate.machinery_type);
    // The descriptors' originals stay (see replace_descriptor).
    for (PyTypeObject** type : {&gate.name_type, &gate.sys_type, &gate.machinery_type}) {
        Py_XDECREF(reinterpret_cast<PyObject*>(*type));
        *type = nullptr;
    }
    gate.machinery_dicts.clear();
    Py_CLEAR(gate.original_import);
    Py_CLEAR(gate.types_name);
    Py_CLEAR(gate.seen_types);
    Py_CLEAR(g_frames_removed_code);
    Py_CLEAR(g_frozen_exec_code);
    Py_CLEAR(g_release_lock);
    Py_CLEAR(g_lock_held);
}

namespace {

// Where a frame is in its code, read from the code's units as the compiler wrote them (the interpreter
// keeps them made).
class CodePosition {
  public:
    explicit CodePosition(PyFrameObject* frame)
        : offset_(PyFrame_GetLasti(frame)), code_(PyFrame_GetCode(frame)) {
        units_ = offset_ >= 0 ? PyCode_GetCode(code_) : nullptr;
        if (!units_ || !PyBytes_Check(units_) || offset_ + 1 >= PyBytes_GET_SIZE(units_)) offset_ = -1;
        PyErr_Clear();
    }
    ~CodePosition() {
        Py_XDECREF(units_);
        Py_DECREF(code_);
    }
    CodePosition(const CodePosition&) = delete;
    CodePosition& operator=(const CodePosition&) = delete;

    // The offset of the instruction under way, or -1.
    int offset() const { return offset_; }
    int op(int at) const { return bytes()[at]; }
    // The argument of the instruction at `at`, with its EXTENDED_ARG prefixes.
    unsigned argument(int at) const {
        unsigned value = bytes()[at + 1];
        unsigned shift = 8;
        for (int before = at - 2; before >= 0 && bytes()[before] == EXTENDED_ARG && shift < 32;
             before -= 2, shift += 8)
            value |= static_cast<unsigned>(bytes()[before + 1]) << shift;
        return value;
    }
    // Whether the instruction at `at` takes the name `name`.
    bool names(int at, PyObject* name) const {
        PyObject* names = code_->co_names;
        const unsigned index = argument(at);
        return names && PyTuple_Check(names) && index < static_cast<unsigned>(PyTuple_GET_SIZE(names)) &&
               PyUnicode_Compare(PyTuple_GET_ITEM(names, index), name) == 0;
    }

  private:
    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(units_));
    }

    int offset_;
    PyCodeObject* code_;
    PyObject* units_ = nullptr;
};

// Whether the frame is at an instruction of its own that reads, sets or removes that attribute.
bool attribute_instruction(PyFrameObject* frame, PyObject* name) {
    const CodePosition position(frame);
    const int at = position.offset();
    if (at < 0) return false;
    const int op = position.op(at);
    const bool attribute =
        op == LOAD_ATTR || op == STORE_ATTR || op == DELETE_ATTR || op == LOAD_METHOD || op == IMPORT_FROM;
    const bool named = attribute && position.names(at, name);
    PyErr_Clear();
    return named;
}

// Whether the frame is at its own call of a method of that name (LOAD_METHOD name, PRECALL, CALL):
// a built-in function it calls with what the game gave it is at a call of another name.
bool method_call_instruction(PyFrameObject* frame, PyObject* name) {
    const CodePosition position(frame);
    int at = position.offset();
    if (at < 0) return false;
    // A specialised PRECALL calls a built-in function itself, before its CALL.
    const int expected[] = {CALL, PRECALL, LOAD_METHOD};
    const int first = position.op(at) == CALL ? 1 : position.op(at) == PRECALL ? 2 : 3;
    bool shaped = first < 3;
    for (int step = first; shaped && step < 3; ++step) {
        at -= 2;
        while (at >= 0 && position.op(at) == CACHE)
            at -= 2;
        shaped = at >= 0 && position.op(at) == expected[step];
    }
    const bool named = shaped && position.names(at, name);
    PyErr_Clear();
    return named;
}

bool machinery_file(PyObject* filename) {
    return filename && PyUnicode_Check(filename) &&
           py::utf8_view(filename).starts_with("<frozen importlib._bootstrap");
}

// A generator's frame keeps what it read after it is left, for anyone to look into: never at work.
constexpr int kSuspendable = CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR | CO_ITERABLE_COROUTINE;

// The frames from this one up to where the host's scope began: all of them the interpreter's.
bool interpreter_frames(PyFrameObject* frame) {
    Py_INCREF(frame);
    bool host = true;
    while (frame && frame != py::host_scope_anchor()) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        host = HostNamespaceGate::host_code_file(code->co_filename) && (code->co_flags & kSuspendable) == 0;
        Py_DECREF(code);
        PyFrameObject* back = host ? PyFrame_GetBack(frame) : nullptr;
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    return host;
}

// Judges the calling code by `judge` (which sees the current frame) within a host scope; a judgement
// asked while one is under way (a finalizer the first one's allocation ran) is no.
// No game code runs where the boundary is not up, nor while the interpreter ends (the gate is let go of
// then): the namespaces are open.
bool open_now() {
    return !ScriptBoundary::active() || script_boundary_switched_off() || t_reading > 0 || !state().installed;
}

template <typename Judge>
bool judged(Judge judge) {
    if (open_now()) return true;
    if (t_judging || !py::in_host_scope()) return false;
    t_judging = true;
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    // Code that runs where the scope began, with no frame of the interpreter's in between, is the
    // caller's: a built-in function the game handed over, say.
    const bool at_work =
        frame && frame != py::host_scope_anchor() && judge(frame) && interpreter_frames(frame);
    t_judging = false;
    return at_work;
}

}  // namespace

bool HostNamespaceGate::attribute_at_work(PyObject* name) {
    if (!name || !PyUnicode_Check(name)) return judged([](PyFrameObject*) { return false; });
    return judged([name](PyFrameObject* frame) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        const bool host = host_code_file(code->co_filename);
        Py_DECREF(code);
        return host && attribute_instruction(frame, name);
    });
}

bool HostNamespaceGate::machinery_call_at_work() {
    return judged([](PyFrameObject* frame) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        const auto* found = reinterpret_cast<PyObject*>(code);
        const bool ours = found == g_frames_removed_code || found == g_frozen_exec_code;
        Py_DECREF(code);
        return ours;
    });
}

bool HostNamespaceGate::machinery_calls(PyObject* name) {
    if (open_now()) return true;
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    if (!frame || !name || !PyUnicode_Check(name)) return false;
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool machinery = machinery_file(code->co_filename);
    Py_DECREF(code);
    return machinery && method_call_instruction(frame, name);
}

bool HostNamespaceGate::reading() {
    return open_now();
}

bool HostNamespaceGate::host_code_file(PyObject* filename) {
    if (!filename || !PyUnicode_Check(filename)) return false;
    const std::string_view text = py::utf8_view(filename);
    if (text.starts_with("<frozen ")) return true;
    const std::string& folder = state().standard_library;
    if (folder.empty() || !text.starts_with(folder)) return false;
    // Spelled plainly: no name that leads elsewhere.
    const std::string_view rest = text.substr(folder.size());
    return !rest.empty() && rest.find("//") == std::string_view::npos && !rest.starts_with("../") &&
           rest.find("/../") == std::string_view::npos && !rest.ends_with("/..") && !rest.starts_with("./") &&
           rest.find("/./") == std::string_view::npos && rest != "..";
}

int HostNamespaceGate::check_exec(PyObject* args) {
    PyObject* code = argument(args, 0);
    if (!code || !PyCode_Check(code)) return 0;
    PyObject* filename = reinterpret_cast<PyCodeObject*>(code)->co_filename;
    if (!host_code_file(filename) || machinery_call_at_work()) return 0;
    return refuse(Reach::Code, "running the code of '" + std::string(py::utf8_view(filename)) + "'");
}

int HostNamespaceGate::check_compile(PyObject* args) {
    PyObject* source = argument(args, 0);
    PyObject* filename = argument(args, 1);
    if (!host_code_file(filename)) return 0;
    const std::string name(py::utf8_view(filename));
    const std::string refusal = "compiling text as '" + name + "'";
    if (name.starts_with("<frozen ")) return refuse(Reach::Code, refusal);
    std::string_view text;
    if (source && PyBytes_Check(source)) {
        text =
            std::string_view(PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source)));
    } else if (source && PyUnicode_Check(source)) {
        text = py::utf8_view(source);
    } else {
        return refuse(Reach::Code, refusal);
    }
    // The file as the platform reads a script: a regular file only, up to a script's bound.
    const std::optional<std::vector<std::uint8_t>> contents =
        velkoran::disk::read_all(name, velkoran::kScriptReadLimit);
    if (!contents || contents->size() != text.size() ||
        std::memcmp(contents->data(), text.data(), text.size()) != 0)
        return refuse(Reach::Code, refusal);
    return 0;
}

void HostNamespaceGate::let_go_of_import_lock() {
    if (!g_release_lock || !g_lock_held) return;
    PyObject* pending_type = nullptr;
    PyObject* pending_value = nullptr;
    PyObject* pending_traceback = nullptr;
    PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
    // Taken any number of times; releasing it fails once this thread holds it no more.
    for (int times = 0; times < 1000000; ++times) {
        PyObject* held = PyObject_CallNoArgs(g_lock_held);
        const bool taken = held && PyObject_IsTrue(held) == 1;
        Py_XDECREF(held);
        PyObject* released = taken ? PyObject_CallNoArgs(g_release_lock) : nullptr;
        Py_XDECREF(released);
        if (!released) break;
    }
    PyErr_Clear();
    PyErr_Restore(pending_type, pending_value, pending_traceback);
}

HostNamespaceGate::HostRead::HostRead() : collecting_(PyGC_Disable() != 0) {
    ++t_reading;
}

HostNamespaceGate::HostRead::~HostRead() {
    --t_reading;
    if (collecting_) PyGC_Enable();
}

}  // namespace tamrel::script::boundary
