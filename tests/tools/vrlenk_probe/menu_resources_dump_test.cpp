/*
 * Tests FontStrip, WriteFontStripPng and SceneNameListing from the probe's menu dump against an
 * executable built in memory. StripExecutable writes the menu fonts and scene-name table at the
 * addresses that MenuAddressesOf gives for profile 1. LoadMenuResources reads them back into
 * MenuResources, which the dump functions render. The strip test checks cell sizes, each glyph's
 * colour, the gap left by the missing glyph and that the PNG matches the in-memory picture.
 */
#include "vrlenk-probe/menu_resources_dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

using velkoran::test::PeFont;
using Bytes = std::vector<std::uint8_t>;

// Writing and loading both use these addresses, so the loader finds what the writer placed.
const MenuAddresses kGame1 = MenuAddressesOf(MakeGameProfile(1));

// Font 1: 40 glyphs, glyph i a 3 by 5 block of one colour; glyph 1 missing. Font 2: one 6 by 2 glyph.
Bytes StripExecutable() {
    PeFont one;
    one.first = 'A';
    for (int i = 0; i < 40; ++i) {
        // Glyph 0 is 0x7FFF, every five-bit channel full, and the others are 0x001F, which the
        // strip shows as 0, 0, 255.
        const std::int32_t colour = i == 0 ? 0x7FFF : 0x001F;
        one.glyphs.push_back(
            i == 1 ? Bytes{}
                   : velkoran::test::write_direct_rle_sprite({3, 5, std::vector<std::int32_t>(15, colour)}));
    }
    PeFont two;
    // 0x7C00 sets the top five-bit channel, which the strip shows as red 255, 0, 0.
    two.glyphs = {velkoran::test::write_direct_rle_sprite({6, 2, std::vector<std::int32_t>(12, 0x7C00)})};
    return velkoran::test::write_menu_executable(
        kGame1.font1_va, one, kGame1.font2_va, two, kGame1.scene_names_va,
        {{{1, 1}, "\x8f\xe0\xa8\xe1\xe2\xa0\xad\xec"}, {{1, 20}, "Dock"}, {{7, 1}, std::string(32, 'z')}});
}

TEST(MenuResourcesDumpTest, FontStripLaysTheGlyphsOutInLinesOf32) {
    MenuResources menu;
    ASSERT_TRUE(LoadMenuResources(StripExecutable(), kGame1, 16, menu));
    const RgbaPicture strip = FontStrip(menu);
    // Font 1: cells of 5 by 7, two lines; font 2: one line of cells 8 by 4.
    EXPECT_EQ(strip.width, 32 * 8);
    EXPECT_EQ(strip.height, 2 * 7 + 4);
    const auto pixel = [&](int x, int y) {
        // Row-major RGBA, four bytes per pixel.
        const std::size_t at = 4 * (static_cast<std::size_t>(y) * strip.width + x);
        return std::vector<int>(strip.rgba.begin() + at, strip.rgba.begin() + at + 4);
    };
    // The background colour around and between glyphs.
    const std::vector<int> grey = {65, 64, 65, 255};
    const std::vector<int> white = {255, 250, 255, 255};  // 0x7FFF becomes 0xFFDF: green keeps five bits
    EXPECT_EQ(pixel(0, 0), grey);
    EXPECT_EQ(pixel(1, 1), white);  // glyph 0, top-left
    EXPECT_EQ(pixel(3, 5), white);  // glyph 0, bottom-right
    EXPECT_EQ(pixel(4, 1), grey);
    EXPECT_EQ(pixel(6, 1), grey);                                 // glyph 1 is missing
    EXPECT_EQ(pixel(11, 1), (std::vector<int>{0, 0, 255, 255}));  // glyph 2
    EXPECT_EQ(pixel(1, 8), (std::vector<int>{0, 0, 255, 255}));   // glyph 32 starts line 2
    EXPECT_EQ(pixel(36, 8), (std::vector<int>{0, 0, 255, 255}));  // glyph 39
    // x = 8 * 5 + 1 would be the cell after glyph 39, and it holds no glyph.
    EXPECT_EQ(pixel(41, 8), grey);
    // Font 2's line starts at y = 14, so its glyph covers x 1 to 6 and y 15 to 16.
    EXPECT_EQ(pixel(1, 15), (std::vector<int>{255, 0, 0, 255}));  // font 2
    EXPECT_EQ(pixel(6, 16), (std::vector<int>{255, 0, 0, 255}));

    velkoran::test::TempDir dir;
    ASSERT_TRUE(WriteFontStripPng(menu, dir / "fonts.png"));
    const std::optional<velkoran::test::RgbaImage> png = velkoran::test::read_png(dir / "fonts.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, strip.width);
    EXPECT_EQ(png->height, strip.height);
    EXPECT_EQ(png->rgba, strip.rgba);

    MenuResources empty;
    // With nothing loaded the strip has no pixels, and the writer returns false without creating
    // the file.
    EXPECT_TRUE(FontStrip(empty).rgba.empty());
    EXPECT_FALSE(WriteFontStripPng(empty, dir / "none.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
}

TEST(MenuResourcesDumpTest, SceneNameListingInUtf8) {
    MenuResources menu;
    ASSERT_TRUE(LoadMenuResources(StripExecutable(), kGame1, 16, menu));
    // Each key is printed as chapter_scene before its name, one per line, and the 32-character
    // name comes out whole.
    EXPECT_EQ(SceneNameListing(menu.SceneNames()),
              "1_1 Пристань\n1_20 Dock\n7_1 " + std::string(32, 'z') + "\n");
    // An empty list gives an empty string, not a lone newline.
    EXPECT_EQ(SceneNameListing({}), "");
}

}  // namespace
}  // namespace vrlenk
