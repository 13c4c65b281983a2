// The kernel's confinement of a game's script process as the policy plans it, each probe in a process of
// its own (velkoran-confinement-probe): what `prepare` leaves, what each probe gets from the kernel with
// and without a root of its own, and the floor: which parts the kernel may lack or refuse and the
// process still be confined, and which it may not.
#include "platform/process_confinement.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/landlock.h"
#include "support/kernel_answers.h"
#include "support/program_for_user.h"
#include "support/script_processes.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/user_namespaces.h"

namespace tamrel::script::confinement {
namespace {

namespace fs = std::filesystem;
namespace test = velkoran::test;
using test::TempDir;
using velkoran::Landlock;
using velkoran::ProcessConfinement;

constexpr uid_t kNobodyId = 65534;

// The Landlock ABI the probes meet: the kernel's, or none with VELKORAN_TEST_WITHOUT_LANDLOCK set, where
// every probe's Landlock query is answered as a kernel without it answers (ENOSYS), so that the fallback
// can be tested on any kernel. Without Landlock the floor needs the process's own root.
bool landlock_simulated_off() {
    static const bool off = std::getenv("VELKORAN_TEST_WITHOUT_LANDLOCK") != nullptr;
    return off;
}

int landlock_abi() {
    return landlock_simulated_off() ? 0 : Landlock::abi();
}
constexpr auto kProcessProbeDeadline = std::chrono::seconds(20);

// What a probe process reported (its lines "key=value", a key that came more than once keeps every
// value) and how it ended.
struct ProcessProbeRun {
    std::multimap<std::string, std::string> lines;
    int exit_code = -1;  // -1 when a signal ended it
    int signal = 0;
    bool in_time = true;

    std::string value(const std::string& key) const {
        const auto found = lines.find(key);
        return found == lines.end() ? "(none)" : found->second;
    }
    int number(const std::string& key) const { return std::atoi(value(key).c_str()); }
    std::vector<std::string> values(const std::string& key) const {
        std::vector<std::string> all;
        for (auto [at, end] = lines.equal_range(key); at != end; ++at)
            all.push_back(at->second);
        return all;
    }
    std::string dump() const {
        std::string text = "exit " + std::to_string(exit_code) + ", signal " + std::to_string(signal) + "\n";
        for (const auto& [key, value] : lines)
            text += key + "=" + value + "\n";
        return text;
    }
};

struct ProcessProbeOptions {
    std::vector<test::KernelAnswer> answers;  // as a kernel that refuses or lacks a call
    std::vector<std::string> flags;
    bool as_nobody = false;
};

// Reads the channel to its end (or the deadline) and splits it into lines.
void read_probe_report(int fd, ProcessProbeRun& run) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kProcessProbeDeadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd channel{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&channel, 1, static_cast<int>(left.count())) == 0) {
            run.in_time = false;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        run.lines.emplace(line.substr(0, equals), equals == std::string::npos ? "" : line.substr(equals + 1));
    }
}

// execve's arguments, made before fork: the child may not allocate.
std::vector<char*> argument_vector(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

class ProcessConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.write("save.dat", "saved");
        readable_.write("library/module.py", "read me");
        readable_.write("alone.txt", "read me too");
        readable_.write("beside.txt", "not me");
        outside_.write("victim.txt", "precious");
        fs::create_symlink("victim.txt", outside_.path() / "link");
        leaked_ = ::open((outside_.path() / "leaked.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(leaked_, 0);
        // A device node a game folder may hold (a game unpacked by root, say), where the test may make one:
        // it leads where /dev/null does.
        device_made_ = ::mknod((game_.path() / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    }
    void TearDown() override { ::close(leaked_); }

    // The folders' owner becomes the user the probe runs as.
    void give_folders_to(uid_t user) {
        for (const TempDir* folder : {&game_, &readable_, &outside_}) {
            ASSERT_EQ(::chown(folder->path().c_str(), user, user), 0);
            for (const auto& entry : fs::recursive_directory_iterator(folder->path()))
                ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
        }
    }

    std::vector<std::string> probe_arguments(const std::string& probe,
                                             const ProcessProbeOptions& options) const {
        std::vector<test::KernelAnswer> answers = options.answers;
        const bool landlock_answered = std::any_of(answers.begin(), answers.end(), [](const auto& answer) {
            return answer.first == SYS_landlock_create_ruleset;
        });
        if (landlock_simulated_off() && !landlock_answered)
            answers.push_back({SYS_landlock_create_ruleset, ENOSYS});
        std::vector<std::string> args = {probe_program_.string(),
                                         probe,
                                         game_.path().string(),
                                         (readable_.path() / "library").string(),
                                         (readable_.path() / "alone.txt").string(),
                                         outside_.path().string()};
        for (const test::KernelAnswer& answer : answers)
            args.push_back("--answer=" + test::kernel_answer_argument(answer));
        args.insert(args.end(), options.flags.begin(), options.flags.end());
        return args;
    }

    // Starts the probe with its channel on descriptor 3, a descriptor of the program's on 7, a strict
    // umask, SIGUSR1 blocked, SIGTERM ignored and an environment of the program's: what `prepare` must
    // clear. `channel_end` is the test's end of the channel; -1 closes it before the probe starts.
    pid_t start_probe(const std::string& probe, const ProcessProbeOptions& options, int& channel_end) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        const std::vector<std::string> arguments = probe_arguments(probe, options);
        std::vector<char*> argv = argument_vector(arguments);
        const char* envp[] = {"VELKORAN_SECRET=program's", "HOME=/root", "LC_ALL=ru_RU.UTF-8", nullptr};
        const bool close_early = channel_end == -1;
        // Closed before the fork: closed after it, the test's end could still be open when a quick probe
        // looks at it (a busy machine runs the child first), and the probe would find its program there.
        if (close_early) ::close(ends[0]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int channel = ends[1] == 3 ? ::fcntl(3, F_DUPFD_CLOEXEC, 10) : ends[1];
            const int leaked = leaked_ == 7 ? ::fcntl(7, F_DUPFD_CLOEXEC, 10) : leaked_;
            if (::dup2(channel, 3) != 3 || ::dup2(leaked, 7) != 7) ::_exit(125);
            ::umask(077);
            sigset_t blocked;
            ::sigemptyset(&blocked);
            ::sigaddset(&blocked, SIGUSR1);
            ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGTERM, &ignore, nullptr);
            if (options.as_nobody &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0)) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        ::close(ends[1]);
        channel_end = close_early ? -1 : ends[0];
        return pid;
    }

    ProcessProbeRun run(const std::string& probe, const ProcessProbeOptions& options = {}) {
        ProcessProbeRun run;
        int channel = 0;
        const pid_t pid = start_probe(probe, options, channel);
        if (pid < 0) {
            ADD_FAILURE() << "cannot start the probe: " << std::strerror(errno);
            return run;
        }
        read_probe_report(channel, run);
        ::close(channel);
        if (!run.in_time) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        return run;
    }

    TempDir game_{"velkoran-game"};
    TempDir readable_{"velkoran-readable"};
    TempDir outside_{"velkoran-outside"};
    int leaked_ = -1;
    TempDir programs_{"velkoran-programs"};
    fs::path probe_program_ = VELKORAN_CONFINEMENT_PROBE;  // another user runs a copy they can reach
    bool device_made_ = false;
};

// `prepare` leaves the process its own state, whatever the program's was.
TEST_F(ProcessConfinementTest, PrepareLeavesOnlyTheChannelAndAStateOfItsOwn) {
    const ProcessProbeRun run = this->run("nothing");
    ASSERT_EQ(run.exit_code, 0) << run.dump();
    EXPECT_EQ(run.value("descriptors"), "0,1,2,3");
    EXPECT_EQ(run.value("null_slots"), "nnn") << "0, 1 and 2 lead to /dev/null, for reading and writing";
    EXPECT_EQ(run.value("environment"), "VELKORAN_GIVEN=kept");
    EXPECT_EQ(run.number("umask"), 022);
    EXPECT_EQ(run.number("usr1_blocked"), 0);
    EXPECT_EQ(run.number("term_default"), 1);
    EXPECT_EQ(run.number("no_new_privs"), 1);
    EXPECT_EQ(run.number("dumpable"), 0);
    EXPECT_EQ(run.number("death_signal"), SIGKILL);
    EXPECT_EQ(run.number("core_limit"), 0);
    EXPECT_EQ(run.number("own_session"), 1);
    EXPECT_EQ(fs::file_size(outside_.path() / "leaked.txt"), 0u);
}

// The program ended before the process was ready: the channel's other end is closed.
TEST_F(ProcessConfinementTest, PrepareFailsWhenTheProgramIsGone) {
    int channel = -1;
    const pid_t pid = start_probe("nothing", {}, channel);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// The thread that started the process ends: the process is killed with it. A process in between starts
// the probe, waits until it is confined and ends; the test holds the channel and sees it close.
TEST_F(ProcessConfinementTest, TheProcessEndsWithTheThreadThatStartedIt) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::vector<std::string> arguments = probe_arguments("wait", {});
    std::vector<char*> argv = argument_vector(arguments);
    const char* envp[] = {nullptr};
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t probe = ::fork();
        if (probe == 0) {
            if (::dup2(ends[1], 3) != 3) ::_exit(125);
            ::execve(argv[0], argv.data(), const_cast<char* const*>(envp));
            ::_exit(127);
        }
        // Until the probe says it waits: confined, its death signal set.
        const char kWaiting[] = "waiting=1\n";
        char last[sizeof kWaiting - 1] = {};
        char byte = 0;
        while (::read(ends[0], &byte, 1) == 1) {
            std::memmove(last, last + 1, sizeof last - 1);
            last[sizeof last - 1] = byte;
            if (std::memcmp(last, kWaiting, sizeof last) == 0) ::_exit(0);
        }
        ::_exit(1);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the probe never waited";
    ProcessProbeRun run;
    read_probe_report(ends[0], run);
    ::close(ends[0]);
    EXPECT_TRUE(run.in_time) << "the probe outlived the process that started it";
}

// Each probe with what the kernel answers, in a namespace of its own and without (the kernel refusing
// a user namespace); a probe that ends the process names the signal.
struct ProcessProbeCase {
    const char* probe;
    int in_namespace;
    int without_namespace;
    int signal = 0;
};

// clang-format off
const ProcessProbeCase kProcessProbeCases[] = {
    // What games need: their own files, the interpreter's.
    {"game_files", 0, 0},
    {"cut_short", 0, 0},
    {"new_file_mode", 0, 0},
    {"working_folder", 0, 0},
    {"read_readable", 0, 0},
    {"read_readable_file", 0, 0},
    {"send_on_channel", 0, 0},
    {"descriptor_flags", 0, 0},
    {"map_memory", 0, 0},
    {"block_signal", 0, 0},
    {"fault_default", 0, 0},
    {"is_terminal", ENOTTY, ENOTTY},
    // Nothing else is there; without a namespace, Landlock refuses it but for stat, access, readlink.
    {"read_beside_readable_file", ENOENT, EACCES},
    {"write_readable", EROFS, EACCES},
    {"read_outside", ENOENT, EACCES},
    {"write_outside", ENOENT, EACCES},
    {"stat_outside", ENOENT, 0},
    {"access_outside", ENOENT, 0},
    {"readlink_outside", ENOENT, 0},
    {"stat_proc", ENOENT, 0},
    {"stat_system", ENOENT, 0},
    // Its game folder is mounted nodev; without that mount, Landlock lets its devices be read.
    {"device_inside", EACCES, 0},
    // Limits: the process goes on.
    {"file_size_limit", EFBIG, EFBIG},
    {"descriptor_limit", EMFILE, EMFILE},
    {"memory_limit", 0, 0},
    // Refused by name, or by their arguments.
    {"symlink", EPERM, EPERM},
    {"hard_link", EPERM, EPERM},
    {"fifo", EPERM, EPERM},
    {"device_node", EPERM, EPERM},
    {"pipe", EPERM, EPERM},
    {"chmod", EPERM, EPERM},
    {"chown", EPERM, EPERM},
    {"utime", EPERM, EPERM},
    {"truncate_by_name", EPERM, EPERM},
    {"umask", EPERM, EPERM},
    {"execve", EPERM, EPERM},
    {"fork", EPERM, EPERM},
    {"clone", EPERM, EPERM},
    {"thread", EPERM, EPERM},
    {"kill_parent", EPERM, EPERM},
    {"kill_self", EPERM, EPERM},
    {"stop_self", EPERM, EPERM},
    {"unblock_signal", EPERM, EPERM},
    {"signal_handler", EPERM, EPERM},
    {"map_executable", EPERM, EPERM},
    {"make_executable", EPERM, EPERM},
    {"memory_file", EPERM, EPERM},
    {"descriptor_owner", EPERM, EPERM},
    {"file_lock", EPERM, EPERM},
    {"terminal_input", EPERM, EPERM},
    {"receive_elsewhere", EPERM, EPERM},
    {"socket", EPERM, EPERM},
    {"unshare", EPERM, EPERM},
    {"mount", EPERM, EPERM},
    {"ptrace", EPERM, EPERM},
    {"prctl", EPERM, EPERM},
    {"setrlimit", EPERM, EPERM},
    {"session", EPERM, EPERM},
    // Off the list: as on a kernel without them.
    {"syncfs", ENOSYS, ENOSYS},
    {"made_up_call", ENOSYS, ENOSYS},
    // Faults end the process, with their signal.
    {"raise_segv", 0, 0, SIGSEGV},
    {"abort", 0, 0, SIGABRT},
    {"null_write", 0, 0, SIGSEGV},
};
// clang-format on

enum class ProcessKernel { Namespace, NamespaceAsNobody, NoUserNamespace };

std::string process_kernel_name(ProcessKernel kernel) {
    switch (kernel) {
        case ProcessKernel::Namespace:
            return "Namespace";
        case ProcessKernel::NamespaceAsNobody:
            return "NamespaceAsNobody";
        case ProcessKernel::NoUserNamespace:
            return "NoUserNamespace";
    }
    return "";
}

// The probe on that kernel: one that refuses user namespaces, or makes them, the probe running as the
// test's user or as another (the folders given to it); skipped where this one cannot be had.
class ProcessKernelTest : public ProcessConfinementTest, public ::testing::WithParamInterface<ProcessKernel> {
  protected:
    void on_kernel(ProcessKernel kernel, ProcessProbeOptions& options) {
        if (kernel == ProcessKernel::NoUserNamespace && landlock_abi() == 0)
            GTEST_SKIP()
                << "without Landlock, a process without its own root is below the floor (the floor's "
                   "cases show it is refused)";
        if (kernel == ProcessKernel::NoUserNamespace) {
            options.answers.push_back({SYS_unshare, EPERM});
            return;
        }
        if (const std::optional<std::string> reason = test::no_user_namespace_reason())
            GTEST_SKIP() << "the probe needs a root of its own: " << *reason;
        if (kernel == ProcessKernel::NamespaceAsNobody) {
            if (::geteuid() != 0) GTEST_SKIP() << "only root can run the probe as another user";
            options.as_nobody = true;
            give_folders_to(kNobodyId);
            // The build may lie where that user cannot reach it (root's closed home).
            std::string error;
            probe_program_ = test::program_for_user(VELKORAN_CONFINEMENT_PROBE, {}, programs_.path(), &error);
            ASSERT_FALSE(probe_program_.empty()) << error;
        }
    }
};

std::string process_kernel_case(const ::testing::TestParamInfo<ProcessKernel>& info) {
    return process_kernel_name(info.param);
}

const auto kProcessKernels = ::testing::Values(ProcessKernel::Namespace, ProcessKernel::NamespaceAsNobody,
                                               ProcessKernel::NoUserNamespace);

class ProcessConfinementProbes : public ProcessKernelTest {};

TEST_P(ProcessConfinementProbes, EachProbeGetsTheKernelsAnswerAndNothingLeaks) {
    ProcessProbeOptions options;
    constexpr std::uint64_t kMemoryBytes = 64ULL << 20;
    options.flags.push_back("--memory=" + std::to_string(kMemoryBytes));
    const bool in_namespace = GetParam() != ProcessKernel::NoUserNamespace;
    ASSERT_NO_FATAL_FAILURE(on_kernel(GetParam(), options));
    if (IsSkipped()) return;
    for (const ProcessProbeCase& entry : kProcessProbeCases) {
        SCOPED_TRACE(entry.probe);
        if (std::string_view(entry.probe) == "device_inside" && !device_made_) continue;
        const ProcessProbeRun run = this->run(entry.probe, options);
        ASSERT_TRUE(run.in_time) << run.dump();
        ASSERT_EQ(run.number("ok"), 1) << run.dump();
        EXPECT_EQ(run.number("mount_namespace"), in_namespace ? 1 : 0);
        EXPECT_EQ(run.number("landlock_abi"), landlock_abi());
        EXPECT_EQ(run.number("seccomp"), 1);
        if (entry.signal != 0) {
            EXPECT_EQ(run.signal, entry.signal) << run.dump();
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << run.dump();
        EXPECT_EQ(run.number("error"), in_namespace ? entry.in_namespace : entry.without_namespace)
            << std::strerror(run.number("error"));
        const std::string probe = entry.probe;
        if (probe == "game_files") {
            // Only Landlock's first ABI refuses it.
            EXPECT_EQ(run.number("rename_across"), landlock_abi() == 1 ? EXDEV : 0);
        } else if (probe == "cut_short") {
            EXPECT_EQ(run.number("size"), 3);
        } else if (probe == "new_file_mode") {
            EXPECT_EQ(run.number("mode"), 0644);
        } else if (probe == "working_folder") {
            EXPECT_EQ(run.value("working_folder"), game_.path().string());
        } else if (probe == "send_on_channel") {
            EXPECT_EQ(run.value("sent"), "1");
        } else if (probe == "descriptor_limit") {
            EXPECT_LE(run.number("opened"), static_cast<int>(ProcessConfinement::kMaxDescriptors));
        } else if (probe == "memory_limit") {
            // At least the scripts' limit, never past the address space set.
            const std::uint64_t held = static_cast<std::uint64_t>(run.number("held_mib")) << 20;
            const std::uint64_t limit = std::strtoull(run.value("address_space").c_str(), nullptr, 10);
            EXPECT_GE(held, kMemoryBytes);
            EXPECT_LE(held, limit);
        }
    }
    EXPECT_EQ(test::read_text(outside_.path() / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside_.path() / "new.txt"));
    EXPECT_EQ(test::read_text(game_.path() / "save.dat"), "saved");
    EXPECT_EQ(fs::status(game_.path() / "save.dat").permissions() & fs::perms::others_write, fs::perms::none);
    EXPECT_EQ(test::read_text(readable_.path() / "library/module.py"), "read me");
    for (const char* made : {"link", "hard", "fifo", "node"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(game_.path() / made))) << made;
}

INSTANTIATE_TEST_SUITE_P(Kernels, ProcessConfinementProbes, kProcessKernels, process_kernel_case);

using test::OwnRootNeed;

// The floor, each part of the kernel's confinement missing or refused alone and together: without its
// own root or without Landlock (not both) the part is named missing and the rest holds, with the log
// line; without the system call filter, or without both, or a step the kernel refuses although it has
// the part, the process is not confined and says why.
struct FloorCase {
    const char* name;
    std::vector<test::KernelAnswer> answers;
    std::vector<std::string> flags;
    bool ok;
    std::vector<const char*> missing;  // the start of each line, in order
    const char* failure;               // a part of it
    const char* probe;                 // what still holds
    int error;
    OwnRootNeed own_root;
};

void PrintTo(const FloorCase& floor, std::ostream* out) {
    *out << floor.name;
}

class ProcessConfinementFloor : public ProcessConfinementTest,
                                public ::testing::WithParamInterface<FloorCase> {};

TEST_P(ProcessConfinementFloor, AMissingPartIsNamedAndBelowTheFloorNothingIsConfined) {
    const FloorCase& entry = GetParam();
    // Without Landlock, a case runs where its own answers take Landlock away as well: the others need it.
    const bool answers_landlock =
        std::any_of(entry.answers.begin(), entry.answers.end(),
                    [](const auto& answer) { return answer.first == SYS_landlock_create_ruleset; });
    if (landlock_abi() == 0 && !answers_landlock)
        GTEST_SKIP() << "the case needs Landlock, which "
                     << (landlock_simulated_off() ? "the test" : "the kernel") << " takes away";
    const test::OwnRootOnThisKernel here = test::own_root_on_this_kernel(entry.own_root, entry.missing);
    if (here.skip) GTEST_SKIP() << *here.skip;
    const std::vector<const char*>& expected_missing = here.missing;
    ProcessProbeOptions options{entry.answers, entry.flags};
    const ProcessProbeRun run = this->run(entry.probe, options);
    ASSERT_TRUE(run.in_time) << run.dump();
    ASSERT_EQ(run.number("ok"), entry.ok ? 1 : 0) << run.dump();
    const std::vector<std::string> missing = run.values("missing");
    ASSERT_EQ(missing.size(), expected_missing.size()) << run.dump();
    for (std::size_t i = 0; i < missing.size(); ++i)
        EXPECT_TRUE(missing[i].starts_with(expected_missing[i])) << missing[i];
    if (!entry.ok) {
        EXPECT_EQ(run.exit_code, 4);
        EXPECT_NE(run.value("failure").find(entry.failure), std::string::npos) << run.value("failure");
        return;
    }
    EXPECT_TRUE(run.value("failure").empty());
    ASSERT_EQ(run.exit_code, 0) << run.dump();
    EXPECT_EQ(run.number("seccomp"), 1);
    EXPECT_EQ(run.number("error"), entry.error) << run.dump();
}

constexpr const char* kOwnRoot = test::kOwnRootMissing;
constexpr const char* kNeitherRootNorLandlock = "neither a root of its own nor Landlock";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kernels, ProcessConfinementFloor,
    ::testing::Values(
        // No root of its own, whichever step the kernel refuses it: Landlock and the filter hold, and
        // what lies outside is refused, not gone (the root folder made before the refusal went with it).
        FloorCase{"NoUserNamespace", {{SYS_unshare, EPERM}}, {}, true, {kOwnRoot}, "", "read_outside", EACCES,
                  OwnRootNeed::Apart},
        FloorCase{"UserNamespacesSwitchedOff", {{SYS_unshare, ENOSPC}}, {}, true, {kOwnRoot}, "", "read_outside",
                  EACCES, OwnRootNeed::Apart},
        FloorCase{"NoIdMap", {{SYS_write, EPERM}}, {}, true, {kOwnRoot}, "", "read_outside", EACCES,
                  OwnRootNeed::Needed},
        FloorCase{"NoMounts", {{SYS_mount, EPERM}}, {}, true, {kOwnRoot}, "", "read_outside", EACCES,
                  OwnRootNeed::Needed},
        FloorCase{"MountsDenied", {{SYS_mount, EACCES}}, {}, true, {kOwnRoot}, "", "game_files", 0,
                  OwnRootNeed::Needed},
        FloorCase{"RootCannotPivot", {{SYS_pivot_root, EPERM}}, {}, true, {kOwnRoot}, "", "read_outside", EACCES,
                  OwnRootNeed::Needed},
        FloorCase{"RootCannotPivotGameStillThere", {{SYS_pivot_root, EPERM}}, {}, true, {kOwnRoot}, "",
                  "game_files", 0, OwnRootNeed::Needed},
        // Once it took its new root, nothing is undone.
        FloorCase{"OldRootStays", {{SYS_umount2, EPERM}}, {}, false, {}, "the old root stays", "nothing", 0,
                  OwnRootNeed::Needed},
        // No Landlock: its own root and the filter hold.
        FloorCase{"NoLandlock", {{SYS_landlock_create_ruleset, ENOSYS}}, {}, true, {"Landlock"}, "",
                  "read_outside", ENOENT, OwnRootNeed::Needed},
        FloorCase{"LandlockOff", {{SYS_landlock_create_ruleset, EOPNOTSUPP}}, {}, true, {"Landlock"}, "",
                  "write_readable", EROFS, OwnRootNeed::Needed},
        FloorCase{"LandlockQueryRefused", {{SYS_landlock_create_ruleset, EPERM}}, {}, false, {},
                  "Landlock refused its version query", "nothing", 0, OwnRootNeed::Named},
        FloorCase{"LandlockRefusesToRestrict", {{SYS_landlock_restrict_self, EPERM}}, {}, false, {},
                  "Landlock refused its restriction", "nothing", 0, OwnRootNeed::Named},
        FloorCase{"LandlockRefusesAPlace", {{SYS_landlock_add_rule, EINVAL}}, {}, false, {},
                  "Landlock refused the place", "nothing", 0, OwnRootNeed::Named},
        // Below the floor: neither its own root nor Landlock, however each went missing.
        FloorCase{"NoUserNamespaceNorLandlock", {{SYS_unshare, EPERM}, {SYS_landlock_create_ruleset, ENOSYS}}, {},
                  false, {kOwnRoot, "Landlock"}, kNeitherRootNorLandlock, "nothing", 0, OwnRootNeed::Apart},
        FloorCase{"NoMountsNorLandlock", {{SYS_mount, EPERM}, {SYS_landlock_create_ruleset, EOPNOTSUPP}}, {},
                  false, {kOwnRoot, "Landlock"}, kNeitherRootNorLandlock, "nothing", 0, OwnRootNeed::Apart},
        // Below the floor: no system call filter, whatever else holds.
        FloorCase{"NoSeccomp", {{SYS_seccomp, ENOSYS}}, {}, false, {}, "the kernel offers no system call filter",
                  "nothing", 0, OwnRootNeed::Named},
        FloorCase{"SeccompWithoutFilters", {{SYS_seccomp, EINVAL}}, {}, false, {},
                  "the kernel offers no system call filter", "nothing", 0, OwnRootNeed::Named},
        FloorCase{"FilterRefused", {{SYS_seccomp, EPERM}}, {}, false, {}, "refused the system call filter",
                  "nothing", 0, OwnRootNeed::Named},
        FloorCase{"NoSeccompNorUserNamespace", {{SYS_unshare, EPERM}, {SYS_seccomp, ENOSYS}}, {}, false, {kOwnRoot},
                  "the kernel offers no system call filter", "nothing", 0, OwnRootNeed::Apart},
        FloorCase{"NoSeccompNorLandlock", {{SYS_landlock_create_ruleset, ENOSYS}, {SYS_seccomp, ENOSYS}}, {}, false,
                  {"Landlock"}, "the kernel offers no system call filter", "nothing", 0, OwnRootNeed::Needed},
        FloorCase{"NoneOfThem", {{SYS_unshare, EINVAL}, {SYS_landlock_create_ruleset, EOPNOTSUPP}, {SYS_seccomp, EINVAL}},
                  {}, false, {kOwnRoot, "Landlock"}, kNeitherRootNorLandlock, "nothing", 0, OwnRootNeed::Apart},
        // The other steps.
        FloorCase{"CapabilitiesKept", {{SYS_capset, EPERM}}, {}, false, {}, "cannot drop its capabilities",
                  "nothing", 0, OwnRootNeed::Named},
        FloorCase{"LimitRefused", {{SYS_prlimit64, EPERM}}, {}, false, {}, "the limit", "nothing", 0,
                  OwnRootNeed::Named},
        FloorCase{"TwoThreads", {}, {"--thread"}, false, {}, "2 threads", "nothing", 0, OwnRootNeed::Apart}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });
// clang-format on

// What the probe said until it waits, confined (or until it ended, or the deadline passed).
std::string said_until_waiting(int channel) {
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kProcessProbeDeadline;
    while (said.find("waiting=1\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd end{channel, POLLIN, 0};
        if (::poll(&end, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    return said;
}

// What the process is left with, seen from outside while it waits: in namespaces of its own (user,
// mount, network, IPC) where the kernel gives them, and no capability either way, the test running as
// root or not.
class ProcessConfinementNamespaces : public ProcessKernelTest {};

TEST_P(ProcessConfinementNamespaces, HoldsNamespacesOfItsOwnAndNoCapability) {
    const bool in_namespace = GetParam() != ProcessKernel::NoUserNamespace;
    ProcessProbeOptions options;
    ASSERT_NO_FATAL_FAILURE(on_kernel(GetParam(), options));
    if (IsSkipped()) return;
    int channel = 0;
    const pid_t pid = start_probe("wait", options, channel);
    ASSERT_GT(pid, 0);
    const std::string said = said_until_waiting(channel);
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::map<std::string, std::string> status;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"})
        status[set] = test::process_status_field(pid, set).value_or("(none)");
    // Its namespaces only a process that may trace it sees.
    std::map<std::string, bool> own;
    std::error_code unseen;
    for (const char* kind : {"user", "mnt", "net", "ipc"}) {
        own[kind] = fs::read_symlink(proc / "ns" / kind, unseen) !=
                    fs::read_symlink(fs::path("/proc/self/ns") / kind);
        if (unseen) break;
    }
    ::close(channel);
    int exit_status = 0;
    ::waitpid(pid, &exit_status, 0);
    ASSERT_NE(said.find("waiting=1\n"), std::string::npos) << said;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status[set], "0000000000000000") << set;
    // A process may drop its bounding set only while it holds CAP_SETPCAP: in a namespace of its own, or
    // started by root.
    if (in_namespace || ::geteuid() == 0) {
        EXPECT_EQ(status["CapBnd"], "0000000000000000");
    }
    if (unseen) GTEST_SKIP() << "the probe's namespaces cannot be seen from here: " << unseen.message();
    for (const char* kind : {"user", "mnt", "net", "ipc"})
        EXPECT_EQ(own[kind], in_namespace) << kind;
}

// How much the process wrote its user's processes read in its /proc files while it runs confined (the
// program counts a game's writes there), with a root of its own and without. Root reads any process's:
// run as root, the test has the probe and the reader run as another user.
TEST_P(ProcessConfinementNamespaces, ItsUserReadsHowMuchItWrote) {
    ProcessProbeOptions options;
    ASSERT_NO_FATAL_FAILURE(on_kernel(GetParam(), options));
    if (IsSkipped()) return;
    if (GetParam() == ProcessKernel::Namespace && ::geteuid() == 0)
        GTEST_SKIP() << "root reads any process's count: the case as another user shows it";
    if (GetParam() == ProcessKernel::NoUserNamespace && ::geteuid() == 0) {
        options.as_nobody = true;
        give_folders_to(kNobodyId);
        std::string error;
        probe_program_ = test::program_for_user(VELKORAN_CONFINEMENT_PROBE, {}, programs_.path(), &error);
        ASSERT_FALSE(probe_program_.empty()) << error;
    }
    int channel = 0;
    const pid_t pid = start_probe("wait", options, channel);
    ASSERT_GT(pid, 0);
    const std::string said = said_until_waiting(channel);
    const std::string io = "/proc/" + std::to_string(pid) + "/io";
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (options.as_nobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0)) {
            ::_exit(2);
        }
        const int fd = ::open(io.c_str(), O_RDONLY | O_CLOEXEC);
        char text[512];
        const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text);
        ::_exit(got > 0 && std::string_view(text, static_cast<std::size_t>(got)).find("wchar: ") !=
                               std::string_view::npos
                    ? 0
                    : 1);
    }
    int read_status = 0;
    ::waitpid(reader, &read_status, 0);
    ::close(channel);
    int exit_status = 0;
    ::waitpid(pid, &exit_status, 0);
    ASSERT_NE(said.find("waiting=1\n"), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(read_status) && WEXITSTATUS(read_status) == 0)
        << io << " is not readable by its user (status " << read_status << ")";
}

INSTANTIATE_TEST_SUITE_P(Kernels, ProcessConfinementNamespaces, kProcessKernels, process_kernel_case);

// A call off the table answers ENOSYS (the probes above); in the tests' build of the script process it
// ends the process, so that a call its work newly makes shows.
TEST_F(ProcessConfinementTest, ACallOffTheTableEndsTheTestsBuild) {
    if (landlock_abi() == 0) {
        if (const std::optional<std::string> reason = test::no_user_namespace_reason())
            GTEST_SKIP() << "without Landlock the probe needs a root of its own: " << *reason;
    }
    for (const char* probe : {"syncfs", "made_up_call"}) {
        SCOPED_TRACE(probe);
        const ProcessProbeRun run = this->run(probe, {{}, {"--unlisted-ends"}});
        ASSERT_TRUE(run.in_time) << run.dump();
        EXPECT_EQ(run.number("ok"), 1) << run.dump();
        EXPECT_EQ(run.signal, SIGSYS) << run.dump();
    }
    // A call on it goes on as ever.
    const ProcessProbeRun listed = this->run("game_files", {{}, {"--unlisted-ends"}});
    EXPECT_EQ(listed.exit_code, 0) << listed.dump();
    EXPECT_EQ(listed.number("error"), 0) << listed.dump();
}

}  // namespace
}  // namespace tamrel::script::confinement
