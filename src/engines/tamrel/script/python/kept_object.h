#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <utility>

namespace tamrel::script {

// An interpreter object the script process keeps for as long as it runs. It is never let go of as the
// process ends (the interpreter has no orderly end there), so no finalizer runs then; only setting it
// anew lets go of the object it held.
class KeptObject {
  public:
    KeptObject() = default;
    KeptObject(KeptObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    KeptObject& operator=(KeptObject&& other) noexcept {
        set(std::exchange(other.object_, nullptr));
        return *this;
    }
    KeptObject(const KeptObject&) = delete;
    KeptObject& operator=(const KeptObject&) = delete;

    PyObject* get() const { return object_; }
    // Takes over the reference given.
    void set(PyObject* object) { Py_XDECREF(std::exchange(object_, object)); }
    void reset() { set(nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    PyObject* object_ = nullptr;
};

// One instance of an immutable type of ours (no attributes can be set on it or its type); the slots
// must live as long as the type. A new reference, or null with an exception set.
inline PyObject* new_host_object(const char* type_name, PyType_Slot* slots) {
    PyType_Spec spec{type_name, static_cast<int>(sizeof(PyObject)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                     slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return nullptr;
    PyObject* object = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    Py_DECREF(type);
    return object;
}

}  // namespace tamrel::script
