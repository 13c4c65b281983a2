/*
 * Draws glyphs of the 8x8 bitmap font as '#'/'.' rows to fix the bit order and the code-to-glyph
 * mapping, and checks that codes without a glyph reuse the question mark while space and 127 draw
 * blank.
 */
#include "backends/graphics/bitmap_font_8x8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkoran {
namespace {

// Each byte is one glyph row from the top, and bit 0 is the leftmost pixel: 0x03 gives "##......".
std::vector<std::string> picture(std::uint8_t code) {
    std::vector<std::string> rows;
    for (std::uint8_t byte : bitmap_font_glyph(code)) {
        std::string row;
        for (int bit = 0; bit < 8; ++bit)
            row += ((byte >> bit) & 1) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A few glyphs drawn out, which fixes both the bit order (bit 0 leftmost) and the table's code offset.
TEST(BitmapFont8x8, GlyphsReadLeftToRightTopToBottom) {
    const std::vector<std::string> seven = {
        "######..", "##..##..", "....##..", "...##...", "..##....", "..##....", "..##....", "........",
    };
    EXPECT_EQ(picture('7'), seven);
    const std::vector<std::string> g = {
        "........", "........", ".###.##.", "##..##..", "##..##..", ".#####..", "....##..", "#####...",
    };
    EXPECT_EQ(picture('g'), g);
    const std::vector<std::string> backslash = {
        "##......", ".##.....", "..##....", "...##...", "....##..", ".....##.", "......#.", "........",
    };
    EXPECT_EQ(picture('\\'), backslash);
    EXPECT_EQ(picture('_')[7], "########");
}

TEST(BitmapFont8x8, CodesWithoutGlyphUseTheQuestionMark) {
    const auto question = picture('?');
    // Control codes, 128 and above, and 255 all fall outside the drawn range, so each must equal
    // the '?' picture.
    for (int code : {0, 9, 31, 128, 0xd0, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(picture(static_cast<std::uint8_t>(code)), question);
    }
    const std::vector<std::string> blank(8, "........");
    EXPECT_EQ(picture(' '), blank);
    EXPECT_EQ(picture(127), blank);
    // 768 bytes are 96 glyphs of 8 rows each.
    EXPECT_EQ(bitmap_font_8x8.size(), 768u);
}

}  // namespace
}  // namespace velkoran
