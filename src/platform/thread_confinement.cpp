#include "platform/thread_confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/log.h"

namespace velkoran {

namespace {

// Landlock's rights by the kernel's numbering: the build's headers may be older than the kernel the
// program runs on, and the newer rights are used whenever the kernel offers them.
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t kFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t kFsMakeChar = 1ULL << 6;
constexpr std::uint64_t kFsMakeDir = 1ULL << 7;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsMakeSock = 1ULL << 9;
constexpr std::uint64_t kFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t kFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t kFsMakeSym = 1ULL << 12;
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The ruleset's attributes as the newest kernels read them; older ones are given a shorter prefix.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

// Reading files and listing folders is not handled, so it stays allowed everywhere.
std::uint64_t handled_fs_rights(int abi) {
    std::uint64_t rights = kFsExecute | kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeChar |
                           kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) rights |= kFsRefer;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

// System call numbers newer than the oldest headers the program builds with; new calls share their
// numbers across architectures.
constexpr int kNrFchmodat2 = 452;
constexpr int kNrLsmSetSelfAttr = 460;
constexpr int kNrSetxattrat = 463;
constexpr int kNrRemovexattrat = 466;
constexpr int kNrOpenTreeAttr = 467;
constexpr int kNrFileSetattr = 469;

constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Where a system call's argument lies in the data a filter reads (the low half on little-endian).
constexpr std::uint32_t arg_low(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}
constexpr std::uint32_t arg_high(int index) {
    return arg_low(index) + 4;
}

// A filter of blocks that each end in a return, so that no jump reaches further than a block.
class FilterBuilder {
  public:
    void refuse(int nr) {
        equal_else_skip(nr, 1);
        ret(kRefused);
    }
    void refuse(std::initializer_list<int> numbers) {
        for (const int nr : numbers)
            refuse(nr);
    }
    // Allowed only when argument `index` (its low 32 bits) is each value given.
    void allow_only_with(int nr, std::initializer_list<std::pair<int, std::uint32_t>> arguments) {
        const std::uint8_t block = static_cast<std::uint8_t>(2 * arguments.size() + 2);
        equal_else_skip(nr, block);
        std::uint8_t left = block - 2;
        for (const auto& [index, value] : arguments) {
            load(arg_low(index));
            // On a mismatch, on to the refusal at the block's end.
            code_.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, static_cast<std::uint8_t>(left - 1)));
            left = static_cast<std::uint8_t>(left - 2);
        }
        ret(SECCOMP_RET_ALLOW);
        ret(kRefused);
    }
    // Allowed only when the pointer argument `index` is null: asking, not changing.
    void allow_only_null(int nr, int index) {
        equal_else_skip(nr, 6);
        load(arg_low(index));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3));
        load(arg_high(index));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
        ret(SECCOMP_RET_ALLOW);
        ret(kRefused);
    }
    // Allowed only when argument `index` has one of `bits`.
    void allow_only_bits(int nr, int index, std::uint32_t bits) {
        equal_else_skip(nr, 4);
        load(arg_low(index));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        ret(SECCOMP_RET_ALLOW);
        ret(kRefused);
    }
    // Refused when argument `index` (its low 32 bits) is one of `values`.
    void refuse_values(int nr, int index, std::initializer_list<std::uint32_t> values) {
        const std::uint8_t block = static_cast<std::uint8_t>(values.size() + 3);
        equal_else_skip(nr, block);
        load(arg_low(index));
        std::uint8_t to_refusal = static_cast<std::uint8_t>(values.size());
        for (const std::uint32_t value : values) {
            code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, to_refusal, 0));
            --to_refusal;
        }
        ret(SECCOMP_RET_ALLOW);
        ret(kRefused);
    }

    void load_nr() { load(static_cast<std::uint32_t>(offsetof(seccomp_data, nr))); }
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(std::uint32_t value) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, value)); }
    // Every call of another architecture (or of x32) is refused: their numbers mean other calls.
    void require_arch() {
        load(static_cast<std::uint32_t>(offsetof(seccomp_data, arch)));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
        ret(kRefused);
        load_nr();
#if defined(__x86_64__)
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
        ret(kRefused);
#endif
    }

    std::vector<sock_filter>& code() {
        return code_;
    }

  private:
    // The call number is in the accumulator here: every block either returns or leaves it untouched.
    void equal_else_skip(int nr, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, skip));
    }

    std::vector<sock_filter> code_;
};

std::vector<sock_filter> build_filter(int landlock_abi) {
    FilterBuilder filter;
    filter.require_arch();
    // The network.
    filter.refuse({SYS_socket, SYS_socketpair, SYS_connect, SYS_accept, SYS_accept4, SYS_bind, SYS_listen,
                   SYS_sendto, SYS_sendmsg, SYS_sendmmsg, SYS_recvfrom, SYS_recvmsg, SYS_recvmmsg,
                   SYS_shutdown, SYS_getsockopt, SYS_setsockopt, SYS_getsockname, SYS_getpeername});
    // Programs, processes and threads.
    filter.refuse({SYS_execve, SYS_execveat, SYS_clone, SYS_clone3});
#ifdef SYS_fork
    filter.refuse({SYS_fork, SYS_vfork});
#endif
    // Signals go to this thread only (raise and abort stay possible).
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const auto tid = static_cast<std::uint32_t>(::gettid());
    filter.allow_only_with(SYS_tgkill, {{0, pid}, {1, tid}});
    filter.allow_only_with(SYS_rt_tgsigqueueinfo, {{0, pid}, {1, tid}});
    filter.allow_only_with(SYS_tkill, {{0, tid}});
    filter.refuse({SYS_kill, SYS_rt_sigqueueinfo, SYS_pidfd_open, SYS_pidfd_send_signal, SYS_pidfd_getfd});
    // What would make another thread or process act: signal handlers and timers of the process, owners
    // of descriptors that signal, the controlling terminal's input.
    filter.allow_only_null(SYS_rt_sigaction, 1);
    filter.refuse({SYS_timer_create, SYS_setitimer});
#ifdef SYS_alarm
    filter.refuse(SYS_alarm);
#endif
    filter.refuse_values(SYS_fcntl, 1, {F_SETOWN, F_SETSIG, F_SETOWN_EX});
    filter.refuse_values(SYS_ioctl, 1, {0x5412 /* TIOCSTI */, 0x541C /* TIOCLINUX */});
    // Other processes' memory, debugging.
    filter.refuse({SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_process_madvise,
                   SYS_process_mrelease, SYS_kcmp, SYS_perf_event_open, SYS_userfaultfd});
    // Credentials, sessions, namespaces, mounts, the root and the umask.
    filter.refuse({SYS_setuid,        SYS_setgid,     SYS_setreuid,   SYS_setregid,
                   SYS_setresuid,     SYS_setresgid,  SYS_setfsuid,   SYS_setfsgid,
                   SYS_setgroups,     SYS_capset,     SYS_setsid,     SYS_setpgid,
                   SYS_umask,         SYS_chroot,     SYS_pivot_root, SYS_mount,
                   SYS_umount2,       SYS_move_mount, SYS_open_tree,  kNrOpenTreeAttr,
                   SYS_fsopen,        SYS_fsconfig,   SYS_fsmount,    SYS_fspick,
                   SYS_mount_setattr, SYS_unshare,    SYS_setns,      SYS_open_by_handle_at,
                   SYS_fanotify_init});
    // Limits, scheduling and process-wide switches.
    filter.allow_only_null(SYS_prlimit64, 2);
    filter.refuse({SYS_setrlimit, SYS_setpriority, SYS_sched_setscheduler, SYS_sched_setparam,
                   SYS_sched_setattr, SYS_sched_setaffinity, SYS_ioprio_set, SYS_personality});
    filter.refuse_values(SYS_prctl, 0, {PR_SET_DUMPABLE, PR_SET_PTRACER, PR_SET_MM, PR_SET_CHILD_SUBREAPER});
    // Kernel facilities no game needs, and ways around this filter and Landlock.
    filter.refuse({SYS_keyctl, SYS_add_key, SYS_request_key, SYS_bpf, SYS_io_uring_setup, SYS_io_uring_enter,
                   SYS_io_uring_register, SYS_memfd_secret, SYS_seccomp, SYS_landlock_create_ruleset,
                   SYS_landlock_add_rule, SYS_landlock_restrict_self, kNrLsmSetSelfAttr});
    // Memory files only sealed against running them.
    filter.allow_only_bits(SYS_memfd_create, 1, 0x0008U /* MFD_NOEXEC_SEAL */);
    // Device nodes and pipes in the file tree, and what Landlock does not see: modes, owners, times and
    // extended attributes of files anywhere (one opened for reading would do).
    filter.refuse({SYS_mknodat, SYS_fchmod, SYS_fchmodat, kNrFchmodat2, SYS_fchown, SYS_fchownat,
                   SYS_utimensat, SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr, SYS_removexattr,
                   SYS_lremovexattr, SYS_fremovexattr, kNrSetxattrat, kNrRemovexattrat, kNrFileSetattr});
#ifdef SYS_mknod
    filter.refuse({SYS_mknod, SYS_chmod, SYS_chown, SYS_lchown, SYS_utime, SYS_utimes, SYS_futimesat});
#endif
    // Truncating by path is Landlock's from its third ABI on.
    if (landlock_abi < 3) filter.refuse(SYS_truncate);
    // The machine.
    filter.refuse({SYS_init_module, SYS_finit_module, SYS_delete_module, SYS_kexec_load, SYS_kexec_file_load,
                   SYS_reboot, SYS_swapon, SYS_swapoff, SYS_acct, SYS_quotactl, SYS_quotactl_fd,
                   SYS_sethostname, SYS_setdomainname, SYS_settimeofday, SYS_clock_settime, SYS_clock_adjtime,
                   SYS_adjtimex, SYS_syslog, SYS_vhangup});
#if defined(__x86_64__)
    filter.refuse({SYS_iopl, SYS_ioperm, SYS_modify_ldt, SYS_uselib});
#endif
    filter.ret(SECCOMP_RET_ALLOW);
    return std::move(filter.code());
}

void log_missing_once(std::atomic<bool>& logged, const char* what, int error) {
    if (logged.exchange(true)) return;
    velkoran::log(LogLevel::Warning, "ThreadConfinement: %s (%s)", what, std::strerror(error));
}

std::atomic<bool> g_files_missing_logged{false};
thread_local bool t_own_descriptors = false;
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

int apply_landlock(const std::filesystem::path& writable) {
    const int abi = ThreadConfinement::landlock_abi();
    if (abi <= 0) {
        log_missing_once(g_landlock_missing_logged, "the kernel offers no Landlock: writes are not confined",
                         errno);
        return 0;
    }
    RulesetAttr attr;
    attr.handled_access_fs = handled_fs_rights(abi);
    std::size_t size = sizeof(attr.handled_access_fs);
    if (abi >= 4) {
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size += sizeof(attr.handled_access_net);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof(attr.scoped);
    }
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
    if (ruleset < 0) {
        log_missing_once(g_landlock_missing_logged, "Landlock refused a ruleset: writes are not confined",
                         errno);
        return 0;
    }
    bool ok = false;
    const int folder = ::open(writable.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = attr.handled_access_fs & ~kFsExecute;
        beneath.parent_fd = folder;
        ok = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U) == 0;
        if (!ok) {
            velkoran::log(LogLevel::Warning, "ThreadConfinement: Landlock refused the folder '%s' (%s)",
                          writable.c_str(), std::strerror(errno));
        }
        ::close(folder);
    } else {
        velkoran::log(LogLevel::Warning, "ThreadConfinement: cannot open the folder '%s' (%s)",
                      writable.c_str(), std::strerror(errno));
    }
    // Without its folder the thread may still be confined: it then writes nowhere.
    ok = ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
    const int error = errno;
    ::close(ruleset);
    if (!ok) {
        log_missing_once(g_landlock_missing_logged,
                         "Landlock could not confine the thread: writes are not confined", error);
        return 0;
    }
    return abi;
}

bool apply_seccomp(int landlock_abi) {
    if (kAuditArch == 0) {
        errno = ENOSYS;
        log_missing_once(g_seccomp_missing_logged, "no system call filter for this architecture", errno);
        return false;
    }
    std::vector<sock_filter> code = build_filter(landlock_abi);
    sock_fprog program{};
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
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0U, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool ThreadConfinement::confined_here() {
    return t_own_descriptors;
}

ThreadConfinement::Result ThreadConfinement::confine(const std::filesystem::path& writable,
                                                     std::span<const int> kept) {
    Result result;
    result.own_descriptors = keep_only(kept);
    t_own_descriptors = result.own_descriptors;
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
    result.landlock_abi = apply_landlock(writable);
    result.seccomp = apply_seccomp(result.landlock_abi);
    velkoran::log(LogLevel::Debug,
                  "ThreadConfinement: thread %d confined (own descriptors: %s, Landlock ABI %d, "
                  "seccomp: %s)",
                  static_cast<int>(::gettid()), result.own_descriptors ? "yes" : "no", result.landlock_abi,
                  result.seccomp ? "yes" : "no");
    return result;
}

}  // namespace velkoran
