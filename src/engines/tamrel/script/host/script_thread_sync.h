#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/wait_keeper.h"

namespace velkoran {
class LogMeter;
}  // namespace velkoran

namespace tamrel::script {

// State that the engine module's functions and the engine's input handling share with the running
// script. Written by whichever side holds the turn, read by the other only across a hand-off.
class ScriptGuard {
  public:
    // Counted engine-module calls made by scripts so far; never decremented.
    std::int32_t api_calls = 0;
    // While set, every engine-module function returns at once, so a running script runs out quickly.
    std::uint8_t cancel = 0;
};

class ScriptThreadSync;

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

  private:
    std::thread thread_;
    bool running_ = false;
};

// Strict turns between the engine thread and one script worker thread: at any moment only one of the two
// runs. The worker carries the game's script work to its script process and runs the engine calls the
// scripts make meanwhile; the engine thread hands it an item and waits until the item ends or its script
// waits in a blocking engine call (a yield, once per frame of the wait).
//
// The hand-off's states, and who moves them (everything else here only reads them):
//
//   state      turn    what it is                                  moved by
//   NoWorker   engine  no worker: work runs on the engine thread   start_worker -> Idle (engine thread)
//   Idle       engine  the worker waits for work                   dispatch_work -> Working (engine thread)
//   Working    worker  the worker runs an item; the engine         the item ends -> Idle, yield -> Suspended
//                      thread waits, watching (WaitWatch)           (worker)
//   Suspended  engine  the item waits in a blocking engine call    resume_script, dispatch_work -> Working
//                                                                   (engine thread; an item dispatched now
//                                                                   runs inside the yield, then the yield
//                                                                   returns)
//   Stopping   worker  the worker runs out what it holds (every    stop_worker: Idle, Suspended -> Stopping
//                      yield returns at once) and ends; the        (engine thread); the worker's end ->
//                      engine thread waits, watching               NoWorker (worker)
//
// Work dispatched on the worker itself (a script's engine call dispatching more script work) runs there at
// once, inline: nobody else would give it a turn. While the game is being left (request_leave, the window's
// poll, a stop) every read of the game's files the worker waits for is given up (platform/wait_keeper.h),
// as the window's own reads are.
class ScriptThreadSync : public ScriptGuard {
  public:
    using WorkItem = std::function<void()>;
    enum class State { NoWorker, Idle, Working, Suspended, Stopping };

    ScriptThreadSync() = default;
    virtual ~ScriptThreadSync();
    ScriptThreadSync(const ScriptThreadSync&) = delete;
    ScriptThreadSync& operator=(const ScriptThreadSync&) = delete;

    // Script side (worker thread). Gives the turn to the engine thread and waits for it to come back,
    // then runs an item dispatched meanwhile. Returns at once on any other thread, in module top-level
    // code (keep_turn) and after a stop.
    virtual void yield();
    // Run by the worker after every item; clears `cancel`.
    virtual void on_work_finished();
    virtual bool stop_requested();
    // While module top-level code runs (on the worker) the script keeps the turn: a wait there ends at
    // once, as the import must end before the engine goes on. Counted, for imports inside imports.
    void keep_turn(bool keep) { keep_turn_ += keep ? 1 : -1; }
    bool keeps_turn() const { return keep_turn_ > 0; }

    // Engine side.
    void dispatch_work(WorkItem item);
    void resume_script();
    void start_worker();
    void stop_worker();
    // Run on the engine thread after every dispatch, every resume that found a running worker, and
    // once the worker stopped (a script that waited runs out during the stop).
    virtual void report_script_error() {}
    // Asked on the engine thread at every poll while it waits for script work, also once the game is being
    // left, whether it is; an engine keeps its window answering here (its events, the pause menu), so that
    // a close is seen. It must not touch the interpreter or the world, which the worker holds.
    virtual bool poll_leave() { return false; }

    // What the engine thread's watch asks of the work it waits for, on the engine thread, without waiting:
    // what runs ("module.function"; empty when unknown).
    virtual std::string running_work() { return {}; }
    // The game was left while script work holds the engine thread: what no grace would let end on its own
    // ends now.
    virtual void game_left() {}
    // The leave's deadline passed and the work still runs: ends it; false when nothing here can.
    virtual bool end_running_work() { return false; }
    // Asked on the engine thread at every poll while it waits for script work: what the work made so far
    // may end it (a budget it went past). It must not touch the interpreter or the world.
    virtual void watch_running_work() {}
    // What counts the lines the game causes: on its worker thread, whatever the worker runs, and outside
    // its script work (the program's lines about its data while it draws its frames); null for a host
    // without one. It outlives the worker.
    virtual velkoran::LogMeter* game_log_meter() { return nullptr; }

    // The game is being left (the window was closed, the player quit). Safe from any thread; cleared by
    // start_worker.
    void request_leave() { leave_.store(true); }
    bool leave_requested() const { return leave_.load(); }
    // How long script work may keep the engine thread waiting once the game is being left before it is
    // ended. Set while the worker is idle.
    void set_leave_deadline(std::chrono::milliseconds deadline) { leave_deadline_ = deadline; }
    std::chrono::milliseconds leave_deadline() const { return leave_deadline_; }
    static constexpr std::chrono::milliseconds kDefaultLeaveDeadline{3000};
    // How long script work may keep the engine thread waiting before the log names it. Set while idle.
    void set_stuck_time(std::chrono::milliseconds time) { stuck_time_ = time; }
    static constexpr std::chrono::milliseconds kDefaultStuckTime{1000};
    // How often the waiting engine thread polls and looks at the work it waits for.
    static constexpr std::chrono::milliseconds kPollInterval{20};
    // How long a read of the game's files the worker waits for must have lasted for the watch to take the
    // long turn for a wait for the disk: as long as the keeper lets a wait go before it first calls it. A
    // read the system's cache answers is over well before that, so a loop of engine calls that read files
    // is taken for the loop it is.
    static constexpr std::chrono::milliseconds kSlowReadTime{velkoran::WaitKeeper::kFirstCallMs};

    // Read by the engine thread between hand-offs.
    State state() const;
    // The worker holds an item (Working, or Suspended in its wait).
    bool busy() const { return busy_.load(); }
    // A dispatched item has not ended yet.
    bool in_flight() const { return in_flight_; }
    bool worker_running() const { return worker_.running(); }
    // True on the worker thread of this object while it runs.
    bool on_worker_thread() const;

    // What the engine thread does at every poll interval while it waits for script work (the worker's
    // item, or its own request to the script process): keeps the window answering (poll_leave), names
    // work that keeps the game waiting past the stuck time (once), tells the work at once when the game is
    // left (game_left), ends work that runs on past the leave's deadline (end_running_work, with one line
    // naming it); a worker whose item does not come back for as long again after that, counted poll by
    // poll, ends the program (nothing can take the turn back from it).
    class WaitWatch {
      public:
        // `who` names what the engine thread waits for in the stuck line when no work is running
        // ("script (unknown)" when empty); `worker` when the engine thread waits for the worker.
        WaitWatch(ScriptThreadSync& sync, bool worker, std::string who = {});
        // One poll; false once the work was ended (nothing more to wait for but its end).
        bool step();
        bool ended() const { return ended_; }

      private:
        using Clock = std::chrono::steady_clock;
        // `asked`: the game is being left (not only the worker stopped), which the worker's reads heed.
        void leave_now(Clock::time_point now, bool asked);
        void report_stuck(Clock::time_point now);
        std::string shown() const;

        ScriptThreadSync& sync_;
        bool worker_;
        std::string who_;
        Clock::time_point began_;
        Clock::time_point last_poll_;
        std::optional<Clock::time_point> left_at_;
        std::optional<Clock::time_point> ended_at_;
        Clock::duration answer_time_{};
        // When the stuck time found the worker in a read too young to be told from a loop's quick one.
        std::optional<Clock::time_point> read_judged_from_;
        std::string ended_work_;
        bool stuck_told_ = false;
        bool ended_ = false;
    };

  protected:
    // A new game: a leave of the one before it is forgotten.
    void forget_leave() { leave_.store(false); }

  private:
    friend class ScriptWorkerThread;
    friend class WorkerReadKeeper;

    // Worker side.
    bool wait_for_turn();
    void give_turn(State next);
    void run_pending_work();
    // Engine side.
    void hand_over_and_wait();
    void wait_for_worker();
    void set_state(State next);

    ScriptWorkerThread worker_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = State::NoWorker;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> leave_{false};
    // When the read of the game's files the worker waits for now began (steady clock ticks), kNoRead when
    // it waits for none (one at most: its waits do not nest).
    static constexpr std::int64_t kNoRead = INT64_MIN;
    std::atomic<std::int64_t> read_began_{kNoRead};
    std::chrono::milliseconds leave_deadline_ = kDefaultLeaveDeadline;
    std::chrono::milliseconds stuck_time_ = kDefaultStuckTime;
    WorkItem pending_;
    bool in_flight_ = false;
    int keep_turn_ = 0;
};

}  // namespace tamrel::script
