// The dialogs of a running game through its script process: the game's dialog functions called with
// values of the process or copies of the engine's own, what they may answer, the values the engine keeps
// as handles into the process (cue scripts of AddAnim, the list GetList answers, a loaded cue script
// made live again), and a scripting start.
#include "engines/tamrel/script/host/python_dialog_script_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/host/python_script_host.h"
#include "support/deadline.h"
#include "support/dialog_values.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"

namespace tamrel::script::dialogs {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using namespace std::chrono_literals;
using channel::ScriptValue;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::run_with_deadline;
using velkoran::test::ScriptProbe;
using velkoran::test::TempDir;

// The game's dialog functions, as a dialog runtime calls them. `probe.keep(value)` hands the engine a
// value to hold (as a dialog's arguments come to be held), `probe.anim(value)` makes a cue script of it
// as AddAnim does, `probe.list(n)` answers the cue script n's list as GetList does, and `probe.wait()`
// yields like a walk until the test releases it.
constexpr const char* kInit = R"PY(
calls = 0
got = None
done = None

def Dlg(args, extra):
    global calls, got
    calls += 1
    got = (args, extra)
    return [[1, 'next'], 2, 'ignored']

def Wide(args, extra):
    return [[7], 2**32 + 5]

def OnlyList(args, extra):
    return [[1]]

def TupleAnswer(args, extra):
    return ([1], 2)

def BoolNumber(args, extra):
    return [[1], True]

def StrNumber(args, extra):
    return [[1], "2"]

def NotAList(args, extra):
    return [5, 2]

def SubclassAnswer(args, extra):
    return type('L', (list,), {})([[1], 2])

def Nothing(args, extra):
    return None

def Raises(args, extra):
    raise ValueError('dialog failed')

def BaseSearch(name):
    if name == 'num':
        return 5
    return 'talks/' + name + '.mult'

def Done(a, b):
    global done
    done = (a, b)

def Waiter():
    global done
    probe.wait()
    done = 'resumed'

def Give():
    global given
    given = ['args']
    probe.keep(given)

def Cues():
    global cues, number
    cues = [[10, -1, 'x', 5], [20, 2, 'y', 'z'], 'not a cue']
    number = 7
    probe.anim(cues)
    probe.anim(number)

def Refused():
    for value in (None, [1, 2.5], (1, 2), {}, True, type('L', (list,), {})([1])):
        probe.anim(value)

def Cycle():
    global cycle
    cycle = [1, 2]
    probe.anim(cycle)
    cycle.append(cycle)
)PY";

class PythonDialogScriptHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        probe_.on("keep", [this](const channel::Args& args) {
            kept_ = host_.values().own(args[0]);
            return ScriptProbe::reply();
        });
        probe_.on("anim", [this](const channel::Args& args) {
            scripts_.push_back(host_.values().make_dialog_script(args[0]));
            return ScriptProbe::reply();
        });
        probe_.on("list", [this](const channel::Args& args) {
            const std::size_t index = static_cast<std::size_t>(args[0].int_value);
            if (index >= scripts_.size() || !scripts_[index]) return ScriptProbe::reply();
            return ScriptProbe::reply(host_.values().list_value(*scripts_[index]));
        });
        probe_.on("wait", [this](const channel::Args&) {
            while (!release_ && !host_.stop_requested())
                host_.yield();
            return ScriptProbe::reply();
        });
        dir_.write("ScriptsPy3/init.py", probe_.prelude() + kInit);
        host_.set_engine_calls(probe_.calls());
        ASSERT_TRUE(host_.init((dir_.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host_.load_module("init"));
    }
    void TearDown() override {
        scripts_.clear();
        kept_.reset();
        host_.stop_worker();
        stop_dialog_scripting();
    }

    // Whether a Python expression holds in the game's "init" module.
    bool holds(const std::string& expression) {
        return velkoran::test::script_holds(host_, "init", expression);
    }
    // A value the game's process holds for the engine: `given`, a list the game made.
    DialogValueRef given() {
        host_.call_python("Give");
        return kept_ ? host_.values().ref(*kept_) : DialogValueRef{};
    }
    // Adds a stored cue script, as a save game gives one, and answers its number for `probe.list`.
    std::size_t add(std::shared_ptr<DialogScript> script) {
        scripts_.push_back(std::move(script));
        return scripts_.size() - 1;
    }

    TempDir dir_{"velkoran-dialog-host"};
    LogRecorder log_;
    ScriptProbe probe_;
    PythonScriptHost host_;
    std::shared_ptr<RemoteObject> kept_;
    std::vector<std::shared_ptr<DialogScript>> scripts_;
    bool release_ = false;
};

TEST_F(PythonDialogScriptHostTest, DialogCallsAcceptOnlyAListAndAnInt) {
    PythonDialogScriptHost dialogs(host_);
    const DialogValueRef args = given();
    ASSERT_TRUE(args.complete());
    EXPECT_EQ(args.backend, &host_.values());
    std::optional<DialogCallResult> result;
    const DialogValue extra = S("extra");
    run_with_deadline(10s,
                      [&] { result = dialogs.call_dialog("Dlg", args, NativeDialogBackend::ref(extra)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->start, 2);
    EXPECT_EQ(result->list.length(), 2);
    EXPECT_EQ(result->list.item(1).as_string(), "next");
    EXPECT_TRUE(holds("got[0] is given and got[1] == 'extra'")) << "the process's own value, and a copy";
    const std::shared_ptr<RemoteObject> kept = dialogs.kept();
    ASSERT_TRUE(kept);

    for (const char* name : {"OnlyList", "TupleAnswer", "BoolNumber", "StrNumber", "NotAList",
                             "SubclassAnswer", "Nothing", "Raises", "Missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dialogs.call_dialog(name, args, {}));
        EXPECT_EQ(dialogs.kept(), kept) << "the accepted answer stays";
    }
    // The kept answer's list still reads (the host itself has let go of its copy by now).
    EXPECT_EQ(result->list.item(1).as_string(), "next");
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "CPython script error:\n"), 1) << log_.dump();

    // The engine's own values go as copies; without a first value nothing is called.
    const DialogValue stored = L({I(1)});
    ASSERT_TRUE(dialogs.call_dialog("Dlg", NativeDialogBackend::ref(stored), {}));
    EXPECT_TRUE(holds("got == ([1], None) and calls == 2"));
    EXPECT_FALSE(dialogs.call_dialog("Dlg", {}, NativeDialogBackend::ref(stored)));
    EXPECT_TRUE(holds("calls == 2"));

    const std::optional<DialogCallResult> wide = dialogs.call_dialog("Wide", args, {});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->start, 5) << "the low 32 bits";
    EXPECT_EQ(wide->list.item(0).as_int(), 7);
}

TEST_F(PythonDialogScriptHostTest, BaseSearchAndCalls) {
    PythonDialogScriptHost dialogs(host_);
    EXPECT_EQ(dialogs.base_search("hero"), "talks/hero.mult");
    EXPECT_EQ(dialogs.base_search("num"), "");
    dialogs.call("Done");
    EXPECT_TRUE(holds("done == (0, 0)"));

    run_with_deadline(10s, [&] {
        host_.call_python("Waiter");
        EXPECT_TRUE(host_.busy());
        release_ = true;
        dialogs.call("");  // resumes the waiting script
        EXPECT_FALSE(host_.busy());
    });
    EXPECT_TRUE(holds("done == 'resumed'"));

    std::string error;
    ASSERT_TRUE(host_.exec_string("import init\ndel init.BaseSearch", &error)) << error;
    EXPECT_EQ(dialogs.base_search("hero"), "");
}

TEST_F(PythonDialogScriptHostTest, CueScriptsKeepTheirValueInTheProcess) {
    host_.call_python("Cues");
    ASSERT_EQ(scripts_.size(), 2u);
    const std::shared_ptr<DialogScript> script = scripts_[0];
    ASSERT_TRUE(script);
    EXPECT_EQ(script->cues, (std::vector<FrameCue>{{10, -1, "x", "", 5}, {20, 2, "y", "z", 0}}));
    EXPECT_EQ(script->value, DialogValue()) << "read live while the script lives";
    EXPECT_EQ(script->value_ref().backend, &host_.values());
    EXPECT_EQ(script->value_ref().length(), 3);
    EXPECT_EQ(script->value_ref().item(2).as_string(), "not a cue");
    EXPECT_TRUE(holds("probe.list(0) is cues")) << "GetList answers the very object";

    const std::shared_ptr<DialogScript> plain = scripts_[1];
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->cues.empty());
    EXPECT_EQ(plain->value_ref().as_int(), 7);
    EXPECT_TRUE(holds("probe.list(1) == 7"));

    scripts_.clear();
    host_.call_python("Refused");
    ASSERT_EQ(scripts_.size(), 6u);
    for (std::size_t i = 0; i < scripts_.size(); ++i)
        EXPECT_FALSE(scripts_[i]) << i;

    // Scripts without a live value answer new values: the stored one, else the cues.
    scripts_.clear();
    auto stored = std::make_shared<DialogScript>();
    stored->value = L({S("a"), I(1)});
    add(stored);
    EXPECT_TRUE(holds("probe.list(0) == ['a', 1]"));
    stored->cues = {{1, -2, "n", "", 3}};
    EXPECT_TRUE(holds("probe.list(0) == [[1, -2, 'n', 3]]"));
}

TEST_F(PythonDialogScriptHostTest, ACueScriptKeepsItsListThroughASaveGame) {
    std::unique_ptr<PythonDialogScriptHost> owned;
    host_.call_python("Cues");
    ASSERT_EQ(scripts_.size(), 2u);
    MemoryWriteStream out;
    ASSERT_TRUE(scripts_[0]->save(out));
    const std::vector<std::uint8_t> saved = out.bytes;
    MemoryReadStream before(saved);
    EXPECT_FALSE(DialogScript::load(before)->live.complete()) << "no hook installed yet";

    start_dialog_scripting(host_, owned, {});
    MemoryReadStream in(saved);
    std::shared_ptr<DialogScript> loaded = DialogScript::load(in);
    ASSERT_TRUE(loaded->live.complete());
    EXPECT_EQ(loaded->live.backend, &host_.values());
    EXPECT_TRUE(loaded->keep_alive);
    const std::size_t index = add(loaded);
    EXPECT_TRUE(holds("probe.list(" + std::to_string(index) + ") == [[10, -1, 'x', 5], [20, 2, 'y', 'z']]"));
    EXPECT_TRUE(holds("probe.list(" + std::to_string(index) + ") is not cues"))
        << "a new list equal to the old";
    EXPECT_TRUE(
        holds("probe.list(" + std::to_string(index) + ") is probe.list(" + std::to_string(index) + ")"));

    // Only lists come back live.
    MemoryWriteStream number;
    ASSERT_TRUE(DialogValue::make_int(3).save(number));
    MemoryReadStream number_in(number.bytes);
    EXPECT_FALSE(DialogScript::load(number_in)->live.complete());

    // After the host's shutdown the same save is read through the native backend.
    scripts_.clear();
    loaded.reset();
    host_.shutdown();
    MemoryReadStream again(saved);
    std::shared_ptr<DialogScript> native = DialogScript::load(again);
    EXPECT_FALSE(native->live.complete());
    EXPECT_EQ(native->value_ref().backend, &NativeDialogBackend::instance());
    EXPECT_EQ(native->value_ref().item(1).item(3).as_string(), "z");
}

TEST_F(PythonDialogScriptHostTest, ALiveListThatComesToHoldItselfStillSaves) {
    host_.call_python("Cycle");
    ASSERT_EQ(scripts_.size(), 1u);
    ASSERT_TRUE(scripts_[0]);
    MemoryWriteStream out;
    run_with_deadline(10s, [&] { ASSERT_TRUE(scripts_[0]->save(out)); });
    MemoryReadStream in(out.bytes);
    const DialogValue back = DialogValue::load(in);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back.items.size(), 3u);
    EXPECT_EQ(back.items[0], I(1));
}

TEST_F(PythonDialogScriptHostTest, AScriptingStartReplacesTheDialogHostAndInstallsTheHook) {
    std::unique_ptr<PythonDialogScriptHost> owned;
    DialogScriptHost* scene_host = nullptr;
    const auto give = [&](DialogScriptHost* dialogs) { scene_host = dialogs; };
    start_dialog_scripting(host_, owned, give);
    ASSERT_TRUE(owned);
    EXPECT_EQ(scene_host, owned.get());

    // The dialogs go through the new host.
    const DialogValueRef args = given();
    EXPECT_TRUE(scene_host->call_dialog("Dlg", args, {}));
    EXPECT_TRUE(owned->kept());

    // A second start: a new host, the old one gone with what it kept.
    const std::weak_ptr<RemoteObject> old_kept = owned->kept();
    start_dialog_scripting(host_, owned, give);
    EXPECT_EQ(scene_host, owned.get());
    EXPECT_FALSE(owned->kept());
    // The script host lets go of its own copy at its next object call.
    EXPECT_FALSE(scene_host->call_dialog("Missing", args, {}));
    EXPECT_TRUE(old_kept.expired());

    // Loaded cue lists come back live.
    MemoryWriteStream out;
    ASSERT_TRUE(L({L({I(1), I(2), S("a"), S("b")})}).save(out));
    MemoryReadStream in(out.bytes);
    EXPECT_EQ(DialogScript::load(in)->live.backend, &host_.values());

    // A scripting end takes the hook away: nothing of this game reaches the next one's saves.
    stop_dialog_scripting();
    MemoryReadStream after(out.bytes);
    EXPECT_FALSE(DialogScript::load(after)->live.complete());
}

}  // namespace
}  // namespace tamrel::script::dialogs
