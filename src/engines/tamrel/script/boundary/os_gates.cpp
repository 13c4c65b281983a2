#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/os_gates.h"
#include "engines/tamrel/script/boundary/script_boundary_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/audit_rules.h"
#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/boundary/call_arguments.h"
#include "engines/tamrel/script/boundary/descriptor_ledger.h"
#include "engines/tamrel/script/boundary/game_folder_guard.h"
#include "engines/tamrel/script/boundary/path_argument.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

namespace {

enum class Gate {
    Descriptor,  // descriptor arguments, used as `use` says
    Dup2,        // a descriptor duplicated onto another, which is closed first
    CloseRange,
    Open,  // os.open: judged by its audit event; the descriptor it answers is the game's
    Path,  // a path that may be given as a descriptor, and a folder descriptor paths start from
    Refused,
};

enum class Use { Write, Duplicate, Close };

struct OsGate {
    const char* name;
    Gate gate;
    int index = -1;                 // position of the descriptor or path argument
    const char* keyword = nullptr;  // its name, where it may be given by name
    Use use = Use::Write;
    int second = -1;  // a second descriptor argument (the one read from), and its name
    const char* second_keyword = nullptr;
    Reach reach = Reach::Descriptors;  // what a refused call would have reached
};

// The functions that tell about a file by its path without opening it.
bool asks_after_files(std::string_view name) {
    return name == "stat" || name == "lstat" || name == "access" || name == "readlink";
}

constexpr OsGate refused_gate(const char* name, Reach reach) {
    return {name, Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, reach};
}

// Every function of the os module that takes a descriptor and that games may use: game code may use
// those it made only. The ones that raise an audit event (ftruncate, fchmod, fchown, fchdir, utime) are
// judged there. Then the functions refused for what they would reach.
const OsGate kOsGates[] = {
    {"write", Gate::Descriptor, 0},
    {"writev", Gate::Descriptor, 0},
    {"pwrite", Gate::Descriptor, 0},
    {"set_blocking", Gate::Descriptor, 0},
    {"get_blocking", Gate::Descriptor, 0},
    {"set_inheritable", Gate::Descriptor, 0},
    {"get_inheritable", Gate::Descriptor, 0},
    {"read", Gate::Descriptor, 0},
    {"readv", Gate::Descriptor, 0},
    {"pread", Gate::Descriptor, 0},
    {"lseek", Gate::Descriptor, 0},
    {"fstat", Gate::Descriptor, 0, "fd"},
    {"fsync", Gate::Descriptor, 0, "fd"},
    {"fdatasync", Gate::Descriptor, 0, "fd"},
    {"isatty", Gate::Descriptor, 0},
    {"device_encoding", Gate::Descriptor, 0, "fd"},
    {"close", Gate::Descriptor, 0, "fd", Use::Close},
    {"dup", Gate::Descriptor, 0, nullptr, Use::Duplicate},
    {"dup2", Gate::Dup2, 0, "fd", Use::Duplicate},
    {"closerange", Gate::CloseRange},
    {"open", Gate::Open},
    {"stat", Gate::Path, 0, "path"},
    {"lstat", Gate::Path, 0, "path"},
    {"listdir", Gate::Path, 0, "path"},
    {"scandir", Gate::Path, 0, "path"},
    {"access", Gate::Path, 0, "path"},
    {"readlink", Gate::Path, 0, "path"},
    // Every file the process made afterwards would take the game's permissions.
    refused_gate("umask", Reach::Permissions),
    // Games never made any; a reader of a pipe or FIFO no one writes waits for good.
    refused_gate("mkfifo", Reach::Nodes),
    refused_gate("mknod", Reach::Nodes),
    refused_gate("pipe", Reach::Nodes),
    refused_gate("pipe2", Reach::Nodes),
    refused_gate("openpty", Reach::Nodes),
    refused_gate("memfd_create", Reach::MemoryFiles),
    // A descriptor that sends signals to the process it names.
    refused_gate("pidfd_open", Reach::Signals),
    refused_gate("getxattr", Reach::FileAttributes),
    refused_gate("listxattr", Reach::FileAttributes),
    // The whole process's, for good: sessions, groups, priorities, processors, scheduling, credentials,
    // the root, the terminal.
    refused_gate("setsid", Reach::Process),
    refused_gate("setpgid", Reach::Process),
    refused_gate("setpgrp", Reach::Process),
    refused_gate("tcsetpgrp", Reach::Process),
    refused_gate("login_tty", Reach::Process),
    refused_gate("setpriority", Reach::Process),
    refused_gate("nice", Reach::Process),
    refused_gate("sched_setaffinity", Reach::Process),
    refused_gate("sched_setparam", Reach::Process),
    refused_gate("sched_setscheduler", Reach::Process),
    refused_gate("setuid", Reach::Process),
    refused_gate("seteuid", Reach::Process),
    refused_gate("setgid", Reach::Process),
    refused_gate("setegid", Reach::Process),
    refused_gate("setreuid", Reach::Process),
    refused_gate("setregid", Reach::Process),
    refused_gate("setresuid", Reach::Process),
    refused_gate("setresgid", Reach::Process),
    refused_gate("setgroups", Reach::Process),
    refused_gate("initgroups", Reach::Process),
    refused_gate("chroot", Reach::Process),
};

// The other functions of os that game code calls as they are: judged by their audit events
// (audit_rules.cpp), asking without changing anything, or stood in for by the host (os._exit and
// os.abort end the game). Every function of posix neither here nor among the gates is refused: what
// games never needed stays out of their reach, and the kernel's filter lists no call for it.
const std::string_view kUngated[] = {
    // Judged by their audit events.
    "chdir", "fchdir", "chmod", "fchmod", "lchmod", "chown", "fchown", "lchown", "utime", "truncate",
    "ftruncate", "setxattr", "removexattr", "remove", "unlink", "rename", "replace", "mkdir", "rmdir", "link",
    "symlink", "kill", "killpg", "putenv", "unsetenv", "system", "execv", "execve", "fork", "forkpty",
    "posix_spawn", "posix_spawnp",
    // Asking only, or no system call at all.
    "getcwd", "getcwdb", "getpid", "getppid", "getuid", "geteuid", "getgid", "getegid", "uname", "times",
    "urandom", "getrandom", "fspath", "_path_normpath", "strerror", "ctermid", "major", "minor", "makedev",
    "waitstatus_to_exitcode", "WCOREDUMP", "WIFCONTINUED", "WIFSTOPPED", "WIFSIGNALED", "WIFEXITED",
    "WEXITSTATUS", "WTERMSIG", "WSTOPSIG",
    // Kept by the interpreter only (random registers one at its import); os.fork would run them.
    "register_at_fork",
    // The host stands in for them.
    "_exit", "abort"};

PyObject* gated_os_call(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* keywords);

PyMethodDef g_os_gate_def = {"os_gate",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_os_call)),
                             METH_FASTCALL | METH_KEYWORDS, nullptr};

// A gate as it stands in for one function, owned by the capsule its function object holds.
struct GatedFunction {
    // Takes over the reference to `function`.
    GatedFunction(const OsGate& rule, std::string_view function_name, PyObject* function)
        : name(function_name), gate(rule), original(function) {
        gate.name = name.c_str();
        def = {name.c_str(), g_os_gate_def.ml_meth, g_os_gate_def.ml_flags, nullptr};
    }
    ~GatedFunction() { Py_XDECREF(original); }
    GatedFunction(const GatedFunction&) = delete;
    GatedFunction& operator=(const GatedFunction&) = delete;

    std::string name;  // the function's, which the rule and the definition point into
    OsGate gate;
    PyObject* original;
    PyMethodDef def{};  // the gate, under the function's name
};

constexpr const char* kGateCapsule = "velkoran.os_gate";

std::string of_descriptor(const OsGate& gate, long long descriptor) {
    return std::string("os.") + gate.name + " of descriptor " + std::to_string(descriptor);
}

// A descriptor the game may write to or duplicate: one it opened.
bool may_use(const OsGate& gate, long long descriptor) {
    if (descriptor < 0 || DescriptorLedger::game_owns(descriptor)) return true;
    refuse(Reach::Descriptors, of_descriptor(gate, descriptor));
    return false;
}

// A descriptor the game may close: one it made through the os functions that no file object holds
// (which would go on using the number once the process has it again).
bool may_close(const OsGate& gate, long long descriptor) {
    if (descriptor < 0 || descriptor > INT_MAX) return true;
    const int number = static_cast<int>(descriptor);
    const bool own = DescriptorLedger::recorded(number);
    if (DescriptorLedger::held_by_file_object(number)) {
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
    if (DIR* folder = ::opendir("/proc/thread-self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long number = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || number == own) continue;
            if (number >= low && number < high) found.push_back(static_cast<int>(number));
        }
        ::closedir(folder);
        return found;
    }
    // Without /proc (a confined process sees none): every number a descriptor can have, asked one by one.
    rlimit most{};
    const long long limit = ::getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur != RLIM_INFINITY
                                ? static_cast<long long>(most.rlim_cur)
                                : INT_MAX;
    for (long long number = std::max(low, 0LL); number < std::min(high, limit); ++number) {
        if (is_open(number)) found.push_back(static_cast<int>(number));
    }
    return found;
}

void record_result(PyObject* result) {
    if (result && PyLong_Check(result)) {
        DescriptorLedger::record(PyLong_AsLongLong(result));
        PyErr_Clear();
    }
}

PyObject* gated_os_call(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    const auto* function = static_cast<const GatedFunction*>(PyCapsule_GetPointer(self, kGateCapsule));
    if (!function) return nullptr;
    const OsGate& gate = function->gate;
    CallArguments arguments(args, PyVectorcall_NARGS(count), keywords);
    if (script_boundary_switched_off()) return arguments.call(function->original);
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
            if (gate.second >= 0) {
                const std::optional<long long> read_from =
                    arguments.descriptor(gate.second, gate.second_keyword);
                if (!read_from || !may_use(gate, *read_from)) return nullptr;
            }
            break;
        }
        case Gate::Path: {
            // A path given as a number is a descriptor; so is a folder the path starts from.
            PyObject** place = arguments.find(gate.index, gate.keyword);
            if (place && !PyUnicode_Check(*place) && !PyBytes_Check(*place) && PyIndex_Check(*place)) {
                const std::optional<long long> value = arguments.descriptor(gate.index, gate.keyword);
                if (!value || !may_use(gate, *value)) return nullptr;
            }
            PyObject** folder = arguments.find(-1, "dir_fd");
            if (folder && *folder != Py_None) {
                const std::optional<long long> value = arguments.descriptor(-1, "dir_fd");
                if (!value || !may_use(gate, *value)) return nullptr;
            }
            // What exists outside the game folder and the interpreter's library is none of a game's
            // business: asking after it raises no audit event, so it is judged here, where the process's
            // own root does not already hide it.
            if (place && (PyUnicode_Check(*place) || PyBytes_Check(*place)) && asks_after_files(gate.name) &&
                GameFolderGuard::check_read(std::string("os.") + gate.name, path_argument(*place)) != 0)
                return nullptr;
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
        case Gate::Open: {
            PyObject** folder = arguments.find(-1, "dir_fd");
            AuditRules::set_open_in_working_folder(!folder || *folder == Py_None);
            PyObject* result = arguments.call(function->original);
            AuditRules::set_open_in_working_folder(false);
            record_result(result);
            return result;
        }
        case Gate::Refused:
            refuse(gate.reach, event);
            return nullptr;
    }
    PyObject* result = arguments.call(function->original);
    if (!result) return nullptr;
    if (gate.use == Use::Duplicate) {
        record_result(result);
    } else if (gate.use == Use::Close) {
        DescriptorLedger::forget(descriptor);
    } else if (gate.gate == Gate::CloseRange) {
        for (const int number : closed)
            DescriptorLedger::forget(number);
    }
    return result;
}

// _locale.setlocale(category, locale=None): asking stays, setting is refused: the C library's locale is
// the whole process's (how it writes numbers, for one).
PyObject* gated_setlocale(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    if (count >= 2 && args[1] != Py_None && !script_boundary_switched_off()) {
        refuse(Reach::Locale, "_locale.setlocale");
        return nullptr;
    }
    return PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
}

PyMethodDef g_setlocale_def = {
    "setlocale", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_setlocale)), METH_FASTCALL,
    "Asks for the locale of a category; game scripts may not set it."};

// `locale` (and `calendar`, through it) takes setlocale from `_locale` as it is imported: the module is
// made now.
bool install_locale_gate() {
    PyObject* locale = PyImport_ImportModule("_locale");
    PyObject* original = locale ? PyObject_GetAttrString(locale, "setlocale") : nullptr;
    PyObject* gated = original ? PyCFunction_New(&g_setlocale_def, original) : nullptr;
    const bool ok = gated && PyObject_SetAttrString(locale, "setlocale", gated) == 0;
    Py_XDECREF(gated);
    Py_XDECREF(original);
    Py_XDECREF(locale);
    return ok;
}

// The gate goes with its capsule, as the interpreter's posix module lets go of the function.
void drop_gated_function(PyObject* capsule) {
    if (!PyCapsule_IsValid(capsule, kGateCapsule)) return;
    const std::unique_ptr<GatedFunction> owned(
        static_cast<GatedFunction*>(PyCapsule_GetPointer(capsule, kGateCapsule)));
}

// `name` is the function's in posix; the rule's own name is not looked at.
bool install_gate(PyObject* posix, const OsGate& rule, std::string_view name) {
    PyObject* original = PyObject_GetAttrString(posix, std::string(name).c_str());
    if (!original) {
        PyErr_Clear();  // not on this system
        return true;
    }
    auto function = std::make_unique<GatedFunction>(rule, name, original);
    // The function object holds the capsule, which holds the gate and its definition, for as long as
    // the function lives.
    py::Ref capsule = py::Ref::steal(PyCapsule_New(function.get(), kGateCapsule, drop_gated_function));
    if (!capsule) return false;
    PyMethodDef* def = &function.release()->def;
    py::Ref gated = py::Ref::steal(PyCFunction_NewEx(def, capsule.get(), nullptr));
    return gated && PyObject_SetAttrString(posix, std::string(name).c_str(), gated.get()) == 0;
}

bool on_a_list(std::string_view name) {
    for (const OsGate& gate : kOsGates) {
        if (name == gate.name) return true;
    }
    return std::find(std::begin(kUngated), std::end(kUngated), name) != std::end(kUngated);
}

}  // namespace

// Each gate in place of its function, in the posix module that every `os` copies from; every function
// of posix on neither list refused.
bool OsGates::install() {
    if (!install_locale_gate()) return false;
    PyObject* posix = loaded_module("posix");
    if (!posix) return false;
    bool ok = true;
    for (const OsGate& gate : kOsGates)
        ok = install_gate(posix, gate, gate.name) && ok;
    std::vector<std::string> unlisted;
    PyObject* namespace_dict = PyModule_GetDict(posix);  // borrowed
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t at = 0; namespace_dict && PyDict_Next(namespace_dict, &at, &key, &value);) {
        if (!PyUnicode_Check(key) || !PyCFunction_Check(value)) continue;
        const std::string_view name = py::utf8_view(key);
        if (!on_a_list(name)) unlisted.emplace_back(name);
    }
    for (const std::string& name : unlisted)
        ok = install_gate(posix, refused_gate(nullptr, Reach::Unlisted), name) && ok;
    Py_DECREF(posix);
    return ok;
}

bool OsGates::refuses(std::string_view name) {
    for (const OsGate& gate : kOsGates) {
        if (name == gate.name) return gate.gate == Gate::Refused;
    }
    return !on_a_list(name);
}

}  // namespace tamrel::script::boundary
