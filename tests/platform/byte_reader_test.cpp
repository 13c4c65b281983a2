/*
 * Tests ByteReader, a bounds-checked little-endian reader over a span of bytes. Each read advances
 * the position. A read that lacks bytes takes nothing, zeroes its output and sets a failed flag
 * that stays set, while later reads that fit still succeed. read_bytes returns a view into the
 * same bytes, and a sub-reader covers a slice of the parent whose failures stay its own. The free
 * load_le helpers decode from a raw pointer.
 */
#include "platform/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace velkoran {
namespace {

// Used as a count or position so large that position + count would wrap past zero.
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

TEST(ByteReaderTest, ReadsLittleEndianValuesInOrder) {
    // Each value is laid out low byte first; 0x3f800000 and 0xbff0000000000000 are the IEEE 754
    // encodings of 1.0f and -1.0.
    const std::vector<std::uint8_t> bytes = {
        0x81,                                            // u8
        0x34, 0x12,                                      // u16
        0x78, 0x56, 0x34, 0x12,                          // u32
        0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,  // u64
        0xff,                                            // i8 -1
        0x00, 0x80,                                      // i16 -32768
        0xfe, 0xff, 0xff, 0xff,                          // i32 -2
        0x00, 0x00, 0x80, 0x3f,                          // f32 1.0
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // i64 -1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xbf,  // f64 -1.0
    };
    ByteReader r(bytes);
    EXPECT_EQ(r.u8(), 0x81);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.u32(), 0x12345678u);
    EXPECT_EQ(r.u64(), 0x0123456789abcdefull);
    EXPECT_EQ(r.i8(), -1);
    EXPECT_EQ(r.i16(), -32768);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_EQ(r.i64(), -1);
    EXPECT_EQ(r.f64(), -1.0);
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.failed());

    // The pointer-and-size constructor with the bool read_ forms, which write through a reference:
    // 1 + 2 + 4 bytes leave the position at 7.
    ByteReader again(bytes.data(), bytes.size());
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint32_t c = 0;
    EXPECT_TRUE(again.read_u8(a) && again.read_u16(b) && again.read_u32(c));
    EXPECT_EQ(a, 0x81);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0x12345678u);
    EXPECT_EQ(again.position(), 7u);
    EXPECT_EQ(again.remaining(), bytes.size() - 7);
}

// Every read of `width` bytes succeeds with exactly `width` bytes left and fails, taking nothing, with one
// byte less.
TEST(ByteReaderTest, EachReadNeedsAllItsBytes) {
    // Pairs a read with the number of bytes it consumes; read returns whether it succeeded.
    struct Case {
        const char* name;
        std::size_t width;
        std::function<bool(ByteReader&)> read;
    };
    const Case cases[] = {
        {"u8", 1, [](ByteReader& r) { return r.u8().has_value(); }},
        {"u16", 2, [](ByteReader& r) { return r.u16().has_value(); }},
        {"u32", 4, [](ByteReader& r) { return r.u32().has_value(); }},
        {"u64", 8, [](ByteReader& r) { return r.u64().has_value(); }},
        {"i8", 1, [](ByteReader& r) { return r.i8().has_value(); }},
        {"i16", 2, [](ByteReader& r) { return r.i16().has_value(); }},
        {"i32", 4, [](ByteReader& r) { return r.i32().has_value(); }},
        {"i64", 8, [](ByteReader& r) { return r.i64().has_value(); }},
        {"f32", 4, [](ByteReader& r) { return r.f32().has_value(); }},
        {"f64", 8, [](ByteReader& r) { return r.f64().has_value(); }},
        {"bytes", 5, [](ByteReader& r) { return r.read_bytes(5).has_value(); }},
        {"skip", 5, [](ByteReader& r) { return r.skip(5); }},
        {"string", 5, [](ByteReader& r) { return r.fixed_string(5).has_value(); }},
        {"sub", 5, [](ByteReader& r) { return r.sub_reader(5).has_value(); }},
        {"into", 5,
         [](ByteReader& r) {
             std::array<std::uint8_t, 5> out{};
             return r.read_into(out);
         }},
    };
    // Readers are cut from offset 3 of this storage, so positions are checked relative to the
    // span, not to the storage.
    const std::vector<std::uint8_t> storage(16, 0xaa);
    const std::span<const std::uint8_t> bytes(storage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader exact(bytes.subspan(3, c.width));
        ASSERT_TRUE(c.read(exact));
        EXPECT_TRUE(exact.at_end());
        EXPECT_FALSE(exact.failed());

        // With width - 1 bytes (7 for u64, 4 for the five-byte reads) the read fails, and the
        // position stays 0 rather than taking a partial value.
        ByteReader shorter(bytes.subspan(3, c.width - 1));
        EXPECT_FALSE(c.read(shorter));
        EXPECT_EQ(shorter.position(), 0u);
        EXPECT_TRUE(shorter.failed());
    }
}

TEST(ByteReaderTest, FailureIsStickyAndZeroesTheOutput) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    ByteReader r(bytes);
    // Preset to a non-zero value so the zeroing on failure is visible.
    std::uint32_t value = 0xdeadbeef;
    EXPECT_FALSE(r.read_u32(value));
    EXPECT_EQ(value, 0u);
    std::array<std::uint8_t, 4> out = {9, 9, 9, 9};
    EXPECT_FALSE(r.read_into(out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(r.position(), 0u);
    // The failed four-byte reads left the position at 0, so this reads bytes 1 and 2 as 0x0201,
    // yet failed() still reports the earlier failure.
    EXPECT_EQ(r.u16(), 0x0201);  // later reads in range still work
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.u8(), 3);
    EXPECT_TRUE(r.failed());
}

TEST(ByteReaderTest, HugeCountsAndPositionsFailWithoutOverflow) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    ByteReader r(bytes);
    // With the position at 2, kHuge and kHuge - 1 would wrap to 1 and 0 if added to the position,
    // so the checks must fail without that sum.
    r.skip(2);
    EXPECT_FALSE(r.skip(kHuge));
    EXPECT_FALSE(r.skip(kHuge - 1));
    EXPECT_FALSE(r.read_bytes(kHuge).has_value());
    EXPECT_FALSE(r.fixed_string(kHuge).has_value());
    EXPECT_FALSE(r.sub_reader(kHuge).has_value());
    EXPECT_FALSE(r.seek(kHuge));
    // Seeking past the end fails, while seeking exactly to the end (4) succeeds in the next test.
    EXPECT_FALSE(r.seek(5));
    // Two bytes remain, so has(2) holds and has(3) does not, and neither call moves the position.
    EXPECT_FALSE(r.has(3));
    EXPECT_TRUE(r.has(2));
    EXPECT_EQ(r.position(), 2u);
    EXPECT_TRUE(r.failed());
}

TEST(ByteReaderTest, SeekAndSkipMoveWithinTheBytes) {
    const std::vector<std::uint8_t> bytes = {10, 11, 12, 13};
    ByteReader r(bytes);
    EXPECT_TRUE(r.seek(4));
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.u8().has_value());
    EXPECT_TRUE(r.seek(2));
    EXPECT_EQ(r.u8(), 12);
    EXPECT_TRUE(r.skip(1));
    EXPECT_TRUE(r.skip(0));
    EXPECT_TRUE(r.at_end());
    EXPECT_TRUE(r.seek(0));
    EXPECT_EQ(r.u8(), 10);

    // A default-constructed reader has no bytes; a zero-length read still succeeds, but any typed
    // read fails.
    ByteReader empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.at_end());
    EXPECT_TRUE(empty.read_bytes(0).has_value());
    EXPECT_FALSE(empty.u8().has_value());
}

TEST(ByteReaderTest, BytesStringsAndSubReaders) {
    const std::vector<std::uint8_t> bytes = {'a', 'b', 'c', 0, 'x', 'd', 'e', 'f', 0x05, 0x00, 0x07};
    ByteReader r(bytes);
    // All five bytes "abc\0x" are consumed, but the string stops at the NUL; the next three bytes
    // have no NUL and give "def".
    EXPECT_EQ(r.fixed_string(5), "abc");
    EXPECT_EQ(r.fixed_string(3), "def");
    EXPECT_EQ(r.fixed_string(0), "");

    ASSERT_TRUE(r.seek(4));
    const auto view = r.read_bytes(2);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->data(), bytes.data() + 4) << "a view, not a copy";
    EXPECT_EQ(view->size(), 2u);

    // The sub-reader takes bytes 0x05 0x00 (u16 5) and moves the parent to 10, so the parent next
    // reads 7.
    ASSERT_TRUE(r.seek(8));
    std::optional<ByteReader> sub = r.sub_reader(2);
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(r.position(), 10u);
    EXPECT_EQ(sub->position(), 0u);
    EXPECT_EQ(sub->u16(), 5);
    EXPECT_FALSE(sub->u8().has_value()) << "the sub-reader ends where its bytes end";
    EXPECT_FALSE(r.failed()) << "a sub-reader's failure stays its own";
    EXPECT_EQ(r.u8(), 7);
}

TEST(ByteReaderTest, LoadHelpers) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf8};
    EXPECT_EQ(load_le16(bytes), 0x0201);
    // The 0xf8 high byte shows that the result is not sign-extended.
    EXPECT_EQ(load_le16(bytes + 6), 0xf807);
    EXPECT_EQ(load_le32(bytes), 0x04030201u);
    EXPECT_EQ(load_le32(bytes + 4), 0xf8070605u);
    EXPECT_EQ(load_le64(bytes), 0xf807060504030201ull);
}

}  // namespace
}  // namespace velkoran
