#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkoran {

// Confines the whole calling process through the kernel (Linux), in two steps taken by the process
// itself: `prepare` as the first thing its main does, `confine` once it has loaded what it needs and
// before it runs anything it was not built with. The process must have one thread at both.
//
// What `confine` gives, each layer on its own:
//   - a user and mount namespace of its own, where the kernel allows one (PrivateRoot): only its
//     places exist, at their paths;
//   - its working folder: the game folder;
//   - limits: no core file, no new process, at most kMaxDescriptors descriptors, no file written past
//     kMaxFileBytes (the write fails with EFBIG: SIGXFSZ is ignored), and its address space bounded;
//   - Landlock (platform/landlock.h): read beneath the game folder and the readable places, write,
//     create, rename and remove beneath the game folder only;
//   - seccomp, last: an allow-list of system calls (process_confinement.cpp: each call, who needs it,
//     its argument rule). A call off the list answers ENOSYS, as on a kernel without it, so the C
//     library falls back to an older one; the calls the program's policy refuses by name, and the calls
//     the list takes in part with other arguments, answer EPERM. Nothing is killed but by a fault.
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

    // Absolute paths; those that are not fail the whole.
    struct Plan {
        std::filesystem::path game_folder;            // read, write, create, rename, remove beneath
        std::vector<std::filesystem::path> readable;  // read only: folders (beneath) or single files
        std::uint64_t memory_bytes = 0;               // the scripts' memory limit; 0 = none
        int channel_fd = 3;                           // recvmsg and sendmsg on it alone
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
    // After `prepare`, once the interpreter has started and before any game code: the mount namespace,
    // the working folder, the limits, Landlock, and seccomp last. A layer the kernel does not offer is
    // named in `missing` and the rest goes on; a step the kernel refuses although it offers the layer
    // fails the whole.
    static Result confine(const Plan& plan);

    // The filter's table: each call it lets through, who needs it, whether only with some arguments.
    struct AllowedCall {
        std::string_view name;
        int number;
        bool in_part;
        std::string_view needed_by;
    };
    static std::vector<AllowedCall> allowed_calls();
    // The calls the filter refuses by name (EPERM): those the program's policy names.
    struct RefusedCall {
        std::string_view name;
        int number;
    };
    static std::vector<RefusedCall> refused_calls();
};

}  // namespace velkoran
