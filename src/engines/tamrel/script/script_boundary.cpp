#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/script_boundary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engines/tamrel/script/python_adapter.h"
#include "platform/log.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// The native modules behind the allowed standard modules (their accelerators and what their lazy
// paths load: strptime, json, decimal, traceback formatting and the like).
const std::vector<std::string> kAllowedNative = {
    "_ast",        "_bisect", "_collections", "_datetime",  "_decimal", "_functools", "_heapq",
    "_json",       "_locale", "_operator",    "_random",    "_sha512",  "_sre",       "_stat",
    "_statistics", "_string", "_struct",      "_typing",    "array",    "cmath",      "errno",
    "itertools",   "math",    "time",         "unicodedata"};

enum class Reach {
    Programs,
    Signals,
    Network,
    NativeCode,
    Environment,
    AuditHooks,
    Threads,
    Files,
    Folder,
    Descriptors,
    HeldDescriptors,
    SpecialFiles
};

const char* reach_text(Reach reach) {
    switch (reach) {
        case Reach::Programs:
            return "start programs";
        case Reach::Signals:
            return "send signals";
        case Reach::Network:
            return "use the network";
        case Reach::NativeCode:
            return "load native code";
        case Reach::Environment:
            return "change the environment";
        case Reach::AuditHooks:
            return "add audit hooks";
        case Reach::Threads:
            return "start threads";
        case Reach::Files:
            return "write outside the game folder";
        case Reach::Folder:
            return "change to a folder outside the game folder";
        case Reach::Descriptors:
            return "use descriptors they did not open";
        case Reach::HeldDescriptors:
            return "close a descriptor that a file object holds";
        case Reach::SpecialFiles:
            return "open a FIFO, a device or a socket";
    }
    return "do that";
}

// Raises the refusal in the calling script; one log line for each.
int refuse(Reach reach, std::string_view detail) {
    const std::string text =
        std::string("game scripts may not ") + reach_text(reach) + " (" + std::string(detail) + ")";
    velkoran::log(LogLevel::Warning, "ScriptBoundary: refused: %s", text.c_str());
    PyErr_SetString(PyExc_PermissionError, text.c_str());
    return -1;
}

// What a descriptor led to when game code got it: a number the program reuses after the game closed
// it some way we did not see (a file object over it, say) leads somewhere else.
struct DescriptorIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct BoundaryState {
    std::atomic<bool> active{false};
    fs::path game_folder;
    fs::path native_folder;
    std::unordered_set<std::string> allowed_native{kAllowedNative.begin(), kAllowedNative.end()};
    std::unordered_set<std::string_view> built_in;
    PyObject* original_create_builtin = nullptr;
    PyObject* gate = nullptr;
    PyObject* plain_spec_type = nullptr;
    // Descriptors game code made through the os functions (open, pipe, dup...).
    std::unordered_map<int, DescriptorIdentity> own_descriptors;
    // To find the file objects of game code: the collector's object list (from a copy of its module
    // that game code cannot reach) and the file type's own accessors, which a subclass cannot answer
    // for.
    PyObject* all_objects = nullptr;
    PyObject* file_io_type = nullptr;
    PyObject* file_io_fileno = nullptr;
    PyObject* file_io_closefd = nullptr;
};

BoundaryState& state() {
    static BoundaryState boundary;
    return boundary;
}

PyObject* argument(PyObject* args, Py_ssize_t index) {
    if (!PyTuple_Check(args) || index < 0 || index >= PyTuple_GET_SIZE(args)) return nullptr;
    return PyTuple_GET_ITEM(args, index);
}

// A path argument as the system call sees it.
struct PathArgument {
    enum class Kind { Text, Descriptor, Absent, Other } kind = Kind::Other;
    std::string bytes;
    long long descriptor = -1;
};

PathArgument path_argument(PyObject* value) {
    PathArgument path;
    if (!value || value == Py_None) {
        path.kind = PathArgument::Kind::Absent;
    } else if (PyLong_Check(value) && !PyBool_Check(value)) {
        path.kind = PathArgument::Kind::Descriptor;
        path.descriptor = PyLong_AsLongLong(value);
        if (PyErr_Occurred()) PyErr_Clear();
    } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        // A path object (os.PathLike) is left as Other: its __fspath__ could name another file when
        // asked a second time, so only the text the call itself used can be checked.
        PyObject* encoded = PyUnicode_Check(value) ? PyUnicode_EncodeFSDefault(value) : Py_NewRef(value);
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

// Where a path leads: symbolic links resolved as far as the path exists; the last component itself
// kept when the operation acts on a link rather than its target (removing, renaming).
std::optional<fs::path> resolve(const std::string& bytes, bool follow_last, const fs::path* base = nullptr) {
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    fs::path path(bytes);
    if (path.is_relative()) {
        const fs::path from = base ? *base : fs::current_path(error);
        if (error) return std::nullopt;
        path = from / path;
    }
    const fs::path name = path.filename();
    fs::path resolved;
    if (!follow_last && !name.empty() && name != "." && name != "..") {
        resolved = fs::weakly_canonical(path.parent_path(), error) / name;
    } else {
        resolved = fs::weakly_canonical(path, error);
    }
    if (error) return std::nullopt;
    return resolved.lexically_normal();
}

bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// --- Descriptors: game code may use those it opened, and no others ---

std::optional<DescriptorIdentity> identity_of(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return std::nullopt;
    return DescriptorIdentity{status.st_dev, status.st_ino};
}

void record_descriptor(long long descriptor) {
    if (descriptor < 0 || descriptor > INT_MAX) return;
    const int number = static_cast<int>(descriptor);
    if (const std::optional<DescriptorIdentity> identity = identity_of(number)) {
        state().own_descriptors[number] = *identity;
    }
}

void forget_descriptor(long long descriptor) {
    if (descriptor >= 0 && descriptor <= INT_MAX) state().own_descriptors.erase(static_cast<int>(descriptor));
}

// Made by game code through the os functions, and still leading where it did then.
bool recorded(int descriptor) {
    const auto& own = state().own_descriptors;
    const auto found = own.find(descriptor);
    if (found == own.end()) return false;
    const std::optional<DescriptorIdentity> now = identity_of(descriptor);
    return now && now->device == found->second.device && now->inode == found->second.inode;
}

// Whether a live file object that will close the descriptor holds it. Only game code makes such file
// objects (the interpreter's own streams do not close theirs), so it holds one the game opened. Slow,
// but asked only by the rare low-level calls.
bool held_by_file_object(int descriptor) {
    const BoundaryState& boundary = state();
    if (!boundary.all_objects || !boundary.file_io_type) return false;
    PyObject* objects = PyObject_CallNoArgs(boundary.all_objects);
    if (!objects || !PyList_Check(objects)) {
        Py_XDECREF(objects);
        PyErr_Clear();
        return false;
    }
    auto* file_type = reinterpret_cast<PyTypeObject*>(boundary.file_io_type);
    bool held = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects) && !held; ++i) {
        PyObject* item = PyList_GET_ITEM(objects, i);
        if (!PyObject_TypeCheck(item, file_type)) continue;
        PyObject* closes = Py_TYPE(boundary.file_io_closefd)
                               ->tp_descr_get(boundary.file_io_closefd, item, boundary.file_io_type);
        PyObject* number = closes && PyObject_IsTrue(closes) == 1
                               ? PyObject_CallOneArg(boundary.file_io_fileno, item)
                               : nullptr;
        held = number && PyLong_Check(number) && PyLong_AsLongLong(number) == descriptor;
        Py_XDECREF(number);
        Py_XDECREF(closes);
        PyErr_Clear();
    }
    Py_DECREF(objects);
    return held;
}

bool game_owns(long long descriptor) {
    if (descriptor < 0 || descriptor > INT_MAX) return false;
    const int number = static_cast<int>(descriptor);
    return recorded(number) || held_by_file_object(number);
}

// Where an open descriptor leads, when that is a file or folder.
std::optional<fs::path> descriptor_target(long long descriptor) {
    std::error_code error;
    const fs::path link = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(descriptor), error);
    // Pipes and the like are no path ("pipe:[12]").
    if (error || !link.is_absolute()) return std::nullopt;
    return resolve(link.string(), true);
}

// Writing at a path argument: refused unless it is text leading into the game folder, or a descriptor
// the game opened on something there.
int check_write(std::string_view event, const PathArgument& path, bool follow_last, Reach reach,
                const fs::path* base = nullptr) {
    std::optional<fs::path> resolved;
    if (path.kind == PathArgument::Kind::Descriptor) {
        if (!game_owns(path.descriptor)) return refuse(Reach::Descriptors, describe(event, path));
        resolved = descriptor_target(path.descriptor);
    }
    if (path.kind == PathArgument::Kind::Text) resolved = resolve(path.bytes, follow_last, base);
    if (path.kind == PathArgument::Kind::Absent) resolved = resolve(".", true);
    if (resolved && inside(*resolved, state().game_folder)) return 0;
    return refuse(reach, describe(event, path));
}

// Operations on paths: which arguments are paths (and whether the last component is followed), and
// which are folder descriptors that relative paths would be taken from.
struct PathRule {
    struct Path {
        int index = -1;
        bool follow_last = true;
    };
    Path paths[2];
    int folder_descriptors[2] = {-1, -1};
    Reach reach = Reach::Files;
};

enum class Kind { Refuse, Paths, Symlink };

struct Rule {
    Kind kind = Kind::Refuse;
    Reach reach = Reach::Programs;
    PathRule paths;
};

Rule refused(Reach reach) {
    return {Kind::Refuse, reach, {}};
}

Rule on_paths(PathRule::Path first, PathRule::Path second = {}, int descriptor = -1,
              int second_descriptor = -1, Reach reach = Reach::Files) {
    PathRule rule;
    rule.paths[0] = first;
    rule.paths[1] = second;
    rule.folder_descriptors[0] = descriptor;
    rule.folder_descriptors[1] = second_descriptor;
    rule.reach = reach;
    return {Kind::Paths, reach, rule};
}

constexpr PathRule::Path kFollow0{0, true};
constexpr PathRule::Path kLink0{0, false};
constexpr PathRule::Path kFollow1{1, true};
constexpr PathRule::Path kLink1{1, false};

const std::unordered_map<std::string_view, Rule>& rules() {
    static const std::unordered_map<std::string_view, Rule> table = {
        {"os.system", refused(Reach::Programs)},
        {"os.exec", refused(Reach::Programs)},
        {"os.posix_spawn", refused(Reach::Programs)},
        {"os.spawn", refused(Reach::Programs)},
        {"os.fork", refused(Reach::Programs)},
        {"os.forkpty", refused(Reach::Programs)},
        {"os.startfile", refused(Reach::Programs)},
        {"subprocess.Popen", refused(Reach::Programs)},
        {"pty.spawn", refused(Reach::Programs)},
        {"os.kill", refused(Reach::Signals)},
        {"os.killpg", refused(Reach::Signals)},
        {"signal.pthread_kill", refused(Reach::Signals)},
        {"os.putenv", refused(Reach::Environment)},
        {"os.unsetenv", refused(Reach::Environment)},
        {"sys.addaudithook", refused(Reach::AuditHooks)},
        {"os.remove", on_paths(kLink0, {}, 1)},
        {"os.rmdir", on_paths(kLink0, {}, 1)},
        {"os.mkdir", on_paths(kLink0, {}, 2)},
        {"os.rename", on_paths(kLink0, kLink1, 2, 3)},
        {"os.link", on_paths(kFollow0, kLink1, 2, 3)},
        {"os.chmod", on_paths(kFollow0, {}, 2)},
        {"os.chown", on_paths(kFollow0, {}, 3)},
        {"os.utime", on_paths(kFollow0, {}, 3)},
        {"os.truncate", on_paths(kFollow0)},
        {"os.setxattr", on_paths(kFollow0)},
        {"os.removexattr", on_paths(kFollow0)},
        {"os.chdir", on_paths(kFollow0, {}, -1, -1, Reach::Folder)},
        {"os.symlink", {Kind::Symlink, Reach::Files, {}}},
        {"shutil.copyfile", on_paths(kFollow1)},
        {"shutil.copymode", on_paths(kFollow1)},
        {"shutil.copystat", on_paths(kFollow1)},
        {"shutil.copytree", on_paths(kFollow1)},
        {"shutil.move", on_paths(kLink0, kLink1)},
        {"shutil.rmtree", on_paths(kLink0, {}, 1)},
        {"shutil.chown", on_paths(kFollow0)},
        {"shutil.make_archive", on_paths(kFollow0)},
        {"shutil.unpack_archive", on_paths(kFollow1)},
    };
    return table;
}

bool is_folder_descriptor(PyObject* value) {
    if (!value || value == Py_None || !PyLong_Check(value)) return false;
    const long long descriptor = PyLong_AsLongLong(value);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return true;
    }
    return descriptor != -1;
}

int check_paths(std::string_view event, PyObject* args, const PathRule& rule) {
    for (const int index : rule.folder_descriptors) {
        if (index >= 0 && is_folder_descriptor(argument(args, index))) {
            return refuse(rule.reach, std::string(event) + " relative to a folder descriptor");
        }
    }
    for (const PathRule::Path& path : rule.paths) {
        if (path.index < 0) continue;
        const PathArgument value = path_argument(argument(args, path.index));
        if (check_write(event, value, path.follow_last, rule.reach) != 0) return -1;
    }
    return 0;
}

// os.symlink(target, link, dir_fd): the link is made inside the game folder, and what it points to is
// there too, so that writing through it later stays inside.
int check_symlink(std::string_view event, PyObject* args) {
    if (is_folder_descriptor(argument(args, 2))) {
        return refuse(Reach::Files, std::string(event) + " relative to a folder descriptor");
    }
    const PathArgument link = path_argument(argument(args, 1));
    if (check_write(event, link, false, Reach::Files) != 0) return -1;
    const std::optional<fs::path> link_path = resolve(link.bytes, false);
    const fs::path folder = link_path ? link_path->parent_path() : fs::path();
    return check_write(event, path_argument(argument(args, 0)), true, Reach::Files, &folder);
}

// Set by the gate of os.open around its call when no folder descriptor was given.
thread_local bool t_open_in_working_folder = false;

// open(path, mode, flags), from open() (mode a text) and os.open (mode None).
int check_open(PyObject* args) {
    PyObject* mode = argument(args, 1);
    PyObject* flags_value = argument(args, 2);
    bool writes = false;
    if (flags_value && PyLong_Check(flags_value)) {
        const long flags = PyLong_AsLong(flags_value);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            writes = true;
        } else {
            writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
        }
    }
    if (mode && PyUnicode_Check(mode)) {
        writes = writes || py::utf8_view(mode).find_first_of("wax+") != std::string_view::npos;
    }
    PyObject* target = argument(args, 0);
    // A file object over a descriptor closes it when it goes, whatever it was opened for.
    if (target && PyLong_Check(target) && !PyBool_Check(target)) {
        const PathArgument descriptor = path_argument(target);
        return game_owns(descriptor.descriptor) ? 0
                                                : refuse(Reach::Descriptors, describe("open", descriptor));
    }
    const PathArgument path = path_argument(target);
    // A FIFO nobody writes to would hold the script thread in its open for good, and a device would be
    // read without end: scripts open files and folders only. (A relative os.open under a folder
    // descriptor leads somewhere unknown: it is judged below.)
    if (path.kind == PathArgument::Kind::Text &&
        (mode != Py_None || fs::path(path.bytes).is_absolute() || t_open_in_working_folder)) {
        struct stat status {};
        if (::stat(path.bytes.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return refuse(Reach::SpecialFiles, describe("open", path));
    }
    if (!writes) return 0;
    // os.open takes a folder descriptor that its audit event does not show: a relative path leads to
    // the working folder only when our gate saw none.
    if (mode == Py_None && path.kind == PathArgument::Kind::Text && fs::path(path.bytes).is_relative() &&
        !t_open_in_working_folder) {
        return refuse(Reach::Files, describe("os.open", path) + " relative to an unknown folder");
    }
    return check_write("open", path, true, Reach::Files);
}

bool in_native_folder(std::string_view module, PyObject* file) {
    if (!file || !PyUnicode_Check(file)) return false;
    const std::optional<fs::path> path = resolve(std::string(py::utf8_view(file)), true);
    if (!path || path->parent_path() != state().native_folder) return false;
    const std::string name = path->filename().string();
    return name.size() > module.size() && name.compare(0, module.size(), module) == 0 &&
           name[module.size()] == '.';
}

// import(module, file, ...): the first form, before the module is looked for, has no file; the
// second, raised when an extension module is loaded from a file, names it.
int check_import(PyObject* args) {
    PyObject* name = argument(args, 0);
    if (!name || !PyUnicode_Check(name)) return 0;
    PyObject* file = argument(args, 1);
    const std::string_view module = py::utf8_view(name);
    const BoundaryState& boundary = state();
    const bool allowed = boundary.allowed_native.count(std::string(module)) != 0;
    if (file && file != Py_None) {
        // The name picks the module's entry point, the file what is loaded: both must be ours.
        if (allowed && in_native_folder(module, file)) return 0;
        return refuse(Reach::NativeCode, "module '" + std::string(module) + "'");
    }
    if (!allowed && boundary.built_in.count(module) != 0) {
        return refuse(Reach::NativeCode, "module '" + std::string(module) + "'");
    }
    return 0;
}

// --- os functions that raise no audit event, behind gates of ours ---
//
// The gate stands in for the function in the interpreter's posix module (and so in every `os`
// imported later); the function itself is kept here only. Arguments are checked as the function
// will see them: a descriptor is read once and handed on as a plain int, a path once through its
// __fspath__.

enum class Gate {
    Descriptor,  // one descriptor argument, used as `use` says
    Dup2,        // a descriptor duplicated onto another, which is closed first
    CloseRange,
    Node,  // mknod, mkfifo: a new file at a path
    Open,  // os.open: judged by its audit event; the descriptor it answers is the game's
    Pair,  // pipe, pipe2, openpty: both descriptors are the game's
    Refused,
};

enum class Use { Write, Duplicate, Close };

struct OsGate {
    const char* name;
    Gate gate;
    int index = -1;                 // position of the descriptor or path argument
    const char* keyword = nullptr;  // its name, where it may be given by name
    Use use = Use::Write;
};

const OsGate kOsGates[] = {
    {"write", Gate::Descriptor, 0},
    {"writev", Gate::Descriptor, 0},
    {"pwrite", Gate::Descriptor, 0},
    {"pwritev", Gate::Descriptor, 0},
    {"sendfile", Gate::Descriptor, 0, "out_fd"},
    {"copy_file_range", Gate::Descriptor, 1, "dst"},
    {"splice", Gate::Descriptor, 1, "dst"},
    {"posix_fallocate", Gate::Descriptor, 0},
    {"set_blocking", Gate::Descriptor, 0},
    {"close", Gate::Descriptor, 0, "fd", Use::Close},
    {"dup", Gate::Descriptor, 0, nullptr, Use::Duplicate},
    {"dup2", Gate::Dup2, 0, "fd", Use::Duplicate},
    {"closerange", Gate::CloseRange},
    // Makes a terminal the program's standard streams.
    {"login_tty", Gate::Refused},
    {"mknod", Gate::Node, 0, "path"},
    {"mkfifo", Gate::Node, 0, "path"},
    {"open", Gate::Open},
    {"pipe", Gate::Pair},
    {"pipe2", Gate::Pair},
    {"openpty", Gate::Pair},
};

struct GatedFunction {
    const OsGate* gate;
    PyObject* original;
    PyMethodDef def;  // the gate, under the function's name
};

constexpr const char* kGateCapsule = "velkoran.os_gate";

// One call's arguments, as a copy in which checked values stand in for what the caller gave.
class CallArguments {
  public:
    CallArguments(PyObject* const* args, Py_ssize_t positional, PyObject* keywords)
        : positional_(positional), keywords_(keywords) {
        const Py_ssize_t named = keywords ? PyTuple_GET_SIZE(keywords) : 0;
        values_.assign(args, args + positional + named);
    }
    ~CallArguments() {
        for (PyObject* object : made_)
            Py_DECREF(object);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // The argument at that position or of that name; null when not given.
    PyObject** find(int index, const char* keyword) {
        if (index >= 0 && index < positional_) return &values_[static_cast<std::size_t>(index)];
        const Py_ssize_t named = keywords_ ? PyTuple_GET_SIZE(keywords_) : 0;
        for (Py_ssize_t k = 0; keyword && k < named; ++k) {
            if (py::utf8_view(PyTuple_GET_ITEM(keywords_, k)) == keyword) {
                return &values_[static_cast<std::size_t>(positional_ + k)];
            }
        }
        return nullptr;
    }
    // Puts a new reference in the argument's place, kept until the call is over.
    void replace(PyObject** place, PyObject* value) {
        made_.push_back(value);
        *place = value;
    }
    // A descriptor argument as an int, read once; -1 when not given (the function will complain).
    std::optional<long long> descriptor(int index, const char* keyword) {
        PyObject** place = find(index, keyword);
        if (!place) return -1;
        PyObject* number = PyNumber_Index(*place);
        if (!number) return std::nullopt;
        replace(place, number);
        const long long value = PyLong_AsLongLong(number);
        if (value == -1 && PyErr_Occurred()) return std::nullopt;
        return value;
    }
    PyObject* call(PyObject* function) {
        return PyObject_Vectorcall(function, values_.data(), static_cast<std::size_t>(positional_),
                                   keywords_);
    }

  private:
    std::vector<PyObject*> values_;  // borrowed, or held in made_
    std::vector<PyObject*> made_;
    Py_ssize_t positional_;
    PyObject* keywords_;
};

std::string of_descriptor(const OsGate& gate, long long descriptor) {
    return std::string("os.") + gate.name + " of descriptor " + std::to_string(descriptor);
}

// A descriptor the game may write to or duplicate: one it opened.
bool may_use(const OsGate& gate, long long descriptor) {
    if (descriptor < 0 || game_owns(descriptor)) return true;
    refuse(Reach::Descriptors, of_descriptor(gate, descriptor));
    return false;
}

// A descriptor the game may close: one it made through the os functions that no file object holds
// (which would go on using the number once the program has it again).
bool may_close(const OsGate& gate, long long descriptor) {
    if (descriptor < 0 || descriptor > INT_MAX) return true;
    const int number = static_cast<int>(descriptor);
    const bool own = recorded(number);
    if (held_by_file_object(number)) {
        refuse(Reach::HeldDescriptors, of_descriptor(gate, descriptor));
        return false;
    }
    if (own) return true;
    refuse(Reach::Descriptors, of_descriptor(gate, descriptor));
    return false;
}

bool is_open(long long descriptor) {
    return descriptor >= 0 && descriptor <= INT_MAX && ::fcntl(static_cast<int>(descriptor), F_GETFD) != -1;
}

// The open descriptors in [low, high).
std::vector<int> open_descriptors(long long low, long long high) {
    std::vector<int> found;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long number = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || number == own) continue;
            if (number >= low && number < high) found.push_back(static_cast<int>(number));
        }
        ::closedir(folder);
    }
    return found;
}

void record_result(PyObject* result) {
    if (result && PyLong_Check(result)) {
        record_descriptor(PyLong_AsLongLong(result));
        PyErr_Clear();
    }
}

PyObject* gated_os_call(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    const auto* function = static_cast<const GatedFunction*>(PyCapsule_GetPointer(self, kGateCapsule));
    if (!function) return nullptr;
    const OsGate& gate = *function->gate;
    CallArguments arguments(args, PyVectorcall_NARGS(count), keywords);
    const std::string event = std::string("os.") + gate.name;
    long long descriptor = -1;
    std::vector<int> closed;
    switch (gate.gate) {
        case Gate::Descriptor: {
            const std::optional<long long> value = arguments.descriptor(gate.index, gate.keyword);
            if (!value) return nullptr;
            descriptor = *value;
            const bool allowed =
                gate.use == Use::Close ? may_close(gate, descriptor) : may_use(gate, descriptor);
            if (!allowed) return nullptr;
            break;
        }
        case Gate::Dup2: {
            const std::optional<long long> from = arguments.descriptor(gate.index, gate.keyword);
            if (!from || !may_use(gate, *from)) return nullptr;
            const std::optional<long long> onto = arguments.descriptor(1, "fd2");
            if (!onto || (is_open(*onto) && !may_close(gate, *onto))) return nullptr;
            break;
        }
        case Gate::CloseRange: {
            const std::optional<long long> low = arguments.descriptor(0, nullptr);
            const std::optional<long long> high = low ? arguments.descriptor(1, nullptr) : std::nullopt;
            if (!high) return nullptr;
            closed = open_descriptors(*low, *high);
            for (const int number : closed) {
                if (!may_close(gate, number)) return nullptr;
            }
            break;
        }
        case Gate::Node: {
            PyObject** place = arguments.find(gate.index, gate.keyword);
            if (place) {
                PyObject* path = PyOS_FSPath(*place);
                if (!path) return nullptr;
                arguments.replace(place, path);
            }
            PyObject** folder = arguments.find(-1, "dir_fd");
            if (folder && is_folder_descriptor(*folder)) {
                refuse(Reach::Files, event + " relative to a folder descriptor");
                return nullptr;
            }
            if (place && check_write(event, path_argument(*place), false, Reach::Files) != 0) return nullptr;
            break;
        }
        case Gate::Open: {
            PyObject** folder = arguments.find(-1, "dir_fd");
            t_open_in_working_folder = !folder || *folder == Py_None;
            PyObject* result = arguments.call(function->original);
            t_open_in_working_folder = false;
            record_result(result);
            return result;
        }
        case Gate::Pair:
            break;
        case Gate::Refused:
            refuse(Reach::Descriptors, event);
            return nullptr;
    }
    PyObject* result = arguments.call(function->original);
    if (!result) return nullptr;
    if (gate.gate == Gate::Pair && PyTuple_Check(result)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(result); ++i)
            record_result(PyTuple_GET_ITEM(result, i));
    } else if (gate.use == Use::Duplicate) {
        record_result(result);
    } else if (gate.use == Use::Close) {
        forget_descriptor(descriptor);
    } else if (gate.gate == Gate::CloseRange) {
        for (const int number : closed)
            forget_descriptor(number);
    }
    return result;
}

PyMethodDef g_os_gate_def = {"os_gate",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_os_call)),
                             METH_FASTCALL | METH_KEYWORDS, nullptr};

// Stands in for the interpreter's ways to start a thread: game code runs on the script worker only.
PyObject* refused_thread_start(PyObject*, PyObject*, PyObject*) {
    refuse(Reach::Threads, "_thread.start_new_thread");
    return nullptr;
}

PyMethodDef g_thread_gate_def = {
    "start_new_thread", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(refused_thread_start)),
    METH_VARARGS | METH_KEYWORDS, "Game scripts may not start threads."};

int audit_hook(const char* event, PyObject* args, void*) {
    if (!state().active.load(std::memory_order_relaxed)) return 0;
    switch (event[0]) {
        case 'c':
        case 'i':
        case 'o':
        case 'p':
        case 's':
            break;
        default:
            return 0;
    }
    const std::string_view name(event);
    if (name == "open") return check_open(args);
    if (name == "import") return check_import(args);
    if (name.starts_with("socket.")) return refuse(Reach::Network, name);
    if (name.starts_with("ctypes.")) return refuse(Reach::NativeCode, name);
    const auto found = rules().find(name);
    if (found == rules().end()) return 0;
    const Rule& rule = found->second;
    switch (rule.kind) {
        case Kind::Refuse:
            return refuse(rule.reach, name);
        case Kind::Paths:
            return check_paths(name, args, rule.paths);
        case Kind::Symlink:
            return check_symlink(name, args);
    }
    return 0;
}

// Stands in for the interpreter's create_builtin(spec). The name is read once and handed on in a spec
// of a plain type, so that a spec answering another name the second time gets nothing.
PyObject* gated_create_builtin(PyObject*, PyObject* spec) {
    BoundaryState& boundary = state();
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    if (!PyUnicode_CheckExact(name)) {
        Py_DECREF(name);
        PyErr_SetString(PyExc_TypeError, "module spec name must be a str");
        return nullptr;
    }
    const std::string module(py::utf8_view(name));
    if (boundary.active.load(std::memory_order_relaxed) && boundary.allowed_native.count(module) == 0) {
        Py_DECREF(name);
        refuse(Reach::NativeCode, "module '" + module + "'");
        return nullptr;
    }
    PyObject* keywords = Py_BuildValue("{sN}", "name", name);
    PyObject* empty = keywords ? PyTuple_New(0) : nullptr;
    PyObject* plain = empty ? PyObject_Call(boundary.plain_spec_type, empty, keywords) : nullptr;
    Py_XDECREF(empty);
    Py_XDECREF(keywords);
    if (!plain) return nullptr;
    PyObject* module_object = PyObject_CallOneArg(boundary.original_create_builtin, plain);
    Py_DECREF(plain);
    return module_object;
}

PyMethodDef g_gate_def = {"create_builtin", gated_create_builtin, METH_O,
                          "Create a built-in module (allowed native modules only in game code)."};

PyObject* loaded_module(const char* name) {
    PyObject* key = PyUnicode_FromString(name);
    PyObject* module = key ? PyImport_GetModule(key) : nullptr;
    Py_XDECREF(key);
    if (!module) PyErr_Clear();
    return module;
}

// Each os gate in place of its function, in the posix module that every `os` copies from.
bool install_os_gates() {
    PyObject* posix = loaded_module("posix");
    if (!posix) return false;
    bool ok = true;
    for (const OsGate& gate : kOsGates) {
        PyObject* original = PyObject_GetAttrString(posix, gate.name);
        if (!original) {
            PyErr_Clear();  // not on this system
            continue;
        }
        // Kept for the rest of the process, as the module holding the gate is.
        auto* function = new GatedFunction{
            &gate, original, {gate.name, g_os_gate_def.ml_meth, g_os_gate_def.ml_flags, nullptr}};
        PyObject* capsule = PyCapsule_New(function, kGateCapsule, nullptr);
        PyObject* gated = capsule ? PyCFunction_NewEx(&function->def, capsule, nullptr) : nullptr;
        ok = ok && gated && PyObject_SetAttrString(posix, gate.name, gated) == 0;
        Py_XDECREF(gated);
        Py_XDECREF(capsule);
    }
    Py_DECREF(posix);
    return ok;
}

bool install_thread_gate() {
    PyObject* thread = loaded_module("_thread");
    PyObject* gate = PyCFunction_NewEx(&g_thread_gate_def, nullptr, nullptr);
    bool ok = thread && gate;
    for (const char* name : {"start_new_thread", "start_new"})
        ok = ok && PyObject_SetAttrString(thread, name, gate) == 0;
    if (PyObject* threading = loaded_module("threading")) {
        ok = ok && PyObject_SetAttrString(threading, "_start_new_thread", gate) == 0;
        Py_DECREF(threading);
    }
    Py_XDECREF(gate);
    Py_XDECREF(thread);
    return ok;
}

// What held_by_file_object looks through.
bool find_file_objects() {
    BoundaryState& boundary = state();
    PyObject* keywords = Py_BuildValue("{ss}", "name", "gc");
    PyObject* empty = keywords ? PyTuple_New(0) : nullptr;
    PyObject* spec = empty ? PyObject_Call(boundary.plain_spec_type, empty, keywords) : nullptr;
    PyObject* collector = spec ? PyObject_CallOneArg(boundary.original_create_builtin, spec) : nullptr;
    Py_XDECREF(spec);
    Py_XDECREF(empty);
    Py_XDECREF(keywords);
    boundary.all_objects = collector ? PyObject_GetAttrString(collector, "get_objects") : nullptr;
    Py_XDECREF(collector);
    PyObject* io = loaded_module("_io");
    boundary.file_io_type = io ? PyObject_GetAttrString(io, "FileIO") : nullptr;
    Py_XDECREF(io);
    if (boundary.file_io_type) {
        boundary.file_io_fileno = PyObject_GetAttrString(boundary.file_io_type, "fileno");
        boundary.file_io_closefd = PyObject_GetAttrString(boundary.file_io_type, "closefd");
    }
    return boundary.all_objects && PyType_Check(boundary.file_io_type) && boundary.file_io_fileno &&
           boundary.file_io_closefd && Py_TYPE(boundary.file_io_closefd)->tp_descr_get;
}

}  // namespace

bool ScriptBoundary::install_audit_hook() {
    if (PySys_AddAuditHook(audit_hook, nullptr) != 0) {
        velkoran::log(LogLevel::Error, "ScriptBoundary: the audit hook could not be installed");
        return false;
    }
    return true;
}

bool ScriptBoundary::activate() {
    BoundaryState& boundary = state();
    if (boundary.active.load()) return true;
    for (const _inittab* entry = PyImport_Inittab; entry && entry->name; ++entry)
        boundary.built_in.insert(entry->name);
    std::error_code error;
    boundary.native_folder =
        fs::weakly_canonical(fs::path(VELKORAN_PYTHON_STDARCH) / "lib-dynload", error).lexically_normal();

    PyObject* imp_name = PyUnicode_FromString("_imp");
    PyObject* imp_module = imp_name ? PyImport_GetModule(imp_name) : nullptr;
    Py_XDECREF(imp_name);
    PyObject* implementation = PySys_GetObject("implementation");  // borrowed
    if (!imp_module || !implementation) {
        Py_XDECREF(imp_module);
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the interpreter lacks its import primitives");
        return false;
    }
    boundary.original_create_builtin = PyObject_GetAttrString(imp_module, "create_builtin");
    boundary.plain_spec_type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(implementation)));
    boundary.gate = PyCFunction_NewEx(&g_gate_def, nullptr, nullptr);
    const bool ok = boundary.original_create_builtin && boundary.gate &&
                    PyObject_SetAttrString(imp_module, "create_builtin", boundary.gate) == 0;
    Py_DECREF(imp_module);
    if (!ok) {
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the built-in module gate could not be installed");
        return false;
    }
    if (!find_file_objects() || !install_os_gates() || !install_thread_gate()) {
        PyErr_Clear();
        velkoran::log(LogLevel::Error, "ScriptBoundary: the gates of os and _thread could not be installed");
        return false;
    }
    boundary.active.store(true);
    return true;
}

bool ScriptBoundary::active() {
    return state().active.load();
}

PyObject* ScriptBoundary::builtin_gate() {
    return state().gate;
}

void ScriptBoundary::set_game_folder(const fs::path& folder) {
    fs::path& target = state().game_folder;
    target.clear();
    // A new game has opened nothing yet.
    state().own_descriptors.clear();
    if (folder.empty()) return;
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) return;
    fs::path canonical = fs::weakly_canonical(absolute, error).lexically_normal();
    if (error) return;
    if (canonical.filename().empty()) canonical = canonical.parent_path();
    target = canonical;
}

const fs::path& ScriptBoundary::game_folder() {
    return state().game_folder;
}

const std::vector<std::string>& ScriptBoundary::allowed_native_modules() {
    return kAllowedNative;
}

void ScriptBoundary::allow_native_module(std::string_view name) {
    state().allowed_native.insert(std::string(name));
}

}  // namespace tamrel::script
