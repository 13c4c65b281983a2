/*
 * Pins the binary layout of DialogValue. Each value is a 32-bit tag and then a body, and the tag
 * numbers depend on the format byte F. With F=1, tag 1 is a float and text, list, dict and end
 * mark are 2, 3, 4, 5. With F=0 there is no float tag and those four shift down to 1 to 4. A
 * second format byte adds tag 6 for tuples. The tests check golden bytes, round trips and unknown
 * tags. They also check that short fields read as zero, and that counts too large for the bytes
 * left or nesting past 64 raise SaveFormatError before anything is allocated.
 */
#include "engines/tamrel/script/dialog/dialog_value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "support/dialog_values.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/save_field_writer.h"

namespace tamrel {
namespace {

using tamrel::test::I;
using tamrel::test::L;
using tamrel::test::S;

using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::SaveFieldWriter;
using Bytes = std::vector<std::uint8_t>;

// Warnings are matched by this prefix because the message goes on after it.
constexpr const char* kUnsupported = "DialogValue::load: unsupported PyValue tag";

// `depth` lists inside each other around the int 7.
DialogValue nested(int depth) {
    // For example, nested(2) is L({L({I(7)})}).
    DialogValue value = I(7);
    for (int i = 0; i < depth; ++i)
        value = L({value});
    return value;
}

// `depth` list headers (tag, count 1) around the int 7, in bytes.
Bytes nested_bytes(int depth, std::int32_t list_tag) {
    SaveFieldWriter w;
    // Each header is 8 bytes, and the int adds 8 more, so depth d gives 8*d+8 bytes.
    for (int i = 0; i < depth; ++i)
        w.i32(list_tag).u32(1);
    w.i32(0).i32(7);
    return w.bytes;
}

class DialogValueTest : public ::testing::Test {
  protected:
    void TearDown() override { reset_profile_state_for_testing(); }

    // f decides whether floats have their own tag, which shifts the later tags up by one. tuples
    // decides whether tag 6 exists.
    static void use_format(std::uint8_t f, std::uint8_t tuples) { set_script_value_format({f, tuples}); }

    static Bytes save(const DialogValue& value) {
        MemoryWriteStream out;
        EXPECT_TRUE(value.save(out));
        return out.bytes;
    }
    // Reads one value from the start and ignores any bytes after it.
    static DialogValue load(const Bytes& bytes) {
        MemoryReadStream in(bytes);
        return DialogValue::load(in);
    }

    // Captures log output for each test so that silence or warning counts can be asserted.
    LogRecorder log_;
};

TEST_F(DialogValueTest, GoldenBytesUnderBothFormats) {
    struct Case {
        const char* what;
        std::uint8_t f;
        DialogValue value;
        Bytes bytes;
        DialogValue back;
    };
    const std::string inner_nul("a\0c", 3);
    // str writes a u32 length that counts a trailing NUL, then the bytes and the NUL, so "abc"
    // takes 4 + 4 bytes. The expected back value differs from the input where data is lost: 2^32
    // keeps only its low 32 bits (0), and "a\0c" reads back as "a".
    const Case cases[] = {
        {"abc, F=1", 1, S("abc"), SaveFieldWriter().i32(2).str("abc").bytes, S("abc")},
        {"abc, F=0", 0, S("abc"), SaveFieldWriter().i32(1).str("abc").bytes, S("abc")},
        {"empty list, F=1", 1, L({}), SaveFieldWriter().i32(3).u32(0).bytes, L({})},
        {"empty list, F=0", 0, L({}), SaveFieldWriter().i32(2).u32(0).bytes, L({})},
        {"2^32 keeps its low 32 bits", 1, I(1ll << 32), SaveFieldWriter().i32(0).i32(0).bytes, I(0)},
        {"-1", 0, I(-1), SaveFieldWriter().i32(0).raw({0xFF, 0xFF, 0xFF, 0xFF}).bytes, I(-1)},
        {"inner NUL cuts the text", 1, S(inner_nul), SaveFieldWriter().i32(2).str(inner_nul).bytes, S("a")},
        {"float, F=1", 1, DialogValue::make_float(2.5f), SaveFieldWriter().i32(1).f32(2.5f).bytes,
         DialogValue::make_float(2.5f)},
        {"dict, F=0", 0, DialogValue::make_dict({{S("k"), I(5)}}),
         SaveFieldWriter().i32(3).u32(1).i32(1).str("k").i32(0).i32(5).bytes,
         DialogValue::make_dict({{S("k"), I(5)}})},
        {"dict, F=1", 1, DialogValue::make_dict({{I(1), L({})}}),
         SaveFieldWriter().i32(4).u32(1).i32(0).i32(1).i32(3).u32(0).bytes,
         DialogValue::make_dict({{I(1), L({})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_format(c.f, 0);
        EXPECT_EQ(save(c.value), c.bytes);
        // Compared against back, not value, because the int and NUL cases do not survive whole.
        EXPECT_EQ(load(c.bytes), c.back);
    }
    // The 12 bytes are a 4-byte tag, a length of 4 and "abc" with its NUL.
    EXPECT_EQ(SaveFieldWriter().i32(2).str("abc").bytes.size(), 12u);
    EXPECT_EQ(log_.entries().size(), 0u) << log_.dump();
}

TEST_F(DialogValueTest, WhatIsWrittenReadsBackUnderEveryFormat) {
    const DialogValue tuple = DialogValue::make_tuple({I(1), S("x")});
    struct Case {
        const char* what;
        std::array<std::uint8_t, 2> format;
        DialogValue value;
        DialogValue back;
    };
    // Under F=0 a float is written as an int truncated toward zero: 2.75 gives 2, -2.75 gives -2,
    // 1e20 gives INT32_MAX and NaN gives 0.
    const Case cases[] = {
        // No float tag under F = 0: its integer part, saturated to 32 bits.
        {"float, F=0",
         {0, 0},
         L({DialogValue::make_float(2.75f), DialogValue::make_float(-2.75f)}),
         L({I(2), I(-2)})},
        {"huge float, F=0",
         {0, 0},
         DialogValue::make_float(1e20f),
         I(std::numeric_limits<std::int32_t>::max())},
        {"NaN, F=0", {0, 0}, DialogValue::make_float(std::numeric_limits<float>::quiet_NaN()), I(0)},
        {"tuple with the tuple byte", {1, 1}, tuple, tuple},
        {"tuple without it becomes a list", {1, 0}, tuple, L({I(1), S("x")})},
        {"tuple under F=0", {0, 0}, tuple, L({I(1), S("x")})},
        {"64 lists deep", {1, 0}, nested(64), nested(64)},
        // Past the limit the innermost containers become the int 0, so the reader takes the rest.
        {"70 lists deep",
         {1, 0},
         nested(70),
         [] {
             // The expected value is 64 lists around I(0): the 65th list and everything inside it
             // were written as a single int 0.
             DialogValue cut = I(0);
             for (int i = 0; i < 64; ++i)
                 cut = L({cut});
             return cut;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_script_value_format(c.format);
        const Bytes bytes = save(c.value);
        MemoryReadStream in(bytes);
        const std::optional<DialogValue> back = DialogValue::try_load(in);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.back);
        // The reader consumes exactly what the writer produced, even when the value was cut.
        EXPECT_EQ(in.remaining(), 0u);
    }
    // The tuple's own tag is 6.
    use_format(1, 1);
    // The first byte is the low byte of the little-endian tag.
    EXPECT_EQ(save(tuple)[0], 6);

    // A kind outside the six writes nothing.
    DialogValue odd;
    odd.kind = static_cast<DialogValue::Kind>(9);
    // The save helper checks that save returns true, yet zero bytes are written.
    EXPECT_TRUE(save(odd).empty());
    MemoryWriteStream broken;
    // A failing stream makes save return false.
    broken.fail = true;
    EXPECT_FALSE(S("abc").save(broken));
}

TEST_F(DialogValueTest, TagsTheFormatDoesNotTakeGiveNothing) {
    struct Case {
        std::array<std::uint8_t, 2> format;
        std::int32_t tag;
    };
    // 4 and 5 are the end-of-module marks of the two formats; 6 needs the tuple byte.
    const Case unknown[] = {{{0, 0}, 4}, {{1, 0}, 5}, {{1, 0}, 6}, {{0, 0}, 6}, {{1, 1}, 7}, {{1, 1}, -1}};
    for (const Case& c : unknown) {
        SCOPED_TRACE(c.tag);
        set_script_value_format(c.format);
        // A u32 0 follows the tag, so reading any of the body would move the position past 4.
        const Bytes bytes = SaveFieldWriter().i32(c.tag).u32(0).bytes;
        MemoryReadStream in(bytes);
        EXPECT_FALSE(DialogValue::try_load(in).has_value());
        EXPECT_EQ(in.position(), 4u) << "nothing is read past the tag";
    }
    EXPECT_EQ(log_.entries().size(), 0u) << "try_load logs nothing";

    // load logs and goes on with the int 0; inside a list the stream stays at the unknown tag's body.
    use_format(1, 0);
    EXPECT_EQ(load(SaveFieldWriter().i32(9).bytes), I(0));
    // The unknown item becomes 0, and the bytes after its tag (int tag 0, then 5) are read as the
    // next item.
    const Bytes in_list = SaveFieldWriter().i32(3).u32(2).i32(9).i32(0).i32(5).bytes;
    EXPECT_EQ(load(in_list), L({I(0), I(5)}));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, kUnsupported), 2) << log_.dump();

    // A reader that must not go on past damage refuses an unknown tag inside a value.
    MemoryReadStream checked(SaveFieldWriter().u32(1).i32(9).bytes);
    // load_checked is given a tag already read: 3 is a list under F=1, and its one item has tag 9,
    // so it throws.
    EXPECT_THROW(DialogValue::load_checked(checked, 3), SaveFormatError);
    MemoryReadStream top(Bytes{});
    // Under F=1, tag 5 is the end mark, so there is no value to read and nothing is read.
    EXPECT_FALSE(DialogValue::load_checked(top, 5).has_value());
}

TEST_F(DialogValueTest, FieldsCutShortReadAsZero) {
    use_format(1, 0);
    // An empty stream gives tag 0 and a body of 0, so the int 0.
    EXPECT_EQ(load({}), I(0));
    // Tag 0 is followed by only two bytes, so the int reads as 0 and not 42.
    EXPECT_EQ(load({0, 0, 0, 0, 0x2A, 0}), I(0));
    // Two items fit in the eight bytes left; the second is read past the end.
    EXPECT_EQ(load(SaveFieldWriter().i32(3).u32(2).i32(0).i32(42).bytes), L({I(42), I(0)}));
    EXPECT_EQ(log_.entries().size(), 0u) << log_.dump();
}

TEST_F(DialogValueTest, CountsThatCannotFitAndDeepNestingAreRefusedBeforeAllocating) {
    use_format(1, 1);
    // A count is refused when count times the smallest item size passes the bytes left: 4 bytes
    // for a list or tuple item, 8 for a dict pair, 1 for a text byte. For example, 4 items need 16
    // bytes and only 12 remain. Nesting deeper than 64 is refused too.
    const Bytes refused[] = {
        SaveFieldWriter().i32(3).u32(0xFFFFFFFF).bytes,                // list
        SaveFieldWriter().i32(3).u32(4).i32(0).i32(1).i32(0).bytes,    // 4 items, 12 bytes left
        SaveFieldWriter().i32(6).u32(0x40000000).bytes,                // tuple
        SaveFieldWriter().i32(4).u32(2).i32(0).i32(1).i32(0).bytes,    // 2 pairs, 12 bytes left
        SaveFieldWriter().i32(2).u32(100).raw({'a', 'b', 'c'}).bytes,  // text
        SaveFieldWriter().i32(2).u32(0xFFFFFFFF).bytes,
        SaveFieldWriter().i32(3).u32(1).i32(2).u32(5).raw({'x'}).bytes,  // inside a list
        nested_bytes(65, 3),
        nested_bytes(10000, 3),
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        MemoryReadStream in(refused[i]);
        EXPECT_THROW(DialogValue::load(in), SaveFormatError);
    }
    // Two pairs fit in 16 bytes (a pair takes two tags at least); the second is read past the end.
    MemoryReadStream pairs(SaveFieldWriter().i32(4).u32(2).i32(0).i32(1).i32(0).i32(2).bytes);
    EXPECT_EQ(DialogValue::load(pairs), DialogValue::make_dict({{I(1), I(2)}, {I(0), I(0)}}));
    MemoryReadStream deepest(nested_bytes(64, 3));
    EXPECT_EQ(DialogValue::load(deepest), nested(64));

    MemoryReadStream lying(SaveFieldWriter().i32(3).u32(0xFFFFFFFF).bytes);
    try {
        // try_load throws for damaged counts. It returns no value only for unknown tags.
        DialogValue::try_load(lying);
        FAIL() << "no error";
    } catch (const SaveFormatError& error) {
        EXPECT_STREQ(error.what(),
                     "DialogValue::load: a list of 4294967295 items does not fit in the 0 bytes left");
    }
}

TEST_F(DialogValueTest, HeapBytesCountTextsAndItemsThroughTheTree) {
    const DialogValue small = I(1);
    // Even an int owns a text member, and that member's capacity is counted.
    EXPECT_EQ(small.heap_bytes(), small.text.capacity());
    const DialogValue big = L({S(std::string(1000, 'x')), L({I(1), I(2)})});
    const DialogValue& inner = big.items[1];
    // heap_bytes adds each node's text capacity and its items' capacity times sizeof(DialogValue),
    // then does the same for every child.
    const std::size_t expected = big.text.capacity() + big.items.capacity() * sizeof(DialogValue) +
                                 big.items[0].text.capacity() + inner.text.capacity() +
                                 inner.items.capacity() * sizeof(DialogValue) +
                                 inner.items[0].text.capacity() + inner.items[1].text.capacity();
    EXPECT_EQ(big.heap_bytes(), expected);
    EXPECT_GE(big.heap_bytes(), 1000u);
}

}  // namespace
}  // namespace tamrel
