#include "engines/vrlenk/data/menu_resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "support/guarded_frame16.h"
#include "support/temp_dir.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::PeBuilder;
using velkoran::test::PeFont;
using velkoran::test::random_pe_font;
using velkoran::test::write_direct_rle_sprite;
using Bytes = std::vector<std::uint8_t>;

const MenuAddresses kFirstGameMenus = MenuAddressesOf(MakeGameProfile(1));

// Glyph 'A': two by two in the four pure RGB555 colours, one pixel clear.
const Bytes kGlyphA = write_direct_rle_sprite({2, 2, {0x7FFF, 0x001F, -1, 0x7C00}});
// Glyph 'C': one green pixel.
const Bytes kGlyphC = write_direct_rle_sprite({1, 1, {0x03E0}});
// Glyph 'D': height 0, four bytes.
const Bytes kGlyphD = velkoran::test::write_raw_rle_sprite(3, 0, {}, {});

// Font 1 draws 'A' to 'D'; 'B' has no glyph.
PeFont TestFont() {
    PeFont font;
    font.first = 'A';
    font.missing_advance = 7;
    font.glyphs = {kGlyphA, {}, kGlyphC, kGlyphD};
    return font;
}

Bytes TestExecutable() {
    return velkoran::test::write_menu_executable(
        kFirstGameMenus.font1_va, TestFont(), kFirstGameMenus.font2_va, random_pe_font(0x80, 64, 10, 3),
        kFirstGameMenus.scene_names_va, {{{2, 3}, "\x8a\xa0\xa1\xa8\xad\xa5\xe2"}});
}

TEST(MenuResourcesTest, BuildsBothFontsAtDepth16) {
    velkoran::test::TempDir dir;
    const Bytes file = TestExecutable();
    const std::filesystem::path path = dir.write("vrlenk.exe", std::string(file.begin(), file.end()));
    MenuResources menu;
    ASSERT_TRUE(LoadMenuResources(path, kFirstGameMenus, 16, menu)) << menu.executable.problem;
    ASSERT_EQ(menu.font1, &menu.fonts[0]);
    ASSERT_EQ(menu.font2, &menu.fonts[1]);
    EXPECT_EQ(menu.font1->first, 'A');
    EXPECT_EQ(menu.font1->missing_advance, 7);
    ASSERT_EQ(menu.font1->glyphs.size(), 4u);
    EXPECT_EQ(menu.font2->first, 0x80);
    EXPECT_EQ(menu.font2->glyphs.size(), 64u);
    EXPECT_EQ(SceneName(menu.SceneNames(), 2, 3), "\x8a\xa0\xa1\xa8\xad\xa5\xe2");

    const RleSprite& a = menu.font1->glyphs[0];
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.height, 2);
    EXPECT_FALSE(menu.font1->glyphs[1].Drawable());  // no glyph: an empty sprite
    EXPECT_EQ(menu.font1->glyphs[1].width, 0);
    const RleSprite& d = menu.font1->glyphs[3];  // height 0: a sprite of no rows
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 0);
    EXPECT_EQ(d.row_sizes.size(), 0u);
    // The sprites view the glyph bytes held by the record.
    const std::uint8_t* bytes = menu.glyph_bytes[0].data();
    EXPECT_GE(a.data.data(), bytes);
    EXPECT_LT(a.data.data(), bytes + menu.glyph_bytes[0].size());

    // "ABCD" at (1, 1): A's pixels in RGB565, B advances 7 clear pixels, C one green pixel, D nothing.
    velkoran::test::GuardedFrame16 frame(16, 4, 0x1111);
    Canvas canvas;
    canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), frame.width(), frame.height());
    canvas.DrawText(*menu.font1, "ABCD", 1, 1);
    EXPECT_EQ(frame.at(1, 1), 0xFFDF);
    EXPECT_EQ(frame.at(2, 1), 0x001F);
    EXPECT_EQ(frame.at(1, 2), 0x1111);
    EXPECT_EQ(frame.at(2, 2), 0xF800);
    EXPECT_EQ(frame.at(10, 1), 0x07C0);  // 1 + 2 + 7
    for (int x = 3; x < 10; ++x)
        EXPECT_EQ(frame.at(x, 1), 0x1111) << x;
    for (int x = 11; x < 16; ++x)
        EXPECT_EQ(frame.at(x, 1), 0x1111) << x;
    EXPECT_EQ(frame.damaged_guards(), 0u);
}

TEST(MenuResourcesTest, OtherDepthsKeepTheStoredColours) {
    MenuResources menu;
    ASSERT_TRUE(LoadMenuResources(TestExecutable(), kFirstGameMenus, 15, menu));
    EXPECT_EQ(menu.glyph_bytes[0], menu.executable.fonts[0].glyph_data);
    MenuResources converted;
    ASSERT_TRUE(LoadMenuResources(TestExecutable(), kFirstGameMenus, 16, converted));
    EXPECT_NE(converted.glyph_bytes[0], converted.executable.fonts[0].glyph_data);
    // The parsed resources keep the stored colours; only the font's own bytes are converted.
    EXPECT_EQ(converted.executable.fonts[0].glyph_data, menu.executable.fonts[0].glyph_data);
}

TEST(MenuResourcesTest, BuildFontConvertsEachGlyphWithinItsOwnRows) {
    // Glyph 0 says its row is 2 bytes long, but its run of 5 pixels would reach over glyph 1's pixel: the
    // conversion stops at the overrun and glyph 1 is converted once, by itself.
    const Bytes overrun =
        velkoran::test::write_raw_rle_sprite(3, 1, std::vector<std::uint16_t>{2}, Bytes{5, 0});
    const Bytes clean = write_direct_rle_sprite({1, 1, {0x7C00}});
    ExecutableFont parsed;
    parsed.first = 'a';
    parsed.glyph_count = 4;
    parsed.glyph_data = overrun;
    parsed.glyph_data.insert(parsed.glyph_data.end(), clean.begin(), clean.end());
    // An offset past the bytes and a missing glyph are empty sprites.
    parsed.glyph_offsets = {0, static_cast<std::uint32_t>(overrun.size()), 1000, kMissingGlyph};
    std::vector<std::uint8_t> bytes = parsed.glyph_data;
    const BitmapFont font = BuildFont(parsed, 16, bytes);
    ASSERT_EQ(font.glyphs.size(), 4u);
    EXPECT_EQ(font.glyphs[1].width, 1);
    const std::size_t pixel = overrun.size() + 4 + 2 + 1;
    EXPECT_EQ(bytes[pixel] | (bytes[pixel + 1] << 8), 0xF800);
    EXPECT_EQ(font.glyphs[2].width, 0);
    EXPECT_EQ(font.glyphs[3].width, 0);
    // Fewer offsets than the count leave the rest empty.
    parsed.glyph_offsets.resize(1);
    EXPECT_EQ(BuildFont(parsed, 16, bytes).glyphs.size(), 4u);
}

TEST(MenuResourcesTest, ABrokenExecutableLeavesNoFonts) {
    PeFont one_in_header = TestFont();
    one_in_header.count_byte = 1;
    const Bytes good = TestExecutable();
    Bytes pe32plus = good;
    pe32plus[0x80 + 24] = 0x0B;
    pe32plus[0x80 + 25] = 0x02;
    const Bytes inputs[] = {
        {},
        Bytes(63, 'M'),
        pe32plus,
        Bytes(good.begin(), good.begin() + 0x200),  // the headers only
        PeBuilder()
            .put_font(kFirstGameMenus.font1_va, one_in_header)
            .put_font(kFirstGameMenus.font2_va, TestFont())
            .put_scene_names(kFirstGameMenus.scene_names_va, {})
            .bytes(),
        PeBuilder()
            .put_font(kFirstGameMenus.font1_va, TestFont())
            .put_font(kFirstGameMenus.font2_va, TestFont())
            .bytes(),
    };
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        SCOPED_TRACE(i);
        MenuResources menu;
        ASSERT_TRUE(LoadMenuResources(good, kFirstGameMenus, 16, menu));
        EXPECT_FALSE(LoadMenuResources(inputs[i], kFirstGameMenus, 16, menu));
        EXPECT_EQ(menu.font1, nullptr);
        EXPECT_EQ(menu.font2, nullptr);
        EXPECT_TRUE(menu.fonts[0].glyphs.empty());
        EXPECT_TRUE(menu.glyph_bytes[0].empty());
    }
}

TEST(MenuResourcesTest, TheEnginesStartUpStep) {
    velkoran::test::TempDir dir;
    const Bytes file = TestExecutable();
    dir.write("VRLENK.EXE", std::string(file.begin(), file.end()));
    {
        velkoran::test::VrlenkLogCapture log;
        MenuResources menu;
        EXPECT_TRUE(LoadGameMenuResources(dir.path(), MakeGameProfile(1), menu));
        EXPECT_NE(menu.font1, nullptr);
        EXPECT_TRUE(log.messages().empty());
    }
    {
        // Game 2's executable is not there.
        velkoran::test::VrlenkLogCapture log;
        MenuResources menu;
        EXPECT_FALSE(LoadGameMenuResources(dir.path(), MakeGameProfile(2), menu));
        EXPECT_EQ(menu.font1, nullptr);
        EXPECT_EQ(log.text(), "[warn] menu fonts/scene names not read from vk_cd.exe (menu text hidden)\n");
    }
    {
        dir.write("VRLENK.EXE", "MZ but nothing else");
        velkoran::test::VrlenkLogCapture log;
        MenuResources menu;
        EXPECT_FALSE(LoadGameMenuResources(dir.path(), MakeGameProfile(1), menu));
        EXPECT_EQ(menu.font1, nullptr);
        EXPECT_EQ(menu.font2, nullptr);
        EXPECT_EQ(log.text(), "[warn] menu fonts/scene names not read from VRLENK.EXE (menu text hidden)\n");
    }
}

// A bit-flipped font: a glyph address outside the file, a glyph as wide as no letter is, a glyph whose
// run goes past its row. Each is named once, the engine warns with the executable's name, and the
// glyphs that are whole still draw.
TEST(MenuResourcesTest, ADamagedFontIsWarnedAboutGlyphByGlyph) {
    PeFont font = TestFont();  // 'A', no 'B', 'C', 'D'
    font.glyphs.push_back(write_direct_rle_sprite({100, 2, std::vector<std::int32_t>(200, 0x7FFF)}));  // 'E'
    font.glyphs.push_back(velkoran::test::write_raw_rle_sprite(
        2, 1, std::vector<std::uint16_t>{3}, std::vector<std::uint8_t>{2, 0xFF, 0x7F}));  // 'F'
    font.glyphs.push_back(kGlyphC);                                                       // 'G'
    PeBuilder pe;
    pe.put_font(kFirstGameMenus.font1_va, font)
        .put_font(kFirstGameMenus.font2_va, random_pe_font(0x80, 64, 10, 3))
        .put_scene_names(kFirstGameMenus.scene_names_va, {{{1, 1}, "Dock"}});
    pe.put_u32(kFirstGameMenus.font1_va + 4 + 4 * 6, 0x00FFFFF0);
    const Bytes file = pe.bytes();

    ExecutableResources parsed;
    ASSERT_TRUE(ReadExecutable(file, kFirstGameMenus, parsed)) << parsed.problem;
    const std::vector<std::string> expected = {
        "glyph of code 71 (0x47): its address 0x00FFFFF0 is not in the file",
        "glyph of code 69 (0x45): 100 pixels wide in a font 2 pixels tall",
        "glyph of code 70 (0x46): row 0: a run of 2 pixels runs past the row's 3 bytes",
    };
    EXPECT_EQ(FontProblems(parsed.fonts[0]), expected);
    EXPECT_TRUE(FontProblems(parsed.fonts[1]).empty());

    velkoran::test::TempDir dir;
    dir.write("VRLENK.EXE", std::string(file.begin(), file.end()));
    velkoran::test::VrlenkLogCapture log;
    MenuResources menu;
    ASSERT_TRUE(LoadGameMenuResources(dir.path(), MakeGameProfile(1), menu));
    std::string warnings;
    for (const std::string& problem : expected)
        warnings += "[warn] VRLENK.EXE: menu font 1: " + problem + "\n";
    EXPECT_EQ(log.text(), warnings);
    ASSERT_EQ(menu.font1->glyphs.size(), 7u);
    EXPECT_TRUE(menu.font1->glyphs[0].Drawable());
    EXPECT_FALSE(menu.font1->glyphs[6].Drawable()) << "the glyph whose address is lost";
}

}  // namespace
}  // namespace vrlenk
