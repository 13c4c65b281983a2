#include "engines/tamrel/script/script_confinement.h"

#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engines/tamrel/script/confinement_policy.h"
#include "platform/log.h"
#include "platform/thread_confinement.h"

// The collector's module initialiser: its module is made here for this use alone, never registered
// where game code could reach it (nor imported through the game's importer, which refuses it).
extern "C" PyObject* PyInit_gc(void);

namespace tamrel::script {

namespace fs = std::filesystem;

namespace {

// Regular files open for reading only: the engine's archives, read on script calls. The
// scripts may read any file anyway; nothing the program writes to is among them.
std::vector<int> files_open_for_reading() {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/thread-self/fd", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long number = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0' || number < 0 || number > INT_MAX) continue;
        const int fd = static_cast<int>(number);
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat status {};
        if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY || (flags & O_PATH) != 0) continue;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) found.push_back(fd);
    }
    return found;
}

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of_descriptor(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

std::optional<Identity> identity_of_path(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

// Whether a file object over `fd` was opened in this thread's own table: its name leads to the file
// the number holds here, or (a number given to it) the program's table holds another file there.
bool opened_here(int fd, PyObject* name) {
    const std::optional<Identity> here = identity_of_descriptor(fd);
    if (!here) return false;
    if (name && PyUnicode_Check(name)) {
        PyObject* encoded = PyUnicode_EncodeFSDefault(name);
        if (!encoded) return false;
        const std::optional<Identity> named = identity_of_path(PyBytes_AS_STRING(encoded));
        Py_DECREF(encoded);
        return named == here;
    }
    const std::string program_fd = "/proc/self/fd/" + std::to_string(fd);
    return identity_of_path(program_fd.c_str()) != here;
}

PyObject* attribute(PyObject* object, const char* name) {
    PyObject* value = PyObject_GetAttrString(object, name);
    if (!value) PyErr_Clear();
    return value;
}

void call_close(PyObject* object) {
    PyObject* result = PyObject_CallMethod(object, "close", nullptr);
    if (!result) PyErr_Clear();
    Py_XDECREF(result);
}

// Every object the collector tracks (file objects among them), as a list; null when unavailable.
PyObject* tracked_objects() {
    PyObject* made = PyInit_gc();
    if (!made) return nullptr;
    PyObject* collector = nullptr;
    if (PyObject_TypeCheck(made, &PyModuleDef_Type)) {
        auto* definition = reinterpret_cast<PyModuleDef*>(made);
        PyObject* spec = PyModule_New("spec");
        PyObject* name = PyUnicode_FromString("gc");
        if (spec && name && PyObject_SetAttrString(spec, "name", name) == 0)
            collector = PyModule_FromDefAndSpec(definition, spec);
        Py_XDECREF(name);
        Py_XDECREF(spec);
        if (collector && PyModule_ExecDef(collector, definition) != 0) Py_CLEAR(collector);
    } else {
        collector = made;
    }
    PyObject* objects = collector ? PyObject_CallMethod(collector, "get_objects", nullptr) : nullptr;
    Py_XDECREF(collector);
    if (objects && !PyList_Check(objects)) Py_CLEAR(objects);
    return objects;
}

// The raw file under a text or buffered file object, or null.
PyObject* raw_of(PyObject* object) {
    PyObject* buffer = attribute(object, "buffer");
    PyObject* raw = attribute(buffer ? buffer : object, "raw");
    Py_XDECREF(buffer);
    return raw;
}

}  // namespace

bool ScriptConfinement::confine_worker(const fs::path& game_folder) {
    // The C library reads the time zone now, for time.localtime and the like: the confined thread could
    // not read it later.
    ::tzset();
    std::vector<int> kept = files_open_for_reading();
    kept.push_back(STDOUT_FILENO);
    kept.push_back(STDERR_FILENO);
    // Opened now if it is to be: the worker could not open it once confined, nor share one opened here.
    kept.push_back(velkoran::log_file_descriptor());
    return velkoran::ThreadConfinement::confine(game_folder, readable_places(), kept).own_descriptors;
}

void ScriptConfinement::close_files_left_open() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* io_name = PyUnicode_FromString("_io");
    PyObject* io = io_name ? PyImport_GetModule(io_name) : nullptr;
    Py_XDECREF(io_name);
    PyObject* objects = io ? tracked_objects() : nullptr;
    PyObject* file_io = io ? attribute(io, "FileIO") : nullptr;
    // Types checked without asking the objects: no game code runs here.
    std::vector<PyObject*> wrappers;
    for (const char* name : {"TextIOWrapper", "BufferedReader", "BufferedWriter", "BufferedRandom"}) {
        PyObject* wrapper = io ? attribute(io, name) : nullptr;
        if (wrapper && PyType_Check(wrapper))
            wrappers.push_back(wrapper);
        else
            Py_XDECREF(wrapper);
    }
    const auto is_a = [](PyObject* object, PyObject* kind) {
        return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(kind)) != 0;
    };
    if (objects && file_io && PyType_Check(file_io) && PyList_Check(objects)) {
        std::vector<PyObject*> raws;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects); ++i) {
            PyObject* object = PyList_GET_ITEM(objects, i);
            if (!is_a(object, file_io)) continue;
            PyObject* closed = attribute(object, "closed");
            const bool open = closed && PyObject_Not(closed) == 1;
            Py_XDECREF(closed);
            PyObject* number = open ? PyObject_CallMethod(object, "fileno", nullptr) : nullptr;
            const long fd = number ? PyLong_AsLong(number) : -1;
            Py_XDECREF(number);
            PyErr_Clear();
            if (fd <= STDERR_FILENO || fd > INT_MAX) continue;
            PyObject* name = attribute(object, "name");
            if (opened_here(static_cast<int>(fd), name)) raws.push_back(object);
            Py_XDECREF(name);
        }
        // The outermost objects first (text, then buffers): each writes out what it holds into the next.
        for (PyObject* kind : wrappers) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects) && !raws.empty(); ++i) {
                PyObject* object = PyList_GET_ITEM(objects, i);
                if (!is_a(object, kind)) continue;
                PyObject* raw = raw_of(object);
                if (raw && std::find(raws.begin(), raws.end(), raw) != raws.end()) call_close(object);
                Py_XDECREF(raw);
            }
        }
        for (PyObject* raw : raws)
            call_close(raw);
        if (!raws.empty()) {
            velkoran::log(velkoran::LogLevel::Debug,
                          "ScriptConfinement: closed %zu files the scripts left open", raws.size());
        }
    }
    PyErr_Clear();
    for (PyObject* wrapper : wrappers)
        Py_DECREF(wrapper);
    Py_XDECREF(file_io);
    Py_XDECREF(objects);
    Py_XDECREF(io);
    PyErr_Restore(type, value, traceback);
}

}  // namespace tamrel::script
