/*
 * Tests DrawList, which collects DrawItem records and draws them onto a Canvas in one of three
 * passes: DrawSprites for run-length sprites chosen by mode, DrawItems for keyed 16-bit blocks and
 * direct sprites, and DrawTexts for strings in a bitmap font. Each test starts from an 800 by 600
 * guarded frame filled with kClearColour, adds items and runs a pass, then reads pixels back.
 * Every item carries its own clip, and later items overwrite earlier ones, so each expected pixel
 * depends on the order in which items were added. The frame's guard count catches any write that
 * lands outside the frame.
 */
#include "engines/vrlenk/gfx/draw_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "support/guarded_frame16.h"

namespace vrlenk {
namespace {

using velkoran::test::GuardedFrame16;
using velkoran::test::RlePicture;

// Every frame pixel holds this before drawing, and no sprite, block or glyph here uses it, so a
// pixel still holding it was never drawn.
constexpr std::uint16_t kClearColour = 0x1111;

// Each test gets a fresh frame and canvas, so no pixels carry over between tests.
class DrawListTest : public ::testing::Test {
  protected:
    // SetTarget must run before any pass. Its 800 by 600 matches the frame, so the canvas clips at
    // the frame's real edges.
    void SetUp() override { canvas_.SetTarget(frame_.pixels(), frame_.pitch_bytes(), 800, 600); }

    // A solid w by h sprite: every pixel index 1 (indexed) or `colour` (direct).
    static std::vector<std::uint8_t> solid(int w, int h, bool direct, std::int32_t colour = 1) {
        // For an indexed sprite every pixel is index 1 and colour is ignored. solid(10, 10, false)
        // therefore draws palette_[1], which is 0x1F1F.
        return velkoran::test::write_rle_sprite(
            RlePicture{w, h, std::vector<std::int32_t>(static_cast<std::size_t>(w * h), direct ? colour : 1)},
            direct);
    }

    GuardedFrame16 frame_{800, 600, kClearColour};
    Canvas canvas_;
    // Index 1 is the only index that solid writes, so indexed sprites in these tests draw 0x1F1F.
    const std::vector<std::uint16_t> palette_ = {0, 0x1F1F, 0x2F2F};
};

TEST_F(DrawListTest, SpritePassDrawsByModeInOrderEachInItsClip) {
    const std::vector<std::uint8_t> indexed = solid(10, 10, false);
    const std::vector<std::uint8_t> direct = solid(10, 10, true, 0xD1D1);
    DrawList list;
    DrawItem item;
    item.sprite = ParseRleSprite(direct);
    item.mode = DrawMode::Direct;
    item.x = 0;
    item.y = 0;
    item.clip = {0, 0, 799, 599};
    list.Add(item);
    item.sprite = ParseRleSprite(indexed);
    item.palette = palette_;
    item.mode = DrawMode::Indexed;
    item.x = 5;
    // The second sprite covers x 5..14 and y 0..9, but this clip stops at row 4, so rows 5..9
    // there still show the direct sprite underneath.
    item.clip = {0, 0, 799, 4};  // only the top half of this one
    list.Add(item);
    item.mode = 7;  // any mode but 0 and -1 is indexed
    item.x = 20;
    item.clip = {0, 0, 799, 599};
    list.Add(item);
    ASSERT_EQ(list.Size(), 3u);

    list.DrawSprites(canvas_);
    EXPECT_EQ(frame_.at(0, 0), 0xD1D1);
    // (5,0) lies under the direct sprite and the second sprite, and the second one wins.
    EXPECT_EQ(frame_.at(5, 0), 0x1F1F) << "later items draw over earlier ones";
    EXPECT_EQ(frame_.at(5, 5), 0xD1D1) << "the second item's clip ends at row 4";
    // The third sprite covers x 20..29 and draws through palette_ like the second.
    EXPECT_EQ(frame_.at(20, 9), 0x1F1F);
    // x 30 lies just past the third sprite, which ends at x 29.
    EXPECT_EQ(frame_.at(30, 0), kClearColour);
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

// Every seventh block entry (i % 7 == 0) is 0, which is the key that is not copied. The other
// entries are 0x5000 + i, so each copied pixel can be traced back to its index.
TEST_F(DrawListTest, OverlayPassCopiesKeyedBlocksSizedByTheirClip) {
    std::vector<std::uint16_t> block(10 * 10);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = i % 7 == 0 ? 0 : static_cast<std::uint16_t>(0x5000 + i);
    DrawList list;
    DrawItem item;
    item.block = block.data();
    item.mode = DrawMode::KeyedBlock;
    item.x = 10;
    item.y = 20;
    // The block's width and height come from the clip: columns 10..19 and rows 20..29 give 10 by
    // 10.
    item.clip = {10, 20, 19, 29};
    list.Add(item);
    // The same block over the top-left corner: its size still comes from the clip as given, and the
    // frame cuts it.
    item.x = -5;
    item.y = -5;
    // This clip again gives 10 by 10, starting at (-5,-5). Frame (x,y) therefore shows block
    // column x+5 and row y+5: (0,0) takes entry (5,5), and (4,1) takes column 9 of row 6.
    item.clip = {-5, -5, 4, 4};
    list.Add(item);
    const std::vector<std::uint8_t> direct = solid(3, 3, true, 0xABCD);
    DrawItem sprite;
    sprite.sprite = ParseRleSprite(direct);
    sprite.mode = DrawMode::Direct;
    sprite.x = 100;
    sprite.y = 100;
    sprite.clip = {0, 0, 799, 599};
    // A direct sprite in the same list shows that DrawItems also draws sprite items, not only
    // blocks.
    list.Add(sprite);

    list.DrawItems(canvas_);
    int copied = 0;
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
            const std::uint16_t v = block[static_cast<std::size_t>(r) * 10 + c];
            // A keyed entry (0) leaves the clear colour showing; every other entry is copied
            // exactly.
            EXPECT_EQ(frame_.at(10 + c, 20 + r), v == 0 ? kClearColour : v) << c << ", " << r;
            copied += v != 0;
        }
    }
    // Entries 0, 7, …, 98 are keyed, which is 15 of 100, so 85 pixels are copied.
    EXPECT_GT(copied, 80);
    // (20,20) and (10,30) are one pixel past the block's right and bottom edges at x 19 and y 29.
    EXPECT_EQ(frame_.at(20, 20), kClearColour);
    EXPECT_EQ(frame_.at(10, 30), kClearColour);
    EXPECT_EQ(frame_.at(0, 0), block[5 * 10 + 5]);
    EXPECT_EQ(frame_.at(4, 1), block[6 * 10 + 9]);
    EXPECT_EQ(frame_.at(101, 101), 0xABCD);
    // A count of 0 shows that the (-5,-5) block was cut at the frame edge and not written before
    // the frame.
    EXPECT_EQ(frame_.damaged_guards(), 0u);
}

TEST_F(DrawListTest, TextPassNeedsAFontAndAText) {
    const std::vector<std::uint8_t> glyph = solid(2, 2, true, 0x7E7E);
    // Font built from one 2 by 2 direct glyph of 0x7E7E.
    const BitmapFont font{'a', 3, {ParseRleSprite(glyph)}};
    DrawList list;
    DrawItem item;
    item.font = &font;
    item.text = "aa";
    item.x = 50;
    item.y = 60;
    item.clip = {0, 0, 799, 599};
    list.Add(item);
    // An item without a font (row 70) and one without text (row 80) must both be skipped without
    // drawing anything.
    item.font = nullptr;
    item.y = 70;
    list.Add(item);
    item.font = &font;
    item.text = nullptr;
    item.y = 80;
    list.Add(item);
    list.DrawTexts(canvas_);
    EXPECT_EQ(frame_.at(50, 60), 0x7E7E);
    // (53,61) lies only in the second glyph, and only if that glyph starts three pixels after the
    // first, at x 53.
    EXPECT_EQ(frame_.at(53, 61), 0x7E7E);
    EXPECT_EQ(frame_.at(50, 70), kClearColour);
    EXPECT_EQ(frame_.at(50, 80), kClearColour);
}

// Items whose clips reach past the frame on every side draw inside it only.
TEST_F(DrawListTest, ItemClipsPastTheFrameNeverWriteOutsideIt) {
    const std::vector<std::uint8_t> indexed = solid(300, 200, false);
    const std::vector<std::uint8_t> direct = solid(300, 200, true, 0x0F0F);
    const std::vector<std::uint16_t> block(951 * 751, 0x3333);  // the size of the clip
    const BitmapFont font{'A', 1, {ParseRleSprite(direct)}};
    // The clip spans 900 - (-50) + 1 = 951 columns and 751 rows, which is the block's size. It
    // reaches past every edge of the 800 by 600 frame.
    const ClipRect wide{-50, -50, 900, 700};
    DrawList sprites;
    DrawList items;
    DrawList texts;
    // With 300 by 200 sprites, (-100,-80) overhangs the left and top edges and (650,500) reaches x
    // 949 and y 699, past the right and bottom edges.
    const std::pair<int, int> corners[] = {{-100, -80}, {650, -80}, {-100, 500}, {650, 500}};
    for (const auto& [x, y] : corners) {
        DrawItem item;
        item.clip = wide;
        item.x = x;
        item.y = y;
        item.sprite = ParseRleSprite(indexed);
        item.palette = palette_;
        item.mode = DrawMode::Indexed;
        sprites.Add(item);
        item.sprite = ParseRleSprite(direct);
        item.mode = DrawMode::Direct;
        items.Add(item);
        // The same item, now with a font and text, goes to the text list; each 'A' is the 300 by
        // 200 direct sprite.
        item.font = &font;
        item.text = "AAA";
        texts.Add(item);
    }
    DrawItem cover;
    cover.block = block.data();
    cover.mode = DrawMode::KeyedBlock;
    cover.x = -50;
    cover.y = -50;
    cover.clip = wide;
    // The cover is added last, so in the item pass it overwrites the corner sprites.
    items.Add(cover);
    sprites.DrawSprites(canvas_);
    items.DrawItems(canvas_);
    // The text pass runs last, so the corner pixels end up as glyph colour on top of the cover.
    texts.DrawTexts(canvas_);
    EXPECT_EQ(frame_.damaged_guards(), 0u);
    EXPECT_EQ(frame_.at(0, 0), 0x0F0F);
    // No corner item reaches (400,300), so only the cover shows there.
    EXPECT_EQ(frame_.at(400, 300), 0x3333);
    EXPECT_EQ(frame_.at(799, 599), 0x0F0F);
}

}  // namespace
}  // namespace vrlenk
