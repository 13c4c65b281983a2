#include "engines/tamrel/script/host/script_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/channel/script_ops.h"
#include "platform/install_layout.h"
#include "platform/log.h"

// Defined only by test programs: the program has no way to switch these on. A test program's switches
// are handed on to the script processes it starts.
extern "C" bool velkoran_test_script_boundary_off() __attribute__((weak));
extern "C" bool velkoran_test_kernel_confinement_off() __attribute__((weak));
// Defined only by test programs: a program of their own in place of the script process (one that speaks
// the channel badly, say); null for the real one.
extern "C" const char* velkoran_test_script_program() __attribute__((weak));

namespace tamrel::script {

namespace {

using velkoran::LogLevel;
using Clock = std::chrono::steady_clock;

// What the kernel counted of a process's threads as it starts: their time on a processor, their time
// waiting for one (runnable, not run: a busy machine's), and whether one of them waits for one now.
struct StartTimes {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
    bool runnable = false;
    bool known = false;
};

// A small /proc file's text; empty when it cannot be read.
std::string read_proc_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

// Each thread's /proc/PID/task/TID/schedstat ("ran_ns waited_ns slices") and stat (its state after the
// name's closing parenthesis). Not known where the kernel keeps no such counts.
StartTimes read_start_times(pid_t pid) {
    StartTimes times;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string task = it->path().string();
        const std::string schedstat = read_proc_text(task + "/schedstat");
        unsigned long long ran_ns = 0;
        unsigned long long waited_ns = 0;
        if (std::sscanf(schedstat.c_str(), "%llu %llu", &ran_ns, &waited_ns) != 2) continue;
        times.known = true;
        times.ran += std::chrono::nanoseconds(ran_ns);
        times.waited += std::chrono::nanoseconds(waited_ns);
        const std::string stat = read_proc_text(task + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') times.runnable = true;
    }
    return times;
}

long long start_ms(std::chrono::nanoseconds time) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
}

constexpr int kChannelFd = 3;
// The deepest recursion game code may set, and what a call of it may take of the stack at most.
constexpr std::size_t kRecursionCeiling = 20000;
constexpr std::size_t kStackPerCall = std::size_t{8} << 10;

struct EarlyProcess {
    std::mutex mutex;
    std::unique_ptr<ScriptProcess> process;
    // A start asked for and not yet taken: the spawning thread makes it while the caller goes on.
    std::future<std::unique_ptr<ScriptProcess>> starting;
};

EarlyProcess& early() {
    static EarlyProcess slot;
    return slot;
}

const char* signal_name(int number) {
    const char* abbreviation = sigabbrev_np(number);
    return abbreviation ? abbreviation : "?";
}

}  // namespace

ScriptProcess::~ScriptProcess() {
    channel_.close();
    finish(std::chrono::milliseconds(0));
}

std::string ScriptProcess::program_path() {
    if (velkoran_test_script_program) {
        if (const char* other = velkoran_test_script_program()) return other;
    }
    for (const std::filesystem::path& folder : velkoran::private_file_folders()) {
        const std::filesystem::path program = folder / "velkoran-script";
        if (::access(program.c_str(), X_OK) == 0) return program.string();
    }
    if (velkoran_build_tree_script_program) return velkoran_build_tree_script_program();
    // Not there: the start fails with this path in its message.
    const std::vector<std::filesystem::path> folders = velkoran::private_file_folders();
    return folders.empty() ? std::string("velkoran-script") : (folders.front() / "velkoran-script").string();
}

std::size_t ScriptProcess::stack_bytes() {
    return kRecursionCeiling * kStackPerCall + (std::size_t{16} << 20);
}

namespace {

// A process is started from one thread that lives as long as the program: the process ends when the
// thread that started it ends (its death signal), which must mean the program.
class Spawner {
  public:
    // Null, with `failure` told, while no thread can be had for it: it is tried again at the next spawn.
    static Spawner* instance(std::string& failure) {
        static std::mutex mutex;
        static Spawner* spawner = nullptr;  // never ends, as the program's threads may spawn at exit
        const std::lock_guard<std::mutex> lock(mutex);
        if (spawner == nullptr) {
            try {
                spawner = new Spawner();
            } catch (const std::system_error& error) {
                failure = std::string("no thread to start the script process from: ") + error.what();
            }
        }
        return spawner;
    }
    template <typename Work>
    auto run(Work&& work) {
        std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
        auto result = task.get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back([&task] { task(); });
        }
        ready_.notify_one();
        return result.get();
    }
    // The same without waiting for it: the future holds what `work` returns.
    template <typename Work>
    auto post(Work&& work) {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::forward<Work>(work));
        auto result = task->get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back([task] { (*task)(); });
        }
        ready_.notify_one();
        return result;
    }

  private:
    Spawner() {
        std::thread([this] {
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ready_.wait(lock, [this] { return !queue_.empty(); });
                    work = std::move(queue_.front());
                    queue_.pop_front();
                }
                work();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

std::unique_ptr<ScriptProcess> ScriptProcess::spawn(std::string& failure) {
    Spawner* spawner = Spawner::instance(failure);
    if (spawner == nullptr) return nullptr;
    return spawner->run([&failure] { return spawn_here(failure); });
}

std::unique_ptr<ScriptProcess> ScriptProcess::spawn_here(std::string& failure) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = std::string("no channel for the script process: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string program = program_path();
    const std::string level = "--log-level=" + std::to_string(velkoran::log_level());
    const std::string stack = "--stack=" + std::to_string(stack_bytes());
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(level.c_str()),
                               const_cast<char*>(stack.c_str())};
    if (velkoran_test_script_boundary_off && velkoran_test_script_boundary_off())
        argv.push_back(const_cast<char*>("--test-boundary-off"));
    if (velkoran_test_kernel_confinement_off && velkoran_test_kernel_confinement_off())
        argv.push_back(const_cast<char*>("--test-kernel-off"));
    argv.push_back(nullptr);
    char* const envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Its end of the channel becomes its descriptor 3 (a dup2 onto itself clears close-on-exec); every
    // other descriptor of the program is closed-on-exec or closed by the process first thing.
    posix_spawn_file_actions_adddup2(&actions, ends[1], kChannelFd);
    // No signal of the program's handling or blocking reaches it.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // The process's stack is sized as it starts, by the stack limit it inherits: raised for the spawn
    // alone (only the spawning thread runs here, and the program's own stacks are already made).
    rlimit stack_limit{};
    const bool have_limit = ::getrlimit(RLIMIT_STACK, &stack_limit) == 0;
    const rlim_t wanted = static_cast<rlim_t>(stack_bytes());
    bool raised = false;
    if (have_limit && stack_limit.rlim_cur != RLIM_INFINITY && stack_limit.rlim_cur < wanted) {
        rlimit larger = stack_limit;
        larger.rlim_cur =
            stack_limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, stack_limit.rlim_max);
        raised = ::setrlimit(RLIMIT_STACK, &larger) == 0;
    }
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    if (raised) ::setrlimit(RLIMIT_STACK, &stack_limit);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        failure = "the script process '" + program + "' cannot be started: " + std::strerror(spawned);
        return nullptr;
    }
    return std::unique_ptr<ScriptProcess>(new ScriptProcess(pid, ends[0]));
}

namespace {

// The process started ahead, once its start (if one is on its way) has ended; the slot's lock is held.
std::unique_ptr<ScriptProcess>& settled(EarlyProcess& slot) {
    if (slot.starting.valid()) slot.process = slot.starting.get();
    return slot.process;
}

}  // namespace

std::unique_ptr<ScriptProcess> ScriptProcess::launch(std::string& failure) {
    {
        EarlyProcess& slot = early();
        const std::lock_guard<std::mutex> lock(slot.mutex);
        std::unique_ptr<ScriptProcess>& process = settled(slot);
        if (process && process->poll_end().empty()) return std::move(process);
        process.reset();
    }
    return spawn(failure);
}

void ScriptProcess::start_early() {
    EarlyProcess& slot = early();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    // One on its way is as good as one started.
    if (slot.starting.valid()) return;
    if (slot.process && slot.process->poll_end().empty()) return;
    slot.process.reset();
    // The caller does not wait for the start (a spawn waits until the new process runs its own program,
    // 0.5-4 ms): a game's window comes up meanwhile. Whoever takes the process waits for it then.
    std::string failure;
    Spawner* spawner = Spawner::instance(failure);
    if (spawner == nullptr) {
        velkoran::log(LogLevel::Warning, "ScriptProcess: %s", failure.c_str());
        return;
    }
    slot.starting = spawner->post([] {
        std::string failure;
        std::unique_ptr<ScriptProcess> process = spawn_here(failure);
        if (!process) velkoran::log(LogLevel::Warning, "ScriptProcess: %s", failure.c_str());
        return process;
    });
}

void ScriptProcess::drop_early() {
    EarlyProcess& slot = early();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    settled(slot).reset();
}

bool ScriptProcess::wait_ready(std::chrono::milliseconds deadline, std::string& failure,
                               const std::function<bool()>& given_up) {
    if (ready_) return true;
    // How often `given_up` is asked, and the process's start judged.
    constexpr std::chrono::milliseconds kAskEvery{20};
    constexpr std::chrono::milliseconds kJudgeEvery{250};
    // The deadline is the process's own: the time on the clock less what it spent waiting for a processor
    // (a machine so busy that it was hardly run says nothing of the game), and none while it waits for one;
    // a process that runs on all the while ends by the time it ran. Whatever the machine, none waits
    // longer than this many deadlines on the clock.
    constexpr int kMostDeadlines = 6;
    const Clock::time_point began = Clock::now();
    const Clock::time_point until = began + deadline * kMostDeadlines;
    const StartTimes before = read_start_times(pid_);
    std::chrono::nanoseconds most_ran{0};
    std::chrono::nanoseconds most_waited{0};
    Clock::time_point judge_at = began + std::min<Clock::duration>(deadline, kJudgeEvery);
    for (;;) {
        if (given_up && given_up()) {
            failure = "the script process was given up as it started";
            return false;
        }
        const Clock::time_point now = Clock::now();
        auto wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(judge_at - now),
                             std::chrono::milliseconds(0));
        if (given_up) wait = std::min(wait, kAskEvery);
        channel::Message message;
        const channel::ScriptChannel::Status status = channel_.receive(message, wait);
        if (status == channel::ScriptChannel::Status::Timeout) {
            const Clock::time_point after = Clock::now();
            if (after < judge_at) continue;
            judge_at = after + kJudgeEvery;
            const StartTimes times = read_start_times(pid_);
            const auto on_clock = std::chrono::duration_cast<std::chrono::nanoseconds>(after - began);
            const bool known = times.known && before.known;
            // A thread that ended took its counts with it: what was counted once stays counted.
            most_ran = std::max(most_ran, times.ran - before.ran);
            most_waited = std::max(most_waited, times.waited - before.waited);
            const auto ran = known ? most_ran : on_clock;
            const auto waited = known ? most_waited : std::chrono::nanoseconds(0);
            const bool late = after >= until || ran >= deadline ||
                              (on_clock - waited >= deadline && !(known && times.runnable));
            if (!late) continue;
            failure = "the script process did not start within " + std::to_string(deadline.count()) +
                      " ms (" + std::to_string(start_ms(on_clock)) + " ms on the clock";
            if (known)
                failure += ", " + std::to_string(start_ms(ran)) + " ms run, " + std::to_string(start_ms(waited)) +
                           " ms waiting for a processor";
            failure += ")";
            return false;
        }
        if (status != channel::ScriptChannel::Status::Ok) {
            const std::string end = finish(std::chrono::milliseconds(200));
            failure =
                "the script process " + (end.empty() ? std::string("broke off") : end) + " as it started";
            return false;
        }
        if (channel::read_message<channel::Ready>(message)) {
            ready_ = true;
            return true;
        }
        if (const std::optional<channel::Log> line = channel::read_message<channel::Log>(message)) {
            // Its line breaks are its own (a traceback's), as for the lines that come once it runs.
            velkoran::log_lines(static_cast<std::int32_t>(std::clamp<std::int64_t>(line->level, 0, 3)),
                                line->text);
            continue;
        }
        failure = "the script process said something else as it started";
        return false;
    }
}

void ScriptProcess::kill() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_ || pid_ <= 0) return;
    killed_ = true;
    ::kill(pid_, SIGKILL);
}

std::optional<std::uint64_t> ScriptProcess::written_bytes(int* error) const {
    const auto failed = [error](int why) {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    // Under the lock: its id is not reaped, so not another process's, while the count is read.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_ || pid_ <= 0) return failed(ESRCH);
    const std::string path = "/proc/" + std::to_string(pid_) + "/io";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    // A few lines of "name: number".
    char text[512];
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    const int read_error = errno;
    ::close(fd);
    if (got < 0) return failed(read_error);
    text[got] = '\0';
    const char* field = std::strstr(text, "wchar:");
    if (field == nullptr) return failed(EPROTO);
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(field + 6, &end, 10);
    if (end == field + 6 || errno != 0) return failed(EPROTO);
    return static_cast<std::uint64_t>(bytes);
}

bool ScriptProcess::killed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return killed_;
}

std::string ScriptProcess::describe(int status) const {
    if (WIFEXITED(status) && WEXITSTATUS(status) == channel::kExitMemoryExhausted)
        return "exceeded its memory";
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        if (number == SIGKILL) return "was killed (SIGKILL)";
        return std::string("crashed (SIG") + signal_name(number) + ")";
    }
    return "ended";
}

bool ScriptProcess::reap_locked(bool block) {
    if (reaped_) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        reaped_ = true;
        end_ = describe(status);
    } else if (done < 0) {
        reaped_ = true;
        end_ = "ended";
    }
    return reaped_;
}

std::string ScriptProcess::poll_end() {
    const std::lock_guard<std::mutex> lock(mutex_);
    reap_locked(false);
    return end_;
}

std::string ScriptProcess::finish(std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (reap_locked(false)) return end_;
            if (Clock::now() >= until) {
                if (pid_ > 0) ::kill(pid_, SIGKILL);
                killed_ = true;
                reap_locked(true);
                return end_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tamrel::script
