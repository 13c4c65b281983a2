/*
 * Tests ScaleRleSprite, which builds a nearest-neighbour copy of a run-length sprite at a new size
 * inside the canvas's scratch memory. Each source column is repeated as many times as ScaleTable
 * gives for the new width over the old width, and each source row as many times as it gives for
 * the new height over the old height. The results are checked as encoded rows and, after drawing,
 * against a reference picture built from the same tables. Inputs that cannot be scaled give the
 * empty sprite. A result views scratch that the next call on the same canvas reuses.
 */
#include "engines/vrlenk/gfx/sprite_scaler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engines/vrlenk/gfx/scale_table.h"
#include "format_writers/rle_sprite_writer.h"
#include "support/guarded_frame16.h"

namespace vrlenk {
namespace {

using velkoran::test::kRleClear;
using velkoran::test::RlePicture;

using Rows = std::vector<std::vector<std::uint8_t>>;

// The rows of a sprite as byte lists, each as long as its row size.
Rows rows_of(const RleSprite& sprite) {
    // Splits the data into rows by row size and expects the rows to use up the data exactly, with
    // nothing left over.
    Rows rows;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sprite.height; ++i) {
        const std::size_t size = sprite.row_sizes[i];
        rows.emplace_back(sprite.data.begin() + static_cast<std::ptrdiff_t>(offset),
                          sprite.data.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
    }
    EXPECT_EQ(offset, sprite.data.size()) << "the rows fill the data";
    return rows;
}

// Nearest-neighbour reference: target column tx shows the source column whose repeat span covers it.
RlePicture scaled_reference(const RlePicture& source, std::int32_t width, std::int32_t height) {
    ScaleTable columns_table;
    ScaleTable rows_table;
    // Entry sx is how many target columns source column sx fills. The result is copied, and a
    // second table serves the rows, so the second Get cannot touch these entries.
    const std::vector<std::int32_t> columns = columns_table.Get(width, source.width);
    const std::vector<std::int32_t> rows = rows_table.Get(height, source.height);
    std::vector<std::int32_t> column_of;
    // column_of maps each target column to its source column: with 4 over 2 the entries are {2,
    // 2}, so column_of becomes 0, 0, 1, 1.
    for (std::size_t sx = 0; sx < columns.size(); ++sx)
        column_of.insert(column_of.end(), static_cast<std::size_t>(columns[sx]),
                         static_cast<std::int32_t>(sx));
    RlePicture out{width, height, {}};
    for (std::size_t sy = 0; sy < rows.size(); ++sy) {
        // Source row sy is written rows[sy] times, so a row with 0 repeats drops out of the
        // result.
        for (std::int32_t copy = 0; copy < rows[sy]; ++copy) {
            for (std::int32_t tx = 0; tx < width; ++tx)
                out.pixels.push_back(
                    source.at(column_of[static_cast<std::size_t>(tx)], static_cast<std::int32_t>(sy)));
        }
    }
    return out;
}

TEST(SpriteScalerTest, RowsOfTheWorkedExamples) {
    Canvas canvas;
    // 2 by 2, both rows a literal run of the indices 7 and 9, to 4 by 4.
    const std::vector<std::uint8_t> small =
        velkoran::test::write_rle_sprite_rows(2, {{2, 7, 9, 0}, {2, 7, 9, 0}});
    // Each column is doubled, so a row 2, 7, 9, 0 becomes a literal of four pixels, 7, 7, 9, 9,
    // and each row appears twice.
    RleSprite scaled = ScaleRleSprite(canvas, ParseRleSprite(small), 4, 4);
    EXPECT_EQ(scaled.width, 4);
    EXPECT_EQ(scaled.height, 4);
    EXPECT_EQ(rows_of(scaled), Rows(4, {4, 7, 7, 9, 9, 0}));

    // 200 by 2, fully transparent rows, to the same size: 127 then 73 transparent pixels.
    const std::vector<std::uint8_t> clear =
        velkoran::test::write_rle_sprite_rows(200, {{0xFF, 0xC9, 0}, {0xFF, 0xC9, 0}});
    // A skip byte keeps its length in the low seven bits, at most 127 (0xFF), so 200 clear pixels
    // need two skips, 0xFF then 0xC9.
    scaled = ScaleRleSprite(canvas, ParseRleSprite(clear), 200, 2);
    EXPECT_EQ(rows_of(scaled), Rows(2, {0xFF, 0xC9, 0}));

    // Single opaque and transparent pixels in turn, the costliest line to encode, come back unchanged.
    const Rows alternating = {{1, 5, 0x81, 1, 6, 0x81, 1, 7, 0x81, 0}};
    const std::vector<std::uint8_t> busy = velkoran::test::write_rle_sprite_rows(6, alternating);
    scaled = ScaleRleSprite(canvas, ParseRleSprite(busy), 6, 1);
    EXPECT_EQ(rows_of(scaled), alternating);

    // Pixels past the data turn transparent; a row without pixels becomes the single 0; a source row
    // repeated 0 times is left out.
    const std::vector<std::uint8_t> short_data = velkoran::test::write_raw_rle_sprite(
        3, 3, std::vector<std::uint16_t>{2, 1, 1}, std::vector<std::uint8_t>{3, 7});
    // Get(6, 3) gives 2, 2, 2 and Get(2, 3) gives 1, 1, 0. Row 0's literal of 3 has only the pixel
    // 7, so the two pixels past the data become a skip: 7, 7 then 0x84 for four clear pixels. Row
    // 1 starts past the data, so it is left with no pixels.
    scaled = ScaleRleSprite(canvas, ParseRleSprite(short_data), 6, 2);  // rows repeat 1, 1, 0 times
    EXPECT_EQ(scaled.height, 2);
    EXPECT_EQ(rows_of(scaled), (Rows{{2, 7, 7, 0x84, 0}, {0}}));
}

TEST(SpriteScalerTest, ScaledPicturesMatchNearestNeighbour) {
    struct Case {
        std::int32_t width, height, new_width, new_height;
    };
    const Case cases[] = {
        {31, 23, 62, 46}, {31, 23, 13, 9},  {200, 300, 137, 211},
        {5, 7, 300, 2},   {300, 1, 299, 3}, {1, 1, 9, 9},
    };
    Canvas canvas;
    // 256 distinct colours, 0x4000 + index, so a pixel taken from the wrong source index shows up
    // as a wrong colour.
    const std::vector<std::uint16_t> palette = [] {
        std::vector<std::uint16_t> p(256);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint16_t>(0x4000 + i);
        return p;
    }();
    constexpr std::uint16_t kBackground = 0x0101;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " to " << c.new_width << "x" << c.new_height);
        const RlePicture source =
            velkoran::test::random_rle_picture(c.width, c.height, 40u + c.new_width, 256);
        const std::vector<std::uint8_t> bytes = velkoran::test::write_indexed_rle_sprite(source);
        const RleSprite scaled = ScaleRleSprite(canvas, ParseRleSprite(bytes), c.new_width, c.new_height);
        ASSERT_EQ(scaled.width, c.new_width);
        ASSERT_EQ(scaled.height, c.new_height);
        for (const std::vector<std::uint8_t>& row : rows_of(scaled)) {
            ASSERT_FALSE(row.empty());
            // Each row must end with the 0 end marker.
            EXPECT_EQ(row.back(), 0) << "every row ends with 0";
        }

        // A frame of exactly the scaled size, filled with kBackground, so clear pixels read back
        // as kBackground.
        velkoran::test::GuardedFrame16 frame(c.new_width, c.new_height, kBackground);
        canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), c.new_width, c.new_height);
        canvas.DrawRle(scaled, palette, 0, 0);
        const RlePicture want = scaled_reference(source, c.new_width, c.new_height);
        int wrong = 0;
        // The scan stops after five wrong pixels to keep the failure output short.
        for (std::int32_t y = 0; y < c.new_height && wrong < 5; ++y) {
            for (std::int32_t x = 0; x < c.new_width && wrong < 5; ++x) {
                const std::int32_t v = want.at(x, y);
                const std::uint16_t expected =
                    v == kRleClear ? kBackground : palette[static_cast<std::size_t>(v)];
                if (frame.at(x, y) != expected) {
                    ++wrong;
                    ADD_FAILURE() << "(" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST(SpriteScalerTest, WhatCannotBeScaledGivesAnEmptySprite) {
    Canvas canvas;
    const std::vector<std::uint8_t> bytes =
        velkoran::test::write_indexed_rle_sprite(RlePicture{2, 2, {1, 2, 3, 4}});
    RleSprite short_table = ParseRleSprite(bytes);
    short_table.row_sizes.count = 1;
    struct Case {
        const char* name;
        RleSprite source;
        std::int32_t width, height;
    };
    // A short row table, an empty source, a side of 0 or below, and a side past the limit all give
    // the empty sprite.
    const Case cases[] = {
        {"short row table", short_table, 4, 4},
        {"empty source", RleSprite{}, 4, 4},
        {"zero width", ParseRleSprite(bytes), 0, 4},
        {"negative height", ParseRleSprite(bytes), 4, -1},
        {"too wide", ParseRleSprite(bytes), kMaxScaledSide + 1, 4},
        {"too high", ParseRleSprite(bytes), 4, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RleSprite scaled = ScaleRleSprite(canvas, c.source, c.width, c.height);
        EXPECT_EQ(scaled.width, 0);
        EXPECT_EQ(scaled.height, 0);
        EXPECT_EQ(scaled.row_sizes.size(), 0u);
        EXPECT_TRUE(scaled.data.empty());
    }
    // kMaxScaledSide itself is accepted on both sides, so the limit is inclusive.
    const RleSprite largest = ScaleRleSprite(canvas, ParseRleSprite(bytes), kMaxScaledSide, kMaxScaledSide);
    EXPECT_EQ(largest.width, kMaxScaledSide);
    EXPECT_EQ(largest.height, kMaxScaledSide);
}

// A scaled sprite can be scaled again (it views the scratch the next result is written to), and scaling
// the same sizes frame after frame allocates nothing once the buffers have grown.
TEST(SpriteScalerTest, RescalingTheLastResultAndSteadyScaling) {
    Canvas canvas;
    const std::vector<std::uint8_t> bytes =
        velkoran::test::write_indexed_rle_sprite(velkoran::test::random_rle_picture(40, 60, 3, 256));
    const RleSprite first = ScaleRleSprite(canvas, ParseRleSprite(bytes), 57, 83);
    // first views the canvas scratch, so its rows are re-encoded into a buffer of their own to
    // serve as an independent source.
    const std::vector<std::uint8_t> first_copy = velkoran::test::write_rle_sprite_rows(57, rows_of(first));
    // The source here is the scratch this call writes into, and the result must still equal
    // scaling the copy on a separate canvas.
    const RleSprite again = ScaleRleSprite(canvas, first, 23, 31);
    const Rows again_rows = rows_of(again);
    Canvas other;
    EXPECT_EQ(again_rows, rows_of(ScaleRleSprite(other, ParseRleSprite(first_copy), 23, 31)));

    const RleSprite source = ParseRleSprite(bytes);
    (void)ScaleRleSprite(canvas, source, 57, 83);
    (void)ScaleRleSprite(canvas, source, 57, 83);
    const std::size_t settled = canvas.ScratchCapacity();
    for (int frame = 0; frame < 10; ++frame)
        (void)ScaleRleSprite(canvas, source, 57, 83);
    // Ten more calls of the same size must leave the scratch capacity unchanged.
    EXPECT_EQ(canvas.ScratchCapacity(), settled);
}

}  // namespace
}  // namespace vrlenk
