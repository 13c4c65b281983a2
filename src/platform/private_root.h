#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace velkoran {

// A user and mount namespace of the calling process's own whose root is a small read-only folder
// holding only the places given, each at the path it has outside (so the process's paths keep their
// meaning), and /dev/null: any other path is not there (ENOENT), for opening, stat, access and readlink
// alike, and /proc and the home folders are gone. With them come a network namespace (no network but
// a loopback that is down) and an IPC namespace of its own. The process keeps its user and group ids
// (mapped to themselves) and its descriptors; inside the namespace it holds every capability until it
// drops them. Writable places are mounted nosuid, nodev and noexec; readable ones read-only too. The
// process must have one thread (the kernel makes no user namespace otherwise).
class PrivateRoot {
  public:
    struct Place {
        std::filesystem::path path;  // absolute; a folder or a single file
        bool writable = false;
    };
    enum class Status {
        Made,
        // The kernel gives this process no user namespace, or refuses it (EPERM, EACCES) a step in the
        // one it made: the process sees the file tree it saw (perhaps from new namespaces).
        Refused,
        Failed,  // any other failure after the namespace was made: the process is in no usable state
    };
    struct Outcome {
        Status status = Status::Failed;
        std::string failure;  // one line: the step, the path, the system's reason
    };
    // A writable place must exist; a readable one that does not is left out. A place beneath another
    // is seen through it, but for a writable one, which is mounted over it.
    static Outcome make(std::span<const Place> places);
};

}  // namespace velkoran
