#include "engines/tamrel/script/policy/confinement_policy.h"

namespace tamrel::script {

const std::vector<PolicyRow>& confinement_policy() {
    static const std::vector<PolicyRow> rows = {
        // What games need: their saves and options live in their folder.
        {"read_game",
         true,
         "read files and list folders beneath their game folder, and read the interpreter's standard "
         "library",
         {"event open", "event os.listdir", "event os.scandir"},
         {"landlock read"}},
        {"write_game",
         true,
         "write, create, rename and remove files and folders beneath their game folder (saves and options)",
         {"event open", "event os.remove", "event os.rename", "event os.mkdir", "event os.rmdir"},
         {"landlock write"}},
        {"own_working_folder",
         true,
         "change their own working folder within the game folder",
         {"event os.chdir"},
         {"own process"}},

        // Landlock does not judge stat, access or readlink: without its own root, whether a path outside is
        // there shows.
        {"read_outside",
         false,
         "read or list anything else: your home folder, your other files and the system's",
         {"event open", "event os.listdir", "event os.scandir"},
         {"own root", "landlock read"},
         "without its own root, the kernel's confinement lets them learn whether a path outside is there"},
        {"special_files",
         false,
         "open FIFOs, devices or sockets outside the game folder",
         {"event open"},
         {"own root", "landlock read"}},
        {"write_outside",
         false,
         "write, create, remove or rename anything outside the game folder",
         {"event open", "event os.remove", "event os.rename", "event os.mkdir", "event os.rmdir"},
         {"own root", "landlock write"}},
        {"links_and_nodes",
         false,
         "make links (symbolic or hard), pipes, FIFOs or device nodes, anywhere",
         {"event os.symlink", "event os.link", "os mkfifo", "os mknod", "os pipe", "os pipe2", "os openpty"},
         {"landlock links"}},
        {"file_attributes",
         false,
         "change the modes, owners, times or extended attributes of files, or truncate a file by its name, "
         "anywhere, their game folder included",
         {"event os.chmod", "event os.chown", "event os.utime", "event os.setxattr", "event os.removexattr",
          "event os.truncate", "os getxattr", "os listxattr"},
         {}},
        {"umask",
         false,
         "change the permissions the program gives its own files (`os.umask`)",
         {"os umask"},
         {"own process"}},
        {"programs_and_threads",
         false,
         "start programs, processes or threads",
         {"event os.system", "event os.exec", "event os.posix_spawn", "event os.fork",
          "event subprocess.Popen", "gate _thread.start_new_thread", "gate _thread.start_joinable_thread"},
         {"landlock execute"}},
        {"signals",
         false,
         "send signals to the program or its other threads, or change how they get signals (handlers, "
         "masks, alarms, timers)",
         {"event os.kill", "event os.killpg", "event signal.pthread_kill", "module signal", "os pidfd_open"},
         {}},
        {"file_signals",
         false,
         "have signals sent to the program on file events (`fcntl` notifications, leases, owners)",
         {"module fcntl"},
         {}},
        {"network",
         false,
         "open network connections or sockets",
         {"event socket.socket", "module socket"},
         {"landlock tcp"}},
        {"process",
         false,
         "change the program's process: its session, priorities, scheduling, processor affinity, limits, "
         "credentials or process-wide switches (`prctl`)",
         {"os setsid", "os setpgid", "os setpgrp", "os setpriority", "os nice", "os sched_setaffinity",
          "os sched_setscheduler", "os sched_setparam", "os chroot", "module resource", "module ctypes",
          // Credentials, each way of setting them.
          "os setuid", "os seteuid", "os setreuid", "os setresuid", "os setgid", "os setegid", "os setregid",
          "os setresgid", "os setgroups", "os initgroups"},
         {"own process"}},
        {"memory_files", false, "make memory files (`memfd_create`)", {"os memfd_create"}, {}},
        {"other_processes", false, "debug or read the memory of other processes", {"module ctypes"}, {}},
        {"program_descriptors",
         false,
         "use a descriptor they did not open, such as the program's log or sound output",
         {"os write", "os read", "os close", "os dup", "event open"},
         {"own process"}},
        {"terminal",
         false,
         "write into a terminal's input",
         {"module fcntl", "os login_tty", "os tcsetpgrp"},
         {}},
        {"kernel_facilities",
         false,
         "use the kernel's other facilities: namespaces, mounts, kernel keys, BPF, io_uring, kernel modules, "
         "clocks",
         {"module ctypes", "os chroot"},
         {}},
        {"unlisted_os",
         false,
         "use a function of `os` that no game needs",
         {"os getloadavg", "os sendfile", "os eventfd", "os wait", "os sync"},
         {}},

        // What happens inside the interpreter: the kernel holds it by the process it happens in, whose
        // environment, locale and interpreter are the game's own and end with it.
        {"environment",
         false,
         "change the environment",
         {"event os.putenv", "event os.unsetenv"},
         {"own process"}},
        {"locale",
         false,
         "change the program's locale (`locale.setlocale` may ask for it, not set it)",
         {"gate _locale.setlocale"},
         {"own process"}},
        {"native_code",
         false,
         "load native code (ctypes, or extension modules other than those behind the standard modules they "
         "may import)",
         {"event ctypes.dlopen", "event import", "module ctypes"},
         {}},
        {"audit_hooks", false, "add audit hooks", {"event sys.addaudithook"}, {"own process"}},
        {"code_objects",
         false,
         "make bytecode of their own",
         {"event code.__new__", "event marshal.loads", "event object.__setattr__"},
         {"own process"}},
        // A device there its folder's mount refuses (nodev), where the process has its own root; no open
        // reaches a socket, and nothing connects to one. Opening a FIFO no layer of the kernel's can tell
        // from opening a file: a read of it that never ends holds only the game's own process, as a loop
        // does, which the program names and ends with the game.
        {"fifo_inside",
         false,
         "open a FIFO, a device or a socket their game folder holds",
         {"event open"},
         {"own root", "own process"},
         "the kernel's confinement lets a FIFO there be opened, and, without its own root, a device"},
    };
    return rows;
}

const std::vector<std::filesystem::path>& readable_places() {
    static const std::vector<std::filesystem::path> places = {VELKORAN_PYTHON_STDLIB,
                                                              VELKORAN_PYTHON_STDARCH};
    return places;
}

}  // namespace tamrel::script
