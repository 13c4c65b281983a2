// The rules of every engine function's arguments, walked row by row as the engine module holds calls to
// them: a call within every rule reaches the function, and each argument past its rule is refused with the
// function's TypeError before anything is recorded or done.
#include "engines/tamrel/script/channel/engine_argument_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/bindings/script_call_recorder.h"
#include "support/fake_script_host.h"
#include "support/log_recorder.h"

namespace tamrel::bindings {
namespace {

namespace channel = script::channel;
using channel::ArgumentKind;
using channel::ArgumentRule;
using channel::ScriptValue;

// A value every rule of that kind takes.
ScriptValue within(const ArgumentRule& rule) {
    // Each kind gets one value inside its rule, and the test then changes one argument at a time
    // away from this call. Name, File and NameOrInt share a string that has a backslash, a space
    // and non-ASCII UTF-8 letters, so multibyte text and path separators must pass the name rule.
    switch (rule.kind) {
        case ArgumentKind::Name:
        case ArgumentKind::File:
        case ArgumentKind::NameOrInt:
            return ScriptValue::str("Pics\\кадр 1.tif");
        case ArgumentKind::Text:
            // Text is not held to the name rule: 1000 bytes ending in a newline and an escape byte
            // must still be taken, where a name would be refused for either.
            return ScriptValue::str(std::string(1000, 'w') + "\n\x1b");
        case ArgumentKind::Int:
            // Int takes its upper bound and Real takes its lower bound, so the full call already
            // sits on one edge of each numeric rule.
            return ScriptValue::integer(rule.max);
        case ArgumentKind::Real:
            return ScriptValue::real(static_cast<double>(rule.min));
        case ArgumentKind::IntList:
            // The longest list the rule allows, rule.items entries, each at the lowest allowed
            // value.
            return ScriptValue::list(std::vector<ScriptValue>(rule.items, ScriptValue::integer(rule.min)));
        case ArgumentKind::EightLists:
            // Eight lists, each filled to rule.items entries, so every list is at its length limit
            // at once.
            return ScriptValue::list(std::vector<ScriptValue>(
                8, ScriptValue::list(std::vector<ScriptValue>(rule.items, ScriptValue::integer(1)))));
        case ArgumentKind::NameRows:
            // rule.items rows, each holding kMaxSurfaceNames one-byte names, so both length limits
            // are met together.
            return ScriptValue::list(
                std::vector<ScriptValue>(rule.items, ScriptValue::list(std::vector<ScriptValue>(
                                                         channel::kMaxSurfaceNames, ScriptValue::str("s")))));
        case ArgumentKind::Cues:
            // One cue with four items: two ints, a name and an int.
            return ScriptValue::list(
                {ScriptValue::list({ScriptValue::integer(1), ScriptValue::integer(0),
                                    ScriptValue::str("$Done"), ScriptValue::integer(1)})});
        // The test stops collecting arguments at the first Absent rule, so this value never
        // reaches a call there.
        case ArgumentKind::Absent:
            break;
    }
    return ScriptValue::none();
}

// The values at the rule's edges, which it takes too.
std::vector<ScriptValue> edges(const ArgumentRule& rule) {
    // The edges are checked only through engine_argument_refusal, so nothing is recorded for them.
    // A 255-byte name and an empty name are both accepted. NameOrInt, Text and the list kinds fall
    // to the default and get no edge values.
    switch (rule.kind) {
        case ArgumentKind::Name:
        case ArgumentKind::File:
            return {ScriptValue::str(std::string(255, 'n')), ScriptValue::str("")};
        case ArgumentKind::Int:
            return {ScriptValue::integer(rule.min), ScriptValue::integer(rule.max)};
        case ArgumentKind::Real:
            // A Real rule also takes a plain int, here its upper bound, under the same range.
            return {ScriptValue::real(static_cast<double>(rule.max)), ScriptValue::integer(rule.max)};
        default:
            return {};
    }
}

// Values just past the rule, each with what the refusal says the argument must be.
struct Past {
    ScriptValue value;
    std::string must_be;
};

std::vector<Past> past(const ArgumentRule& rule) {
    // The tail of each name refusal. The full text is "<Function>(): <arg> must be " followed by
    // this.
    const std::string name_rule = "a name of at most 255 bytes without control characters";
    // Built from the rule's own bounds. With min -1000000 and max 1000000 this gives "from
    // -1000000 to 1000000".
    const std::string range = "from " + std::to_string(rule.min) + " to " + std::to_string(rule.max);
    using channel::argument::kHighest;
    using channel::argument::kLowest;
    std::vector<Past> values;
    switch (rule.kind) {
        case ArgumentKind::Name:
        case ArgumentKind::File:
        // Seven strings: one byte over the limit, far over the limit, an escape sequence, a
        // newline, a tab, DEL, and the two-byte UTF-8 form of a C1 control. NameOrInt refusals add
        // the int range after the name rule.
        case ArgumentKind::NameOrInt: {
            const std::string must_be =
                rule.kind == ArgumentKind::NameOrInt ? name_rule + ", or an int " + range : name_rule;
            for (const std::string& text :
                 {std::string(256, 'n'), std::string(65537, 'n'), std::string("a\x1b[2Jb"),
                  std::string("line\nforged"), std::string("tab\t"), std::string("del\x7f"),
                  std::string("c1 \xc2\x9b")})
                values.push_back({ScriptValue::str(text), must_be});
            break;
        }
        case ArgumentKind::Int:
            // A bound equal to kLowest or kHighest has no int just past it to try, so that side is
            // skipped.
            if (rule.min != kLowest)
                values.push_back({ScriptValue::integer(rule.min - 1), "an int " + range});
            if (rule.max != kHighest)
                values.push_back({ScriptValue::integer(rule.max + 1), "an int " + range});
            break;
        case ArgumentKind::Real:
            // NaN, both infinities and twice the upper bound are refused with the same text. The
            // int below the minimum after them shows that ints are judged by the Real range too.
            for (const double value :
                 {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), static_cast<double>(rule.max) * 2})
                values.push_back({ScriptValue::real(value), "a finite number " + range});
            values.push_back({ScriptValue::integer(rule.min - 1), "a finite number " + range});
            break;
        case ArgumentKind::IntList: {
            // The range is appended only when the lower bound is not kLowest, so a list with no
            // lower bound is refused with text that ends at "ints".
            const std::string must_be = "a list of at most " + std::to_string(rule.items) + " ints" +
                                        (rule.min != kLowest ? " " + range : std::string());
            // One entry more than the rule allows.
            values.push_back(
                {ScriptValue::list(std::vector<ScriptValue>(rule.items + 1, ScriptValue::integer(0))),
                 must_be});
            if (rule.max != kHighest) {
                // A short list whose second entry is just over the maximum, so the check must look
                // at values and not only at length.
                values.push_back(
                    {ScriptValue::list({ScriptValue::integer(0), ScriptValue::integer(rule.max + 1)}),
                     must_be});
            }
            break;
        }
        case ArgumentKind::EightLists: {
            // Only the eighth list is one entry too long, so the check has to reach the last index
            // and not stop at the first list.
            std::vector<ScriptValue> lists(8, ScriptValue::list({}));
            lists[7] = ScriptValue::list(std::vector<ScriptValue>(rule.items + 1, ScriptValue::integer(1)));
            values.push_back({ScriptValue::list(lists),
                              "a list of 8 lists of at most " + std::to_string(rule.items) + " ints"});
            break;
        }
        case ArgumentKind::NameRows: {
            const std::string must_be =
                "a list of at most " + std::to_string(rule.items) +
                " lists of at most 256 names of at most 255 bytes without control characters";
            // Three ways past the rule, all with the same text: one row too many, one row with one
            // name too many, and a name containing a control byte.
            values.push_back(
                {ScriptValue::list(std::vector<ScriptValue>(rule.items + 1, ScriptValue::list({}))),
                 must_be});
            values.push_back({ScriptValue::list({ScriptValue::list(std::vector<ScriptValue>(
                                  channel::kMaxSurfaceNames + 1, ScriptValue::str("s")))}),
                              must_be});
            values.push_back(
                {ScriptValue::list({ScriptValue::list({ScriptValue::str("step\x01")})}), must_be});
            break;
        }
        // These kinds have no value past their rule to try.
        case ArgumentKind::Text:
        case ArgumentKind::Cues:
        case ArgumentKind::Absent:
            break;
    }
    return values;
}

// SetUp registers the recording module, so EngineModule::call records calls in recorder_ instead
// of acting on a world. TearDown unregisters it, so the module does not keep pointers to this
// fixture's host and recorder.
class EngineArgumentRulesTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineModule::register_recording_module(host_, &recorder_); }
    void TearDown() override { EngineModule::unregister_module(); }

    velkoran::test::LogRecorder log_;
    velkoran::test::FakeScriptHost host_;
    ScriptCallRecorder recorder_;
};

TEST_F(EngineArgumentRulesTest, EveryFunctionTakesWhatItsRulesAllowAndRefusesWhatLiesPast) {
    // The loop index is passed to EngineModule::call as the function number, so
    // kEngineArgumentRules has to be in the module's function order.
    for (std::size_t function = 0; function < channel::kEngineArgumentRules.size(); ++function) {
        const channel::EngineFunctionRules& rules = channel::kEngineArgumentRules[function];
        SCOPED_TRACE(std::string(rules.function));
        std::vector<ScriptValue> full;
        for (const ArgumentRule& rule : rules.arguments) {
            // An Absent rule ends the argument list, so full holds every argument, optional ones
            // included.
            if (rule.kind == ArgumentKind::Absent) break;
            full.push_back(within(rule));
        }
        // The whole call, every optional argument given: it reaches the function, which records it.
        recorder_.calls.clear();
        // This call goes through the whole module, not only the rule check. A refusal here would
        // mean within() built a value outside its own rule.
        const channel::EngineAnswer taken = EngineModule::call(function, channel::Args(full));
        ASSERT_FALSE(taken.error) << taken.error->text;
        EXPECT_EQ(recorder_.count_calls(rules.function), 1) << "the rules fit the function's signature";

        for (std::size_t i = 0; i < full.size(); ++i) {
            const ArgumentRule& rule = rules.arguments[i];
            // Each edge replaces a single argument in a copy of full, so a nullopt answer is about
            // that argument alone.
            for (const ScriptValue& edge : edges(rule)) {
                std::vector<ScriptValue> args = full;
                args[i] = edge;
                EXPECT_EQ(channel::engine_argument_refusal(function, channel::Args(args)), std::nullopt)
                    << rule.name;
            }
            // A past value goes through the full call, so the test checks the error kind, its
            // exact text, and that the recorder saw nothing.
            for (const Past& beyond : past(rule)) {
                SCOPED_TRACE(std::string(rule.name) + " = " + beyond.value.type_name());
                std::vector<ScriptValue> args = full;
                args[i] = beyond.value;
                recorder_.calls.clear();
                const channel::EngineAnswer refused = EngineModule::call(function, channel::Args(args));
                ASSERT_TRUE(refused.error);
                EXPECT_EQ(refused.error->raised, static_cast<std::int64_t>(channel::RaisedError::Type));
                EXPECT_EQ(refused.error->text, std::string(rules.function) + "(): " + std::string(rule.name) +
                                                   " must be " + beyond.must_be);
                EXPECT_TRUE(recorder_.calls.empty()) << "nothing is done for a refused call";
            }
            // A value of another type is the function's own to refuse, with its own text.
            std::vector<ScriptValue> mistyped = full;
            // An empty tuple is the wrong type for every kind here. The rules leave it alone, so
            // the function's own type check raises a different message.
            mistyped[i] = ScriptValue::tuple({});
            EXPECT_EQ(channel::engine_argument_refusal(function, channel::Args(mistyped)), std::nullopt);
        }
    }
}

// A cancelled script's calls answer None before any check: the rules', and the bounds of what the engine
// would keep.
TEST_F(EngineArgumentRulesTest, ACancelledCallAnswersNoneBeforeItsRules) {
    // With cancel set, the call has to answer before any rule runs. The 1 MiB name would otherwise
    // be refused for being far over 255 bytes.
    host_.cancel = 1;
    // Show's index is its position in kEngineFunctions, the same numbering EngineModule::call
    // uses.
    const std::size_t show = static_cast<std::size_t>(
        std::find(channel::kEngineFunctions.begin(), channel::kEngineFunctions.end(), "Show") -
        channel::kEngineFunctions.begin());
    const channel::EngineAnswer answer =
        EngineModule::call(show, channel::Args({ScriptValue::str(std::string(1 << 20, 'n'))}));
    EXPECT_FALSE(answer.error);
    EXPECT_TRUE(recorder_.calls.empty());
    // Reset here because host_ is shared with TearDown, which runs next.
    host_.cancel = 0;
}

}  // namespace
}  // namespace tamrel::bindings
