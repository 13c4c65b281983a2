// The engine module's converters from script arguments to engine values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/script/host/python_host.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "support/dialog_values.h"

namespace tamrel::bindings {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

namespace py = script::py;

class ConvertersTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.init("", false)); }

    // The value of a Python expression.
    py::Ref eval(const std::string& expression) {
        std::string error;
        EXPECT_TRUE(host_.exec_string("__value = " + expression, &error)) << error;
        return py::namespace_get(py::get_module("__main__").get(), "__value");
    }

    script::PythonHost host_;
};

TEST_F(ConvertersTest, ValuesOfIntsStrsAndNestedLists) {
    DialogValue target;
    ASSERT_TRUE(EngineModule::to_dialog_value(eval("[1, 's', [2, [3]]]").get(), target));
    EXPECT_EQ(target, L({I(1), S("s"), L({I(2), L({I(3)})})}));
    ASSERT_TRUE(EngineModule::to_dialog_value(eval("2**40").get(), target));
    EXPECT_EQ(target, I(std::int64_t{1} << 40));
    ASSERT_TRUE(EngineModule::to_dialog_value(eval("-2**64 - 1").get(), target));
    EXPECT_EQ(target, I(-1)) << "the low 64 bits";

    // Success replaces everything the target held.
    target = S("old");
    target.entries.emplace_back(I(1), I(2));
    target.float_value = 2.5f;
    ASSERT_TRUE(EngineModule::to_dialog_value(eval("7").get(), target));
    EXPECT_EQ(target, I(7));
}

TEST_F(ConvertersTest, ValuesOfOtherShapesFailAndLeaveTheTarget) {
    for (const char* expression : {"None", "True", "1.5", "(1, 2)", "{1: 2}", "[1, 2.5]", "[[1], [True]]",
                                   "b'x'", "object()", "(lambda l: l.append(l) or l)([])"}) {
        SCOPED_TRACE(expression);
        DialogValue target = L({I(9)});
        EXPECT_FALSE(EngineModule::to_dialog_value(eval(expression).get(), target));
        EXPECT_EQ(target, L({I(9)}));
    }
    DialogValue target;
    EXPECT_FALSE(EngineModule::to_dialog_value(nullptr, target));
}

TEST_F(ConvertersTest, ListsNestOnlyAsDeepAsASaveGameKeepsThem) {
    const auto nested = [](int depth) { return std::string(depth, '[') + "5" + std::string(depth, ']'); };
    DialogValue target;
    ASSERT_TRUE(EngineModule::to_dialog_value(eval(nested(kMaxDialogValueDepth)).get(), target));
    int depth = 0;
    for (const DialogValue* value = &target; value->kind == DialogValue::Kind::List; value = &value->items[0])
        ++depth;
    EXPECT_EQ(depth, kMaxDialogValueDepth);
    EXPECT_FALSE(EngineModule::to_dialog_value(eval(nested(kMaxDialogValueDepth + 1)).get(), target));
    // Far deeper than any stack would take, built without the parser.
    EXPECT_FALSE(EngineModule::to_dialog_value(
        eval("__import__('functools').reduce(lambda a, _: [a], range(100000), [])").get(), target));
    // Forty shared lists that would unfold into 2^40 values: refused once kMaxDialogValueCount are made.
    EXPECT_FALSE(EngineModule::to_dialog_value(
        eval("__import__('functools').reduce(lambda a, _: [a, a], range(40), 5)").get(), target));
}

TEST_F(ConvertersTest, IntListsKeepTheLow32Bits) {
    std::vector<std::int32_t> target{9};
    ASSERT_TRUE(EngineModule::to_int_list(eval("[2**32 + 5, -1, 2**31]").get(), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{5, -1, INT32_MIN}));
    target = {9};
    EXPECT_FALSE(EngineModule::to_int_list(eval("(1, 2)").get(), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{9})) << "not a list: untouched";
    EXPECT_FALSE(EngineModule::to_int_list(eval("[1, 2, 'x', 4]").get(), target));
    EXPECT_EQ(target, (std::vector<std::int32_t>{1, 2})) << "the ints before the failing item";
    EXPECT_FALSE(EngineModule::to_int_list(eval("[True]").get(), target));
}

TEST_F(ConvertersTest, EightIntListsExactly) {
    std::vector<std::vector<std::int32_t>> target(10, std::vector<std::int32_t>{7});
    ASSERT_TRUE(
        EngineModule::to_eight_int_lists(eval("[[1, 2], [], [], [], [], [], [], [3]]").get(), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::int32_t>>{{1, 2}, {}, {}, {}, {}, {}, {}, {3}}));
    for (const char* expression :
         {"[[]] * 7", "[[]] * 9", "([],) * 8", "[[1], [], [], [], [], [], [], ['x']]"}) {
        SCOPED_TRACE(expression);
        EXPECT_FALSE(EngineModule::to_eight_int_lists(eval(expression).get(), target));
    }
}

TEST_F(ConvertersTest, StringListsKeepTheRowsBeforeAFailure) {
    std::vector<std::vector<std::string>> target;
    ASSERT_TRUE(EngineModule::to_string_lists(eval("[['a'], [], ['b', 'c']]").get(), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}, {}, {"b", "c"}}));
    EXPECT_FALSE(EngineModule::to_string_lists(eval("[['a'], ['b', 1], ['c']]").get(), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}}));
    EXPECT_FALSE(EngineModule::to_string_lists(eval("[['a'], 'b']").get(), target));
    EXPECT_EQ(target, (std::vector<std::vector<std::string>>{{"a"}}));
    EXPECT_FALSE(EngineModule::to_string_lists(eval("'ab'").get(), target));
}

}  // namespace
}  // namespace tamrel::bindings
