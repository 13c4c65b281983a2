/*
 * Closes the file objects the game's scripts left open, found among every object the garbage
 * collector tracks. The collector's list is taken once, then scanned three times, once per io base
 * class with text wrappers first, so a wrapper's close writes out and closes its buffer before the
 * buffer pass reaches it. Every failure along the way is cleared, not passed on.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/open_files.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/log.h"

namespace tamrel::script {

namespace {

// Every object the collector tracks (file objects among them); empty when unavailable. The collector's
// module is made here, past the gate game code meets.
py::Ref tracked_objects() {
    py::Ref collector = py::Ref::steal(boundary::BuiltinModuleGate::create_ungated("gc"));
    py::Ref objects = collector ? py::call_method(collector.get(), "get_objects") : py::Ref();
    // Anything but a list counts as unavailable, since the loops below read it with the unchecked
    // list macros.
    if (objects && !PyList_Check(objects.get())) objects.reset();
    return objects;
}

}  // namespace

void close_files_left_open() {
    py::Ref io = py::get_module("_io");
    py::Ref objects = io ? tracked_objects() : py::Ref();
    // With no _io module or no list, nothing is closed and any pending exception is cleared.
    if (!objects) {
        py::clear_exception();
        return;
    }
    std::size_t closed = 0;
    for (const char* kind : {"_TextIOBase", "_BufferedIOBase", "_RawIOBase"}) {
        py::Ref base = py::namespace_get(io.get(), kind);
        if (!base) continue;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects.get()); ++i) {
            PyObject* object = PyList_GET_ITEM(objects.get(), i);
            // A failing isinstance check (-1) is skipped like a non-match, its exception cleared.
            if (PyObject_IsInstance(object, base.get()) != 1) {
                PyErr_Clear();
                continue;
            }
            // The interpreter's own streams over the standard descriptors are not the game's files.
            py::Ref number = py::call_method(object, "fileno");
            const std::optional<std::int64_t> fd = number ? py::to_int(number.get()) : std::nullopt;
            py::clear_exception();
            // A fileno call that fails leaves fd empty, so such an object is not skipped here.
            if (fd && *fd <= 2) continue;
            py::Ref is_closed = py::Ref::steal(PyObject_GetAttrString(object, "closed"));
            // Only an object whose closed reads false is closed: a buffer its wrapper closed in
            // the first pass reads true, so it is neither closed again nor counted.
            if (is_closed && PyObject_IsTrue(is_closed.get()) == 0) {
                py::Ref result = py::call_method(object, "close");
                if (result) ++closed;
            }
            py::clear_exception();
        }
    }
    if (closed > 0)
        velkoran::log(velkoran::LogLevel::Debug, "ScriptProcess: closed %zu files the scripts left open",
                      closed);
}

}  // namespace tamrel::script
