#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/codec_registry_gate.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

namespace {

struct CodecGateState {
    PyObject* unregister = nullptr;  // the registry's own unregister and register_error
    PyObject* register_error = nullptr;
    std::vector<PyObject*> searches;    // registered by game code, held
    std::vector<std::string> handlers;  // names of error handlers game code registered
};

CodecGateState& codec_gate_state() {
    static CodecGateState gate;
    return gate;
}

// codecs.register(search_function), with the registry's own as `original`.
PyObject* gated_register(PyObject* original, PyObject* search) {
    PyObject* result = PyObject_CallOneArg(original, search);
    if (result) codec_gate_state().searches.push_back(Py_NewRef(search));
    return result;
}

// codecs.unregister(search_function): only one of the game's own; any other is left, as a function that
// was never registered is.
PyObject* gated_unregister(PyObject* original, PyObject* search) {
    std::vector<PyObject*>& searches = codec_gate_state().searches;
    const auto found = std::find(searches.begin(), searches.end(), search);
    if (found == searches.end()) Py_RETURN_NONE;
    PyObject* result = PyObject_CallOneArg(original, search);
    if (!result) return nullptr;
    Py_DECREF(*found);
    searches.erase(found);
    return result;
}

// codecs.register_error(name, handler).
PyObject* gated_register_error(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    PyObject* result = PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
    if (result && count >= 1 && PyUnicode_Check(args[0])) {
        std::vector<std::string>& handlers = codec_gate_state().handlers;
        const std::string name(py::utf8_view(args[0]));
        if (std::find(handlers.begin(), handlers.end(), name) == handlers.end()) handlers.push_back(name);
    }
    return result;
}

PyMethodDef g_register_def = {"register", gated_register, METH_O, "Register a codec search function."};
PyMethodDef g_unregister_def = {"unregister", gated_unregister, METH_O,
                                "Unregister a codec search function registered by game code."};
PyMethodDef g_register_error_def = {
    "register_error", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_register_error)),
    METH_FASTCALL, "Register an error handler for codecs."};

}  // namespace

bool CodecRegistryGate::install() {
    CodecGateState& gate = codec_gate_state();
    if (gate.unregister) return true;
    PyObject* codecs = loaded_module("_codecs");
    PyObject* dict = codecs ? PyModule_GetDict(codecs) : nullptr;
    bool ok = dict != nullptr;
    PyObject* gates[3] = {};
    PyMethodDef* defs[3] = {&g_register_def, &g_unregister_def, &g_register_error_def};
    for (int i = 0; ok && i < 3; ++i) {
        PyObject* original = PyDict_GetItemString(dict, defs[i]->ml_name);  // borrowed
        gates[i] = original ? PyCFunction_New(defs[i], original) : nullptr;
        ok = gates[i] != nullptr;
        if (ok && i == 1) gate.unregister = Py_NewRef(original);
        if (ok && i == 2) gate.register_error = Py_NewRef(original);
    }
    // `codecs` took the registry's functions by name when it was imported, before any game ran.
    for (const char* holder : {"_codecs", "codecs"}) {
        PyObject* module = ok ? loaded_module(holder) : nullptr;
        for (int i = 0; module && ok && i < 3; ++i)
            ok = PyObject_SetAttrString(module, defs[i]->ml_name, gates[i]) == 0;
        Py_XDECREF(module);
    }
    for (PyObject* made : gates)
        Py_XDECREF(made);
    Py_XDECREF(codecs);
    if (!ok) {
        PyErr_Clear();
        Py_CLEAR(gate.unregister);
        Py_CLEAR(gate.register_error);
    }
    return ok;
}

void CodecRegistryGate::let_go_of_game_codecs() {
    CodecGateState& gate = codec_gate_state();
    PyObject* pending_type = nullptr;
    PyObject* pending_value = nullptr;
    PyObject* pending_traceback = nullptr;
    PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
    for (PyObject* search : std::exchange(gate.searches, {})) {
        PyObject* result = gate.unregister ? PyObject_CallOneArg(gate.unregister, search) : nullptr;
        Py_XDECREF(result);
        PyErr_Clear();
        Py_DECREF(search);
    }
    PyObject* strict = PyCodec_LookupError("strict");
    for (const std::string& name : std::exchange(gate.handlers, {})) {
        PyObject* result = gate.register_error && strict
                               ? PyObject_CallFunction(gate.register_error, "sO", name.c_str(), strict)
                               : nullptr;
        Py_XDECREF(result);
        PyErr_Clear();
    }
    Py_XDECREF(strict);
    PyErr_Clear();
    PyErr_Restore(pending_type, pending_value, pending_traceback);
}

void CodecRegistryGate::release() {
    CodecGateState& gate = codec_gate_state();
    for (PyObject* search : std::exchange(gate.searches, {}))
        Py_DECREF(search);
    gate.handlers.clear();
    Py_CLEAR(gate.unregister);
    Py_CLEAR(gate.register_error);
}

}  // namespace tamrel::script::boundary
