// The engine module in recording mode, driven by a game's own Python 1.5 scripts after translation.
#include "engines/tamrel/bindings/script_call_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/bindings/translated_game.h"
#include "support/log_recorder.h"

namespace tamrel::bindings::call_recorder {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogRecorder;

// Builds an integer DialogValue. With F, S and L below, it lets the tables spell expected
// arguments briefly, e.g. {S("v"), I(1)} for a text followed by an int.
DialogValue I(std::int64_t value) {
    return DialogValue::make_int(value);
}
// Wraps a float. Rows for float parameters such as SetFocus expect these even where the script
// passed ints, as in SetFocus(1, 2.5, 3).
DialogValue F(float value) {
    return DialogValue::make_float(value);
}
DialogValue S(std::string text) {
    return DialogValue::make_text(std::move(text));
}
// Nests values into a list. L({}) is the empty list that SetReverb records for each reverb list
// the script left out.
DialogValue L(std::vector<DialogValue> items) {
    return DialogValue::make_list(std::move(items));
}

// Renders a value for failure messages only. Ints print as digits, floats go through
// std::to_string with an f appended, so 2.5 shows as 2.500000f, and text prints in single quotes.
// Every other kind falls to the default branch and prints as a list with a comma after each item,
// so a list of 1 and 2 shows as [1,2,] and an empty list as [].
std::string shown(const DialogValue& value) {
    switch (value.kind) {
        case DialogValue::Kind::Int:
            return std::to_string(value.int_value);
        case DialogValue::Kind::Float:
            return std::to_string(value.float_value) + "f";
        case DialogValue::Kind::Text:
            return "'" + value.text + "'";
        default: {
            std::string text = "[";
            for (const DialogValue& item : value.items)
                text += shown(item) + ",";
            return text + "]";
        }
    }
}

// Prints a whole argument vector by wrapping it in a list first, so a recorded call and its
// expected row print side by side in the same bracketed form.
std::string shown(const std::vector<DialogValue>& values) {
    return shown(L(values));
}

// Fixture that runs the translated game's init and level1 scripts against the recording module.
// Every engine call those scripts make lands in recorder_ instead of acting on a scene.
class RecordingTest : public ::testing::Test {
  protected:
    // The steps run in this order. The translated game is set up on host_, then the recording
    // module is registered with recorder_ before any script module is loaded. Next, init runs Init
    // and Start, and level1 runs Init. Any uncaught script error during these steps fails the
    // fixture and dumps the whole log. Calls made here stay in recorder_, so tests that count
    // calls take a baseline first.
    void SetUp() override {
        ASSERT_TRUE(game_.start(host_));
        EngineModule::register_recording_module(host_, &recorder_);
        ASSERT_TRUE(host_.load_module("init"));
        host_.call_python("Init");
        host_.call_python("Start");
        ASSERT_TRUE(host_.load_module("level1"));
        host_.call_python("Init");
        ASSERT_EQ(script_errors(), 0) << log_.dump();
    }

    // Both helpers hand an expression to init's Python helpers and return the answer as text.
    // probe gives "ok" or the raised "TypeError: ..." line. value gives the result's repr, such as
    // "(-1, -1)" or "'key'".
    std::string probe(const std::string& expr) { return host_.call_python_string("Probe", expr); }
    std::string value(const std::string& expr) { return host_.call_python_string("Value", expr); }
    // Counts logged errors that start with the CPython script error header. Tests expect zero to
    // show that no handler raised past the host, and exactly one where a handler is made to fail.
    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }
    // The repr of one of init's globals, as init's "Value" sees it.
    std::string init_global(const char* name) { return value(name); }

    test::TranslatedGame game_;
    LogRecorder log_;
    ScriptCallRecorder recorder_;
    // Members are destroyed in reverse order of declaration, so host_, declared last, goes first
    // while recorder_ and log_, which it reports to, still exist.
    script::PythonScriptHost host_;
};

// Checks only what SetUp left behind. That means init's started flag, the Init output line, and
// exactly two recorded calls, LoadBack of the level's background followed by AddVisible of the
// door. The registration log line gives the function count of 79 that the later tables match.
TEST_F(RecordingTest, TranslatedScriptsRunAndTheirCallsAreRecorded) {
    EXPECT_EQ(init_global("started"), "1");
    EXPECT_NE(host_.output().find("Init: 10"), std::string::npos);
    ASSERT_EQ(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls[0].name, "LoadBack");
    EXPECT_EQ(recorder_.calls[0].args, (std::vector<DialogValue>{S("level1/back.tif")}));
    EXPECT_EQ(recorder_.calls[1].name, "AddVisible");
    EXPECT_EQ(recorder_.calls[1].args, (std::vector<DialogValue>{S("door"), I(1), I(5), I(1)}));
    EXPECT_TRUE(log_.contains(LogLevel::Info, "EngineModule: registered 'engine' module (79 functions)"));
}

// Drives each of the module's functions through init's Call helper and compares the recorded name
// and argument vector. Defaults the script left out must appear filled in.
TEST_F(RecordingTest, EveryFunctionRecordsItsArgumentsWithDefaultsFilledIn) {
    struct Row {
        std::string call;
        std::string name;
        std::vector<DialogValue> args;
    };
    // Nine ints in the order the AddHero and ReloadBase rows pass them after name and base. hero
    // appends them and then any extra, so hero({}) gives eleven arguments and a given anim list
    // makes twelve.
    const std::vector<DialogValue> nine{I(40), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)};
    const auto hero = [&](std::vector<DialogValue> extra) {
        std::vector<DialogValue> args{S("h"), S("base")};
        args.insert(args.end(), nine.begin(), nine.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The same prefix written as Python text. It must stay in step with nine and with the two
    // names hero puts first, or every hero row fails.
    const std::string delays = "'h', 'base', 40, 1, 2, 3, 4, 5, 6, 7, 8";
    // The rows show the defaults. AStart fills '' and -1, Goto and GotoPortal fill follow with 1,
    // RetGame fills two empty strings, DoScreenshot fills -1 for x and y, and SetReverb fills
    // empty lists. SetFocus records floats even for int input. A None anim list for AddHero or
    // AddAnim is recorded as left out. AStartW('a', 'b', 5) records a first text argument with
    // count 1, and the second text is dropped.
    const std::vector<Row> rows = {
        {"IsFileExist('f')", "IsFileExist", {S("f")}},
        {"AddHero(" + delays + ")", "AddHero", hero({})},
        {"AddHero(" + delays + ", None)", "AddHero", hero({})},
        {"AddHero(" + delays + ", [[1, 2], [], [], [], [], [], [], [3]])", "AddHero",
         hero({L({L({I(1), I(2)}), L({}), L({}), L({}), L({}), L({}), L({}), L({I(3)})})})},
        {"ReloadBase(" + delays + ")", "ReloadBase", hero({})},
        {"AddCursor('c', 'm', 10)", "AddCursor", {S("c"), S("m"), I(10)}},
        {"LoadBack('b')", "LoadBack", {S("b")}},
        {"LoadMask('m')", "LoadMask", {S("m")}},
        {"LoadLevel('l', 'p')", "LoadLevel", {S("l"), S("p")}},
        {"AddVisible('v', 1, 2, 1)", "AddVisible", {S("v"), I(1), I(2), I(1)}},
        {"AddActive('a', 1, 2, 3, 4, 5, 6, 1)",
         "AddActive",
         {S("a"), I(1), I(2), I(3), I(4), I(5), I(6), I(1)}},
        {"AddPassive('p', [10, 10, 50, 10, 30], 0, 1, 1)",
         "AddPassive",
         {S("p"), L({I(10), I(10), I(50), I(10), I(30)}), I(0), I(1), I(1)}},
        {"AddStable('s', 0, 1, 1)", "AddStable", {S("s"), I(0), I(1), I(1)}},
        {"AddAnim('a', 'm', 10)", "AddAnim", {S("a"), S("m"), I(10)}},
        {"AddAnim('a', 'm', 10, None)", "AddAnim", {S("a"), S("m"), I(10)}},
        {"AddAnim('a', 'm', 10, [[1, -1, 'o', 5]])",
         "AddAnim",
         {S("a"), S("m"), I(10), L({L({I(1), I(-1), S("o"), I(5)})})}},
        {"AddAnim('a', 'm', 10, 7)", "AddAnim", {S("a"), S("m"), I(10), I(7)}},
        {"AddPortal('p', 1, 2)", "AddPortal", {S("p"), I(1), I(2)}},
        {"AddToolbar('t', 2, 1, 40, 30, 5, 6, 'm', 5)",
         "AddToolbar",
         {S("t"), I(2), I(1), I(40), I(30), I(5), I(6), S("m"), I(5)}},
        {"AddTool('t', 'm', 5)", "AddTool", {S("t"), S("m"), I(5)}},
        {"Show('a')", "Show", {S("a")}},
        {"Hide('a')", "Hide", {S("a")}},
        {"Clear('a')", "Clear", {S("a")}},
        {"AStart(1, 'a', 0)", "AStart", {I(1), S("a"), I(0), S(""), I(-1)}},
        {"AStart(1, 'a', 1, 'h', 7)", "AStart", {I(1), S("a"), I(1), S("h"), I(7)}},
        {"AStartW('a')", "AStartW", {S("a"), I(1), I(-1)}},
        {"AStartW(2, 'a')", "AStartW", {S("a"), I(2), I(-1)}},
        {"AStartW(2, 'a', 5)", "AStartW", {S("a"), I(2), I(5)}},
        {"AStartW('a', 'b', 5)", "AStartW", {S("a"), I(1), I(5)}},
        {"AStop('a')", "AStop", {S("a")}},
        {"StopHero('h')", "StopHero", {S("h")}},
        {"Goto('h', 10, 20)", "Goto", {S("h"), I(10), I(20), I(1)}},
        {"Goto('h', 10, 20, -1)", "Goto", {S("h"), I(10), I(20), I(-1)}},
        {"Goto1('h', 1, 2)", "Goto1", {S("h"), I(1), I(2)}},
        {"GotoPortal('p')", "GotoPortal", {S("p"), I(1)}},
        {"GotoPortal('p', 0)", "GotoPortal", {S("p"), I(0)}},
        {"Setxy('h', 1, 2)", "Setxy", {S("h"), I(1), I(2)}},
        {"SetFocus(1, 2.5, 3)", "SetFocus", {F(1.0f), F(2.5f), F(3.0f)}},
        {"SetRadius('h', 55)", "SetRadius", {S("h"), I(55)}},
        {"Primary('h')", "Primary", {S("h")}},
        {"Link('a', 'b')", "Link", {S("a"), S("b")}},
        {"Unlink('h')", "Unlink", {S("h")}},
        {"Exit()", "Exit", {}},
        {"Addtol('t')", "Addtol", {S("t")}},
        {"Remtol('t')", "Remtol", {S("t")}},
        {"SetCursor('c')", "SetCursor", {S("c")}},
        {"SetCursorPos(10, 20)", "SetCursorPos", {I(10), I(20)}},
        {"ChangeCursor('c', 3)", "ChangeCursor", {S("c"), I(3)}},
        {"GetTool(400, 300)", "GetTool", {I(400), I(300)}},
        {"ChangeZ('b', 3, 'x', 9)", "ChangeZ", {S("b"), I(3), S("x"), I(9)}},
        {"BShift(-5)", "BShift", {I(-5)}},
        {"Block(1)", "Block", {I(1)}},
        {"StartMusic('track')", "StartMusic", {S("track")}},
        {"SetStable('s', 'm', 1, 2)", "SetStable", {S("s"), S("m"), I(1), I(2)}},
        {"RetGame()", "RetGame", {S(""), S("")}},
        {"RetGame('l')", "RetGame", {S("l"), S("")}},
        {"RetGame('l', 'p')", "RetGame", {S("l"), S("p")}},
        {"CallMenu()", "CallMenu", {}},
        {"GetToolBound(1)", "GetToolBound", {I(1)}},
        {"IncTool(-5)", "IncTool", {I(-5)}},
        {"DoScreenshot('a')", "DoScreenshot", {S("a"), I(-1), I(-1)}},
        {"DoScreenshot('a', 5)", "DoScreenshot", {S("a"), I(5), I(-1)}},
        {"DoScreenshot('a', 5, 6)", "DoScreenshot", {S("a"), I(5), I(6)}},
        {"Save('s')", "Save", {S("s")}},
        {"Load('s')", "Load", {S("s")}},
        {"NewGame()", "NewGame", {}},
        {"GetState()", "GetState", {}},
        {"SetWParam('a', 'b')", "SetWParam", {S("a"), S("b")}},
        {"GetOption(3)", "GetOption", {I(3)}},
        {"SetOption(5, 2)", "SetOption", {I(5), I(2)}},
        {"Test(0)", "Test", {I(0)}},
        {"ObjZ('a', 1)", "ObjZ", {S("a"), I(1)}},
        {"Connect('a', [[1, -1, 'o', 5], 'x'])",
         "Connect",
         {S("a"), L({L({I(1), I(-1), S("o"), I(5)}), S("x")})}},
        {"GetList('a')", "GetList", {S("a")}},
        {"SetToolbar('t')", "SetToolbar", {S("t")}},
        {"SetReverb([100, 200])", "SetReverb", {L({I(100), I(200)}), L({}), L({})}},
        {"SetReverb([50], [200, 100], [3])", "SetReverb", {L({I(50)}), L({I(200), I(100)}), L({I(3)})}},
        {"SetMult('a', 'm')", "SetMult", {S("a"), S("m")}},
        {"StartAvi('v', 's')", "StartAvi", {S("v"), S("s")}},
        {"PlaySound('s', 200)", "PlaySound", {S("s"), I(200)}},
        {"SetLink('h', 'scene')", "SetLink", {S("h"), S("scene")}},
        {"SetSurfaces([['a'], []])", "SetSurfaces", {L({L({S("a")}), L({})})}},
        {"SetSurface(2)", "SetSurface", {I(2)}},
        {"GetColNum('a', 1, 2)", "GetColNum", {S("a"), I(1), I(2)}},
        {"GetShift()", "GetShift", {}},
        {"SetCamera(1, 2, 3, 4)", "SetCamera", {I(1), I(2), I(3), I(4)}},
        {"GetHeroes('h')", "GetHeroes", {S("h")}},
        {"AnimGamma(0.5, 100)", "AnimGamma", {F(0.5f), I(100)}},
        {"SetAnimFPS('a', 3)", "SetAnimFPS", {S("a"), I(3)}},
        {"AnimPause('a', 1)", "AnimPause", {S("a"), I(1)}},
        {"DirectSetxy('v', 400, 300)", "DirectSetxy", {S("v"), I(400), I(300)}},
        {"SetTimer('T', 5)", "SetTimer", {S("T"), I(5)}},
        {"KillTimer('T')", "KillTimer", {S("T")}},
        {"SetWindowSize(1024, 768)", "SetWindowSize", {I(1024), I(768)}},
        {"Getxy('h')", "Getxy", {S("h")}},
        // Ints are recorded as the 32 bits the engine would get; a shown flag of 2**40 included.
        {"AddVisible('v', 2**32 + 5, -1, 2**40)", "AddVisible", {S("v"), I(5), I(-1), I(0)}},
        {"SetCursorPos(-2**100 - 7, 2**63)", "SetCursorPos", {I(-7), I(0)}},
    };
    // Distinct names seen across the rows. Several rows share a function, so the 79 checked below
    // counts functions, not rows.
    std::vector<std::string> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        // Each row must add exactly one record. A call that adds none or two breaks the size
        // check, and the log dump shows why.
        const std::size_t before = recorder_.calls.size();
        host_.call_python("Call", "engine." + row.call);
        ASSERT_EQ(recorder_.calls.size(), before + 1) << log_.dump();
        // The ASSERT above ends the test when no record was added, so back() here always reads
        // this row's record.
        const ScriptCallRecord& record = recorder_.calls.back();
        EXPECT_EQ(record.name, row.name);
        EXPECT_EQ(record.args, row.args) << shown(record.args) << " instead of " << shown(row.args);
        if (std::find(seen.begin(), seen.end(), row.name) == seen.end()) seen.push_back(row.name);
    }
    EXPECT_EQ(seen.size(), 79u) << "every function has a row";
    EXPECT_EQ(script_errors(), 0) << log_.dump();
    // Three AddHero rows ran: with no anim list, with None, and with a list, so the count is 3.
    // RetGame's last row passed both a level and a portal.
    EXPECT_EQ(recorder_.count_calls("AddHero"), 3);
    ASSERT_NE(recorder_.last_call("RetGame"), nullptr);
    EXPECT_EQ(recorder_.last_call("RetGame")->args, (std::vector<DialogValue>{S("l"), S("p")}));
    // A name never called gives nullptr from last_call and 0 from count_calls rather than failing.
    EXPECT_EQ(recorder_.last_call("Nothing"), nullptr);
    EXPECT_EQ(recorder_.count_calls("Nothing"), 0);
}

// Each bad call must raise a TypeError with exactly the given text, and none may add a record. The
// rows show bools, floats and tuples refused where ints or lists are expected, and wrong argument
// counts refused.
TEST_F(RecordingTest, EveryFunctionRaisesItsTypeErrorAndRecordsNothing) {
    struct Row {
        std::string call;
        std::string text;
    };
    // Nine valid ints that pad the AddHero and ReloadBase rows, so only the argument under test is
    // wrong.
    const std::string ints9 = "1, 1, 1, 1, 1, 1, 1, 1, 1";
    const std::vector<Row> rows = {
        {"IsFileExist(1)", "IsFileExist() expects (str)"},
        {"AddHero('a')", "AddHero() expects 11 or 12 args"},
        {"AddHero('a', 'b', " + ints9 + ", None, None)", "AddHero() expects 11 or 12 args"},
        {"AddHero('a', 1, " + ints9 + ")", "AddHero(): name and base must be str"},
        {"AddHero('a', 'b', 1, 1, 1, 1, 1, 1, 1, 1, 1.5)", "AddHero(): footprint and delays must be int"},
        {"AddHero('a', 'b', " + ints9 + ", [[]] * 7)", "AddHero: animList must be a list of 8 lists of int"},
        {"AddHero('a', 'b', " + ints9 + ", [[1], [], [], [], [], [], [], ['x']])",
         "AddHero: animList must be a list of 8 lists of int"},
        {"ReloadBase('a')", "ReloadBase() expects 11 args"},
        {"ReloadBase('a', 2, " + ints9 + ")", "ReloadBase(): name and base must be str"},
        {"ReloadBase('a', 'b', 1, 1, 1, 1, 1, 1, 1, 1, None)",
         "ReloadBase(): footprint and delays must be int"},
        {"AddCursor('a', 'b')", "AddCursor() expects (str, str, int)"},
        {"LoadBack(None)", "LoadBack() expects (str)"},
        {"LoadMask()", "LoadMask() expects (str)"},
        {"LoadLevel('a')", "LoadLevel() expects (str, str)"},
        {"AddVisible('a', 1, 2, True)", "AddVisible() expects (str, int, int, int)"},
        {"AddActive('a', 1, 2, 3, 4, 5, 6)", "AddActive() expects (str, 7×int)"},
        {"AddActive(1, 1, 2, 3, 4, 5, 6, 7)", "AddActive() expects (str, 7×int)"},
        {"AddActive('a', 1, 2, 3, 4.0, 5, 6, 7)", "AddActive(): args 2-8 must be int"},
        {"AddPassive('a', [1], 1, 1)", "AddPassive() expects (str, list, int, int, int)"},
        {"AddPassive('a', [1], 1, 1, '1')", "AddPassive() expects (str, list, int, int, int)"},
        {"AddPassive('a', (1, 2), 1, 1, 1)", "AddPassive: coords must be a list of ints"},
        {"AddStable('a', 1, 1)", "AddStable() expects (str, int, int, int)"},
        {"AddAnim('a', 'm')", "AddAnim() expects (str, str, int[, list])"},
        {"AddAnim('a', 'm', True)", "AddAnim(): expects (str, str, int[, list])"},
        {"AddAnim('a', 'm', 10, [1.5])", "AddAnim: script must be a list"},
        {"AddPortal('a', 1)", "AddPortal() expects (str, int, int)"},
        {"AddToolbar('a', 1, 2, 3, 4, 5, 6, 'm')", "AddToolbar() expects (str, 6×int, str, int)"},
        {"AddTool('a', 1, 1)", "AddTool() expects (str, str, int)"},
        {"Show(1)", "Show() expects (str)"},
        {"Hide()", "Hide() expects (str)"},
        {"Clear('a', 'b')", "Clear() expects (str)"},
        {"AStart(1, 'a')", "AStart() expects (int, str, int[, str, int])"},
        {"AStart('a', 1, 1)", "AStart(): expects (int, str, int[, str, int])"},
        {"AStart(1, 'a', 1, 2)", "AStart(): click_handler must be str"},
        {"AStart(1, 'a', 1, 'h', '7')", "AStart(): end_frame must be int"},
        {"AStartW()", "AStartW() expects (str|int[, str, int])"},
        {"AStartW('a', 5)", "AStartW(): name must be str"},
        {"AStartW('a', 'b', 'c')", "AStartW(): end_frame must be int"},
        {"AStartW(2)", "AStartW: name required when first arg is int"},
        {"AStartW(2.0, 'a')", "AStartW: first arg must be str or int"},
        {"AStop(1)", "AStop() expects (str)"},
        {"StopHero(None)", "StopHero() expects (str)"},
        {"Goto('h')", "Goto() expects (str, int, int[, int])"},
        {"Goto('h', 1.0, 2)", "Goto(): expects (str, int, int[, int])"},
        {"Goto('h', 1, 2, 1.0)", "Goto(): follow must be int"},
        {"Goto1('h', 1)", "Goto1() expects (str, int, int)"},
        {"Goto1('h', 1, '2')", "Goto1(): expects (str, int, int)"},
        {"GotoPortal()", "GotoPortal() expects (str[, int])"},
        {"GotoPortal(1)", "GotoPortal(): name must be str"},
        {"GotoPortal('p', '1')", "GotoPortal(): follow must be int"},
        {"Setxy('h', 1)", "Setxy() expects (str, int, int)"},
        {"SetFocus(1, 2, '3')", "SetFocus() expects (float, float, float)"},
        {"SetRadius('h', 1.0)", "SetRadius() expects (str, int)"},
        {"Primary(1)", "Primary() expects (str)"},
        {"Link('a')", "Link() expects (str, str)"},
        {"Unlink(1)", "Unlink() expects (str)"},
        {"Exit(1)", "Exit() expects no args"},
        {"Addtol(1)", "Addtol() expects (str)"},
        {"Remtol(1)", "Remtol() expects (str)"},
        {"SetCursor(1)", "SetCursor() expects (str)"},
        {"SetCursorPos(1)", "SetCursorPos() expects (int, int)"},
        {"ChangeCursor('c', '1')", "ChangeCursor() expects (str, int)"},
        {"GetTool(1)", "GetTool() expects (int, int)"},
        {"ChangeZ('a', 1, 'x')", "ChangeZ() expects (str, int, str, int)"},
        {"BShift('1')", "BShift() expects (int)"},
        {"Block(True)", "Block() expects (int)"},
        {"StartMusic(1)", "StartMusic() expects (str)"},
        {"SetStable('a', 'b', 1)", "SetStable() expects (str, str, int, int)"},
        {"RetGame('a', 'b', 'c')", "RetGame() expects ([str, str])"},
        {"RetGame(1)", "RetGame(): level must be str"},
        {"RetGame('a', 1)", "RetGame(): portal must be str"},
        {"CallMenu(1)", "CallMenu() expects no args"},
        {"GetToolBound('1')", "GetToolBound() expects (int)"},
        {"IncTool()", "IncTool() expects (int)"},
        {"DoScreenshot()", "DoScreenshot() expects (str[, int, int])"},
        {"DoScreenshot(1)", "DoScreenshot() expects (str[, int, int])"},
        {"DoScreenshot('a', 1.5)", "DoScreenshot(): x must be int"},
        {"DoScreenshot('a', 1, None)", "DoScreenshot(): y must be int"},
        {"Save(1)", "Save() expects (str)"},
        {"Load(1)", "Load() expects (str)"},
        {"NewGame(1)", "NewGame() expects no args"},
        {"GetState(1)", "GetState() expects no args"},
        {"SetWParam('a')", "SetWParam() expects (str, str)"},
        {"GetOption(True)", "GetOption() expects (int)"},
        {"SetOption(1)", "SetOption() expects (int, int)"},
        {"Test('0')", "Test() expects (int)"},
        {"ObjZ('a')", "ObjZ() expects (str, int)"},
        {"Connect(1, [])", "Connect() expects (str, list)"},
        {"Connect('a', None)", "Connect: second arg must be a list"},
        {"Connect('a', 7)", "Connect: second arg must be a list"},
        {"GetList(1)", "GetList() expects (str)"},
        {"SetToolbar(1)", "SetToolbar() expects (str)"},
        {"SetReverb()", "SetReverb() expects (list[, list, list])"},
        {"SetReverb([1], [2], [3], [4])", "SetReverb() expects (list[, list, list])"},
        {"SetReverb((100,))", "SetReverb: delays must be list of int"},
        {"SetReverb([100, 200], 5)", "SetReverb: volA must be list of int"},
        {"SetReverb([1], [2], [True])", "SetReverb: volB must be list of int"},
        {"SetMult('a')", "SetMult() expects (str, str)"},
        {"StartAvi('v')", "StartAvi() expects (str, str)"},
        {"PlaySound('s', '1')", "PlaySound() expects (str, int)"},
        {"SetLink('a')", "SetLink() expects (str, str)"},
        {"SetSurfaces()", "SetSurfaces() expects (list)"},
        {"SetSurfaces([['a', 1]])", "SetSurfaces: expected list of list of str"},
        {"SetSurface(1.0)", "SetSurface() expects (int)"},
        {"GetColNum('a', 1)", "GetColNum() expects (str, int, int)"},
        {"GetShift(1)", "GetShift() expects no args"},
        {"SetCamera(1, 2, 3)", "SetCamera() expects (int, int, int, int)"},
        {"GetHeroes(1)", "GetHeroes() expects (str)"},
        {"AnimGamma(1, 1.5)", "AnimGamma() expects (float, int)"},
        {"SetAnimFPS('a')", "SetAnimFPS() expects (str, int)"},
        {"AnimPause('a', '1')", "AnimPause() expects (str, int)"},
        {"DirectSetxy('a', 1)", "DirectSetxy() expects (str, int, int)"},
        {"SetTimer('T', 1.0)", "SetTimer() expects (str, int)"},
        {"KillTimer(1)", "KillTimer() expects (str)"},
        {"SetWindowSize(1)", "SetWindowSize() expects (int, int)"},
        {"Getxy(1)", "Getxy() expects (str)"},
    };
    std::vector<std::string> functions;
    const std::size_t records = recorder_.calls.size();
    // Baselines for records and counted calls. The counted rise of three comes from the AddAnim
    // row given [1.5] and the two Connect rows given None and 7.
    const std::int32_t calls = host_.api_calls;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        // probe returns the raised error as its type and message, so the whole text is compared,
        // not only the exception type.
        EXPECT_EQ(probe("engine." + row.call), "TypeError: " + row.text);
        // The function name is the text up to the first parenthesis, e.g. "AddHero('a')" gives
        // AddHero.
        const std::string name = row.call.substr(0, row.call.find('('));
        if (std::find(functions.begin(), functions.end(), name) == functions.end()) functions.push_back(name);
    }
    EXPECT_EQ(functions.size(), 79u) << "every function has a row";
    // AddAnim and Connect count before their script argument is refused; nothing else does.
    EXPECT_EQ(host_.api_calls - calls, 3);
    // The calls counted above still leave no record, because a refused call never reaches
    // recorder_.
    EXPECT_EQ(recorder_.calls.size(), records);
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

// Clicks objects in turn and checks which clicks end in one SetWParam('Unhandled', object) record.
// Every row except test and show does.
TEST_F(RecordingTest, UnhandledFollowsHandlersThatMadeNoCountedCall) {
    struct Row {
        std::string object;
        bool unhandled;
    };
    const std::vector<Row> rows = {{"missing", true}, {"empty", true}, {"option", true}, {"objz", true},
                                   {"save", true},    {"goto1", true}, {"test", false},  {"show", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object);
        // Counted per row against a baseline, because earlier rows also add SetWParam records.
        const std::int32_t unhandled_before = recorder_.count_calls("SetWParam");
        host_.click_object(row.object, 1, 2);
        EXPECT_EQ(recorder_.count_calls("SetWParam") - unhandled_before, row.unhandled ? 1 : 0);
        if (row.unhandled) {
            // Dereferenced only for rows that just added a SetWParam record, so last_call cannot
            // be null here.
            EXPECT_EQ(recorder_.last_call("SetWParam")->args,
                      (std::vector<DialogValue>{S("Unhandled"), S(row.object)}));
        }
    }
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

// A click at 4, 0 on fromInit must lead to a recorded Show('init4'). The click on shadowed then
// adds no Show, so the count stays at 1, and that click is reported unhandled instead.
TEST_F(RecordingTest, LookupFallsBackToInitAndANameOfTheLevelHidesIt) {
    host_.click_object("fromInit", 4, 0);
    ASSERT_NE(recorder_.last_call("Show"), nullptr);
    EXPECT_EQ(recorder_.last_call("Show")->args, (std::vector<DialogValue>{S("init4")}));
    host_.click_object("shadowed", 0, 0);
    EXPECT_EQ(recorder_.count_calls("Show"), 1);
    EXPECT_EQ(recorder_.last_call("SetWParam")->args,
              (std::vector<DialogValue>{S("Unhandled"), S("shadowed")}));
}

// A level whose import raises. load_module returns false and logs both the failure and the
// NameError as warnings, not as script errors. The Show('top') record shows that calls made before
// the error are kept. Afterwards, a click on empty still ends unhandled, as it did with level1
// loaded.
TEST_F(RecordingTest, ImportThatRaisesIsLoggedAndLeavesTheCurrentModule) {
    EXPECT_FALSE(host_.load_module("level_bad"));
    EXPECT_GE(log_.find(LogLevel::Warning, "PythonScriptHost::load_module: import 'level_bad' failed:"), 0);
    EXPECT_GE(log_.find(LogLevel::Warning, "NameError: broken level"), 0) << log_.dump();
    // Its top-level code ran on this thread up to the error.
    EXPECT_EQ(recorder_.last_call("Show")->args, (std::vector<DialogValue>{S("top")}));
    host_.click_object("empty", 0, 0);
    EXPECT_EQ(recorder_.last_call("SetWParam")->args, (std::vector<DialogValue>{S("Unhandled"), S("empty")}));
}

// The first click raises in the handler and logs one script error carrying its message. A second
// click on the same object, at other coordinates, must not add another, so the count stays at 1.
TEST_F(RecordingTest, HandlerErrorIsLoggedOnce) {
    host_.click_object("fails", 1, 2);
    EXPECT_EQ(script_errors(), 1);
    EXPECT_GE(log_.find(LogLevel::Error, "ValueError: handler failed"), 0) << log_.dump();
    host_.click_object("fails", 3, 3);
    EXPECT_EQ(script_errors(), 1);
}

// With host_.cancel set, init's Cancelled function still reaches its end. The engine call it made
// returned None without raising, being counted or being recorded.
TEST_F(RecordingTest, WithCancelSetNothingIsRaisedCountedOrRecorded) {
    const std::size_t records = recorder_.calls.size();
    const std::int32_t calls = host_.api_calls;
    host_.cancel = 1;
    host_.call_python("Cancelled");
    EXPECT_EQ(init_global("reached"), "1");
    EXPECT_EQ(init_global("got"), "None");
    EXPECT_EQ(recorder_.calls.size(), records);
    EXPECT_EQ(host_.api_calls, calls);
    EXPECT_EQ(script_errors(), 0) << log_.dump();
    // The work item's end cleared the flag: the next call acts again.
    EXPECT_EQ(host_.cancel, 0);
    // Show(1) raising again shows that type checking is back once the flag is cleared.
    EXPECT_EQ(probe("engine.Show(1)"), "TypeError: Show() expects (str)");
}

// Results come from recorder_'s canned fields, whatever the arguments: GetOption answers 7 for
// both 3 and -1. GetTool returns text_result, and GetList returns int_list_result as a Python
// list. Getxy gives (-1, -1), and plain actions such as Show and Goto give None.
TEST_F(RecordingTest, ValueFunctionsAnswerTheCannedResults) {
    recorder_.int_results = {{"GetOption", 7},   {"AStop", 3},     {"DoScreenshot", 1},
                             {"IsFileExist", 1}, {"GetState", 1},  {"GetShift", 42},
                             {"GetColNum", 12},  {"GetHeroes", 1}, {"GetToolBound", 1}};
    recorder_.text_result = "key";
    recorder_.int_list_result = {1, 2, 3};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"GetOption(3)", "7"},      {"GetOption(-1)", "7"},          {"AStop('a')", "3"},
        {"DoScreenshot('x')", "1"}, {"IsFileExist('init.py')", "1"}, {"GetState()", "1"},
        {"GetShift()", "42"},       {"GetColNum('a', 1, 2)", "12"},  {"GetHeroes('h')", "1"},
        {"GetToolBound(1)", "1"},   {"GetTool(1, 2)", "'key'"},      {"GetList('a')", "[1, 2, 3]"},
        {"Getxy('h')", "(-1, -1)"}, {"Show('a')", "None"},           {"Goto('h', 1, 2)", "None"}};
    for (const auto& [call, expected] : rows)
        EXPECT_EQ(value("engine." + call), expected) << call;

    // Registers again with a null recorder. With no canned values, the answers fall back to 0, '',
    // [] and (-1, -1).
    EngineModule::register_recording_module(host_, nullptr);
    const std::vector<std::pair<std::string, std::string>> empty = {
        {"GetOption(3)", "0"}, {"GetTool(1, 2)", "''"}, {"GetList('a')", "[]"}, {"Getxy('h')", "(-1, -1)"}};
    // Scripts that imported the module before keep their old one, which reads the same context.
    for (const auto& [call, expected] : empty)
        EXPECT_EQ(value("engine." + call), expected) << call;
}

// Tests numbers and lists past the engine's limits. Ints are cut rather than refused. A float
// outside the allowed scale range is refused. Lists nested deeper than 64 levels, or containing
// themselves, are refused.
TEST_F(RecordingTest, HugeIntsAndDeepListsGiveATypeErrorOrTheirLow32Bits) {
    const std::size_t records = recorder_.calls.size();
    // An int is read as its low 64 bits (those of 10**400 are 0); no number is not taken.
    EXPECT_EQ(probe("engine.SetFocus(10**400, -10**400, 1e6)"), "ok");
    // 1e308 * 10 overflows to infinity in Python, and the finite range check refuses it.
    EXPECT_EQ(probe("engine.SetFocus(10**400, -10**400, 1e308 * 10)"),
              "TypeError: SetFocus(): max_scale must be a finite number from -1000000 to 1000000");
    EXPECT_EQ(probe("engine.Show(2**1000)"), "TypeError: Show() expects (str)");
    // Sixty-four nested empty lists are accepted and sixty-five are refused, so 64 is the deepest
    // script list taken.
    const std::string deep_64 = std::string(64, '[') + std::string(64, ']');
    const std::string deep_65 = std::string(65, '[') + std::string(65, ']');
    EXPECT_EQ(probe("engine.AddAnim('a', 'm', 1, " + deep_64 + ")"), "ok");
    EXPECT_EQ(probe("engine.AddAnim('a', 'm', 1, " + deep_65 + ")"),
              "TypeError: AddAnim: script must be a list");
    // A list that contains itself is refused with the same message as one nested too deep, for
    // both AddAnim and Connect.
    EXPECT_EQ(probe("engine.AddAnim('a', 'm', 1, (lambda l: l.append(l) or l)([]))"),
              "TypeError: AddAnim: script must be a list");
    EXPECT_EQ(probe("engine.Connect('a', (lambda l: l.append(l) or l)([1]))"),
              "TypeError: Connect: second arg must be a list");
    // Only the two accepted calls add records: SetFocus with 1e6 and AddAnim with deep_64.
    EXPECT_EQ(recorder_.calls.size(), records + 2);
    // Walks down the first item at each level of the last record's script argument until it meets
    // a non-list or an empty list. The innermost list of deep_64 is empty, so the count stops at
    // 64, confirming that the whole nesting was recorded.
    int depth = 0;
    const DialogValue* value = &recorder_.calls.back().args.back();
    while (value->kind == DialogValue::Kind::List) {
        ++depth;
        if (value->items.empty()) break;
        value = &value->items[0];
    }
    EXPECT_EQ(depth, 64);
    // No probe above reached the script error log; each refusal came back as a TypeError.
    EXPECT_EQ(script_errors(), 0) << log_.dump();
}

}  // namespace
}  // namespace tamrel::bindings::call_recorder
