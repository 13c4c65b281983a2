#include "engines/tamrel/script/host/script_thread_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/game_log_budget.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"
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

// What the game's work makes the program log on the worker counts in the game's budget, whatever the worker
// runs: a line past the frame's budget ends the game, as on the engine thread.
TEST(ScriptThreadSync, TheWorkersLinesCountInTheGamesBudget) {
    class MeteredSync final : public ScriptThreadSync {
      public:
        ~MeteredSync() override { stop_worker(); }
        velkoran::LogMeter* game_log_meter() override { return &budget; }
        velkoran::GameLogBudget budget{50, 1000, "one frame"};
    };
    velkoran::test::LogRecorder recorder;
    const std::string line(60, 'w');
    run_with_deadline(20s, [&] {
        MeteredSync sync;
        sync.start_worker();
        std::thread::id ran_on;
        sync.dispatch_work([&] {
            ran_on = std::this_thread::get_id();
            velkoran::log(velkoran::LogLevel::Warning, "%s", line.c_str());
        });
        EXPECT_NE(ran_on, std::this_thread::get_id());
        EXPECT_EQ(sync.budget.exceeded(), "a flood of log lines: more than 50 bytes in one frame");
        sync.stop_worker();
    });
    EXPECT_FALSE(recorder.contains(velkoran::LogLevel::Warning, line));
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

// Each state of the hand-off, as the table in its header says, seen from both threads.
TEST(ScriptThreadSync, TheStatesMoveAsTheTableSays) {
    using State = ScriptThreadSync::State;
    run_with_deadline(10s, [] {
        CountingSync sync;
        EXPECT_EQ(sync.state(), State::NoWorker);
        sync.start_worker();
        EXPECT_EQ(sync.state(), State::Idle);
        std::vector<State> seen_by_the_item;
        sync.dispatch_work([&] {
            seen_by_the_item.push_back(sync.state());
            sync.yield();
            seen_by_the_item.push_back(sync.state());
            while (!sync.stop_requested())
                sync.yield();
            seen_by_the_item.push_back(sync.state());
        });
        EXPECT_EQ(sync.state(), State::Suspended);
        sync.resume_script();
        EXPECT_EQ(sync.state(), State::Suspended);
        sync.dispatch_work([&] { seen_by_the_item.push_back(sync.state()); });
        EXPECT_EQ(sync.state(), State::Suspended);
        sync.stop_worker();
        EXPECT_EQ(sync.state(), State::NoWorker);
        EXPECT_EQ(seen_by_the_item,
                  (std::vector<State>{State::Working, State::Working, State::Working, State::Stopping}));
        sync.start_worker();
        sync.dispatch_work([] {});
        EXPECT_EQ(sync.state(), State::Idle);
    });
}

// A hand-off whose work a test can end, as the script host ends its script process: named by
// running_work, ended by end_running_work; the item of these tests spins until it is ended.
class EndableSync : public ScriptThreadSync {
  public:
    ~EndableSync() override { stop_worker(); }
    std::string running_work() override { return "level1.Loop"; }
    bool end_running_work() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_end_) first_end_ = std::chrono::steady_clock::now();
        }
        ++ends_;
        ended_.store(true);
        return true;
    }
    bool poll_leave() override {
        ++polls;
        if (leave_when) {
            if (!left && leave_when()) {
                left = true;
                left_at = std::chrono::steady_clock::now();
            }
            return left;
        }
        if (polls == leave_at_poll) {
            left_at = std::chrono::steady_clock::now();
            // An event pump held up while it takes the close: nothing is waited for here.
            if (slow_poll > 0ms) std::this_thread::sleep_for(slow_poll);
        }
        return leave_at_poll > 0 && polls >= leave_at_poll;
    }

    void spin() const {
        while (!ended_.load()) {
        }
    }
    int ends() const { return ends_.load(); }
    std::optional<std::chrono::steady_clock::time_point> first_end() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_end_;
    }

    int polls = 0;
    int leave_at_poll = 0;
    // Instead of a poll's number: the leave comes at the first poll this answers true.
    std::function<bool()> leave_when;
    bool left = false;
    std::chrono::milliseconds slow_poll{0};  // how long the poll that sees the leave takes
    std::chrono::steady_clock::time_point left_at;

  private:
    std::atomic<int> ends_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> first_end_;
};

// However the game is left while a script keeps the turn, its work is ended once the deadline has passed,
// once, with one log line naming it.
TEST(ScriptThreadSync, LeavingEndsWorkThatKeepsTheTurnPastTheDeadline) {
    enum class Leave { Requested, Polled, Stopped };
    struct Case {
        const char* name;
        Leave leave;
    };
    const Case cases[] = {
        {"leave requested", Leave::Requested},
        {"window close seen by the poll", Leave::Polled},
        {"worker stopped with a script running on", Leave::Stopped},
    };
    constexpr auto kDeadline = 400ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_with_deadline(20s, [&] {
            velkoran::test::LogRecorder log;
            EndableSync sync;
            sync.set_leave_deadline(kDeadline);
            // The wait is named as stuck once it has lasted the stuck time, left or not: on a busy machine
            // the worker's way back after its end may take that long. Here only its end counts.
            sync.set_stuck_time(std::chrono::hours(1));
            sync.start_worker();
            std::chrono::steady_clock::time_point left_at;
            if (c.leave == Leave::Polled) sync.leave_at_poll = 3;
            sync.dispatch_work([&] {
                if (c.leave == Leave::Stopped) sync.yield();
                if (c.leave == Leave::Requested) {
                    left_at = std::chrono::steady_clock::now();
                    sync.request_leave();
                }
                sync.spin();
            });
            if (c.leave == Leave::Stopped) {
                EXPECT_TRUE(sync.busy());
                left_at = std::chrono::steady_clock::now();
                sync.stop_worker();
            }
            if (c.leave == Leave::Polled) left_at = sync.left_at;
            EXPECT_FALSE(sync.busy());
            // The window was polled through the wait, also after the leave (how often is the machine's
            // business: a busy one polls a few times in the deadline, an idle one every interval).
            EXPECT_GE(sync.polls, 3);
            EXPECT_EQ(sync.ends(), 1);
            const auto first = sync.first_end();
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

// A worker whose ended work takes a while to come back (a killed script process that a busy machine tears
// down slowly) is waited for: the game ends as the player asked, never the whole program.
TEST(ScriptThreadSync, AWorkerThatComesBackSlowlyAfterItsWorkWasEndedEndsOnlyTheGame) {
    run_with_deadline(20s, [] {
        velkoran::test::LogRecorder log;
        EndableSync sync;
        sync.set_leave_deadline(20ms);
        sync.start_worker();
        sync.dispatch_work([&] {
            sync.request_leave();
            sync.spin();
            // The teardown the worker waits for after its work was ended.
            std::this_thread::sleep_for(1500ms);
        });
        EXPECT_FALSE(sync.busy());
        EXPECT_EQ(sync.ends(), 1);
        EXPECT_LT(log.find(velkoran::LogLevel::Error, "ScriptThreadSync:"), 0) << log.dump();
    });
}

// A worker that keeps the turn for long while the game is not being left is never ended; once it has
// kept it for the stuck time it is named in the log, once.
TEST(ScriptThreadSync, ALongTurnIsNamedPastTheStuckTimeButNotEnded) {
    struct Case {
        const char* name;
        std::chrono::milliseconds stuck_time;
        int named;
    };
    for (const Case& c : {Case{"within the stuck time", 1000ms, 0}, Case{"past the stuck time", 50ms, 1}}) {
        SCOPED_TRACE(c.name);
        run_with_deadline(10s, [&] {
            velkoran::test::LogRecorder log;
            EndableSync sync;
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
            EXPECT_EQ(sync.ends(), 0);
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), c.named)
                << log.dump();
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning,
                                              "ScriptThreadSync: script 'level1.Loop' has kept the game "
                                              "waiting for "),
                      c.named)
                << log.dump();
            if (c.named > 0) {
                EXPECT_GE(log.find(velkoran::LogLevel::Warning, "(stuck in a loop?)"), 0) << log.dump();
            }
            sync.dispatch_work([] {});
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), c.named)
                << "a quick item is not named";
        });
    }
}

// An engine call's read of the game's files that waits for a slow disk (here a wait run as the reads of
// the program's files are) is given up as the game is left, however long the disk would still take; the
// log says the game waited for a read, not for a loop, and the worker gives the turn back without being
// ended. A read that merely takes a while while nobody leaves ends as it would.
TEST(ScriptThreadSync, ASlowReadOfTheWorkerIsGivenUpWhenTheGameIsLeft) {
    struct Case {
        const char* name;
        bool leave;
        std::chrono::milliseconds read_takes;
    };
    // The disk: it answers when its time is up, or when released at the test's end. Shared with the read,
    // which a given-up wait leaves to end on its own.
    struct Disk {
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        bool waiting = false;
        bool read = false;
    };
    // The stuck time is long enough that a loaded machine's worker is in its read well before it: the
    // watch tells a read from a loop by what the worker does when the time is up.
    constexpr auto kStuckTime = 1s;
    for (const Case& c : {Case{"left", true, 20s}, Case{"not left", false, kStuckTime + 500ms}}) {
        SCOPED_TRACE(c.name);
        run_with_deadline(30s, [&] {
            velkoran::test::LogRecorder log;
            EndableSync sync;
            sync.set_stuck_time(kStuckTime);
            sync.set_leave_deadline(20s);
            sync.start_worker();
            auto disk = std::make_shared<Disk>();
            // Well past the stuck time and the keeper's first call, with the read begun.
            const auto dispatched = std::chrono::steady_clock::now();
            if (c.leave) {
                sync.leave_when = [&, disk] {
                    const std::lock_guard<std::mutex> lock(disk->mutex);
                    return disk->waiting &&
                           std::chrono::steady_clock::now() - dispatched > kStuckTime + 200ms;
                };
            }
            bool answered = false;
            sync.dispatch_work([&] {
                answered = velkoran::run_kept([disk, takes = c.read_takes] {
                    std::unique_lock<std::mutex> lock(disk->mutex);
                    disk->waiting = true;
                    disk->released_cv.wait_for(lock, takes, [&] { return disk->released; });
                    disk->read = true;
                });
            });
            EXPECT_FALSE(sync.busy());
            EXPECT_EQ(answered, !c.leave);
            if (!c.leave) {
                const std::lock_guard<std::mutex> lock(disk->mutex);
                EXPECT_TRUE(disk->read);
            }
            EXPECT_EQ(sync.ends(), 0) << "a read given up is no stuck script";
            EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning,
                                              "ScriptThreadSync: script 'level1.Loop' has kept the game "
                                              "waiting for "),
                      1)
                << log.dump();
            EXPECT_GE(log.find(velkoran::LogLevel::Warning, "it waits for a slow read of the game's files"),
                      0)
                << log.dump();
            EXPECT_EQ(log.find(velkoran::LogLevel::Warning, "stuck in a loop"), -1) << log.dump();
            {
                const std::lock_guard<std::mutex> lock(disk->mutex);
                disk->released = true;
            }
            disk->released_cv.notify_all();
        });
    }
}

// A script in a loop of engine calls that read the game's files (each read over at once, the file in the
// system's cache) keeps the engine thread waiting with a read under way most of the time: the watch names it
// stuck in a loop, not waiting for a slow read, whenever in a read it judges. Reads of a real file, through
// the kept waits the worker's engine calls make. On a busy machine one of the quick reads may itself last a
// slow read's time (its thread off the processor), and the watch is then right to name it: such a try shows
// nothing and is made again; a slow read named while every read was quicker fails at once.
TEST(ScriptThreadSync, ALoopOfQuickReadsIsNamedStuckNotASlowRead) {
    const std::string path = ::testing::TempDir() + "script_thread_sync_quick_read.txt";
    std::ofstream(path, std::ios::trunc) << std::string(4096, 'x');
    struct Case {
        const char* name;
        std::chrono::milliseconds stuck_time;
    };
    constexpr int kTries = 8;
    for (const Case& c : {Case{"named at once", 1ms}, Case{"named past a longer stuck time", 300ms}}) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        for (int attempt = 1; attempt <= kTries && !shown && !::testing::Test::HasFailure(); ++attempt) {
            SCOPED_TRACE("try " + std::to_string(attempt));
            run_with_deadline(30s, [&] {
                velkoran::test::LogRecorder log;
                EndableSync sync;
                sync.set_stuck_time(c.stuck_time);
                sync.set_leave_deadline(20s);
                sync.start_worker();
                long reads = 0;
                long read_bytes = 0;
                std::chrono::steady_clock::duration longest{};
                sync.dispatch_work([&] {
                    while (log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:") == 0) {
                        auto got = std::make_shared<long>(0);
                        const auto began = std::chrono::steady_clock::now();
                        ASSERT_TRUE(velkoran::run_kept([got, &path] {
                            std::ifstream in(path, std::ios::binary);
                            char buffer[4096];
                            in.read(buffer, sizeof(buffer));
                            *got = static_cast<long>(in.gcount());
                        }));
                        longest = std::max(longest, std::chrono::steady_clock::now() - began);
                        read_bytes += *got;
                        ++reads;
                    }
                });
                EXPECT_GT(reads, 0);
                EXPECT_EQ(read_bytes, reads * 4096);
                EXPECT_EQ(sync.ends(), 0);
                EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning,
                                                  "ScriptThreadSync: script 'level1.Loop' has kept the game "
                                                  "waiting for "),
                          1)
                    << log.dump();
                const bool named_slow = log.find(velkoran::LogLevel::Warning, "slow read") >= 0;
                if (named_slow && longest >= ScriptThreadSync::kSlowReadTime && attempt < kTries) return;
                EXPECT_GE(log.find(velkoran::LogLevel::Warning, "(stuck in a loop?)"), 0) << log.dump();
                EXPECT_FALSE(named_slow) << "the longest read took "
                                         << std::chrono::duration_cast<std::chrono::microseconds>(longest).count()
                                         << " us\n"
                                         << log.dump();
                shown = true;
            });
        }
    }
    std::filesystem::remove(path);
}

// The watch tells a read from a loop by the read's wait itself, not by how recently the waiting worker
// called its keeper: on a busy machine the worker may go without the processor past the stuck time while
// its read waits. Here the watch first looks as soon as the read has begun (as it would with the worker
// held off the processor): it looks again until the read has lasted a slow read's time, and the log says
// the game waits for a read.
TEST(ScriptThreadSync, AReadIsToldFromALoopBeforeTheWaitingWorkerCallsItsKeeper) {
    struct Disk {
        std::mutex mutex;
        std::condition_variable cv;
        bool waiting = false;
        bool released = false;
    };
    run_with_deadline(30s, [&] {
        velkoran::test::LogRecorder log;
        EndableSync sync;
        sync.set_stuck_time(1ms);
        sync.set_leave_deadline(20s);
        sync.start_worker();
        auto disk = std::make_shared<Disk>();
        // The watch's first look waits until the read has begun; the read ends once the watch has named the
        // long turn, so the keeper need not have been called at all.
        sync.leave_when = [&, disk] {
            std::unique_lock<std::mutex> lock(disk->mutex);
            disk->cv.wait(lock, [&] { return disk->waiting; });
            if (log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:") > 0) {
                disk->released = true;
                disk->cv.notify_all();
            }
            return false;
        };
        bool answered = false;
        sync.dispatch_work([&] {
            answered = velkoran::run_kept([disk] {
                std::unique_lock<std::mutex> lock(disk->mutex);
                disk->waiting = true;
                disk->cv.notify_all();
                disk->cv.wait(lock, [&] { return disk->released; });
            });
        });
        EXPECT_TRUE(answered);
        EXPECT_EQ(sync.ends(), 0);
        EXPECT_EQ(
            log.count_starting_with(velkoran::LogLevel::Warning,
                                    "ScriptThreadSync: script 'level1.Loop' has kept the game waiting for "),
            1)
            << log.dump();
        EXPECT_GE(log.find(velkoran::LogLevel::Warning, "it waits for a slow read of the game's files"), 0)
            << log.dump();
        EXPECT_EQ(log.find(velkoran::LogLevel::Warning, "stuck in a loop"), -1) << log.dump();
        // Once the read is over, a turn that goes on is a loop again.
        sync.set_stuck_time(50ms);
        sync.leave_when = {};
        sync.dispatch_work([&] {
            while (log.find(velkoran::LogLevel::Warning, "stuck in a loop") < 0) {
            }
        });
        EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "ScriptThreadSync:"), 2) << log.dump();
    });
}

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

// Nothing can take the turn back from a worker that nothing ends (stuck in the program's own code): the
// program ends rather than hang with its window frozen, and says why on the standard error stream also
// where the log's lines go elsewhere (a recorder as the sink) or nowhere (the game's log budget spent).
TEST(ScriptThreadSyncDeathTest, AWorkerThatNeverLetsGoEndsTheProgram) {
    enum class Around { nothing, recorder, spent_budget };
    const struct {
        const char* name;
        Around around;
    } cases[] = {
        {"the log as it is", Around::nothing},
        {"a recorder installed as the sink", Around::recorder},
        {"a game whose log budget is spent", Around::spent_budget},
    };
    // Lets no line through.
    struct SpentBudget final : velkoran::LogMeter {
        bool pass(std::int32_t, std::string&) override { return false; }
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                velkoran::reset_log_for_testing();
                std::optional<velkoran::test::LogRecorder> recorder;
                if (c.around == Around::recorder) recorder.emplace();
                SpentBudget budget;
                const velkoran::ScopedLogMeter metered(c.around == Around::spent_budget ? &budget : nullptr);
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
            "\\[ERR\\] ScriptThreadSync: script \\(unknown\\) did not stop [0-9]+ ms after the game was left; "
            "ending the program\n");
    }
}

// A poll that comes late (an event pump held up, a loaded machine) passes both deadlines at once; the
// worker's work is still ended and it gets its time to come back, and the program goes on.
TEST(ScriptThreadSyncDeathTest, ALatePollAfterTheLeaveDoesNotEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velkoran::reset_log_for_testing();
            EndableSync sync;
            sync.set_leave_deadline(100ms);
            sync.leave_at_poll = 2;
            sync.slow_poll = 250ms;
            sync.start_worker();
            sync.dispatch_work([&] { sync.spin(); });
            std::_Exit(sync.ends() > 0 && !sync.busy() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamrel::script
