// The hand-off with the game's scripts in their own process: a script that yields gives the turn back
// once per yield, work dispatched while it waits runs nested inside the wait, a stop runs it out; and a
// script that keeps the turn while the game is being left (a loop in Python or in C, one that catches
// or sleeps) is ended with its process, the program goes on and the next game plays.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/input/sdl_input_backend.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/null_graphics_backend.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"
#include "support/time_allowance.h"

namespace tamrel::script::leave {
namespace {

using namespace std::chrono_literals;
using channel::ScriptValue;
using velkoran::LogLevel;
using velkoran::test::run_with_deadline;
using velkoran::test::ScriptProbe;

constexpr const char* kScripts = R"PY(
steps = 0

def script(k, unused):
    global steps
    for i in range(k):
        steps += 1
        probe.wait(steps)
    probe.note('finished %d' % steps)

def long_script():
    probe.wait(0)
    probe.note('resumed cleanly')
    probe.wait(0)

def failing():
    raise ValueError('nested failure')

def until_stopped():
    while not probe.stopping():
        probe.wait(0)
    probe.note('stop seen')
    probe.wait(0)
    probe.wait(0)
)PY";

// A game whose scripts yield through `probe.wait(step)` as a blocking engine call does; each wait
// notes its step and whether it ran on the worker.
class ScriptHandOffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        probe_.on("wait", [this](const channel::Args& args) {
            steps_.push_back(args[0].int_value);
            on_worker_ = on_worker_ && host_.on_worker_thread();
            if (!host_.stop_requested()) host_.yield();
            return ScriptProbe::reply();
        });
        probe_.on("stopping", [this](const channel::Args&) {
            return ScriptProbe::reply(ScriptValue::boolean(host_.stop_requested()));
        });
        probe_.on("note", [this](const channel::Args& args) {
            notes_.push_back(args[0].text);
            return ScriptProbe::reply();
        });
        dir_.write("ScriptsPy3/init.py", probe_.prelude() + kScripts);
        host_.set_engine_calls(probe_.calls());
        ASSERT_TRUE(host_.init((dir_.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host_.load_module("init"));
    }
    void TearDown() override { host_.stop_worker(); }

    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }

    velkoran::test::TempDir dir_;
    velkoran::test::LogRecorder log_;
    ScriptProbe probe_;
    PythonScriptHost host_;
    std::vector<std::int64_t> steps_;
    std::vector<std::string> notes_;
    bool on_worker_ = true;
};

TEST_F(ScriptHandOffTest, AScriptYieldingKTimesReturnsAtEachYield) {
    run_with_deadline(20s, [&] {
        for (const int k : {0, 1, 4}) {
            SCOPED_TRACE("k " + std::to_string(k));
            steps_.clear();
            notes_.clear();
            ASSERT_TRUE(host_.exec_string("import init\ninit.steps = 0"));
            host_.call_python("script", k, 0);
            for (int resume = 1; resume <= k; ++resume) {
                EXPECT_EQ(steps_.size(), static_cast<std::size_t>(resume));
                EXPECT_TRUE(notes_.empty());
                EXPECT_TRUE(host_.busy());
                host_.resume_script();
            }
            EXPECT_EQ(notes_, std::vector<std::string>{"finished " + std::to_string(k)});
            EXPECT_FALSE(host_.busy());
        }
        EXPECT_TRUE(on_worker_);
        EXPECT_EQ(script_errors(), 0) << log_.dump();
    });
}

TEST_F(ScriptHandOffTest, WorkDispatchedWhileAScriptWaitsRunsNestedAndKeepsItsOwnError) {
    run_with_deadline(10s, [&] {
        host_.call_python("long_script");
        EXPECT_TRUE(host_.busy());
        host_.call_python("failing");  // runs nested inside long_script's wait
        // The nested failure stayed with the nested work; long_script went on without an exception.
        EXPECT_EQ(notes_, std::vector<std::string>{"resumed cleanly"});
        host_.resume_script();
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_EQ(script_errors(), 1) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "ValueError: nested failure"), 0) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "in failing"), 0) << log_.dump();
}

TEST_F(ScriptHandOffTest, StopWhileAScriptWaitsRunsItOutAndARestartWorks) {
    run_with_deadline(10s, [&] {
        host_.call_python("until_stopped");
        EXPECT_TRUE(host_.busy());
        host_.stop_worker();
        EXPECT_EQ(notes_, std::vector<std::string>{"stop seen"});
        EXPECT_EQ(script_errors(), 0) << log_.dump();
        // Without a worker the work runs on the engine thread, which has the process to itself.
        std::string error;
        EXPECT_TRUE(host_.exec_string("after_stop = 1", &error)) << error;

        host_.start_worker();
        notes_.clear();
        host_.call_python("script", 2, 0);
        host_.resume_script();
        host_.resume_script();
        EXPECT_EQ(notes_, std::vector<std::string>{"finished 2"});
        EXPECT_TRUE(on_worker_);
    });
}

// A module's top-level code keeps the turn: a blocking call there returns at once, as the import must
// end before the engine goes on.
TEST_F(ScriptHandOffTest, AWaitInAModulesTopLevelCodeReturnsAtOnce) {
    dir_.write("ScriptsPy3/level1.py", probe_.prelude() + "probe.wait(3)\nprobe.note('top level ended')\n");
    run_with_deadline(10s, [&] { ASSERT_TRUE(host_.load_module("level1")); });
    EXPECT_EQ(notes_, std::vector<std::string>{"top level ended"});
    EXPECT_FALSE(host_.busy());
}

TEST_F(ScriptHandOffTest, TenThousandHandOffsWithoutDeadlock) {
    run_with_deadline(90s, [&] {
        constexpr int kHandOffs = 10000;
        host_.call_python("script", kHandOffs, 0);
        for (int i = 1; i < kHandOffs; ++i)
            host_.resume_script();
        EXPECT_EQ(steps_.size(), static_cast<std::size_t>(kHandOffs));
        EXPECT_TRUE(notes_.empty());
        host_.resume_script();
        EXPECT_EQ(notes_, std::vector<std::string>{"finished 10000"});
        EXPECT_TRUE(on_worker_);
    });
}

// A game whose level module gets stuck, run as the engine runs scripts. `probe.started()` tells the test
// that the stuck part begins (and leaves the game when the test asks for it).
class StuckScript : public ::testing::Test {
  protected:
    static constexpr auto kDeadline = 300ms;

    void SetUp() override {
        probe_.on("started", [this](const channel::Args&) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                started_ = true;
            }
            started_cv_.notify_all();
            if (leave_when_started_) host_->request_leave();
            return ScriptProbe::reply();
        });
        probe_.on("wait", [this](const channel::Args&) {
            host_->yield();
            return ScriptProbe::reply();
        });
        dir_.write(
            "ScriptsPy3/level1.py",
            probe_.prelude() +
                "import time\n"
                "def Loop():\n    probe.started()\n    while 1:\n        pass\n"
                "def Guarded():\n    probe.started()\n    while 1:\n        try:\n"
                "            for i in range(3):\n                pass\n"
                "        except BaseException:\n            pass\n"
                "def Stubborn():\n    probe.started()\n    try:\n        while 1:\n            pass\n"
                "    finally:\n        while 1:\n            pass\n"
                "def Sleepy():\n    probe.started()\n    while 1:\n        time.sleep(0.01)\n"
                "def AfterAWait():\n    probe.wait()\n    while 1:\n        pass\n"
                "def Native():\n    import itertools\n    probe.started()\n    sum(itertools.repeat(1))\n"
                "def Expression():\n    import re\n    probe.started()\n"
                "    re.match('(a+)+$', 'a' * 64 + 'b')\n"
                "def Fine(s):\n    return 'fine'\n");
        start_game();
    }
    void TearDown() override {
        if (host_) host_->stop_worker();
    }

    // A game start as the engine makes it: a new host and its process, the level loaded.
    void start_game() {
        if (host_) host_->stop_worker();
        host_.reset();
        make_host();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = false;
        }
        host_->set_engine_calls(probe_.calls());
        host_->set_process_lost([this](const std::string& what) { lost_.push_back(what); });
        ASSERT_TRUE(host_->init((dir_.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host_->load_module("level1"));
        host_->set_leave_deadline(kDeadline);
    }
    virtual void make_host() { host_ = std::make_unique<PythonScriptHost>(); }

    bool wait_started(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return started_cv_.wait_for(lock, deadline, [this] { return started_; });
    }

    // After a script ended with its process, the game ends and the next one runs its scripts normally.
    void expect_next_game_runs_normally() {
        const pid_t before = host_->process_id();
        start_game();
        EXPECT_NE(host_->process_id(), before);
        EXPECT_EQ(host_->call_python_string("Fine", ""), "fine");
        EXPECT_EQ(script_errors(), 0) << log_.dump();
    }
    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }
    std::string cancelled_line(const std::string& function) const {
        return "ScriptThreadSync: script 'level1." + function +
               "' still ran 300 ms after the game was left; cancelling it";
    }

    velkoran::test::TempDir dir_;
    velkoran::test::LogRecorder log_;
    ScriptProbe probe_;
    std::unique_ptr<PythonScriptHost> host_;
    std::vector<std::string> lost_;
    std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
    bool leave_when_started_ = false;
};

// The engine thread watches the window while it waits for the worker.
class WindowedHost : public PythonScriptHost {
  public:
    explicit WindowedHost(velkoran::InputBackend& input) : input_(input) {}
    ~WindowedHost() override { stop_worker(); }
    bool poll_leave() override {
        velkoran::InputEvent event;
        while (input_.poll(&event)) {
            if (event.type == velkoran::InputEventType::Quit) closed_ = true;
        }
        return closed_;
    }

  private:
    velkoran::InputBackend& input_;
    bool closed_ = false;
};

class StuckScriptInAWindow : public StuckScript {
  protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        window_ = SDL_CreateWindow("stuck script", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        if (!window_) GTEST_SKIP() << "no window on this video driver: " << SDL_GetError();
        StuckScript::SetUp();
    }
    void TearDown() override {
        if (host_) StuckScript::TearDown();
        host_.reset();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    void make_host() override { host_ = std::make_unique<WindowedHost>(input_); }

    SDL_Window* window_ = nullptr;
    velkoran::test::NullGraphicsBackend graphics_;
    velkoran::SdlInputBackend input_{&graphics_};
};

TEST_F(StuckScriptInAWindow, EndlessLoopEndsWhenTheWindowIsClosed) {
    run_with_deadline(90s, [&] {
        std::chrono::steady_clock::time_point closed_at;
        std::thread player([&] {
            ASSERT_TRUE(wait_started(20s));
            closed_at = std::chrono::steady_clock::now();
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);  // what closing the last window sends
        });
        host_->call_python("Loop");
        const auto ended_at = std::chrono::steady_clock::now();
        player.join();
        EXPECT_FALSE(host_->busy());
        // Given its time after the leave, then ended (how soon: leave_bench); not left to loop.
        EXPECT_GE(ended_at - closed_at, kDeadline);
        EXPECT_LT(ended_at - closed_at, kDeadline + std::chrono::milliseconds(velkoran::test::kHangMs));
        EXPECT_TRUE(log_.contains(LogLevel::Warning, cancelled_line("Loop"))) << log_.dump();
        EXPECT_EQ(script_errors(), 0) << "the cancel is no script error";
        // Ended as it was left: nothing more to tell than the leave's own line.
        EXPECT_TRUE(lost_.empty());
        host_->report_script_error();
        EXPECT_TRUE(lost_.empty());
        expect_next_game_runs_normally();
    });
}

// Scripts that catch whatever is raised, keep looping in a finally block, sleep in their loop, or loop
// in C code (where no check of the interpreter's runs) are ended all the same: with their process.
TEST_F(StuckScript, LoopsOfEveryKindEndWithTheirProcess) {
    for (const char* function : {"Guarded", "Stubborn", "Sleepy", "Native", "Expression"}) {
        SCOPED_TRACE(function);
        run_with_deadline(30s, [&] {
            leave_when_started_ = true;
            log_.clear();
            const pid_t process = host_->process_id();
            host_->call_python(function);
            EXPECT_FALSE(host_->busy());
            EXPECT_TRUE(log_.contains(LogLevel::Warning, cancelled_line(function))) << log_.dump();
            EXPECT_EQ(script_errors(), 0) << log_.dump();
            EXPECT_EQ(::kill(process, 0), -1) << "the process was ended and reaped";
            // The host answers, doing nothing, until its game ends.
            EXPECT_FALSE(host_->has_callable("Fine"));
            EXPECT_EQ(host_->call_python_string("Fine", ""), "");
            expect_next_game_runs_normally();
        });
    }
}

TEST_F(StuckScript, ScriptRunningOnAfterTheWorkerStopsIsEnded) {
    run_with_deadline(30s, [&] {
        host_->call_python("AfterAWait");
        EXPECT_TRUE(host_->busy());
        host_->stop_worker();  // leaving the game: the wait returns and the loop begins
        EXPECT_FALSE(host_->worker_running());
        EXPECT_TRUE(log_.contains(LogLevel::Warning, cancelled_line("AfterAWait"))) << log_.dump();
        expect_next_game_runs_normally();
    });
}

}  // namespace
}  // namespace tamrel::script::leave
