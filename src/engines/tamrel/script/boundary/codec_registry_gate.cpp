#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/codec_registry_gate.h"

#include <algorithm>
#include <vector>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"

namespace tamrel::script::boundary {

namespace {

struct CodecGateState {
    bool installed = false;
    std::vector<PyObject*> searches;  // registered by game code, held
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

PyMethodDef g_register_def = {"register", gated_register, METH_O, "Register a codec search function."};
PyMethodDef g_unregister_def = {"unregister", gated_unregister, METH_O,
                                "Unregister a codec search function registered by game code."};

}  // namespace

bool CodecRegistryGate::install() {
    CodecGateState& gate = codec_gate_state();
    if (gate.installed) return true;
    PyObject* codecs = loaded_module("_codecs");
    PyObject* dict = codecs ? PyModule_GetDict(codecs) : nullptr;
    bool ok = dict != nullptr;
    PyObject* gates[2] = {};
    PyMethodDef* defs[2] = {&g_register_def, &g_unregister_def};
    for (int i = 0; ok && i < 2; ++i) {
        PyObject* original = PyDict_GetItemString(dict, defs[i]->ml_name);  // borrowed
        gates[i] = original ? PyCFunction_New(defs[i], original) : nullptr;
        ok = gates[i] != nullptr;
    }
    // `codecs` took the registry's functions by name when it was imported, before any game ran.
    for (const char* holder : {"_codecs", "codecs"}) {
        PyObject* module = ok ? loaded_module(holder) : nullptr;
        for (int i = 0; module && ok && i < 2; ++i)
            ok = PyObject_SetAttrString(module, defs[i]->ml_name, gates[i]) == 0;
        Py_XDECREF(module);
    }
    for (PyObject* made : gates)
        Py_XDECREF(made);
    Py_XDECREF(codecs);
    if (!ok) PyErr_Clear();
    gate.installed = ok;
    return ok;
}

}  // namespace tamrel::script::boundary
