// Python functions on the script worker: the interpreter lock travels with the turn.
#include <Python.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engines/tamrel/script/python_adapter.h"
#include "engines/tamrel/script/python_host.h"
#include "engines/tamrel/script/script_thread_sync.h"
#include "support/deadline.h"

namespace tamrel::script {
namespace {

using namespace std::chrono_literals;
using velkoran::test::run_with_deadline;

// Run in __main__, where SetUp has already bound handoff; wait(n) yields n times. After a stop,
// until_stopped's final wait(5) returns at once because wait ends its loop when a stop is
// requested.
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
        // The lock is set before the worker starts, so every turn, including the first, carries
        // the interpreter lock.
        sync_.set_turn_lock(&PythonHost::turn_lock());
        py::Ref module = py::new_module("handoff");
        ASSERT_TRUE(py::add_function(module.get(), "wait", [this](const py::Args& args) {
            // The flag only ever falls: a single wait entered without the interpreter lock or off
            // the worker thread makes it false for the rest of the test.
            worker_held_lock_ = worker_held_lock_ && PyGILState_Check() == 1 && sync_.on_worker_thread();
            // A missing or non-int count means one yield.
            const std::int64_t count = args.int_at(0).value_or(1);
            for (std::int64_t i = 0; i < count && !sync_.stop_requested(); ++i)
                sync_.yield();
            return py::none();
        }));
        ASSERT_TRUE(py::add_function(module.get(), "stopping", [this](const py::Args&) {
            return py::make_bool(sync_.stop_requested());
        }));
        main_ = py::get_module("__main__");
        // handoff is bound before the scripts run, so their functions find it as a global.
        py::namespace_set(main_.get(), "handoff", module);
        std::string error;
        ASSERT_TRUE(host_.exec_string(kScripts, &error)) << error;
        // The worker starts last, once the script functions exist.
        sync_.start_worker();
    }

    void TearDown() override { sync_.stop_worker(); }

    // One script call as the script host makes it: the function runs on the worker, and whatever it
    // raised is captured there before the item returns.
    void call(const std::string& name, std::vector<py::Ref> args = {}) {
        sync_.dispatch_work([this, name, args] {
            py::Ref function = py::namespace_get(main_.get(), name);
            py::call(function.get(), args);
            // The exception is captured on the worker, inside its own item, so none is left
            // pending when the turn passes on.
            errors_.capture_pending();
        });
        EXPECT_EQ(PyGILState_Check(), 1) << "the engine thread holds the lock between hand-offs";
    }

    py::Ref global(const char* name) { return py::namespace_get(main_.get(), name); }
    // -1 stands for a global that is missing or not an int.
    std::int64_t int_global(const char* name) { return py::to_int(global(name).get()).value_or(-1); }

    PythonHost host_;
    ScriptThreadSync sync_;
    py::Ref main_;
    py::ScriptErrorInbox errors_;
    bool worker_held_lock_ = true;
};

TEST_F(PythonWorker, PythonScriptYieldingKTimes) {
    run_with_deadline(20s, [&] {
        // With k 0 the script finishes inside call and needs no resume.
        for (const int k : {0, 1, 4}) {
            SCOPED_TRACE("k " + std::to_string(k));
            py::namespace_set(main_.get(), "steps", py::make_int(0));
            py::namespace_set(main_.get(), "finished", py::make_bool(false));
            call("script", {py::make_int(k)});
            // Trace for k 4: after call, steps is 1 and the script waits; each resume adds one
            // step, and the fourth resume leaves the loop and sets finished.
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
        // long_script is suspended in its wait, so this item runs nested inside it.
        call("failing");  // runs nested inside long_script's wait
        // The nested failure stayed with the nested item; long_script went on without an exception.
        EXPECT_EQ(py::to_str(global("after_nested").get()).value_or(""), "resumed cleanly");
        // When the nested call returned, long_script had already passed its first wait and stopped
        // in its second, so one resume finishes it.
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
        // Stopping wakes the suspended wait; the loop then sees stopping(), sets stop_seen, and
        // the final wait(5) returns at once.
        sync_.stop_worker();
        EXPECT_TRUE(PyObject_IsTrue(global("stop_seen").get()));
        EXPECT_TRUE(errors_.empty());
        // The engine thread has the interpreter back.
        std::string error;
        EXPECT_TRUE(host_.exec_string("after_stop = 1", &error)) << error;

        sync_.start_worker();
        py::namespace_set(main_.get(), "steps", py::make_int(0));
        call("script", {py::make_int(2)});
        // A count of 2 needs two resumes to reach finished.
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
        // On the engine thread the three yields return at once, so the next line runs within the
        // same exec_string.
        EXPECT_TRUE(host_.exec_string("handoff.wait(3)\nengine_side = True", &error)) << error;
        EXPECT_TRUE(PyObject_IsTrue(global("engine_side").get()));
    });
}

TEST_F(PythonWorker, TenThousandPythonHandOffsWithoutDeadlock) {
    run_with_deadline(90s, [&] {
        constexpr int kHandOffs = 10000;
        call("script", {py::make_int(kHandOffs)});
        // steps grows before each wait, so after kHandOffs - 1 resumes the script waits a last
        // time with steps already at kHandOffs, and the final resume sets finished.
        for (int i = 1; i < kHandOffs; ++i)
            sync_.resume_script();
        EXPECT_EQ(int_global("steps"), kHandOffs);
        sync_.resume_script();
        EXPECT_TRUE(PyObject_IsTrue(global("finished").get()));
        EXPECT_TRUE(worker_held_lock_);
    });
}

}  // namespace
}  // namespace tamrel::script
