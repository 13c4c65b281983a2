/*
 * Tests how a DialogValueRef reads a value through a DialogBackend. The native backend answers
 * kind, int, text, length and items from a DialogValue, while a reference missing its backend or
 * its value answers defaults. snapshot walks a reference into a DialogValue copy, turning what it
 * cannot read into the int 0 and cutting a list that holds itself after kMaxDialogValueDepth
 * levels. A backend written here, whose items are the value itself, drives that bound.
 */
#include "engines/tamrel/script/dialog/dialog_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dialog_values.h"

namespace tamrel {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using Kind = DialogValue::Kind;

// A list that holds itself, as a script can make one: every item is the list again.
class SelfHoldingBackend final : public DialogBackend {
  public:
    Kind kind(const void*) const override { return Kind::List; }
    std::int64_t as_int(const void*) const override { return 0; }
    std::string_view as_string(const void*) const override { return {}; }
    std::int32_t length(const void*) const override { return 2; }
    // Indexes 0 and 1 both return the same pointer, so a walk through items never reaches a leaf;
    // index 2 and up gives nullptr.
    const void* item(const void* value, std::uint32_t index) const override {
        return index < 2 ? value : nullptr;
    }
};

TEST(NativeDialogBackendTest, AnswersByKind) {
    struct Case {
        const char* what;
        DialogValue value;
        Kind kind;
        std::int64_t as_int;
        std::string as_string;
        std::int32_t length;
    };
    // Fields that do not fit a kind read as 0 or empty: only int gives a number, only text a
    // string, and only list and tuple a length.
    const Case cases[] = {
        {"int", I(-5), Kind::Int, -5, "", 0},
        {"float", DialogValue::make_float(1.5f), Kind::Float, 0, "", 0},
        {"text", S("hi"), Kind::Text, 0, "hi", 0},
        {"list", L({I(1), I(2)}), Kind::List, 0, "", 2},
        {"tuple counts like a list", DialogValue::make_tuple({I(1), I(2), I(3)}), Kind::Tuple, 0, "", 3},
        {"dict", DialogValue::make_dict({{I(1), I(2)}}), Kind::Dict, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DialogValueRef ref = NativeDialogBackend::ref(c.value);
        EXPECT_EQ(ref.backend, &NativeDialogBackend::instance());
        EXPECT_EQ(ref.kind(), c.kind);
        EXPECT_EQ(ref.as_int(), c.as_int);
        EXPECT_EQ(ref.as_string(), c.as_string);
        EXPECT_EQ(ref.length(), c.length);
    }
    // A kind outside the enum is read as Int.
    DialogValue odd;
    odd.kind = static_cast<Kind>(42);
    EXPECT_EQ(NativeDialogBackend::ref(odd).kind(), Kind::Int);
}

TEST(NativeDialogBackendTest, ItemsOfListsAndTuplesOnly) {
    const DialogValue tuple = DialogValue::make_tuple({S("a"), I(7)});
    const DialogValueRef ref = NativeDialogBackend::ref(tuple);
    EXPECT_EQ(ref.item(0).as_string(), "a");
    EXPECT_EQ(ref.item(1).as_int(), 7);
    // The item points into the tuple's own items, not at a copy.
    EXPECT_EQ(ref.item(1).value, &tuple.items[1]);

    const DialogValueRef past = ref.item(2);
    EXPECT_EQ(past.backend, ref.backend) << "an item keeps the backend";
    EXPECT_EQ(past.value, nullptr);
    // The largest index also yields no value.
    EXPECT_EQ(ref.item(0xFFFFFFFFu).value, nullptr);
    const DialogValue dict = DialogValue::make_dict({{I(0), I(1)}});
    // A dict gives no items by index.
    EXPECT_EQ(NativeDialogBackend::ref(dict).item(0).value, nullptr);
}

TEST(DialogValueRefTest, IncompleteReferencesAnswerNothing) {
    const DialogValue value = L({I(3)});
    // A default reference, one with a backend but no value, and one with a value but no backend.
    const DialogValueRef refs[] = {{}, {&NativeDialogBackend::instance(), nullptr}, {nullptr, &value}};
    for (const DialogValueRef& ref : refs) {
        EXPECT_FALSE(ref.complete());
        EXPECT_EQ(ref.kind(), Kind::Int);
        EXPECT_EQ(ref.as_int(), 0);
        EXPECT_EQ(ref.as_string(), "");
        EXPECT_EQ(ref.length(), 0);
        EXPECT_EQ(ref.item(0).value, nullptr);
        // Even with nothing to read, the item carries the same backend, possibly null.
        EXPECT_EQ(ref.item(0).backend, ref.backend);
        EXPECT_EQ(ref.snapshot(), DialogValue());
    }
}

TEST(DialogValueRefTest, SnapshotCopiesIntsTextsListsAndTuples) {
    struct Case {
        const char* what;
        DialogValue value;
        DialogValue copy;
    };
    const Case cases[] = {
        {"int", I(1ll << 40), I(1ll << 40)},
        {"text", S("word"), S("word")},
        {"nested", L({I(1), DialogValue::make_tuple({S("x"), L({})})}),
         L({I(1), DialogValue::make_tuple({S("x"), L({})})})},
        // Floats and dicts cannot be read through a backend: they become the int 0.
        {"float", DialogValue::make_float(2.5f), I(0)},
        {"dict inside", L({DialogValue::make_dict({{I(1), I(2)}}), I(3)}), L({I(0), I(3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NativeDialogBackend::ref(c.value).snapshot(), c.copy);
    }
}

TEST(DialogValueRefTest, SnapshotOfAListHoldingItselfEnds) {
    const SelfHoldingBackend backend;
    // Only a non-null value pointer is needed; the backend never reads what it points to.
    const int anything = 0;
    const DialogValue copy = DialogValueRef{&backend, &anything}.snapshot();
    // 64 levels of lists, then the int 0 where the next level would be.
    const DialogValue* level = &copy;
    int depth = 0;
    while (level->kind == Kind::List) {
        // Each level keeps both items, since the backend reports a length of 2.
        ASSERT_EQ(level->items.size(), 2u);
        level = &level->items[0];
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDialogValueDepth);
    EXPECT_EQ(*level, DialogValue());
}

}  // namespace
}  // namespace tamrel
