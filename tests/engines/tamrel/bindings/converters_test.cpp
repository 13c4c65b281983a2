// The engine module's converters from script arguments to engine values: the values as they arrive
// from a game's script process, and what the process makes of Python values on their way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/bindings/process_values.h"
#include "support/dialog_values.h"

namespace tamrel::bindings {
namespace {

using script::channel::ScriptValue;
using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

// The helpers vi, vs and vl build exact int, str and list values, so the cases below stay short
// and readable next to the Python text they stand for.
ScriptValue vi(std::int64_t value) {
    return ScriptValue::integer(value);
}
ScriptValue vs(std::string text) {
    return ScriptValue::str(std::move(text));
}
ScriptValue vl(std::vector<ScriptValue> items) {
    return ScriptValue::list(std::move(items));
}
// A value of a subclass: its base's kind, not exact.
ScriptValue sub(ScriptValue value, std::string type) {
    // The converters refuse any value whose exact flag is false, even when its kind would
    // otherwise pass, as the subclass cases in the tests below show.
    value.exact = false;
    value.type = std::move(type);
    return value;
}

// Nesting converts shape for shape, and 2^40 comes through whole, so dialog ints carry more than
// 32 bits.
TEST(ConvertersTest, ValuesOfIntsStrsAndNestedLists) {
    DialogValue target;
    ASSERT_TRUE(EngineModule::to_dialog_value(vl({vi(1), vs("s"), vl({vi(2), vl({vi(3)})})}), target));
    EXPECT_EQ(target, L({I(1), S("s"), L({I(2), L({I(3)})})}));
    ASSERT_TRUE(EngineModule::to_dialog_value(vi(std::int64_t{1} << 40), target));
    EXPECT_EQ(target, I(std::int64_t{1} << 40));

    // Success replaces everything the target held.
    target = S("old");
    // The extra entries and float value make the equality at the end prove that success clears
    // every field, not just the kind and the int.
    target.entries.emplace_back(I(1), I(2));
    target.float_value = 2.5f;
    ASSERT_TRUE(EngineModule::to_dialog_value(vi(7), target));
    EXPECT_EQ(target, I(7));
}

// Every case starts from the target [9] and must leave it unchanged, even when the bad item sits
// deep inside, as in [[1], [True]]. Bool is refused even though Python's bool is an int subclass.
TEST(ConvertersTest, ValuesOfOtherShapesFailAndLeaveTheTarget) {
    const struct {
        const char* name;
        ScriptValue value;
    } cases[] = {
        {"None", ScriptValue::none()},
        {"True", ScriptValue::boolean(true)},
        {"1.5", ScriptValue::real(1.5)},
        {"(1, 2)", ScriptValue::tuple({vi(1), vi(2)})},
        {"{1: 2}", ScriptValue::dict({vi(1), vi(2)})},
        {"[1, 2.5]", vl({vi(1), ScriptValue::real(2.5)})},
        {"[[1], [True]]", vl({vl({vi(1)}), vl({ScriptValue::boolean(true)})})},
        {"b'x'", ScriptValue::bytes("x")},
        {"object()", ScriptValue::object(5, "object", false)},
        {"a subclass of int", sub(vi(1), "MyInt")},
        {"a subclass of str", sub(vs("a"), "MyStr")},
        {"a list subclass inside", vl({sub(vl({vi(1)}), "MyList")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogValue target = L({I(9)});
        EXPECT_FALSE(EngineModule::to_dialog_value(c.value, target));
        EXPECT_EQ(target, L({I(9)}));
    }
}

TEST(ConvertersTest, ListsNestOnlyAsDeepAsASaveGameKeepsThem) {
    // Wraps 5 in one-item lists depth times, so depth 3 gives [[[5]]].
    const auto nested = [](int depth) {
        ScriptValue value = vi(5);
        for (int i = 0; i < depth; ++i)
            value = vl({value});
        return value;
    };
    DialogValue target;
    ASSERT_TRUE(EngineModule::to_dialog_value(nested(kMaxDialogValueDepth), target));
    // Counts list levels by following the first item until a non-list is reached. The int leaf is
    // not counted, so the limit applies to list levels only.
    int depth = 0;
    for (const DialogValue* value = &target; value->kind == DialogValue::Kind::List; value = &value->items[0])
        ++depth;
    EXPECT_EQ(depth, kMaxDialogValueDepth);
    // One level past the limit fails.
    EXPECT_FALSE(EngineModule::to_dialog_value(nested(kMaxDialogValueDepth + 1), target));
    // More values than a save keeps.
    EXPECT_FALSE(EngineModule::to_dialog_value(
        vl(std::vector<ScriptValue>(static_cast<std::size_t>(kMaxDialogValueCount) + 1, vi(1))), target));
}

// Each int keeps only its low 32 bits. For example, 2^32 + 5 becomes 5, 2^31 wraps to INT32_MIN,
// and -1 stays -1.
TEST(ConvertersTest, IntListsKeepTheLow32Bits) {
    std::vector<std::int32_t> target{9};
    ASSERT_TRUE(EngineModule::to_int_list(
        vl({vi((std::int64_t{1} << 32) + 5), vi(-1), vi(std::int64_t{1} << 31)}), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{5, -1, INT32_MIN}));
    target = {9};
    // A tuple is refused before the target is touched, so the earlier 9 survives.
    EXPECT_FALSE(EngineModule::to_int_list(ScriptValue::tuple({vi(1), vi(2)}), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{9})) << "not a list: untouched";
    // Here the target is cleared and then filled item by item. A failure at 'x' therefore leaves
    // {1, 2} and drops the old 9, unlike to_dialog_value.
    EXPECT_FALSE(EngineModule::to_int_list(vl({vi(1), vi(2), vs("x"), vi(4)}), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{1, 2})) << "the ints before the failing item";
    // Bool items and a list subclass are refused here too.
    EXPECT_FALSE(EngineModule::to_int_list(vl({ScriptValue::boolean(true)}), target));
    EXPECT_FALSE(EngineModule::to_int_list(sub(vl({vi(1)}), "MyList"), target));
}

TEST(ConvertersTest, EightIntListsExactly) {
    // The target starts with ten rows of {7} and must end with exactly the eight given rows, so it
    // is resized rather than appended to.
    std::vector<std::vector<std::int32_t>> target(10, std::vector<std::int32_t>{7});
    ASSERT_TRUE(EngineModule::to_eight_int_lists(
        vl({vl({vi(1), vi(2)}), vl({}), vl({}), vl({}), vl({}), vl({}), vl({}), vl({vi(3)})}), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::int32_t>>{{1, 2}, {}, {}, {}, {}, {}, {}, {3}}));
    const struct {
        const char* name;
        ScriptValue value;
    } cases[] = {
        {"[[]] * 7", vl(std::vector<ScriptValue>(7, vl({})))},
        {"[[]] * 9", vl(std::vector<ScriptValue>(9, vl({})))},
        {"([],) * 8", ScriptValue::tuple(std::vector<ScriptValue>(8, vl({})))},
        {"[[1], [], [], [], [], [], [], ['x']]",
         vl({vl({vi(1)}), vl({}), vl({}), vl({}), vl({}), vl({}), vl({}), vl({vs("x")})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven or nine rows, a tuple as the outer value, or a non-int in any row all fail. The
        // target's state after a failure is not checked.
        EXPECT_FALSE(EngineModule::to_eight_int_lists(c.value, target));
    }
}

TEST(ConvertersTest, StringListsKeepTheRowsBeforeAFailure) {
    std::vector<std::vector<std::string>> target;
    ASSERT_TRUE(EngineModule::to_string_lists(vl({vl({vs("a")}), vl({}), vl({vs("b"), vs("c")})}), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}, {}, {"b", "c"}}));
    // The second row fails at the int. Only the complete first row is kept, and the partial row
    // {"b"} is dropped.
    EXPECT_FALSE(
        EngineModule::to_string_lists(vl({vl({vs("a")}), vl({vs("b"), vi(1)}), vl({vs("c")})}), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}}));
    // A row that is a bare str is not a list, so the rows before it stay.
    EXPECT_FALSE(EngineModule::to_string_lists(vl({vl({vs("a")}), vs("b")}), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}}));
    // A str on its own is refused rather than read as a sequence of characters.
    EXPECT_FALSE(EngineModule::to_string_lists(vs("ab"), target));
}

// What a game's script process hands over of Python values, as the converters then take it.
class ConvertersFromTheProcessTest : public ::testing::Test {
  protected:
    // An assert failing in SetUp ends the test before its body runs, so no case runs against a
    // process that did not start.
    void SetUp() override { ASSERT_TRUE(values_.started()); }
    // of takes a Python expression as text and yields the ScriptValue the process hands over for
    // it.
    test::ProcessValues values_;
};

// -2**64 - 1 keeps its low 64 bits, 2^64 - 1, which reads as -1 when signed. By contrast, 2**32 +
// 5 stays whole here, because only to_int_list cuts to 32 bits.
TEST_F(ConvertersFromTheProcessTest, IntsKeepTheirLow64BitsAndExactTypesOnly) {
    const struct {
        const char* expression;
        bool converts;
        DialogValue value;
    } cases[] = {
        {"[1, 's', [2, [3]]]", true, L({I(1), S("s"), L({I(2), L({I(3)})})})},
        {"2**40", true, I(std::int64_t{1} << 40)},
        {"-2**64 - 1", true, I(-1)},  // the low 64 bits
        {"[2**32 + 5]", true, L({I((std::int64_t{1} << 32) + 5)})},
        {"None", false, {}},
        {"True", false, {}},
        {"1.5", false, {}},
        {"(1, 2)", false, {}},
        {"{1: 2}", false, {}},
        {"[1, 2.5]", false, {}},
        {"[[1], [True]]", false, {}},
        {"b'x'", false, {}},
        {"object()", false, {}},
        {"type('MyInt', (int,), {})(3)", false, {}},
        {"[type('MyList', (list,), {})([1])]", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        DialogValue target = L({I(9)});
        // The result must match converts, and the target is checked either way: it holds the
        // expected value on success and the untouched [9] on failure.
        EXPECT_EQ(EngineModule::to_dialog_value(values_.of(c.expression), target), c.converts);
        EXPECT_EQ(target, c.converts ? c.value : L({I(9)}));
    }
}

// A list that holds itself, one far deeper than any stack would take and forty shared lists that would
// unfold into 2^40 values: the process stops its copy where the engine would refuse it.
TEST_F(ConvertersFromTheProcessTest, HostileListsAreRefusedWithoutUnfoldingThem) {
    // Builds nested list text, so depth 2 gives "[[5]]".
    const auto nested = [](int depth) { return std::string(depth, '[') + "5" + std::string(depth, ']'); };
    DialogValue target;
    ASSERT_TRUE(EngineModule::to_dialog_value(values_.of(nested(kMaxDialogValueDepth)), target));
    EXPECT_FALSE(EngineModule::to_dialog_value(values_.of(nested(kMaxDialogValueDepth + 1)), target));
    for (const char* expression : {"(lambda l: l.append(l) or l)([])",
                                   "__import__('functools').reduce(lambda a, _: [a], range(100000), [])",
                                   "__import__('functools').reduce(lambda a, _: [a, a], range(40), 5)"}) {
        SCOPED_TRACE(expression);
        // The target is reset for each expression, so the equality check below shows that the
        // refusal wrote nothing.
        target = L({I(9)});
        EXPECT_FALSE(EngineModule::to_dialog_value(values_.of(expression), target));
        EXPECT_EQ(target, L({I(9)}));
    }
}

}  // namespace
}  // namespace tamrel::bindings
