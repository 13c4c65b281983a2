/*
 * Drives ScriptThreadSync's hand-off between the engine thread and a worker. dispatch_work runs an
 * item inline when no worker was started, otherwise on the worker, and returns when the item ends
 * or calls yield. resume_script gives control back to a suspended item until its next yield or its
 * end. CountingSync counts report_script_error, which the tests expect after each dispatch and
 * after each resume while a worker runs. Further tests cover cancel, dispatch while suspended,
 * stop and restart, destruction, a throwing item, and a ScriptTurnLock that must follow control
 * between threads.
 */
#include "engines/tamrel/script/script_thread_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/log_recorder.h"

namespace tamrel::script {
namespace {

using namespace std::chrono_literals;
using velkoran::test::run_with_deadline;

// Counts the error-report hook; everything else is the plain hand-off.
class CountingSync : public ScriptThreadSync {
  public:
    // Stopping in the derived destructor joins the worker while this object is whole, so hand-offs
    // during the join still reach this override and its counter.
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
    // Without start_worker, the item ran on this thread before dispatch_work returned.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // Even an inline dispatch calls the report hook once.
    EXPECT_EQ(sync.reports, 1);
    EXPECT_FALSE(sync.in_flight());
    EXPECT_FALSE(sync.busy());

    sync.dispatch_work(nullptr);  // an empty item is skipped, the report still runs
    EXPECT_EQ(sync.reports, 2);
}

TEST(ScriptThreadSync, ItemThatYieldsKTimesReturnsAtEachYield) {
    run_with_deadline(20s, [] {
        // With 0 yields the item ends inside dispatch_work, so the resume loop never runs and
        // finished is already true.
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
            // The item ran on the worker, and dispatch_work came back at its first yield or end
            // with one report.
            EXPECT_NE(ran_on, std::this_thread::get_id());
            EXPECT_EQ(sync.reports, 1);
            // Each resume lets the item take one more step; with 3 yields, steps reads 1, 2, 3
            // before the three resumes, and the last resume lets it finish.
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
        // With no item suspended, a resume still resets cancel to 0.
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
            // Checking stop_requested too lets a stop end this loop instead of leaving the item
            // suspended.
            while (!sync.cancel && !sync.stop_requested()) {
                ++waits;
                sync.yield();
            }
            saw_cancel = sync.cancel != 0;
        });
        // dispatch returned at the first yield with waits at 1; this resume runs one more loop, so
        // waits becomes 2 and the item is suspended again.
        sync.resume_script();
        EXPECT_TRUE(sync.busy());
        sync.cancel = 1;
        // Now the loop sees cancel and ends; cancel is expected back at 0 once the item has run
        // out.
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
        // busy stays true while A is suspended, unlike in_flight.
        EXPECT_TRUE(sync.busy());
        sync.resume_script();
        EXPECT_EQ(trace.events.back(), "A end");
        EXPECT_FALSE(sync.busy());
        // One report for each of the two dispatches and one for the resume.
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
        // stop_worker has to resume the suspended item and let it run out before it returns, since
        // ended and the five extra yields are checked right after.
        sync.stop_worker();
        EXPECT_TRUE(ended);
        EXPECT_EQ(yields_after_stop, 5);
        // After a stop the worker is gone and stop_requested stays true until the next
        // start_worker.
        EXPECT_FALSE(sync.worker_running());
        EXPECT_FALSE(sync.in_flight());
        EXPECT_TRUE(sync.stop_requested());

        const int reports = sync.reports;
        sync.stop_worker();  // a second stop does nothing
        // Without a worker, resume_script neither hands off nor reports.
        sync.resume_script();
        EXPECT_EQ(sync.reports, reports);

        // start_worker clears the stop request and starts a new worker thread.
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
        // Leaving the block destroyed sync, and the stop in its destructor let the suspended item
        // finish before the join.
        EXPECT_TRUE(ended);
    });
}

TEST(ScriptThreadSync, YieldOnTheEngineThreadReturnsAtOnceWhileAWorkerRuns) {
    run_with_deadline(10s, [] {
        CountingSync sync;
        sync.start_worker();
        sync.yield();  // module top-level code runs on the engine thread and may call a waiting function
        // The early yield neither blocked nor took a turn; the next dispatch still runs its item
        // to the end.
        bool ran = false;
        sync.dispatch_work([&] { ran = true; });
        EXPECT_TRUE(ran);
        // on_worker_thread is false on the engine thread, even while a worker exists.
        EXPECT_FALSE(sync.on_worker_thread());
    });
}

TEST(ScriptThreadSync, ThrowingItemIsLoggedAndTheWorkerGoesOn) {
    run_with_deadline(10s, [] {
        velkoran::test::LogRecorder log;
        CountingSync sync;
        sync.start_worker();
        sync.dispatch_work([] { throw std::runtime_error("boom"); });
        // The exception is caught on the worker and logged at Error level with its text;
        // dispatch_work does not rethrow it.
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
        // Starts at 1 because dispatch already returned at the first yield; resumes 1 to 9999 each
        // stop at the next yield, and the extra resume below lets the item end after its 10000th.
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
        // 1 + 10000 + 10000 = 20001.
        EXPECT_EQ(sync.reports, 1 + kHandOffs + kHandOffs);  // the dispatch, its resumes, the items
    });
}

// The lock that travels with the turn: each side holds it exactly while it has control.
class RecordingLock final : public ScriptTurnLock {
  public:
    // Taking the lock while another thread is recorded as holder marks a violation, so any overlap
    // of the two sides shows up.
    void acquire() override {
        if (holder_ != std::thread::id()) violations_ = true;
        holder_ = std::this_thread::get_id();
        ++acquires_;
    }
    // Releasing from a thread that is not the holder is also a violation.
    void release() override {
        if (holder_ != std::this_thread::get_id()) violations_ = true;
        holder_ = std::thread::id();
    }
    // Counts exits of worker threads.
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
        // B runs inside A's yield on the worker; control comes back here with the lock again on
        // the engine thread.
        sync.dispatch_work([&] { worker_held.push_back(lock.held_by_me()); });  // nested
        EXPECT_TRUE(lock.held_by_me());
        sync.stop_worker();  // the suspended item runs out during the join, holding the lock
        EXPECT_TRUE(lock.held_by_me());
        // In order: A before its first yield, B, A after the first yield, and A after the second,
        // which returned at once during the stop.
        EXPECT_EQ(worker_held, (std::vector<bool>{true, true, true, true}));
        EXPECT_FALSE(lock.violations());
        // One worker was started and stopped, so worker_exit ran once.
        EXPECT_EQ(lock.exits(), 1);
    });
}

}  // namespace
}  // namespace tamrel::script
