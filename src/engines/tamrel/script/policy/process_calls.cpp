#include "engines/tamrel/script/policy/process_calls.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <termios.h>

#include <cstdint>

namespace tamrel::script {

namespace {

using velkoran::SeccompFilter;
using Check = SeccompFilter::Check;
using Alternative = SeccompFilter::Alternative;
using Need = CallNeed;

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

}  // namespace

std::string_view call_need_text(CallNeed need) {
    switch (need) {
        case CallNeed::Nobody:
            return "nobody";
        case CallNeed::Interpreter:
            return "the interpreter";
        case CallNeed::Allocator:
            return "the C library's allocator";
        case CallNeed::Channel:
            return "the channel";
        case CallNeed::Files:
            return "file access the game may do";
        case CallNeed::Time:
            return "time";
        case CallNeed::Faults:
            return "faults";
        case CallNeed::End:
            return "its end";
    }
    return "";
}

#define CALL(name) #name, SYS_##name

// What the script process's work makes once confined, who needs it, and the arguments it may take (none
// said: any), each call taken in part naming the row of the policy that the arguments it does not take
// hold. Found by tracing (`strace -f`) the interpreter doing what game scripts do after its start:
// importing the pure standard modules, reading, writing, listing, renaming and removing files and
// folders in its game folder, cutting a file short, sleeping, asking the time, failing a large
// allocation, recursing deeply; and the script process's own work with its channel. Then the calls the
// policy refuses by name (and their older or 32-bit forms), which answer EPERM rather than as a call off
// the table, so a refusal reads as one, each naming its row. A call only some architectures have is
// listed where it is defined.
//
// A call off the table answers ENOSYS, as on a kernel without it: the C library then falls back to an
// older call where it has one. In the tests' build of the script process it ends the process instead
// (SIGSYS; the kernel's log names the call), so that a C library or an interpreter that starts making a
// new call shows in the tests. To add a call: make sure the process's own work needs it (not game code
// wanting more reach), give it the narrowest arguments that serve, and if game code can now do
// something new, add its row to the policy (confinement_policy.cpp) and the README.
// clang-format off
std::vector<ProcessCall> process_calls(int channel_fd) {
    const auto channel = static_cast<std::uint32_t>(channel_fd);
    return {
        // call                             who needs it        the row it holds        arguments
        // The channel, a stream socket: read and written as a file.
        {CALL(read),                        Need::Channel},
        {CALL(write),                       Need::Channel},
        {CALL(readv),                       Need::Channel},
        {CALL(writev),                      Need::Channel},
        {CALL(ppoll),                       Need::Channel},
#ifdef SYS_poll
        {CALL(poll),                        Need::Channel},
#endif
#ifdef SYS_ppoll_time64
        {CALL(ppoll_time64),                Need::Channel},
#endif
        {CALL(close),                       Need::Channel},
        // The interpreter's closerange: close's reach, for a range of its own descriptors.
        {CALL(close_range),                 Need::Channel},
        // (i386's C library sends messages through socketcall, which is refused: read and write serve.)
        {CALL(recvmsg),                     Need::Channel,      "program_descriptors",  on_channel(channel)},
        {CALL(sendmsg),                     Need::Channel,      "program_descriptors",  on_channel(channel)},

        // Memory.
        {CALL(brk),                         Need::Allocator},
#if defined(__s390x__)
        // Its arguments are in memory there, where the filter cannot read them.
        {CALL(mmap),                        Need::Allocator},
#elif defined(SYS_mmap) && !defined(__i386__)
        // (i386's is the old call of arguments in memory, 32-bit ARM has none: mmap2 serves both.)
        {CALL(mmap),                        Need::Allocator,    "native_code",          not_executable(2)},
#endif
#ifdef SYS_mmap2
        {CALL(mmap2),                       Need::Allocator,    "native_code",          not_executable(2)},
#endif
        {CALL(mprotect),                    Need::Allocator,    "native_code",          not_executable(2)},
        {CALL(munmap),                      Need::Allocator},
        {CALL(mremap),                      Need::Allocator},
        {CALL(madvise),                     Need::Allocator},

        // The interpreter: its locks (never contended with one thread, but they may ask), the hash
        // seed and random's, who it is and its limits (the stack's), asked only.
        {CALL(futex),                       Need::Interpreter,  "",                     wait_or_wake()},
#ifdef SYS_futex_time64
        {CALL(futex_time64),                Need::Interpreter,  "",                     wait_or_wake()},
#endif
        {CALL(getrandom),                   Need::Interpreter},
        {CALL(getuid),                      Need::Interpreter},
        // os.getppid, which the boundary lets game code ask: the program's id, which reaches nothing.
        {CALL(getppid),                     Need::Interpreter},
        {CALL(geteuid),                     Need::Interpreter},
        {CALL(getgid),                      Need::Interpreter},
        {CALL(getegid),                     Need::Interpreter},
#ifdef SYS_getuid32
        {CALL(getuid32),                    Need::Interpreter},
        {CALL(geteuid32),                   Need::Interpreter},
        {CALL(getgid32),                    Need::Interpreter},
        {CALL(getegid32),                   Need::Interpreter},
#endif
        {CALL(prlimit64),                   Need::Interpreter,  "process",              limit_asked()},
#ifdef SYS_getrlimit
        {CALL(getrlimit),                   Need::Interpreter},
#endif
#ifdef SYS_ugetrlimit
        {CALL(ugetrlimit),                  Need::Interpreter},
#endif
        // Asked as each file opens.
        {CALL(ioctl),                       Need::Interpreter,  "terminal",             terminal_asked()},

        // Faults: raise() and abort() (a fault signal to itself), a handler's return.
        {CALL(rt_sigaction),                Need::Faults,       "signals",              handler_asked()},
        {CALL(rt_sigprocmask),              Need::Faults,       "signals",              mask_stricter()},
        {CALL(getpid),                      Need::Faults},
        {CALL(gettid),                      Need::Faults},
        {CALL(tgkill),                      Need::Faults,       "signals",              fault_to_itself()},
        {CALL(tkill),                       Need::Faults,       "signals",              fault_to_this_thread()},
        {CALL(rt_sigreturn),                Need::Faults},
#ifdef SYS_sigreturn
        {CALL(sigreturn),                   Need::Faults},
#endif
#ifdef __SANITIZE_ADDRESS__
        // The address sanitizer's runtime reports on a stack of its own.
        {CALL(sigaltstack),                 Need::Faults},
#endif

        // Time.
        {CALL(clock_gettime),               Need::Time},
        {CALL(clock_getres),                Need::Time},
        {CALL(gettimeofday),                Need::Time},
        {CALL(clock_nanosleep),             Need::Time},
        {CALL(nanosleep),                   Need::Time},
        {CALL(times),                       Need::Time},
        {CALL(restart_syscall),             Need::Time},
#ifdef SYS_time
        {CALL(time),                        Need::Time},
#endif
#ifdef SYS_clock_gettime64
        {CALL(clock_gettime64),             Need::Time},
        {CALL(clock_getres_time64),         Need::Time},
        {CALL(clock_nanosleep_time64),      Need::Time},
#endif

        // Files, where Landlock lets it: the game's own, the interpreter's modules. A file it opened
        // for writing it may cut short (ftruncate).
        {CALL(openat),                      Need::Files},
#ifdef SYS_openat2
        // The boundary's walk beneath the game folder (RESOLVE_BENEATH): openat's reach, no more.
        {CALL(openat2),                     Need::Files},
#endif
        {CALL(lseek),                       Need::Files},
        {CALL(pread64),                     Need::Files},
        {CALL(pwrite64),                    Need::Files},
        {CALL(statx),                       Need::Files},
        {CALL(getdents64),                  Need::Files},
        {CALL(readlinkat),                  Need::Files},
        {CALL(faccessat),                   Need::Files},
        {CALL(faccessat2),                  Need::Files},
        {CALL(getcwd),                      Need::Files},
        {CALL(chdir),                       Need::Files},
        {CALL(fchdir),                      Need::Files},
        {CALL(mkdirat),                     Need::Files},
        {CALL(unlinkat),                    Need::Files},
        {CALL(renameat2),                   Need::Files},
        {CALL(ftruncate),                   Need::Files},
        {CALL(fsync),                       Need::Files},
        {CALL(fdatasync),                   Need::Files},
        {CALL(dup),                         Need::Files},
        {CALL(dup3),                        Need::Files},
        {CALL(fcntl),                       Need::Files,        "file_signals",         descriptor_flags()},
#ifdef SYS_fcntl64
        {CALL(fcntl64),                     Need::Files,        "file_signals",         descriptor_flags()},
#endif
#ifdef SYS_newfstatat
        {CALL(newfstatat),                  Need::Files},
#endif
#ifdef SYS_fstat
        {CALL(fstat),                       Need::Files},
#endif
#ifdef SYS_fstatat64
        // The 32-bit machines' calls of 64-bit sizes.
        {CALL(fstatat64),                   Need::Files},
        {CALL(fstat64),                     Need::Files},
        {CALL(stat64),                      Need::Files},
        {CALL(lstat64),                     Need::Files},
#endif
#ifdef SYS__llseek
        {CALL(_llseek),                     Need::Files},
#endif
#ifdef SYS_ftruncate64
        {CALL(ftruncate64),                 Need::Files},
#endif
#ifdef SYS_renameat
        {CALL(renameat),                    Need::Files},
#endif
#ifdef SYS_open
        // The older calls some machines keep beside the *at ones.
        {CALL(open),                        Need::Files},
        {CALL(stat),                        Need::Files},
        {CALL(lstat),                       Need::Files},
        {CALL(access),                      Need::Files},
        {CALL(readlink),                    Need::Files},
        {CALL(mkdir),                       Need::Files},
        {CALL(rmdir),                       Need::Files},
        {CALL(unlink),                      Need::Files},
        {CALL(rename),                      Need::Files},
        {CALL(dup2),                        Need::Files},
#endif

        {CALL(exit_group),                  Need::End},
        {CALL(exit),                        Need::End},

        // Refused by name.
        // Links, pipes, FIFOs and device nodes.
        {CALL(symlinkat),                   Need::Nobody,       "links_and_nodes"},
        {CALL(linkat),                      Need::Nobody,       "links_and_nodes"},
        {CALL(mknodat),                     Need::Nobody,       "links_and_nodes"},
        {CALL(pipe2),                       Need::Nobody,       "links_and_nodes"},
#ifdef SYS_symlink
        {CALL(symlink),                     Need::Nobody,       "links_and_nodes"},
        {CALL(link),                        Need::Nobody,       "links_and_nodes"},
        {CALL(mknod),                       Need::Nobody,       "links_and_nodes"},
        {CALL(pipe),                        Need::Nobody,       "links_and_nodes"},
#endif
        // Modes, owners, times and extended attributes of files; truncating a file by its name.
        {CALL(fchmodat),                    Need::Nobody,       "file_attributes"},
        {CALL(fchmod),                      Need::Nobody,       "file_attributes"},
        {CALL(fchownat),                    Need::Nobody,       "file_attributes"},
        {CALL(fchown),                      Need::Nobody,       "file_attributes"},
        {CALL(utimensat),                   Need::Nobody,       "file_attributes"},
        {CALL(setxattr),                    Need::Nobody,       "file_attributes"},
        {CALL(lsetxattr),                   Need::Nobody,       "file_attributes"},
        {CALL(fsetxattr),                   Need::Nobody,       "file_attributes"},
        {CALL(removexattr),                 Need::Nobody,       "file_attributes"},
        {CALL(lremovexattr),                Need::Nobody,       "file_attributes"},
        {CALL(fremovexattr),                Need::Nobody,       "file_attributes"},
        {CALL(getxattr),                    Need::Nobody,       "file_attributes"},
        {CALL(lgetxattr),                   Need::Nobody,       "file_attributes"},
        {CALL(fgetxattr),                   Need::Nobody,       "file_attributes"},
        {CALL(listxattr),                   Need::Nobody,       "file_attributes"},
        {CALL(llistxattr),                  Need::Nobody,       "file_attributes"},
        {CALL(flistxattr),                  Need::Nobody,       "file_attributes"},
        {CALL(truncate),                    Need::Nobody,       "file_attributes"},
#ifdef SYS_fchmodat2
        {CALL(fchmodat2),                   Need::Nobody,       "file_attributes"},
#endif
#ifdef SYS_chmod
        {CALL(chmod),                       Need::Nobody,       "file_attributes"},
        {CALL(chown),                       Need::Nobody,       "file_attributes"},
        {CALL(lchown),                      Need::Nobody,       "file_attributes"},
        {CALL(utimes),                      Need::Nobody,       "file_attributes"},
        {CALL(futimesat),                   Need::Nobody,       "file_attributes"},
#endif
#ifdef SYS_utime
        {CALL(utime),                       Need::Nobody,       "file_attributes"},
#endif
#ifdef SYS_chown32
        {CALL(chown32),                     Need::Nobody,       "file_attributes"},
        {CALL(lchown32),                    Need::Nobody,       "file_attributes"},
        {CALL(fchown32),                    Need::Nobody,       "file_attributes"},
#endif
#ifdef SYS_truncate64
        {CALL(truncate64),                  Need::Nobody,       "file_attributes"},
#endif
#ifdef SYS_utimensat_time64
        {CALL(utimensat_time64),            Need::Nobody,       "file_attributes"},
#endif
        // The permissions the process gives its files.
        {CALL(umask),                       Need::Nobody,       "umask"},
        // Programs, processes and threads.
        {CALL(execve),                      Need::Nobody,       "programs_and_threads"},
        {CALL(execveat),                    Need::Nobody,       "programs_and_threads"},
        {CALL(clone),                       Need::Nobody,       "programs_and_threads"},
#ifdef SYS_clone3
        {CALL(clone3),                      Need::Nobody,       "programs_and_threads"},
#endif
#ifdef SYS_fork
        {CALL(fork),                        Need::Nobody,       "programs_and_threads"},
        {CALL(vfork),                       Need::Nobody,       "programs_and_threads"},
#endif
        // Signals to others, queued, timed or by descriptor.
        {CALL(kill),                        Need::Nobody,       "signals"},
        {CALL(rt_sigqueueinfo),             Need::Nobody,       "signals"},
        {CALL(rt_tgsigqueueinfo),           Need::Nobody,       "signals"},
        {CALL(timer_create),                Need::Nobody,       "signals"},
        {CALL(setitimer),                   Need::Nobody,       "signals"},
        {CALL(pidfd_send_signal),           Need::Nobody,       "signals"},
        {CALL(pidfd_open),                  Need::Nobody,       "signals"},
        {CALL(signalfd4),                   Need::Nobody,       "signals"},
#ifdef SYS_alarm
        {CALL(alarm),                       Need::Nobody,       "signals"},
#endif
        // Network and sockets.
        {CALL(socket),                      Need::Nobody,       "network"},
        {CALL(socketpair),                  Need::Nobody,       "network"},
        {CALL(connect),                     Need::Nobody,       "network"},
        {CALL(bind),                        Need::Nobody,       "network"},
        {CALL(listen),                      Need::Nobody,       "network"},
        {CALL(accept4),                     Need::Nobody,       "network"},
#ifdef SYS_accept
        {CALL(accept),                      Need::Nobody,       "network"},
#endif
#ifdef SYS_socketcall
        {CALL(socketcall),                  Need::Nobody,       "network"},
#endif
        // The process's session, priorities, scheduling, processors, limits, credentials and switches.
        {CALL(setsid),                      Need::Nobody,       "process"},
        {CALL(setpgid),                     Need::Nobody,       "process"},
        {CALL(setpriority),                 Need::Nobody,       "process"},
        {CALL(sched_setaffinity),           Need::Nobody,       "process"},
        {CALL(sched_setscheduler),          Need::Nobody,       "process"},
        {CALL(sched_setparam),              Need::Nobody,       "process"},
        {CALL(sched_setattr),               Need::Nobody,       "process"},
        {CALL(setrlimit),                   Need::Nobody,       "process"},
        {CALL(setuid),                      Need::Nobody,       "process"},
        {CALL(setgid),                      Need::Nobody,       "process"},
        {CALL(setreuid),                    Need::Nobody,       "process"},
        {CALL(setregid),                    Need::Nobody,       "process"},
        {CALL(setresuid),                   Need::Nobody,       "process"},
        {CALL(setresgid),                   Need::Nobody,       "process"},
        {CALL(setgroups),                   Need::Nobody,       "process"},
        {CALL(setfsuid),                    Need::Nobody,       "process"},
        {CALL(setfsgid),                    Need::Nobody,       "process"},
        {CALL(capset),                      Need::Nobody,       "process"},
        {CALL(prctl),                       Need::Nobody,       "process"},
        {CALL(personality),                 Need::Nobody,       "process"},
        {CALL(chroot),                      Need::Nobody,       "process"},
        {CALL(ioprio_set),                  Need::Nobody,       "process"},
#ifdef SYS_setuid32
        {CALL(setuid32),                    Need::Nobody,       "process"},
        {CALL(setgid32),                    Need::Nobody,       "process"},
        {CALL(setreuid32),                  Need::Nobody,       "process"},
        {CALL(setregid32),                  Need::Nobody,       "process"},
        {CALL(setresuid32),                 Need::Nobody,       "process"},
        {CALL(setresgid32),                 Need::Nobody,       "process"},
        {CALL(setgroups32),                 Need::Nobody,       "process"},
        {CALL(setfsuid32),                  Need::Nobody,       "process"},
        {CALL(setfsgid32),                  Need::Nobody,       "process"},
#endif
        // Memory files.
        {CALL(memfd_create),                Need::Nobody,       "memory_files"},
        // Other processes' memory.
        {CALL(ptrace),                      Need::Nobody,       "other_processes"},
        {CALL(process_vm_readv),            Need::Nobody,       "other_processes"},
        {CALL(process_vm_writev),           Need::Nobody,       "other_processes"},
        {CALL(pidfd_getfd),                 Need::Nobody,       "other_processes"},
        {CALL(kcmp),                        Need::Nobody,       "other_processes"},
        // The kernel's other facilities: namespaces, mounts, keys, BPF, io_uring, modules, clocks.
        {CALL(unshare),                     Need::Nobody,       "kernel_facilities"},
        {CALL(setns),                       Need::Nobody,       "kernel_facilities"},
        {CALL(mount),                       Need::Nobody,       "kernel_facilities"},
        {CALL(umount2),                     Need::Nobody,       "kernel_facilities"},
        {CALL(pivot_root),                  Need::Nobody,       "kernel_facilities"},
        {CALL(open_tree),                   Need::Nobody,       "kernel_facilities"},
        {CALL(move_mount),                  Need::Nobody,       "kernel_facilities"},
        {CALL(fsopen),                      Need::Nobody,       "kernel_facilities"},
        {CALL(fsmount),                     Need::Nobody,       "kernel_facilities"},
        {CALL(keyctl),                      Need::Nobody,       "kernel_facilities"},
        {CALL(add_key),                     Need::Nobody,       "kernel_facilities"},
        {CALL(request_key),                 Need::Nobody,       "kernel_facilities"},
        {CALL(bpf),                         Need::Nobody,       "kernel_facilities"},
        {CALL(perf_event_open),             Need::Nobody,       "kernel_facilities"},
        {CALL(userfaultfd),                 Need::Nobody,       "kernel_facilities"},
        {CALL(io_uring_setup),              Need::Nobody,       "kernel_facilities"},
        {CALL(io_uring_enter),              Need::Nobody,       "kernel_facilities"},
        {CALL(io_uring_register),           Need::Nobody,       "kernel_facilities"},
        {CALL(init_module),                 Need::Nobody,       "kernel_facilities"},
        {CALL(finit_module),                Need::Nobody,       "kernel_facilities"},
        {CALL(delete_module),               Need::Nobody,       "kernel_facilities"},
        {CALL(clock_settime),               Need::Nobody,       "kernel_facilities"},
        {CALL(clock_adjtime),               Need::Nobody,       "kernel_facilities"},
        {CALL(settimeofday),                Need::Nobody,       "kernel_facilities"},
        {CALL(adjtimex),                    Need::Nobody,       "kernel_facilities"},
        // Functions of os no game needs.
        {CALL(eventfd2),                    Need::Nobody,       "unlisted_os"},
        {CALL(wait4),                       Need::Nobody,       "unlisted_os"},
        {CALL(waitid),                      Need::Nobody,       "unlisted_os"},
        {CALL(sync),                        Need::Nobody,       "unlisted_os"},
#ifdef SYS_sendfile
        {CALL(sendfile),                    Need::Nobody,       "unlisted_os"},
#endif
#ifdef SYS_sendfile64
        {CALL(sendfile64),                  Need::Nobody,       "unlisted_os"},
#endif
#ifdef SYS_eventfd
        {CALL(eventfd),                     Need::Nobody,       "unlisted_os"},
#endif
    };
}
// clang-format on

#undef CALL

}  // namespace tamrel::script
