#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tamrel::script {

// State that the engine module's functions and the engine's input handling share with the running
// script. Written by whichever side holds the turn, read by the other only across a hand-off.
class ScriptGuard {
  public:
    // Counted engine-module calls made by scripts so far; never decremented.
    std::int32_t api_calls = 0;
    // While set, every engine-module function returns at once, so a running script runs out quickly.
    std::uint8_t cancel = 0;
    // A blocking call that gave up sets it before raising its abort exception (a RuntimeError with
    // kAbortText); that exception then ends the script without an error report. Cleared when the
    // exception is dropped and at the end of every hand-off, so a script that caught it still has a
    // later error of its own reported.
    std::uint8_t abort_reported = 0;
    static constexpr const char* kAbortText = "Goto aborted";
};

class ScriptThreadSync;

// Something that travels with the turn from one thread to the other: the interpreter lock. The side
// that gives the turn away releases it first; the side that gets the turn acquires it.
class ScriptTurnLock {
  public:
    virtual ~ScriptTurnLock() = default;
    virtual void acquire() = 0;
    virtual void release() = 0;
    // Last call on the worker thread before it ends; the lock is not held then.
    virtual void worker_exit() = 0;
    // Called on a thread of its own while the engine thread waits for a worker that keeps the turn
    // although the game is being left: makes the code holding the lock end (the interpreter raises its
    // cancel exception there). May block until the holder lets go of the lock for a moment. Answers
    // what was running ("module.function", or empty when unknown), or nothing when nothing was done.
    virtual std::optional<std::string> interrupt_holder() { return std::nullopt; }
    // Called on the engine thread as soon as the game is left while the worker keeps the turn: what the
    // holder does that no cancel reaches and no grace would let end on its own is ended now.
    virtual void game_left() {}
    // Called on a thread of its own while the engine thread waits for a worker that keeps the turn for
    // long: answers what is running ("module.function"), or nothing when unknown, without disturbing it.
    // May block until the holder lets go of the lock for a moment.
    virtual std::optional<std::string> describe_holder() { return std::nullopt; }
};

// A joinable thread whose stack has a size of our choosing (std::thread takes the system's default).
class SizedThread {
  public:
    SizedThread() = default;
    ~SizedThread();
    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) noexcept;
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    // Runs `work` on a new thread with a stack of at least `stack_bytes`, or the largest the system
    // gives of that and its halves down to 8 MiB; false (with a log line) when none could be made.
    bool start(std::function<void()> work, std::size_t stack_bytes);
    void join();
    bool joinable() const { return started_; }
    std::size_t stack_bytes() const { return stack_bytes_; }

  private:
    unsigned long handle_ = 0;  // pthread_t
    bool started_ = false;
    std::size_t stack_bytes_ = 0;
};

// The worker thread of a ScriptThreadSync.
class ScriptWorkerThread {
  public:
    // Makes a thread for the next worker to start, now, on the calling thread (one at most waits). A
    // thread made while another thread of the process loads a library waits for that load to end (the
    // C library sets up a new thread's storage under the loader's lock): a game's start makes its
    // worker on its own thread while the main thread loads the GL driver for the window, so the thread
    // is made before either starts.
    static void reserve();
    // Runs on the reserved thread if there is one, else on a new one.
    void start(ScriptThreadSync& sync);
    // Joins when joinable and clears `running`.
    void join();
    bool running() const { return running_; }

    static void run(ScriptThreadSync& sync);

    // The worker's stack.
    static std::size_t stack_bytes();

  private:
    SizedThread thread_;
    bool running_ = false;
};

// Strict turns between the engine thread and one script worker thread: at any moment only one of the
// two runs. The engine thread hands a work item over and blocks until the item ends or its script
// yields; a blocking engine call yields back once per turn of its wait loop.
//
// A script stuck in a loop cannot freeze the program for good: while the engine thread waits it polls,
// all the while, for the game being left (request_leave, poll_leave, which also keeps the window
// answering the system; stopping the worker counts too). A worker that keeps the turn for the stuck time
// (a second) is named in one log line. One that still holds the turn when the leave deadline has passed
// since the leave is interrupted, again at every poll until it gives the turn back, with one log line
// naming what ran; one that holds it for a second deadline more, counted from the first interrupt
// (stuck in native code, say), ends the program.
class ScriptThreadSync : public ScriptGuard {
  public:
    using WorkItem = std::function<void()>;

    ScriptThreadSync() = default;
    virtual ~ScriptThreadSync();
    ScriptThreadSync(const ScriptThreadSync&) = delete;
    ScriptThreadSync& operator=(const ScriptThreadSync&) = delete;

    // Script side (worker thread). Gives the turn to the engine thread and waits for it to come back,
    // then runs an item dispatched meanwhile. Returns at once on any other thread and after a stop.
    virtual void yield();
    // Run by the worker after every item; clears `cancel`.
    virtual void on_work_finished();
    virtual bool stop_requested();
    // Run first on the worker thread, without the turn lock: it must not touch the interpreter.
    virtual void on_worker_start() {}
    // Run last on the worker thread once it was stopped (a script that waited has run out), with the
    // turn lock held: the stop watches it as it watches a script.
    virtual void on_worker_stop() {}
    // Run on the engine thread after every dispatch, every resume that found a running worker, and
    // once the worker stopped (a script that waited runs out during the stop).
    virtual void report_script_error() {}
    // Asked on the engine thread at every poll while it waits for the worker, also once the game is being
    // left, whether it is; an engine pumps its window's events here, so that the window goes on
    // answering the system and a close is seen. It must not touch the interpreter or the world, which
    // the worker holds.
    virtual bool poll_leave() { return false; }

    // Engine side. From the worker thread (a script's engine call dispatching more script work), the
    // item runs at once, inline: no one else would give it a turn; a resume there returns at once.
    void dispatch_work(WorkItem item);
    void resume_script();
    void start_worker();
    void stop_worker();

    // What travels with the turn; null for nothing. Set while the worker is not running.
    void set_turn_lock(ScriptTurnLock* lock) { turn_lock_ = lock; }

    // The game is being left (the window was closed, the player quit). Safe from any thread; cleared by
    // start_worker.
    void request_leave() { leave_.store(true); }
    bool leave_requested() const { return leave_.load(); }
    // How long a script may keep the turn once the game is being left. Set while the worker is idle.
    void set_leave_deadline(std::chrono::milliseconds deadline) { leave_deadline_ = deadline; }
    std::chrono::milliseconds leave_deadline() const { return leave_deadline_; }
    static constexpr std::chrono::milliseconds kDefaultLeaveDeadline{3000};
    // How long a script may keep the turn before the log names it as stuck. Set while the worker is idle.
    void set_stuck_time(std::chrono::milliseconds time) { stuck_time_ = time; }
    static constexpr std::chrono::milliseconds kDefaultStuckTime{1000};
    // How often the waiting engine thread looks for a leave request and at a stuck worker.
    static constexpr std::chrono::milliseconds kPollInterval{20};

    // Read by the engine thread between hand-offs.
    bool busy() const { return busy_.load(); }
    bool in_flight() const { return in_flight_; }
    bool worker_running() const { return worker_.running(); }
    // True on the worker thread of this object while it runs.
    bool on_worker_thread() const;
    // While module top-level code runs (on the worker) the script keeps the turn: a wait there ends at
    // once, as the import must end before the engine goes on. Counted, for imports inside imports.
    void keep_turn(bool keep) { keep_turn_ += keep ? 1 : -1; }
    bool keeps_turn() const { return keep_turn_ > 0; }

  private:
    friend class ScriptWorkerThread;

    bool wait_for_turn();
    void finish_turn();
    void hand_over_and_wait();
    void wait_for_worker(bool stopping);
    void run_pending_work();
    void set_turn(std::int32_t value);
    void lock_acquire();
    void lock_release();
    void drop_pending();

    ScriptWorkerThread worker_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::int32_t turn_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> leave_{false};
    bool worker_exited_ = false;
    std::chrono::milliseconds leave_deadline_ = kDefaultLeaveDeadline;
    std::chrono::milliseconds stuck_time_ = kDefaultStuckTime;
    WorkItem pending_;
    bool in_flight_ = false;
    ScriptTurnLock* turn_lock_ = nullptr;
    int keep_turn_ = 0;
};

}  // namespace tamrel::script
