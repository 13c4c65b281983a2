#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/audit_rules.h"
#include "engines/tamrel/script/boundary/script_boundary_switch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/code_object_gate.h"
#include "engines/tamrel/script/boundary/descriptor_ledger.h"
#include "engines/tamrel/script/boundary/game_folder_guard.h"
#include "engines/tamrel/script/boundary/path_argument.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

namespace {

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

enum class Kind { Refuse, Paths };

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
        // Games never made links: one made now could lead anywhere later.
        {"os.link", refused(Reach::Links)},
        // What Landlock does not see is refused in the game folder too, as the kernel's filter does.
        {"os.chmod", refused(Reach::FileAttributes)},
        {"os.chown", refused(Reach::FileAttributes)},
        {"os.utime", refused(Reach::FileAttributes)},
        {"os.setxattr", refused(Reach::FileAttributes)},
        {"os.removexattr", refused(Reach::FileAttributes)},
        {"os.chdir", on_paths(kFollow0, {}, -1, -1, Reach::Folder)},
        {"os.symlink", refused(Reach::Links)},
        {"shutil.copyfile", on_paths(kFollow1)},
        {"shutil.copymode", refused(Reach::FileAttributes)},
        {"shutil.copystat", refused(Reach::FileAttributes)},
        {"shutil.copytree", on_paths(kFollow1)},
        {"shutil.move", on_paths(kLink0, kLink1)},
        {"shutil.rmtree", on_paths(kLink0, {}, 1)},
        {"shutil.chown", refused(Reach::FileAttributes)},
        {"shutil.make_archive", on_paths(kFollow0)},
        {"shutil.unpack_archive", on_paths(kFollow1)},
    };
    return table;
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
        if (GameFolderGuard::check_write(event, value, path.follow_last, rule.reach) != 0) return -1;
    }
    return 0;
}

bool g_open_in_working_folder = false;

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
        return DescriptorLedger::game_owns(descriptor.descriptor)
                   ? 0
                   : refuse(Reach::Descriptors, describe("open", descriptor));
    }
    const PathArgument path = path_argument(target);
    // A FIFO nobody writes to would hold the script process in its open for good, and a device would be
    // read without end: scripts open files and folders only. (A relative os.open under a folder
    // descriptor leads somewhere unknown: it is judged below.)
    if (path.kind == PathArgument::Kind::Text &&
        (mode != Py_None || fs::path(path.bytes).is_absolute() || g_open_in_working_folder)) {
        struct stat status {};
        if (::stat(path.bytes.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return refuse(Reach::SpecialFiles, describe("open", path));
    }
    // os.open takes a folder descriptor that its audit event does not show: a relative path leads to
    // the working folder only when our gate saw none.
    if (mode == Py_None && path.kind == PathArgument::Kind::Text && fs::path(path.bytes).is_relative() &&
        !g_open_in_working_folder) {
        return refuse(writes ? Reach::Files : Reach::Reading,
                      describe("os.open", path) + " relative to an unknown folder");
    }
    if (!writes) return GameFolderGuard::check_read("open", path);
    return GameFolderGuard::check_write("open", path, true, Reach::Files);
}

// import(module, file, ...): the first form, before the module is looked for, has no file; the
// second, raised when an extension module is loaded from a file, names it.
int check_import(PyObject* args) {
    PyObject* name = argument(args, 0);
    if (!name || !PyUnicode_Check(name)) return 0;
    PyObject* file = argument(args, 1);
    const std::string_view module = py::utf8_view(name);
    const bool allowed = BuiltinModuleGate::allowed(module);
    if (file && file != Py_None) {
        // The name picks the module's entry point, the file what is loaded: both must be ours.
        if (allowed && BuiltinModuleGate::in_native_folder(module, file)) return 0;
        return refuse(Reach::NativeCode, "module '" + std::string(module) + "'");
    }
    if (!allowed && BuiltinModuleGate::built_in(module)) {
        return refuse(Reach::NativeCode, "module '" + std::string(module) + "'");
    }
    return 0;
}

// truncate(path, length): a file the game opened for writing may be cut; none by its name, which the
// kernel's filter cannot tell from one outside.
int check_truncate(PyObject* args) {
    const PathArgument target = path_argument(argument(args, 0));
    if (target.kind != PathArgument::Kind::Descriptor) {
        return refuse(Reach::FileAttributes, describe("os.truncate", target));
    }
    return GameFolderGuard::check_write("os.truncate", target, true, Reach::Files);
}

}  // namespace

bool AuditRules::judges(std::string_view event) {
    return event == "open" || event == "import" || event == "compile" || event == "exec" ||
           event == "os.listdir" || event == "os.scandir" || event == "os.truncate" ||
           event.starts_with("socket.") || event.starts_with("ctypes.") || CodeObjectGate::judges(event) ||
           rules().count(event) != 0;
}

void AuditRules::set_open_in_working_folder(bool in_working_folder) {
    g_open_in_working_folder = in_working_folder;
}

int AuditRules::hook(const char* event, PyObject* args, void*) {
    if (!ScriptBoundary::active() || script_boundary_switched_off()) return 0;
    switch (event[0]) {
        case 'c':
        case 'e':
        case 'f':
        case 'i':
        case 'm':
        case 'o':
        case 'p':
        case 's':
            break;
        default:
            return 0;
    }
    const std::string_view name(event);
    if (CodeObjectGate::check_compiled_file(name, args) != 0) return -1;
    if (name == "open") return check_open(args);
    if (name == "import") return check_import(args);
    if (name == "os.listdir" || name == "os.scandir") {
        return GameFolderGuard::check_read(name, path_argument(argument(args, 0)));
    }
    if (name == "os.truncate") return check_truncate(args);
    if (name.starts_with("socket.")) return refuse(Reach::Network, name);
    if (name.starts_with("ctypes.")) return refuse(Reach::NativeCode, name);
    if (CodeObjectGate::judges(name)) return CodeObjectGate::check(name, args);
    const auto found = rules().find(name);
    if (found == rules().end()) return 0;
    const Rule& rule = found->second;
    switch (rule.kind) {
        case Kind::Refuse:
            return refuse(rule.reach, name);
        case Kind::Paths:
            return check_paths(name, args, rule.paths);
    }
    return 0;
}

}  // namespace tamrel::script::boundary
