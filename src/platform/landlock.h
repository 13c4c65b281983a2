#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velkoran {

// Landlock, the kernel's confinement of file access, for the calling thread and what it starts later:
// reading beneath the readable places given (folders, or single files) and beneath one writable
// folder; writing, creating, renaming and removing beneath that folder only; no links, pipes, sockets
// or device nodes made anywhere, not even beneath the folder, and nothing run. The highest ABI the kernel
// offers is used; each adds rights to what it refuses:
//   1  read files, list folders, run files, write files, remove files and folders, make files,
//      folders, links, pipes, sockets and device nodes
//   2  rename or link from one folder into another (on ABI 1 such a rename fails with EXDEV)
//   3  truncate files
//   4  TCP: bind and connect
//   5  ioctl on device files opened later
//   6  connect to abstract UNIX sockets of others, send signals to others
//   7  nothing more (audit logging only)
class Landlock {
  public:
    // The highest ABI the kernel offers; 0 when it has none (or it is off).
    static int abi();

    enum class Status {
        Applied,
        Missing,  // the kernel offers no Landlock
        Refused,  // it offers Landlock but refused a step
    };
    struct Place {
        std::filesystem::path path;
        int error = 0;
    };
    struct Outcome {
        Status status = Status::Missing;
        int abi = 0;            // the ABI applied; 0 for none
        int error = 0;          // errno of the step that failed
        const char* step = "";  // the step that failed: "ruleset" or "restriction"
        bool writable_taken = false;
        std::vector<Place> refused;  // places the ruleset could not take (a missing one with ENOENT)
    };
    // `writable` is the one folder written beneath; `readable` are read beneath (folders) or alone
    // (files). A place the ruleset cannot take is left out of it (and so unreachable), and named.
    static Outcome restrict_self(const std::filesystem::path& writable,
                                 std::span<const std::filesystem::path> readable);
};

}  // namespace velkoran
