/*
 * Builds the `sys` module that game code sees. It is an instance of a module subtype whose
 * `stdout` and `stderr` reads and writes go through to the interpreter's `sys`. It is filled with
 * values copied from the interpreter's `sys`, with its own lists for argv, warnoptions and path.
 * Its `modules` is a mapping object that holds nothing itself: each access asks
 * GameImporter::visible_module, so it shows only what game code may import, as loaded at that
 * moment. Both types are built lazily on first use and kept, and every game `sys` shares the one
 * `modules` object.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/game_sys_module.h"

#include <string_view>

#include "engines/tamrel/script/python/kept_object.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/server/game_importer.h"

namespace tamrel::script {

namespace {

// Read from the interpreter's module for the game: values and functions that change nothing there, or
// nothing but what is the game's own in its process (the recursion limit, capped). `audit` and the file
// system encoding are what `os` reads of it; the rest is what the standard modules read of it while
// they work for game code (`_getframe` for traceback, typing and execfile, `intern` for namedtuple).
constexpr const char* kCopied[] = {"exit",
                                   "exc_info",
                                   "excepthook",
                                   "exception",
                                   "platform",
                                   "version",
                                   "version_info",
                                   "hexversion",
                                   "implementation",
                                   "maxsize",
                                   "maxunicode",
                                   "byteorder",
                                   "flags",
                                   "float_info",
                                   "hash_info",
                                   "int_info",
                                   "builtin_module_names",
                                   "audit",
                                   "intern",
                                   "getsizeof",
                                   "_getframe",
                                   "getrecursionlimit",
                                   "setrecursionlimit",
                                   "getdefaultencoding",
                                   "getfilesystemencoding",
                                   "getfilesystemencodeerrors"};

// "stdout" or "stderr" for those names, else null.
const char* stream_name(PyObject* name) {
    // A name that is not a str is never a stream, so it goes on to the module's ordinary attribute
    // lookup.
    if (!PyUnicode_Check(name)) return nullptr;
    const std::string_view text = py::utf8_view(name);
    if (text == "stdout") return "stdout";
    if (text == "stderr") return "stderr";
    return nullptr;
}

// --- The module: its streams are the interpreter's ---

PyObject* game_sys_getattro(PyObject* self, PyObject* name) {
    // The stream is fetched on every read, so a replacement of `sys.stdout` on either side is seen
    // by both. When the interpreter has none, the lookup falls through to the module's own
    // dictionary.
    if (const char* stream = stream_name(name)) {
        if (PyObject* value = PySys_GetObject(stream)) return Py_NewRef(value);
    }
    return PyModule_Type.tp_getattro(self, name);
}

int game_sys_setattro(PyObject* self, PyObject* name, PyObject* value) {
    // A null value is a `del`, which then removes the stream from the interpreter's `sys` as well.
    if (const char* stream = stream_name(name)) return PySys_SetObject(stream, value);
    return PyModule_Type.tp_setattro(self, name, value);
}

// --- `modules`: what game code may import, as loaded now ---

// The names of the loaded modules game code may import, `sys` among them.
std::vector<py::Ref> visible_names() {
    // Names come out in the module dictionary's order, with "sys" added at the end only when the
    // dictionary has no such key.
    std::vector<py::Ref> names;
    bool sys_seen = false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    PyObject* modules = PyImport_GetModuleDict();
    while (PyDict_Next(modules, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        const std::string_view name = py::utf8_view(key);
        if (name == "sys") sys_seen = true;
        // The key is borrowed into a counted reference so that it outlives this pass over the
        // dictionary.
        if (py::Ref visible = GameImporter::visible_module(name)) names.push_back(py::Ref::borrow(key));
    }
    if (!sys_seen) names.push_back(py::make_str("sys"));
    return names;
}

py::Ref lookup(PyObject* key) {
    // A key that is not a str answers empty with no exception set, which callers turn into a
    // KeyError, False or the default.
    if (!PyUnicode_Check(key)) return {};
    return GameImporter::visible_module(py::utf8_view(key));
}

PyObject* modules_subscript(PyObject*, PyObject* key) {
    if (py::Ref module = lookup(key)) return module.release();
    // An exception raised inside visible_module is kept rather than replaced by the KeyError.
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
}

// A game may take its own modules out, so that the next import runs them again; the standard ones
// are shared with the interpreter and stay, and nothing can be put in.
int modules_assign(PyObject*, PyObject* key, PyObject* value) {
    // A non-null value means assignment, which is always refused; a null value means `del`.
    if (value) {
        PyErr_SetString(PyExc_TypeError, "game scripts cannot put modules into sys.modules");
        return -1;
    }
    py::Ref module = lookup(key);
    if (!module) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    // Only a key that is a str can have passed the lookup, so reading it as UTF-8 is sound here.
    if (!GameImporter::is_game_module(py::utf8_view(key))) {
        PyErr_SetString(PyExc_TypeError, "game scripts can remove only their own modules from sys.modules");
        return -1;
    }
    // The module leaves the interpreter's own dictionary, so the next import of that name reads
    // the script file again.
    return PyDict_DelItem(PyImport_GetModuleDict(), key);
}

Py_ssize_t modules_length(PyObject*) {
    // The count is rebuilt on each call by walking the whole module dictionary, so it follows
    // loads and removals.
    return static_cast<Py_ssize_t>(visible_names().size());
}

int modules_contains(PyObject*, PyObject* key) {
    // Zero means absent; minus one passes on an exception that the lookup raised.
    if (lookup(key)) return 1;
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* names_list() {
    const std::vector<py::Ref> names = visible_names();
    return py::make_list(names).release();
}

PyObject* modules_iter(PyObject*) {
    // Iteration runs over a list taken now, so imports made while looping neither show up nor
    // break the iterator.
    PyObject* names = names_list();
    if (!names) return nullptr;
    PyObject* iterator = PyObject_GetIter(names);
    Py_DECREF(names);
    return iterator;
}

PyObject* modules_keys(PyObject*, PyObject*) {
    return names_list();
}

// Pairs or values, in the order of the names.
PyObject* collect(bool with_names) {
    std::vector<py::Ref> entries;
    for (const py::Ref& name : visible_names()) {
        py::Ref module = lookup(name.get());
        // A name whose lookup answers empty is dropped, so the list never holds a null entry.
        if (!module) continue;
        entries.push_back(with_names ? py::make_tuple({name, module}) : module);
    }
    return py::make_list(entries).release();
}

PyObject* modules_items(PyObject*, PyObject*) {
    return collect(true);
}

PyObject* modules_values(PyObject*, PyObject*) {
    return collect(false);
}

PyObject* modules_get(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count < 1 || count > 2) {
        PyErr_SetString(PyExc_TypeError, "get expected 1 or 2 arguments");
        return nullptr;
    }
    if (py::Ref module = lookup(args[0])) return module.release();
    if (PyErr_Occurred()) return nullptr;
    // As with dict.get, a missing name answers the default if one was given, else None.
    return Py_NewRef(count == 2 ? args[1] : Py_None);
}

PyObject* modules_repr(PyObject* self) {
    // The visible pairs are copied into a real dict so that the repr reads like that of
    // `sys.modules`.
    PyObject* items = modules_items(self, nullptr);
    PyObject* dict = items ? PyDict_New() : nullptr;
    // When the merge fails, the dict is dropped and the exception raised by the merge stays set
    // for the caller.
    if (dict && PyDict_MergeFromSeq2(dict, items, 1) != 0) Py_CLEAR(dict);
    Py_XDECREF(items);
    if (!dict) return nullptr;
    PyObject* text = PyObject_Repr(dict);
    Py_DECREF(dict);
    return text;
}

PyMethodDef g_modules_methods[] = {
    {"keys", modules_keys, METH_NOARGS, nullptr},
    {"items", modules_items, METH_NOARGS, nullptr},
    {"values", modules_values, METH_NOARGS, nullptr},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(modules_get)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr}};

struct Types {
    KeptObject game_sys;
    KeptObject modules;
};

// Made once, immutable.
Types& types() {
    // Each type is checked separately, so one that failed to build is tried again on the next
    // call.
    static Types made;
    if (!made.game_sys) {
        static PyType_Slot sys_slots[] = {{Py_tp_getattro, reinterpret_cast<void*>(game_sys_getattro)},
                                          {Py_tp_setattro, reinterpret_cast<void*>(game_sys_setattro)},
                                          {Py_tp_doc, const_cast<char*>("The sys module of game scripts.")},
                                          {0, nullptr}};
        // The subtype adds no fields of its own, and its base is the module type, so its instances
        // are real modules; the immutable flag keeps game code from patching its slots.
        static PyType_Spec sys_spec{"velkoran.GameSys", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                                    sys_slots};
        PyObject* base = reinterpret_cast<PyObject*>(&PyModule_Type);
        made.game_sys.set(PyType_FromSpecWithBases(&sys_spec, base));
    }
    if (!made.modules) {
        static PyType_Slot modules_slots[] = {
            {Py_mp_subscript, reinterpret_cast<void*>(modules_subscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(modules_assign)},
            {Py_mp_length, reinterpret_cast<void*>(modules_length)},
            {Py_sq_contains, reinterpret_cast<void*>(modules_contains)},
            {Py_tp_iter, reinterpret_cast<void*>(modules_iter)},
            {Py_tp_repr, reinterpret_cast<void*>(modules_repr)},
            {Py_tp_methods, g_modules_methods},
            {Py_tp_doc, const_cast<char*>("The loaded modules game scripts may import.")},
            {0, nullptr}};
        made.modules.set(new_host_object("velkoran.GameModules", modules_slots));
    }
    return made;
}

}  // namespace

PyObject* GameSysModule::make(const std::string& scripts_dir) {
    // Fails with ImportError unless a more specific exception is already set.
    Types& made = types();
    if (!made.game_sys || !made.modules) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ImportError, "the sys module of game scripts could not be made");
        return nullptr;
    }
    // Calling the type with "sys" makes a module named sys, the way `types.ModuleType("sys")`
    // would.
    py::Ref module = py::call(made.game_sys.get(), {py::make_str("sys")});
    if (!module) return nullptr;
    bool ok = true;
    // Straight from the interpreter's dictionary: its module answers with the game's own.
    for (const char* name : kCopied) {
        // A missing name makes `ok` false, and the && then skips the remaining sets after the
        // first failure.
        PyObject* value = PySys_GetObject(name);  // borrowed
        ok = ok && value && PyObject_SetAttrString(module.get(), name, value) == 0;
    }
    // Copies of the lists, so that what a game does to them reaches nothing of the interpreter's.
    py::Ref argv = py::Ref::steal(PySequence_List(PySys_GetObject("argv")));
    py::Ref warnoptions = py::Ref::steal(PySequence_List(PySys_GetObject("warnoptions")));
    // The scripts folder goes first, ahead of the interpreter's entries: with an interpreter path
    // of ["/lib"], the game sees [scripts_dir, "/lib"].
    std::vector<py::Ref> folders = {py::make_str(scripts_dir)};
    for (const py::Ref& folder : py::sequence_items(PySys_GetObject("path")))
        folders.push_back(folder);
    py::Ref path = py::make_list(folders);
    ok = ok && argv && path && warnoptions &&
         PyObject_SetAttrString(module.get(), "warnoptions", warnoptions.get()) == 0 &&
         PyObject_SetAttrString(module.get(), "argv", argv.get()) == 0 &&
         PyObject_SetAttrString(module.get(), "path", path.get()) == 0 &&
         PyObject_SetAttrString(module.get(), "modules", made.modules.get()) == 0;
    if (!ok) {
        // The first failure is reported only through the exception it left, or through the
        // ImportError set here when it left none.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ImportError, "the sys module of game scripts could not be made");
        return nullptr;
    }
    return module.release();
}

}  // namespace tamrel::script
