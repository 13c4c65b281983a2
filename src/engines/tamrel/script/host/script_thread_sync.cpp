#include "engines/tamrel/script/host/script_thread_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/end_lines.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"

namespace tamrel::script {

namespace {

using Clock = std::chrono::steady_clock;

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

// The most one gap between two polls counts of the time a worker had to come back after its work was ended.
constexpr std::chrono::milliseconds kLongestPollGap = 5 * ScriptThreadSync::kPollInterval;
// The least time a worker has to come back once its work was ended: a killed script process is gone only
// when the kernel has torn it down, which a busy machine can hold up well past the leave's own deadline.
constexpr std::chrono::milliseconds kLeastTimeToComeBack{3000};

// How long the watch looks again at reads under way too young to be told from a loop's quick reads.
constexpr std::chrono::milliseconds kReadJudgedFor = 4 * ScriptThreadSync::kSlowReadTime;

long long count_ms(Clock::duration duration) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// A new thread running `work`; none, with one log line, when the system makes none.
std::thread make_thread(std::function<void()> work) {
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error& e) {
        velkoran::log(velkoran::LogLevel::Warning, "ScriptWorkerThread: no thread made: %s", e.what());
        return {};
    }
}

// The thread reserve() made, waiting for what it is to run; given nothing, it ends.
class ReservedThread {
  public:
    ~ReservedThread() {
        std::thread unused;
        if (take({}, unused)) unused.join();
    }

    void make() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable()) return;
        work_ = {};
        // Nothing reserved when this fails: the worker makes its own thread when it starts.
        thread_ =
            make_thread([next = std::make_shared<std::future<std::function<void()>>>(work_.get_future())] {
                const std::function<void()> work = next->get();
                if (work) work();
            });
    }

    // Hands `work` to the waiting thread and the thread to `into`; false when none waits.
    bool take(std::function<void()> work, std::thread& into) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return false;
        work_.set_value(std::move(work));
        into = std::move(thread_);
        return true;
    }

  private:
    std::mutex mutex_;
    std::promise<std::function<void()>> work_;
    std::thread thread_;
};

ReservedThread& reserved_thread() {
    static ReservedThread reserved;
    return reserved;
}

}  // namespace

void ScriptWorkerThread::reserve() {
    reserved_thread().make();
    // The worker's reads of the game's files wait on a thread of their own: made now too.
    velkoran::reserve_wait_helper();
}

void ScriptWorkerThread::start(ScriptThreadSync& sync) {
    if (running_) return;
    std::function<void()> work = [&sync] { ScriptWorkerThread::run(sync); };
    if (!reserved_thread().take(work, thread_)) thread_ = make_thread(std::move(work));
    running_ = thread_.joinable();
}

void ScriptWorkerThread::join() {
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

// The worker's keeper of its waits for the disk (an engine call's read of the game's files): while the game
// is being left, or the worker stops, the wait is given up, as the window's own are; the watch learns when
// the worker's read began, and so how long it has waited for the disk. That is known from the wait's start
// to its end, not from the keeper's calls: a busy machine may leave the waiting worker without the
// processor for longer than the watch's stuck time.
class WorkerReadKeeper final : public velkoran::WaitKeeper {
  public:
    explicit WorkerReadKeeper(ScriptThreadSync& sync) : sync_(sync) {}
    bool keep_waiting() override { return !sync_.leave_.load() && !sync_.stop_.load(); }
    void wait_begins() override { sync_.read_began_.store(Clock::now().time_since_epoch().count()); }
    void wait_ends() override { sync_.read_began_.store(ScriptThreadSync::kNoRead); }

  private:
    ScriptThreadSync& sync_;
};

void ScriptWorkerThread::run(ScriptThreadSync& sync) {
    t_worker_of = &sync;
    WorkerReadKeeper keeper(sync);
    {
        // What the game's work makes the program log here is the game's, as on the engine thread.
        const velkoran::ScopedLogMeter metered(sync.game_log_meter());
        const velkoran::WaitKeeperScope kept(keeper);
        while (sync.wait_for_turn()) {
            sync.busy_.store(true);
            sync.run_pending_work();
            sync.on_work_finished();
            sync.busy_.store(false);
            sync.give_turn(ScriptThreadSync::State::Idle);
        }
    }
    t_worker_of = nullptr;
    sync.set_state(ScriptThreadSync::State::NoWorker);
}

ScriptThreadSync::~ScriptThreadSync() {
    if (worker_.running()) stop_worker();
    pending_ = nullptr;
    worker_.join();
}

bool ScriptThreadSync::on_worker_thread() const {
    return t_worker_of == this;
}

ScriptThreadSync::State ScriptThreadSync::state() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ScriptThreadSync::set_state(State next) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = next;
    }
    cv_.notify_all();
}

void ScriptThreadSync::give_turn(State next) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A stop under way stays one: the worker runs out what it holds, then ends.
        if (state_ != State::Stopping) state_ = next;
    }
    cv_.notify_all();
}

bool ScriptThreadSync::wait_for_turn() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return state_ == State::Working || state_ == State::Stopping; });
    return state_ == State::Working;
}

void ScriptThreadSync::hand_over_and_wait() {
    set_state(State::Working);
    wait_for_worker();
}

void ScriptThreadSync::wait_for_worker() {
    WaitWatch watch(*this, true);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto back = [this] { return state_ != State::Working && state_ != State::Stopping; };
    while (!cv_.wait_for(lock, kPollInterval, back)) {
        lock.unlock();
        watch.step();
        lock.lock();
    }
}

void ScriptThreadSync::run_pending_work() {
    WorkItem item = std::exchange(pending_, nullptr);
    invoke_item(item);
}

void ScriptThreadSync::yield() {
    // An item run inline off the worker has no one to hand the turn back, and module top-level code
    // keeps it: waiting there would hang the program.
    if (!on_worker_thread() || keeps_turn()) return;
    give_turn(State::Suspended);
    // After a stop the item goes on, running out.
    if (wait_for_turn()) run_pending_work();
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
    stop_.store(false);
    leave_.store(false);
    read_began_.store(kNoRead);
    set_state(State::Idle);
    worker_.start(*this);
    if (!worker_.running()) set_state(State::NoWorker);
}

void ScriptThreadSync::stop_worker() {
    if (!worker_.running()) return;
    stop_.store(true);
    set_state(State::Stopping);
    wait_for_worker();
    worker_.join();
    pending_ = nullptr;
    in_flight_ = false;
    // A script that waited ran out during the stop: what it raised then is reported like any other.
    report_script_error();
}

ScriptThreadSync::WaitWatch::WaitWatch(ScriptThreadSync& sync, bool worker, std::string who)
    : sync_(sync), worker_(worker), who_(std::move(who)), began_(Clock::now()), last_poll_(began_) {
    // Stopping the worker is leaving the game: work that runs on after the stop is stuck.
    if (worker_ && sync_.state() == State::Stopping) leave_now(began_, false);
}

std::string ScriptThreadSync::WaitWatch::shown() const {
    const std::string running = worker_ ? sync_.running_work() : std::string();
    if (!running.empty()) return "script '" + running + "'";
    return who_.empty() ? std::string("script (unknown)") : who_;
}

void ScriptThreadSync::WaitWatch::leave_now(Clock::time_point now, bool asked) {
    left_at_ = now;
    // The worker's reads of the game's files are given up from now on (a stop gives them up itself).
    if (asked) sync_.request_leave();
    sync_.game_left();
}

void ScriptThreadSync::WaitWatch::report_stuck(Clock::time_point now) {
    if (stuck_told_ || now - began_ < sync_.stuck_time_) return;
    const std::int64_t read_began = worker_ ? sync_.read_began_.load() : kNoRead;
    const bool reading = read_began != kNoRead;
    const Clock::duration read_age =
        reading ? now - Clock::time_point(Clock::duration(read_began)) : Clock::duration::zero();
    if (reading && read_age < kSlowReadTime) {
        // A read just begun: the one the game waits for (maybe right after a quick one, its file's open
        // say), or one of a loop's quick reads. Looked at again for a few slow reads' time: a read the game
        // waits for has lasted the slow read's time by then, a loop's reads are all still young.
        if (!read_judged_from_) read_judged_from_ = now;
        if (now - *read_judged_from_ < kReadJudgedFor) return;
    }
    stuck_told_ = true;
    if (reading && read_age >= kSlowReadTime) {
        velkoran::log(
            velkoran::LogLevel::Warning,
            "ScriptThreadSync: %s has kept the game waiting for %lld ms: it waits for a slow read of "
            "the game's files",
            shown().c_str(), count_ms(now - began_));
        return;
    }
    velkoran::log(
        velkoran::LogLevel::Warning,
        "ScriptThreadSync: %s has kept the game waiting for %lld ms (stuck in a loop?); the picture "
        "stands still until it ends",
        shown().c_str(), count_ms(now - began_));
}

bool ScriptThreadSync::WaitWatch::step() {
    const Clock::time_point now = Clock::now();
    // Polled on after a leave as well: the window must go on answering the system until the end.
    const bool polled_leave = sync_.poll_leave();
    sync_.watch_running_work();
    if (!left_at_ && (polled_leave || sync_.leave_requested())) leave_now(now, true);
    report_stuck(now);
    const Clock::time_point previous_poll = std::exchange(last_poll_, now);
    if (!left_at_) return true;
    if (!ended_at_ && now - *left_at_ >= sync_.leave_deadline_) {
        ended_at_ = now;
        const std::string what = shown();
        if (sync_.end_running_work()) {
            ended_ = true;
            velkoran::log(velkoran::LogLevel::Warning,
                          "ScriptThreadSync: %s still ran %lld ms after the game was left; cancelling it",
                          what.c_str(), static_cast<long long>(sync_.leave_deadline_.count()));
        }
    }
    if (!worker_ || !ended_at_) return !ended_;
    // The worker's time to come back is counted from the end of its work, not from the leave, and poll by
    // poll, each gap counting at most kLongestPollGap: on a loaded machine a late poll, or all of this
    // program held still for a while, must not end the program before the worker could come back.
    const Clock::time_point from = std::max(*ended_at_, previous_poll);
    if (now > from) answer_time_ += std::min<Clock::duration>(now - from, kLongestPollGap);
    if (answer_time_ >= std::max<Clock::duration>(sync_.leave_deadline_, kLeastTimeToComeBack)) {
        // Nothing can take the turn back from a worker stuck in the program's own code; closing the window
        // must still end the program. Its reason goes where the player and a test run see it, past the
        // game's log budget and whatever sink is installed.
        char line[velkoran::EndLines::kMostBytes + 1];
        std::snprintf(line, sizeof line,
                      "ScriptThreadSync: %s did not stop %lld ms after the game was left; ending the program",
                      velkoran::loggable_text(shown()).c_str(), count_ms(now - *left_at_));
        std::fflush(nullptr);
        velkoran::EndLines::end_now(1, velkoran::LogLevel::Error, line);
    }
    return !ended_;
}

}  // namespace tamrel::script
