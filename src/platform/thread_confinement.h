#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace velkoran {

// Confines the calling thread, and only it, for the rest of its life, through the kernel (Linux):
//   - signals sent to the process are left to its other threads (blocked here but for faults);
//   - a descriptor table of its own, holding only the descriptors it is given to keep (the standard
//     input, output and error slots that are not kept lead to /dev/null, so that no file the thread
//     opens takes their numbers);
//   - Landlock: writing, creating, renaming, removing and linking only beneath one folder; reading stays
//     allowed everywhere. The highest ABI the kernel offers is used; each adds rights to what it refuses:
//       1  run files, write files, remove files and folders, make files, folders, links, pipes, sockets
//          and device nodes
//       2  rename or link from one folder into another
//       3  truncate files
//       4  TCP: bind and connect
//       5  ioctl on device files opened later
//       6  connect to abstract UNIX sockets of others, send signals to others
//       7  nothing more (audit logging only)
//   - seccomp, answering EPERM: sockets, starting programs, processes and threads, signals to other
//     threads or processes, debugging and reading other processes, changing credentials, mounts,
//     the root, namespaces, the umask, process-wide signal handlers, limits and scheduling, kernel keys,
//     BPF, io_uring, executable memory files, device nodes, and changes of modes, owners, times and
//     extended attributes (which Landlock does not cover).
// What the kernel lacks is skipped with one log line for the process (the first time it is missed);
// the rest still applies.
class ThreadConfinement {
  public:
    struct Result {
        bool own_descriptors = false;
        int landlock_abi = 0;  // the ABI applied; 0 for none
        bool seccomp = false;
    };

    // `writable` must be an existing folder; `kept` are the descriptors the thread's work needs.
    static Result confine(const std::filesystem::path& writable, std::span<const int> kept);

    // The highest Landlock ABI the kernel offers; 0 when it has none (or it is off).
    static int landlock_abi();

    // True on a thread that has a descriptor table of its own: a file it opens is not seen by other
    // threads, so work that outlives the call opens its files on their thread.
    static bool confined_here();
};

}  // namespace velkoran
