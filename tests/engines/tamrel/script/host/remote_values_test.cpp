#include "engines/tamrel/script/host/remote_values.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_memory_share.h"
#include "support/dialog_values.h"

namespace tamrel::script::remote {
namespace {

using channel::ScriptValue;
using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;
using Kind = DialogValue::Kind;

ScriptValue held(ScriptValue value, std::uint64_t handle) {
    value.handle = handle;
    return value;
}

ScriptValue subclass(ScriptValue value, std::string type) {
    value.exact = false;
    value.type = std::move(type);
    return value;
}

// The game's process as the values see it: a table of what each handle's container answers when asked,
// and what it keeps of a value handed to it; every question counted.
class RemoteValuesTest : public ::testing::Test {
  protected:
    RemoteValues values_{
        [this](std::uint64_t handle, int what, std::int64_t index) -> std::optional<ScriptValue> {
            ++asked_;
            const auto found = answers_.find({handle, what == 0 ? -1 : index});
            if (found == answers_.end()) return std::nullopt;
            return found->second;
        },
        [this](const ScriptValue& value) -> std::optional<ScriptValue> {
            given_.push_back(value);
            return held(value, 900);
        }};
    // (handle, index; -1 for the length) -> the answer.
    std::map<std::pair<std::uint64_t, std::int64_t>, ScriptValue> answers_;
    std::vector<ScriptValue> given_;
    int asked_ = 0;
};

// A value's kind, an int's value and a text never change and are told by its shape; a container's
// length and items are asked for whenever they are read. Types are told exactly.
TEST_F(RemoteValuesTest, ShapesAreReadOnceAndContainersLive) {
    struct Case {
        ScriptValue shape;
        Kind kind;
        std::int64_t as_int;
        std::string as_string;
    };
    const Case cases[] = {
        {ScriptValue::integer(-5), Kind::Int, -5, ""},
        {ScriptValue::boolean(true), Kind::Int, 0, ""},
        {ScriptValue::none(), Kind::Int, 0, ""},
        {subclass(ScriptValue::integer(5), "MyInt"), Kind::Int, 0, ""},
        {ScriptValue::str(std::string("ab\0c", 4)), Kind::Text, 0, "ab"},
        {subclass(ScriptValue::str("x"), "Name"), Kind::Int, 0, ""},
        {ScriptValue::real(1.5), Kind::Float, 0, ""},
        {ScriptValue::dict({}), Kind::Dict, 0, ""},
        {ScriptValue::tuple({}), Kind::Tuple, 0, ""},
        {ScriptValue::list({}), Kind::List, 0, ""},
        {subclass(ScriptValue::list({}), "Items"), Kind::Int, 0, ""},
        {ScriptValue::object(1, "function", true), Kind::Int, 0, ""},
    };
    std::uint64_t handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.type_name());
        const std::shared_ptr<RemoteObject> object = values_.own(held(c.shape, handle++));
        ASSERT_TRUE(object);
        const DialogValueRef ref = values_.ref(*object);
        EXPECT_EQ(values_.handle_of(ref), object->handle());
        EXPECT_EQ(ref.kind(), c.kind);
        EXPECT_EQ(ref.as_int(), c.as_int);
        EXPECT_EQ(ref.as_string(), c.as_string);
    }
    EXPECT_EQ(asked_, 0);

    const std::shared_ptr<RemoteObject> list = values_.own(held(ScriptValue::list({}), 50));
    const DialogValueRef ref = values_.ref(*list);
    answers_[{50, -1}] = ScriptValue::integer(2);
    answers_[{50, 0}] = held(ScriptValue::str("first"), 51);
    answers_[{50, 1}] = ScriptValue::integer(7);  // an item the process gave no handle: none
    EXPECT_EQ(ref.length(), 2);
    EXPECT_EQ(ref.item(0).as_string(), "first");
    EXPECT_FALSE(ref.item(1).complete());
    answers_[{50, -1}] = ScriptValue::integer(3);  // the script changed it
    EXPECT_EQ(ref.length(), 3);
    EXPECT_EQ(asked_, 4);
    // Answers that are no length read as none.
    for (const ScriptValue& answer : {ScriptValue::integer(-1), ScriptValue::str("3"), ScriptValue::none()}) {
        answers_[{50, -1}] = answer;
        EXPECT_EQ(ref.length(), 0) << answer.type_name();
    }
    answers_[{50, -1}] = ScriptValue::integer(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ref.length(), std::numeric_limits<std::int32_t>::max());
    // A value of another backend, or none, has no handle here.
    EXPECT_EQ(values_.handle_of(NativeDialogBackend::ref(I(1))), 0u);
    EXPECT_FALSE(values_.own(ScriptValue::list({})));
}

// A held value is let go of when its last holder goes, at the next turn, once; while an engine call
// runs, the handles it keeps are told to the process with its reply.
TEST_F(RemoteValuesTest, HandlesAreKeptAndLetGoOf) {
    std::vector<std::uint64_t> kept;
    values_.begin_call(&kept);
    std::shared_ptr<RemoteObject> first = values_.own(held(ScriptValue::list({}), 7));
    std::shared_ptr<RemoteObject> copy = first;
    values_.end_call();
    std::shared_ptr<RemoteObject> second = values_.own(held(ScriptValue::str("x"), 8));
    EXPECT_EQ(kept, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(values_.take_released().empty());
    first.reset();
    EXPECT_TRUE(values_.take_released().empty()) << "a holder remains";
    copy.reset();
    second.reset();
    EXPECT_EQ(values_.take_released(), (std::vector<std::uint64_t>{7, 8}));
    EXPECT_TRUE(values_.take_released().empty());
}

// Handles are the process's word, and a broken or hostile one gives the same handle twice: as an item of
// one held value and then as a held value of its own, or held twice. A held value stays readable as long
// as a holder has it, whatever else is let go of.
TEST_F(RemoteValuesTest, AHandleGivenTwiceNeverLeavesAHolderWithoutItsValue) {
    std::shared_ptr<RemoteObject> owner = values_.own(held(ScriptValue::list({}), 1));
    answers_[{1, 0}] = held(ScriptValue::str("item"), 5);
    ASSERT_EQ(values_.ref(*owner).item(0).as_string(), "item");

    std::shared_ptr<RemoteObject> same_as_item = values_.own(held(ScriptValue::list({}), 5));
    std::shared_ptr<RemoteObject> twice = values_.own(held(ScriptValue::list({}), 5));
    std::shared_ptr<RemoteObject> other = values_.own(held(ScriptValue::integer(3), 6));
    const auto readable = [this](const RemoteObject& object, Kind kind) {
        const DialogValueRef ref = values_.ref(object);
        return ref.complete() && ref.kind() == kind;
    };
    EXPECT_TRUE(readable(*same_as_item, Kind::List)) << "held as given, not as the item read before";

    owner.reset();
    EXPECT_EQ(values_.take_released(), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(readable(*same_as_item, Kind::List)) << "the owner's items went, not the held value";
    twice.reset();
    values_.take_released();
    EXPECT_TRUE(readable(*same_as_item, Kind::List)) << "a holder remains";
    EXPECT_TRUE(readable(*other, Kind::Int));
    same_as_item.reset();
    values_.take_released();
    EXPECT_TRUE(readable(*other, Kind::Int));
}

// Once the process is gone every value reads as none, nothing more is asked or let go of, and values
// outliving the values' holder let go of nothing.
TEST_F(RemoteValuesTest, AfterTheProcessWentNothingIsAsked) {
    std::shared_ptr<RemoteObject> list = values_.own(held(ScriptValue::list({}), 5));
    answers_[{5, -1}] = ScriptValue::integer(2);
    values_.forget_all();
    EXPECT_EQ(values_.ref(*list).length(), 0);
    EXPECT_FALSE(values_.ref(*list).item(0).complete());
    EXPECT_EQ(asked_, 0);
    EXPECT_FALSE(values_.own(held(ScriptValue::list({}), 6)));
    list.reset();
    EXPECT_TRUE(values_.take_released().empty());

    std::shared_ptr<RemoteObject> outliving;
    {
        RemoteValues gone({}, {});
        outliving = gone.own(held(ScriptValue::list({}), 9));
    }
    outliving.reset();
}

// The engine's converter of script arguments: ints, strs and lists of these, exact types only, within
// the depth and count a dialog value may have.
TEST(RemoteValuesArguments, OnlyExactIntsStrsAndListsConvert) {
    ScriptValue deepest = ScriptValue::integer(5);
    DialogValue deepest_value = I(5);
    for (int i = 0; i < kMaxDialogValueDepth; ++i) {
        deepest = ScriptValue::list({deepest});
        deepest_value = L({deepest_value});
    }
    struct Case {
        const char* name;
        ScriptValue value;
        std::optional<DialogValue> converted;
    };
    const Case cases[] = {
        {"int", ScriptValue::integer(-3), I(-3)},
        {"str", ScriptValue::str("ёж"), S("ёж")},
        {"list", ScriptValue::list({ScriptValue::integer(1), ScriptValue::list({ScriptValue::str("a")})}),
         L({I(1), L({S("a")})})},
        {"deepest", deepest, deepest_value},
        {"too deep", ScriptValue::list({deepest}), std::nullopt},
        {"too many",
         ScriptValue::list(std::vector<ScriptValue>(kMaxDialogValueCount, ScriptValue::integer(1))),
         std::nullopt},
        {"bool", ScriptValue::boolean(true), std::nullopt},
        {"None", ScriptValue::none(), std::nullopt},
        {"float", ScriptValue::real(1.0), std::nullopt},
        {"tuple", ScriptValue::tuple({}), std::nullopt},
        {"dict", ScriptValue::dict({}), std::nullopt},
        {"subclass", subclass(ScriptValue::integer(1), "MyInt"), std::nullopt},
        {"a list holding a float", ScriptValue::list({ScriptValue::integer(1), ScriptValue::real(2.5)}),
         std::nullopt},
        {"object", ScriptValue::object(3, "function", true), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogValue out = S("untouched");
        EXPECT_EQ(dialog_value_from_argument(c.value, out), c.converted.has_value());
        EXPECT_EQ(out, c.converted.value_or(S("untouched")));
    }
}

// Cue scripts of AddAnim: a held list is read live and answered by GetList as the very object; a number
// or a text is its own copy; a stored script answers its value, else its cues; a loaded list gets a
// live copy in the process.
TEST_F(RemoteValuesTest, CueScriptsKeepALiveValueWhereTheProcessGaveOne) {
    const ScriptValue cues =
        held(ScriptValue::list({ScriptValue::list({ScriptValue::integer(10), ScriptValue::integer(-1),
                                                   ScriptValue::str("x"), ScriptValue::integer(5)})}),
             30);
    const std::shared_ptr<DialogScript> live = values_.make_dialog_script(cues);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->cues, (std::vector<FrameCue>{{10, -1, "x", "", 5}}));
    EXPECT_EQ(live->value, DialogValue());
    EXPECT_EQ(values_.handle_of(live->value_ref()), 30u);
    EXPECT_EQ(values_.list_value(*live), ScriptValue::object(30, "list", false));

    const std::shared_ptr<DialogScript> number = values_.make_dialog_script(ScriptValue::integer(7));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->value, I(7));
    EXPECT_EQ(values_.list_value(*number), ScriptValue::integer(7));
    EXPECT_FALSE(values_.make_dialog_script(ScriptValue::none()));
    EXPECT_FALSE(values_.make_dialog_script(ScriptValue::list({ScriptValue::real(1.5)})));

    DialogScript stored;
    stored.value = L({S("a"), I(1)});
    EXPECT_EQ(values_.list_value(stored),
              ScriptValue::list({ScriptValue::str("a"), ScriptValue::integer(1)}));
    values_.restore_live_copy(stored);
    EXPECT_EQ(given_,
              std::vector<ScriptValue>{ScriptValue::list({ScriptValue::str("a"), ScriptValue::integer(1)})});
    EXPECT_EQ(values_.handle_of(stored.live), 900u);
    EXPECT_TRUE(stored.keep_alive);
    values_.restore_live_copy(stored);
    EXPECT_EQ(given_.size(), 1u) << "live already";

    DialogScript number_only;
    number_only.value = I(3);
    values_.restore_live_copy(number_only);
    EXPECT_FALSE(number_only.live.complete()) << "only lists come back live";
}

// A list of a game's the program keeps a handle of stays in the game's process: the program keeps its
// shape, without room for its items, and a node for each item read, which count toward the game's memory
// until the list is let go of.
TEST_F(RemoteValuesTest, AHeldListCostsItsShapeAndTheItemsReadUntilLetGo) {
    const std::uint64_t counted_before = velkoran::GameMemoryShare::total();
    // Blocks in use, the large ones the allocator maps apart included.
    const auto heap_in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t heap_before = heap_in_use();
    std::shared_ptr<DialogScript> script;
    {
        std::vector<ScriptValue> items(65000, ScriptValue::integer(7));
        script = values_.make_dialog_script(held(ScriptValue::list(std::move(items)), 77));
    }
    ASSERT_TRUE(script);
    EXPECT_EQ(values_.handle_of(script->value_ref()), 77u);
    EXPECT_LT(heap_in_use() - heap_before, std::size_t{64} << 10) << "no room kept for the items";

    for (std::uint32_t i = 0; i < 100; ++i)
        answers_[{77, i}] = held(ScriptValue::str(std::string(100, 'x')), 1000 + i);
    const std::uint64_t shape_counted = velkoran::GameMemoryShare::total() - counted_before;
    for (std::uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(script->value_ref().item(i).as_string(), std::string(100, 'x'));
    EXPECT_GE(velkoran::GameMemoryShare::total() - counted_before, shape_counted + 100 * 200)
        << "each item read counts";

    script.reset();
    EXPECT_EQ(values_.take_released(), std::vector<std::uint64_t>{77});
    EXPECT_EQ(velkoran::GameMemoryShare::total(), counted_before) << "given back with the list";
}

}  // namespace
}  // namespace tamrel::script::remote
