/*
 * Tests the conversion between engine DialogValues and ScriptValues exchanged with the script
 * process. to_script_value followed by from_script_value returns the original value.
 * from_script_value refuses, as a whole, values that contain None, bools, bytes, objects, inexact
 * types or keys like these, or that go past the depth and count limits.
 * module_state_from_script_value accepts only lists shaped as [module name, [[global name,
 * value]...]].
 */
#include "engines/tamrel/script/dialog/script_value_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/dialog_values.h"

namespace tamrel::conversion {
namespace {

using script::ModuleStateList;
using script::channel::ScriptValue;
using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

ScriptValue subclass(ScriptValue value) {
    // Marks the value as an instance of an inexact type named "Sub", which from_script_value must
    // refuse.
    value.exact = false;
    value.type = "Sub";
    return value;
}

// The engine's own values cross whole and come back as they were (a float as its 32-bit value).
TEST(ScriptValueConversionTest, EngineValuesComeBackAsTheyWere) {
    const DialogValue values[] = {
        I(-(1ll << 40)),
        S("ёж"),
        DialogValue::make_float(0.1f),
        L({}),
        L({I(1), L({S("a"), DialogValue::make_tuple({I(2)})})}),
        DialogValue::make_dict({{S("k"), L({I(1)})}, {I(3), DialogValue::make_float(2.5f)}}),
    };
    for (const DialogValue& value : values) {
        const std::optional<DialogValue> back = from_script_value(to_script_value(value));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, value);
    }
    // A float crosses as its 32-bit value widened to double, not as the double 0.1.
    EXPECT_EQ(to_script_value(DialogValue::make_float(0.1f)), ScriptValue::real(static_cast<double>(0.1f)));
}

// What the script process answers is taken only as plain data of exact types within the bounds.
TEST(ScriptValueConversionTest, OnlyPlainDataOfExactTypesComesIn) {
    ScriptValue deepest = ScriptValue::integer(1);
    // kMaxDialogValueDepth lists around an int are accepted. One more list, in the "too deep"
    // case, is refused.
    for (int i = 0; i < kMaxDialogValueDepth; ++i)
        deepest = ScriptValue::list({deepest});
    struct Case {
        const char* name;
        ScriptValue value;
        bool converts;
    };
    const Case cases[] = {
        {"deepest", deepest, true},
        {"too deep", ScriptValue::list({deepest}), false},
        {"too many",
         ScriptValue::list(std::vector<ScriptValue>(kMaxDialogValueCount, ScriptValue::integer(1))), false},
        {"None", ScriptValue::none(), false},
        {"bool", ScriptValue::boolean(false), false},
        {"bytes", ScriptValue::bytes("x"), false},
        {"object", ScriptValue::object(1, "function", true), false},
        {"subclass of int", subclass(ScriptValue::integer(1)), false},
        {"subclass in a list", ScriptValue::list({subclass(ScriptValue::list({}))}), false},
        {"a dict key that is None", ScriptValue::dict({ScriptValue::none(), ScriptValue::integer(1)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_script_value(c.value).has_value(), c.converts);
    }
}

// A save's globals travel as [module name, [[global name, value]...]]: anything else is no list of them.
TEST(ScriptValueConversionTest, ModuleStatesTravelAsListsOfNamesAndValues) {
    const ModuleStateList list{{{"init", {{"ab", I(1)}, {"items", L({S("x")})}}}, {"level1", {}}}};
    EXPECT_EQ(module_state_from_script_value(to_script_value(list)), list);
    // An empty list of modules round-trips to an empty list, not to nullopt.
    EXPECT_EQ(module_state_from_script_value(to_script_value(ModuleStateList{})), ModuleStateList{});

    const auto module = [](ScriptValue name, ScriptValue globals) {
        return ScriptValue::list({name, globals});
    };
    const auto global = [](ScriptValue name, ScriptValue value) { return ScriptValue::list({name, value}); };
    const ScriptValue good_global = global(ScriptValue::str("ab"), ScriptValue::integer(1));
    // In order, these are: not a list, a tuple, a module that is not a pair, a name that is an
    // int, globals that are None, a global that is not a pair, a global name that is an int, a
    // global value of None after a good global, and a module entry with three items.
    const ScriptValue malformed[] = {
        ScriptValue::none(),
        ScriptValue::tuple({}),
        ScriptValue::list({ScriptValue::str("init")}),
        ScriptValue::list({module(ScriptValue::integer(1), ScriptValue::list({}))}),
        ScriptValue::list({module(ScriptValue::str("init"), ScriptValue::none())}),
        ScriptValue::list({module(ScriptValue::str("init"), ScriptValue::list({ScriptValue::str("ab")}))}),
        ScriptValue::list(
            {module(ScriptValue::str("init"),
                    ScriptValue::list({global(ScriptValue::integer(5), ScriptValue::integer(1))}))}),
        ScriptValue::list(
            {module(ScriptValue::str("init"),
                    ScriptValue::list({good_global, global(ScriptValue::str("x"), ScriptValue::none())}))}),
        ScriptValue::list(
            {ScriptValue::list({ScriptValue::str("init"), ScriptValue::list({}), ScriptValue::none()})}),
    };
    for (const ScriptValue& value : malformed) {
        // Any malformed part gives nullopt for the whole input, never a partial list.
        EXPECT_EQ(module_state_from_script_value(value), std::nullopt);
    }
}

}  // namespace
}  // namespace tamrel::conversion
