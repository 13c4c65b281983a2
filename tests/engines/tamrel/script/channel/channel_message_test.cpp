/*
 * Checks that the channel's message codec turns each Message back into itself and refuses every
 * malformed or cut body with a fixed reason. Round trips go through encode_message and
 * decode_message. Hostile bodies are built by hand with Body, which writes the wire layout these
 * tests assume: a kind byte, a 32-bit op and a 32-bit argument count, then values each led by a
 * tag byte whose flag bits add a type name or a handle. The bound tests pin kMaxValueDepth and
 * kMaxValueCount from both sides: the largest accepted message is built by encoding, and one just
 * past the bound is built by hand.
 */
#include "engines/tamrel/script/channel/channel_message.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tamrel::script::channel::message_test {
namespace {

using Kind = ScriptValue::Kind;

// Views the string's bytes without copying. When the string is a temporary from encode_message, it
// lives to the end of the full expression, so the view stays valid for the decode_message call
// beside it.
std::span<const std::uint8_t> bytes_of(const std::string& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

// A body written byte by byte, as a hostile process would write it.
class Body {
  public:
    Body& u8(std::uint8_t value) {
        bytes_.push_back(static_cast<char>(value));
        return *this;
    }
    Body& u32(std::uint32_t value) {
        // Little-endian, lowest byte first: u32(7) writes 07 00 00 00, and u32(1000) writes E8 03
        // 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            u8(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Body& u64(std::uint64_t value) {
        for (int shift = 0; shift < 64; shift += 8)
            u8(static_cast<std::uint8_t>(value >> shift));
        return *this;
    }
    Body& text(std::string_view value) {
        // A length-prefixed text: a 32-bit byte count, then the bytes with no terminator, so
        // text("f") is 01 00 00 00 66.
        u32(static_cast<std::uint32_t>(value.size()));
        bytes_ += value;
        return *this;
    }
    // The header of a message of `count` arguments.
    Body& header(std::uint32_t count, MessageKind kind = MessageKind::Request, std::uint32_t op = 7) {
        // Nine bytes: one for the kind, four for the op, four for the count. The kind is written
        // as given, so MessageKind{0} or MessageKind{5} reach the decoder unchanged.
        return u8(static_cast<std::uint8_t>(kind)).u32(op).u32(count);
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// The low bits hold the kind; 0x10 says a type name follows and 0x20 says a handle follows. The
// cases write the name before the handle, so tag(Kind::Object, true, true) is followed by text and
// then u64. Bit 0x40 is in neither flag, which the unknown-tag case relies on.
constexpr std::uint8_t tag(Kind kind, bool not_exact = false, bool handle = false) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | (not_exact ? 0x10 : 0) |
                                     (handle ? 0x20 : 0));
}

// Marks a value as an instance of a subclass, so its type name travels with it. The value is taken
// by copy and returned changed.
ScriptValue not_exact(ScriptValue value, std::string type) {
    value.exact = false;
    value.type = std::move(type);
    return value;
}

ScriptValue with_handle(ScriptValue value, std::uint64_t handle) {
    value.handle = handle;
    return value;
}

// Every kind of value, exact or of a subclass, with and without a handle, in messages of every kind.
TEST(ChannelMessageTest, EveryKindOfValueComesBackAsItWasSent) {
    // Extremes are listed on purpose: both ends of int64, negative zero, a denormal, infinity, a
    // str with an embedded NUL beside multi-byte UTF-8, bytes that are not UTF-8, and an object
    // handle of all ones.
    const std::vector<ScriptValue> values = {
        ScriptValue::none(),
        ScriptValue::boolean(true),
        ScriptValue::boolean(false),
        ScriptValue::integer(0),
        ScriptValue::integer(std::numeric_limits<std::int64_t>::min()),
        ScriptValue::integer(std::numeric_limits<std::int64_t>::max()),
        ScriptValue::real(-0.0),
        ScriptValue::real(1.5e300),
        ScriptValue::real(std::numeric_limits<double>::infinity()),
        ScriptValue::real(std::numeric_limits<double>::denorm_min()),
        ScriptValue::str(""),
        ScriptValue::str("ёж \xF0\x9F\x90\x8D"),
        ScriptValue::str(std::string("a\0b", 3)),
        ScriptValue::bytes(std::string("\xFF\x00\xC3", 3)),
        ScriptValue::list({}),
        ScriptValue::list({ScriptValue::integer(1), ScriptValue::list({ScriptValue::str("deep")})}),
        ScriptValue::tuple({ScriptValue::none(), ScriptValue::real(2.5)}),
        ScriptValue::dict(
            {ScriptValue::str("k"), ScriptValue::list({}), ScriptValue::integer(3), ScriptValue::none()}),
        ScriptValue::object(42, "function", true),
        ScriptValue::object(std::numeric_limits<std::uint64_t>::max(), "Scene", false),
        not_exact(ScriptValue::integer(5), "MyInt"),
        not_exact(ScriptValue::boolean(true), "bool"),
        not_exact(ScriptValue::real(0.5), "Ratio"),
        not_exact(ScriptValue::str("x"), "Name"),
        not_exact(ScriptValue::list({ScriptValue::integer(1)}), "Items"),
        not_exact(ScriptValue::dict({}), "OrderedDict"),
        with_handle(ScriptValue::list({ScriptValue::integer(1)}), 9),
        with_handle(not_exact(ScriptValue::tuple({}), "Pair"), 10),
        with_handle(ScriptValue::str("kept"), 11),
    };
    // Four kinds times three ops make twelve round trips; op 0xFFFFFFFF checks that the op keeps
    // all 32 bits.
    for (const MessageKind kind :
         {MessageKind::Request, MessageKind::Reply, MessageKind::Error, MessageKind::Notice}) {
        for (const std::uint32_t op : {0u, 7u, 0xFFFFFFFFu}) {
            const Message message{kind, op, values};
            std::string error;
            const std::optional<Message> back = decode_message(bytes_of(encode_message(message)), &error);
            ASSERT_TRUE(back) << error;
            EXPECT_EQ(*back, message);
            EXPECT_EQ(error, "");
        }
    }
    // A NaN keeps its bits (and is never equal to itself).
    const double nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
    // Kept out of the list above because the whole-message EXPECT_EQ could never pass with a NaN
    // in it; only the bit pattern is compared.
    const std::optional<Message> back =
        decode_message(bytes_of(encode_message({MessageKind::Reply, 1, {ScriptValue::real(nan)}})));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->args.at(0).float_value), 0x7FF8000000000123u);
    // No arguments at all.
    EXPECT_EQ(decode_message(bytes_of(encode_message({MessageKind::Notice, 1, {}}))),
              (Message{MessageKind::Notice, 1, {}}));
}

// What the body of a frame may hold, at the edges of the bounds.
TEST(ChannelMessageTest, TheBoundsThemselvesAreWithinTheRules) {
    // Containers kMaxValueDepth - 1 deep inside the message.
    ScriptValue deep = ScriptValue::integer(1);
    // Wraps the integer kMaxValueDepth - 1 times. The too_deep case below uses kMaxValueDepth
    // lists, so together they pin the depth limit between the two.
    for (int i = 1; i < kMaxValueDepth; ++i)
        deep = ScriptValue::list({deep});
    std::string error;
    EXPECT_TRUE(decode_message(bytes_of(encode_message({MessageKind::Reply, 1, {deep}})), &error)) << error;
    // kMaxValueCount values in all.
    const ScriptValue many = ScriptValue::list(std::vector<ScriptValue>(kMaxValueCount - 1));
    // The list plus its kMaxValueCount - 1 elements make exactly kMaxValueCount values; the
    // too_many case below carries one more.
    EXPECT_TRUE(decode_message(bytes_of(encode_message({MessageKind::Reply, 1, {many}})), &error)) << error;
}

// Each rule a body may break is refused with its reason, whatever comes after it.
TEST(ChannelMessageTest, AMalformedBodyIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    };
    std::string too_deep;
    {
        Body body;
        body.header(1);
        // kMaxValueDepth nested one-element lists with a None innermost, one level deeper than the
        // bound test accepts.
        for (int i = 0; i < kMaxValueDepth; ++i)
            body.u8(tag(Kind::List)).u32(1);
        body.u8(tag(Kind::None));
        too_deep = body.bytes();
    }
    std::string too_many;
    {
        Body body;
        // One list claiming kMaxValueCount elements, each a one-byte None. The body is long
        // enough, so only the count rule can refuse it: the list itself makes kMaxValueCount + 1
        // values.
        body.header(1).u8(tag(Kind::List)).u32(static_cast<std::uint32_t>(kMaxValueCount));
        for (std::size_t i = 0; i < kMaxValueCount; ++i)
            body.u8(tag(Kind::None));
        too_many = body.bytes();
    }
    std::string too_many_spread;
    {
        // As many values, spread over lists that each pass on their own.
        Body body;
        // Each list alone holds kMaxValueCount / 4 + 1 values, under the cap, so only a total over
        // the whole message can refuse it. Were the cap 8, four lists of two Nones would make 12
        // values.
        const std::uint32_t lists = 4;
        const auto per_list = static_cast<std::uint32_t>(kMaxValueCount / lists);
        body.header(lists);
        for (std::uint32_t list = 0; list < lists; ++list) {
            body.u8(tag(Kind::List)).u32(per_list);
            for (std::uint32_t i = 0; i < per_list; ++i)
                body.u8(tag(Kind::None));
        }
        too_many_spread = body.bytes();
    }
    // Some bytes are chosen for the rule they hit. 0x80000000 dict pairs are 2^32 values. ED A0 80
    // is the UTF-8 form of a surrogate. C0 80 is an overlong NUL, refused although a real NUL in a
    // str is accepted above. Handle 0 counts as empty. An object needs both flags and a flags byte
    // of 0 or 1.
    const Case cases[] = {
        {"empty", "", "a cut header"},
        {"cut header", Body().u8(1).u32(7).bytes(), "a cut header"},
        {"kind 0", Body().header(0, MessageKind{0}).bytes(), "an unknown kind of message"},
        {"kind 5", Body().header(0, MessageKind{5}).bytes(), "an unknown kind of message"},
        {"count past the body", Body().header(3).u8(tag(Kind::None)).bytes(), "a count past the message"},
        {"huge count", Body().header(0xFFFFFFFF).bytes(), "a count past the message"},
        {"unknown kind of value", Body().header(1).u8(10).bytes(), "an unknown tag"},
        {"unknown tag bit", Body().header(1).u8(0x40 | tag(Kind::Int)).u64(1).bytes(), "an unknown tag"},
        {"list past the body", Body().header(1).u8(tag(Kind::List)).u32(1000).u8(tag(Kind::None)).bytes(),
         "a count past the message"},
        {"dict pairs past the body", Body().header(1).u8(tag(Kind::Dict)).u32(0x80000000).bytes(),
         "a count past the message"},
        {"cut count", Body().header(1).u8(tag(Kind::Tuple)).u8(1).bytes(), "a cut count"},
        {"str past the body", Body().header(1).u8(tag(Kind::Str)).u32(10).u8('a').bytes(),
         "a text past the message"},
        {"str not UTF-8", Body().header(1).u8(tag(Kind::Str)).text("\xFF").bytes(),
         "a str that is not UTF-8"},
        {"str cut in a character", Body().header(1).u8(tag(Kind::Str)).text("\xD0").bytes(),
         "a str that is not UTF-8"},
        {"str of a surrogate", Body().header(1).u8(tag(Kind::Str)).text("\xED\xA0\x80").bytes(),
         "a str that is not UTF-8"},
        {"type name not UTF-8", Body().header(1).u8(tag(Kind::Int, true)).text("\xC0\x80").u64(1).bytes(),
         "a type name that is not UTF-8"},
        {"type name past the body", Body().header(1).u8(tag(Kind::Int, true)).u32(100).bytes(),
         "a text past the message"},
        {"bool 2", Body().header(1).u8(tag(Kind::Bool)).u8(2).bytes(), "a bool that is neither 0 nor 1"},
        {"cut int", Body().header(1).u8(tag(Kind::Int)).u32(5).bytes(), "a cut int"},
        {"cut float", Body().header(1).u8(tag(Kind::Float)).u8(0).bytes(), "a cut float"},
        {"object without handle", Body().header(1).u8(tag(Kind::Object, true)).text("f").u8(1).bytes(),
         "an object without its type or handle"},
        {"object without type", Body().header(1).u8(tag(Kind::Object, false, true)).u64(3).u8(1).bytes(),
         "an object without its type or handle"},
        {"object flags", Body().header(1).u8(tag(Kind::Object, true, true)).text("f").u64(3).u8(2).bytes(),
         "an object's cut flags"},
        {"None of a type", Body().header(1).u8(tag(Kind::None, true)).text("NoneType").bytes(),
         "a None of another type"},
        {"empty handle", Body().header(1).u8(tag(Kind::List, false, true)).u64(0).u32(0).bytes(),
         "a cut or empty handle"},
        {"cut handle", Body().header(1).u8(tag(Kind::List, false, true)).u32(1).bytes(),
         "a cut or empty handle"},
        {"too deep", too_deep, "values nested too deep"},
        {"too many values", too_many, "too many values"},
        {"too many values in all", too_many_spread, "too many values"},
        {"bytes after the message", Body().header(1).u8(tag(Kind::None)).u8(0).bytes(),
         "bytes after the message"},
        {"a second message after it", Body().header(0).header(0).bytes(), "bytes after the message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Each case must give exactly its own reason, so no earlier rule may catch it first; a
        // fresh error string per case keeps reasons from carrying over.
        EXPECT_EQ(decode_message(bytes_of(c.body), &error), std::nullopt);
        EXPECT_EQ(error, c.reason);
    }
}

// A body cut anywhere is refused, never read past its end.
TEST(ChannelMessageTest, EveryCutOfAWholeBodyIsRefused) {
    const Message message{MessageKind::Request,
                          100,
                          {ScriptValue::integer(3), ScriptValue::str("ёж"),
                           not_exact(ScriptValue::dict({ScriptValue::str("k"), ScriptValue::real(1.0)}), "D"),
                           ScriptValue::object(5, "f", true), with_handle(ScriptValue::list({}), 6)}};
    const std::string whole = encode_message(message);
    // Every proper prefix, from the empty body to one byte short, must be refused; the whole body
    // is not in the loop.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        // Copied, so that a read past the cut is a read past the buffer under the sanitizers.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_EQ(decode_message(cut, &error), std::nullopt);
        // A cut anywhere, even between two values, must come with a reason, not just an empty
        // result.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tamrel::script::channel::message_test
