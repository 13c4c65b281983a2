#include "engines/tamrel/script/host/script_thread_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/loader_hold.h"
#include "support/log_recorder.h"

namespace tamrel::script {
namespace {

using namespace std::chrono_literals;
using velkoran::test::run_with_deadline;

// Counts the error-report hook; everything else is the plain hand-off.
class CountingSync : public ScriptThreadSync {
  public:
    ~CountingSync() override { stop_worker(); }
    void report_script_error() override { ++reports; }
    int reports = 0;
};

// Items in these tests only append to `events`; the strict alternation makes that safe without a lock,
// and a data race here would be the fault under test.
struct Trace {
    std::vector<std::string> events;
    void add(std::string event) { events.push_back(std::move(event)); }
};

TEST(ScriptThreadSync, WithoutWorkerItemsRunInlineAndResumeDoesNothing) {
    CountingSync sync;
    sync.resume_script();
    EXPECT_EQ(sync.reports, 0);

    std::thread::id ran_on;
    sync.dispatch_work([&] {
        ran_on = std::this_thread::get_id();
        // Nothing can hand the turn back here: the yield must return at once.
        sync.yield();
    });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(sync.reports, 1);
    EXPECT_FALSE(sync.in_flight());
    EXPECT_FALSE(sync.busy());

    sync.dispatch_work(nullptr);  // an empty item is skipped, the report still runs
    EXPECT_EQ(sync.reports, 2);
}

TEST(ScriptThreadSync, ItemThatYieldsKTimesReturnsAtEachYield) {
    run_with_deadline(20s, [] {
        for (const int yields : {0, 1, 3, 7}) {
            SCOPED_TRACE("yields " + std::to_string(yields));
            CountingSync sync;
            sync.start_worker();
            int steps = 0;
            bool finished = false;
            std::thread::id ran_on;
            sync.dispatch_work([&] {
                ran_on = std::this_thread::get_id();
                for (int i = 0; i < yields; ++i) {
                    ++steps;
                    sync.yield();
                }
                finished = true;
            });
            EXPECT_NE(ran_on, std::this_thread::get_id());
            EXPECT_EQ(sync.reports, 1);
            for (int resume = 1; resume <= yields; ++resume) {
                EXPECT_FALSE(finished);
                EXPECT_EQ(steps, resume);
                EXPECT_TRUE(sync.in_flight());
                EXPECT_TRUE(sync.busy());
                sync.resume_script();
                EXPECT_EQ(sync.reports, 1 + resume);
            }
            EXPECT_TRUE(finished);
            EXPECT_FALSE(sync.in_flight());
            EXPECT_FALSE(sync.busy());
        }
    });
}

TEST(ScriptThreadSync, ResumeWithNothingSuspendedClearsCancelAndReportsOnce) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        sync.cancel = 1;
        sync.resume_script();
        EXPECT_EQ(sync.cancel, 0);
        EXPECT_EQ(sync.reports, 1);
    });
}

TEST(ScriptThreadSync, CancelledScriptRunsOutAndCancelIsClearedAfterIt) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        int waits = 0;
        bool saw_cancel = false;
        // A blocking call's wait loop: it gives up when cancelled.
        sync.dispatch_work([&] {
            while (!sync.cancel && !sync.stop_requested()) {
                ++waits;
                sync.yield();
            }
            saw_cancel = sync.cancel != 0;
        });
        sync.resume_script();
        EXPECT_TRUE(sync.busy());
        sync.cancel = 1;
        sync.resume_script();
        EXPECT_TRUE(saw_cancel);
        EXPECT_EQ(waits, 2);
        EXPECT_EQ(sync.cancel, 0);
        EXPECT_FALSE(sync.busy());
    });
}

TEST(ScriptThreadSync, ItemDispatchedWhileSuspendedRunsNestedInsideTheYield) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        Trace trace;
        sync.dispatch_work([&] {
            trace.add("A start");
            sync.yield();
            trace.add("A after first yield");
            sync.yield();
            trace.add("A end");
        });
        EXPECT_TRUE(sync.in_flight());
        sync.dispatch_work([&] { trace.add("B"); });
        // B ran inside A's yield; control came back at A's next yield.
        EXPECT_EQ(trace.events, (std::vector<std::string>{"A start", "B", "A after first yield"}));
        // B's end cleared in_flight although A is still suspended.
        EXPECT_FALSE(sync.in_flight());
        EXPECT_TRUE(sync.busy());
        sync.resume_script();
        EXPECT_EQ(trace.events.back(), "A end");
        EXPECT_FALSE(sync.busy());
        EXPECT_EQ(sync.reports, 3);
    });
}

TEST(ScriptThreadSync, StopWhileSuspendedRunsTheItemOutAndRestartWorks) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        int yields_after_stop = 0;
        bool ended = false;
        sync.dispatch_work([&] {
            while (!sync.stop_requested())
                sync.yield();
            // After a stop every yield returns at once.
            for (int i = 0; i < 5; ++i) {
                sync.yield();
                ++yields_after_stop;
            }
            ended = true;
        });
        EXPECT_TRUE(sync.busy());
        sync.stop_worker();
        EXPECT_TRUE(ended);
        EXPECT_EQ(yields_after_stop, 5);
        EXPECT_FALSE(sync.worker_running());
        EXPECT_FALSE(sync.in_flight());
        EXPECT_TRUE(sync.stop_requested());

        const int reports = sync.reports;
        sync.stop_worker();  // a second stop does nothing
        sync.resume_script();
        EXPECT_EQ(sync.reports, reports);

        sync.start_worker();
        EXPECT_FALSE(sync.stop_requested());
        std::thread::id second_worker;
        int steps = 0;
        sync.dispatch_work([&] {
            second_worker = std::this_thread::get_id();
            ++steps;
            sync.yield();
            ++steps;
        });
        EXPECT_EQ(steps, 1);
        sync.resume_script();
        EXPECT_EQ(steps, 2);
        EXPECT_NE(second_worker, std::this_thread::get_id());
    });
}

TEST(ScriptThreadSync, DestroyedWhileSuspendedRunsTheItemOutAndJoins) {
    run_with_deadline(10s, [] {
        bool ended = false;
        {
            CountingSync sync;
            sync.start_worker();
            sync.dispatch_work([&] {
                while (!sync.stop_requested())
                    sync.yield();
                ended = true;
            });
        }
        EXPECT_TRUE(ended);
    });
}

TEST(ScriptThreadSync, YieldOnTheEngineThreadReturnsAtOnceWhileAWorkerRuns) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        sync.yield();  // module top-level code runs on the engine thread and may call a waiting function
        bool ran = false;
        sync.dispatch_work([&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_FALSE(sync.on_worker_thread());
    });
}

TEST(ScriptThreadSync, DispatchFromTheWorkerRunsTheItemInline) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        Trace trace;
        std::thread::id outer;
        std::thread::id inner;
        sync.dispatch_work([&] {
            outer = std::this_thread::get_id();
            trace.add("A start");
            // A script's engine call that runs more script work: no one would give that item a turn.
            sync.dispatch_work([&] {
                inner = std::this_thread::get_id();
                trace.add("B");
            });
            trace.add("A end");
        });
        EXPECT_EQ(trace.events, (std::vector<std::string>{"A start", "B", "A end"}));
        EXPECT_EQ(inner, outer);
        EXPECT_NE(outer, std::this_thread::get_id());
        EXPECT_EQ(sync.reports, 1);  // the engine thread's own dispatch reports, after the hand-off
        EXPECT_FALSE(sync.in_flight());
    });
}

TEST(ScriptThreadSync, ResumeFromTheWorkerReturnsAtOnce) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        Trace trace;
        sync.dispatch_work([&] {
            trace.add("A start");
            // An engine action that winds something up and resumes "the" script: the one running.
            sync.resume_script();
            trace.add("A end");
        });
        EXPECT_EQ(trace.events, (std::vector<std::string>{"A start", "A end"}));
        EXPECT_EQ(sync.reports, 1);
        EXPECT_FALSE(sync.busy());
    });
}

TEST(ScriptThreadSync, ThrowingItemIsLoggedAndTheWorkerGoesOn) {
    run_with_deadline(10s, [] {
        velkoran::test::LogRecorder log;
        CountingSync sync;
        sync.start_worker();
        sync.dispatch_work([] { throw std::runtime_error("boom"); });
        EXPECT_TRUE(log.contains(velkoran::LogLevel::Error, "ScriptThreadSync: work item failed: boom"));
        EXPECT_FALSE(sync.in_flight());
        bool ran = false;
        sync.dispatch_work([&] { ran = true; });
        EXPECT_TRUE(ran);
    });
}

TEST(ScriptThreadSync, TenThousandHandOffsWithoutDeadlock) {
    run_with_deadline(60s, [] {
        CountingSync sync;
        sync.start_worker();
        constexpr int kHandOffs = 10000;
        int yielded = 0;
        sync.dispatch_work([&] {
            for (int i = 0; i < kHandOffs; ++i) {
                ++yielded;
                sync.yield();
            }
        });
        for (int i = 1; i < kHandOffs; ++i) {
            ASSERT_EQ(yielded, i);
            sync.resume_script();
        }
        sync.resume_script();
        EXPECT_FALSE(sync.busy());
        int items = 0;
        for (int i = 0; i < kHandOffs; ++i)
            sync.dispatch_work([&] { ++items; });
        EXPECT_EQ(items, kHandOffs);
        EXPECT_EQ(sync.reports, 1 + kHandOffs + kHandOffs);  // the dispatch, its resumes, the items
    });
}

// The lock that travels with the turn: each side holds it exactly while it has control.
class RecordingLock final : public ScriptTurnLock {
  public:
    void acquire() override {
        if (holder_ != std::thread::id()) violations_ = true;
        holder_ = std::this_thread::get_id();
        ++acquires_;
    }
    void release() override {
        if (holder_ != std::this_thread::get_id()) violations_ = true;
        holder_ = std::thread::id();
    }
    void worker_exit() override { ++exits_; }

    bool held_by_me() const { return holder_ == std::this_thread::get_id(); }
    bool violations() const { return violations_; }
    int exits() const { return exits_; }

  private:
    // Handed over under the hand-off's mutex, so plain fields are enough.
    std::thread::id holder_;
    bool violations_ = false;
    int acquires_ = 0;
    int exits_ = 0;
};

TEST(ScriptThreadSync, TurnLockTravelsWithTheTurn) {
    run_with_deadline(10s, [] {
        RecordingLock lock;
        lock.acquire();  // the engine thread starts with it, as with the interpreter lock
        CountingSync sync;
        sync.set_turn_lock(&lock);
        sync.start_worker();
        std::vector<bool> worker_held;
        sync.dispatch_work([&] {
            worker_held.push_back(lock.held_by_me());
            sync.yield();
            worker_held.push_back(lock.held_by_me());
            sync.yield();
            worker_held.push_back(lock.held_by_me());
        });
        EXPECT_TRUE(lock.held_by_me());
        sync.dispatch_work([&] { worker_held.push_back(lock.held_by_me()); });  // nested
        EXPECT_TRUE(lock.held_by_me());
        sync.stop_worker();  // the suspended item runs out during the join, holding the lock
        EXPECT_TRUE(lock.held_by_me());
        EXPECT_EQ(worker_held, (std::vector<bool>{true, true, true, true}));
        EXPECT_FALSE(lock.violations());
        EXPECT_EQ(lock.exits(), 1);
    });
}

// A turn lock whose interrupt ends the stuck item of these tests after it ignored the first few.
class InterruptibleLock final : public ScriptTurnLock {
  public:
    explicit InterruptibleLock(int ignored = 0) : ignored_(ignored) {}
    void acquire() override {}
    void release() override {}
    void worker_exit() override {}
    std::optional<std::string> interrupt_holder() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_) first_ = std::chrono::steady_clock::now();
        }
        if (++interrupts_ > ignored_) interrupted_.store(true);
        return std::string("level1.Loop");
    }
    std::optional<std::string> describe_holder() override { return std::string("level1.Loop"); }

    // The item: runs until interrupted.
    void spin() const {
        while (!interrupted_.load()) {
        }
    }
    int interrupts() const { return interrupts_.load(); }
    std::optional<std::chrono::steady_clock::time_point> first_interrupt() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

  private:
    const int ignored_;
    std::atomic<int> interrupts_{0};
    std::atomic<bool> interrupted_{false};
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> first_;
};

// Sees the game being left at its n-th poll, as an engine pumping its window's events would.
class PollingSync : public ScriptThreadSync {
  public:
    ~PollingSync() override { stop_worker(); }
    bool poll_leave() override {
        if (++polls == leave_at_poll) {
            left_at = std::chrono::steady_clock::now();
            // An event pump held up while it takes the close: nothing is waited for here.
            if (slow_poll > 0ms) std::this_thread::sleep_for(slow_poll);
        }
        return leave_at_poll > 0 && polls >= leave_at_poll;
    }
    int polls = 0;
    int leave_at_poll = 0;
    std::chrono::milliseconds slow_poll{0};  // how long the poll that sees the leave takes
    std::chrono::steady_clock::time_point left_at;
};

// However the game is left while a script keeps the turn, the script is interrupted once the deadline
// has passed, again and again until it lets go, with one log line naming it.
TEST(ScriptThreadSync, LeavingInterruptsAWorkerThatKeepsTheTurnPastTheDeadline) {
    enum class Leave { Requested, Polled, Stopped };
    struct Case {
        const char* name;
        Leave leave;
        int ignored;
    };
    const Case cases[] = {
        {"leave requested", Leave::Requested, 0},
        {"window close seen by the poll", Leave::Polled, 0},
        {"worker stopped with a script running on", Leave::Stopped, 0},
        {"script shrugs off the first interrupts", Leave::Requested, 3},
    };
    constexpr auto kDeadline = 400ms;  // roomy: a loaded CI machine can delay the canceller by a poll or two
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_with_deadline(20s, [&] {
            velkoran::test::LogRecorder log;
            InterruptibleLock lock(c.ignored);
            PollingSync sync;
            sync.set_turn_lock(&lock);
            sync.set_leave_deadline(kDeadline);
            sync.start_worker();
            std::chrono::steady_clock::time_point left_at;
            if (c.leave == Leave::Polled) sync.leave_at_poll = 3;
            sync.dispatch_work([&] {
                if (c.leave == Leave::Stopped) sync.yield();
                if (c.leave == Leave::Requested) {
                    left_at = std::chrono::steady_clock::now();
                    sync.request_leave();
                }
                lock.spin();
            });
            if (c.leave == Leave::Stopped) {
                EXPECT_TRUE(sync.busy());
                left_at = std::chrono::steady_clock::now();
                sync.stop_worker();
            }
            if (c.leave == Leave::Polled) left_at = sync.left_at;
            EXPECT_FALSE(sync.busy());
            // The window was polled all through the wait, also after the leave.
            EXPECT_GE(sync.polls, 10);
            EXPECT_GE(lock.interrupts(), c.ignored + 1);
            const auto first = lock.first_interrupt();
            ASSERT_TRUE(first);
            EXPECT_GE(*first - left_at, kDeadline);
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), 1)
                << log.dump();
            EXPECT_TRUE(
                log.contains(velkoran::LogLevel::Warning,
                             "ScriptThreadSync: script 'level1.Loop' still ran 400 ms after the game was "
                             "left; cancelling it"))
                << log.dump();
        });
    }
}

// A worker that keeps the turn for long while the game is not being left is never interrupted; once it has
// kept it for the stuck time it is named in the log, once.
TEST(ScriptThreadSync, ALongTurnIsNamedPastTheStuckTimeButNotInterrupted) {
    struct Case {
        const char* name;
        std::chrono::milliseconds stuck_time;
        int named;
    };
    for (const Case& c : {Case{"within the stuck time", 1000ms, 0}, Case{"past the stuck time", 50ms, 1}}) {
        SCOPED_TRACE(c.name);
        run_with_deadline(10s, [&] {
            velkoran::test::LogRecorder log;
            InterruptibleLock lock;
            PollingSync sync;
            sync.set_turn_lock(&lock);
            sync.set_leave_deadline(20ms);
            sync.set_stuck_time(c.stuck_time);
            sync.start_worker();
            sync.dispatch_work([] {
                const auto until = std::chrono::steady_clock::now() + 200ms;
                while (std::chrono::steady_clock::now() < until) {
                }
            });
            EXPECT_FALSE(sync.busy());
            EXPECT_GT(sync.polls, 0);
            EXPECT_EQ(lock.interrupts(), 0);
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), c.named)
                << log.dump();
            EXPECT_EQ(log.count_starting_with(
                          velkoran::LogLevel::Warning,
                          "ScriptThreadSync: script 'level1.Loop' has kept the game waiting for "),
                      c.named)
                << log.dump();
            sync.dispatch_work([] {});
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), c.named)
                << "a quick item is not named";
        });
    }
}

// Nothing can take the turn back from a worker that ignores every interrupt (stuck in native code):
// the program ends rather than hang with its window frozen.
// A game's start makes its worker on its own thread while the main thread loads the GL driver for the
// window: the thread reserved beforehand starts without waiting for that load.
TEST(ScriptThreadSync, AReservedWorkerStartsWhileALibraryLoadsElsewhere) {
    ScriptWorkerThread::reserve();
    CountingSync sync;
    velkoran::test::LoaderHold hold;
    if (!hold.start()) GTEST_SKIP() << hold.failure();
    sync.start_worker();
    std::thread::id ran_on;
    sync.dispatch_work([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_TRUE(hold.held()) << "the worker's start waited for the library load";
    hold.release();
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(sync.reports, 1);
}

TEST(ScriptThreadSyncDeathTest, AWorkerThatNeverLetsGoEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velkoran::reset_log_for_testing();
            ScriptThreadSync sync;
            sync.set_leave_deadline(50ms);
            sync.start_worker();
            std::atomic<bool> never{false};
            sync.dispatch_work([&] {
                sync.request_leave();
                while (!never.load()) {
                }
            });
        },
        ::testing::ExitedWithCode(1),
        "ScriptThreadSync: script \\(unknown\\) did not stop [0-9]+ ms after the game was left; ending the "
        "program");
}

// A poll that comes late (an event pump held up, a loaded machine) passes both deadlines at once; the
// worker still gets its interrupt and its time to answer it, and the program goes on.
TEST(ScriptThreadSyncDeathTest, ALatePollAfterTheLeaveDoesNotEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velkoran::reset_log_for_testing();
            InterruptibleLock lock;
            PollingSync sync;
            sync.set_turn_lock(&lock);
            sync.set_leave_deadline(100ms);
            sync.leave_at_poll = 2;
            sync.slow_poll = 250ms;
            sync.start_worker();
            sync.dispatch_work([&] { lock.spin(); });
            std::_Exit(lock.interrupts() > 0 && !sync.busy() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamrel::script
