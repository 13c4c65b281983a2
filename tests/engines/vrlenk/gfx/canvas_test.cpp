/*
 * Tests Canvas, which draws into a frame of 16-bit pixels through a clip rectangle: clip
 * arithmetic, cutting the clip to the frame, keyed and plain block copies, save and restore,
 * fills, indexed and direct RLE sprites (including broken ones), text and hit testing.
 * GuardedFrame16 holds the frame and counts damaged guards, and almost every test expects that
 * count to be zero, so writes outside the frame are caught. CanvasTest targets a 40 by 30 frame
 * filled with kBackground, whose clip starts as the whole frame. Expected frames are built from a
 * snapshot of the frame as it was, with only the drawn pixels changed.
 */
#include "engines/vrlenk/gfx/canvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "support/guarded_frame16.h"

namespace vrlenk {

// How a clipped rectangle shows in failure messages.
void PrintTo(const ClippedRect& r, std::ostream* out) {
    *out << "{" << r.x << ", " << r.y << ", " << r.w << "x" << r.h << ", skip " << r.skip_x << ", "
         << r.skip_y << "}";
}

namespace {

using velkoran::test::GuardedFrame16;
using velkoran::test::kRleClear;
using velkoran::test::RlePicture;

// No palette entry from full_palette equals this value (they are all 0x8000 or above), so any
// pixel still holding it was not drawn.
constexpr std::uint16_t kBackground = 0x1111;

// Entry i is 0x8000 + 37 * i, so indices 1, 2, 3, 4, 5 and 6 give 0x8025, 0x804A, 0x806F, 0x8094,
// 0x80B9 and 0x80DE, the values the broken-sprite cases expect. Index 255 gives 0xA4DB, which
// still fits in 16 bits.
std::vector<std::uint16_t> full_palette() {
    std::vector<std::uint16_t> palette(256);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint16_t>(0x8000 + i * 37);
    return palette;
}

// The frame after drawing a well-formed picture at (x, y) inside the clip: its opaque pixels, mapped
// through `colour`, over the frame as it was.
template <typename Colour>
std::vector<std::uint16_t> expected_frame(const GuardedFrame16& before, const RlePicture& picture, int x,
                                          int y, const ClipRect& clip, Colour colour) {
    // Starting from the snapshot keeps every pixel that lies outside the clip or under a clear
    // pixel as it was.
    std::vector<std::uint16_t> want = before.snapshot();
    for (int py = 0; py < picture.height; ++py) {
        for (int px = 0; px < picture.width; ++px) {
            const int fx = x + px;
            const int fy = y + py;
            if (!clip.Contains(fx, fy) || picture.at(px, py) == kRleClear) continue;
            want[static_cast<std::size_t>(fy) * before.width() + fx] = colour(picture.at(px, py));
        }
    }
    return want;
}

class CanvasTest : public ::testing::Test {
  protected:
    // The frame's own pitch is passed, so the canvas's rows line up with GuardedFrame16's rows.
    void SetUp() override { canvas_.SetTarget(frame_.pixels(), frame_.pitch_bytes(), 40, 30); }

    void ExpectFrame(const std::vector<std::uint16_t>& want) {
        const std::vector<std::uint16_t> got = frame_.snapshot();
        ASSERT_EQ(got.size(), want.size());
        int wrong = 0;
        // Reporting stops after eight wrong pixels so that one bad draw does not flood the log.
        // The guards are checked even then.
        for (std::size_t i = 0; i < got.size() && wrong < 8; ++i) {
            if (got[i] == want[i]) continue;
            ++wrong;
            ADD_FAILURE() << "pixel (" << i % frame_.width() << ", " << i / frame_.width() << ") is "
                          << std::hex << got[i] << ", want " << want[i];
        }
        EXPECT_EQ(frame_.damaged_guards(), 0u);
    }

    GuardedFrame16 frame_{40, 30, kBackground};
    Canvas canvas_;
};

// ClipRect is inclusive, so x1 and y1 are the last column and row: {0, 0, 799, 599} is 800 by 600.
// Clip returns the visible part plus the columns and rows cut off at the left and top, or nullopt
// when nothing shows. For "top-left corner", x = -5 and w = 32 cover -5..26, so 27 columns show,
// with 5 skipped.
TEST(ClipRectTest, ClipTable) {
    const ClipRect frame{0, 0, 799, 599};
    const ClipRect box{100, 100, 200, 200};
    // x1 below x0 makes a clip with no pixels, and then no rectangle shows.
    const ClipRect empty{0, 0, -1, -1};
    // The extremes push x + w past the int32 range. For "far left, widest", kMin + kMax is -1, so
    // the block ends left of column 0 and nothing shows.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        ClipRect clip;
        std::int32_t x, y, w, h;
        std::optional<ClippedRect> want;
    };
    const Case cases[] = {
        {"bottom-right corner", frame, 790, 590, 32, 32, ClippedRect{790, 590, 10, 10, 0, 0}},
        {"top-left corner", frame, -5, -7, 32, 32, ClippedRect{0, 0, 27, 25, 5, 7}},
        {"inside", box, 120, 130, 10, 20, ClippedRect{120, 130, 10, 20, 0, 0}},
        {"around on all sides", box, 90, 95, 200, 300, ClippedRect{100, 100, 101, 101, 10, 5}},
        {"right edge touches x0", box, 50, 120, 51, 10, ClippedRect{100, 120, 1, 10, 50, 0}},
        {"right edge ends at x0 - 1", box, 50, 120, 50, 10, std::nullopt},
        {"left edge on x1", box, 200, 120, 30, 10, ClippedRect{200, 120, 1, 10, 0, 0}},
        {"left edge past x1", box, 201, 120, 30, 10, std::nullopt},
        {"bottom edge touches y0", box, 120, 60, 10, 41, ClippedRect{120, 100, 10, 1, 0, 40}},
        {"bottom edge ends at y0 - 1", box, 120, 60, 10, 40, std::nullopt},
        {"top edge past y1", box, 120, 201, 10, 10, std::nullopt},
        {"zero width", box, 120, 120, 0, 10, std::nullopt},
        {"negative height", box, 120, 120, 10, -3, std::nullopt},
        {"empty clip", empty, 0, 0, 10, 10, std::nullopt},
        {"empty clip, overlapping", empty, -5, -5, 10, 10, std::nullopt},
        {"widest block", frame, 0, 0, kMax, kMax, ClippedRect{0, 0, 800, 600, 0, 0}},
        {"far left, widest", frame, kMin, 0, kMax, 10, std::nullopt},
        {"far right", frame, kMax, kMax, kMax, kMax, std::nullopt},
        {"far left reaching in", frame, -1000, -1000, 1010, 1005, ClippedRect{0, 0, 10, 5, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.clip.Clip(c.x, c.y, c.w, c.h), c.want);
    }
}

// No caller's clip reaches outside the frame.
TEST(CanvasClipTest, SetClipIsCutToTheFrame) {
    // Each asked clip is intersected with the 800 by 600 frame. The last case keeps x0 = 900 past
    // x1 = 799, which is what the Empty check after the loop sees.
    GuardedFrame16 frame(800, 600);
    Canvas canvas;
    struct Case {
        ClipRect asked;
        ClipRect want;
    };
    const Case cases[] = {
        {{-50, -50, 900, 700}, {0, 0, 799, 599}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{-1, 5, 799, 600}, {0, 5, 799, 599}},
        {{900, 0, 1000, 10}, {900, 0, 799, 10}},
    };
    canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), 800, 600);
    EXPECT_EQ(canvas.Clip(), (ClipRect{0, 0, 799, 599})) << "a new target's clip is the whole frame";
    for (const Case& c : cases) {
        canvas.SetClip(c.asked);
        EXPECT_EQ(canvas.Clip(), c.want);
    }
    EXPECT_TRUE(canvas.Clip().Empty());

    // A canvas with no target has an empty clip whatever is asked, so its draws have nowhere to
    // go.
    Canvas untargeted;
    untargeted.SetClip(0, 0, 799, 599);
    EXPECT_TRUE(untargeted.Clip().Empty()) << "no frame, nothing to draw into";
    // A pitch narrower than the width: only the columns of one row are the frame's.
    canvas.SetTarget(frame.pixels(), 100, 800, 600);
    // A pitch of 100 bytes holds 50 16-bit pixels, so the usable width is 50 although 800 was
    // passed.
    EXPECT_EQ(canvas.Width(), 50);
    canvas.SetClip(0, 0, 799, 599);
    EXPECT_EQ(canvas.Clip(), (ClipRect{0, 0, 49, 599}));
}

// Clip (-50, -50, 900, 700) on an 800 by 600 frame: every operation reaching past every edge keeps to
// the frame.
TEST(CanvasClipTest, NothingIsWrittenOutsideTheFrameWhateverTheClip) {
    GuardedFrame16 frame(800, 600, kBackground);
    Canvas canvas;
    canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), 800, 600);
    // The clip is asked larger than the frame on every side, and SetClip cuts it to 0..799 by
    // 0..599.
    canvas.SetClip(-50, -50, 900, 700);

    const RlePicture picture = velkoran::test::random_rle_picture(300, 200, 7, 256);
    const std::vector<std::uint8_t> indexed = velkoran::test::write_indexed_rle_sprite(picture);
    const std::vector<std::uint8_t> direct =
        velkoran::test::write_direct_rle_sprite(velkoran::test::random_rle_picture(300, 200, 8, 65536));
    const std::vector<std::uint16_t> palette = full_palette();
    const std::vector<std::uint16_t> block(300 * 200, 0x7777);
    BitmapFont font{'A', 9, {ParseRleSprite(direct)}};
    // Each corner places a 300 by 200 object so that it hangs past two edges of the frame at once.
    const std::pair<int, int> corners[] = {{-100, -80}, {650, -80}, {-100, 500}, {650, 500}};
    for (const auto& [x, y] : corners) {
        canvas.DrawRle(ParseRleSprite(indexed), palette, x, y);
        canvas.DrawRleDirect(ParseRleSprite(direct), x, y);
        canvas.BlitKeyed(block.data(), x, y, 300, 200);
        canvas.RestoreRect(block.data(), x, y, 300, 200);
        canvas.DrawText(font, "AAAAA", x, y);
    }
    // The fill covers everything, so checking opposite corner pixels together with the guards
    // shows it filled exactly the frame.
    canvas.FillRect(-1000, -1000, 3000, 3000, 0x2222);
    EXPECT_EQ(frame.damaged_guards(), 0u);
    EXPECT_EQ(frame.at(0, 0), 0x2222);
    EXPECT_EQ(frame.at(799, 599), 0x2222);
}

TEST_F(CanvasTest, BlockOperations) {
    // A 4 by 3 block with 0 pixels in it, overhanging the top-left corner by one pixel each way.
    const std::vector<std::uint16_t> block = {1, 0,  3,  4,  //
                                              5, 6,  0,  8,  //
                                              0, 10, 11, 12};
    std::vector<std::uint16_t> want = frame_.snapshot();
    auto put = [&](int x, int y, std::uint16_t v) { want[static_cast<std::size_t>(y) * 40 + x] = v; };
    // The block hangs over the top-left corner by one column and one row, so frame (0, 0) gets
    // block (1, 1) = 6, and frame row 1 gets block row 2.
    canvas_.BlitKeyed(block.data(), -1, -1, 4, 3);
    put(0, 0, 6), put(2, 0, 8), put(0, 1, 10), put(1, 1, 11), put(2, 1, 12);  // (1, 0) stays: key 0
    ExpectFrame(want);

    // At (37, 28) only columns 37..39 and rows 28..29 are in the 40 by 30 frame, so the first
    // three values of block rows 0 and 1 are written.
    canvas_.RestoreRect(block.data(), 37, 28, 4, 3);
    // Overhanging the bottom-right corner; unlike the keyed copy it writes 0 too.
    put(37, 28, 1), put(38, 28, 0), put(39, 28, 3), put(37, 29, 5), put(38, 29, 6), put(39, 29, 0);
    ExpectFrame(want);

    canvas_.SetClip(10, 10, 19, 14);
    // Clipped to columns 10..19 and rows 10..14, the fill starting at (5, 12) covers only columns
    // 10..19 of rows 12..14.
    canvas_.FillRect(5, 12, 100, 100, 0xBEEF);
    for (int y = 12; y <= 14; ++y) {
        for (int x = 10; x <= 19; ++x)
            put(x, y, 0xBEEF);
    }
    ExpectFrame(want);
}

TEST_F(CanvasTest, SaveAndRestoreGiveBackTheSameFrameAndLeaveClippedCellsAlone) {
    // Each pixel holds y * 40 + x (at most 1199), so every value is distinct and tells where it
    // came from.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x)
            frame_.set(x, y, static_cast<std::uint16_t>(y * 40 + x));
    }
    const std::vector<std::uint16_t> original = frame_.snapshot();
    std::vector<std::uint16_t> buffer(6 * 5, 0xDEAD);
    // Saved pixels land in the buffer at the same row and column they would have in the full 6 by
    // 5 block, so the buffer's rows 2..4, columns 0..3 are filled and everything else keeps
    // 0xDEAD.
    canvas_.SaveRect(buffer.data(), 36, -2, 6, 5);  // 4 by 3 of it visible, at skip (0, 2)
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 6; ++c) {
            const std::uint16_t want =
                r >= 2 && c < 4 ? static_cast<std::uint16_t>((r - 2) * 40 + 36 + c) : std::uint16_t{0xDEAD};
            EXPECT_EQ(buffer[static_cast<std::size_t>(r) * 6 + c], want) << r << ", " << c;
        }
    }
    canvas_.FillRect(0, 0, 40, 30, 0);
    // Restoring from the same place writes back exactly the 4 by 3 visible part. Row 3 below it
    // keeps the fill's 0, as the check after the loop shows.
    canvas_.RestoreRect(buffer.data(), 36, -2, 6, 5);
    for (int y = 0; y < 3; ++y) {
        for (int x = 36; x < 40; ++x)
            EXPECT_EQ(frame_.at(x, y), original[static_cast<std::size_t>(y) * 40 + x]);
    }
    EXPECT_EQ(frame_.at(36, 3), 0);
}

TEST_F(CanvasTest, DegenerateCallsDrawNothing) {
    const std::vector<std::uint16_t> block(16, 0x4444);
    std::vector<std::uint16_t> buffer(16, 0x5555);
    const std::vector<std::uint16_t> before = frame_.snapshot();
    // These are null data, a zero width, a negative height or width, rectangles lying wholly right
    // of, left of or below the frame, an empty sprite, null text, and a save from above the frame.
    // None of them may change a pixel or the save buffer.
    canvas_.BlitKeyed(nullptr, 0, 0, 4, 4);
    canvas_.RestoreRect(nullptr, 0, 0, 4, 4);
    canvas_.SaveRect(nullptr, 0, 0, 4, 4);
    canvas_.BlitKeyed(block.data(), 0, 0, 0, 4);
    canvas_.RestoreRect(block.data(), 0, 0, 4, -4);
    canvas_.FillRect(0, 0, -1, 4, 0x4444);
    canvas_.FillRect(40, 0, 4, 4, 0x4444);
    canvas_.FillRect(-4, 0, 4, 4, 0x4444);
    canvas_.BlitKeyed(block.data(), 0, 30, 4, 4);
    canvas_.DrawRle(RleSprite{}, full_palette(), 0, 0);
    canvas_.DrawText(BitmapFont{}, nullptr, 0, 0);
    canvas_.SaveRect(buffer.data(), 0, -4, 4, 4);
    ExpectFrame(before);
    EXPECT_EQ(buffer, std::vector<std::uint16_t>(16, 0x5555));

    Canvas untargeted;
    untargeted.FillRect(0, 0, 10, 10, 1);  // no frame: nothing to write, nothing to crash on
    // A null frame pointer leaves the canvas untargeted, so the fill that follows writes nothing.
    untargeted.SetTarget(nullptr, 1600, 800, 600);
    untargeted.FillRect(0, 0, 10, 10, 1);
    EXPECT_EQ(untargeted.Pixels(), nullptr);
}

// Well-formed sprites draw exactly their opaque pixels inside the clip, at any place.
TEST_F(CanvasTest, SpritesDrawTheirOpaquePixelsInsideTheClip) {
    const RlePicture indexed = velkoran::test::random_rle_picture(23, 17, 11, 256);
    const RlePicture direct = velkoran::test::random_rle_picture(23, 17, 12, 65536);
    const std::vector<std::uint8_t> indexed_bytes = velkoran::test::write_indexed_rle_sprite(indexed);
    const std::vector<std::uint8_t> direct_bytes = velkoran::test::write_direct_rle_sprite(direct);
    const std::vector<std::uint16_t> palette = full_palette();
    struct Place {
        int x, y;
        ClipRect clip;
    };
    // The places are inside, hanging past each edge, inside an inner clip, touching with one
    // column or one pixel ((-22, 0) and (39, 29) for the 23 by 17 picture), and wholly off each
    // side ((-23, 0), (40, 0), (0, -17), (0, 30)).
    const Place places[] = {
        {5, 4, {0, 0, 39, 29}},   {-7, -5, {0, 0, 39, 29}}, {30, 20, {0, 0, 39, 29}},
        {8, 6, {10, 9, 20, 15}},  {-22, 0, {0, 0, 39, 29}}, {39, 29, {0, 0, 39, 29}},
        {0, 0, {12, 3, 12, 20}},  {-23, 0, {0, 0, 39, 29}}, {40, 0, {0, 0, 39, 29}},
        {0, -17, {0, 0, 39, 29}}, {0, 30, {0, 0, 39, 29}},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << "at (" << p.x << ", " << p.y << ") clip (" << p.clip.x0 << ", "
                                        << p.clip.y0 << ", " << p.clip.x1 << ", " << p.clip.y1 << ")");
        frame_.fill(kBackground);
        canvas_.SetClip(p.clip);
        // Indexed pictures are expected through the palette; direct pictures are expected to write
        // their value unchanged.
        std::vector<std::uint16_t> want =
            expected_frame(frame_, indexed, p.x, p.y, p.clip,
                           [&](std::int32_t v) { return palette[static_cast<std::size_t>(v)]; });
        canvas_.DrawRle(ParseRleSprite(indexed_bytes), palette, p.x, p.y);
        ExpectFrame(want);

        frame_.fill(kBackground);
        want = expected_frame(frame_, direct, p.x, p.y, p.clip,
                              [](std::int32_t v) { return static_cast<std::uint16_t>(v); });
        canvas_.DrawRleDirect(ParseRleSprite(direct_bytes), p.x, p.y);
        ExpectFrame(want);
    }
}

TEST_F(CanvasTest, IndicesPastAShortPaletteDrawBlack) {
    // Indices 3 and 15 fall inside the 16-entry palette, and 16 and 20 fall past it.
    const RlePicture picture{4, 1, {3, 15, 16, 20}};
    const std::vector<std::uint8_t> bytes = velkoran::test::write_indexed_rle_sprite(picture);
    struct Case {
        const char* name;
        std::vector<std::uint16_t> palette;
        std::vector<std::uint16_t> want;
    };
    std::vector<std::uint16_t> sixteen(16);
    std::iota(sixteen.begin(), sixteen.end(), std::uint16_t{0x100});
    const std::vector<std::uint16_t> full = full_palette();
    // The 16-entry palette runs from 0x100, so index 3 gives 0x103 and index 15 gives 0x10F. An
    // empty palette gives 0 for every index.
    const Case cases[] = {
        {"16 colours", sixteen, {0x103, 0x10F, 0, 0}},
        {"256 colours", full, {full[3], full[15], full[16], full[20]}},
        {"no palette", {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.fill(kBackground);
        canvas_.DrawRle(ParseRleSprite(bytes), c.palette, 2, 3);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(frame_.at(2 + i, 3), c.want[static_cast<std::size_t>(i)]) << i;
    }
}

// Sprites from game files can lie; they draw less, never outside the frame or their data.
TEST_F(CanvasTest, BrokenSpritesDrawOnlyWhatTheirBytesHold) {
    struct Pixel {
        int x;
        std::uint16_t value;
    };
    struct Case {
        const char* name;
        bool direct;
        std::uint16_t width;
        std::uint16_t height;
        std::vector<std::uint16_t> row_sizes;
        std::vector<std::uint8_t> data;
        // The rows are drawn at x 0, and only the listed columns are checked.
        std::vector<Pixel> row0;  // what row 0 of the frame (drawn at x 0) holds afterwards
        std::vector<Pixel> row1;
    };
    // clang-format off
    const Case cases[] = {
        {"direct run of 5 with 6 data bytes left", true, 8, 1, {11}, {5, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30},
         {{0, 0x1001}, {1, 0x2002}, {2, 0x3003}, {3, kBackground}}, {}},
        {"direct run with an odd byte left", true, 8, 1, {4}, {2, 0x01, 0x10, 0x02},
         {{0, 0x1001}, {1, kBackground}}, {}},
        {"indexed run past the data", false, 8, 2, {6, 3}, {4, 1, 2},
         {{0, 0x8025}, {1, 0x804A}, {2, kBackground}}, {{0, kBackground}}},
        // Row 1 still starts at its own offset, where it reads a run of 2 over the bytes 3 and 0.
        {"run past its row into the next", false, 8, 2, {2, 3}, {3, 1, 2, 3, 0},
         {{0, 0x8025}, {1, 0x804A}, {2, 0x806F}}, {{0, 0x806F}, {1, 0x8000}, {2, kBackground}}},
        {"rows past the data", false, 8, 3, {2, 2, 500}, {1, 1, 1, 2}, {{0, 0x8025}}, {{0, 0x804A}}},
        {"row of size 0", false, 8, 2, {0, 2}, {1, 4}, {{0, kBackground}}, {{0, 0x8094}}},
        {"skip past the clip ends the row", false, 8, 1, {6}, {0xFF, 0xFF, 1, 7, 1, 7}, {{0, kBackground}}, {}},
        {"run longer than the width", false, 2, 1, {6}, {4, 1, 2, 3, 4, 0},
         {{0, 0x8025}, {1, 0x804A}, {2, 0x806F}, {3, 0x8094}}, {}},
        {"no end byte", false, 8, 2, {2, 2}, {1, 1, 1, 2}, {{0, 0x8025}}, {{0, 0x804A}}},
        {"every row size 0xFFFF", false, 8, 2, {0xFFFF, 0xFFFF}, {2, 5, 6}, {{0, 0x80B9}, {1, 0x80DE}}, {}},
    };
    // clang-format on
    const std::vector<std::uint16_t> palette = full_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw writer stores the given width, height, row sizes and data without checking them
        // against each other, which is how these inconsistent sprites are made.
        const std::vector<std::uint8_t> bytes =
            velkoran::test::write_raw_rle_sprite(c.width, c.height, c.row_sizes, c.data);
        frame_.fill(kBackground);
        if (c.direct) {
            canvas_.DrawRleDirect(ParseRleSprite(bytes), 0, 0);
        } else {
            canvas_.DrawRle(ParseRleSprite(bytes), palette, 0, 0);
        }
        for (const Pixel& p : c.row0)
            EXPECT_EQ(frame_.at(p.x, 0), p.value) << "row 0, x " << p.x;
        for (const Pixel& p : c.row1)
            EXPECT_EQ(frame_.at(p.x, 1), p.value) << "row 1, x " << p.x;
        EXPECT_EQ(frame_.damaged_guards(), 0u);
    }
}

// The sprite is 3 by 3, but its row table is cut to two entries, so neither draw may write
// anything. Restoring the count to 3 makes sprite pixel (1, 1), at frame (2, 2), hittable again.
TEST_F(CanvasTest, ShortRowTablesAreNeverDrawnOrHit) {
    const std::vector<std::uint8_t> bytes =
        velkoran::test::write_indexed_rle_sprite(RlePicture{3, 3, std::vector<std::int32_t>(9, 5)});
    RleSprite sprite = ParseRleSprite(bytes);
    sprite.row_sizes.count = 2;
    const std::vector<std::uint16_t> before = frame_.snapshot();
    canvas_.DrawRle(sprite, full_palette(), 1, 1);
    canvas_.DrawRleDirect(sprite, 1, 1);
    ExpectFrame(before);
    canvas_.SetHitPoint(2, 2);
    EXPECT_FALSE(canvas_.HitTestRle(sprite, 1, 1));
    sprite.row_sizes.count = 3;
    EXPECT_TRUE(canvas_.HitTestRle(sprite, 1, 1));
}

TEST_F(CanvasTest, TextAdvancesByGlyphWidthsAndTheMissingAdvance) {
    // Glyphs for 'B', 'C' (width 0) and 'D': solid blocks of their own colour.
    const std::vector<std::uint8_t> b_bytes =
        velkoran::test::write_direct_rle_sprite(RlePicture{3, 2, std::vector<std::int32_t>(6, 0xB0B0)});
    const std::vector<std::uint8_t> c_bytes = velkoran::test::write_raw_rle_sprite(0, 2, {}, {});
    const std::vector<std::uint8_t> d_bytes =
        velkoran::test::write_direct_rle_sprite(RlePicture{2, 2, std::vector<std::int32_t>(4, 0xD0D0)});
    // The font starts at code 'B', and 5 is the advance used for any character without a drawable
    // glyph.
    BitmapFont font{'B', 5, {ParseRleSprite(b_bytes), ParseRleSprite(c_bytes), ParseRleSprite(d_bytes)}};
    // 'A' below the first code, 'C' of width 0 and 'E' past the glyphs each advance by 5.
    canvas_.DrawText(font, "BADCBE D", 1, 2);
    // Starting at x 1: B covers 1..3, A moves to 9, D covers 9..10, C moves to 16, B covers
    // 16..18, E moves to 24, the space moves to 29 and D covers 29..30.
    std::string row;
    for (int x = 0; x < 40; ++x) {
        const std::uint16_t v = frame_.at(x, 2);
        row += v == 0xB0B0 ? 'B' : v == 0xD0D0 ? 'D' : '.';
    }
    // B(3) A(+5) D(2) C(+5) B(3) E(+5) ' '(+5) D(2)
    EXPECT_EQ(row, ".BBB.....DD.....BBB..........DD.........");
    // The glyph is 2 rows high, so it reaches row 3 and leaves row 4 alone.
    EXPECT_EQ(frame_.at(1, 3), 0xB0B0);
    EXPECT_EQ(frame_.at(1, 4), kBackground);

    // Characters are unsigned: a code-page-866 letter above 127 finds its glyph.
    BitmapFont cyrillic{0xA0, 1, {ParseRleSprite(d_bytes)}};
    frame_.fill(kBackground);
    // 0xA0 draws the 2-wide glyph at 0..1. 0xA1 has no glyph, so it advances by 1 to x 3, where
    // 0xA0 draws again, leaving x 2 untouched.
    canvas_.DrawText(cyrillic, "\xA0\xA1\xA0", 0, 0);
    EXPECT_EQ(frame_.at(0, 0), 0xD0D0);
    EXPECT_EQ(frame_.at(2, 0), kBackground);
    EXPECT_EQ(frame_.at(3, 0), 0xD0D0);
}

TEST_F(CanvasTest, HitTestFindsTheDrawnPixelsOnly) {
    // Row 0: skip 2, literal 3, skip 1, literal 1 (no end byte); row 1: literal 2; row 2: a run of 3 of
    // which the data holds one pixel.
    const std::vector<std::uint8_t> bytes = velkoran::test::write_raw_rle_sprite(
        8, 3, std::vector<std::uint16_t>{8, 4, 4},
        std::vector<std::uint8_t>{0x82, 3, 1, 2, 3, 0x81, 1, 4, /**/ 2, 5, 6, 0, /**/ 3, 7});
    // Byte 0x80 plus n is a skip of n, a plain count starts a literal run of that many indices,
    // and 0 ends a row, as the row 1 data shows. Row offsets run on from the previous rows' sizes.
    const RleSprite sprite = ParseRleSprite(bytes);
    struct Case {
        int hit_x, hit_y;
        ClipRect clip;
        bool want;
    };
    const ClipRect all{0, 0, 39, 29};
    // The sprite is drawn at (10, 5).
    const Case cases[] = {
        {10, 5, all, false},                     // inside the first skip
        {11, 5, all, false},                     //
        {12, 5, all, true},                      // first pixel of the literal run
        {14, 5, all, true},                      // its last
        {15, 5, all, false},                     // the second skip
        {16, 5, all, true},                      //
        {17, 5, all, false},                     // past the row's runs
        {10, 6, all, true},                      // row 1
        {12, 6, all, false},                     //
        {10, 7, all, true},                      // row 2: the one pixel the data holds
        {11, 7, all, false},                     // the run's pixels past the data are not drawn
        {12, 5, ClipRect{0, 0, 11, 29}, false},  // opaque, but outside the clip
        {9, 5, all, false},                      // left of the sprite
        {12, 4, all, false},                     // above it
        {12, 8, all, false},                     // below it
        {18, 5, all, false},                     // right of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hit (" << c.hit_x << ", " << c.hit_y << ")");
        canvas_.SetClip(c.clip);
        canvas_.SetHitPoint(c.hit_x, c.hit_y);
        EXPECT_EQ(canvas_.HitTestRle(sprite, 10, 5), c.want);
    }
    // What the hit test finds is exactly what a draw writes.
    canvas_.SetClip(0, 0, 39, 29);
    canvas_.DrawRle(sprite, full_palette(), 10, 5);
    for (int y = 3; y < 10; ++y) {
        for (int x = 8; x < 20; ++x) {
            canvas_.SetHitPoint(x, y);
            EXPECT_EQ(canvas_.HitTestRle(sprite, 10, 5), frame_.at(x, y) != kBackground) << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace vrlenk
