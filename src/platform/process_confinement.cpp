#include "platform/process_confinement.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/landlock.h"
#include "platform/private_root.h"
#include "platform/seccomp_filter.h"
#include "platform/stdio_file.h"

namespace velkoran {

namespace {

using Check = SeccompFilter::Check;
using Alternative = SeccompFilter::Alternative;

// Who needs a call.
enum class Need {
    Interpreter,  // the interpreter's own work: imports, hashing, its locks
    Allocator,    // the C library's allocator, and the interpreter's on top of it
    Channel,      // the channel to the program
    Files,        // the file access the game may do (Landlock says where)
    Time,         // clocks and sleeps
    Faults,       // a fault's signal, and the C library's abort
    End,          // the process's end
};

std::string_view need_text(Need need) {
    switch (need) {
        case Need::Interpreter:
            return "the interpreter";
        case Need::Allocator:
            return "the C library's allocator";
        case Need::Channel:
            return "the channel";
        case Need::Files:
            return "file access the game may do";
        case Need::Time:
            return "time";
        case Need::Faults:
            return "faults";
        case Need::End:
            return "its end";
    }
    return "";
}

struct CallRule {
    std::string_view name;
    int number;
    Need need;
    std::vector<Alternative> when = {};  // empty: any arguments
};

struct RefusedRule {
    std::string_view name;
    int number;
};

// The argument rules of the calls the list takes in part: each a list of alternatives, one of which
// must hold.

// The signals a fault raises: the only ones the process may send, and only to itself.
Check fault_signal(int index) {
    return SeccompFilter::one_of(index, {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS});
}

// mmap, mprotect: no memory made executable after the set-up, so no native code is loaded once game
// code may run.
std::vector<Alternative> not_executable(int protection) {
    return {{SeccompFilter::no_bits(protection, PROT_EXEC)}};
}

// recvmsg, sendmsg: on the channel alone.
std::vector<Alternative> on_channel(std::uint32_t channel) {
    return {{SeccompFilter::one_of(0, {channel})}};
}

// futex: waiting and waking only.
std::vector<Alternative> wait_or_wake() {
    constexpr std::uint32_t kCommand = ~static_cast<std::uint32_t>(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
    return {{SeccompFilter::masked_one_of(1, kCommand,
                                          {FUTEX_WAIT, FUTEX_WAKE, FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET})}};
}

// prlimit64: asking, of itself.
std::vector<Alternative> limit_asked() {
    return {{SeccompFilter::one_of(0, {0}), SeccompFilter::null(2)},
            {SeccompFilter::own_process(0), SeccompFilter::null(2)}};
}

// ioctl: whether a file is a terminal (`isatty`), its close-on-exec flag.
std::vector<Alternative> terminal_asked() {
    return {{SeccompFilter::one_of(1, {TCGETS, FIOCLEX, FIONCLEX})}};
}

// fcntl: descriptor flags and duplicates only; no owners, signals, leases, locks or notifications.
std::vector<Alternative> descriptor_flags() {
    return {{SeccompFilter::one_of(1, {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL})}};
}

// rt_sigaction: asking; setting only a fault signal's action (abort sets its default; which action
// the filter cannot see, it lies in memory).
std::vector<Alternative> handler_asked() {
    return {{SeccompFilter::null(1)}, {fault_signal(0)}};
}

// rt_sigprocmask: blocking more, or asking; never unblocking.
std::vector<Alternative> mask_stricter() {
    return {{SeccompFilter::one_of(0, {SIG_BLOCK})}, {SeccompFilter::null(1)}};
}

// tgkill (process, thread, signal), tkill (thread, signal): a fault signal to itself.
std::vector<Alternative> fault_to_itself() {
    return {{SeccompFilter::own_process(0), SeccompFilter::own_thread(1), fault_signal(2)}};
}
std::vector<Alternative> fault_to_this_thread() {
    return {{SeccompFilter::own_thread(0), fault_signal(1)}};
}

#define VELKORAN_PROCESS_CALL(name) #name, SYS_##name

// The allow-list: each call the process makes once confined, who needs it, and the arguments it may
// take (none said: any). Found by tracing (`strace -f`) the interpreter doing what game scripts do
// after its start: importing the pure standard modules, reading, writing, listing, renaming and
// removing files and folders in its game folder, cutting a file short, sleeping, asking the time,
// failing a large allocation, recursing deeply; and the script process's own work with its channel.
// A call only some architectures have is listed where it is defined.
//
// A call off the list answers ENOSYS, as on a kernel without it: the C library then falls back to an
// older call where it has one. To add a call: make sure the process's own work needs it (not game code
// wanting more reach), give it the narrowest arguments that serve, and if game code can now do
// something new, add its row to the game scripts' policy table and the README.
// clang-format off
std::vector<CallRule> call_table(std::uint32_t channel) {
    return {
        // call                                         who needs it        arguments
        // The channel, a stream socket: read and written as a file.
        {VELKORAN_PROCESS_CALL(read),                   Need::Channel},
        {VELKORAN_PROCESS_CALL(write),                  Need::Channel},
        {VELKORAN_PROCESS_CALL(readv),                  Need::Channel},
        {VELKORAN_PROCESS_CALL(writev),                 Need::Channel},
        {VELKORAN_PROCESS_CALL(ppoll),                  Need::Channel},
#ifdef SYS_poll
        {VELKORAN_PROCESS_CALL(poll),                   Need::Channel},
#endif
#ifdef SYS_ppoll_time64
        {VELKORAN_PROCESS_CALL(ppoll_time64),           Need::Channel},
#endif
        {VELKORAN_PROCESS_CALL(close),                  Need::Channel},
        // (i386's C library sends messages through socketcall, which is refused: read and write serve.)
        {VELKORAN_PROCESS_CALL(recvmsg),                Need::Channel,      on_channel(channel)},
        {VELKORAN_PROCESS_CALL(sendmsg),                Need::Channel,      on_channel(channel)},

        // Memory.
        {VELKORAN_PROCESS_CALL(brk),                    Need::Allocator},
#if defined(__s390x__)
        // Its arguments are in memory there, where the filter cannot read them.
        {VELKORAN_PROCESS_CALL(mmap),                   Need::Allocator},
#elif defined(SYS_mmap) && !defined(__i386__)
        // (i386's is the old call of arguments in memory, 32-bit ARM has none: mmap2 serves both.)
        {VELKORAN_PROCESS_CALL(mmap),                   Need::Allocator,    not_executable(2)},
#endif
#ifdef SYS_mmap2
        {VELKORAN_PROCESS_CALL(mmap2),                  Need::Allocator,    not_executable(2)},
#endif
        {VELKORAN_PROCESS_CALL(mprotect),               Need::Allocator,    not_executable(2)},
        {VELKORAN_PROCESS_CALL(munmap),                 Need::Allocator},
        {VELKORAN_PROCESS_CALL(mremap),                 Need::Allocator},
        {VELKORAN_PROCESS_CALL(madvise),                Need::Allocator},

        // The interpreter: its locks (never contended with one thread, but they may ask), the hash
        // seed and random's, who it is and its limits (the stack's), asked only.
        {VELKORAN_PROCESS_CALL(futex),                  Need::Interpreter,  wait_or_wake()},
#ifdef SYS_futex_time64
        {VELKORAN_PROCESS_CALL(futex_time64),           Need::Interpreter,  wait_or_wake()},
#endif
        {VELKORAN_PROCESS_CALL(getrandom),              Need::Interpreter},
        {VELKORAN_PROCESS_CALL(getuid),                 Need::Interpreter},
        {VELKORAN_PROCESS_CALL(geteuid),                Need::Interpreter},
        {VELKORAN_PROCESS_CALL(getgid),                 Need::Interpreter},
        {VELKORAN_PROCESS_CALL(getegid),                Need::Interpreter},
#ifdef SYS_getuid32
        {VELKORAN_PROCESS_CALL(getuid32),               Need::Interpreter},
        {VELKORAN_PROCESS_CALL(geteuid32),              Need::Interpreter},
        {VELKORAN_PROCESS_CALL(getgid32),               Need::Interpreter},
        {VELKORAN_PROCESS_CALL(getegid32),              Need::Interpreter},
#endif
        {VELKORAN_PROCESS_CALL(prlimit64),              Need::Interpreter,  limit_asked()},
#ifdef SYS_getrlimit
        {VELKORAN_PROCESS_CALL(getrlimit),              Need::Interpreter},
#endif
#ifdef SYS_ugetrlimit
        {VELKORAN_PROCESS_CALL(ugetrlimit),             Need::Interpreter},
#endif
        // Asked as each file opens.
        {VELKORAN_PROCESS_CALL(ioctl),                  Need::Interpreter,  terminal_asked()},

        // Faults: raise() and abort() (a fault signal to itself), a handler's return.
        {VELKORAN_PROCESS_CALL(rt_sigaction),           Need::Faults,       handler_asked()},
        {VELKORAN_PROCESS_CALL(rt_sigprocmask),         Need::Faults,       mask_stricter()},
        {VELKORAN_PROCESS_CALL(getpid),                 Need::Faults},
        {VELKORAN_PROCESS_CALL(gettid),                 Need::Faults},
        {VELKORAN_PROCESS_CALL(tgkill),                 Need::Faults,       fault_to_itself()},
        {VELKORAN_PROCESS_CALL(tkill),                  Need::Faults,       fault_to_this_thread()},
        {VELKORAN_PROCESS_CALL(rt_sigreturn),           Need::Faults},
#ifdef SYS_sigreturn
        {VELKORAN_PROCESS_CALL(sigreturn),              Need::Faults},
#endif
#ifdef __SANITIZE_ADDRESS__
        // The address sanitizer's runtime reports on a stack of its own.
        {VELKORAN_PROCESS_CALL(sigaltstack),            Need::Faults},
#endif

        // Time.
        {VELKORAN_PROCESS_CALL(clock_gettime),          Need::Time},
        {VELKORAN_PROCESS_CALL(clock_getres),           Need::Time},
        {VELKORAN_PROCESS_CALL(gettimeofday),           Need::Time},
        {VELKORAN_PROCESS_CALL(clock_nanosleep),        Need::Time},
        {VELKORAN_PROCESS_CALL(nanosleep),              Need::Time},
        {VELKORAN_PROCESS_CALL(times),                  Need::Time},
        {VELKORAN_PROCESS_CALL(restart_syscall),        Need::Time},
#ifdef SYS_time
        {VELKORAN_PROCESS_CALL(time),                   Need::Time},
#endif
#ifdef SYS_clock_gettime64
        {VELKORAN_PROCESS_CALL(clock_gettime64),        Need::Time},
        {VELKORAN_PROCESS_CALL(clock_getres_time64),    Need::Time},
        {VELKORAN_PROCESS_CALL(clock_nanosleep_time64), Need::Time},
#endif

        // Files, where Landlock lets it: the game's own, the interpreter's modules. A file it opened
        // for writing it may cut short (ftruncate).
        {VELKORAN_PROCESS_CALL(openat),                 Need::Files},
        {VELKORAN_PROCESS_CALL(lseek),                  Need::Files},
        {VELKORAN_PROCESS_CALL(pread64),                Need::Files},
        {VELKORAN_PROCESS_CALL(pwrite64),               Need::Files},
        {VELKORAN_PROCESS_CALL(statx),                  Need::Files},
        {VELKORAN_PROCESS_CALL(getdents64),             Need::Files},
        {VELKORAN_PROCESS_CALL(readlinkat),             Need::Files},
        {VELKORAN_PROCESS_CALL(faccessat),              Need::Files},
        {VELKORAN_PROCESS_CALL(faccessat2),             Need::Files},
        {VELKORAN_PROCESS_CALL(getcwd),                 Need::Files},
        {VELKORAN_PROCESS_CALL(chdir),                  Need::Files},
        {VELKORAN_PROCESS_CALL(fchdir),                 Need::Files},
        {VELKORAN_PROCESS_CALL(mkdirat),                Need::Files},
        {VELKORAN_PROCESS_CALL(unlinkat),               Need::Files},
        {VELKORAN_PROCESS_CALL(renameat2),              Need::Files},
        {VELKORAN_PROCESS_CALL(ftruncate),              Need::Files},
        {VELKORAN_PROCESS_CALL(fsync),                  Need::Files},
        {VELKORAN_PROCESS_CALL(fdatasync),              Need::Files},
        {VELKORAN_PROCESS_CALL(dup),                    Need::Files},
        {VELKORAN_PROCESS_CALL(dup3),                   Need::Files},
        {VELKORAN_PROCESS_CALL(fcntl),                  Need::Files,        descriptor_flags()},
#ifdef SYS_fcntl64
        {VELKORAN_PROCESS_CALL(fcntl64),                Need::Files,        descriptor_flags()},
#endif
#ifdef SYS_newfstatat
        {VELKORAN_PROCESS_CALL(newfstatat),             Need::Files},
#endif
#ifdef SYS_fstat
        {VELKORAN_PROCESS_CALL(fstat),                  Need::Files},
#endif
#ifdef SYS_fstatat64
        // The 32-bit machines' calls of 64-bit sizes.
        {VELKORAN_PROCESS_CALL(fstatat64),              Need::Files},
        {VELKORAN_PROCESS_CALL(fstat64),                Need::Files},
        {VELKORAN_PROCESS_CALL(stat64),                 Need::Files},
        {VELKORAN_PROCESS_CALL(lstat64),                Need::Files},
#endif
#ifdef SYS__llseek
        {VELKORAN_PROCESS_CALL(_llseek),                Need::Files},
#endif
#ifdef SYS_ftruncate64
        {VELKORAN_PROCESS_CALL(ftruncate64),            Need::Files},
#endif
#ifdef SYS_renameat
        {VELKORAN_PROCESS_CALL(renameat),               Need::Files},
#endif
#ifdef SYS_open
        // The older calls some machines keep beside the *at ones.
        {VELKORAN_PROCESS_CALL(open),                   Need::Files},
        {VELKORAN_PROCESS_CALL(stat),                   Need::Files},
        {VELKORAN_PROCESS_CALL(lstat),                  Need::Files},
        {VELKORAN_PROCESS_CALL(access),                 Need::Files},
        {VELKORAN_PROCESS_CALL(readlink),               Need::Files},
        {VELKORAN_PROCESS_CALL(mkdir),                  Need::Files},
        {VELKORAN_PROCESS_CALL(rmdir),                  Need::Files},
        {VELKORAN_PROCESS_CALL(unlink),                 Need::Files},
        {VELKORAN_PROCESS_CALL(rename),                 Need::Files},
        {VELKORAN_PROCESS_CALL(dup2),                   Need::Files},
#endif

        {VELKORAN_PROCESS_CALL(exit_group),             Need::End},
        {VELKORAN_PROCESS_CALL(exit),                   Need::End},
    };
}
// clang-format on

// The calls the program's policy for game code refuses by name (and their older or 32-bit forms),
// which answer EPERM rather than ENOSYS, so a refusal reads as one.
// clang-format off
std::vector<RefusedRule> refused_table() {
    return {
        // Links, pipes, FIFOs and device nodes.
        {VELKORAN_PROCESS_CALL(symlinkat)},
        {VELKORAN_PROCESS_CALL(linkat)},
        {VELKORAN_PROCESS_CALL(mknodat)},
        {VELKORAN_PROCESS_CALL(pipe2)},
#ifdef SYS_symlink
        {VELKORAN_PROCESS_CALL(symlink)},
        {VELKORAN_PROCESS_CALL(link)},
        {VELKORAN_PROCESS_CALL(mknod)},
        {VELKORAN_PROCESS_CALL(pipe)},
#endif
        // Modes, owners, times and extended attributes of files; truncating a file by its name.
        {VELKORAN_PROCESS_CALL(fchmodat)},
        {VELKORAN_PROCESS_CALL(fchmod)},
        {VELKORAN_PROCESS_CALL(fchownat)},
        {VELKORAN_PROCESS_CALL(fchown)},
        {VELKORAN_PROCESS_CALL(utimensat)},
        {VELKORAN_PROCESS_CALL(setxattr)},
        {VELKORAN_PROCESS_CALL(lsetxattr)},
        {VELKORAN_PROCESS_CALL(fsetxattr)},
        {VELKORAN_PROCESS_CALL(removexattr)},
        {VELKORAN_PROCESS_CALL(lremovexattr)},
        {VELKORAN_PROCESS_CALL(fremovexattr)},
        {VELKORAN_PROCESS_CALL(getxattr)},
        {VELKORAN_PROCESS_CALL(lgetxattr)},
        {VELKORAN_PROCESS_CALL(fgetxattr)},
        {VELKORAN_PROCESS_CALL(listxattr)},
        {VELKORAN_PROCESS_CALL(llistxattr)},
        {VELKORAN_PROCESS_CALL(flistxattr)},
        {VELKORAN_PROCESS_CALL(truncate)},
#ifdef SYS_fchmodat2
        {VELKORAN_PROCESS_CALL(fchmodat2)},
#endif
#ifdef SYS_chmod
        {VELKORAN_PROCESS_CALL(chmod)},
        {VELKORAN_PROCESS_CALL(chown)},
        {VELKORAN_PROCESS_CALL(lchown)},
        {VELKORAN_PROCESS_CALL(utimes)},
        {VELKORAN_PROCESS_CALL(futimesat)},
#endif
#ifdef SYS_utime
        {VELKORAN_PROCESS_CALL(utime)},
#endif
#ifdef SYS_chown32
        {VELKORAN_PROCESS_CALL(chown32)},
        {VELKORAN_PROCESS_CALL(lchown32)},
        {VELKORAN_PROCESS_CALL(fchown32)},
#endif
#ifdef SYS_truncate64
        {VELKORAN_PROCESS_CALL(truncate64)},
#endif
#ifdef SYS_utimensat_time64
        {VELKORAN_PROCESS_CALL(utimensat_time64)},
#endif
        // The permissions the process gives its files.
        {VELKORAN_PROCESS_CALL(umask)},
        // Programs, processes and threads.
        {VELKORAN_PROCESS_CALL(execve)},
        {VELKORAN_PROCESS_CALL(execveat)},
        {VELKORAN_PROCESS_CALL(clone)},
#ifdef SYS_clone3
        {VELKORAN_PROCESS_CALL(clone3)},
#endif
#ifdef SYS_fork
        {VELKORAN_PROCESS_CALL(fork)},
        {VELKORAN_PROCESS_CALL(vfork)},
#endif
        // Signals to others, queued, timed or by descriptor.
        {VELKORAN_PROCESS_CALL(kill)},
        {VELKORAN_PROCESS_CALL(rt_sigqueueinfo)},
        {VELKORAN_PROCESS_CALL(rt_tgsigqueueinfo)},
        {VELKORAN_PROCESS_CALL(timer_create)},
        {VELKORAN_PROCESS_CALL(setitimer)},
        {VELKORAN_PROCESS_CALL(pidfd_send_signal)},
        {VELKORAN_PROCESS_CALL(pidfd_open)},
        {VELKORAN_PROCESS_CALL(signalfd4)},
#ifdef SYS_alarm
        {VELKORAN_PROCESS_CALL(alarm)},
#endif
        // Network and sockets.
        {VELKORAN_PROCESS_CALL(socket)},
        {VELKORAN_PROCESS_CALL(socketpair)},
        {VELKORAN_PROCESS_CALL(connect)},
        {VELKORAN_PROCESS_CALL(bind)},
        {VELKORAN_PROCESS_CALL(listen)},
        {VELKORAN_PROCESS_CALL(accept4)},
#ifdef SYS_accept
        {VELKORAN_PROCESS_CALL(accept)},
#endif
#ifdef SYS_socketcall
        {VELKORAN_PROCESS_CALL(socketcall)},
#endif
        // The process's session, priorities, scheduling, processors, limits, credentials and switches.
        {VELKORAN_PROCESS_CALL(setsid)},
        {VELKORAN_PROCESS_CALL(setpgid)},
        {VELKORAN_PROCESS_CALL(setpriority)},
        {VELKORAN_PROCESS_CALL(sched_setaffinity)},
        {VELKORAN_PROCESS_CALL(sched_setscheduler)},
        {VELKORAN_PROCESS_CALL(sched_setparam)},
        {VELKORAN_PROCESS_CALL(sched_setattr)},
        {VELKORAN_PROCESS_CALL(setrlimit)},
        {VELKORAN_PROCESS_CALL(setuid)},
        {VELKORAN_PROCESS_CALL(setgid)},
        {VELKORAN_PROCESS_CALL(setreuid)},
        {VELKORAN_PROCESS_CALL(setregid)},
        {VELKORAN_PROCESS_CALL(setresuid)},
        {VELKORAN_PROCESS_CALL(setresgid)},
        {VELKORAN_PROCESS_CALL(setgroups)},
        {VELKORAN_PROCESS_CALL(setfsuid)},
        {VELKORAN_PROCESS_CALL(setfsgid)},
        {VELKORAN_PROCESS_CALL(capset)},
        {VELKORAN_PROCESS_CALL(prctl)},
        {VELKORAN_PROCESS_CALL(personality)},
        {VELKORAN_PROCESS_CALL(chroot)},
        {VELKORAN_PROCESS_CALL(ioprio_set)},
#ifdef SYS_setuid32
        {VELKORAN_PROCESS_CALL(setuid32)},
        {VELKORAN_PROCESS_CALL(setgid32)},
        {VELKORAN_PROCESS_CALL(setreuid32)},
        {VELKORAN_PROCESS_CALL(setregid32)},
        {VELKORAN_PROCESS_CALL(setresuid32)},
        {VELKORAN_PROCESS_CALL(setresgid32)},
        {VELKORAN_PROCESS_CALL(setgroups32)},
        {VELKORAN_PROCESS_CALL(setfsuid32)},
        {VELKORAN_PROCESS_CALL(setfsgid32)},
#endif
        // Memory files.
        {VELKORAN_PROCESS_CALL(memfd_create)},
        // Other processes' memory.
        {VELKORAN_PROCESS_CALL(ptrace)},
        {VELKORAN_PROCESS_CALL(process_vm_readv)},
        {VELKORAN_PROCESS_CALL(process_vm_writev)},
        {VELKORAN_PROCESS_CALL(pidfd_getfd)},
        {VELKORAN_PROCESS_CALL(kcmp)},
        // The kernel's other facilities: namespaces, mounts, keys, BPF, io_uring, modules, clocks.
        {VELKORAN_PROCESS_CALL(unshare)},
        {VELKORAN_PROCESS_CALL(setns)},
        {VELKORAN_PROCESS_CALL(mount)},
        {VELKORAN_PROCESS_CALL(umount2)},
        {VELKORAN_PROCESS_CALL(pivot_root)},
        {VELKORAN_PROCESS_CALL(open_tree)},
        {VELKORAN_PROCESS_CALL(move_mount)},
        {VELKORAN_PROCESS_CALL(fsopen)},
        {VELKORAN_PROCESS_CALL(fsmount)},
        {VELKORAN_PROCESS_CALL(keyctl)},
        {VELKORAN_PROCESS_CALL(add_key)},
        {VELKORAN_PROCESS_CALL(request_key)},
        {VELKORAN_PROCESS_CALL(bpf)},
        {VELKORAN_PROCESS_CALL(perf_event_open)},
        {VELKORAN_PROCESS_CALL(userfaultfd)},
        {VELKORAN_PROCESS_CALL(io_uring_setup)},
        {VELKORAN_PROCESS_CALL(io_uring_enter)},
        {VELKORAN_PROCESS_CALL(io_uring_register)},
        {VELKORAN_PROCESS_CALL(init_module)},
        {VELKORAN_PROCESS_CALL(finit_module)},
        {VELKORAN_PROCESS_CALL(delete_module)},
        {VELKORAN_PROCESS_CALL(clock_settime)},
        {VELKORAN_PROCESS_CALL(clock_adjtime)},
        {VELKORAN_PROCESS_CALL(settimeofday)},
        {VELKORAN_PROCESS_CALL(adjtimex)},
        // Functions of os no game needs.
        {VELKORAN_PROCESS_CALL(eventfd2)},
        {VELKORAN_PROCESS_CALL(wait4)},
        {VELKORAN_PROCESS_CALL(waitid)},
        {VELKORAN_PROCESS_CALL(sync)},
#ifdef SYS_sendfile
        {VELKORAN_PROCESS_CALL(sendfile)},
#endif
#ifdef SYS_sendfile64
        {VELKORAN_PROCESS_CALL(sendfile64)},
#endif
#ifdef SYS_eventfd
        {VELKORAN_PROCESS_CALL(eventfd)},
#endif
    };
}

// clang-format on

#undef VELKORAN_PROCESS_CALL

std::string with_reason(std::string_view what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

// A number from /proc/self/status ("Threads:", say); -1 when it cannot be read.
long long process_status_value(std::string_view key) {
    const StdioFile status = open_stdio_file("/proc/self/status", "r");
    if (!status) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, status.get()) != nullptr) {
        const std::string_view line(buffer);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            return std::strtoll(buffer + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

bool close_descriptors_from(unsigned first, unsigned last) {
    if (first > last) return true;
    if (::syscall(SYS_close_range, first, last, 0U) == 0) return true;
    if (errno != ENOSYS) return false;
    // Before Linux 5.9: one by one, up to the highest number the table may hold.
    rlimit limit{};
    const unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max < 1048576
                             ? static_cast<unsigned>(limit.rlim_max)
                             : 1048576U;
    for (unsigned fd = first; fd <= last && fd < end; ++fd)
        ::close(static_cast<int>(fd));
    return true;
}

bool set_limit(int resource, rlim_t value) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) return false;
    // Never above what the process has: an unprivileged process may not raise its hard limit.
    value = std::min(value, limit.rlim_max);
    limit.rlim_cur = value;
    limit.rlim_max = value;
    return ::setrlimit(resource, &limit) == 0;
}

// The address space the process may have: what it has now, the scripts' limit with the allocators'
// slack, and the interpreter's headroom.
std::uint64_t address_space_limit(std::uint64_t memory_bytes, std::uint64_t in_use_bytes) {
    return in_use_bytes + memory_bytes + memory_bytes / 100 * ProcessConfinement::kAllocatorSlackPercent +
           ProcessConfinement::kInterpreterHeadroomBytes;
}

// The address space in use; when /proc cannot tell, a generous guess of an interpreter's.
std::uint64_t address_space_in_use() {
    constexpr std::uint64_t kGuessBytes = 256ULL << 20;
    const StdioFile statm = open_stdio_file("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (!statm || std::fscanf(statm.get(), "%llu", &pages) != 1) return kGuessBytes;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The limits; empty, or what failed.
std::string apply_limits(const ProcessConfinement::Plan& plan, std::uint64_t in_use_bytes,
                         ProcessConfinement::Result& result) {
    struct Limit {
        int resource;
        rlim_t value;
        const char* name;
    };
    std::vector<Limit> limits = {
        {RLIMIT_CORE, 0, "RLIMIT_CORE"},
        {RLIMIT_NPROC, 0, "RLIMIT_NPROC"},
        {RLIMIT_NOFILE, ProcessConfinement::kMaxDescriptors, "RLIMIT_NOFILE"},
        {RLIMIT_FSIZE, ProcessConfinement::kMaxFileBytes, "RLIMIT_FSIZE"},
    };
    // Under the address sanitizer the address space in use holds its shadow memory and its allocator's
    // reserved range: blocks up to 128 KiB come from that range and go past the bound unseen, larger
    // ones (and the interpreter's arenas) count as in any build.
    if (plan.memory_bytes > 0) {
        result.address_space_bytes = address_space_limit(plan.memory_bytes, in_use_bytes);
        limits.push_back({RLIMIT_AS, static_cast<rlim_t>(result.address_space_bytes), "RLIMIT_AS"});
    }
    for (const Limit& limit : limits) {
        if (!set_limit(limit.resource, limit.value))
            return with_reason(std::string("the limit ") + limit.name, errno);
    }
    // A write past the file size limit fails with EFBIG instead of ending the process.
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return with_reason("SIGXFSZ", errno);
    return {};
}

// Landlock; empty, or what failed.
std::string apply_landlock(const ProcessConfinement::Plan& plan, ProcessConfinement::Result& result) {
    const Landlock::Outcome outcome = Landlock::restrict_self(plan.game_folder, plan.readable);
    switch (outcome.status) {
        case Landlock::Status::Missing:
            result.missing.push_back(
                with_reason("Landlock: reads and writes are not confined", outcome.error));
            return {};
        case Landlock::Status::Refused:
            return with_reason(std::string("Landlock refused its ") + outcome.step, outcome.error);
        case Landlock::Status::Applied:
            break;
    }
    result.landlock_abi = outcome.abi;
    // A readable place that does not exist is no matter; any other the process would miss.
    for (const Landlock::Place& place : outcome.refused) {
        if (place.error != ENOENT || place.path == plan.game_folder) {
            return with_reason("Landlock refused the place '" + place.path.string() + "'", place.error);
        }
    }
    return {};
}

std::vector<sock_filter> process_filter(int channel_fd) {
    SeccompFilter filter(SeccompFilter::answer_errno(EPERM));
    for (const CallRule& rule : call_table(static_cast<std::uint32_t>(channel_fd)))
        filter.allow(rule.number, rule.when);
    for (const RefusedRule& rule : refused_table())
        filter.answer(rule.number, SeccompFilter::answer_errno(EPERM));
    return filter.finish(SeccompFilter::answer_errno(ENOSYS));
}

// The filter; empty, or what failed.
std::string apply_seccomp(const ProcessConfinement::Plan& plan, ProcessConfinement::Result& result) {
    if (SeccompFilter::audit_arch() == 0) {
        result.missing.push_back("a system call filter: none is made for this machine");
        return {};
    }
    std::vector<sock_filter> code = process_filter(plan.channel_fd);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // One thread: no SECCOMP_FILTER_FLAG_TSYNC.
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) == 0) {
        result.seccomp = true;
        return {};
    }
    const int error = errno;
    // A kernel without filters answers ENOSYS, or EINVAL as it does for a filter it cannot take: it
    // also cannot tell which answers a filter may give.
    std::uint32_t action = SECCOMP_RET_ERRNO;
    if (error == ENOSYS ||
        (error == EINVAL && ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0U, &action) != 0)) {
        result.missing.push_back(with_reason("a system call filter: calls are not confined", error));
        return {};
    }
    return with_reason("the kernel refused the system call filter", error);
}

}  // namespace

ProcessConfinement::Preparation ProcessConfinement::prepare(
    int channel_fd, std::span<const std::pair<std::string, std::string>> environment) {
    Preparation preparation;
    const auto fail = [&](std::string_view what, int error) {
        preparation.failure = with_reason(what, error);
        return preparation;
    };
    if (channel_fd >= 0 && channel_fd <= STDERR_FILENO)
        return fail("the channel is a standard descriptor", EBADF);
    const bool closed = channel_fd < 0
                            ? close_descriptors_from(0, UINT_MAX)
                            : close_descriptors_from(0, static_cast<unsigned>(channel_fd) - 1) &&
                                  close_descriptors_from(static_cast<unsigned>(channel_fd) + 1, UINT_MAX);
    if (!closed) return fail("cannot close the descriptors it was given", errno);
    for (int slot = STDIN_FILENO; slot <= STDERR_FILENO; ++slot) {
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd != slot) return fail("cannot open /dev/null", fd < 0 ? errno : EBADF);
    }
    if (::clearenv() != 0) return fail("cannot clear the environment", errno);
    for (const auto& [name, value] : environment) {
        if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail("cannot set '" + name + "'", errno);
    }
    ::umask(022);
    std::setlocale(LC_ALL, "C");
    // The time zone is read now: once confined the process sees no /etc.
    ::tzset();
    // Already a group's leader: it then has its group, if not its session.
    ::setsid();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("no_new_privs", errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return fail("no death signal", errno);
    // Its parent ended before the death signal was asked for: the channel's other end is closed.
    if (channel_fd >= 0) {
        pollfd channel{channel_fd, POLLRDHUP, 0};
        if (::poll(&channel, 1, 0) < 0) return fail("cannot poll the channel", errno);
        if (channel.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
            return fail("the channel is closed: the program ended", EPIPE);
        }
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail("still dumpable", errno);
    if (!set_limit(RLIMIT_CORE, 0)) return fail("the limit RLIMIT_CORE", errno);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP keep theirs; the C library's own (for its threads) refuse with EINVAL.
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return fail("cannot clear the signal mask", errno);
    preparation.ok = true;
    return preparation;
}

ProcessConfinement::Result ProcessConfinement::confine(const Plan& plan) {
    Result result;
    const auto fail = [&](std::string failure) {
        result.failure = std::move(failure);
        return result;
    };
    // Landlock and the namespace take the calling thread alone, and the filter would too.
    const long long threads = process_status_value("Threads");
    if (threads > 1)
        return fail("the process has " + std::to_string(threads) + " threads: confine it while it has one");
    // Its paths are read in the namespace and after the move to the game folder: relative ones would
    // lead elsewhere.
    if (!plan.game_folder.is_absolute() ||
        std::any_of(plan.readable.begin(), plan.readable.end(),
                    [](const std::filesystem::path& place) { return !place.is_absolute(); })) {
        return fail("its places must be absolute paths");
    }
    const std::uint64_t in_use_bytes = address_space_in_use();

    std::vector<PrivateRoot::Place> places = {{plan.game_folder, true}};
    for (const std::filesystem::path& place : plan.readable)
        places.push_back({place, false});
    const PrivateRoot::Outcome root = PrivateRoot::make(places);
    switch (root.status) {
        case PrivateRoot::Status::Made:
            result.mount_namespace = true;
            break;
        case PrivateRoot::Status::Refused:
            result.missing.push_back(
                "a mount namespace of its own: stat, access and readlink reach outside: " + root.failure);
            break;
        case PrivateRoot::Status::Failed:
            return fail(root.failure);
    }
    if (::chdir(plan.game_folder.c_str()) != 0) {
        return fail(with_reason("cannot go to the game folder '" + plan.game_folder.string() + "'", errno));
    }
    if (std::string failure = apply_limits(plan, in_use_bytes, result); !failure.empty())
        return fail(failure);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(with_reason("no_new_privs", errno));
    if (std::string failure = apply_landlock(plan, result); !failure.empty()) return fail(failure);
    if (std::string failure = apply_seccomp(plan, result); !failure.empty()) return fail(failure);
    result.ok = true;
    return result;
}

std::vector<ProcessConfinement::AllowedCall> ProcessConfinement::allowed_calls() {
    std::vector<AllowedCall> calls;
    for (const CallRule& rule : call_table(3))
        calls.push_back({rule.name, rule.number, !rule.when.empty(), need_text(rule.need)});
    return calls;
}

std::vector<ProcessConfinement::RefusedCall> ProcessConfinement::refused_calls() {
    std::vector<RefusedCall> calls;
    for (const RefusedRule& rule : refused_table())
        calls.push_back({rule.name, rule.number});
    return calls;
}

}  // namespace velkoran
