// Python functions on the script worker: the interpreter lock travels with the turn, and a script that
// keeps it while the game is being left is ended.
#include <Python.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "backends/input/sdl_input_backend.h"
#include "engines/tamrel/script/host/python_host.h"
#include "engines/tamrel/script/host/script_thread_sync.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/null_graphics_backend.h"
#include "support/temp_dir.h"

namespace tamrel::script {
namespace {

using namespace std::chrono_literals;
using velkoran::test::run_with_deadline;

constexpr const char* kScripts = R"PY(
steps = 0
finished = False
stop_seen = False
after_nested = None

def script(k):
    global steps, finished
    for i in range(k):
        steps += 1
        handoff.wait(1)
    finished = True

def long_script():
    global after_nested
    handoff.wait(1)
    after_nested = 'resumed cleanly'
    handoff.wait(1)

def failing():
    raise ValueError('nested failure')

def until_stopped():
    global stop_seen
    while not handoff.stopping():
        handoff.wait(1)
    stop_seen = True
    handoff.wait(5)
)PY";

// The interpreter, a worker whose turn carries its lock, and a native module through which Python
// code yields like a blocking engine call.
class PythonWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_.init("", false));
        sync_.set_turn_lock(&PythonHost::turn_lock());
        py::Ref module = py::new_module("handoff");
        ASSERT_TRUE(py::add_function(module.get(), "wait", [this](const py::Args& args) {
            worker_held_lock_ = worker_held_lock_ && PyGILState_Check() == 1 && sync_.on_worker_thread();
            const std::int64_t count = args.int_at(0).value_or(1);
            for (std::int64_t i = 0; i < count && !sync_.stop_requested(); ++i)
                sync_.yield();
            return py::none();
        }));
        ASSERT_TRUE(py::add_function(module.get(), "stopping", [this](const py::Args&) {
            return py::make_bool(sync_.stop_requested());
        }));
        main_ = py::get_module("__main__");
        py::namespace_set(main_.get(), "handoff", module);
        std::string error;
        ASSERT_TRUE(host_.exec_string(kScripts, &error)) << error;
        sync_.start_worker();
    }

    void TearDown() override { sync_.stop_worker(); }

    // One script call as the script host makes it: the function runs on the worker, and whatever it
    // raised is captured there before the item returns.
    void call(const std::string& name, std::vector<py::Ref> args = {}) {
        sync_.dispatch_work([this, name, args] {
            py::Ref function = py::namespace_get(main_.get(), name);
            py::call(function.get(), args);
            errors_.capture_pending();
        });
        EXPECT_EQ(PyGILState_Check(), 1) << "the engine thread holds the lock between hand-offs";
    }

    py::Ref global(const char* name) { return py::namespace_get(main_.get(), name); }
    std::int64_t int_global(const char* name) { return py::to_int(global(name).get()).value_or(-1); }

    PythonHost host_;
    ScriptThreadSync sync_;
    py::Ref main_;
    py::ScriptErrorInbox errors_;
    bool worker_held_lock_ = true;
};

TEST_F(PythonWorker, PythonScriptYieldingKTimes) {
    run_with_deadline(20s, [&] {
        for (const int k : {0, 1, 4}) {
            SCOPED_TRACE("k " + std::to_string(k));
            py::namespace_set(main_.get(), "steps", py::make_int(0));
            py::namespace_set(main_.get(), "finished", py::make_bool(false));
            call("script", {py::make_int(k)});
            for (int resume = 1; resume <= k; ++resume) {
                EXPECT_EQ(int_global("steps"), resume);
                EXPECT_FALSE(PyObject_IsTrue(global("finished").get()));
                EXPECT_TRUE(sync_.busy());
                sync_.resume_script();
            }
            EXPECT_TRUE(PyObject_IsTrue(global("finished").get()));
            EXPECT_FALSE(sync_.busy());
        }
        EXPECT_TRUE(worker_held_lock_);
        EXPECT_TRUE(errors_.empty());
    });
}

TEST_F(PythonWorker, NestedItemCapturesItsOwnExceptionAndTheSuspendedScriptResumesCleanly) {
    run_with_deadline(10s, [&] {
        call("long_script");
        EXPECT_TRUE(sync_.busy());
        call("failing");  // runs nested inside long_script's wait
        // The nested failure stayed with the nested item; long_script went on without an exception.
        EXPECT_EQ(py::to_str(global("after_nested").get()).value_or(""), "resumed cleanly");
        sync_.resume_script();
        EXPECT_FALSE(sync_.busy());
        const std::vector<std::string> errors = errors_.take();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("ValueError: nested failure"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("in failing"), std::string::npos) << errors[0];
        EXPECT_FALSE(py::exception_pending());
    });
}

TEST_F(PythonWorker, StopWhileAPythonScriptIsSuspendedAndRestart) {
    run_with_deadline(10s, [&] {
        call("until_stopped");
        EXPECT_TRUE(sync_.busy());
        sync_.stop_worker();
        EXPECT_TRUE(PyObject_IsTrue(global("stop_seen").get()));
        EXPECT_TRUE(errors_.empty());
        // The engine thread has the interpreter back.
        std::string error;
        EXPECT_TRUE(host_.exec_string("after_stop = 1", &error)) << error;

        sync_.start_worker();
        py::namespace_set(main_.get(), "steps", py::make_int(0));
        call("script", {py::make_int(2)});
        sync_.resume_script();
        sync_.resume_script();
        EXPECT_TRUE(PyObject_IsTrue(global("finished").get()));
        EXPECT_TRUE(worker_held_lock_);
    });
}

TEST_F(PythonWorker, WaitingCallOnTheEngineThreadReturnsAtOnce) {
    run_with_deadline(10s, [&] {
        // Module top-level code runs on the engine thread; a blocking call there must not hang.
        std::string error;
        EXPECT_TRUE(host_.exec_string("handoff.wait(3)\nengine_side = True", &error)) << error;
        EXPECT_TRUE(PyObject_IsTrue(global("engine_side").get()));
    });
}

TEST_F(PythonWorker, TenThousandPythonHandOffsWithoutDeadlock) {
    run_with_deadline(90s, [&] {
        constexpr int kHandOffs = 10000;
        call("script", {py::make_int(kHandOffs)});
        for (int i = 1; i < kHandOffs; ++i)
            sync_.resume_script();
        EXPECT_EQ(int_global("steps"), kHandOffs);
        sync_.resume_script();
        EXPECT_TRUE(PyObject_IsTrue(global("finished").get()));
        EXPECT_TRUE(worker_held_lock_);
    });
}

// A game whose level module gets stuck, run as the engine runs scripts: the turn carries the
// interpreter lock, and script errors are captured on the worker.
class StuckScript : public ::testing::Test {
  protected:
    static constexpr auto kDeadline = 300ms;

    void SetUp() override {
        dir_.write("ScriptsPy3/level1.py",
                   "import time, probe\n"
                   "def Loop():\n    probe.started()\n    while 1:\n        pass\n"
                   "def Guarded():\n    probe.started()\n    while 1:\n        try:\n"
                   "            for i in range(3):\n                pass\n"
                   "        except BaseException:\n            pass\n"
                   "def Stubborn():\n    probe.started()\n    try:\n        while 1:\n            pass\n"
                   "    finally:\n        while 1:\n            pass\n"
                   "def Sleepy():\n    probe.started()\n    while 1:\n        time.sleep(0.01)\n"
                   "def AfterAWait():\n    probe.wait()\n    while 1:\n        pass\n"
                   "def Native():\n    import itertools\n    probe.started()\n    sum(itertools.repeat(1))\n"
                   "def Fine():\n    return 'fine'\n");
        start_game();
    }
    void TearDown() override { sync_->stop_worker(); }

    // A game start as the engine makes it: the host reset, our module registered, the level loaded.
    void start_game() {
        if (sync_) sync_->stop_worker();
        // The game before ends with its interpreter: nothing of it may be held into the next.
        level_.reset();
        result_.reset();
        ASSERT_TRUE(host_.init((dir_.path() / "ScriptsPy3").string(), false));
        make_sync();
        PythonHost::allow_module("probe");
        py::Ref probe = py::new_module("probe");
        ASSERT_TRUE(py::add_function(probe.get(), "started", [this](const py::Args&) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                started_ = true;
            }
            started_cv_.notify_all();
            if (leave_when_started_) sync_->request_leave();
            return py::none();
        }));
        ASSERT_TRUE(py::add_function(probe.get(), "wait", [this](const py::Args&) {
            sync_->yield();
            return py::none();
        }));
        std::string error;
        ASSERT_TRUE(host_.import_module("level1", &error)) << error;
        level_ = py::get_module("level1");
        sync_->set_turn_lock(&PythonHost::turn_lock());
        sync_->set_leave_deadline(kDeadline);
        sync_->start_worker();
    }
    virtual void make_sync() { sync_ = std::make_unique<ScriptThreadSync>(); }

    // One script call as the script host makes it.
    void call(const std::string& function) {
        sync_->dispatch_work([this, function] {
            result_ = py::call(py::namespace_get(level_.get(), function).get());
            errors_.capture_pending();
        });
    }

    bool wait_started(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return started_cv_.wait_for(lock, deadline, [this] { return started_; });
    }

    // After a cancelled script, the game ends and the next one runs its scripts normally: nothing of
    // the cancel is left to strike there.
    void expect_next_game_runs_normally() {
        start_game();
        call("Fine");
        EXPECT_EQ(py::to_str(result_.get()).value_or(""), "fine");
        EXPECT_TRUE(errors_.empty());
    }

    velkoran::test::TempDir dir_;
    velkoran::test::LogRecorder log_;
    PythonHost host_;
    std::unique_ptr<ScriptThreadSync> sync_;
    py::Ref level_;
    py::Ref result_;
    py::ScriptErrorInbox errors_;
    std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
    bool leave_when_started_ = false;
};

// The engine thread watches the window while it waits for the worker.
class WindowedSync : public ScriptThreadSync {
  public:
    explicit WindowedSync(velkoran::InputBackend& input) : input_(input) {}
    ~WindowedSync() override { stop_worker(); }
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
        if (sync_) StuckScript::TearDown();
        sync_.reset();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    void make_sync() override { sync_ = std::make_unique<WindowedSync>(input_); }

    SDL_Window* window_ = nullptr;
    velkoran::test::NullGraphicsBackend graphics_;
    velkoran::SdlInputBackend input_{&graphics_};
};

TEST_F(StuckScriptInAWindow, EndlessLoopEndsWhenTheWindowIsClosed) {
    velkoran::test::run_with_deadline(30s, [&] {
        std::chrono::steady_clock::time_point closed_at;
        std::thread player([&] {
            ASSERT_TRUE(wait_started(20s));
            closed_at = std::chrono::steady_clock::now();
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);  // what closing the last window sends
        });
        call("Loop");
        const auto ended_at = std::chrono::steady_clock::now();
        player.join();
        EXPECT_FALSE(sync_->busy());
        EXPECT_GE(ended_at - closed_at, kDeadline);
        EXPECT_LT(ended_at - closed_at, kDeadline + 5s);
        EXPECT_TRUE(
            log_.contains(velkoran::LogLevel::Warning,
                          "ScriptThreadSync: script 'level1.Loop' still ran 300 ms after the game was "
                          "left; cancelling it"))
            << log_.dump();
        EXPECT_TRUE(errors_.empty()) << "the cancel is no script error";
        EXPECT_FALSE(result_);
        expect_next_game_runs_normally();
    });
}

// Scripts that catch the cancel, keep looping in a finally block or sleep in their loop are ended all
// the same: the cancel is raised again until the turn comes back.
TEST_F(StuckScript, ScriptsThatCatchOrSleepAreEndedToo) {
    for (const char* function : {"Guarded", "Stubborn", "Sleepy"}) {
        SCOPED_TRACE(function);
        velkoran::test::run_with_deadline(30s, [&] {
            leave_when_started_ = true;
            log_.clear();
            call(function);
            EXPECT_FALSE(sync_->busy());
            EXPECT_TRUE(log_.contains(velkoran::LogLevel::Warning,
                                      std::string("ScriptThreadSync: script 'level1.") + function +
                                          "' still ran 300 ms after the game was "
                                          "left; cancelling it"))
                << log_.dump();
            EXPECT_TRUE(errors_.empty());
            expect_next_game_runs_normally();
        });
    }
}

TEST_F(StuckScript, ScriptRunningOnAfterTheWorkerStopsIsEnded) {
    velkoran::test::run_with_deadline(30s, [&] {
        call("AfterAWait");
        EXPECT_TRUE(sync_->busy());
        sync_->stop_worker();  // leaving the game: the wait returns and the loop begins
        EXPECT_FALSE(sync_->worker_running());
        EXPECT_TRUE(
            log_.contains(velkoran::LogLevel::Warning,
                          "ScriptThreadSync: script 'level1.AfterAWait' still ran 300 ms after the game "
                          "was left; cancelling it"))
            << log_.dump();
        expect_next_game_runs_normally();
    });
}

// A script stuck in native code never gives the interpreter lock back; leaving the game ends the
// program instead of leaving its window frozen.
TEST_F(StuckScript, ScriptStuckInNativeCodeEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velkoran::reset_log_for_testing();
            leave_when_started_ = true;
            call("Native");
        },
        ::testing::ExitedWithCode(1),
        "ScriptThreadSync: script .* did not stop [0-9]+ ms after the game was left");
}

}  // namespace
}  // namespace tamrel::script
