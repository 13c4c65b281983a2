#include "gui/launcher/launcher_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/refused_threads.h"

namespace velkoran::gui::launcher {
namespace {

using namespace std::chrono_literals;

// A gate a job waits at until the test opens it.
class Gate {
  public:
    void open() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until opened or the stop answers true.
    void pass(const LauncherWorker::Stop& stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!open_ && !stop())
            changed_.wait_for(lock, 1ms);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Waits until something was handed back, in real time, as the launcher's idle pass does.
void wait_delivered(LauncherWorker& worker) {
    ASSERT_TRUE(velkoran::test::poll_until([&] { return worker.wait(10ms, {}); }, std::chrono::seconds(30)));
}

// What the jobs find comes back only through run_delivered, on the thread that calls it, in the order
// handed back; a lane keeps its order, and a long job in one lane keeps no other lane waiting.
TEST(LauncherWorker, AnswersComeBackOnTheCallersThreadInOrderAndLanesDoNotWaitForEachOther) {
    velkoran::test::run_with_deadline(60s, [] {
        LauncherWorker worker(2);
        Gate slow;
        std::vector<std::string> got;
        std::vector<std::thread::id> threads;
        const auto answer = [&](std::string text) {
            return [&, text](const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) {
                deliver([&, text] {
                    got.push_back(text);
                    threads.push_back(std::this_thread::get_id());
                });
            };
        };
        worker.post(0, [&](const LauncherWorker::Stop& stop, const LauncherWorker::Deliver& deliver) {
            slow.pass(stop);
            deliver([&] { got.push_back("slow"); });
        });
        worker.post(1, answer("a"));
        worker.post(1, answer("b"));
        EXPECT_TRUE(worker.busy());
        while (got.size() < 2) {
            wait_delivered(worker);
            worker.run_delivered();
        }
        EXPECT_EQ(got, (std::vector<std::string>{"a", "b"})) << "lane 1 went on while lane 0 waited";
        EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
        EXPECT_TRUE(worker.busy()) << "the slow job still runs";
        slow.open();
        worker.finish(0);
        EXPECT_TRUE(worker.run_delivered());
        EXPECT_EQ(got.back(), "slow");
        EXPECT_FALSE(worker.busy());
        EXPECT_FALSE(worker.run_delivered());
    });
}

// A job of a group replaces the one of that group not begun and, when asked, stops the one in hand,
// whose answers no longer come back; asked not to, the one in hand runs to its end and the new one follows.
TEST(LauncherWorker, ANewerJobOfAGroupReplacesTheOlder) {
    velkoran::test::run_with_deadline(60s, [] {
        for (const bool stop_running : {true, false}) {
            SCOPED_TRACE(stop_running ? "stopping the one in hand" : "after the one in hand");
            LauncherWorker worker(1);
            Gate gate;
            std::atomic<bool> first_started{false};
            std::atomic<bool> first_stopped{false};
            std::vector<std::string> got;
            worker.post(
                0,
                [&](const LauncherWorker::Stop& stop, const LauncherWorker::Deliver& deliver) {
                    first_started = true;
                    gate.pass(stop);
                    first_stopped = stop();
                    deliver([&] { got.push_back("first"); });
                },
                7);
            ASSERT_TRUE(
                velkoran::test::poll_until([&] { return first_started.load(); }, std::chrono::seconds(30)));
            for (const char* name : {"second", "third"}) {
                worker.post(
                    0,
                    [&got, name](const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) {
                        deliver([&got, name] { got.emplace_back(name); });
                    },
                    7, stop_running);
            }
            if (!stop_running) gate.open();
            worker.finish(0);
            worker.run_delivered();
            EXPECT_EQ(first_stopped.load(), stop_running);
            const std::vector<std::string> expected =
                stop_running ? std::vector<std::string>{"third"} : std::vector<std::string>{"first", "third"};
            EXPECT_EQ(got, expected) << "the second never began";
        }
    });
}

// The launcher's idle wait ends as soon as an answer comes, or input waits (`interrupted`), or the time
// is up; going away stops the job in hand and drops the rest unrun.
TEST(LauncherWorker, TheWaitEndsAtTheAnswerOrTheInputAndGoingAwayStopsTheWork) {
    velkoran::test::run_with_deadline(60s, [] {
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> dropped_ran{false};
        {
            LauncherWorker worker(1);
            Gate gate;
            worker.post(0, [&](const LauncherWorker::Stop& stop, const LauncherWorker::Deliver&) {
                started = true;
                gate.pass(stop);
                stopped = stop();
            });
            worker.post(
                0, [&](const LauncherWorker::Stop&, const LauncherWorker::Deliver&) { dropped_ran = true; });
            EXPECT_FALSE(worker.wait(20ms, {})) << "nothing came in the time";
            bool asked = false;
            EXPECT_FALSE(worker.wait(std::chrono::minutes(1), [&] { return asked = true; }));
            EXPECT_TRUE(asked) << "input ended the wait";
            // Going away stops the job in hand: it must be in hand first (a job not begun is dropped too).
            ASSERT_TRUE(velkoran::test::poll_until([&] { return started.load(); }, std::chrono::seconds(30)));
        }
        EXPECT_TRUE(stopped.load());
        EXPECT_FALSE(dropped_ran.load());

        LauncherWorker worker(1);
        worker.post(
            0, [](const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) { deliver([] {}); });
        EXPECT_TRUE(worker.wait(std::chrono::minutes(1), {}));
        EXPECT_TRUE(worker.busy()) << "an answer not taken yet";
        EXPECT_TRUE(worker.run_delivered());
    });
}

// Where no thread can be had for its lanes, the worker is made all the same, with one warning: each job runs
// on the thread that posts it, to its end, and what it hands back comes through run_delivered as a lane's
// would; its end waits for nothing.
TEST(LauncherWorker, WithoutThreadsTheJobsRunOnThePostingThread) {
    velkoran::test::run_with_deadline(60s, [] {
        velkoran::test::LogRecorder log;
        std::vector<std::string> got;
        std::vector<std::thread::id> ran_on;
        {
            const velkoran::test::RefusedThreads refused;
            LauncherWorker worker(2);
            EXPECT_EQ(refused.refused(), 2);
            for (const char* name : {"first", "second"}) {
                worker.post(
                    1,
                    [&, name](const LauncherWorker::Stop& stop, const LauncherWorker::Deliver& deliver) {
                        ran_on.push_back(std::this_thread::get_id());
                        EXPECT_FALSE(stop());
                        deliver([&got, name] { got.emplace_back(name); });
                    },
                    7);
            }
            EXPECT_EQ(ran_on, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
            EXPECT_TRUE(got.empty()) << "handed back only through run_delivered";
            EXPECT_TRUE(worker.busy());
            EXPECT_TRUE(worker.wait(10ms, {}));
            worker.finish(1);
            EXPECT_TRUE(worker.run_delivered());
            EXPECT_FALSE(worker.busy());
        }
        EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(
            log.count_starting_with(LogLevel::Warning, "launcher: the disk is read on the window's thread"),
            1)
            << log.dump();
    });
}

}  // namespace
}  // namespace velkoran::gui::launcher
