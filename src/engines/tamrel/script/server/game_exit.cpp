/*
 * Records what ended a game's scripts and turns os._exit and os.abort into SystemExit raised in
 * the script. One shared note holds the first end recorded; the replacement functions and
 * take_pending_exception add to it, and take or reset empties it. The replacements are bound onto
 * the posix and os modules at install.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/game_exit.h"

#include <utility>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

namespace {

// Function-local static, so the note exists from its first use.
std::optional<std::string>& ended_by() {
    static std::optional<std::string> ended;
    return ended;
}

// The first end noted stands: a SystemExit that os._exit raised is the same end.
void note(std::string what) {
    if (!ended_by()) ended_by() = std::move(what);
}

// Raises SystemExit(code) in the calling script.
PyObject* raise_exit(PyObject* code) {
    // With no code, as for abort, SystemExit carries None.
    PyErr_SetObject(PyExc_SystemExit, code ? code : Py_None);
    return nullptr;
}

PyObject* game_os_exit(PyObject*, PyObject* const* args, Py_ssize_t count) {
    if (count != 1) {
        PyErr_SetString(PyExc_TypeError, "_exit() takes exactly one argument");
        return nullptr;
    }
    // A failing repr returns its exception without noting an end; os._exit(3) notes "os._exit(3)".
    py::Ref shown = py::Ref::steal(PyObject_Repr(args[0]));
    if (!shown) return nullptr;
    note("os._exit(" + std::string(py::utf8_view(shown.get())) + ")");
    return raise_exit(args[0]);
}

PyObject* game_os_abort(PyObject*, PyObject*) {
    note("os.abort()");
    return raise_exit(nullptr);
}

// The cast through a plain function pointer only fits the fast-call signature into the PyCFunction
// slot; METH_FASTCALL tells the interpreter the real one.
PyMethodDef g_exit_def = {"_exit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(game_os_exit)),
                          METH_FASTCALL, "Ends the game (never the program)."};
PyMethodDef g_abort_def = {"abort", game_os_abort, METH_NOARGS, "Ends the game (never the program)."};

}  // namespace

bool GameExit::install() {
    py::Ref exit_function = py::Ref::steal(PyCFunction_NewEx(&g_exit_def, nullptr, nullptr));
    py::Ref abort_function = py::Ref::steal(PyCFunction_NewEx(&g_abort_def, nullptr, nullptr));
    if (!exit_function || !abort_function) return false;
    bool ok = true;
    // posix for every `os` imported later, and the `os` of the interpreter's own start.
    for (const char* name : {"posix", "os"}) {
        py::Ref module = py::get_module(name);
        // A module that is not loaded is skipped, and its lookup error is cleared.
        if (!module) {
            PyErr_Clear();
            continue;
        }
        // After one failure the short circuit leaves the remaining functions and modules
        // unpatched.
        ok = ok && PyObject_SetAttrString(module.get(), "_exit", exit_function.get()) == 0 &&
             PyObject_SetAttrString(module.get(), "abort", abort_function.get()) == 0;
    }
    return ok;
}

bool GameExit::take_pending_exception() {
    if (!PyErr_ExceptionMatches(PyExc_SystemExit)) return false;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes the value an exception instance, so its code attribute can be read.
    PyErr_NormalizeException(&type, &value, &traceback);
    py::Ref type_ref = py::Ref::steal(type);
    py::Ref value_ref = py::Ref::steal(value);
    py::Ref traceback_ref = py::Ref::steal(traceback);
    std::string shown = "SystemExit";
    if (value_ref) {
        py::Ref code = py::Ref::steal(PyObject_GetAttrString(value_ref.get(), "code"));
        py::Ref text = code ? py::Ref::steal(PyObject_Repr(code.get())) : py::Ref();
        // For raise SystemExit(3) this gives "SystemExit(3)"; without a readable code the plain
        // "SystemExit" stays.
        if (text) shown = "SystemExit(" + std::string(py::utf8_view(text.get())) + ")";
    }
    // Drops any error left by reading or showing the code.
    PyErr_Clear();
    note(shown);
    return true;
}

std::optional<std::string> GameExit::take() {
    // Hands back the note and empties it, so a second take gives nothing.
    return std::exchange(ended_by(), std::nullopt);
}

void GameExit::reset() {
    take();
}

}  // namespace tamrel::script
