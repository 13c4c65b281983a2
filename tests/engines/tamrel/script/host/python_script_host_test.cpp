// The script host over a game's script process, as the engine uses it: the game's functions called
// by name, the player's events, script errors, the hand-off (a script that waits, nested script work),
// module handles, reloads, the host's lifetime, and the scripts' globals in save games.
#include "engines/tamrel/script/host/python_script_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/dialog/module_state.h"
#include "engines/tamrel/script/host/script_process.h"
#include "engines/tamrel/script/host/script_thread_sync.h"
#include "format_writers/script_folder_writer.h"
#include "platform/byte_reader.h"
#include "support/deadline.h"
#include "support/dialog_values.h"
#include "support/loader_hold.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"

namespace tamrel::script::script_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using channel::RaisedError;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::run_with_deadline;
using velkoran::test::script_holds;
using velkoran::test::ScriptFolderWriter;
using velkoran::test::ScriptProbe;
using velkoran::test::TempDir;

// A game script's `import probe` made the probe's prelude.
std::string with_probe(const ScriptProbe& probe, std::string text) {
    const std::string line = "import probe\n";
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        text.replace(at, line.size(), probe.prelude());
    return text;
}

// What the game modules of these tests reach of the engine: `probe.note(text)` leaves a line the test
// reads, `probe.counted()` is a counted engine call, `probe.wait()` yields like a walk until `release`,
// `probe.abort()` ends like a walk the player cut short, and `probe.nested(name)` calls a script function
// and resumes "the" script from inside a script, as an engine action that winds something up does.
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

def OuterOfBroken():
    probe.nested('Broken')
    probe.note('outer end')

def Broken():
    no_such_name

def Aborted():
    probe.abort()
    probe.note('not here')

def CaughtThenFailed():
    try:
        probe.abort()
    except RuntimeError:
        probe.note('caught')
    raise ValueError('after the walk')

def CaughtQuietly():
    try:
        probe.abort()
    except RuntimeError:
        pass

def SameText():
    raise RuntimeError('Goto aborted')

def Stuck():
    while not probe.stopping():
        probe.wait()
    probe.note('ran out')
)PY";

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
        make_probe();
        write("ScriptsPy3/init.py", kInit);
        write("ScriptsPy3/level1.py", kLevel1);
        host_.set_engine_calls(probe_.calls());
        ASSERT_TRUE(host_.init(scripts().string(), false));
    }
    void TearDown() override { host_.stop_worker(); }

    fs::path scripts() const { return dir_.path() / "ScriptsPy3"; }
    void write(const std::string& relative, const std::string& text) {
        dir_.write(relative, with_probe(probe_, text));
    }

    void make_probe() {
        probe_.on("note", [this](const channel::Args& args) {
            notes_.push_back(args[0].is(channel::ScriptValue::Kind::Str) ? args[0].text : "?");
            return ScriptProbe::reply();
        });
        probe_.on("counted", [this](const channel::Args&) {
            ++host_.api_calls;
            return ScriptProbe::reply();
        });
        probe_.on("wait", [this](const channel::Args&) {
            while (!release_ && !host_.stop_requested())
                host_.yield();
            return ScriptProbe::reply();
        });
        probe_.on("abort", [this](const channel::Args&) {
            return ScriptProbe::raise(RaisedError::Abort, channel::kAbortText);
        });
        probe_.on("stopping", [this](const channel::Args&) {
            return ScriptProbe::reply(channel::ScriptValue::boolean(host_.stop_requested()));
        });
        probe_.on("nested", [this](const channel::Args& args) {
            host_.call_python(args[0].text);
            host_.resume_script();
            return ScriptProbe::reply();
        });
    }

    void load_both() {
        ASSERT_TRUE(host_.load_module("init"));
        ASSERT_TRUE(host_.load_module("level1"));
    }
    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }

    TempDir dir_;
    LogRecorder log_;
    ScriptProbe probe_;
    PythonScriptHost host_;
    std::vector<std::string> notes_;
    bool release_ = false;
};

// The script processes this program has started that still run.
std::vector<pid_t> script_processes() {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(velkoran-script)") == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z') found.push_back(std::stoi(name));
    }
    return found;
}

// A game's script process started ahead (while the launcher shows the library): the first init takes
// it, and the game's scripts run with the Python 1.5 runtime whose code was compiled there; a second
// start ahead while one waits changes nothing.
TEST(ScriptProcessStartedAhead, TheFirstInitTakesTheProcessStartedAhead) {
    TempDir dir;
    dir.write("ScriptsPy3/init.py", "def Name(s):\n    return 'cmp:%d %s' % (cmp(1, 2), s)\n");
    ScriptProcess::drop_early();
    ASSERT_EQ(script_processes(), std::vector<pid_t>{});
    ScriptProcess::start_early();
    ScriptProcess::start_early();
    // The start goes on without its caller: the process is there within moments.
    std::vector<pid_t> ahead;
    velkoran::test::poll_until([&ahead] { return !(ahead = script_processes()).empty(); },
                               std::chrono::seconds(10));
    ASSERT_EQ(ahead.size(), 1u);
    PythonScriptHost host;
    ASSERT_TRUE(host.init((dir.path() / "ScriptsPy3").string(), false));
    EXPECT_EQ(host.process_id(), ahead[0]);
    EXPECT_EQ(script_processes(), ahead) << "the second start ahead started one more";
    ASSERT_TRUE(host.load_module("init"));
    EXPECT_EQ(host.call_python_string("Name", "x"), "cmp:-1 x");
    EXPECT_EQ(host.call_python_string("Name", "y"), "cmp:-1 y");
    host.shutdown();
    EXPECT_EQ(script_processes(), std::vector<pid_t>{}) << "the game's process ended with it";
}

// A game starts on a thread of its own while the main thread loads the GL driver for the window: with
// its process started ahead and the worker's thread reserved, as the game's start does, the game's
// modules import and its scripts run without waiting for that load.
TEST(ScriptProcessStartedAhead, AGameStartsWhileALibraryLoadsElsewhere) {
    TempDir dir;
    dir.write("ScriptsPy3/init.py", "import level1\ndef Name(s):\n    return level1.PREFIX + s\n");
    dir.write("ScriptsPy3/level1.py", "PREFIX = 'game:'\n");
    ScriptProcess::start_early();
    ScriptWorkerThread::reserve();
    std::promise<void> go;
    std::string name;
    bool held_throughout = false;
    velkoran::test::LoaderHold hold;
    std::thread game([&, started = go.get_future()] {
        started.wait();
        PythonScriptHost host;
        if (host.init((dir.path() / "ScriptsPy3").string(), false) && host.load_module("init")) {
            name = host.call_python_string("Name", "x");
        }
        held_throughout = hold.held();
        host.stop_worker();
    });
    const bool holding = hold.start();
    go.set_value();
    game.join();
    hold.release();
    if (!holding) GTEST_SKIP() << hold.failure();
    EXPECT_EQ(name, "game:x");
    EXPECT_TRUE(held_throughout) << "the game's start waited for the library load";
}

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
    host_.goto_heroes(5, 6);
    host_.unclick(7, 8);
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
    write("ScriptsPy3/level_bad.py", "import probe\nprobe.note('top')\nx = 1 / 0\n");
    load_both();
    EXPECT_FALSE(host_.load_module("level_bad"));
    // A warning: what the failed import means (a level not entered, a start that fails) is said by the
    // engine, as the one error.
    EXPECT_GE(log_.find(LogLevel::Warning, "PythonScriptHost::load_module: import 'level_bad' failed:"), 0)
        << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Warning, "ZeroDivisionError"), 0) << log_.dump();
    EXPECT_FALSE(host_.load_module("level_none"));
    EXPECT_GE(log_.find(LogLevel::Warning, "import 'level_none' failed: module not found: level_none"), 0);
    host_.call_python("OnlyLevel");
    EXPECT_EQ(notes_, (std::vector<std::string>{"top", "level only"}));
    EXPECT_EQ(script_errors(), 0);
}

TEST_F(PythonScriptHostTest, ScriptErrorsAreLoggedOnceAndAnAbortedWalkSilently) {
    load_both();
    host_.call_python("Fail", "one");
    ASSERT_EQ(script_errors(), 1) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "ValueError: bad one"), 0);
    EXPECT_GE(log_.find(LogLevel::Error, "in Fail"), 0);
    host_.call_python("Name", "quiet");
    EXPECT_EQ(script_errors(), 1);

    // The exception that ends an aborted walk is dropped without a line.
    host_.call_python("Aborted");
    EXPECT_EQ(script_errors(), 1);

    // Any other exception is a fault of the script, also after an abort: one caught the abort and then
    // failed; the abort's text raised by the script itself.
    host_.call_python("CaughtThenFailed");
    EXPECT_EQ(script_errors(), 2);
    EXPECT_GE(log_.find(LogLevel::Error, "ValueError: after the walk"), 0) << log_.dump();
    host_.call_python("Fail", "two");
    EXPECT_EQ(script_errors(), 3);
    host_.call_python("SameText");
    EXPECT_EQ(script_errors(), 4);

    // A script that caught the abort exception ends its piece of work without one, and a later error
    // of the script is not lost.
    host_.call_python("CaughtQuietly");
    EXPECT_EQ(script_errors(), 4);
    host_.call_python("Fail", "four");
    EXPECT_EQ(script_errors(), 5);
    EXPECT_EQ(notes_, (std::vector<std::string>{"caught"}));
}

TEST_F(PythonScriptHostTest, StringCallsAnswerOnlyStrResultsOfFinishedFunctions) {
    load_both();
    EXPECT_EQ(host_.call_python_string("Name", "x"), "name:x");
    EXPECT_EQ(host_.call_python_string("Number", "x"), "");
    EXPECT_EQ(host_.call_python_string("Missing", "x"), "");
    EXPECT_EQ(host_.call_python_string("Fail", "x"), "");
    EXPECT_EQ(script_errors(), 1);
}

TEST_F(PythonScriptHostTest, StringCallThatYieldsAnswersEmptyAndItsLateResultGoesNowhere) {
    load_both();
    run_with_deadline(10s, [&] {
        EXPECT_EQ(host_.call_python_string("Slow", "x"), "");
        EXPECT_TRUE(host_.busy());
        // The caller's frame is gone; the function returns later into its own slot.
        EXPECT_EQ(host_.call_python_string("Name", "nested"), "name:nested");
        release_ = true;
        host_.resume_script();
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_EQ(script_errors(), 0);
}

TEST_F(PythonScriptHostTest, ObjectCallsKeepTheirResultUntilTheNext) {
    load_both();
    const DialogValue first = DialogValue::make_text("a");
    channel::ScriptValue answer;
    const std::shared_ptr<RemoteObject> kept =
        host_.call_python_object("Pair", NativeDialogBackend::ref(first), {}, &answer);
    ASSERT_TRUE(kept);
    EXPECT_EQ(answer.items, (std::vector<channel::ScriptValue>{channel::ScriptValue::str("a"),
                                                               channel::ScriptValue::none()}));
    // The value itself stays in the game's process, read there live.
    const DialogValueRef value = host_.values().ref(*kept);
    ASSERT_TRUE(value.complete());
    EXPECT_EQ(value.length(), 2);
    EXPECT_EQ(value.item(0).as_string(), "a");

    // A missing function lets the previous result go and answers nothing.
    EXPECT_FALSE(host_.call_python_object("Missing", {}, {}));
    EXPECT_EQ(kept.use_count(), 1);
}

TEST_F(PythonScriptHostTest, ScriptCallAskedForOnTheWorkerRunsInline) {
    load_both();
    run_with_deadline(10s, [&] { host_.call_python("Outer"); });
    EXPECT_EQ(notes_, (std::vector<std::string>{"outer start", "inner", "outer end"}));
    EXPECT_FALSE(host_.busy());

    // What the inner function raises stays in it, and is reported once, after the outer hand-off.
    run_with_deadline(10s, [&] { host_.call_python("OuterOfBroken"); });
    EXPECT_EQ(notes_.back(), "outer end");
    EXPECT_EQ(script_errors(), 1) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "NameError: name 'no_such_name' is not defined"), 0) << log_.dump();
}

TEST_F(PythonScriptHostTest, ReloadRunsInitAndLevelModulesAgainFromSource) {
    write("ScriptsPy3/helper.py", "import probe\nprobe.note('helper')\n");
    write("ScriptsPy3/level2.py", "import probe\nimport helper\nprobe.note('level2')\n");
    load_both();
    ASSERT_TRUE(host_.load_module("level2"));
    EXPECT_EQ(host_.loaded_module_count(), 4);
    const ModuleHandle level1 = host_.load_module("level1");
    write("ScriptsPy3/level1.py", std::string(kLevel1) + "value = 2\n");
    notes_.clear();
    host_.reload_game_modules();
    EXPECT_EQ(notes_, (std::vector<std::string>{"level2"}));
    EXPECT_TRUE(script_holds(host_, "level1", "value == 2"));
    // The handles keep referring to the same, refilled module.
    host_.set_current_module(level1);
    EXPECT_TRUE(host_.has_callable("OnlyLevel"));
    EXPECT_EQ(host_.loaded_module_count(), 4);
}

TEST_F(PythonScriptHostTest, FailedReloadIsLoggedAndTheOthersGoOn) {
    load_both();
    write("ScriptsPy3/init.py", "raise RuntimeError('broken init')\n");
    write("ScriptsPy3/level1.py", std::string(kLevel1) + "value = 3\n");
    host_.reload_game_modules();
    EXPECT_GE(log_.find(LogLevel::Error, "PythonScriptHost::reload_game_modules: reload 'init' failed:\n"), 0)
        << log_.dump();
    EXPECT_TRUE(script_holds(host_, "level1", "value == 3"));
}

TEST_F(PythonScriptHostTest, AfterShutdownEveryCallDoesNothing) {
    load_both();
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
    LogRecorder log;
    bool ran_out = false;
    ScriptProbe probe;
    PythonScriptHost* raw = nullptr;
    probe.on("wait", [&raw](const channel::Args&) {
        while (!raw->stop_requested())
            raw->yield();
        return ScriptProbe::reply();
    });
    probe.on("done", [&ran_out](const channel::Args&) {
        ran_out = true;
        return ScriptProbe::reply();
    });
    dir.write(
        "ScriptsPy3/init.py",
        with_probe(probe,
                   "import probe\ndef Stuck():\n    probe.wait()\n    probe.done()\n    no_such_name\n"));
    // The script is given all the time it needs to run out: the deadline after which a script that runs on
    // is cancelled is wall time, which a loaded machine spends before the script's process gets its turn.
    run_with_deadline(60s, [&] {
        auto host = std::make_unique<PythonScriptHost>();
        raw = host.get();
        host->set_leave_deadline(60s);
        host->set_engine_calls(probe.calls());
        ASSERT_TRUE(host->init((dir.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host->load_module("init"));
        host->call_python("Stuck");
        EXPECT_TRUE(host->busy());
        host.reset();
    });
    EXPECT_TRUE(ran_out);
    // What it raised while running out is reported like any other script error.
    EXPECT_EQ(log.count_starting_with(LogLevel::Error, "CPython script error:\n"), 1) << log.dump();
    EXPECT_GE(log.find(LogLevel::Error, "NameError: name 'no_such_name' is not defined"), 0) << log.dump();
}

TEST_F(PythonScriptHostTest, ANewSetUpForgetsTheModulesOfTheLastOne) {
    load_both();
    TempDir other;
    other.write("ScriptsPy3/init.py", "def Other():\n    pass\n");
    ASSERT_TRUE(host_.init((other.path() / "ScriptsPy3").string(), false));
    EXPECT_FALSE(host_.has_callable("OnlyLevel"));
    EXPECT_FALSE(host_.has_callable("Init"));
    ASSERT_TRUE(host_.load_module("init"));
    EXPECT_TRUE(host_.has_callable("Other"));
}

TEST(PythonScriptHostLifetime, AModuleHandleMayOutliveItsProcess) {
    TempDir dir;
    dir.write("ScriptsPy3/init.py", "x = 1\n");
    ModuleHandle handle;
    {
        PythonScriptHost host;
        ASSERT_TRUE(host.init((dir.path() / "ScriptsPy3").string(), false));
        handle = host.load_module("init");
    }
    ASSERT_TRUE(handle);
    handle.reset();  // nothing of the host or its process is touched any more
}

TEST(PythonScriptHostInit, BeforeInitNothingRuns) {
    LogRecorder log;
    PythonScriptHost host;
    EXPECT_FALSE(host.is_initialized());
    host.call_python("Init");
    EXPECT_FALSE(host.call_python_object("Init", {}, {}));
    EXPECT_FALSE(host.load_module("init"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "PythonScriptHost::load_module: VM not initialized (init)"));
    EXPECT_FALSE(host.worker_running());
}

// --- The scripts' globals in save games ---

// A game module with every kind of global the saver meets; Change gives the saved ones new values.
constexpr const char* kGlobalsInit = R"PY("""The game's own globals."""
import string
import helper

x = 1
_x = 2
a_b = 3
ab = 4
abc = 'text'
nothing = None
ratio = 0.5
pair = (1, 2)
items = [1, 'two', [3]]
table = {'k': [1]}
flag = True

def func():
    pass

class Klass:
    pass

def Huge():
    global abc
    abc = 'h' * (20 << 20)

def Change():
    global x, _x, a_b, ab, abc, ratio, pair, items, table
    x, _x, a_b = 10, 20, 30
    ab = 40
    abc = 'changed'
    ratio = 2.5
    pair = (3, 4)
    items = ['new', [5]]
    table = {'k': [2], 7: 'seven'}
)PY";

constexpr const char* kGlobalsLevel = R"PY(counter = 1

def Bump():
    global counter
    counter = 7
)PY";

class ScriptGlobalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writer_.write_raw("ScriptsPy3/init.py", kGlobalsInit);
        writer_.write_raw("ScriptsPy3/mylevel2.py", kGlobalsLevel);
        writer_.write_raw("ScriptsPy3/helper.py", "helper_value = 5\n");
        writer_.write_raw("ScriptsPy3/notes.py", "ab = 1\n");
        writer_.write_raw("ScriptsPy3/level_bad.py", "counter = 1\nraise RuntimeError('broken level')\n");
    }
    void TearDown() override {
        host_.stop_worker();
        reset_profile_state_for_testing();
    }

    bool start() { return host_.init((dir_.path() / "ScriptsPy3").string(), false); }
    // A new game's script state, as a save game is loaded into.
    bool restart() { return start(); }

    // Whether a Python expression holds in the namespace of `module` (imported already).
    bool holds(const std::string& module, const std::string& expression) {
        return script_holds(host_, module, expression);
    }
    bool loaded(const std::string& module) {
        const std::vector<std::string> names = host_.loaded_modules();
        return std::find(names.begin(), names.end(), module) != names.end();
    }

    static std::vector<std::uint8_t> block_of(const ModuleStateList& list) {
        MemoryWriteStream out;
        EXPECT_TRUE(write_module_state_block(list, out));
        return out.bytes;
    }
    bool load(const std::vector<std::uint8_t>& bytes, ModuleStateList* copy = nullptr) {
        MemoryReadStream in(bytes);
        return host_.load_modules(in, copy);
    }

    TempDir dir_{"velkoran-globals"};
    ScriptFolderWriter writer_{dir_.path()};
    LogRecorder log_;
    PythonScriptHost host_;
};

TEST_F(ScriptGlobalsTest, SavedGlobalsComeBackUnderEveryProfile) {
    struct Case {
        const char* game;
        std::int32_t end_tag;
        bool floats;
        bool tuples;
    };
    const Case cases[] = {
        {"brenko3", 4, false, false}, {"unknown", 5, true, false}, {"dremlin", 5, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        GameProfile profile = default_game_profile();
        for (const GameProfileEntry& row : game_profile_table()) {
            if (game_id_name(row.id) == c.game) profile.script_value_format = row.script_value_format;
        }
        set_script_value_format(profile.script_value_format);

        ASSERT_TRUE(start());
        ASSERT_TRUE(host_.load_module("init"));
        ASSERT_TRUE(host_.load_module("mylevel2"));
        host_.call_python("Change");
        host_.call_python("Bump");
        MemoryWriteStream out;
        ASSERT_TRUE(host_.save_module_globals(out, nullptr));

        // "init" and "mylevel2" (it contains "level"), not "helper"; each ends with 4 + F.
        MemoryReadStream parse(out.bytes);
        const ModuleStateBlock block = read_module_state_block(parse);
        ASSERT_TRUE(block.complete) << block.damage;
        ASSERT_EQ(block.list.modules.size(), 2u);
        EXPECT_EQ(block.list.modules[0].name, "init");
        EXPECT_EQ(block.list.modules[1].name, "mylevel2");
        std::vector<std::string> names;
        for (const SavedGlobal& global : block.list.modules[0].globals)
            names.push_back(global.name);
        std::vector<std::string> expected{"ab", "abc"};
        if (c.floats) expected.push_back("ratio");
        if (c.tuples) expected.push_back("pair");
        expected.insert(expected.end(), {"items", "table"});
        EXPECT_EQ(names, expected);
        const std::size_t size = out.bytes.size();
        ASSERT_GE(size, 8u);
        EXPECT_EQ(velkoran::load_le32(&out.bytes[size - 8]), static_cast<std::uint32_t>(c.end_tag));
        EXPECT_EQ(velkoran::load_le32(&out.bytes[size - 4]), 0u);

        // Into a new game's script state: the modules are imported again, then the saved globals set.
        ASSERT_TRUE(restart());
        ModuleStateList copy;
        ASSERT_TRUE(load(out.bytes, &copy));
        EXPECT_EQ(copy, block.list);
        EXPECT_TRUE(holds("init", "ab == 40 and abc == 'changed' and items == ['new', [5]]"));
        EXPECT_TRUE(holds("init", "table == {'k': [2], 7: 'seven'}"));
        EXPECT_TRUE(holds("init", "x == 1 and _x == 2 and a_b == 3 and nothing is None and flag is True"));
        EXPECT_TRUE(holds("init", c.floats ? "ratio == 2.5" : "ratio == 0.5"));
        EXPECT_TRUE(holds("init", c.tuples ? "pair == (3, 4)" : "pair == (1, 2)"));
        EXPECT_TRUE(
            holds("init", "callable(func) and callable(Klass) and __doc__ == \"The game's own globals.\""));
        EXPECT_TRUE(holds("mylevel2", "counter == 7"));
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
        // A kernel without one of the confinement's layers (a chroot has no user namespaces) says so as
        // each process starts; nothing else warns.
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "") -
                      log_.count_starting_with(LogLevel::Warning, "ScriptProcess: without "),
                  0)
            << log_.dump();
    }
}

// Variables no message carries (a text of megabytes) cannot be saved: the save fails, saying so, rather
// than be written without them; the game plays on in its process, and a save once they are smaller is whole.
TEST_F(ScriptGlobalsTest, VariablesNoMessageCarriesFailTheSaveAndTheGamePlaysOn) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(host_.load_module("init"));
    host_.call_python("Huge");
    MemoryWriteStream huge;
    EXPECT_FALSE(host_.save_module_globals(huge, nullptr));
    EXPECT_TRUE(log_.contains(LogLevel::Error, "PythonScriptHost: the scripts' variables cannot be saved: their "
                                               "process did not hand them over"))
        << log_.dump();
    EXPECT_FALSE(host_.process_lost());
    host_.call_python("Change");
    MemoryWriteStream after;
    EXPECT_TRUE(host_.save_module_globals(after, nullptr));
    MemoryReadStream parse(after.bytes);
    const ModuleStateBlock block = read_module_state_block(parse);
    ASSERT_TRUE(block.complete) << block.damage;
    ASSERT_FALSE(block.list.modules.empty());
    EXPECT_EQ(block.list.modules[0].name, "init");
}

TEST_F(ScriptGlobalsTest, ASnapshotIsWrittenUnchangedAndNoHostWritesAnEmptyBlock) {
    const ModuleStateList snapshot{{{"init", {{"ab", DialogValue::make_text("kept")}}}}};
    MemoryWriteStream with;
    ASSERT_TRUE(host_.save_module_globals(with, &snapshot));
    EXPECT_EQ(with.bytes, block_of(snapshot));

    MemoryWriteStream without;
    ASSERT_TRUE(host_.save_module_globals(without, nullptr));
    EXPECT_EQ(without.bytes, std::vector<std::uint8_t>(4, 0));
    MemoryWriteStream broken;
    broken.fail = true;
    EXPECT_FALSE(host_.save_module_globals(broken, nullptr));

    // Without a host the block is still read whole, and handed over when asked for.
    std::vector<std::uint8_t> bytes = block_of(snapshot);
    bytes.push_back(0x5A);
    MemoryReadStream in(bytes);
    ModuleStateList copy;
    EXPECT_TRUE(host_.load_modules(in, &copy));
    EXPECT_EQ(copy, snapshot);
    EXPECT_EQ(in.remaining(), 1u);
    EXPECT_EQ(log_.entries().size(), 0u) << log_.dump();
}

TEST_F(ScriptGlobalsTest, OnlyGameModulesAndSavedNamesAreApplied) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(host_.load_module("init"));
    const DialogValue five = DialogValue::make_int(5);
    const ModuleStateList list{{
        {"os", {{"ab", five}}},
        {"notes", {{"ab", five}}},
        {"level_bad", {{"counter", five}}},
        {"level_none", {{"counter", five}}},
        {"engine", {{"ab", five}}},
        {"init",
         {{"__builtins__", five}, {"_x", five}, {"a_b", five}, {"x", five}, {"", five}, {"ab", five}}},
        {"mylevel2", {{"counter", five}}},
    }};
    ASSERT_TRUE(load(block_of(list)));

    for (const char* name : {"os", "notes", "engine"}) {
        EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("PythonScriptHost::load_modules: module '") +
                                                         name + "' holds no saved globals; skipped"))
            << name;
    }
    EXPECT_GE(log_.find(LogLevel::Error, "PythonScriptHost::load_modules: import 'level_bad' failed: "), 0);
    EXPECT_GE(log_.find(LogLevel::Error, "broken level"), 0);
    // The traceback keeps its lines: the exception's own line is one of them, not a "\\n" on one long line.
    EXPECT_GE(log_.find(LogLevel::Error, "\nRuntimeError: broken level"), 0) << log_.dump();
    EXPECT_LT(log_.find(LogLevel::Error, "\\nRuntimeError"), 0) << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error,
                        "PythonScriptHost::load_modules: import 'level_none' failed: module not found"),
              0);
    for (const char* name : {"__builtins__", "_x", "a_b", "x", ""}) {
        EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("PythonScriptHost::load_modules: global '") +
                                                         name + "' of 'init' is not a saved name; skipped"))
            << name;
    }
    // One line each, nothing more.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "PythonScriptHost::load_modules: "), 8)
        << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "PythonScriptHost::load_modules: "), 2)
        << log_.dump();

    EXPECT_TRUE(
        holds("init", "ab == 5 and x == 1 and _x == 2 and a_b == 3 and callable(__builtins__['len'])"));
    EXPECT_TRUE(holds("mylevel2", "counter == 5")) << "imported for the save game, then set";
    EXPECT_TRUE(holds("__main__", "not hasattr(__import__('engine'), 'ab')"));
    EXPECT_FALSE(loaded("notes")) << "a game file, but not one whose globals are saved: never imported";
}

TEST_F(ScriptGlobalsTest, ADamagedBlockChangesNothing) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(host_.load_module("init"));
    const ModuleStateList list{{
        {"init", {{"ab", DialogValue::make_int(99)}, {"abc", DialogValue::make_text("saved")}}},
        {"mylevel2", {{"counter", DialogValue::make_int(9)}}},
    }};
    const std::vector<std::uint8_t> whole = block_of(list);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        log_.clear();
        ModuleStateList copy{{{"untouched", {}}}};
        MemoryReadStream in(
            std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(host_.load_modules(in, &copy));
        EXPECT_EQ(copy.modules.size(), 1u);
        EXPECT_EQ(log_.entries().size(), 1u) << log_.dump();
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error,
                                           "PythonScriptHost::load_modules: damaged globals block ("),
                  1);
    }
    EXPECT_TRUE(holds("init", "ab == 4 and abc == 'text'"));
    EXPECT_FALSE(loaded("mylevel2")) << "not even imported";

    // The line says how far the reader got.
    log_.clear();
    EXPECT_FALSE(load(std::vector<std::uint8_t>(whole.begin(), whole.end() - 6)));
    EXPECT_TRUE(log_.contains(
        LogLevel::Error,
        "PythonScriptHost::load_modules: damaged globals block (the block ends before a value's "
        "tag at byte 83) after 2 module(s) and 3 global(s); nothing applied"))
        << log_.dump();
}

}  // namespace
}  // namespace tamrel::script::script_host
