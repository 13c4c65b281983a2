// The scene object model's geometry and hotspots: the strict rectangle test, the polygon's even-odd rule
// with its nudge, the hotspots' hit tests, and the bodies every object writes into and reads from a
// saved game under the profile's format bytes.
#include "engines/tamrel/world/scene_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "format_writers/le_bytes.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::put_le32;
using Bytes = std::vector<std::uint8_t>;

// Writes the length with the terminating NUL counted, then the characters, then the NUL. "door"
// becomes length 5 followed by five bytes, nine bytes in all, which is how the loader expects
// names.
void put_string(Bytes& out, const std::string& text) {
    put_le32(out, static_cast<std::uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The base body: name, rect, z, cursor, visible byte and, when given, the wide-cursor byte.
Bytes base_body(const std::string& name, SceneRect rect, std::int32_t z, std::int32_t cursor,
                std::uint8_t visible, int wide = -1) {
    Bytes out;
    put_string(out, name);
    // The body stores the four rect edges, then z, then cursor, each as a little-endian 32-bit
    // value. Here z comes before cursor, while the object constructors take the cursor first.
    for (const std::int32_t v : {rect.left, rect.top, rect.right, rect.bottom, z, cursor})
        put_le32(out, static_cast<std::uint32_t>(v));
    out.push_back(visible);
    // A negative `wide` leaves the byte out, which gives the shape of format {0, 0} bodies that
    // carry no wide-cursor byte.
    if (wide >= 0) out.push_back(static_cast<std::uint8_t>(wide));
    return out;
}

// Runs the object's own save into a fresh memory stream and returns every byte written, so tests
// compare whole bodies rather than single fields.
Bytes saved(const SceneObjectBase& object) {
    MemoryWriteStream out;
    object.save(out);
    return out.bytes;
}

class SceneObjectTest : public ::testing::Test {
  protected:
    // set_object_save_format changes profile state that outlives one test, so it is reset after
    // each fixture test. Otherwise the last format set would carry into whichever test runs next.
    void TearDown() override { reset_profile_state_for_testing(); }
};

TEST(RectContains, EveryEdgeIsOutsideAndEmptyRectanglesHoldNothing) {
    struct Row {
        SceneRect rect;
        std::int64_t x;
        std::int64_t y;
        bool inside;
    };
    // Every edge is exclusive: a point is inside only when left < x < right and top < y < bottom.
    // So (0, 0, 100, 50) holds (1, 1) and (99, 49) but no point with x 0 or 100 or y 0 or 50.
    // Rectangles 0 or 1 wide have no integer strictly between their edges, and the inverted (50,
    // 50, 10, 10) holds nothing.
    const Row rows[] = {
        {{0, 0, 100, 50}, 1, 1, true},     {{0, 0, 100, 50}, 99, 49, true},
        {{0, 0, 100, 50}, 0, 1, false},    {{0, 0, 100, 50}, 100, 1, false},
        {{0, 0, 100, 50}, 1, 0, false},    {{0, 0, 100, 50}, 1, 50, false},
        {{0, 0, 100, 50}, -1, 10, false},  {{10, 10, 10, 40}, 10, 20, false},
        {{10, 10, 11, 40}, 10, 20, false}, {{50, 50, 10, 10}, 30, 30, false},
        {{-5, -5, 5, 5}, 0, 0, true},
    };
    for (const Row& row : rows) {
        // The streamed text names the rectangle and point of a failing row, since all rows share
        // one EXPECT.
        EXPECT_EQ(rect_contains(row.rect, row.x, row.y), row.inside)
            << "(" << row.rect.left << ", " << row.rect.top << ", " << row.rect.right << ", "
            << row.rect.bottom << ") at " << row.x << ", " << row.y;
    }
}

TEST(PointInPolygon, EvenOddWithTheNudgeOnVertexRows) {
    // Polygons are flat lists of x, y pairs; this one is the 10 by 10 square from (0, 0) to (10,
    // 10).
    const std::vector<std::int32_t> square = {0, 0, 10, 0, 10, 10, 0, 10};
    // The second vertex raises the test y past the first one's, so the edges at that vertex are skipped.
    const std::vector<std::int32_t> notched = {0, 1, 10, 0, 10, 10, 0, 10};
    // A U shape: the 30 by 30 square with a notch from x 10 to 20, open from y 10 down to y 30. So
    // (15, 20) lies in the notch, and (5, 20) and (25, 20) lie in the prongs on either side.
    const std::vector<std::int32_t> concave = {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30};
    constexpr std::int32_t kBig = std::numeric_limits<std::int32_t>::max();
    // Spans between these corners come to nearly 2^32, more than an int32 holds, so the centre row
    // checks the crossing test with coordinates at both int32 limits.
    const std::vector<std::int32_t> huge = {-kBig, -kBig, kBig, -kBig, kBig, kBig, -kBig, kBig};
    struct Row {
        const char* what;
        const std::vector<std::int32_t>* polygon;
        std::int64_t x;
        std::int64_t y;
        bool inside;
    };
    // The y 0 and y 10 rows show the nudge: a point on the top edge counts as inside and one on
    // the bottom edge as outside. On x the left edge is inside and the right edge is not, because
    // a crossing must lie strictly to the right.
    const Row rows[] = {
        {"centre", &square, 5, 5, true},
        {"on the top edge: tested one row lower", &square, 5, 0, true},
        {"on the bottom edge: tested one row lower, outside", &square, 5, 10, false},
        {"right edge: the crossing is not strictly greater", &square, 10, 5, false},
        {"left edge", &square, 0, 5, true},
        {"outside", &square, 15, 5, false},
        {"the raised y meets an earlier vertex", &notched, -5, 0, true},
        {"in the notch", &concave, 15, 20, false},
        {"in a prong", &concave, 5, 20, true},
        {"in the other prong", &concave, 25, 20, true},
        {"extreme coordinates", &huge, 0, 0, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(point_in_polygon(*row.polygon, row.x, row.y), row.inside) << row.what;

    // These inputs form no closed shape: an odd value count leaves a dangling x, two points make
    // only a segment, and an empty list has no edges. All three answer false.
    const std::vector<std::int32_t> five = {0, 0, 10, 0, 10};
    const std::vector<std::int32_t> two_points = {0, 0, 10, 10};
    EXPECT_FALSE(point_in_polygon(five, 5, 1)) << "an odd count is never hit";
    EXPECT_FALSE(point_in_polygon(two_points, 5, 5)) << "fewer than three points are never hit";
    EXPECT_FALSE(point_in_polygon({}, 0, 0));
}

TEST(Hotspots, HitOnlyWhileShownAtThePointerPlusTheCamera) {
    // Arguments run name, left, top, right, bottom, cursor, z, visible. The hit test adds the
    // camera offset to the pointer before the strict rectangle check, so pointer (60, 1) with
    // camera x 50 is scene x 110, past the right edge at 100.
    ActiveObject active("door", 0, 0, 100, 50, 3, 5, true);
    EXPECT_EQ(active.kind(), 7);
    EXPECT_EQ(active.rect, (SceneRect{0, 0, 100, 50}));
    EXPECT_TRUE(active.hit_test(1, 1, 0, 0));
    EXPECT_FALSE(active.hit_test(0, 1, 0, 0));
    EXPECT_FALSE(active.hit_test(100, 1, 0, 0));
    EXPECT_TRUE(active.hit_test(1, 1, 50, 0)) << "canvas (1, 1) is scene (51, 1)";
    EXPECT_FALSE(active.hit_test(60, 1, 50, 0));
    active.hide();
    EXPECT_FALSE(active.hit_test(1, 1, 0, 0));
    active.show();
    EXPECT_TRUE(active.hit_test(1, 1, 0, 0));

    // The polygon spans 100 to 200 on both axes. Pointer (50, 150) with camera x 100 becomes scene
    // (150, 150), inside; pointer (150, 150) with the same camera is scene x 250, outside.
    PassiveObject passive("rug", {100, 100, 200, 100, 200, 200, 100, 200}, 1, 5, true);
    EXPECT_EQ(passive.kind(), 8);
    EXPECT_EQ(passive.rect, SceneRect{}) << "a polygon has no rectangle";
    EXPECT_TRUE(passive.hit_test(150, 150, 0, 0));
    EXPECT_TRUE(passive.hit_test(50, 150, 100, 0));
    EXPECT_FALSE(passive.hit_test(150, 150, 100, 0));
    passive.hide();
    EXPECT_FALSE(passive.hit_test(150, 150, 0, 0));
    passive.show();
    EXPECT_TRUE(passive.hit_test(150, 150, 0, 0));

    // Five values form no polygon, so a 12 by 12 grid of points from 0 to 55 finds no hit, even at
    // the listed coordinates.
    PassiveObject five("five", {10, 10, 50, 10, 30}, 0, 0, true);
    for (int y = 0; y < 60; y += 5)
        for (int x = 0; x < 60; x += 5)
            EXPECT_FALSE(five.hit_test(x, y, 0, 0));
}

TEST(SceneObjectModel, WideCursorFollowsTheCursorNumber) {
    // The cursor is the sixth argument: 4 gives a narrow cursor and 5 a wide one. set_cursor moves
    // both fields together, and 9 turns the flag on.
    ActiveObject four("a", 0, 0, 1, 1, 4, 0, true);
    ActiveObject five("b", 0, 0, 1, 1, 5, 0, true);
    EXPECT_FALSE(four.wide_cursor);
    EXPECT_TRUE(five.wide_cursor);
    four.set_cursor(9);
    EXPECT_EQ(four.cursor, 9);
    EXPECT_TRUE(four.wide_cursor);

    // A thousand int32 values take 4000 bytes, so the polygon object's estimate must reach at
    // least its own size plus that storage.
    PassiveObject passive("p", std::vector<std::int32_t>(1000, 1), 0, 0, true);
    EXPECT_GE(passive.memory_estimate(), sizeof(PassiveObject) + 4000) << "the polygon's storage counts";
    EXPECT_EQ(four.memory_estimate(), sizeof(SceneObjectBase) + four.name.capacity())
        << "a rectangle hotspot counts only the base";
}

TEST_F(SceneObjectTest, BodiesFollowTheProfilesObjectFormatBytes) {
    struct Row {
        std::array<std::uint8_t, 2> format;
        Bytes active;
        Bytes passive;
    };
    // Constructor order puts cursor 5 before z 7, while the body stores z 7, then cursor 5. Cursor
    // 5 makes the wide byte 1, and the passive object's cursor 2 makes it 0.
    ActiveObject active("door", 10, 20, 110, 70, 5, 7, true);
    PassiveObject passive("rug", {1, 2, 3, 4, 5, 6}, 2, 9, false);
    Bytes extra = {0};  // extra flag, then four zero values
    for (int i = 0; i < 4; ++i)
        put_le32(extra, 0);
    Bytes polygon;
    put_le32(polygon, 6);
    for (std::uint32_t v = 1; v <= 6; ++v)
        put_le32(polygon, v);
    const auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Format {0, 0} writes the base body alone, and {1, 0} adds the wide-cursor byte. {1, 1} also
    // puts the 17-byte extra block ahead of the active body. The passive body is always the
    // polygon count and values, then the base body, with no extra block under any of the three.
    const Row rows[] = {
        {{0, 0},
         base_body("door", {10, 20, 110, 70}, 7, 5, 1),
         joined(polygon, base_body("rug", {}, 9, 2, 0))},
        {{1, 0},
         base_body("door", {10, 20, 110, 70}, 7, 5, 1, 1),
         joined(polygon, base_body("rug", {}, 9, 2, 0, 0))},
        {{1, 1},
         joined(extra, base_body("door", {10, 20, 110, 70}, 7, 5, 1, 1)),
         joined(polygon, base_body("rug", {}, 9, 2, 0, 0))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "format " << int(row.format[0]) << int(row.format[1]));
        set_object_save_format(row.format);
        EXPECT_EQ(saved(active), row.active);
        EXPECT_EQ(saved(passive), row.passive);

        // Loading into a blank object and saving again must give the same bytes under each format,
        // so reading and writing agree field for field.
        ActiveObject active_back("", 0, 0, 0, 0, 0, 0, true);
        MemoryReadStream active_in(row.active);
        active_back.load(active_in);
        EXPECT_EQ(saved(active_back), row.active);
        EXPECT_EQ(active_back.name, "door");
        EXPECT_EQ(active_back.rect, (SceneRect{10, 20, 110, 70}));

        // Built visible, so reading false proves the load replaced it with the body's visible byte
        // 0.
        PassiveObject passive_back("", {}, 0, 0, true);
        MemoryReadStream passive_in(row.passive);
        passive_back.load(passive_in);
        EXPECT_EQ(passive_back.polygon, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_FALSE(passive_back.visible);
        EXPECT_EQ(saved(passive_back), row.passive);
    }
}

// A flag byte other than 0 or 1 is kept as read and written back while the flag keeps that truth
// value. Once the flag changes, it is written as 0 or 1. When the flag turns back, the byte read
// earlier returns.
TEST_F(SceneObjectTest, FlagBytesReadAreWrittenBackWhileTheirTruthHolds) {
    set_object_save_format({1, 1});
    Bytes body = {2};  // extra flag held as 2
    for (std::uint32_t v : {11u, 12u, 13u, 14u})
        put_le32(body, v);
    // Visible byte 5 and wide byte 7 both read as true, even though cursor 3 alone would make the
    // cursor narrow.
    const Bytes base = base_body("door", {1, 2, 3, 4}, 0, 3, 5, 7);
    body.insert(body.end(), base.begin(), base.end());

    ActiveObject object("", 0, 0, 0, 0, 0, 0, true);
    MemoryReadStream in(body);
    object.load(in);
    EXPECT_TRUE(object.visible);
    EXPECT_TRUE(object.wide_cursor) << "the byte, not the cursor number 3";
    EXPECT_TRUE(object.extra_flag);
    EXPECT_EQ(object.extra_values, (std::array<std::int32_t, 4>{11, 12, 13, 14}));
    EXPECT_EQ(saved(object), body) << "5, 7 and 2 come back as they were";

    object.hide();
    object.set_cursor(1);
    object.extra_flag = false;
    Bytes expected = {0};
    for (std::uint32_t v : {11u, 12u, 13u, 14u})
        put_le32(expected, v);
    const Bytes changed = base_body("door", {1, 2, 3, 4}, 0, 1, 0, 0);
    expected.insert(expected.end(), changed.begin(), changed.end());
    EXPECT_EQ(saved(object), expected) << "changed flags are written as 0 or 1";
    object.show();
    object.set_cursor(6);
    const Bytes again = saved(object);
    // The extra block is 1 + 4 * 4 = 17 bytes, "door" takes 4 + 4 + 1 = 9, and six 32-bit fields
    // take 24. So the visible byte sits at offset 50 and the wide byte at 51.
    const std::size_t visible_at = 17 + (4 + 4 + 1) + 6 * 4;  // extra block, "door", rect, z, cursor
    EXPECT_EQ(again[visible_at], 5) << "shown again: the 5 read returns";
    EXPECT_EQ(again[visible_at + 1], 7);
}

TEST_F(SceneObjectTest, WithoutTheWideByteTheCursorNumberDecides) {
    // Under format {0, 0} the body has no wide byte. The flag comes from cursor > 4, and the
    // remembered byte is reset to 0 even though it was 9 before the load.
    set_object_save_format({0, 0});
    for (const std::int32_t cursor : {4, 5}) {
        ActiveObject object("", 0, 0, 0, 0, 0, 0, true);
        object.saved_wide_cursor_byte = 9;
        const Bytes body = base_body("x", {}, 0, cursor, 1);
        MemoryReadStream in(body);
        object.load(in);
        EXPECT_EQ(object.wide_cursor, cursor > 4) << cursor;
        EXPECT_EQ(object.saved_wide_cursor_byte, 0);
    }
}

TEST_F(SceneObjectTest, ShortOrDamagedBodiesReadAsZeroOrAreRefused) {
    set_object_save_format({0, 0});
    // A name cut at its first NUL; the file ends inside the rectangle, so the rest reads as 0.
    Bytes body;
    // A length of 8 takes all eight bytes, so 77 lands in the left edge, and the name stops at the
    // NUL after "ab".
    put_le32(body, 8);
    for (const char c : std::string("ab\0cdefg", 8))
        body.push_back(static_cast<std::uint8_t>(c));
    put_le32(body, 77);
    body.push_back(1);
    ActiveObject object("", 0, 0, 0, 0, 0, 0, true);
    MemoryReadStream in(body);
    object.load(in);
    EXPECT_EQ(object.name, "ab");
    EXPECT_EQ(object.rect, (SceneRect{77, 1, 0, 0})) << "the one byte there, then zeros";
    EXPECT_FALSE(object.visible);

    // A polygon count the file cannot hold is refused before it costs memory.
    Bytes lying;
    // Only four bytes follow this count, so a count near 2^32 cannot be met, and the load throws
    // SaveFormatError.
    put_le32(lying, 0xFFFFFFF0u);
    put_le32(lying, 1);
    PassiveObject passive("", {}, 0, 0, true);
    MemoryReadStream lying_in(lying);
    EXPECT_THROW(passive.load(lying_in), SaveFormatError);

    Bytes negative;
    // Read as a signed 32-bit length, 0x80000000 is the int32 minimum, so the length is negative.
    put_le32(negative, 0x80000000u);
    MemoryReadStream negative_in(negative);
    EXPECT_THROW(object.load(negative_in), SaveFormatError) << "a negative name length";
}

}  // namespace
}  // namespace tamrel
