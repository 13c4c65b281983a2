/*
 * Puts FileIO's initialiser, both its tp_init slot and its `__init__` attribute, behind
 * gated_init. When a call names an opener, gated_init hands FileIO a built-in function holding
 * that opener as `self` instead. That wrapper calls the game's opener, reduces its answer to an
 * int once, and refuses a non-negative descriptor the DescriptorLedger does not credit to the
 * game. install must have run before any FileIO is made, since gated_init forwards through the
 * initialiser it saved.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/opener_gate.h"

#include <string>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/descriptor_ledger.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

namespace {

// Set together by install; a non-null g_original_init makes a second install return true at once.
PyTypeObject* g_file_type = nullptr;
initproc g_original_init = nullptr;

// Calls the game's opener (held as `self`); the number it answers is read once and handed on as a plain
// int, so an object answering another number the second time cannot slip past.
PyObject* checked_opener(PyObject* opener, PyObject* const* args, Py_ssize_t count) {
    PyObject* answer = PyObject_Vectorcall(opener, args, static_cast<std::size_t>(count), nullptr);
    if (!answer) return nullptr;
    PyObject* number = PyNumber_Index(answer);
    Py_DECREF(answer);
    if (!number) return nullptr;
    const long long descriptor = PyLong_AsLongLong(number);
    if (descriptor == -1 && PyErr_Occurred()) return number;  // the file type says what is wrong
    // Negative answers are handed on unjudged, for FileIO itself to deal with.
    if (descriptor >= 0 && !DescriptorLedger::game_owns(descriptor)) {
        Py_DECREF(number);
        refuse(Reach::Descriptors,
               "open through an opener answering descriptor " + std::to_string(descriptor));
        return nullptr;
    }
    return number;
}

PyMethodDef g_checked_opener_def = {
    "opener", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(checked_opener)), METH_FASTCALL,
    nullptr};

// FileIO(file, mode='r', closefd=True, opener=None), with the opener, when there is one, checked.
int gated_init(PyObject* self, PyObject* args, PyObject* keywords) {
    constexpr Py_ssize_t kOpenerPosition = 3;
    // The opener is the fourth positional argument: FileIO("a", "r", True, f) has four, and 4 > 3,
    // so f is taken from the tuple. With three or fewer, it is looked for among the keywords.
    const bool positional = args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > kOpenerPosition;
    PyObject* opener = positional ? PyTuple_GET_ITEM(args, kOpenerPosition)
                                  : (keywords ? PyDict_GetItemString(keywords, "opener") : nullptr);
    if (!opener || opener == Py_None) return g_original_init(self, args, keywords);
    PyObject* checked = PyCFunction_NewEx(&g_checked_opener_def, opener, nullptr);
    if (!checked) return -1;
    PyObject* new_args = nullptr;
    PyObject* new_keywords = nullptr;
    int result = -1;
    if (positional) {
        // The slice is a fresh tuple, so the caller's arguments are left as they were; the copy's
        // reference to the opener is dropped before its slot takes one to the wrapper.
        new_args = PyTuple_GetSlice(args, 0, PyTuple_GET_SIZE(args));
        if (new_args) {
            Py_DECREF(PyTuple_GET_ITEM(new_args, kOpenerPosition));
            PyTuple_SET_ITEM(new_args, kOpenerPosition, Py_NewRef(checked));
        }
    } else {
        new_keywords = PyDict_Copy(keywords);
        if (new_keywords && PyDict_SetItemString(new_keywords, "opener", checked) != 0)
            Py_CLEAR(new_keywords);
    }
    // When copying failed, result stays -1 with the copy's error raised.
    if (positional ? new_args != nullptr : new_keywords != nullptr) {
        result = g_original_init(self, positional ? new_args : args, positional ? keywords : new_keywords);
    }
    Py_XDECREF(new_args);
    Py_XDECREF(new_keywords);
    Py_DECREF(checked);
    return result;
}

// FileIO.__init__ called by name goes through the same gate.
PyObject* init_method(PyObject* self, PyObject* args, PyObject* keywords) {
    if (!PyObject_TypeCheck(self, g_file_type)) {
        PyErr_SetString(PyExc_TypeError, "FileIO.__init__ needs a FileIO");
        return nullptr;
    }
    // Turns the slot's answer (0 or -1) into a method's (None or null with the error set).
    return gated_init(self, args, keywords) == 0 ? Py_NewRef(Py_None) : nullptr;
}

PyMethodDef g_init_def = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(init_method)),
    METH_VARARGS | METH_KEYWORDS, "Open a file (an opener's descriptor must be the game's)."};

}  // namespace

bool OpenerGate::install() {
    if (g_original_init) return true;
    PyObject* io = loaded_module("_io");
    PyObject* type = io ? PyObject_GetAttrString(io, "FileIO") : nullptr;
    Py_XDECREF(io);
    if (!type || !PyType_Check(type)) {
        Py_XDECREF(type);
        return false;
    }
    auto* file_type = reinterpret_cast<PyTypeObject*>(type);
    const py::Ref method = py::Ref::steal(PyDescr_NewMethod(file_type, &g_init_def));
    const py::Ref dict = py::type_dict(type);
    // The new `__init__` goes straight into the type's dict; PyType_Modified below makes the
    // interpreter drop cached lookups so it and the swapped slot are seen.
    if (!method || !dict || PyDict_SetItemString(dict.get(), "__init__", method.get()) != 0) {
        Py_DECREF(type);
        return false;
    }
    // The initialiser slot goes behind the gate too, for the file type the interpreter keeps for good.
    g_file_type = file_type;
    // Saved before the slot is replaced, since gated_init forwards every call to it.
    g_original_init = file_type->tp_init;
    file_type->tp_init = gated_init;
    PyType_Modified(file_type);
    Py_DECREF(type);
    return true;
}

}  // namespace tamrel::script::boundary
