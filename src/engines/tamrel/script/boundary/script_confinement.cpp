#include "engines/tamrel/script/boundary/script_confinement.h"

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
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/confinement_policy.h"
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

// The interpreter's own file types: what the objects to close are instances of, or derive from.
struct FileTypes {
    PyTypeObject* file_io = nullptr;
    PyTypeObject* text = nullptr;
    std::vector<PyTypeObject*> buffered;  // reader, writer, random

    std::vector<PyTypeObject*> wrappers() const {
        std::vector<PyTypeObject*> all{text};
        all.insert(all.end(), buffered.begin(), buffered.end());
        return all;
    }
};

// The interpreter's own type among `types` that `object` is made of: its class, or the type a class of
// the game's derives from. Asked of the types themselves, never of the object.
PyTypeObject* own_type_of(PyObject* object, const std::vector<PyTypeObject*>& types) {
    for (PyTypeObject* type = Py_TYPE(object); type; type = type->tp_base) {
        if (std::find(types.begin(), types.end(), type) != types.end()) return type;
    }
    return nullptr;
}

// What `type`'s own descriptor of that name gives for `object` (a new reference, or null).
PyObject* own_attribute(PyObject* object, PyTypeObject* type, const char* name) {
    PyObject* descriptor = type->tp_dict ? PyDict_GetItemString(type->tp_dict, name) : nullptr;  // borrowed
    descrgetfunc get = descriptor ? Py_TYPE(descriptor)->tp_descr_get : nullptr;
    PyObject* value = get ? get(descriptor, object, reinterpret_cast<PyObject*>(type)) : nullptr;
    if (!value) PyErr_Clear();
    return value;
}

// `type`'s own method of that name called on `object`, its result dropped.
void call_own(PyObject* object, PyTypeObject* type, const char* name) {
    PyObject* method = type->tp_dict ? PyDict_GetItemString(type->tp_dict, name) : nullptr;  // borrowed
    PyObject* result = method ? PyObject_CallOneArg(method, object) : nullptr;
    if (!result) PyErr_Clear();
    Py_XDECREF(result);
}

// The name a file object was opened by, read from its own dictionary: a text (exactly), else null.
PyObject* own_name(PyObject* object) {
    PyObject** slot = _PyObject_GetDictPtr(object);
    PyObject* dict = slot ? *slot : nullptr;
    if (!dict || !PyDict_CheckExact(dict)) return nullptr;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (PyUnicode_CheckExact(key) && PyUnicode_CompareWithASCIIString(key, "name") == 0)
            return PyUnicode_CheckExact(value) ? Py_NewRef(value) : nullptr;
    }
    return nullptr;
}

// While it lives, an object is of the interpreter's own type it derives from, with no attributes of
// its own: that type's code then runs as the interpreter wrote it, every method it calls on the object
// its own, whatever a class of the game's or the object's dictionary put in their place.
class PlainFile {
  public:
    PlainFile(PyObject* object, PyTypeObject* own) : object_(object), type_(Py_TYPE(object)) {
        if (type_ == own) return;
        Py_SET_TYPE(object_, own);
        dict_slot_ = _PyObject_GetDictPtr(object_);
        if (dict_slot_) dict_ = std::exchange(*dict_slot_, nullptr);
    }
    ~PlainFile() {
        if (dict_slot_) Py_XDECREF(std::exchange(*dict_slot_, dict_));
        Py_SET_TYPE(object_, type_);
    }
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

  private:
    PyObject* object_;
    PyTypeObject* type_;
    PyObject** dict_slot_ = nullptr;
    PyObject* dict_ = nullptr;
};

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
    // A collection meanwhile would meet objects of a type not theirs.
    const int collecting = PyGC_Disable();
    PyObject* io_name = PyUnicode_FromString("_io");
    PyObject* io = io_name ? PyImport_GetModule(io_name) : nullptr;
    Py_XDECREF(io_name);
    PyObject* objects = io ? tracked_objects() : nullptr;
    FileTypes types;
    std::vector<PyObject*> held;
    // The interpreter's own types are static: a class of the game's put in their place is not one.
    PyObject* io_dict = io ? PyModule_GetDict(io) : nullptr;
    const auto type_named = [&](const char* name) -> PyTypeObject* {
        PyObject* found = io_dict ? PyDict_GetItemString(io_dict, name) : nullptr;  // borrowed
        if (!found || !PyType_Check(found) ||
            (reinterpret_cast<PyTypeObject*>(found)->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0)
            return nullptr;
        held.push_back(Py_NewRef(found));
        return reinterpret_cast<PyTypeObject*>(found);
    };
    types.file_io = type_named("FileIO");
    types.text = type_named("TextIOWrapper");
    for (const char* name : {"BufferedReader", "BufferedWriter", "BufferedRandom"}) {
        if (PyTypeObject* buffered = type_named(name)) types.buffered.push_back(buffered);
    }
    // Nothing of a file object is asked of the object itself: no code of a game's class runs here.
    if (objects && PyList_Check(objects) && types.file_io && types.text) {
        std::vector<PyObject*> raws;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects); ++i) {
            PyObject* object = PyList_GET_ITEM(objects, i);
            if (own_type_of(object, {types.file_io}) == nullptr) continue;
            PyObject* closed = own_attribute(object, types.file_io, "closed");
            const bool open = closed == Py_False;
            Py_XDECREF(closed);
            PyObject* method = open ? PyDict_GetItemString(types.file_io->tp_dict, "fileno") : nullptr;
            PyObject* number = method ? PyObject_CallOneArg(method, object) : nullptr;
            const long fd = number && PyLong_CheckExact(number) ? PyLong_AsLong(number) : -1;
            Py_XDECREF(number);
            PyErr_Clear();
            if (fd <= STDERR_FILENO || fd > INT_MAX) continue;
            PyObject* name = own_name(object);
            if (opened_here(static_cast<int>(fd), name)) raws.push_back(object);
            Py_XDECREF(name);
        }
        // The outermost objects first (text, then buffers): each writes out what it holds into the next.
        const std::vector<PyTypeObject*> wrappers = types.wrappers();
        for (PyTypeObject* kind : wrappers) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects) && !raws.empty(); ++i) {
                PyObject* object = PyList_GET_ITEM(objects, i);
                if (own_type_of(object, wrappers) != kind) continue;
                PyObject* buffer =
                    kind == types.text ? own_attribute(object, kind, "buffer") : Py_NewRef(object);
                PyTypeObject* buffer_type = buffer ? own_type_of(buffer, types.buffered) : nullptr;
                PyObject* raw = buffer_type ? own_attribute(buffer, buffer_type, "raw") : nullptr;
                if (raw && std::find(raws.begin(), raws.end(), raw) != raws.end()) {
                    const PlainFile plain_raw(raw, types.file_io);
                    const PlainFile plain_buffer(buffer, buffer_type);
                    const PlainFile plain_object(object, kind);
                    call_own(object, kind, "close");
                }
                Py_XDECREF(raw);
                Py_XDECREF(buffer);
            }
        }
        for (PyObject* raw : raws) {
            const PlainFile plain(raw, types.file_io);
            call_own(raw, types.file_io, "close");
        }
        if (!raws.empty()) {
            velkoran::log(velkoran::LogLevel::Debug,
                          "ScriptConfinement: closed %zu files the scripts left open", raws.size());
        }
    }
    PyErr_Clear();
    for (PyObject* found : held)
        Py_DECREF(found);
    Py_XDECREF(objects);
    Py_XDECREF(io);
    if (collecting) PyGC_Enable();
    PyErr_Restore(type, value, traceback);
}

}  // namespace tamrel::script
