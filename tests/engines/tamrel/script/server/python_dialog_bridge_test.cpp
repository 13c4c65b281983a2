// The Python side of saved script variables in a game's script process, tested in this program's own
// process (one case a process): the conversions between Python values and dialog values. Live values,
// cue scripts and the dialog calls through the process are tested on the program's side
// (host/remote_values_test.cpp, host/python_dialog_script_host_test.cpp).
#include "engines/tamrel/script/server/python_dialog_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/server/python_host.h"
#include "format_writers/script_folder_writer.h"
#include "support/dialog_values.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::script::bridge {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using velkoran::test::LogRecorder;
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

}  // namespace
}  // namespace tamrel::script::bridge
