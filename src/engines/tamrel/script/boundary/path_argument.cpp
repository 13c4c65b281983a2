/*
 * Reads the arguments of an audit event's tuple and sorts a path argument the way the system call
 * will take it. None or a missing argument means the working folder. An int that is not a bool is
 * a descriptor, and a str or bytes becomes file-system-encoded bytes; anything else is Other.
 * describe turns the result into the text of a refusal, and is_folder_descriptor answers for
 * dir_fd arguments. Each conversion error raised here is cleared before returning, so no caller is
 * left with a pending exception.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/path_argument.h"

namespace tamrel::script::boundary {

PyObject* argument(PyObject* args, int index) {
    // The bounds check is what makes the unchecked GET_ITEM macro usable; the item comes back as a
    // borrowed reference.
    if (!PyTuple_Check(args) || index < 0 || index >= PyTuple_GET_SIZE(args)) return nullptr;
    return PyTuple_GET_ITEM(args, index);
}

PathArgument path_argument(PyObject* value) {
    PathArgument path;
    if (!value || value == Py_None) {
        path.kind = PathArgument::Kind::Absent;
    } else if (PyLong_Check(value) && !PyBool_Check(value)) {
        path.kind = PathArgument::Kind::Descriptor;
        path.descriptor = PyLong_AsLongLong(value);
        // An int outside long long's range makes PyLong_AsLongLong fail and return -1, so the kind
        // stays Descriptor with descriptor -1.
        if (PyErr_Occurred()) PyErr_Clear();
    } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        // A path object (os.PathLike) is left as Other: its __fspath__ could name another file when
        // asked a second time, so only the text the call itself used can be checked.
        PyObject* encoded = PyUnicode_Check(value) ? PyUnicode_EncodeFSDefault(value) : Py_NewRef(value);
        // If encoding fails, kind stays Other and the error is cleared.
        if (encoded) {
            path.kind = PathArgument::Kind::Text;
            path.bytes.assign(PyBytes_AS_STRING(encoded),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
            Py_DECREF(encoded);
        } else {
            PyErr_Clear();
        }
    }
    return path;
}

std::string describe(std::string_view event, const PathArgument& path) {
    switch (path.kind) {
        case PathArgument::Kind::Text:
            return std::string(event) + " '" + path.bytes + "'";
        case PathArgument::Kind::Descriptor:
            return std::string(event) + " of descriptor " + std::to_string(path.descriptor);
        case PathArgument::Kind::Absent:
            return std::string(event) + " of the working folder";
        case PathArgument::Kind::Other:
            break;
    }
    return std::string(event) + " of a path object";
}

bool is_folder_descriptor(PyObject* value) {
    if (!value || value == Py_None || !PyLong_Check(value)) return false;
    const long long descriptor = PyLong_AsLongLong(value);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        // An int too large to convert counts as naming a folder; only None, non-ints and exactly
        // -1 do not.
        return true;
    }
    return descriptor != -1;
}

}  // namespace tamrel::script::boundary
