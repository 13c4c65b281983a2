#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/os_gates.h"
#include "engines/tamrel/script/script_boundary_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/audit_rules.h"
#include "engines/tamrel/script/boundary_refusal.h"
#include "engines/tamrel/script/builtin_module_gate.h"
#include "engines/tamrel/script/call_arguments.h"
#include "engines/tamrel/script/descriptor_ledger.h"
#include "engines/tamrel/script/game_folder_guard.h"
#include "engines/tamrel/script/path_argument.h"

namespace tamrel::script::boundary {

namespace {

enum class Gate {
    Descriptor,  // descriptor arguments, used as `use` says
    Dup2,        // a descriptor duplicated onto another, which is closed first
    CloseRange,
    Node,  // mknod, mkfifo: a new file at a path
    Open,  // os.open: judged by its audit event; the descriptor it answers is the game's
    Pair,  // pipe, pipe2, openpty: both descriptors are the game's
    Made,  // eventfd, memfd_create...: the descriptor it answers is the game's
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

// Every function of the os module that takes a descriptor: game code may use those it made only. The
// ones that raise an audit event (ftruncate, fchmod, fchown, fchdir, utime) are judged there.
const OsGate kOsGates[] = {
    {"write", Gate::Descriptor, 0},
    {"writev", Gate::Descriptor, 0},
    {"pwrite", Gate::Descriptor, 0},
    {"pwritev", Gate::Descriptor, 0},
    {"sendfile", Gate::Descriptor, 0, "out_fd", Use::Write, 1, "in_fd"},
    {"copy_file_range", Gate::Descriptor, 1, "dst", Use::Write, 0, "src"},
    {"splice", Gate::Descriptor, 1, "dst", Use::Write, 0, "src"},
    {"posix_fallocate", Gate::Descriptor, 0},
    {"posix_fadvise", Gate::Descriptor, 0},
    {"set_blocking", Gate::Descriptor, 0},
    {"get_blocking", Gate::Descriptor, 0},
    {"set_inheritable", Gate::Descriptor, 0},
    {"get_inheritable", Gate::Descriptor, 0},
    {"read", Gate::Descriptor, 0},
    {"readv", Gate::Descriptor, 0},
    {"pread", Gate::Descriptor, 0},
    {"preadv", Gate::Descriptor, 0},
    {"lseek", Gate::Descriptor, 0},
    {"fstat", Gate::Descriptor, 0, "fd"},
    {"fstatvfs", Gate::Descriptor, 0},
    {"fsync", Gate::Descriptor, 0, "fd"},
    {"fdatasync", Gate::Descriptor, 0, "fd"},
    {"fpathconf", Gate::Descriptor, 0},
    {"lockf", Gate::Descriptor, 0},
    {"isatty", Gate::Descriptor, 0},
    {"ttyname", Gate::Descriptor, 0},
    {"device_encoding", Gate::Descriptor, 0, "fd"},
    {"get_terminal_size", Gate::Descriptor, 0},
    {"tcgetpgrp", Gate::Descriptor, 0},
    {"eventfd_read", Gate::Descriptor, 0, "fd"},
    {"eventfd_write", Gate::Descriptor, 0, "fd"},
    {"close", Gate::Descriptor, 0, "fd", Use::Close},
    {"dup", Gate::Descriptor, 0, nullptr, Use::Duplicate},
    {"dup2", Gate::Dup2, 0, "fd", Use::Duplicate},
    {"closerange", Gate::CloseRange},
    // Makes a terminal the program's standard streams.
    {"login_tty", Gate::Refused},
    // Every file the program made afterwards would take the game's permissions.
    {"umask", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Permissions},
    // What the whole program is: its session and process group (and the terminal's), its ids, its
    // priority and scheduling. None raises an audit event.
    {"setsid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setpgid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setpgrp", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"tcsetpgrp", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setuid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"seteuid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setreuid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setresuid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setgid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setegid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setregid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setresgid", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setgroups", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"initgroups", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"nice", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"setpriority", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"sched_setaffinity", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"sched_setscheduler", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"sched_setparam", Gate::Refused, -1, nullptr, Use::Write, -1, nullptr, Reach::Process},
    {"mknod", Gate::Node, 0, "path"},
    {"mkfifo", Gate::Node, 0, "path"},
    {"open", Gate::Open},
    {"pipe", Gate::Pair},
    {"pipe2", Gate::Pair},
    {"openpty", Gate::Pair},
    {"eventfd", Gate::Made},
    {"memfd_create", Gate::Made},
    {"pidfd_open", Gate::Made},
    {"stat", Gate::Path, 0, "path"},
    {"lstat", Gate::Path, 0, "path"},
    {"statvfs", Gate::Path, 0, "path"},
    {"pathconf", Gate::Path, 0, "path"},
    {"listdir", Gate::Path, 0, "path"},
    {"scandir", Gate::Path, 0, "path"},
    {"getxattr", Gate::Path, 0, "path"},
    {"listxattr", Gate::Path, 0, "path"},
    {"access", Gate::Path, 0, "path"},
    {"readlink", Gate::Path, 0, "path"},
};

struct GatedFunction {
    const OsGate* gate;
    PyObject* original;
    PyMethodDef def;  // the gate, under the function's name
};

constexpr const char* kGateCapsule = "velkoran.os_gate";

// The gate goes with the interpreter's posix module, and its function with it.
void drop_gated_function(PyObject* capsule) {
    auto* function = static_cast<GatedFunction*>(PyCapsule_GetPointer(capsule, kGateCapsule));
    if (!function) return;
    Py_XDECREF(function->original);
    delete function;
}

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
// (which would go on using the number once the program has it again).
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
    const OsGate& gate = *function->gate;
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
            break;
        }
        case Gate::Made:
            break;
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
            if (place &&
                GameFolderGuard::check_write(event, path_argument(*place), false, Reach::Files) != 0) {
                return nullptr;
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
        case Gate::Pair:
            break;
        case Gate::Refused:
            refuse(gate.reach, event);
            return nullptr;
    }
    PyObject* result = arguments.call(function->original);
    if (!result) return nullptr;
    if (gate.gate == Gate::Pair && PyTuple_Check(result)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(result); ++i)
            record_result(PyTuple_GET_ITEM(result, i));
    } else if (gate.use == Use::Duplicate || gate.gate == Gate::Made) {
        record_result(result);
    } else if (gate.use == Use::Close) {
        DescriptorLedger::forget(descriptor);
    } else if (gate.gate == Gate::CloseRange) {
        for (const int number : closed)
            DescriptorLedger::forget(number);
    }
    return result;
}

PyMethodDef g_os_gate_def = {"os_gate",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_os_call)),
                             METH_FASTCALL | METH_KEYWORDS, nullptr};

// _locale.setlocale(category, locale=None): asking stays, setting is refused, as the C library's locale
// is the whole program's (how it writes numbers, for one).
PyObject* gated_setlocale(PyObject* original, PyObject* const* args, Py_ssize_t count) {
    if (count >= 2 && args[1] != Py_None && !script_boundary_switched_off()) {
        refuse(Reach::Process, "_locale.setlocale");
        return nullptr;
    }
    return PyObject_Vectorcall(original, args, static_cast<std::size_t>(count), nullptr);
}

PyMethodDef g_setlocale_def = {
    "setlocale", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_setlocale)), METH_FASTCALL,
    "Asks for the locale of a category; game scripts may not set it."};

// `locale` (and `calendar`, through it) takes setlocale from `_locale` as it is imported: the module is
// made now, and stays with the interpreter.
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

}  // namespace

// Each gate in place of its function, in the posix module that every `os` copies from.
bool OsGates::install() {
    if (!install_locale_gate()) return false;
    PyObject* posix = loaded_module("posix");
    if (!posix) return false;
    bool ok = true;
    for (const OsGate& gate : kOsGates) {
        PyObject* original = PyObject_GetAttrString(posix, gate.name);
        if (!original) {
            PyErr_Clear();  // not on this system
            continue;
        }
        auto* function = new GatedFunction{
            &gate, original, {gate.name, g_os_gate_def.ml_meth, g_os_gate_def.ml_flags, nullptr}};
        PyObject* capsule = PyCapsule_New(function, kGateCapsule, drop_gated_function);
        if (!capsule) {
            Py_DECREF(original);
            delete function;
        }
        PyObject* gated = capsule ? PyCFunction_NewEx(&function->def, capsule, nullptr) : nullptr;
        ok = ok && gated && PyObject_SetAttrString(posix, gate.name, gated) == 0;
        Py_XDECREF(gated);
        Py_XDECREF(capsule);
    }
    Py_DECREF(posix);
    return ok;
}

}  // namespace tamrel::script::boundary
