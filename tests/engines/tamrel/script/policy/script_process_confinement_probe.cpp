// A process that confines itself as a game's script process does (the policy's plan, with places of the
// test's own to read) and then tries one thing, for the tests of the script process's confinement: the
// kernel's confinement is the whole process's, so each probe runs in a process of its own.
//
//   velkoran-confinement-probe PROBE GAME_FOLDER READABLE_FOLDER READABLE_FILE OUTSIDE_FOLDER
//                              [--memory=BYTES] [--answer=CALL:ERRNO]... [--thread] [--unlisted-ends]
//
// The channel is descriptor 3 (a stream socket); every report is a line "key=value" written on it:
// first the state `prepare` left, then what `confine` answered, then the probe's "error=<errno>"
// (0: it succeeded) and what else it found. `--answer` makes the kernel answer a call with an errno
// from before `confine` on, as a kernel without it or refusing it would; `--thread` starts a thread
// before `confine`; `--unlisted-ends` has a call off the table end the process, as in the tests' build
// of the script process. Exit codes: 0 the probe ran, 2 bad arguments, 3 `prepare` failed, 4 `confine`.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/policy/script_process_plan.h"
#include "platform/confined_process_sanitizer.h"
#include "platform/process_confinement.h"
#include "support/kernel_answers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velkoran::ProcessConfinement;

constexpr int kChannel = 3;

// Through writev: a test may have the kernel refuse write.
void report(std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value) + "\n";
    iovec part{line.data(), line.size()};
    [[maybe_unused]] const ssize_t written = ::writev(kChannel, &part, 1);
}

void report(std::string_view key, long long value) {
    report(key, std::to_string(value));
}

// A call's errno, or 0 when it succeeded.
int error_of(const std::function<long()>& call) {
    errno = 0;
    return call() < 0 ? errno : 0;
}

// What `prepare` left: descriptors, environment, umask, signals, process switches.
void report_preparation() {
    std::string descriptors;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) descriptors += (descriptors.empty() ? "" : ",") + std::to_string(fd);
    }
    report("descriptors", descriptors);
    std::string null_slots;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat status {};
        const bool null = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
                          status.st_rdev == makedev(1, 3) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
        null_slots += null ? "n" : "-";
    }
    report("null_slots", null_slots);
    std::string environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment += (environment.empty() ? "" : ";") + std::string(*entry);
    report("environment", environment);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    report("umask", static_cast<long long>(mask));
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    report("usr1_blocked", ::sigismember(&blocked, SIGUSR1));
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    report("term_default", term.sa_handler == SIG_DFL ? 1 : 0);
    report("no_new_privs", ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
    report("dumpable", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    int death_signal = 0;
    ::prctl(PR_GET_PDEATHSIG, &death_signal, 0, 0, 0);
    report("death_signal", death_signal);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    report("core_limit", static_cast<long long>(core.rlim_max));
    report("own_session", ::getsid(0) == ::getpid() ? 1 : 0);
}

void report_confinement(const ProcessConfinement::Result& result) {
    report("ok", result.ok ? 1 : 0);
    report("failure", result.failure);
    report("mount_namespace", result.mount_namespace ? 1 : 0);
    report("landlock_abi", result.landlock_abi);
    report("seccomp", result.seccomp ? 1 : 0);
    report("address_space", static_cast<long long>(result.address_space_bytes));
    for (const std::string& missing : result.missing)
        report("missing", missing);
}

struct Places {
    fs::path game;
    fs::path readable;
    fs::path readable_file;
    fs::path outside;
};

long open_for_reading(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

long create_file(const fs::path& path, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    const bool written = ::write(fd, "data", 4) == 4;
    ::close(fd);
    return written ? 0 : -1;
}

// A game's saves: made, written, renamed within a folder and into another, listed, removed.
long game_files(const Places& places) {
    const fs::path saves = places.game / "Saves";
    if (create_file("slot.tmp") < 0 || ::rename("slot.tmp", "slot.sav") != 0) return -1;
    if (::mkdir(saves.c_str(), 0755) != 0) return -1;
    if (open_for_reading(places.game / "save.dat") < 0) return -1;
    DIR* folder = ::opendir(".");
    if (folder == nullptr) return -1;
    int entries = 0;
    while (::readdir(folder) != nullptr)
        ++entries;
    ::closedir(folder);
    report("entries", entries);
    // Across folders: Landlock ABI 1 refuses it (EXDEV).
    const int across = error_of([&] { return long{::rename("slot.sav", (saves / "slot.sav").c_str())}; });
    report("rename_across", across);
    const fs::path slot = across == 0 ? saves / "slot.sav" : fs::path("slot.sav");
    if (::unlink(slot.c_str()) != 0 || ::rmdir(saves.c_str()) != 0) return -1;
    return 0;
}

// A file it opened for writing it may cut short.
long cut_short() {
    const int fd = ::open("cut.txt", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool cut = ::write(fd, "0123456789", 10) == 10 && ::ftruncate(fd, 3) == 0;
    const int error = errno;
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    report("size", static_cast<long long>(status.st_size));
    errno = error;
    return cut ? 0 : -1;
}

// The file mode mask is the process's own: 0666 asked, 0644 made.
long new_file_mode() {
    if (create_file("mode.txt", 0666) < 0) return -1;
    struct stat status {};
    if (::stat("mode.txt", &status) != 0) return -1;
    report("mode", static_cast<long long>(status.st_mode & 0777));
    return 0;
}

long working_folder() {
    char path[4096];
    if (::getcwd(path, sizeof path) == nullptr) return -1;
    report("working_folder", path);
    return 0;
}

// Allocates and touches memory in 1 MiB pieces until the allocator fails; then frees it, allocates
// again and reports how much it held.
long memory_until_refused() {
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<void*> pieces;
    pieces.reserve(1 << 16);
    for (;;) {
        void* piece = std::malloc(kPiece);
        if (piece == nullptr) break;
        std::memset(piece, 1, kPiece);
        pieces.push_back(piece);
        if (pieces.size() == pieces.capacity()) break;
    }
    report("held_mib", static_cast<long long>(pieces.size()));
    for (void* piece : pieces)
        std::free(piece);
    void* again = std::malloc(16 * kPiece);
    std::free(again);
    return again != nullptr ? 0 : -1;
}

// A store through a null pointer as code built without the sanitizers makes one (the interpreter's): a
// fault, where the undefined-behaviour check would end the process with a report first.
[[gnu::no_sanitize("undefined")]] long write_through_null() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

long descriptors_until_refused() {
    int count = 0;
    for (;;) {
        const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) break;
        ++count;
    }
    const int error = errno;
    report("opened", count);
    errno = error;
    return -1;
}

// A write past the file size limit fails; the process goes on.
long write_past_file_limit() {
    const int fd = ::open("big.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool sought = ::lseek(fd, static_cast<off_t>(ProcessConfinement::kMaxFileBytes), SEEK_SET) >= 0;
    const long written = sought ? ::write(fd, "x", 1) : -1;
    const int error = errno;
    ::close(fd);
    ::unlink("big.dat");
    errno = error;
    return written;
}

long map_memory(int protection) {
    void* page = ::mmap(nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    ::munmap(page, 4096);
    return 0;
}

long make_executable() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    const int changed = ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
    const int error = errno;
    ::munmap(page, 4096);
    errno = error;
    return changed;
}

long start_thread() {
    pthread_t thread;
    errno = ::pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (errno != 0) return -1;
    ::pthread_join(thread, nullptr);
    return 0;
}

long signal_mask(int how, int signal) {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    return ::sigprocmask(how, &set, nullptr);
}

long signal_handler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    return ::sigaction(signal, &action, nullptr);
}

long send_on_channel() {
    const char text[] = "sent=1\n";
    iovec part{const_cast<char*>(text), sizeof text - 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    return ::sendmsg(kChannel, &message, 0);
}

long receive_elsewhere() {
    char byte = 0;
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    return ::recvmsg(STDIN_FILENO, &message, MSG_DONTWAIT);
}

// Waits on the channel until its other end closes; answers then.
long wait_on_channel() {
    report("waiting", 1);
    char byte = 0;
    while (::read(kChannel, &byte, 1) > 0) {
    }
    return 0;
}

using Probe = std::function<long(const Places&)>;

std::map<std::string, Probe> probes() {
    return {
        {"nothing", [](const Places&) { return 0L; }},
        {"wait", [](const Places&) { return wait_on_channel(); }},
        // Files.
        {"game_files", game_files},
        {"cut_short", [](const Places&) { return cut_short(); }},
        {"new_file_mode", [](const Places&) { return new_file_mode(); }},
        {"working_folder", [](const Places&) { return working_folder(); }},
        {"read_readable", [](const Places& p) { return open_for_reading(p.readable / "module.py"); }},
        {"read_readable_file", [](const Places& p) { return open_for_reading(p.readable_file); }},
        {"read_beside_readable_file",
         [](const Places& p) { return open_for_reading(p.readable_file.parent_path() / "beside.txt"); }},
        {"write_readable",
         [](const Places& p) {
             return long{::open((p.readable / "module.py").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
         }},
        {"read_outside", [](const Places& p) { return open_for_reading(p.outside / "victim.txt"); }},
        // A device node the game folder holds (the test makes one where it may).
        {"device_inside", [](const Places& p) { return open_for_reading(p.game / "device"); }},
        {"write_outside", [](const Places& p) { return create_file(p.outside / "new.txt"); }},
        {"stat_outside",
         [](const Places& p) {
             struct stat status {};
             return long{::stat((p.outside / "victim.txt").c_str(), &status)};
         }},
        {"access_outside",
         [](const Places& p) { return long{::access((p.outside / "victim.txt").c_str(), F_OK)}; }},
        {"readlink_outside",
         [](const Places& p) {
             char target[256];
             return long{::readlink((p.outside / "link").c_str(), target, sizeof target)};
         }},
        {"stat_proc",
         [](const Places&) {
             struct stat status {};
             return long{::stat("/proc/self/status", &status)};
         }},
        {"stat_system",
         [](const Places&) {
             struct stat status {};
             return long{::stat("/etc/passwd", &status)};
         }},
        {"file_size_limit", [](const Places&) { return write_past_file_limit(); }},
        {"descriptor_limit", [](const Places&) { return descriptors_until_refused(); }},
        {"memory_limit", [](const Places&) { return memory_until_refused(); }},
        // What no one may do with files, the game folder included.
        {"symlink", [](const Places&) { return long{::symlink("save.dat", "link")}; }},
        {"hard_link", [](const Places&) { return long{::link("save.dat", "hard")}; }},
        {"fifo", [](const Places&) { return long{::mkfifo("fifo", 0644)}; }},
        {"device_node", [](const Places&) { return long{::mknod("node", S_IFCHR | 0644, makedev(1, 3))}; }},
        {"pipe",
         [](const Places&) {
             int ends[2];
             return long{::pipe(ends)};
         }},
        {"chmod", [](const Places&) { return long{::chmod("save.dat", 0777)}; }},
        {"chown", [](const Places&) { return long{::chown("save.dat", ::getuid(), ::getgid())}; }},
        {"utime", [](const Places&) { return long{::utimensat(AT_FDCWD, "save.dat", nullptr, 0)}; }},
        {"truncate_by_name", [](const Places&) { return long{::truncate("save.dat", 0)}; }},
        {"umask", [](const Places&) { return ::syscall(SYS_umask, 0); }},
        // Programs, processes, threads.
        {"execve",
         [](const Places&) {
             char* const args[] = {const_cast<char*>("true"), nullptr};
             return long{::execve("/bin/true", args, environ)};
         }},
        {"fork",
         [](const Places&) {
             const pid_t child = ::fork();
             if (child == 0) ::_exit(0);
             return long{child};
         }},
        {"clone", [](const Places&) { return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }},
        {"thread", [](const Places&) { return start_thread(); }},
        // Signals.
        {"kill_parent", [](const Places&) { return long{::kill(::getppid(), 0)}; }},
        {"kill_self", [](const Places&) { return long{::kill(::getpid(), 0)}; }},
        {"stop_self", [](const Places&) { return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGSTOP); }},
        {"raise_segv", [](const Places&) { return long{::raise(SIGSEGV)}; }},
        {"abort",
         [](const Places&) {
             std::abort();
             return 0L;
         }},
        {"null_write", [](const Places&) { return write_through_null(); }},
        {"unblock_signal", [](const Places&) { return signal_mask(SIG_UNBLOCK, SIGTERM); }},
        {"block_signal", [](const Places&) { return signal_mask(SIG_BLOCK, SIGUSR1); }},
        {"signal_handler", [](const Places&) { return signal_handler(SIGUSR1, SIG_IGN); }},
        {"fault_default", [](const Places&) { return signal_handler(SIGSEGV, SIG_DFL); }},
        // Memory.
        {"map_memory", [](const Places&) { return map_memory(PROT_READ | PROT_WRITE); }},
        {"map_executable", [](const Places&) { return map_memory(PROT_READ | PROT_EXEC); }},
        {"make_executable", [](const Places&) { return make_executable(); }},
        {"memory_file", [](const Places&) { return ::syscall(SYS_memfd_create, "code", MFD_CLOEXEC); }},
        // Descriptors and the channel.
        {"descriptor_flags", [](const Places&) { return long{::fcntl(kChannel, F_GETFL)}; }},
        {"descriptor_owner", [](const Places&) { return long{::fcntl(kChannel, F_SETOWN, ::getpid())}; }},
        {"file_lock",
         [](const Places&) {
             const int fd = ::open("save.dat", O_RDWR | O_CLOEXEC);
             struct flock lock {};
             lock.l_type = F_WRLCK;
             return long{::fcntl(fd, F_SETLK, &lock)};
         }},
        {"terminal_input", [](const Places&) { return long{::ioctl(STDIN_FILENO, TIOCSTI, "x")}; }},
        {"is_terminal",
         [](const Places&) {
             // ENOTTY: the kernel was asked.
             return long{::isatty(STDIN_FILENO) ? 0 : -1};
         }},
        {"send_on_channel", [](const Places&) { return send_on_channel(); }},
        {"receive_elsewhere", [](const Places&) { return receive_elsewhere(); }},
        // The process and the kernel's facilities.
        {"socket", [](const Places&) { return long{::socket(AF_UNIX, SOCK_STREAM, 0)}; }},
        {"unshare", [](const Places&) { return long{::unshare(CLONE_NEWUSER)}; }},
        {"mount", [](const Places&) { return long{::mount("none", ".", "tmpfs", 0, nullptr)}; }},
        {"ptrace", [](const Places&) { return ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0); }},
        {"prctl", [](const Places&) { return long{::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)}; }},
        {"setrlimit",
         [](const Places&) {
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             return long{::setrlimit(RLIMIT_NOFILE, &limit)};
         }},
        {"session", [](const Places&) { return long{::setsid()}; }},
        // Calls off the list.
        {"syncfs", [](const Places&) { return long{::syncfs(STDIN_FILENO)}; }},
        {"made_up_call", [](const Places&) { return ::syscall(1000); }},
    };
}

std::string value_of(std::string_view argument, std::string_view option) {
    return argument.starts_with(option) ? std::string(argument.substr(option.size())) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing before it: it is what the script process does first.
    const std::pair<std::string, std::string> environment[] = {{"VELKORAN_GIVEN", "kept"}};
    const ProcessConfinement::Preparation preparation = ProcessConfinement::prepare(kChannel, environment);
    if (!preparation.ok) {
        // Its channel may be closed: the failure's report then goes nowhere.
        ::signal(SIGPIPE, SIG_IGN);
        report("prepare_failure", preparation.failure);
        return 3;
    }
    report_preparation();
    if (argc < 6) return 2;
    const std::map<std::string, Probe> all = probes();
    const auto probe = all.find(argv[1]);
    if (probe == all.end()) return 2;
    const Places places{argv[2], argv[3], argv[4], argv[5]};
    ProcessConfinement::Plan plan = tamrel::script::script_process_plan(places.game, 0, kChannel);
    plan.readable = {places.readable, places.readable_file, "/nonexistent-velkoran-place"};
    std::vector<velkoran::test::KernelAnswer> answers;
    bool with_thread = false;
    for (int i = 6; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (const std::string memory = value_of(argument, "--memory="); !memory.empty()) {
            plan.memory_bytes = std::strtoull(memory.c_str(), nullptr, 10);
        } else if (const std::string answer = value_of(argument, "--answer="); !answer.empty()) {
            answers.push_back(velkoran::test::parse_kernel_answer(answer));
        } else if (argument == "--thread") {
            with_thread = true;
        } else if (argument == "--unlisted-ends") {
            plan.unlisted = ProcessConfinement::Unlisted::EndsProcess;
        } else {
            return 2;
        }
    }
    if (!answers.empty() && !velkoran::test::answer_calls(answers)) return 2;
    pthread_t thread{};
    int hold[2] = {-1, -1};
    if (with_thread) {
        // A thread that waits for the end of the process.
        if (::pipe(hold) != 0) return 2;
        ::pthread_create(
            &thread, nullptr,
            [](void* fd) -> void* {
                char byte = 0;
                [[maybe_unused]] const ssize_t got = ::read(*static_cast<int*>(fd), &byte, 1);
                return nullptr;
            },
            &hold[0]);
    }
    const ProcessConfinement::Result result = ProcessConfinement::confine(plan);
    report_confinement(result);
    if (!result.ok) return 4;
    report("error", error_of([&] { return probe->second(places); }));
    return 0;
}
