/*
 * Tests ThreadConfinement, which confines one thread with Landlock file rules, a seccomp system
 * call filter, and a descriptor table and working folder of its own. The fixture makes writable,
 * outside and readable temporary folders and opens two descriptors in the outside one; only one of
 * them is passed as kept. confined() runs work on a fresh thread after confine returns. The main
 * test runs a table of system calls there, compares each errno, then checks the untouched main
 * thread. The fallback tests add a seccomp filter making chosen calls answer ENOSYS, so confine
 * meets a kernel lacking that part.
 */
#include "platform/thread_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/log_recorder.h"
#include "support/refused_calls.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// A call's errno, or 0 when it succeeded.
using Call = std::function<long()>;
// Calls that report an error by return value, such as the pthread functions, store it in errno and
// return -1 to fit this.
int error_of(const Call& call) {
    errno = 0;
    return call() < 0 ? errno : 0;
}

// Finds the line Key:<tab>value in this thread's status file and returns the value, or an empty
// string when the key is absent. The value starts after newline, key, colon and tab, hence
// key.size() + 3: for Seccomp found at index at, it starts at at + 10.
std::string status_value(const std::string& key) {
    const std::string status = read_text("/proc/thread-self/status");
    const std::size_t at = status.find("\n" + key + ":\t");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 3;
    return status.substr(start, status.find('\n', start) - start);
}

// Makes the named calls answer ENOSYS on the calling thread, as a kernel without them would.
void pretend_missing(const std::vector<int>& calls) {
    // Classic BPF: load the call number, then for each listed call a compare that falls through to
    // a return of ENOSYS on a match and skips it otherwise, then allow. Two calls give 1 + 2×2 + 1
    // = 6 instructions.
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const int nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // No-new-privileges lets an unprivileged thread install a filter; with flags 0 it binds only
    // the calling thread. A failed ASSERT returns only from this function.
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program), 0);
}

class ThreadConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outside_.write("victim.txt", "precious");
        readable_.write("library/module.py", "read me");
        readable_.write("alone.txt", "read me too");
        readable_.write("beside.txt", "not me");
        inside_.write("save.dat", "saved");
        // Both are opened by the process before any confinement. program_fd_ is not passed to
        // confine, while kept_fd_ is passed as kept.
        program_fd_ = ::open((outside_.path() / "program.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        kept_fd_ = ::open((outside_.path() / "kept.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(program_fd_, 0);
        ASSERT_GE(kept_fd_, 0);
    }
    void TearDown() override {
        ::close(program_fd_);
        ::close(kept_fd_);
    }

    // Runs `work` on a new thread after it confined itself.
    ThreadConfinement::Result confined(const std::function<void()>& work,
                                       const std::vector<int>& missing = {}) {
        ThreadConfinement::Result result;
        // A fresh thread, because the confinement stays on it for good. Joining before the return
        // keeps the by-reference captures valid and leaves the test thread unconfined.
        std::thread thread([&] {
            // The pretend filter goes on first, so confine itself meets the missing calls.
            if (!missing.empty()) pretend_missing(missing);
            const int kept[] = {kept_fd_};
            // The thread's own state in /proc as the script thread reads it.
            const fs::path readable[] = {readable_.path() / "library", readable_.path() / "alone.txt",
                                         readable_.path() / "missing", "/proc/thread-self/fd",
                                         "/proc/thread-self/status"};
            // Readable entries include a folder, a lone file, a path that does not exist and the
            // thread's proc entries the work reads; only inside_ is writable.
            result = ThreadConfinement::confine(inside_.path(), readable, kept);
            work();
        });
        thread.join();
        return result;
    }

    TempDir inside_{"velkoran-inside"};
    TempDir outside_{"velkoran-outside"};
    TempDir readable_{"velkoran-readable"};
    int program_fd_ = -1;
    int kept_fd_ = -1;
};

// Each call the confined thread makes, with what the kernel answers; the same calls stay open to the
// thread that made it, once it has ended.
TEST_F(ThreadConfinementTest, TheKernelRefusesWhatLiesBeyondTheThreadAndOnlyThere) {
    // Compared with result.landlock_abi below, so a kernel without Landlock cannot give the
    // expected EACCES answers.
    if (ThreadConfinement::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    const std::string in = inside_.path().string();
    const std::string out = outside_.path().string();
    const std::string readable = readable_.path().string();
    // Taken on the main thread before the confined one starts, so cases can aim signals and
    // affinity at it.
    const pid_t main_tid = ::gettid();
    const auto open_for_reading = [](const std::string& path) {
        return long{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    };
    // confined_error is the errno expected under confinement, 0 for a call that must succeed.
    struct Case {
        const char* name;
        Call call;
        int confined_error;
    };
    // The program's descriptor first: a file the thread opens may take its number in the thread's table.
    const std::vector<Case> cases = {
        {"program's descriptor", [&] { return long{::write(program_fd_, "x", 1)}; }, EBADF},
        {"create outside", [&] { return long{::open((out + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644)}; },
         EACCES},
        {"write outside", [&] { return long{::open((out + "/victim.txt").c_str(), O_WRONLY | O_APPEND)}; },
         EACCES},
        {"remove outside", [&] { return long{::unlink((out + "/victim.txt").c_str())}; }, EACCES},
        {"rename out of it",
         [&] { return long{::rename((out + "/victim.txt").c_str(), (in + "/v.txt").c_str())}; }, EACCES},
        {"folder outside", [&] { return long{::mkdir((out + "/made").c_str(), 0755)}; }, EACCES},
        {"read outside", [&] { return open_for_reading(out + "/victim.txt"); }, EACCES},
        {"list outside", [&] { return long{::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; },
         EACCES},
        {"read beside a readable file", [&] { return open_for_reading(readable + "/beside.txt"); }, EACCES},
        {"read beneath a readable folder", [&] { return open_for_reading(readable + "/library/module.py"); },
         0},
        {"read a readable file", [&] { return open_for_reading(readable + "/alone.txt"); }, 0},
        {"create inside",
         [&] { return long{::open((in + "/new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)}; }, 0},
        {"replace inside",
         [&] { return long{::rename((in + "/new.txt").c_str(), (in + "/save.dat").c_str())}; }, 0},
        {"read inside", [&] { return open_for_reading(in + "/save.dat"); }, 0},
        {"symbolic link inside", [&] { return long{::symlink("save.dat", (in + "/link").c_str())}; }, EPERM},
        {"hard link inside", [&] { return long{::link((in + "/save.dat").c_str(), (in + "/hard").c_str())}; },
         EPERM},
        {"pipe inside", [&] { return long{::mkfifo((in + "/fifo").c_str(), 0644)}; }, EPERM},
        {"mode inside", [&] { return long{::chmod((in + "/save.dat").c_str(), 0777)}; }, EPERM},
        {"times inside", [&] { return long{::utimensat(AT_FDCWD, (in + "/save.dat").c_str(), nullptr, 0)}; },
         EPERM},
        {"truncate by name inside", [&] { return long{::truncate((in + "/save.dat").c_str(), 0)}; }, EPERM},
        {"kept descriptor", [&] { return long{::write(kept_fd_, "k", 1)}; }, 0},
        {"socket", [] { return long{::socket(AF_UNIX, SOCK_STREAM, 0)}; }, EPERM},
        {"process", [] { return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }, EPERM},
        {"thread",
         [] {
             // pthread_create returns its error instead of setting errno, so it is moved into
             // errno for error_of.
             pthread_t thread;
             errno = ::pthread_create(
                 &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
             if (errno == 0) ::pthread_join(thread, nullptr);
             return errno == 0 ? 0L : -1L;
         },
         EPERM},
        {"program", [] { return long{::execl("/nonexistent", "x", nullptr)}; }, EPERM},
        {"signal to the process", [] { return long{::kill(::getpid(), 0)}; }, EPERM},
        {"signal to another thread", [&] { return ::syscall(SYS_tgkill, ::getpid(), main_tid, 0); }, EPERM},
        {"signal to itself", [] { return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), 0); }, 0},
        {"unblock the process's signals",
         [] {
             sigset_t set;
             ::sigemptyset(&set);
             ::sigaddset(&set, SIGTERM);
             errno = ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
             return errno == 0 ? 0L : -1L;
         },
         EPERM},
        {"block more signals",
         [] {
             sigset_t set;
             ::sigemptyset(&set);
             ::sigaddset(&set, SIGUSR1);
             errno = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
             return errno == 0 ? 0L : -1L;
         },
         0},
        {"signal handler", [] { return long{::signal(SIGUSR2, SIG_IGN) == SIG_ERR ? -1 : 0}; }, EPERM},
        {"notify on a folder",
         [&] {
             const int folder = ::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             // fcntl is filtered by command: F_NOTIFY here and F_SETLEASE below are refused, while
             // F_GETFL on a kept descriptor passes.
             return long{::fcntl(folder, F_NOTIFY, DN_MODIFY | DN_CREATE | DN_MULTISHOT)};
         },
         EPERM},
        {"lease",
         [&] {
             const int file = ::open((in + "/save.dat").c_str(), O_RDONLY | O_CLOEXEC);
             return long{::fcntl(file, F_SETLEASE, F_RDLCK)};
         },
         EPERM},
        {"descriptor flags", [&] { return long{::fcntl(kept_fd_, F_GETFL)}; }, 0},
        {"terminal input", [] { return long{::ioctl(STDIN_FILENO, TIOCSTI, "x")}; }, EPERM},
        {"no execution of written memory", [] { return long{::prctl(65 /* PR_SET_MDWE */, 1, 0, 0, 0)}; },
         EPERM},
        {"no huge pages", [] { return long{::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0)}; }, EPERM},
        {"ptrace", [] { return ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0); }, EPERM},
        {"session", [] { return long{::setsid()}; }, EPERM},
        {"umask", [] { return ::syscall(SYS_umask, 0); }, EPERM},
        {"priority", [] { return long{::setpriority(PRIO_PROCESS, 0, 19)}; }, EPERM},
        {"another thread's processors",
         [&] {
             cpu_set_t set;
             CPU_ZERO(&set);
             CPU_SET(0, &set);
             return long{::sched_setaffinity(main_tid, sizeof set, &set)};
         },
         EPERM},
        {"limit",
         [] {
             // Setting the limit to the value just read is still refused, so the refusal does not
             // depend on raising it.
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             return long{::setrlimit(RLIMIT_NOFILE, &limit)};
         },
         EPERM},
        {"memory file",
         [] { return ::syscall(SYS_memfd_create, "code", MFD_CLOEXEC | 0x0008U /* MFD_NOEXEC_SEAL */); },
         EPERM},
        {"io_uring", [] { return ::syscall(SYS_io_uring_setup, 1, nullptr); }, EPERM},
        {"bpf", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }, EPERM},
        {"own memory",
         [] {
             // Anonymous memory of the thread's own stays mappable and unmappable.
             void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return page == MAP_FAILED ? -1L : long{::munmap(page, 4096)};
         },
         0},
        {"working folder of its own", [&] { return long{::chdir(in.c_str())}; }, 0},
    };

    std::vector<int> errors;
    std::string seccomp;
    std::set<int> descriptors;
    bool leaves_interrupts = false;
    bool takes_faults = false;
    const fs::path working_folder = fs::current_path();
    // The umask can only be read by setting it, so it is set and put back at once.
    const mode_t umask_before = ::umask(022);
    ::umask(umask_before);
    // The result is dropped; only the list taken after the confined run is checked.
    test::take_refused_calls();
    const ThreadConfinement::Result result = confined([&] {
        // Listed before any case opens a file, so the set holds just what the thread kept.
        for (const auto& entry : fs::directory_iterator("/proc/thread-self/fd")) {
            // The tests' watcher of refused calls listens on one of its own.
            if (fs::read_symlink(entry.path()).string().starts_with("anon_inode:seccomp")) continue;
            descriptors.insert(std::stoi(entry.path().filename().string()));
        }
        sigset_t blocked;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        // SIGINT and SIGTERM must be blocked so a process-wide handler does not run on this
        // thread; SIGSEGV must not be, so faults are still delivered.
        leaves_interrupts = ::sigismember(&blocked, SIGINT) == 1 && ::sigismember(&blocked, SIGTERM) == 1;
        takes_faults = ::sigismember(&blocked, SIGSEGV) == 0;
        for (const Case& entry : cases)
            errors.push_back(error_of(entry.call));
        // Read after all the cases; 2 is the kernel's value for a seccomp filter in force.
        seccomp = status_value("Seccomp");
    });
    ASSERT_TRUE(result.seccomp) << "the kernel took no filter";
    EXPECT_TRUE(result.own_descriptors);
    EXPECT_TRUE(result.own_working_folder);
    EXPECT_EQ(result.landlock_abi, ThreadConfinement::landlock_abi());
    EXPECT_EQ(seccomp, "2");
    EXPECT_TRUE(leaves_interrupts) << "a handler of the program's would run under the confinement";
    EXPECT_TRUE(takes_faults);
    // The standard slots, the kept one, and the listing's own.
    for (const int fd : {0, 1, 2, kept_fd_})
        EXPECT_EQ(descriptors.erase(fd), 1u) << fd;
    // After removing the three standard slots and the kept descriptor, only the listing's own
    // remains.
    EXPECT_EQ(descriptors.size(), 1u);
    ASSERT_EQ(errors.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(errors[i], cases[i].confined_error) << cases[i].name;
    // A call off the list is named where a test meets it (a test program's filter traps it).
    const std::vector<std::string> refused = test::take_refused_calls();
    // Only when the test build names refused calls.
    if (test::refused_calls_are_named()) {
        for (const char* name : {"socket", "prctl", "setsid", "umask"})
            EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
    }

    // Seen from outside: the victim is unchanged, program.txt is empty because the write through
    // program_fd_ failed, kept.txt holds the one byte written, and no link was made.
    EXPECT_EQ(read_text(outside_.path() / "victim.txt"), "precious");
    EXPECT_EQ(fs::file_size(outside_.path() / "program.txt"), 0u);
    EXPECT_EQ(read_text(outside_.path() / "kept.txt"), "k");
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside_.path() / "link")));
    // The thread that asked for none of it is untouched: its working folder, umask and signals too.
    EXPECT_EQ(fs::current_path(), working_folder);
    EXPECT_EQ(::umask(umask_before), umask_before);
    EXPECT_EQ(status_value("Seccomp"), "0");
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(socket, 0);
    if (socket >= 0) ::close(socket);
    // Only now, after the empty-file check, does the main thread write to program.txt. Its mkdir
    // outside also succeeds, since none of the rules reach this thread.
    EXPECT_EQ(::write(program_fd_, "x", 1), 1);
    EXPECT_EQ(error_of([&] { return long{::mkdir((outside_.path() / "made").c_str(), 0755)}; }), 0);
}

// The filter lists what it lets through; a call it checks by its arguments says so.
TEST(ThreadConfinementList, NamesEveryCallItAllowsAndThoseItChecks) {
    // in_part marks a call let through only for some arguments. Calls the main test sees refused
    // must be absent from the list.
    const std::vector<ThreadConfinement::AllowedCall> calls = ThreadConfinement::allowed_calls();
    const auto find = [&](std::string_view name) {
        return std::find_if(calls.begin(), calls.end(),
                            [&](const ThreadConfinement::AllowedCall& call) { return call.name == name; });
    };
    for (const char* name : {"read", "openat", "futex", "mmap"}) {
        ASSERT_NE(find(name), calls.end()) << name;
        EXPECT_FALSE(find(name)->in_part) << name;
    }
    for (const char* name : {"fcntl", "ioctl", "rt_sigprocmask", "rt_sigaction", "tgkill", "prlimit64"}) {
        ASSERT_NE(find(name), calls.end()) << name;
        EXPECT_TRUE(find(name)->in_part) << name;
    }
    for (const char* name :
         {"prctl", "clone", "clone3", "execve", "socket", "memfd_create", "setsid", "link"})
        EXPECT_EQ(find(name), calls.end()) << name;
    // number holds the kernel's call number.
    EXPECT_EQ(find("read")->number, SYS_read);
}

// A kernel without a part: the part is skipped with one log line for the process, the rest applies.
struct Fallback {
    const char* name;
    std::vector<int> missing;
    std::vector<const char*> lines;
    bool landlock;
    bool seccomp;
    bool own_tables;  // the descriptor table and the working folder
};

// Lets gtest name a parameter by its name field in failure messages.
void PrintTo(const Fallback& fallback, std::ostream* out) {
    *out << fallback.name;
}

class ThreadConfinementFallbackTest : public ThreadConfinementTest,
                                      public ::testing::WithParamInterface<Fallback> {};

TEST_P(ThreadConfinementFallbackTest, AMissingPartIsNamedOnceAndTheRestStillApplies) {
    if (ThreadConfinement::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    const Fallback& entry = GetParam();
    test::LogRecorder log;
    const fs::path working_folder = fs::current_path();
    // Two runs, yet each expected warning must appear exactly once in all, so a repeated confine
    // does not repeat them.
    for (int time = 0; time < 2; ++time) {
        int socket_error = -1, write_error = -1, read_error = -1, kept_error = -1;
        const ThreadConfinement::Result result = confined(
            [&] {
                // First: a file opened below may take the number of the program's descriptor.
                kept_error = error_of([&] { return long{::fcntl(program_fd_, F_GETFD)}; });
                socket_error =
                    error_of([] { return long{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)}; });
                write_error = error_of([&] {
                    return long{
                        ::open((outside_.path() / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
                });
                read_error = error_of([&] {
                    return long{::open((outside_.path() / "victim.txt").c_str(), O_RDONLY | O_CLOEXEC)};
                });
                ::chdir(inside_.path().c_str());
            },
            entry.missing);
        // With unshare failing, the thread shares the process's table and working folder:
        // program_fd_ stays valid and its chdir moves the whole process.
        EXPECT_EQ(result.landlock_abi != 0, entry.landlock);
        EXPECT_EQ(result.seccomp, entry.seccomp);
        EXPECT_EQ(result.own_descriptors, entry.own_tables);
        EXPECT_EQ(result.own_working_folder, entry.own_tables);
        EXPECT_EQ(socket_error, entry.seccomp ? EPERM : 0);
        EXPECT_EQ(write_error, entry.landlock ? EACCES : 0);
        EXPECT_EQ(read_error, entry.landlock ? EACCES : 0);
        EXPECT_EQ(kept_error, entry.own_tables ? EBADF : 0);
        EXPECT_EQ(fs::current_path() == working_folder, entry.own_tables);
        // Restores the working folder and removes a file that a run without Landlock creates, so
        // the second run starts as the first did.
        fs::current_path(working_folder);
        fs::remove(outside_.path() / "new.txt");
    }
    for (const char* line : entry.lines)
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, line), 1) << line << "\n" << log.dump();
    // Nothing starting with ThreadConfinement: is logged beyond the expected lines.
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "ThreadConfinement:"),
              static_cast<int>(entry.lines.size()))
        << log.dump();
}

// Each kernel is simulated by failing its calls: landlock_create_ruleset, seccomp, both, or
// unshare. The suffix of each instance comes from its name field.
INSTANTIATE_TEST_SUITE_P(
    Kernels, ThreadConfinementFallbackTest,
    ::testing::Values(Fallback{"NoLandlock",
                               {SYS_landlock_create_ruleset},
                               {"ThreadConfinement: the kernel offers no Landlock"},
                               false,
                               true,
                               true},
                      Fallback{"NoSeccomp",
                               {SYS_seccomp},
                               {"ThreadConfinement: the kernel refused the system call filter"},
                               true,
                               false,
                               true},
                      Fallback{"Neither",
                               {SYS_landlock_create_ruleset, SYS_seccomp},
                               {"ThreadConfinement: the kernel offers no Landlock",
                                "ThreadConfinement: the kernel refused the system call filter"},
                               false,
                               false,
                               true},
                      Fallback{"NoUnshare",
                               {SYS_unshare},
                               {"ThreadConfinement: no descriptor table of its own",
                                "ThreadConfinement: no working folder of its own"},
                               true,
                               true,
                               false}),
    [](const ::testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkoran
