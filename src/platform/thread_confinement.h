#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace velkoran {

// Confines the calling thread, and only it, for the rest of its life, through the kernel (Linux):
//   - signals sent to the process are left to its other threads (blocked here but for faults);
//   - a descriptor table of its own, holding only the descriptors it is given to keep (the standard
//     input, output and error slots that are not kept lead to /dev/null, so that no file the thread
//     opens takes their numbers);
//   - a working folder and a umask of its own;
//   - Landlock (platform/landlock.h): reading, writing, creating, renaming and removing beneath one
//     folder, reading beneath the readable places given (folders, or single files), nothing anywhere
//     else; no links, pipes, sockets or device nodes made, not even beneath the folder;
//   - seccomp: an allow-list of the system calls the thread's work makes (thread_confinement.cpp says
//     which, and how to add one); every other call fails with EPERM.
// What the kernel lacks is skipped with one log line for the process (the first time it is missed);
// the rest still applies.
class ThreadConfinement {
  public:
    struct Result {
        bool own_descriptors = false;
        bool own_working_folder = false;  // the working folder and the umask
        int landlock_abi = 0;             // the ABI applied; 0 for none
        bool seccomp = false;
    };

    // `writable` must be an existing folder; `readable` are folders (read beneath) and files (read
    // alone), those missing skipped; `kept` are the descriptors the thread's work needs.
    static Result confine(const std::filesystem::path& writable,
                          std::span<const std::filesystem::path> readable, std::span<const int> kept);

    // The highest Landlock ABI the kernel offers; 0 when it has none (or it is off).
    static int landlock_abi();

    // True on a thread that has a descriptor table of its own: a file it opens is not seen by other
    // threads, so work that outlives the call opens its files on their thread.
    static bool confined_here();
    // True on a thread that Landlock or the filter hold: it loads no library of the system's and opens
    // no device, so that work goes to UnconfinedHelper.
    static bool limited_here();

    // A call on the filter's allow-list, by its name on this machine; `in_part` when only some of its
    // arguments pass.
    struct AllowedCall {
        std::string_view name;
        int number;
        bool in_part;
    };
    static std::vector<AllowedCall> allowed_calls();
};

// Work that a confined thread cannot do itself (load a plugin and its libraries, open the sound output),
// done for it by a thread of the program's while it waits. A confined thread can start no thread: the
// helper is made before (prepare, once for the process). Without one the work runs on the confined
// thread, and fails there as it would.
class UnconfinedHelper {
  public:
    static void prepare();
    // `work` on this thread, or on the helper when this thread is limited_here().
    static void run(const std::function<void()>& work);
};

}  // namespace velkoran
