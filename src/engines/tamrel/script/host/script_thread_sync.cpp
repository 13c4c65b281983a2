#include "engines/tamrel/script/host/script_thread_sync.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/log.h"

namespace tamrel::script {

namespace {

// The sync object whose worker is the calling thread, if any.
thread_local ScriptThreadSync* t_worker_of = nullptr;

// A work item is plain C++ code; an exception leaving it would end the program on the worker thread,
// so it is logged here and the item counts as ended.
void invoke_item(ScriptThreadSync::WorkItem& item) {
    if (!item) return;
    try {
        item();
    } catch (const std::exception& e) {
        velkoran::log(velkoran::LogLevel::Error, "ScriptThreadSync: work item failed: %s", e.what());
    } catch (...) {
        velkoran::log(velkoran::LogLevel::Error, "ScriptThreadSync: work item failed: unknown exception");
    }
}

// Interrupts the turn's holder again and again until stopped, on a thread of its own: the lock a
// looping worker holds comes free only now and then, and from a worker stuck in native code never.
class Canceller {
  public:
    Canceller(ScriptTurnLock* lock, std::chrono::milliseconds interval)
        : lock_(lock), interval_(interval), thread_([this] { run(); }) {}
    ~Canceller() { stop(); }
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // What the first interrupt that did something found running.
    std::optional<std::string> found() {
        std::lock_guard<std::mutex> lock(mutex_);
        return found_;
    }
    // When the first interrupt was tried; nothing while this thread has not yet run.
    std::optional<std::chrono::steady_clock::time_point> interrupting_since() {
        std::lock_guard<std::mutex> lock(mutex_);
        return since_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!since_) since_ = std::chrono::steady_clock::now();
            lock.unlock();
            std::optional<std::string> running = lock_ ? lock_->interrupt_holder() : std::nullopt;
            lock.lock();
            if (running && !found_) found_ = std::move(running);
            cv_.wait_for(lock, interval_, [this] { return stopping_; });
        }
    }

    ScriptTurnLock* lock_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::optional<std::string> found_;
    std::optional<std::chrono::steady_clock::time_point> since_;
    std::thread thread_;
};

// Asks once, on a thread of its own, what holds the turn: the answer may have to wait for the holder to
// let go of the lock for a moment, and the engine thread must go on polling meanwhile.
class Describer {
  public:
    explicit Describer(ScriptTurnLock* lock)
        : thread_([this, lock] {
              std::optional<std::string> running = lock ? lock->describe_holder() : std::nullopt;
              std::lock_guard<std::mutex> guard(mutex_);
              running_ = std::move(running);
              done_ = true;
          }) {}
    ~Describer() {
        if (thread_.joinable()) thread_.join();
    }
    Describer(const Describer&) = delete;
    Describer& operator=(const Describer&) = delete;

    // Nothing while the question is still open; else what runs, empty when that is unknown.
    std::optional<std::string> answer() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!done_) return std::nullopt;
        return running_.value_or("");
    }

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::optional<std::string> running_;
    std::thread thread_;
};

std::string shown(const std::string& running) {
    return running.empty() ? std::string("(unknown)") : "'" + running + "'";
}

// The most one gap between two polls counts of the time a worker had to answer its interrupts.
constexpr std::chrono::milliseconds kLongestPollGap = 5 * ScriptThreadSync::kPollInterval;

long long count_ms(std::chrono::steady_clock::duration duration) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// The thread reserve() made, waiting for what it is to run; given nothing, it ends.
class ReservedThread {
  public:
    ~ReservedThread() {
        SizedThread unused;
        if (take({}, 0, unused)) unused.join();
    }

    void make(std::size_t stack_bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable()) return;
        work_ = {};
        // Nothing reserved when this fails: the worker makes its own thread when it starts.
        static_cast<void>(thread_.start(
            [next = std::make_shared<std::future<std::function<void()>>>(work_.get_future())] {
                const std::function<void()> work = next->get();
                if (work) work();
            },
            stack_bytes));
    }

    // Hands `work` to the waiting thread and the thread to `into`; false when none waits, or when its
    // stack is smaller than `stack_bytes` (it then ends).
    bool take(std::function<void()> work, std::size_t stack_bytes, SizedThread& into) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return false;
        const bool fits = thread_.stack_bytes() >= stack_bytes;
        work_.set_value(fits ? std::move(work) : std::function<void()>{});
        if (!fits) {
            thread_.join();
            return false;
        }
        into = std::move(thread_);
        return true;
    }

  private:
    std::mutex mutex_;
    std::promise<std::function<void()>> work_;
    SizedThread thread_;
};

ReservedThread& reserved_thread() {
    static ReservedThread reserved;
    return reserved;
}

}  // namespace

SizedThread::~SizedThread() {
    join();
}

SizedThread::SizedThread(SizedThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      started_(std::exchange(other.started_, false)),
      stack_bytes_(std::exchange(other.stack_bytes_, 0)) {}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::exchange(other.handle_, 0);
        started_ = std::exchange(other.started_, false);
        stack_bytes_ = std::exchange(other.stack_bytes_, 0);
    }
    return *this;
}

namespace {

void* run_sized_thread(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

}  // namespace

bool SizedThread::start(std::function<void()> work, std::size_t stack_bytes) {
    join();
    constexpr std::size_t kSmallest = 8u << 20;
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    int error = 0;
    for (std::size_t size = std::max(stack_bytes, kSmallest); size >= kSmallest; size /= 2) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) break;
        pthread_t thread{};
        error = pthread_attr_setstacksize(&attributes, size);
        if (error == 0) error = pthread_create(&thread, &attributes, run_sized_thread, owned.get());
        pthread_attr_destroy(&attributes);
        if (error == 0) {
            static_cast<void>(owned.release());
            handle_ = static_cast<unsigned long>(thread);
            started_ = true;
            stack_bytes_ = size;
            if (size < stack_bytes) {
                velkoran::log(velkoran::LogLevel::Warning,
                              "ScriptWorkerThread: a stack of %zu MiB only (%zu MiB asked for)", size >> 20,
                              stack_bytes >> 20);
            }
            return true;
        }
    }
    velkoran::log(velkoran::LogLevel::Warning, "ScriptWorkerThread: no thread made: %s",
                  std::strerror(error));
    return false;
}

void SizedThread::join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    handle_ = 0;
}

std::size_t ScriptWorkerThread::stack_bytes() {
    // The worker carries script work to the game's process and runs the engine's calls; no script runs
    // on it.
    return std::size_t{8} << 20;
}

void ScriptWorkerThread::reserve() {
    reserved_thread().make(stack_bytes());
}

void ScriptWorkerThread::start(ScriptThreadSync& sync) {
    if (running_) return;
    std::function<void()> work = [&sync] { ScriptWorkerThread::run(sync); };
    const std::size_t stack = stack_bytes();
    if (!reserved_thread().take(work, stack, thread_) && !thread_.start(std::move(work), stack)) return;
    running_ = true;
}

void ScriptWorkerThread::join() {
    thread_.join();
    running_ = false;
}

void ScriptWorkerThread::run(ScriptThreadSync& sync) {
    t_worker_of = &sync;
    sync.on_worker_start();
    while (sync.wait_for_turn()) {
        sync.lock_acquire();
        sync.busy_.exchange(true);
        sync.run_pending_work();
        sync.on_work_finished();
        sync.busy_.exchange(false);
        sync.lock_release();
        sync.finish_turn();
    }
    // The last turn of the worker, taken while the stop waits for it, as a turn is waited for.
    sync.lock_acquire();
    sync.on_worker_stop();
    sync.lock_release();
    if (sync.turn_lock_) sync.turn_lock_->worker_exit();
    t_worker_of = nullptr;
    {
        std::lock_guard<std::mutex> lock(sync.mutex_);
        sync.worker_exited_ = true;
    }
    sync.cv_.notify_all();
}

ScriptThreadSync::~ScriptThreadSync() {
    if (worker_.running()) {
        stop_worker();
    } else {
        drop_pending();
    }
    worker_.join();
}

bool ScriptThreadSync::on_worker_thread() const {
    return t_worker_of == this;
}

void ScriptThreadSync::lock_acquire() {
    if (turn_lock_) turn_lock_->acquire();
}

void ScriptThreadSync::lock_release() {
    if (turn_lock_) turn_lock_->release();
}

void ScriptThreadSync::set_turn(std::int32_t value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = value;
    }
    cv_.notify_all();
}

bool ScriptThreadSync::wait_for_turn() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (turn_ != 1) {
        for (;;) {
            if (stop_.load()) break;
            cv_.wait(lock);
            if (turn_ == 1) break;
        }
    }
    return !stop_.load();
}

void ScriptThreadSync::finish_turn() {
    set_turn(0);
}

void ScriptThreadSync::hand_over_and_wait() {
    // The interpreter lock goes with the turn: the engine thread holds none while the worker runs.
    lock_release();
    set_turn(1);
    wait_for_worker(false);
    lock_acquire();
}

void ScriptThreadSync::wait_for_worker(bool stopping) {
    using Clock = std::chrono::steady_clock;
    // Stopping the worker is leaving the game: a script that runs on after the stop is stuck.
    std::optional<Clock::time_point> left_at;
    if (stopping) {
        left_at = Clock::now();
        if (turn_lock_) turn_lock_->game_left();
    }
    std::unique_ptr<Canceller> canceller;
    std::optional<std::string> running;
    const auto report = [&] {
        if (running || !canceller) return;
        running = canceller->found();
        if (!running) return;
        velkoran::log(velkoran::LogLevel::Warning,
                      "ScriptThreadSync: script %s still ran %lld ms after the game was left; cancelling it",
                      shown(*running).c_str(), static_cast<long long>(leave_deadline_.count()));
    };

    // A script that keeps the turn this long is named once: the picture stands still meanwhile.
    const Clock::time_point began = Clock::now();
    std::unique_ptr<Describer> describer;
    bool stuck_reported = false;
    const auto report_stuck = [&](Clock::time_point now) {
        if (stuck_reported || now - began < stuck_time_) return;
        if (!describer) describer = std::make_unique<Describer>(turn_lock_);
        const std::optional<std::string> running = describer->answer();
        if (!running) return;
        stuck_reported = true;
        velkoran::log(velkoran::LogLevel::Warning,
                      "ScriptThreadSync: script %s has kept the game waiting for %lld ms (stuck in a loop?); "
                      "the picture stands still until it ends",
                      shown(*running).c_str(), count_ms(now - began));
    };

    Clock::time_point last_poll = Clock::now();
    Clock::duration answer_time{};
    std::unique_lock<std::mutex> lock(mutex_);
    const auto done = [&] { return stopping ? worker_exited_ : turn_ == 0; };
    while (!cv_.wait_for(lock, kPollInterval, done)) {
        lock.unlock();
        const Clock::time_point now = Clock::now();
        // Polled on after a leave as well: the window must go on answering the system until the end.
        const bool polled_leave = poll_leave();
        if (!left_at && (leave_.load() || polled_leave)) {
            left_at = now;
            if (turn_lock_) turn_lock_->game_left();
        }
        report_stuck(now);
        const Clock::time_point previous_poll = std::exchange(last_poll, now);
        if (left_at) {
            const Clock::duration waited = now - *left_at;
            if (!canceller && waited >= leave_deadline_) {
                canceller = std::make_unique<Canceller>(turn_lock_, kPollInterval);
            }
            report();
            // The worker's time to answer the interrupts is counted from the first one, not from the
            // leave, and poll by poll, each gap counting at most kLongestPollGap: on a loaded machine a
            // late poll or canceller, or all of this program held still for a while, must not end the
            // program before the worker could answer.
            if (const auto interrupting = canceller ? canceller->interrupting_since() : std::nullopt) {
                const Clock::time_point from = std::max(*interrupting, previous_poll);
                if (now > from) answer_time += std::min<Clock::duration>(now - from, kLongestPollGap);
            }
            if (answer_time >= leave_deadline_) {
                // Nothing can take the turn back from a worker stuck in native code; closing the window
                // must still end the program.
                velkoran::log(velkoran::LogLevel::Error,
                              "ScriptThreadSync: script %s did not stop %lld ms after the game was left; "
                              "ending the program",
                              shown(running.value_or("")).c_str(), count_ms(waited));
                std::fflush(nullptr);
                std::_Exit(1);
            }
        }
        lock.lock();
    }
    lock.unlock();
    if (canceller) {
        canceller->stop();
        report();
    }
}

void ScriptThreadSync::run_pending_work() {
    if (!pending_) return;
    WorkItem item = std::move(pending_);
    pending_ = nullptr;
    invoke_item(item);
}

void ScriptThreadSync::drop_pending() {
    pending_ = nullptr;
}

void ScriptThreadSync::yield() {
    // An item run inline off the worker has no one to hand the turn back, and module top-level code
    // keeps it: waiting there would hang the program.
    if (!on_worker_thread() || keeps_turn()) return;
    lock_release();
    set_turn(0);
    const bool go_on = wait_for_turn();
    // The item goes on running either way (after a stop it runs out), so it needs the lock back.
    lock_acquire();
    if (!go_on) return;
    run_pending_work();
}

void ScriptThreadSync::on_work_finished() {
    cancel = 0;
}

bool ScriptThreadSync::stop_requested() {
    return stop_.load();
}

void ScriptThreadSync::dispatch_work(WorkItem item) {
    if (on_worker_thread()) {
        // The engine thread is parked in its own hand-off and reports after it.
        invoke_item(item);
        return;
    }
    if (!worker_.running()) {
        invoke_item(item);
    } else {
        in_flight_ = true;
        pending_ = [this, inner = std::move(item)]() mutable {
            invoke_item(inner);
            in_flight_ = false;
        };
        hand_over_and_wait();
    }
    report_script_error();
}

void ScriptThreadSync::resume_script() {
    // From the worker (an engine action run by a script winding something up) there is nothing to
    // resume: the script that would be resumed is the one running.
    if (!worker_.running() || on_worker_thread()) return;
    hand_over_and_wait();
    report_script_error();
}

void ScriptThreadSync::start_worker() {
    if (worker_.running()) return;
    stop_.exchange(false);
    leave_.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = 0;
        worker_exited_ = false;
    }
    worker_.start(*this);
}

void ScriptThreadSync::stop_worker() {
    if (!worker_.running()) return;
    // A suspended script runs out on the worker during the join and needs the interpreter lock.
    lock_release();
    {
        // Under the mutex, so a worker between its test of `stop` and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.exchange(true);
    }
    cv_.notify_all();
    wait_for_worker(true);
    worker_.join();
    lock_acquire();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = 0;
    }
    drop_pending();
    in_flight_ = false;
    // A script that waited ran out during the join: what it raised then is reported like any other.
    report_script_error();
}

}  // namespace tamrel::script
