/*
 * Tests the run-length sprite view. ParseRleSprite reads a little-endian 16-bit width and height,
 * then one 16-bit byte count per row, and keeps the remaining bytes as a span into the caller's
 * buffer, so that buffer must outlive the sprite. In the row data, a count byte below 0x80 starts
 * a literal run of that many pixels, 0x80 | n skips n pixels, and 0 ends the row. Drawable and
 * RleSpriteProblem then judge whether the parsed view fits together.
 */
#include "engines/vrlenk/gfx/rle_sprite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"

namespace vrlenk {
namespace {

using velkoran::test::kRleClear;
using velkoran::test::RlePicture;

TEST(RleSpriteTest, ParseViewsTheSerialisedSpriteInPlace) {
    // A 3 by 2 picture in row order; kRleClear marks a transparent pixel.
    const RlePicture picture{3, 2, {5, kRleClear, 6, kRleClear, kRleClear, kRleClear}};
    const std::vector<std::uint8_t> bytes = velkoran::test::write_indexed_rle_sprite(picture);
    // Row 0: literal 5, skip 1, literal 6, end; row 1: skip 3, end.
    const std::vector<std::uint8_t> rows = {1, 5, 0x81, 1, 6, 0, 0x83, 0};
    // Width and height take 4 bytes, two row sizes take 4 more, then come the 8 row bytes.
    ASSERT_EQ(bytes.size(), 4 + 4 + rows.size());

    const RleSprite sprite = ParseRleSprite(bytes);
    EXPECT_EQ(sprite.width, 3);
    EXPECT_EQ(sprite.height, 2);
    ASSERT_EQ(sprite.row_sizes.size(), 2u);
    // Row 0 is 1, 5, 0x81, 1, 6, 0 (6 bytes) and row 1 is 0x83, 0 (2 bytes).
    EXPECT_EQ(sprite.row_sizes[0], 6);
    EXPECT_EQ(sprite.row_sizes[1], 2);
    EXPECT_EQ(sprite.data.data(), bytes.data() + 8) << "a view, not a copy";
    EXPECT_EQ(std::vector<std::uint8_t>(sprite.data.begin(), sprite.data.end()), rows);
    EXPECT_EQ(sprite.marker, 0);
    EXPECT_TRUE(sprite.Drawable());
}

// Row sizes are read byte by byte, so an odd start is fine; 0x0102 is stored as 0x02 then 0x01.
TEST(RleSpriteTest, ParseReadsRowSizesAtAnyByteOffsetLittleEndian) {
    const std::vector<std::uint16_t> sizes = {0x0102, 0x0304, 0xFFFE};
    const std::vector<std::uint8_t> data = {9, 8, 7};
    const std::vector<std::uint8_t> sprite_bytes =
        velkoran::test::write_raw_rle_sprite(0x1234, 3, sizes, data);
    std::vector<std::uint8_t> file = {0xEE};  // the sprite starts at an odd offset, as inside a blob
    file.insert(file.end(), sprite_bytes.begin(), sprite_bytes.end());

    const RleSprite sprite = ParseRleSprite(file.data() + 1, file.size() - 1);
    EXPECT_EQ(sprite.width, 0x1234);
    EXPECT_EQ(sprite.height, 3);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sprite.row_sizes[i], sizes[i]) << i;
    // The data is whatever follows the row table. Parsing does not compare it with the row sizes,
    // which add up far past 3 bytes.
    EXPECT_EQ(sprite.data.size(), 3u);
    EXPECT_EQ(sprite.data[2], 7);
}

TEST(RleSpriteTest, ShortBytesGiveAnEmptySprite) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // Fewer than 4 header bytes, or a row table cut short, gives the all-zero sprite. With width 4
    // and height 3 the table needs 6 more bytes, so 5 fail and 6 parse even with no data.
    const Case cases[] = {
        {"nothing", {}, false},
        {"three bytes", {4, 0, 1}, false},
        {"header only, height 0", {4, 0, 0, 0}, true},
        {"two of three row sizes", {4, 0, 3, 0, 1, 0, 1, 0}, false},
        {"five of six row-size bytes", {4, 0, 3, 0, 1, 0, 1, 0, 1}, false},
        {"all row sizes, no data", {4, 0, 3, 0, 1, 0, 1, 0, 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RleSprite sprite = ParseRleSprite(c.bytes);
        if (!c.valid) {
            EXPECT_EQ(sprite.width, 0);
            EXPECT_EQ(sprite.height, 0);
            EXPECT_EQ(sprite.row_sizes.size(), 0u);
            EXPECT_TRUE(sprite.data.empty());
            continue;
        }
        EXPECT_EQ(sprite.width, 4);
        // A valid parse has one row size per row; with height 0 the table is empty.
        EXPECT_EQ(sprite.row_sizes.size(), sprite.height);
        EXPECT_TRUE(sprite.data.empty());
    }
    // A null pointer gives the empty sprite even when a nonzero size is passed.
    EXPECT_EQ(ParseRleSprite(nullptr, 100).width, 0);
}

TEST(RleSpriteTest, DrawableNeedsBothSidesAndEveryRowSize) {
    const std::vector<std::uint8_t> bytes =
        velkoran::test::write_indexed_rle_sprite(RlePicture{2, 2, {1, 2, 3, 4}});
    RleSprite sprite = ParseRleSprite(bytes);
    EXPECT_TRUE(sprite.Drawable());
    // row_sizes keeps a public count, so shortening it in place gives a table shorter than the
    // height.
    sprite.row_sizes.count = 1;
    EXPECT_FALSE(sprite.Drawable());
    sprite = ParseRleSprite(bytes);
    sprite.width = 0;
    EXPECT_FALSE(sprite.Drawable());
    EXPECT_FALSE(RleSprite{}.Drawable());
}

// What a warning says about rows that do not fit their sprite; whole sprites and empty ones say nothing.
TEST(RleSpriteTest, ProblemNamesRowsThatDoNotFitTheSprite) {
    using velkoran::test::write_raw_rle_sprite;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // 1 for indexed sprites, 2 for direct-colour ones: a literal of n pixels takes n times
        // this many bytes after its count byte.
        int bytes_per_pixel;
        std::string problem;
    };
    // Worked cases: rows of 40 + 40 bytes against 5 data bytes; row 1 is 5, 1, 1, so a 5-pixel
    // literal has only 2 bytes left in its 3-byte row; at 2 bytes per pixel, 1 + 2 × 2 = 5 > 4,
    // but at 1 byte per pixel 1 + 2 + the final 0 fit exactly; a skip of 3 plus 2 pixels gives 5 >
    // 4. A sprite of width 0 is reported as fine even though its rows hold data.
    const Case cases[] = {
        {"whole", velkoran::test::write_indexed_rle_sprite(RlePicture{3, 2, {5, kRleClear, 6, 1, 2, 3}}), 1,
         ""},
        {"empty",
         write_raw_rle_sprite(0, 2, std::vector<std::uint16_t>{1, 1}, std::vector<std::uint8_t>{0, 0}), 1,
         ""},
        {"rows past the data",
         write_raw_rle_sprite(5, 2, std::vector<std::uint16_t>{40, 40},
                              std::vector<std::uint8_t>{3, 1, 1, 1, 0}),
         1, "rows of 80 bytes in 5 bytes of data"},
        {"a run past its row",
         write_raw_rle_sprite(4, 2, std::vector<std::uint16_t>{1, 3}, std::vector<std::uint8_t>{0, 5, 1, 1}),
         1, "row 1: a run of 5 pixels runs past the row's 3 bytes"},
        {"a direct-colour run past its row",
         write_raw_rle_sprite(2, 1, std::vector<std::uint16_t>{4}, std::vector<std::uint8_t>{2, 1, 2, 3}), 2,
         "row 0: a run of 2 pixels runs past the row's 4 bytes"},
        {"the same bytes as an indexed run",
         write_raw_rle_sprite(2, 1, std::vector<std::uint16_t>{4}, std::vector<std::uint8_t>{2, 1, 2, 0}), 1,
         ""},
        {"a row wider than the sprite",
         write_raw_rle_sprite(4, 1, std::vector<std::uint16_t>{7},
                              std::vector<std::uint8_t>{6, 1, 1, 1, 1, 1, 1}),
         1, "row 0 covers 6 pixels of a 4-pixel width"},
        {"skips count too",
         write_raw_rle_sprite(4, 1, std::vector<std::uint16_t>{5},
                              std::vector<std::uint8_t>{0x83, 2, 1, 1, 0}),
         1, "row 0 covers 5 pixels of a 4-pixel width"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RleSpriteProblem(ParseRleSprite(c.bytes), c.bytes_per_pixel), c.problem);
    }
    const std::vector<std::uint8_t> whole =
        velkoran::test::write_indexed_rle_sprite(RlePicture{2, 2, {1, 2, 3, 4}});
    RleSprite short_table = ParseRleSprite(whole);
    short_table.row_sizes.count = 1;
    // A table shorter than the height is reported before the rows are checked.
    EXPECT_EQ(RleSpriteProblem(short_table, 1), "a row table of 1 rows for a height of 2");
}

}  // namespace
}  // namespace vrlenk
