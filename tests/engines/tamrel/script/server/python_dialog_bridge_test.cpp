// The Python side of the dialog values in a game's script process, tested in this program's own
// process (one case a process): live Python values read as dialog values, cue scripts made from them,
// and the conversions between Python values and dialog values. The dialog calls through the process are
// tested on the program's side (host/python_dialog_script_host_test.cpp).
#include "engines/tamrel/script/server/python_dialog_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/server/python_host.h"
#include "format_writers/script_folder_writer.h"
#include "support/deadline.h"
#include "support/dialog_values.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/temp_dir.h"

namespace tamrel::script::bridge {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using namespace std::chrono_literals;
using Kind = DialogValue::Kind;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::run_with_deadline;
using velkoran::test::ScriptFolderWriter;
using velkoran::test::TempDir;

// A game's module, whose namespace the values are made in as game code makes them.
constexpr const char* kInit = "level = 1\n";

class PythonDialogBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writer_.write_raw("ScriptsPy3/init.py", kInit);
        ASSERT_TRUE(host_.init((dir_.path() / "ScriptsPy3").string(), false));
        std::string error;
        ASSERT_TRUE(host_.import_module("init", &error)) << error;
    }
    void TearDown() override { reset_profile_state_for_testing(); }

    // The value of a Python expression, evaluated in the game's "init" module.
    py::Ref eval(const std::string& expression) {
        py::Ref module = py::get_module("init");
        std::string error;
        EXPECT_TRUE(py::exec_source("__value = " + expression, "<test>", module.get(), &error)) << error;
        py::Ref value = py::namespace_get(module.get(), "__value");
        py::namespace_del(module.get(), "__value");
        return value;
    }
    // Whether a Python expression (over init's globals and `v`) is true.
    bool holds(const std::string& expression, const py::Ref& v = {}) {
        py::Ref module = py::get_module("init");
        py::namespace_set(module.get(), "v", v ? v : py::none());
        const bool result = eval(expression).get() == eval("True").get();
        py::namespace_del(module.get(), "v");
        return result;
    }

    TempDir dir_{"velkoran-dialog-bridge"};
    ScriptFolderWriter writer_{dir_.path()};
    LogRecorder log_;
    PythonHost host_;
};

TEST_F(PythonDialogBridgeTest, BackendReadsExactTypesOnly) {
    struct Case {
        const char* expression;
        Kind kind;
        std::int64_t as_int;
        std::string as_string;
        std::int32_t length;
    };
    const Case cases[] = {
        {"[1, 2]", Kind::List, 0, "", 2},
        {"(1, 2, 3)", Kind::Tuple, 0, "", 3},
        {"'text'", Kind::Text, 0, "text", 0},
        {"'a\\0b'", Kind::Text, 0, "a", 0},
        {"'ёж'", Kind::Text, 0, "ёж", 0},
        {"1.5", Kind::Float, 0, "", 0},
        {"{1: 2}", Kind::Dict, 0, "", 0},
        {"2**40", Kind::Int, 1099511627776, "", 0},
        {"-2**64 - 1", Kind::Int, -1, "", 0},
        {"True", Kind::Int, 0, "", 0},
        {"None", Kind::Int, 0, "", 0},
        {"type('L', (list,), {})([1])", Kind::Int, 0, "", 0},
        // Game code's str is Python 1.5's function; the type is type('').
        {"type('S', (type(''),), {})('x')", Kind::Int, 0, "", 0},
    };
    const PythonDialogBackend& backend = PythonDialogBackend::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const py::Ref value = eval(c.expression);
        EXPECT_EQ(backend.kind(value.get()), c.kind);
        EXPECT_EQ(backend.as_int(value.get()), c.as_int);
        EXPECT_EQ(backend.as_string(value.get()), c.as_string);
        EXPECT_EQ(backend.length(value.get()), c.length);
    }
    EXPECT_FALSE(PythonDialogBackend::ref(nullptr).complete());
    EXPECT_FALSE(PythonDialogBackend::ref(eval("None").get()).complete());
    EXPECT_FALSE(PythonDialogBackend::own(eval("None").get()));
    const DialogValue stored = I(1);
    EXPECT_EQ(PythonDialogBackend::value_of(NativeDialogBackend::ref(stored)), nullptr);
}

TEST_F(PythonDialogBridgeTest, ItemsStayValidWhileTheirContainerHoldsThem) {
    const py::Ref list = eval("[[1, 'a'], 'b']");
    const DialogValueRef ref = PythonDialogBackend::ref(list.get());
    ASSERT_EQ(ref.value, list.get());
    const DialogValueRef first = ref.item(0);
    EXPECT_EQ(PythonDialogBackend::value_of(first), py::borrowed_item(list.get(), 0));
    EXPECT_EQ(first.item(1).as_string(), "a");
    EXPECT_EQ(ref.item(2).value, nullptr);
    EXPECT_EQ(ref.item(2).backend, &PythonDialogBackend::instance());
    // The list grows (its storage moves); the item handle still reads its item.
    py::namespace_set(py::get_module("init").get(), "grown", list);
    eval("grown.extend(range(10000))");
    EXPECT_EQ(first.length(), 2);
    EXPECT_EQ(first.item(0).as_int(), 1);
    EXPECT_EQ(ref.length(), 10002);
}

// Run under AddressSanitizer: an item its container dropped is still read through a hold on it.
TEST_F(PythonDialogBridgeTest, AHeldItemOutlivesItsPlaceInTheList) {
    py::namespace_set(py::get_module("init").get(), "entries", eval("[[1, 'Sound\\\\a.wav' + 'x'], 2]"));
    const DialogValueRef first = PythonDialogBackend::ref(eval("entries").get()).item(0);
    std::shared_ptr<void> held = first.hold();
    ASSERT_NE(held, nullptr);
    eval("entries.pop(0)");
    EXPECT_EQ(first.length(), 2);
    EXPECT_EQ(first.item(1).as_string(), "Sound\\a.wavx");
    held.reset();
    EXPECT_EQ(NativeDialogBackend::ref(DialogValue::make_int(1)).hold(), nullptr)
        << "stored values own theirs";
    EXPECT_EQ(DialogValueRef{}.hold(), nullptr);
}

TEST_F(PythonDialogBridgeTest, ValuesFromPython) {
    struct Case {
        const char* expression;
        std::optional<DialogValue> value;  // none: the conversion fails
    };
    const Case cases[] = {
        {"{1: 'a', 'b': [2]}", DialogValue::make_dict({{I(1), S("a")}, {S("b"), L({I(2)})}})},
        {"2**40", I(1099511627776)},
        {"2**64 + 3", I(3)},
        {"0.1", DialogValue::make_float(0.1f)},
        {"['x', [1.5, {}]]", L({S("x"), L({DialogValue::make_float(1.5f), DialogValue::make_dict({})})})},
        {"[1, True]", std::nullopt},
        {"None", std::nullopt},
        {"True", std::nullopt},
        {"len", std::nullopt},
        {"{1: None}", std::nullopt},
        {"{(1,): 2}", std::nullopt},  // a tuple key needs the tuple byte
        {"(1, 2)", std::nullopt},
        {"[(1, 2)]", std::nullopt},
        {"type('L', (list,), {})([1])", std::nullopt},
        {"(lambda l: l.append(l) or l)([])", std::nullopt},
        {"__import__('functools').reduce(lambda a, _: [a], range(64), 5)",
         [] {
             DialogValue deep = I(5);
             for (int i = 0; i < 64; ++i)
                 deep = L({deep});
             return deep;
         }()},
        {"__import__('functools').reduce(lambda a, _: [a], range(65), 5)", std::nullopt},
        {"__import__('functools').reduce(lambda a, _: {1: a}, range(65), 5)", std::nullopt},
        {"__import__('functools').reduce(lambda a, _: [a, a], range(40), 5)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        DialogValue out = S("untouched");
        const bool ok = dialog_value_from_python(eval(c.expression).get(), out);
        EXPECT_EQ(ok, c.value.has_value());
        EXPECT_EQ(out, c.value.value_or(S("untouched")));
    }
    DialogValue out;
    EXPECT_FALSE(dialog_value_from_python(nullptr, out));

    // Tuples convert only for a game whose profile allows them.
    set_script_value_format({1, 1});
    ASSERT_TRUE(dialog_value_from_python(eval("{(1,): (2, 'x')}").get(), out));
    EXPECT_EQ(out, DialogValue::make_dict(
                       {{DialogValue::make_tuple({I(1)}), DialogValue::make_tuple({I(2), S("x")})}}));
}

TEST_F(PythonDialogBridgeTest, ValuesToPython) {
    struct Case {
        DialogValue value;
        const char* expected;  // a Python expression equal to the result
    };
    const Case cases[] = {
        {I(-(1ll << 40)), "-2**40"},
        {DialogValue::make_float(0.1f), "0.10000000149011612"},
        {S("ёж"), "'ёж'"},
        {S("\xff"), "'\\ufffd'"},
        {L({I(1), L({S("a")})}), "[1, ['a']]"},
        {DialogValue::make_tuple({I(1), S("b")}), "(1, 'b')"},
        {DialogValue::make_dict({{I(1), S("a")}, {I(1), S("b")}, {S("k"), L({})}}), "{1: 'b', 'k': []}"},
        // A key Python cannot hash drops its entry.
        {DialogValue::make_dict({{L({}), I(1)}, {I(2), I(3)}}), "{2: 3}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const py::Ref value = dialog_value_to_python(c.value);
        ASSERT_TRUE(value);
        EXPECT_TRUE(holds(std::string("type(v) is type(") + c.expected + ") and v == " + c.expected, value));
    }
    EXPECT_TRUE(
        holds("repr(v) == '0.10000000149011612'", dialog_value_to_python(DialogValue::make_float(0.1f))));
    EXPECT_FALSE(py::exception_pending());

    // What converts one way comes back the other.
    set_script_value_format({1, 1});
    const DialogValue round = DialogValue::make_dict(
        {{S("list"), L({I(1), DialogValue::make_float(2.5f), DialogValue::make_tuple({S("t")})})},
         {I(3), S("x")}});
    DialogValue back;
    ASSERT_TRUE(dialog_value_from_python(dialog_value_to_python(round).get(), back));
    EXPECT_EQ(back, round);
}

TEST_F(PythonDialogBridgeTest, CueScriptsKeepTheirPythonValue) {
    const py::Ref cues = eval("[[10, -1, 'x', 5], [20, 2, 'y', 'z'], 'not a cue']");
    std::shared_ptr<DialogScript> script = make_dialog_script(cues.get());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->cues, (std::vector<FrameCue>{{10, -1, "x", "", 5}, {20, 2, "y", "z", 0}}));
    EXPECT_EQ(script->value, DialogValue()) << "read live while the script lives";
    EXPECT_EQ(PythonDialogBackend::value_of(script->value_ref()), cues.get());
    EXPECT_EQ(get_list_value(*script), cues) << "GetList answers the very object";

    const py::Ref number = eval("7");
    std::shared_ptr<DialogScript> plain = make_dialog_script(number.get());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->cues.empty());
    EXPECT_EQ(plain->value_ref().as_int(), 7);

    for (const char* refused : {"None", "[1, 2.5]", "(1, 2)", "{}", "True"})
        EXPECT_FALSE(make_dialog_script(eval(refused).get())) << refused;
    EXPECT_FALSE(make_dialog_script(nullptr));

    // Scripts without a live value answer new values: the stored one, else the cues.
    DialogScript stored;
    stored.value = L({S("a"), I(1)});
    EXPECT_TRUE(holds("v == ['a', 1]", get_list_value(stored)));
    stored.cues = {{1, -2, "n", "", 3}};
    EXPECT_TRUE(holds("v == [[1, -2, 'n', 3]]", get_list_value(stored)));
}

TEST_F(PythonDialogBridgeTest, ACueScriptKeepsItsListThroughASaveGame) {
    const py::Ref cues = eval("[[10, -1, 'x', 5], [20, 2, 'y', 'z']]");
    MemoryWriteStream out;
    ASSERT_TRUE(make_dialog_script(cues.get())->save(out));
    const std::vector<std::uint8_t> saved = out.bytes;
    MemoryReadStream before(saved);
    EXPECT_FALSE(DialogScript::load(before)->live.complete()) << "no hook installed yet";

    install_dialog_load_hook();
    MemoryReadStream in(saved);
    std::shared_ptr<DialogScript> loaded = DialogScript::load(in);
    ASSERT_TRUE(loaded->live.complete());
    EXPECT_EQ(loaded->live.backend, &PythonDialogBackend::instance());
    EXPECT_TRUE(loaded->keep_alive);
    const py::Ref list = get_list_value(*loaded);
    EXPECT_TRUE(holds("v == [[10, -1, 'x', 5], [20, 2, 'y', 'z']]", list));
    EXPECT_NE(list, cues) << "a new list equal to the old one";

    // Only lists come back live.
    MemoryWriteStream number;
    ASSERT_TRUE(DialogValue::make_int(3).save(number));
    MemoryReadStream number_in(number.bytes);
    EXPECT_FALSE(DialogScript::load(number_in)->live.complete());

    // With the hook off the same save is read through the native backend.
    set_live_hook_enabled(false);
    MemoryReadStream again(saved);
    std::shared_ptr<DialogScript> native = DialogScript::load(again);
    EXPECT_FALSE(native->live.complete());
    EXPECT_EQ(native->value_ref().backend, &NativeDialogBackend::instance());
    EXPECT_EQ(native->value_ref().item(1).item(3).as_string(), "z");
    DialogScript::set_load_hook({});
}

TEST_F(PythonDialogBridgeTest, ALiveListThatComesToHoldItselfStillSaves) {
    const py::Ref live = eval("[1, 2]");
    std::shared_ptr<DialogScript> script = make_dialog_script(live.get());
    ASSERT_TRUE(script);
    py::namespace_set(py::get_module("init").get(), "cycle", live);
    eval("cycle.append(cycle)");
    MemoryWriteStream out;
    run_with_deadline(10s, [&] { ASSERT_TRUE(script->save(out)); });
    MemoryReadStream in(out.bytes);
    const DialogValue back = DialogValue::load(in);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back.items.size(), 3u);
    EXPECT_EQ(back.items[0], I(1));
    eval("cycle.clear()");  // lets the collector free the cycle
}

}  // namespace
}  // namespace tamrel::script::bridge
