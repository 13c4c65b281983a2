/*
 * Replaces the thread-starting functions of the loaded `_thread` module, under both names, and the
 * private hook of `threading` when that module is loaded, with one function that refuses under the
 * Threads reach, so game scripts cannot start threads.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/thread_gate.h"

#include "engines/tamrel/script/boundary_refusal.h"
#include "engines/tamrel/script/builtin_module_gate.h"

namespace tamrel::script::boundary {

namespace {

// Ignores its arguments; returning null tells Python the call failed.
PyObject* refused_thread_start(PyObject*, PyObject*, PyObject*) {
    refuse(Reach::Threads, "_thread.start_new_thread");
    return nullptr;
}

PyMethodDef g_thread_gate_def = {
    "start_new_thread", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refused_thread_start)),
    METH_VARARGS | METH_KEYWORDS, "Game scripts may not start threads."};

}  // namespace

bool ThreadGate::install() {
    PyObject* thread = loaded_module("_thread");
    PyObject* gate = PyCFunction_NewEx(&g_thread_gate_def, nullptr, nullptr);
    // After the first failure, `&&` skips every later set, but the references are still released
    // below.
    bool ok = thread && gate;
    for (const char* name : {"start_new_thread", "start_new"})
        ok = ok && PyObject_SetAttrString(thread, name, gate) == 0;
    if (PyObject* threading = loaded_module("threading")) {
        ok = ok && PyObject_SetAttrString(threading, "_start_new_thread", gate) == 0;
        Py_DECREF(threading);
    }
    // Uses the X forms because either reference may be null.
    Py_XDECREF(gate);
    Py_XDECREF(thread);
    return ok;
}

}  // namespace tamrel::script::boundary
