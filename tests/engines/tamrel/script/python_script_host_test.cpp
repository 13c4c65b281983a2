/*
 * Tests PythonScriptHost, which imports game scripts from a ScriptsPy3 directory, keeps a current
 * module whose names take precedence over init's, routes engine events to named handlers, and runs
 * script calls on a worker that can yield back to the engine. Each test writes init.py and
 * level1.py into a temporary directory, initializes the host on it, and installs a native "probe"
 * module through which scripts record notes, make counted engine calls, wait, and re-enter the
 * host. The assertions inspect notes_ and the recorded log lines. TearDown stops the worker, so a
 * script still waiting cannot outlive the fixture.
 */
#include "engines/tamrel/script/python_script_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/tamrel/script/python_adapter.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::script {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::run_with_deadline;
using velkoran::test::TempDir;

// What the game modules of these tests reach of the engine: `probe.note(text)` leaves a line the test
// reads, `probe.counted()` is a counted engine call, `probe.wait()` yields like a walk until `release`,
// and `probe.nested(name)` calls a script function and resumes "the" script from inside a script, as
// an engine action that winds something up does.
constexpr const char* kInit = R"PY(import probe

def Init():
    probe.note('Init')

def Click_door(x, y):
    probe.note('door %d %d' % (x, y))
    probe.counted()

def Click_empty(x, y):
    pass

def Click_fromInit(x, y):
    probe.note('init handler %d %d' % (x, y))
    probe.counted()

def Click_hidden(x, y):
    probe.note('init hidden')
    probe.counted()

def Unhandled(name):
    probe.note('Unhandled ' + name)

def GotoHeroes(s, x, y):
    probe.note('GotoHeroes %r %d %d' % (s, x, y))

def Unclick(x, y):
    probe.note('Unclick %d %d' % (x, y))

def Click_Keypress(c, k):
    probe.note('Keypress %d %d' % (c, k))

def Enter_lamp():
    probe.note('Enter lamp')

def Leave_lamp():
    probe.note('Leave lamp')

def Fail(s):
    raise ValueError('bad ' + s)

def Name(s):
    return 'name:' + s

def Number(s):
    return 7

def Slow(s):
    probe.wait()
    return 'late'

def Pair(a, b):
    return [a, b]

def Outer():
    probe.note('outer start')
    probe.nested('Inner')
    probe.note('outer end')

def Inner():
    probe.note('inner')

def Stuck():
    while not probe.stopping():
        probe.wait()
    probe.note('ran out')
)PY";

// Click_hidden is an int here, so once level1 is current it hides init's function of that name
// without being callable.
constexpr const char* kLevel1 = R"PY(import probe

value = 1
Click_hidden = 5

def Click_level(x, y):
    probe.note('level handler')
    probe.counted()

def OnlyLevel():
    probe.note('level only')
)PY";

class PythonScriptHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("ScriptsPy3/init.py", kInit);
        dir_.write("ScriptsPy3/level1.py", kLevel1);
        // probe is allowed and created only after the interpreter is up, and before any script
        // that imports it is loaded.
        ASSERT_TRUE(host_.init(scripts().string(), false));
        PythonHost::allow_module("probe");
        install_probe();
    }
    // Stopping the worker lets a script still waiting in probe.wait see stop_requested and run to
    // its end.
    void TearDown() override { host_.stop_worker(); }

    fs::path scripts() const { return dir_.path() / "ScriptsPy3"; }

    void install_probe() {
        py::Ref module = py::new_module("probe");
        py::add_function(module.get(), "note", [this](const py::Args& args) {
            notes_.push_back(args.str_at(0).value_or("?"));
            return py::none();
        });
        py::add_function(module.get(), "counted", [this](const py::Args&) {
            // The host judges a click handled by whether this counter moved: Click_empty exists
            // but makes no counted call, and it is reported as Unhandled.
            ++host_.api_calls;
            return py::none();
        });
        py::add_function(module.get(), "wait", [this](const py::Args&) {
            // Each pass hands the turn back to the engine; checking stop_requested keeps the loop
            // from waiting forever once the worker is being stopped.
            while (!release_ && !host_.stop_requested())
                host_.yield();
            return py::none();
        });
        py::add_function(module.get(), "stopping",
                         [this](const py::Args&) { return py::make_bool(host_.stop_requested()); });
        py::add_function(module.get(), "nested", [this](const py::Args& args) {
            // Calls the host from inside a running script, so it exercises re-entry from the
            // worker thread.
            host_.call_python(args.str_at(0).value_or(""));
            host_.resume_script();
            return py::none();
        });
    }

    void load_both() {
        ASSERT_TRUE(host_.load_module("init"));
        ASSERT_TRUE(host_.load_module("level1"));
    }
    // Each logged script error starts with this header, so the count equals the number of errors
    // reported.
    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }

    TempDir dir_;
    LogRecorder log_;
    PythonScriptHost host_;
    std::vector<std::string> notes_;
    bool release_ = false;
};

TEST_F(PythonScriptHostTest, LookupFallsBackToInitAndANonCallableHidesIt) {
    load_both();
    host_.click_object("fromInit", 3, 4);  // level1 lacks it: init's handler runs
    host_.click_object("level", 0, 0);
    host_.click_object("hidden", 0, 0);  // level1's Click_hidden = 5 hides init's function
    EXPECT_EQ(notes_, (std::vector<std::string>{"init handler 3 4", "level handler", "Unhandled hidden"}));
    EXPECT_TRUE(host_.has_callable("Click_fromInit"));
    EXPECT_TRUE(host_.has_callable("OnlyLevel"));
    EXPECT_FALSE(host_.has_callable("Click_hidden"));
    EXPECT_FALSE(host_.has_callable("value"));
    EXPECT_FALSE(host_.has_callable("Nowhere"));

    // With init current again, level1's names are out of reach.
    host_.set_current_module(host_.load_module("init"));
    EXPECT_FALSE(host_.has_callable("OnlyLevel"));
    host_.set_current_module({});  // an empty handle changes nothing
    EXPECT_FALSE(host_.has_callable("OnlyLevel"));
}

TEST_F(PythonScriptHostTest, HandlesOfOneModuleCompareEqual) {
    const ModuleHandle first = host_.load_module("level1");
    const ModuleHandle again = host_.load_module("level1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, host_.load_module("init"));
    host_.set_current_module(first);
    EXPECT_TRUE(host_.has_callable("OnlyLevel"));
}

TEST_F(PythonScriptHostTest, EventHandlersGetTheirNamesAndArguments) {
    load_both();
    host_.click_object("door", 10, 20);  // counted: no Unhandled
    host_.click_object("empty", 1, 2);   // exists, does nothing
    host_.click_object("missing", 1, 2);
    // goto_heroes passes an empty string as the first argument, as the note "GotoHeroes '' 5 6"
    // shows.
    host_.goto_heroes(5, 6);
    host_.unclick(7, 8);
    // The keypress handler receives both codes in the order given.
    host_.click_keypress(27, 113);
    host_.enter_object("lamp");
    host_.leave_object("lamp");
    host_.enter_object("nothing");  // no handler: no error
    EXPECT_EQ(notes_, (std::vector<std::string>{"door 10 20", "Unhandled empty", "Unhandled missing",
                                                "GotoHeroes '' 5 6", "Unclick 7 8", "Keypress 27 113",
                                                "Enter lamp", "Leave lamp"}));
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

TEST_F(PythonScriptHostTest, ImportThatRaisesIsLoggedAndLeavesTheCurrentModule) {
    dir_.write("ScriptsPy3/level_bad.py", "import probe\nprobe.note('top')\nx = 1 / 0\n");
    load_both();
    // A failed import answers an empty handle; the top-level code before the error has already
    // run, and that is where the note "top" comes from.
    EXPECT_FALSE(host_.load_module("level_bad"));
    EXPECT_GE(log_.find(LogLevel::Error, "PythonScriptHost::load_module: import 'level_bad' failed:"), 0)
        << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "ZeroDivisionError"), 0) << log_.dump();
    // A file that does not exist gives a "module not found" message instead of a traceback.
    EXPECT_FALSE(host_.load_module("level_none"));
    EXPECT_GE(log_.find(LogLevel::Error, "import 'level_none' failed: module not found: level_none"), 0);
    // level1 is still current after both failures, so its OnlyLevel resolves.
    host_.call_python("OnlyLevel");
    EXPECT_EQ(notes_, (std::vector<std::string>{"top", "level only"}));
    // Import failures are logged under the load_module header, not as script errors.
    EXPECT_EQ(script_errors(), 0);
}

TEST_F(PythonScriptHostTest, ScriptErrorsAreLoggedOnceAndAnAbortedWalkSilently) {
    load_both();
    // The traceback in the log names the failing function, which is checked through "in Fail".
    host_.call_python("Fail", "one");
    ASSERT_EQ(script_errors(), 1) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "ValueError: bad one"), 0);
    EXPECT_GE(log_.find(LogLevel::Error, "in Fail"), 0);
    // A call that succeeds adds no error line.
    host_.call_python("Name", "quiet");
    EXPECT_EQ(script_errors(), 1);

    // The exception that ends an aborted walk is dropped once, without a line.
    host_.abort_reported = 1;
    host_.call_python("Fail", "two");
    EXPECT_EQ(script_errors(), 1);
    EXPECT_EQ(host_.abort_reported, 0);
    host_.call_python("Fail", "three");
    EXPECT_EQ(script_errors(), 2);

    // A script that caught the abort exception ends its hand-off without one: the flag goes with it,
    // and a later error of the script is not lost.
    host_.abort_reported = 1;
    host_.call_python("Name", "caught");
    EXPECT_EQ(host_.abort_reported, 0);
    host_.call_python("Fail", "four");
    EXPECT_EQ(script_errors(), 3);
}

TEST_F(PythonScriptHostTest, StringCallsAnswerOnlyStrResultsOfFinishedFunctions) {
    load_both();
    EXPECT_EQ(host_.call_python_string("Name", "x"), "name:x");
    // Only a finished call with a str result answers text; an int result, a missing function and a
    // raised error all answer "", and only the raised error is logged.
    EXPECT_EQ(host_.call_python_string("Number", "x"), "");
    EXPECT_EQ(host_.call_python_string("Missing", "x"), "");
    EXPECT_EQ(host_.call_python_string("Fail", "x"), "");
    EXPECT_EQ(script_errors(), 1);
}

TEST_F(PythonScriptHostTest, StringCallThatYieldsAnswersEmptyAndItsLateResultGoesNowhere) {
    load_both();
    run_with_deadline(10s, [&] {
        // Slow stops inside probe.wait, so the call answers "" at once while the worker is still
        // busy.
        EXPECT_EQ(host_.call_python_string("Slow", "x"), "");
        EXPECT_TRUE(host_.busy());
        // The caller's frame is gone; the function returns later into its own slot.
        EXPECT_EQ(host_.call_python_string("Name", "nested"), "name:nested");
        // release_ is set before resuming, so the wait loop exits, Slow returns 'late', and that
        // value is dropped.
        release_ = true;
        host_.resume_script();
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_EQ(script_errors(), 0);
}

TEST_F(PythonScriptHostTest, ObjectCallsKeepTheirResultUntilTheNext) {
    load_both();
    py::Ref first = py::make_str("a");
    // A null argument reaches the script as None, so Pair answers [a, None].
    const std::shared_ptr<LiveAnchor> kept = host_.call_python_object("Pair", first.get(), nullptr);
    ASSERT_TRUE(kept);
    const std::vector<py::Ref> items = py::sequence_items(kept->value.get());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(py::to_str(items[0].get()), "a");
    EXPECT_TRUE(py::is_none(items[1].get()));
    int anchored = 0;
    // Counts the anchor keys that hold this result; exactly one means the host anchored it once.
    for (const auto& [key, value] : py::namespace_items(py::get_module(kLiveAnchorModule).get()))
        anchored += key.starts_with("L") && value == kept->value ? 1 : 0;
    EXPECT_EQ(anchored, 1);

    // A missing function lets the previous result go and answers nothing.
    EXPECT_FALSE(host_.call_python_object("Missing", nullptr, nullptr));
    // The failed call released the host's own reference to the previous result, leaving kept as
    // its only owner.
    EXPECT_EQ(kept.use_count(), 1);
}

TEST_F(PythonScriptHostTest, ScriptCallAskedForOnTheWorkerRunsInline) {
    load_both();
    // The deadline turns a hang of the nested call from the worker into a test failure.
    run_with_deadline(10s, [&] { host_.call_python("Outer"); });
    EXPECT_EQ(notes_, (std::vector<std::string>{"outer start", "inner", "outer end"}));
    EXPECT_FALSE(host_.busy());
}

TEST_F(PythonScriptHostTest, ReloadRunsInitAndLevelModulesAgainFromSource) {
    dir_.write("ScriptsPy3/helper.py", "import probe\nprobe.note('helper')\n");
    dir_.write("ScriptsPy3/level2.py", "import probe\nimport helper\nprobe.note('level2')\n");
    load_both();
    ASSERT_TRUE(host_.load_module("level2"));
    // Four modules are counted: init, level1, level2, and helper, which level2 imported.
    EXPECT_EQ(host_.loaded_module_count(), 4);
    const ModuleHandle level1 = host_.load_module("level1");
    dir_.write("ScriptsPy3/level1.py", std::string(kLevel1) + "value = 2\n");
    notes_.clear();
    host_.reload_game_modules();
    // Only level2's note appears although helper also writes a note at top level, so helper is not
    // run again; init and level1 write no notes at top level.
    EXPECT_EQ(notes_, (std::vector<std::string>{"level2"}));
    const py::Ref module = py::get_module("level1");
    // A value of 2 shows that level1 was run again from the rewritten file.
    EXPECT_EQ(py::to_int(py::namespace_get(module.get(), "value").get()), 2);
    // The handles keep referring to the same, refilled module.
    host_.set_current_module(level1);
    EXPECT_TRUE(host_.has_callable("OnlyLevel"));
    EXPECT_EQ(host_.loaded_module_count(), 4);
}

TEST_F(PythonScriptHostTest, FailedReloadIsLoggedAndTheOthersGoOn) {
    load_both();
    dir_.write("ScriptsPy3/init.py", "raise RuntimeError('broken init')\n");
    dir_.write("ScriptsPy3/level1.py", std::string(kLevel1) + "value = 3\n");
    // init's reload raises, gets logged, and level1 is still reloaded, as value 3 shows.
    host_.reload_game_modules();
    EXPECT_GE(log_.find(LogLevel::Error, "PythonScriptHost::reload_game_modules: reload 'init' failed:\n"), 0)
        << log_.dump();
    EXPECT_EQ(py::to_int(py::namespace_get(py::get_module("level1").get(), "value").get()), 3);
}

TEST_F(PythonScriptHostTest, AfterShutdownEveryCallDoesNothing) {
    load_both();
    // After shutdown every entry point does nothing; load_module logs a "VM not initialized" line
    // naming the module.
    host_.shutdown();
    EXPECT_FALSE(host_.is_initialized());
    host_.call_python("Init");
    host_.click_object("door", 1, 2);
    EXPECT_EQ(host_.call_python_string("Name", "x"), "");
    EXPECT_FALSE(host_.has_callable("Init"));
    EXPECT_FALSE(host_.load_module("init"));
    EXPECT_TRUE(log_.contains(LogLevel::Error, "PythonScriptHost::load_module: VM not initialized (init)"));
    host_.reload_game_modules();
    EXPECT_TRUE(notes_.empty());
}

TEST(PythonScriptHostLifetime, DestroyedWhileAScriptWaitsRunsItOutAndJoins) {
    TempDir dir;
    // Stuck waits until a stop is requested and then calls done, so ran_out shows that the script
    // was run to its end.
    dir.write("ScriptsPy3/init.py", "import waits\ndef Stuck():\n    waits.wait()\n    waits.done()\n");
    bool ran_out = false;
    run_with_deadline(10s, [&] {
        auto host = std::make_unique<PythonScriptHost>();
        ASSERT_TRUE(host->init((dir.path() / "ScriptsPy3").string(), false));
        PythonHost::allow_module("waits");
        // The native functions capture a raw pointer because the unique_ptr that owns the host is
        // reset at the end of this block.
        PythonScriptHost* raw = host.get();
        py::Ref module = py::new_module("waits");
        py::add_function(module.get(), "wait", [raw](const py::Args&) {
            while (!raw->stop_requested())
                raw->yield();
            return py::none();
        });
        py::add_function(module.get(), "done", [&ran_out](const py::Args&) {
            ran_out = true;
            return py::none();
        });
        ASSERT_TRUE(host->load_module("init"));
        host->call_python("Stuck");
        EXPECT_TRUE(host->busy());
        // Destroying the host while Stuck is suspended stops the worker: wait sees stop_requested,
        // done runs, and the destructor returns after that.
        host.reset();
    });
    EXPECT_TRUE(ran_out);
}

TEST_F(PythonScriptHostTest, ANewSetUpForgetsTheModulesOfTheLastOne) {
    load_both();
    TempDir other;
    other.write("ScriptsPy3/init.py", "def Other():\n    pass\n");
    // Initializing again on another directory drops the modules of the earlier setup.
    ASSERT_TRUE(host_.init((other.path() / "ScriptsPy3").string(), false));
    EXPECT_FALSE(host_.has_callable("OnlyLevel"));
    EXPECT_FALSE(host_.has_callable("Init"));
    ASSERT_TRUE(host_.load_module("init"));
    EXPECT_TRUE(host_.has_callable("Other"));
}

TEST(PythonScriptHostLifetime, AModuleHandleMayOutliveTheInterpreter) {
    TempDir dir;
    dir.write("ScriptsPy3/init.py", "x = 1\n");
    ModuleHandle handle;
    {
        PythonScriptHost host;
        ASSERT_TRUE(host.init((dir.path() / "ScriptsPy3").string(), false));
        handle = host.load_module("init");
    }
    // The handle is still set after its host is gone.
    ASSERT_TRUE(handle);
    PythonHost::finalize();
    handle.reset();  // nothing of the interpreter is touched any more
}

TEST(PythonScriptHostInit, BeforeInitNothingRuns) {
    LogRecorder log;
    PythonScriptHost host;
    EXPECT_FALSE(host.is_initialized());
    host.call_python("Init");
    EXPECT_FALSE(host.call_python_object("Init", nullptr, nullptr));
    EXPECT_FALSE(host.load_module("init"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "PythonScriptHost::load_module: VM not initialized (init)"));
    // No worker is started before init.
    EXPECT_FALSE(host.worker_running());
}

}  // namespace
}  // namespace tamrel::script
