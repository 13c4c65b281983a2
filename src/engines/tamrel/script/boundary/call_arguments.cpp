/*
 * Copies a vectorcall's argument array so that checked values can take the caller's places before
 * the real function runs. Replacements are owned here and released on destruction, so call must
 * happen while the object lives.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/call_arguments.h"

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

CallArguments::CallArguments(PyObject* const* args, std::ptrdiff_t positional, PyObject* keywords)
    : positional_(positional), keywords_(keywords) {
    const Py_ssize_t named = keywords ? PyTuple_GET_SIZE(keywords) : 0;
    // In a vectorcall, keyword values follow the positional ones in the same array, one for each
    // name in the keywords tuple.
    values_.assign(args, args + positional + named);
}

CallArguments::~CallArguments() {
    for (PyObject* object : made_)
        Py_DECREF(object);
}

PyObject** CallArguments::find(int index, const char* keyword) {
    // Position wins; the keyword names are searched only when the argument was not given by
    // position.
    if (index >= 0 && index < positional_) return &values_[static_cast<std::size_t>(index)];
    const Py_ssize_t named = keywords_ ? PyTuple_GET_SIZE(keywords_) : 0;
    for (Py_ssize_t k = 0; keyword && k < named; ++k) {
        if (py::utf8_view(PyTuple_GET_ITEM(keywords_, k)) == keyword) {
            return &values_[static_cast<std::size_t>(positional_ + k)];
        }
    }
    return nullptr;
}

void CallArguments::replace(PyObject** place, PyObject* value) {
    made_.push_back(value);
    *place = value;
}

std::optional<long long> CallArguments::descriptor(int index, const char* keyword) {
    PyObject** place = find(index, keyword);
    // Absent gives -1, so the wrapped function reports the missing argument itself.
    if (!place) return -1;
    PyObject* number = PyNumber_Index(*place);
    if (!number) return std::nullopt;
    // The __index__ result stands in for the original, so the function sees the very value that
    // was checked.
    replace(place, number);
    const long long value = PyLong_AsLongLong(number);
    // A failed or overflowing conversion; a real -1 without an error passes through.
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    return value;
}

PyObject* CallArguments::call(PyObject* function) {
    return PyObject_Vectorcall(function, values_.data(), static_cast<std::size_t>(positional_), keywords_);
}

}  // namespace tamrel::script::boundary
