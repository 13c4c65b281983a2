#include "platform/thread_confinement.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/landlock.h"
#include "platform/log.h"
#include "platform/seccomp_filter.h"

// Defined only by test programs (tests/support/): the program has no way to switch these on.
// Off: the thread is not confined at all, to show what the interpreter's boundary holds on its own.
extern "C" bool velkoran_test_kernel_confinement_off() __attribute__((weak));
// A call off the allow-list waits for the tests' watcher instead of failing at once: it names the
// call and answers EPERM, so that the test that met it says which call the list lacks. `install` puts
// the filter in place and answers its listener (or -1); the watcher reads that from a thread of its own
// that shares this thread's descriptors.
extern "C" int velkoran_test_watch_refused_calls(int (*install)(void* program), void* program)
    __attribute__((weak));

namespace velkoran {

namespace {

constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

struct AllowedEntry {
    std::string_view name;
    int number;
    std::vector<SeccompFilter::Alternative> when = {};  // empty: any arguments
};

#define VELKORAN_CALL(name) #name, SYS_##name

// The allow-list: the system calls the script thread's work makes (the interpreter, the engine's calls
// it serves, the program's writes of saves and options, the log), found by tracing that work (every
// test game of the suite and both demos played through, `strace -f`, the thread that called seccomp),
// and the calls behind the functions of `os` the interpreter's boundary leaves to game code.
//
// A call missing here fails with EPERM on the script thread and its work goes wrong there, often
// quietly. In the test programs such a call is named as it is refused ("ThreadConfinement: a call off
// the allow-list was refused: <name> (<number>) ..."), so the test that met it shows which.
// To add one: make sure the thread's own work needs it (not game code wanting more reach), add it
// with the narrowest arguments that serve, and if game code can now do something new, add its row to
// the game scripts' policy table (tamrel/script/boundary/confinement_policy.cpp) and to the README.
std::vector<AllowedEntry> allow_list() {
    std::vector<AllowedEntry> list = {
        // Memory.
        {VELKORAN_CALL(munmap)},
        {VELKORAN_CALL(mprotect)},
        {VELKORAN_CALL(mremap)},
        {VELKORAN_CALL(madvise)},
        {VELKORAN_CALL(brk)},
        // Locks, waits, time and the thread's own end.
        {VELKORAN_CALL(futex)},
        {VELKORAN_CALL(sched_yield)},
        {VELKORAN_CALL(nanosleep)},
        {VELKORAN_CALL(clock_nanosleep)},
        {VELKORAN_CALL(clock_gettime)},
        {VELKORAN_CALL(clock_getres)},
        {VELKORAN_CALL(gettimeofday)},
        {VELKORAN_CALL(times)},
        {VELKORAN_CALL(restart_syscall)},
        {VELKORAN_CALL(exit)},
        // A fatal error on this thread ends the program as it would anywhere.
        {VELKORAN_CALL(exit_group)},
        // Signals: to this thread only; handlers only asked, masks only made stricter (the process's
        // signals stay with the other threads).
        {VELKORAN_CALL(rt_sigreturn)},
        {VELKORAN_CALL(rt_sigaction), {{SeccompFilter::null(1)}}},
        {VELKORAN_CALL(rt_sigprocmask), {{SeccompFilter::one_of(0, {SIG_BLOCK})}, {SeccompFilter::null(1)}}},
        {VELKORAN_CALL(tgkill), {{SeccompFilter::own_process(0), SeccompFilter::own_thread(1)}}},
        {VELKORAN_CALL(tkill), {{SeccompFilter::own_thread(0)}}},
        {VELKORAN_CALL(rt_tgsigqueueinfo), {{SeccompFilter::own_process(0), SeccompFilter::own_thread(1)}}},
        // Who and where it runs, asked only.
        {VELKORAN_CALL(getpid)},
        {VELKORAN_CALL(gettid)},
        {VELKORAN_CALL(getppid)},
        {VELKORAN_CALL(getuid)},
        {VELKORAN_CALL(geteuid)},
        {VELKORAN_CALL(getgid)},
        {VELKORAN_CALL(getegid)},
        {VELKORAN_CALL(uname)},
        {VELKORAN_CALL(getrandom)},
        {VELKORAN_CALL(prlimit64), {{SeccompFilter::null(2)}}},
        // Files, where Landlock says.
        {VELKORAN_CALL(openat)},
        {VELKORAN_CALL(openat2)},
        {VELKORAN_CALL(close)},
        {VELKORAN_CALL(close_range)},
        {VELKORAN_CALL(read)},
        {VELKORAN_CALL(readv)},
        {VELKORAN_CALL(pread64)},
        {VELKORAN_CALL(write)},
        {VELKORAN_CALL(writev)},
        {VELKORAN_CALL(pwrite64)},
        {VELKORAN_CALL(lseek)},
        {VELKORAN_CALL(statx)},
        {VELKORAN_CALL(getdents64)},
        {VELKORAN_CALL(readlinkat)},
        {VELKORAN_CALL(faccessat)},
        {VELKORAN_CALL(faccessat2)},
        {VELKORAN_CALL(getcwd)},
        {VELKORAN_CALL(chdir)},
        {VELKORAN_CALL(fchdir)},
        {VELKORAN_CALL(mkdirat)},
        {VELKORAN_CALL(unlinkat)},
        {VELKORAN_CALL(renameat2)},
        {VELKORAN_CALL(ftruncate)},
        {VELKORAN_CALL(fsync)},
        {VELKORAN_CALL(fdatasync)},
        {VELKORAN_CALL(dup)},
        {VELKORAN_CALL(dup3)},
        // Descriptor flags and duplicates only: no owners, signals, leases or notifications.
        {VELKORAN_CALL(fcntl),
         {{SeccompFilter::one_of(1, {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL})}}},
        // Whether a file is a terminal (`isatty`), and its close-on-exec flag.
        {VELKORAN_CALL(ioctl), {{SeccompFilter::one_of(1, {TCGETS, FIOCLEX, FIONCLEX})}}},
    };
    // Calls that not every architecture has (ARM64 has only the newer ones; 32-bit ARM maps memory
    // through mmap2 alone).
#ifdef SYS_mmap
    list.push_back({VELKORAN_CALL(mmap)});
#endif
#ifdef SYS_mmap2
    list.push_back({VELKORAN_CALL(mmap2)});
#endif
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer's runtime takes down the thread's signal stack as the thread ends.
    list.push_back({VELKORAN_CALL(sigaltstack)});
#endif
#ifdef SYS_newfstatat
    list.push_back({VELKORAN_CALL(newfstatat)});
#endif
#ifdef SYS_fstat
    list.push_back({VELKORAN_CALL(fstat)});
#endif
#ifdef SYS_renameat
    list.push_back({VELKORAN_CALL(renameat)});
#endif
#ifdef SYS_open
    // The older calls that x86-64 keeps beside the *at ones.
    list.insert(list.end(), {{VELKORAN_CALL(open)},
                             {VELKORAN_CALL(stat)},
                             {VELKORAN_CALL(lstat)},
                             {VELKORAN_CALL(access)},
                             {VELKORAN_CALL(readlink)},
                             {VELKORAN_CALL(mkdir)},
                             {VELKORAN_CALL(rmdir)},
                             {VELKORAN_CALL(unlink)},
                             {VELKORAN_CALL(rename)},
                             {VELKORAN_CALL(dup2)}});
#endif
    return list;
}

#undef VELKORAN_CALL

// `refused` answers every call off the list, and those the list takes in part with other arguments.
std::vector<sock_filter> build_filter(std::uint32_t refused) {
    SeccompFilter filter(refused);
    for (const AllowedEntry& entry : allow_list())
        filter.allow(entry.number, entry.when);
    return filter.finish(refused);
}

int install_watched(void* program) {
    return static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, program));
}

void log_missing_once(std::atomic<bool>& logged, const char* what, int error) {
    if (logged.exchange(true)) return;
    velkoran::log(LogLevel::Warning, "ThreadConfinement: %s (%s)", what, std::strerror(error));
}

std::atomic<bool> g_files_missing_logged{false};
std::atomic<bool> g_folder_missing_logged{false};
thread_local bool t_own_descriptors = false;
thread_local bool t_limited = false;
std::atomic<bool> g_landlock_missing_logged{false};
std::atomic<bool> g_seccomp_missing_logged{false};

bool close_range_of(unsigned first, unsigned last) {
    if (first > last) return true;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return true;
#endif
    // Before close_range: one by one, up to the highest number the table may hold.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const unsigned end = std::min<unsigned>(last, limit > 0 ? static_cast<unsigned>(limit) : 65536U);
    for (unsigned fd = first; fd <= end; ++fd)
        ::close(static_cast<int>(fd));
    return true;
}

// A table of the thread's own, with `kept` only; the standard slots not kept lead to /dev/null.
bool keep_only(std::span<const int> kept) {
    if (::unshare(CLONE_FILES) != 0) {
        log_missing_once(g_files_missing_logged,
                         "no descriptor table of its own for a confined thread: it sees the program's",
                         errno);
        return false;
    }
    std::vector<int> keep;
    for (const int fd : kept) {
        if (fd >= 0) keep.push_back(fd);
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int slot = 0; slot <= 2; ++slot) {
        if (std::find(keep.begin(), keep.end(), slot) != keep.end()) continue;
        if (null >= 0 && null != slot) ::dup2(null, slot);
        keep.push_back(slot);
    }
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    unsigned next = 0;
    for (const int fd : keep) {
        if (static_cast<unsigned>(fd) > next) close_range_of(next, static_cast<unsigned>(fd) - 1U);
        next = static_cast<unsigned>(fd) + 1U;
    }
    close_range_of(next, UINT_MAX);
    return true;
}

// A working folder and umask of the thread's own: a change of either stays on this thread.
bool own_working_folder() {
    if (::unshare(CLONE_FS) == 0) return true;
    log_missing_once(g_folder_missing_logged,
                     "no working folder of its own for a confined thread: it changes the program's", errno);
    return false;
}

int apply_landlock(const std::filesystem::path& writable, std::span<const std::filesystem::path> readable) {
    const Landlock::Outcome outcome = Landlock::restrict_self(writable, readable);
    // Without its folder the thread may still be confined: it then writes nowhere.
    for (const Landlock::Place& place : outcome.refused) {
        if (place.path == writable && !outcome.writable_taken) {
            velkoran::log(LogLevel::Warning, "ThreadConfinement: Landlock refused the folder '%s' (%s)",
                          place.path.c_str(), std::strerror(place.error));
        } else {
            velkoran::log(LogLevel::Debug, "ThreadConfinement: '%s' is not readable (%s)", place.path.c_str(),
                          std::strerror(place.error));
        }
    }
    if (outcome.status == Landlock::Status::Missing) {
        log_missing_once(g_landlock_missing_logged,
                         "the kernel offers no Landlock: reads and writes are not confined", outcome.error);
    } else if (outcome.status == Landlock::Status::Refused) {
        log_missing_once(g_landlock_missing_logged,
                         std::string_view(outcome.step) == "ruleset"
                             ? "Landlock refused a ruleset: reads and writes are not confined"
                             : "Landlock could not confine the thread: reads and writes are not confined",
                         outcome.error);
    }
    return outcome.abi;
}

bool apply_seccomp() {
    // The thread's list was traced on x86-64 and ARM64 alone: elsewhere it would refuse what the
    // thread's work needs.
#if defined(__x86_64__) || defined(__aarch64__)
    const bool traced_here = SeccompFilter::audit_arch() != 0;
#else
    const bool traced_here = false;
#endif
    if (!traced_here) {
        errno = ENOSYS;
        log_missing_once(g_seccomp_missing_logged, "no system call filter for this architecture", errno);
        return false;
    }
    sock_fprog program{};
    if (velkoran_test_watch_refused_calls != nullptr) {
        std::vector<sock_filter> code = build_filter(SECCOMP_RET_USER_NOTIF);
        program.len = static_cast<unsigned short>(code.size());
        program.filter = code.data();
        if (velkoran_test_watch_refused_calls(install_watched, &program) >= 0) return true;
    }
    std::vector<sock_filter> code = build_filter(kRefused);
    program.len = static_cast<unsigned short>(code.size());
    program.filter = code.data();
    // This thread's filter only: no SECCOMP_FILTER_FLAG_TSYNC.
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) == 0) return true;
    log_missing_once(g_seccomp_missing_logged,
                     "the kernel refused the system call filter: calls are not confined", errno);
    return false;
}

}  // namespace

int ThreadConfinement::landlock_abi() {
    return Landlock::abi();
}

bool ThreadConfinement::confined_here() {
    return t_own_descriptors;
}

bool ThreadConfinement::limited_here() {
    return t_limited;
}

std::vector<ThreadConfinement::AllowedCall> ThreadConfinement::allowed_calls() {
    std::vector<AllowedCall> calls;
    for (const AllowedEntry& entry : allow_list())
        calls.push_back({entry.name, entry.number, !entry.when.empty()});
    return calls;
}

ThreadConfinement::Result ThreadConfinement::confine(const std::filesystem::path& writable,
                                                     std::span<const std::filesystem::path> readable,
                                                     std::span<const int> kept) {
    Result result;
    if (velkoran_test_kernel_confinement_off != nullptr && velkoran_test_kernel_confinement_off()) {
        return result;
    }
    result.own_descriptors = keep_only(kept);
    t_own_descriptors = result.own_descriptors;
    result.own_working_folder = own_working_folder();
    // Signals sent to the process go to its other threads: a handler run here would meet this thread's
    // descriptors and filter instead of the program's. Faults of this thread's own stay deliverable.
    sigset_t blocked;
    ::sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        ::sigdelset(&blocked, fault);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // Landlock and the filter both need it when the program has no privileges to give up.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        velkoran::log(LogLevel::Warning, "ThreadConfinement: no_new_privs refused (%s)",
                      std::strerror(errno));
        return result;
    }
    result.landlock_abi = apply_landlock(writable, readable);
    result.seccomp = apply_seccomp();
    t_limited = result.landlock_abi > 0 || result.seccomp;
    velkoran::log(LogLevel::Debug,
                  "ThreadConfinement: thread %d confined (own descriptors: %s, own working folder: %s, "
                  "Landlock ABI %d, seccomp: %s)",
                  static_cast<int>(::gettid()), result.own_descriptors ? "yes" : "no",
                  result.own_working_folder ? "yes" : "no", result.landlock_abi,
                  result.seccomp ? "yes" : "no");
    return result;
}

namespace {

struct HelperJob {
    const std::function<void()>* work;
    bool done = false;
};

struct Helper {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<HelperJob*> jobs;
    bool started = false;
};

// Never destroyed: its thread waits on it to the program's end.
Helper& helper() {
    static Helper* const state = new Helper;
    return *state;
}

}  // namespace

void UnconfinedHelper::prepare() {
    Helper& h = helper();
    {
        const std::lock_guard<std::mutex> lock(h.mutex);
        if (h.started) return;
        h.started = true;
    }
    std::thread([&h] {
        std::unique_lock<std::mutex> lock(h.mutex);
        for (;;) {
            h.changed.wait(lock, [&] { return !h.jobs.empty(); });
            HelperJob* job = h.jobs.front();
            h.jobs.pop_front();
            lock.unlock();
            (*job->work)();
            lock.lock();
            job->done = true;
            h.changed.notify_all();
        }
    }).detach();
}

void UnconfinedHelper::run(const std::function<void()>& work) {
    Helper& h = helper();
    std::unique_lock<std::mutex> lock(h.mutex);
    if (!t_limited || !h.started) {
        lock.unlock();
        // Without a helper the work is tried here: what it asks again of this helper is tried here too.
        const bool limited = std::exchange(t_limited, false);
        work();
        t_limited = limited;
        return;
    }
    HelperJob job{&work};
    h.jobs.push_back(&job);
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return job.done; });
}

}  // namespace velkoran
