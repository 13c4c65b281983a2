#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace velkoran {

// Landlock, the kernel's confinement of file access, for the calling thread and what it starts later:
// each place given is reached beneath (a folder) or at (a file) with the rights given for it, and every
// right the kernel's ABI knows that no place is given is refused everywhere, with TCP and the scopes
// (abstract UNIX sockets, signals) refused whole. The highest ABI the kernel offers is used; each knows
// more rights:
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
    // The file rights by the kernel's numbering: the build's headers may be older than the kernel the
    // program runs on, and the newer rights are used whenever the kernel offers them.
    static constexpr std::uint64_t kExecute = 1ULL << 0;
    static constexpr std::uint64_t kWriteFile = 1ULL << 1;
    static constexpr std::uint64_t kReadFile = 1ULL << 2;
    static constexpr std::uint64_t kReadDir = 1ULL << 3;
    static constexpr std::uint64_t kRemoveDir = 1ULL << 4;
    static constexpr std::uint64_t kRemoveFile = 1ULL << 5;
    static constexpr std::uint64_t kMakeChar = 1ULL << 6;
    static constexpr std::uint64_t kMakeDir = 1ULL << 7;
    static constexpr std::uint64_t kMakeReg = 1ULL << 8;
    static constexpr std::uint64_t kMakeSock = 1ULL << 9;
    static constexpr std::uint64_t kMakeFifo = 1ULL << 10;
    static constexpr std::uint64_t kMakeBlock = 1ULL << 11;
    static constexpr std::uint64_t kMakeSym = 1ULL << 12;
    static constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
    static constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
    static constexpr std::uint64_t kIoctlDev = 1ULL << 15;  // ABI 5

    // The highest ABI the kernel offers; 0 when it has none (or it is off).
    static int abi();

    enum class Status {
        Applied,
        Missing,  // the kernel has no Landlock, or it is off (ENOSYS, EOPNOTSUPP)
        Refused,  // any other answer of a step
    };
    struct Place {
        std::filesystem::path path;
        std::uint64_t rights = 0;  // beneath a folder; a file takes only the rights of files
    };
    struct Refusal {
        std::filesystem::path path;
        int error = 0;
    };
    struct Outcome {
        Status status = Status::Missing;
        int abi = 0;                   // the ABI applied; 0 for none
        int error = 0;                 // errno of the step that failed
        const char* step = "";         // the step that failed: "version query", "ruleset" or "restriction"
        std::vector<Refusal> refused;  // places the ruleset could not take (a missing one with ENOENT)
    };
    // A place the ruleset cannot take is left out of it (and so unreachable), and named.
    static Outcome restrict_self(std::span<const Place> places);
};

}  // namespace velkoran
