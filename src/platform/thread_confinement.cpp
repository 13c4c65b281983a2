#include "platform/thread_confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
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

#include "platform/log.h"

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

// Landlock's rights by the kernel's numbering: the build's headers may be older than the kernel the
// program runs on, and the newer rights are used whenever the kernel offers them.
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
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

// What the writable folder grants: no links, pipes, sockets or device nodes there either, and nothing
// run from it.
constexpr std::uint64_t kWritableRights = kFsReadFile | kFsReadDir | kFsWriteFile | kFsRemoveDir |
                                          kFsRemoveFile | kFsMakeDir | kFsMakeReg | kFsRefer | kFsTruncate;

// The ruleset's attributes as the newest kernels read them; older ones are given a shorter prefix.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

std::uint64_t handled_fs_rights(int abi) {
    std::uint64_t rights = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                           kFsRemoveFile | kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo |
                           kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) rights |= kFsRefer;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// The architecture the filter's call numbers belong to: every one Debian releases for.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_S390X;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// How much of a call's arguments the list lets through.
enum class Arguments {
    Any,
    Values,          // argument `index` (its low 32 bits) is one of `values`
    Null,            // the pointer argument `index` is null: asking, not changing
    OwnThread,       // a signal to this thread: (process, thread) for tgkill and rt_tgsigqueueinfo
    OwnThreadAlone,  // the same for tkill: (thread)
    BlockOrAsk,      // rt_sigprocmask: blocking more, or asking (no new set); never unblocking
};

struct AllowedEntry {
    std::string_view name;
    int number;
    Arguments arguments = Arguments::Any;
    int index = 0;
    std::vector<std::uint32_t> values = {};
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
    const std::vector<std::uint32_t> descriptor_flags = {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD,
                                                         F_SETFD, F_GETFL,         F_SETFL};
    std::vector<AllowedEntry> list = {
    // Memory (by pages where the architecture's table has that call: the 32-bit ones).
#ifdef SYS_mmap2
        {VELKORAN_CALL(mmap2)},
#else
        {VELKORAN_CALL(mmap)},
#endif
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
        {VELKORAN_CALL(rt_sigaction), Arguments::Null, 1},
        {VELKORAN_CALL(rt_sigprocmask), Arguments::BlockOrAsk},
        {VELKORAN_CALL(tgkill), Arguments::OwnThread},
        {VELKORAN_CALL(tkill), Arguments::OwnThreadAlone},
        {VELKORAN_CALL(rt_tgsigqueueinfo), Arguments::OwnThread},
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
        {VELKORAN_CALL(prlimit64), Arguments::Null, 2},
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
        {VELKORAN_CALL(fcntl), Arguments::Values, 1, descriptor_flags},
        // Whether a file is a terminal (`isatty`), and its close-on-exec flag.
        {VELKORAN_CALL(ioctl), Arguments::Values, 1, {TCGETS, FIOCLEX, FIONCLEX}},
    };
    // Calls that not every architecture has (ARM64 and RISC-V have only the newer ones).
#ifdef SYS_fcntl64
    // The 32-bit tables: the C library calls the 64-bit time variants first and the older ones where
    // the kernel lacks them.
    list.insert(list.end(), {{VELKORAN_CALL(fcntl64), Arguments::Values, 1, descriptor_flags},
                             {VELKORAN_CALL(_llseek)},
                             {VELKORAN_CALL(fstat64)},
                             {VELKORAN_CALL(stat64)},
                             {VELKORAN_CALL(lstat64)},
                             {VELKORAN_CALL(fstatat64)},
                             {VELKORAN_CALL(ftruncate64)},
                             {VELKORAN_CALL(sigreturn)},
                             {VELKORAN_CALL(getuid32)},
                             {VELKORAN_CALL(geteuid32)},
                             {VELKORAN_CALL(getgid32)},
                             {VELKORAN_CALL(getegid32)},
                             {VELKORAN_CALL(clock_gettime64)},
                             {VELKORAN_CALL(clock_getres_time64)},
                             {VELKORAN_CALL(clock_nanosleep_time64)},
                             {VELKORAN_CALL(futex_time64)}});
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

// Where the halves of a system call's argument lie in the data a filter reads (64 bits in the
// machine's byte order).
constexpr std::uint32_t kLowHalf = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
constexpr std::uint32_t arg_low(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index) + kLowHalf;
}
constexpr std::uint32_t arg_high(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index) + (4 - kLowHalf);
}

// A filter of blocks that each end in a return, so that no jump reaches further than a block.
class FilterBuilder {
  public:
    FilterBuilder(std::uint32_t otherwise, std::uint32_t pid, std::uint32_t tid)
        : otherwise_(otherwise), pid_(pid), tid_(tid) {}

    void allow(const AllowedEntry& entry) {
        const std::uint32_t refused = otherwise_;
        std::vector<sock_filter> block;
        switch (entry.arguments) {
            case Arguments::Any:
                block.push_back(ret(SECCOMP_RET_ALLOW));
                break;
            case Arguments::Values: {
                // Each value on a match jumps over the values left and the refusal to the allowance.
                block.push_back(load(arg_low(entry.index)));
                const std::size_t count = entry.values.size();
                for (std::size_t i = 0; i < count; ++i)
                    block.push_back(jump_if_equal(entry.values[i], static_cast<std::uint8_t>(count - i), 0));
                block.push_back(ret(refused));
                block.push_back(ret(SECCOMP_RET_ALLOW));
                break;
            }
            case Arguments::Null:
                append_null(block, entry.index, refused);
                break;
            case Arguments::OwnThread:
                block.push_back(load(arg_low(0)));
                block.push_back(jump_if_equal(pid_, 0, 3));
                block.push_back(load(arg_low(1)));
                block.push_back(jump_if_equal(tid_, 0, 1));
                block.push_back(ret(SECCOMP_RET_ALLOW));
                block.push_back(ret(refused));
                break;
            case Arguments::OwnThreadAlone:
                block.push_back(load(arg_low(0)));
                block.push_back(jump_if_equal(tid_, 0, 1));
                block.push_back(ret(SECCOMP_RET_ALLOW));
                block.push_back(ret(refused));
                break;
            case Arguments::BlockOrAsk:
                block.push_back(load(arg_low(0)));
                block.push_back(jump_if_equal(SIG_BLOCK, 4, 0));
                append_null(block, 1, refused);
                break;
        }
        code_.push_back(jump_if_equal(static_cast<std::uint32_t>(entry.number), 0,
                                      static_cast<std::uint8_t>(block.size())));
        code_.insert(code_.end(), block.begin(), block.end());
    }

    // Every call of another architecture (or of x32) is refused: their numbers mean other calls.
    void require_arch() {
        code_.push_back(load(static_cast<std::uint32_t>(offsetof(seccomp_data, arch))));
        code_.push_back(jump_if_equal(kAuditArch, 1, 0));
        code_.push_back(ret(kRefused));
        code_.push_back(load(static_cast<std::uint32_t>(offsetof(seccomp_data, nr))));
#if defined(__x86_64__)
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
        code_.push_back(ret(kRefused));
#endif
    }

    std::vector<sock_filter> finish() {
        code_.push_back(ret(otherwise_));
        return std::move(code_);
    }

  private:
    static sock_filter load(std::uint32_t offset) {
        return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
    }
    static sock_filter ret(std::uint32_t value) {
        return BPF_STMT(BPF_RET | BPF_K, value);
    }
    static sock_filter jump_if_equal(std::uint32_t value, std::uint8_t yes, std::uint8_t no) {
        return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no);
    }
    // Allowed when the 64-bit argument is 0; the block's end.
    static void append_null(std::vector<sock_filter>& block, int index, std::uint32_t refused) {
        block.push_back(load(arg_low(index)));
        block.push_back(jump_if_equal(0, 0, 3));
        block.push_back(load(arg_high(index)));
        block.push_back(jump_if_equal(0, 0, 1));
        block.push_back(ret(SECCOMP_RET_ALLOW));
        block.push_back(ret(refused));
    }

    // The call number is in the accumulator between blocks: each either returns or leaves it untouched.
    std::vector<sock_filter> code_;
    std::uint32_t otherwise_;
    std::uint32_t pid_;
    std::uint32_t tid_;
};

// `refused` answers every call off the list, and those the list takes in part with other arguments.
std::vector<sock_filter> build_filter(std::uint32_t refused) {
    FilterBuilder filter(refused, static_cast<std::uint32_t>(::getpid()),
                         static_cast<std::uint32_t>(::gettid()));
    filter.require_arch();
    for (const AllowedEntry& entry : allow_list())
        filter.allow(entry);
    return filter.finish();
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

// One place the thread may reach beneath (a folder) or at (a file) with `rights`.
bool add_place(int ruleset, const std::filesystem::path& place, std::uint64_t rights) {
    const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok) {
        // A file takes only the rights of files.
        if (!S_ISDIR(status.st_mode)) rights &= kFsReadFile | kFsWriteFile | kFsTruncate | kFsExecute;
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        ok = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U) == 0;
    }
    ::close(fd);
    return ok;
}

int apply_landlock(const std::filesystem::path& writable, std::span<const std::filesystem::path> readable) {
    const int abi = ThreadConfinement::landlock_abi();
    if (abi <= 0) {
        log_missing_once(g_landlock_missing_logged,
                         "the kernel offers no Landlock: reads and writes are not confined", errno);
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
        log_missing_once(g_landlock_missing_logged,
                         "Landlock refused a ruleset: reads and writes are not confined", errno);
        return 0;
    }
    // Without its folder the thread may still be confined: it then writes nowhere.
    if (!add_place(ruleset, writable, attr.handled_access_fs & kWritableRights)) {
        velkoran::log(LogLevel::Warning, "ThreadConfinement: Landlock refused the folder '%s' (%s)",
                      writable.c_str(), std::strerror(errno));
    }
    for (const std::filesystem::path& place : readable) {
        if (!add_place(ruleset, place, attr.handled_access_fs & (kFsReadFile | kFsReadDir))) {
            velkoran::log(LogLevel::Debug, "ThreadConfinement: '%s' is not readable (%s)", place.c_str(),
                          std::strerror(errno));
        }
    }
    const bool ok = ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
    const int error = errno;
    ::close(ruleset);
    if (!ok) {
        log_missing_once(g_landlock_missing_logged,
                         "Landlock could not confine the thread: reads and writes are not confined", error);
        return 0;
    }
    return abi;
}

bool apply_seccomp() {
    if (kAuditArch == 0) {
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
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0U, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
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
        calls.push_back({entry.name, entry.number, entry.arguments != Arguments::Any});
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
