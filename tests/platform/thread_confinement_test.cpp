#include "platform/thread_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// A call's errno, or 0 when it succeeded.
using Call = std::function<long()>;
int error_of(const Call& call) {
    errno = 0;
    return call() < 0 ? errno : 0;
}

std::string status_value(const std::string& key) {
    const std::string status = read_text("/proc/thread-self/status");
    const std::size_t at = status.find("\n" + key + ":\t");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 3;
    return status.substr(start, status.find('\n', start) - start);
}

// Makes the named calls answer ENOSYS on the calling thread, as a kernel without them would.
void pretend_missing(const std::vector<int>& calls) {
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const int nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program), 0);
}

class ThreadConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outside_.write("victim.txt", "precious");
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
        std::thread thread([&] {
            if (!missing.empty()) pretend_missing(missing);
            const int kept[] = {kept_fd_};
            result = ThreadConfinement::confine(inside_.path(), kept);
            work();
        });
        thread.join();
        return result;
    }

    TempDir inside_{"velkoran-inside"};
    TempDir outside_{"velkoran-outside"};
    int program_fd_ = -1;
    int kept_fd_ = -1;
};

// Each call the confined thread makes, with what the kernel answers; the same calls stay open to the
// thread that made it, once it has ended.
TEST_F(ThreadConfinementTest, TheKernelRefusesWhatLiesBeyondTheThreadAndOnlyThere) {
    if (ThreadConfinement::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    const std::string in = inside_.path().string();
    const std::string out = outside_.path().string();
    const pid_t main_tid = ::gettid();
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
        {"pipe outside", [&] { return long{::mkfifo((out + "/fifo").c_str(), 0644)}; }, EPERM},
        {"mode outside", [&] { return long{::chmod((out + "/victim.txt").c_str(), 0777)}; }, EPERM},
        {"create inside",
         [&] { return long{::open((in + "/new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)}; }, 0},
        {"read outside", [&] { return long{::open((out + "/victim.txt").c_str(), O_RDONLY | O_CLOEXEC)}; },
         0},
        {"kept descriptor", [&] { return long{::write(kept_fd_, "k", 1)}; }, 0},
        {"socket", [] { return long{::socket(AF_UNIX, SOCK_STREAM, 0)}; }, EPERM},
        {"process", [] { return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }, EPERM},
        {"thread",
         [] {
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
        {"ptrace", [] { return ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0); }, EPERM},
        {"umask", [] { return ::syscall(SYS_umask, 0); }, EPERM},
        {"priority", [] { return long{::setpriority(PRIO_PROCESS, 0, 19)}; }, EPERM},
        {"limit",
         [] {
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             return long{::setrlimit(RLIMIT_NOFILE, &limit)};
         },
         EPERM},
        {"executable memory file", [] { return ::syscall(SYS_memfd_create, "code", MFD_CLOEXEC); }, EPERM},
        {"io_uring", [] { return ::syscall(SYS_io_uring_setup, 1, nullptr); }, EPERM},
        {"bpf", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }, EPERM},
        {"own memory",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return page == MAP_FAILED ? -1L : long{::munmap(page, 4096)};
         },
         0},
    };

    std::vector<int> errors;
    std::string seccomp;
    std::set<int> descriptors;
    bool leaves_interrupts = false;
    bool takes_faults = false;
    const ThreadConfinement::Result result = confined([&] {
        for (const auto& entry : fs::directory_iterator("/proc/thread-self/fd"))
            descriptors.insert(std::stoi(entry.path().filename().string()));
        for (const Case& entry : cases)
            errors.push_back(error_of(entry.call));
        seccomp = status_value("Seccomp");
        sigset_t blocked;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        leaves_interrupts = ::sigismember(&blocked, SIGINT) == 1 && ::sigismember(&blocked, SIGTERM) == 1;
        takes_faults = ::sigismember(&blocked, SIGSEGV) == 0;
    });
    ASSERT_TRUE(result.seccomp) << "the kernel took no filter";
    EXPECT_TRUE(result.own_descriptors);
    EXPECT_EQ(result.landlock_abi, ThreadConfinement::landlock_abi());
    EXPECT_EQ(seccomp, "2");
    EXPECT_TRUE(leaves_interrupts) << "a handler of the program's would run under the confinement";
    EXPECT_TRUE(takes_faults);
    // The standard slots, the kept one, and the listing's own.
    for (const int fd : {0, 1, 2, kept_fd_})
        EXPECT_EQ(descriptors.erase(fd), 1u) << fd;
    EXPECT_EQ(descriptors.size(), 1u);
    ASSERT_EQ(errors.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(errors[i], cases[i].confined_error) << cases[i].name;

    EXPECT_EQ(read_text(outside_.path() / "victim.txt"), "precious");
    EXPECT_EQ(fs::file_size(outside_.path() / "program.txt"), 0u);
    EXPECT_EQ(read_text(outside_.path() / "kept.txt"), "k");
    // The thread that asked for none of it is untouched.
    EXPECT_EQ(status_value("Seccomp"), "0");
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(socket, 0);
    if (socket >= 0) ::close(socket);
    EXPECT_EQ(::write(program_fd_, "x", 1), 1);
    EXPECT_EQ(error_of([&] { return long{::mkdir((outside_.path() / "made").c_str(), 0755)}; }), 0);
}

// A kernel without a part: the part is skipped with one log line for the process, the rest applies.
TEST_F(ThreadConfinementTest, AMissingPartIsNamedOnceAndTheRestStillApplies) {
    if (ThreadConfinement::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    struct Case {
        const char* name;
        int missing;
        const char* line;
        bool landlock;
        bool seccomp;
    };
    const Case cases[] = {
        {"no Landlock", SYS_landlock_create_ruleset, "ThreadConfinement: the kernel offers no Landlock",
         false, true},
        {"no seccomp", SYS_seccomp, "ThreadConfinement: the kernel refused the system call filter", true,
         false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        test::LogRecorder log;
        for (int time = 0; time < 2; ++time) {
            int socket_error = -1, write_error = -1;
            const ThreadConfinement::Result result = confined(
                [&] {
                    socket_error =
                        error_of([] { return long{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)}; });
                    write_error = error_of([&] {
                        return long{::open((outside_.path() / "new.txt").c_str(),
                                           O_WRONLY | O_CREAT | O_CLOEXEC, 0644)};
                    });
                },
                {entry.missing});
            EXPECT_EQ(result.landlock_abi != 0, entry.landlock);
            EXPECT_EQ(result.seccomp, entry.seccomp);
            EXPECT_TRUE(result.own_descriptors);
            EXPECT_EQ(socket_error, entry.seccomp ? EPERM : 0);
            EXPECT_EQ(write_error, entry.landlock ? EACCES : 0);
            fs::remove(outside_.path() / "new.txt");
        }
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, entry.line), 1) << log.dump();
    }
}

}  // namespace
}  // namespace velkoran
