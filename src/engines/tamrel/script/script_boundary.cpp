#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/script_boundary.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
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

enum class Reach { Programs, Signals, Network, NativeCode, Environment, AuditHooks, Files, Folder };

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
        case Reach::Files:
            return "write outside the game folder";
        case Reach::Folder:
            return "change to a folder outside the game folder";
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

struct BoundaryState {
    std::atomic<bool> active{false};
    fs::path game_folder;
    fs::path native_folder;
    std::unordered_set<std::string> allowed_native{kAllowedNative.begin(), kAllowedNative.end()};
    std::unordered_set<std::string_view> built_in;
    PyObject* original_create_builtin = nullptr;
    PyObject* gate = nullptr;
    PyObject* plain_spec_type = nullptr;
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

// Writing at a path argument: refused unless it is text leading into the game folder.
int check_write(std::string_view event, const PathArgument& path, bool follow_last, Reach reach,
                const fs::path* base = nullptr) {
    std::optional<fs::path> resolved;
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
    if (!writes) return 0;
    const PathArgument path = path_argument(argument(args, 0));
    // os.open takes a folder descriptor that its audit event does not show, so a relative path there
    // could lead anywhere.
    if (mode == Py_None && path.kind == PathArgument::Kind::Text && fs::path(path.bytes).is_relative()) {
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
