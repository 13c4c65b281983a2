#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/thread_gate.h"

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/python/python_adapter.h"

#include <string>

namespace tamrel::script::boundary {

namespace {

// Every way to start a thread is refused under one name, whichever the interpreter uses.
PyObject* refused_thread_start(PyObject*, PyObject*, PyObject*) {
    refuse(Reach::Threads, "_thread.start_new_thread");
    return nullptr;
}

PyMethodDef g_thread_gate_def = {
    "start_new_thread", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refused_thread_start)),
    METH_VARARGS | METH_KEYWORDS, "Game scripts may not start threads."};

// The interpreter's ways to start a thread, in _thread, and where `threading` keeps them
// (start_joinable_thread from 3.13, which its Thread.start uses).
struct ThreadStart {
    const char* function;  // in _thread
    const char* copy;      // its name in threading
};

const ThreadStart kThreadStarts[] = {{"start_new_thread", "_start_new_thread"},
                                     {"start_new", nullptr},
                                     {"start_joinable_thread", "_start_joinable_thread"}};

// Stands in for what raises a signal in the process or changes how it gets them (interrupt_main
// crashes a process that installed no signal handlers; an alarm's default ends it). The name travels
// in the function's self.
PyObject* refused_signal_call(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
    refuse(Reach::Signals, py::utf8_view(self));
    return nullptr;
}

PyMethodDef g_signal_gate_def = {
    "refused", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refused_signal_call)),
    METH_FASTCALL | METH_KEYWORDS, "Game scripts may not send signals."};

struct SignalGate {
    const char* module;
    const char* name;
};

const SignalGate kSignalGates[] = {
    {"_thread", "interrupt_main"}, {"_signal", "raise_signal"},    {"_signal", "alarm"},
    {"_signal", "setitimer"},      {"_signal", "pthread_sigmask"}, {"_signal", "sigwait"},
    {"_signal", "sigwaitinfo"},    {"_signal", "sigtimedwait"},    {"_signal", "siginterrupt"},
    {"_signal", "set_wakeup_fd"},  {"_signal", "signal"}};

bool install_signal_gates() {
    bool ok = true;
    for (const SignalGate& entry : kSignalGates) {
        PyObject* module = loaded_module(entry.module);
        if (!module) continue;  // created later only through the built-in module gate, which refuses it
        const std::string shown = std::string(entry.module) + "." + entry.name;
        PyObject* name = PyUnicode_FromString(shown.c_str());
        PyObject* gate = name ? PyCFunction_NewEx(&g_signal_gate_def, name, nullptr) : nullptr;
        ok = ok && gate &&
             (!PyObject_HasAttrString(module, entry.name) ||
              PyObject_SetAttrString(module, entry.name, gate) == 0);
        Py_XDECREF(gate);
        Py_XDECREF(name);
        Py_DECREF(module);
    }
    return ok;
}

}  // namespace

bool ThreadGate::install() {
    PyObject* thread = loaded_module("_thread");
    PyObject* threading = loaded_module("threading");
    PyObject* gate = PyCFunction_NewEx(&g_thread_gate_def, nullptr, nullptr);
    bool ok = thread && gate && install_signal_gates();
    for (const ThreadStart& start : kThreadStarts) {
        if (!ok || !PyObject_HasAttrString(thread, start.function)) continue;
        ok = PyObject_SetAttrString(thread, start.function, gate) == 0;
        // Taken by `threading` as it was imported, when it was.
        if (ok && threading && start.copy && PyObject_HasAttrString(threading, start.copy))
            ok = PyObject_SetAttrString(threading, start.copy, gate) == 0;
    }
    Py_XDECREF(gate);
    Py_XDECREF(threading);
    Py_XDECREF(thread);
    return ok;
}

}  // namespace tamrel::script::boundary
