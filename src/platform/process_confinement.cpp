#include "platform/process_confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/landlock.h"
#include "platform/private_root.h"
#include "platform/seccomp_filter.h"
#include "platform/stdio_file.h"

namespace velkoran {

namespace {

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
    std::vector<Landlock::Place> places = {{plan.game_folder, plan.game_folder_rights}};
    for (const std::filesystem::path& place : plan.readable)
        places.push_back({place, plan.readable_rights});
    const Landlock::Outcome outcome = Landlock::restrict_self(places);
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
    for (const Landlock::Refusal& place : outcome.refused) {
        if (place.error != ENOENT || place.path == plan.game_folder) {
            return with_reason("Landlock refused the place '" + place.path.string() + "'", place.error);
        }
    }
    return {};
}

// The filter; empty, or what failed. Every kernel Debian ships has one: without it the process is not
// confined.
std::string apply_seccomp(const ProcessConfinement::Plan& plan, ProcessConfinement::Result& result) {
    if (SeccompFilter::audit_arch() == 0) return "no system call filter is made for this machine";
    SeccompFilter filter(SeccompFilter::answer_errno(EPERM));
    for (const ProcessConfinement::AllowedCall& call : plan.allowed_calls)
        filter.allow(call.number, call.when);
    for (const int number : plan.refused_calls)
        filter.answer(number, SeccompFilter::answer_errno(EPERM));
    std::vector<sock_filter> code = filter.finish(plan.unlisted == ProcessConfinement::Unlisted::EndsProcess
                                                      ? SECCOMP_RET_KILL_PROCESS
                                                      : SeccompFilter::answer_errno(ENOSYS));
    if (code.empty()) return "the system call filter cannot be built: its jumps reach too far";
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
        return with_reason("the kernel offers no system call filter", error);
    }
    return with_reason("the kernel refused the system call filter", error);
}

// Every capability goes: those a namespace of its own gives it, or a process started by root has. The
// bounding set goes where the process may drop it (it holds CAP_SETPCAP); the sets it holds always.
std::string drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return with_reason("cannot read its capabilities", errno);
    if (sets[0].effective & (1U << CAP_SETPCAP)) {
        // Up to the last capability the kernel knows, which answers EINVAL past it.
        for (int capability = 0; ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0; ++capability) {
        }
        if (errno != EINVAL) return with_reason("cannot drop its bounding capabilities", errno);
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return with_reason("cannot drop its ambient capabilities", errno);
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return with_reason("cannot drop its capabilities", errno);
    return {};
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
    if (std::string failure = drop_capabilities(); !failure.empty()) return fail(failure);
    if (::chdir(plan.game_folder.c_str()) != 0) {
        return fail(with_reason("cannot go to the game folder '" + plan.game_folder.string() + "'", errno));
    }
    if (std::string failure = apply_limits(plan, in_use_bytes, result); !failure.empty())
        return fail(failure);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(with_reason("no_new_privs", errno));
    if (std::string failure = apply_landlock(plan, result); !failure.empty()) return fail(failure);
    // The floor: files confined by one of the two at least.
    if (!result.mount_namespace && result.landlock_abi == 0)
        return fail("the kernel gives it neither a root of its own nor Landlock: its files are not confined");
    // Dumpable again once confined: its /proc files are then its user's, so that the program, which
    // counts what it writes, may read them (a process that may not be dumped keeps them for root). Its core
    // file limit stays 0: it still leaves none.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
        return fail(with_reason("not dumpable for its count", errno));
    if (std::string failure = apply_seccomp(plan, result); !failure.empty()) return fail(failure);
    result.ok = true;
    return result;
}

}  // namespace velkoran
