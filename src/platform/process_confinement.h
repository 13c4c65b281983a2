#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/seccomp_filter.h"

namespace velkoran {

// Confines the whole calling process through the kernel (Linux), in two steps taken by the process
// itself: `prepare` as the first thing its main does, `confine` once it has loaded what it needs and
// before it runs anything it was not built with. The process must have one thread at both. What it may
// do the plan says; this is how the kernel is made to hold it.
//
// What `confine` gives, each layer on its own:
//   - a user, mount, network and IPC namespace of its own, where the kernel allows them (PrivateRoot):
//     only its places exist, at their paths;
//   - no capability, in a namespace of its own or not;
//   - its working folder: the game folder;
//   - dumpable (its user's processes read its /proc files, what it wrote among them), yet with no core
//     file;
//   - limits: no core file, no new process, at most kMaxDescriptors descriptors, no file written past
//     kMaxFileBytes (the write fails with EFBIG: SIGXFSZ is ignored), and its address space bounded;
//   - Landlock (platform/landlock.h): the plan's rights beneath the game folder and the readable
//     places, nothing elsewhere;
//   - seccomp, last: the plan's allow-list of system calls (SeccompFilter). The calls the plan refuses,
//     and those it takes in part with other arguments, answer EPERM; a call off the list answers as the
//     plan says. Nothing is killed but by a fault (or by a call off the list, where the plan says so).
// The kernel must hold a floor of them, or the process is not confined and `confine` fails: the system
// call filter, and at least one of its own root and Landlock.
class ProcessConfinement {
  public:
    // The address space beyond the scripts' memory limit and what is in use when confined: what the
    // interpreter and the C library map past the bytes the scripts' limit counts (compiling, their
    // caches, the stack's growth).
    static constexpr std::uint64_t kInterpreterHeadroomBytes = 64ULL << 20;
    // The allocators' rounding and partly used pools over the bytes the scripts' limit counts, in percent
    // of that limit (CPython 3.11: 7% for large bytes objects to 27% for lists of floats).
    static constexpr std::uint64_t kAllocatorSlackPercent = 50;
    static constexpr std::uint64_t kMaxDescriptors = 256;
    static constexpr std::uint64_t kMaxFileBytes = 256ULL << 20;

    struct Preparation {
        bool ok = false;
        std::string failure;  // one line
    };
    // First thing in the process's main, single-threaded: closes every descriptor but `channel_fd` (none
    // when negative; never 0, 1 or 2) and opens /dev/null on 0, 1 and 2; clears the environment but for
    // `environment`; sets the umask to 022, the C locale and the time zone (read now, while it can be);
    // starts a session of its own (the terminal's signals go to the program, which ends its game);
    // no_new_privs; SIGKILL when the thread that started it ends (and fails when the channel's other end
    // is closed already: the program ended meanwhile); not dumpable, no core file; default signal
    // dispositions and an empty signal mask.
    static Preparation prepare(int channel_fd,
                               std::span<const std::pair<std::string, std::string>> environment);

    // A call the filter lets through: with any arguments (`when` empty) or with those one of the
    // alternatives allows (others answer EPERM).
    struct AllowedCall {
        int number = 0;
        std::vector<SeccompFilter::Alternative> when = {};
    };
    // What a call off the filter's list answers.
    enum class Unlisted {
        NotImplemented,  // ENOSYS, as on a kernel without it: the C library falls back to an older call
        EndsProcess,     // the process ends with SIGSYS, and the kernel's log names the call
    };
    // Absolute paths; those that are not fail the whole.
    struct Plan {
        std::filesystem::path game_folder;            // read, write, create, rename, remove beneath
        std::uint64_t game_folder_rights = 0;         // Landlock's (Landlock::kReadFile...)
        std::vector<std::filesystem::path> readable;  // read only: folders (beneath) or single files
        std::uint64_t readable_rights = 0;            // Landlock's
        std::uint64_t memory_bytes = 0;               // the scripts' memory limit; 0 = none
        std::vector<AllowedCall> allowed_calls;
        std::vector<int> refused_calls;  // answer EPERM
        Unlisted unlisted = Unlisted::NotImplemented;
    };
    struct Result {
        bool ok = false;  // false: the game must not start; `failure` says why in one line
        std::string failure;
        bool mount_namespace = false;  // only its places exist (else stat, access and readlink reach
                                       // paths outside, which Landlock does not refuse)
        int landlock_abi = 0;          // 0: none
        bool seccomp = false;
        std::uint64_t address_space_bytes = 0;  // the limit set; 0 for none
        std::vector<std::string> missing;       // what the kernel does not offer, one line each
    };
    // After `prepare`, once the interpreter has started and before any game code: the namespaces, the
    // capabilities dropped, the working folder, the limits, Landlock, and seccomp last. Its own root or
    // Landlock the kernel does not offer (or, for its own root, refuses) is named in `missing` and the
    // rest goes on, so long as the floor holds; any other step the kernel refuses fails the whole.
    static Result confine(const Plan& plan);
};

}  // namespace velkoran
