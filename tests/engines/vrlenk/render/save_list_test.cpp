/*
 * Tests the save and load list: which row the pointer is over, how a press runs the save or load
 * action for that row, how Queue fills a sprite list with the background and a text list with one
 * item per named row, and how DefaultSaveName copies a scene's name into a bounded buffer. Every
 * SaveList comes from List with the first game's row geometry, so expected rows and positions
 * follow from it: row r spans y 120 + 20r to 138 + 20r and x 278 to 518. The last test draws the
 * list onto a frame through a Canvas and compares the result with a stored picture.
 */
#include "engines/vrlenk/render/save_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/graphics/bitmap_font_8x8.h"
#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/data/menu_resources.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "support/golden_picture.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using velkoran::test::kRleClear;
using Bytes = std::vector<std::uint8_t>;

// The first game's rows: 278-518 wide, from y 120, 20 apart, 18 high, seven of them.
constexpr SaveListRows kRows{278, 518, 120, 20, 18, 7};

// Every test's list comes from here, and only the mode differs; the background sits at (178, 0),
// which Queue passes on unchanged as the background item's position.
SaveList List(bool save_mode) {
    SaveList list;
    list.rows = kRows;
    list.background_x = 178;
    list.background_y = 0;
    list.save_mode = save_mode;
    return list;
}

TEST(SaveListTest, HoverFindsTheRowUnderThePointer) {
    struct Case {
        std::int32_t x;
        std::int32_t y;
        std::int32_t row;
    };
    // Both edges of a row are inside it: row 0 covers y 120 through 138 (top plus height 18) and x
    // 278 through 518, so 139 falls in the one-line gap before row 1 at 140; row 6 starts at 120 +
    // 6 × 20 = 240 and ends at 258.
    const Case cases[] = {
        {278, 120, 0},  {518, 138, 0}, {400, 139, -1},  // the gap between rows 0 and 1
        {400, 140, 1},  {400, 258, 6}, {400, 259, -1}, {400, 119, -1}, {277, 130, -1},
        {519, 130, -1}, {400, 241, 6}, {400, 240, 6},  {400, 239, -1},
    };
    SaveList list = List(false);
    for (const Case& c : cases) {
        list.Hover(c.x, c.y);
        EXPECT_EQ(list.hovered_row, c.row) << c.x << ", " << c.y;
    }
    // With count 0 no row exists, so even a point inside row 0's old area hovers nothing.
    list.rows.count = 0;
    list.Hover(300, 125);
    EXPECT_EQ(list.hovered_row, -1) << "no rows";
    // Rows 10 apart but 15 high overlap: y 112 lies in row 0 (100 to 115) and in row 1 (110 to
    // 125), and the lower index is taken.
    list.rows = SaveListRows{0, 799, 100, 10, 15, 3};  // overlapping rows: the first wins
    list.Hover(5, 112);
    EXPECT_EQ(list.hovered_row, 0);
    // Row 0 already ends at INT32_MAX − 5 + 10, beyond the int32 range, and later rows start
    // further out; the pointer near INT32_MIN must match none of them.
    list.rows = SaveListRows{0, 799, INT32_MAX - 5, INT32_MAX, 10, 3};  // positions past int32 never wrap
    list.Hover(5, INT32_MIN + 2);
    EXPECT_EQ(list.hovered_row, -1);
}

// SetMode stores the mode and then hovers at the given point: (300, 165) lies in row 2, which
// spans y 160 to 178, and (10, 10) is left of every row.
TEST(SaveListTest, SetModeKeepsTheModeAndHovers) {
    SaveList list = List(false);
    list.SetMode(true, 300, 165);
    EXPECT_TRUE(list.save_mode);
    EXPECT_EQ(list.hovered_row, 2);
    list.SetMode(false, 10, 10);
    EXPECT_FALSE(list.save_mode);
    EXPECT_EQ(list.hovered_row, -1);
}

// Select acts only when pressed and a row is hovered, calling save_action in save mode and
// load_action otherwise, with the hovered index; a release or a hovered_row of −1 calls nothing.
TEST(SaveListTest, SelectRunsTheModesActionForTheHoveredRow) {
    struct Case {
        bool save_mode;
        bool pressed;
        std::int32_t hovered;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, 3, {"save 3"}}, {false, true, 0, {"load 0"}}, {true, false, 3, {}},
        {false, true, -1, {}},       {true, true, 6, {"save 6"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> calls;
        SaveList list = List(c.save_mode);
        list.save_action = [&calls](std::int32_t row) { calls.push_back("save " + std::to_string(row)); };
        list.load_action = [&calls](std::int32_t row) { calls.push_back("load " + std::to_string(row)); };
        list.hovered_row = c.hovered;
        list.Select(c.pressed);
        EXPECT_EQ(calls, c.calls) << c.save_mode << c.pressed << c.hovered;
    }
    // An unset action must be tolerated: the press on row 1 has nothing to call, and the test only
    // needs it to return.
    SaveList unbound = List(true);
    unbound.hovered_row = 1;
    unbound.Select(true);  // no action set: nothing happens
}

// What the tests compare of a text item: the string, the font by address, and the position.
struct Row {
    std::string text;
    const BitmapFont* font;
    std::int32_t x;
    std::int32_t y;
    bool operator==(const Row&) const = default;
};

// Flattens a text list into Rows, checking on the way that every text is drawn direct and clipped
// to its own row: x 278 to 518 and 20 lines from its top, so a tall glyph may fill the gap below
// its row but never reach the next one.
std::vector<Row> Rows(const DrawList& texts) {
    std::vector<Row> out;
    for (const DrawItem& item : texts.Items()) {
        EXPECT_EQ(item.mode, DrawMode::Direct);
        // Its row, down to the next one.
        EXPECT_EQ(item.clip, (ClipRect{278, item.y, 518, item.y + 19}));
        out.push_back({item.text, item.font, item.x, item.y});
    }
    return out;
}

// The hovered row shows the typed name in the save list and the stored one in the load list, both in the
// highlight font; rows without a name, a font or any text are left out.
TEST(SaveListTest, QueueDrawsTheBackgroundAndTheNamedRows) {
    // The two fonts are told apart only by address, which is all Rows compares.
    const BitmapFont highlight;
    const BitmapFont normal;
    // A 4 × 2 background of index 1; the background item must refer to these very bytes, which is
    // checked by comparing data addresses.
    const Bytes background_sprite = velkoran::test::write_indexed_rle_sprite(
        velkoran::test::rle_picture(4, 2, [](int, int) { return 1; }));
    const std::vector<std::uint16_t> palette(256, 0x1234);
    SaveListAssets assets{ParseRleSprite(background_sprite), palette, &highlight, &normal};
    // Row 1 has an empty name and row 2 a null one; both rows are left out of the text list.
    const std::vector<const char*> names = {"zero", "", nullptr, "three", "four", "five", "six"};
    const SaveList::RowName row_name = [&names](std::int32_t row) { return names.at(std::size_t(row)); };

    for (const bool save_mode : {true, false}) {
        SCOPED_TRACE(save_mode ? "save list" : "load list");
        SaveList list = List(save_mode);
        // Row 3 is hovered, so its text sits at y 120 + 3 × 20 = 180 in the highlight font.
        list.hovered_row = 3;
        std::snprintf(list.name.data(), list.name.size(), "typed");
        DrawList sprites;
        DrawList texts;
        list.Queue(sprites, texts, assets, row_name);
        ASSERT_EQ(sprites.Size(), 1u);
        const DrawItem& background = sprites.Items()[0];
        EXPECT_EQ(background.sprite.data.data(), assets.background.data.data());
        EXPECT_EQ(background.palette.data(), palette.data());
        EXPECT_EQ(background.mode, DrawMode::Indexed);
        EXPECT_EQ(background.x, 178);
        EXPECT_EQ(background.y, 0);
        EXPECT_EQ(background.clip, (ClipRect{0, 0, 799, 599}));
        EXPECT_EQ(Rows(texts), (std::vector<Row>{{"zero", &normal, 278, 120},
                                                 {save_mode ? "typed" : "three", &highlight, 278, 180},
                                                 {"four", &normal, 278, 200},
                                                 {"five", &normal, 278, 220},
                                                 {"six", &normal, 278, 240}}));
    }

    // Row 1 hovered with the typed name "x": with no row_name callback only the hovered row has
    // text in save mode, drawn at y 140.
    SaveList list = List(true);
    list.hovered_row = 1;
    list.name[0] = 'x';
    DrawList sprites;
    DrawList texts;
    // An empty sprite gives no background item, and a null normal font drops every row but the
    // hovered one.
    list.Queue(sprites, texts, SaveListAssets{{}, {}, &highlight, nullptr}, nullptr);
    EXPECT_TRUE(sprites.Empty()) << "no background";
    EXPECT_EQ(Rows(texts), (std::vector<Row>{{"x", &highlight, 278, 140}})) << "no names, no normal font";
    texts.Clear();
    // With no highlight font the hovered row 1 drops out instead; rows 0, 3, 4, 5 and 6 keep their
    // names in the normal font, and row 2's null name is still left out.
    list.Queue(sprites, texts, SaveListAssets{{}, {}, nullptr, &normal}, row_name);
    EXPECT_EQ(Rows(texts).size(), 5u) << "the hovered row has no font";
}

// A damaged slot's name, 63 bytes of anything, in a font taller than a row: every pixel it draws lies in
// its own row, none on the list's frame or the scene beside it, none on the rows above and below.
TEST(SaveListTest, ANameOfAnyLengthIsCutToItsRow) {
    // Every glyph a bar 10 wide and 31 high: a row and a half.
    const Bytes bar = velkoran::test::write_direct_rle_sprite(
        velkoran::test::rle_picture(11, 31, [](int x, int) { return x < 10 ? 0x7FFF : kRleClear; }));
    // Codes 0x20 to 0xFF all get the same bar, so every byte of the garbage name has a glyph
    // taller than a row.
    BitmapFont tall;
    tall.first = 0x20;
    tall.missing_advance = 7;
    tall.glyphs.assign(0x100 - 0x20, ParseRleSprite(bar));
    // 63 bytes of 0xDB with a different printable byte every fifth place; snprintf then keeps at
    // most name.size() − 1 of them and ends with a NUL.
    std::string garbage(63, '\xDB');
    for (std::size_t i = 0; i < garbage.size(); i += 5)
        garbage[i] = static_cast<char>(0x21 + i);
    for (const bool save_mode : {false, true}) {
        SCOPED_TRACE(save_mode ? "save list" : "load list");
        SaveList list = List(save_mode);
        list.hovered_row = 3;
        std::snprintf(list.name.data(), list.name.size(), "%s", garbage.c_str());
        // The frame starts as 0x0841 everywhere, so any other value is ink.
        std::vector<std::uint16_t> frame(800 * 600, 0x0841);
        Canvas canvas;
        canvas.SetTarget(frame.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
        DrawList sprites;
        DrawList texts;
        // Every row's name, not only the hovered one, is the garbage string in the same tall font.
        list.Queue(sprites, texts, SaveListAssets{{}, {}, &tall, &tall},
                   [&garbage](std::int32_t) { return garbage.c_str(); });
        texts.DrawTexts(canvas);
        int inked = 0;
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                if (frame[std::size_t(y) * 800 + std::size_t(x)] == 0x0841) continue;
                ++inked;
                // Ink must stay within x 278 to 518 and y 120 to 259, the seven rows with their
                // gaps.
                ASSERT_TRUE(x >= 278 && x <= 518 && y >= 120 && y < 120 + 7 * 20) << x << "," << y;
            }
        }
        // Each row inked up to its right edge, and only within its own 20 lines.
        for (int row = 0; row < 7; ++row) {
            const int top = 120 + 20 * row;
            // The clip stops text at the row's right edge and one line above the next row, not
            // earlier, so the 31-high bars reach both the top-right pixel and line top + 19.
            EXPECT_NE(frame[std::size_t(top) * 800 + 518], 0x0841) << "row " << row;
            EXPECT_NE(frame[std::size_t(top + 19) * 800 + 300], 0x0841) << "row " << row;
        }
        // More than 28 000 inked pixels out of the 7 × 20 × 241 = 33 740 the rows allow, so the
        // text fills most of each row rather than stopping short.
        EXPECT_GT(inked, 7 * 20 * 200);
    }
}

TEST(DefaultSaveNameTest, CopiesTheScenesSlot) {
    // A zeroed table of 32-byte slots, 20 per chapter: chapter c, scene s is slot (c − 1) × 20 +
    // (s − 1), so chapter 2 scene 3 is slot 22 at byte 704 and chapter 7 scene 20 is slot 139 at
    // byte 4448.
    std::vector<std::uint8_t> table(kSceneNameBlockBytes, 0);
    const auto put = [&table](std::size_t at, const std::string& text) {
        std::copy(text.begin(), text.end(), table.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, "First");
    put(704, "Chapter two, scene three");
    put(32 * 5, std::string(32, 'W'));  // fills its slot: no NUL of its own
    // Right after the full slot, so a copy running past 32 bytes would pick up "Next".
    put(32 * 6, "Next");
    put(4480 - 32, "Last");
    struct Case {
        const char* name;
        std::size_t table_size;
        int chapter;
        int scene;
        std::size_t buffer_size;
        std::string want;
    };
    // table_size limits how much of the table is read and buffer_size the output: a 710-byte table
    // leaves six bytes of slot 22, "Chapte", and an 8-byte buffer keeps seven characters plus the
    // NUL; a slot outside the table, scene 0 or no table gives an empty string.
    const Case cases[] = {
        {"chapter 1 scene 1 at 0", 4480, 1, 1, 64, "First"},
        {"chapter 2 scene 3 at 704", 4480, 2, 3, 64, "Chapter two, scene three"},
        {"a full slot is copied whole", 4480, 1, 6, 64, std::string(32, 'W')},
        {"cut to the buffer", 4480, 2, 3, 8, "Chapter"},
        {"a one-byte buffer", 4480, 2, 3, 1, ""},
        {"the table ends inside the name", 710, 2, 3, 64, "Chapte"},
        {"the last slot", 4480, 7, 20, 64, "Last"},
        {"past the table", 4480, 8, 1, 64, ""},
        {"slot starting at the table's end", 704, 2, 3, 64, ""},
        {"scene 0", 4480, 1, 0, 64, ""},
        {"no table", 0, 1, 1, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.buffer_size + 1, '#');  // one guard byte past the buffer
        DefaultSaveName(std::span(table).first(c.table_size), c.chapter, c.scene,
                        std::span(buffer).first(c.buffer_size));
        EXPECT_EQ(std::string(buffer.data()), c.want);
        // The guard byte shows nothing is written past buffer_size, even for the one-byte buffer
        // that holds only the NUL.
        EXPECT_EQ(buffer.back(), '#');
    }
    char untouched = '#';
    DefaultSaveName(table, 1, 1, std::span<char>(&untouched, 0));
    EXPECT_EQ(untouched, '#') << "a buffer of size 0 is left alone";
}

// The proof picture: the save list over its background (SAVE.RES) and a dimmed scene, its seven rows in
// the two menu fonts read from a test-written executable, the pointer on row 2, which shows the default
// name taken from the executable's scene names. Compared with tests/data/vrlenk_save_list.png.
std::uint16_t Rgb555(int r, int g, int b) {
    // Packs three 5-bit channels, red highest, into a 15-bit colour.
    return static_cast<std::uint16_t>(r << 10 | g << 5 | b);
}

// The 8x8 font doubled in height, in one ink with a shadow to the lower right; each glyph as wide as its
// ink plus one column, the space without a glyph (it advances by the missing advance).
velkoran::test::PeFont MenuFont(std::uint16_t ink, std::uint16_t shadow) {
    velkoran::test::PeFont font;
    font.first = static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode);
    font.missing_advance = 5;
    // Bit x of a font row is column x, so used ends as the rightmost inked column, or −1 for a
    // blank glyph, which gets an empty entry.
    for (int g = 0; g < velkoran::kBitmapFontGlyphCount; ++g) {
        const auto rows = velkoran::bitmap_font_glyph(static_cast<std::uint8_t>(font.first + g));
        int used = -1;
        for (const std::uint8_t row : rows) {
            for (int x = 0; x < 8; ++x)
                if ((row >> x) & 1) used = std::max(used, x);
        }
        if (used < 0) {
            font.glyphs.emplace_back();
            continue;
        }
        // Each font row is used twice, giving 16 rows; outside the 8 × 16 cell it returns false,
        // so the shadow lookup at (x − 1, y − 1) needs no bounds check of its own.
        const auto ink_at = [&rows](int x, int y) {
            return x >= 0 && x < 8 && y >= 0 && y < 16 && ((rows[std::size_t(y / 2)] >> x) & 1) != 0;
        };
        // used + 2 columns and 17 rows leave room for the shadow one pixel right of and below the
        // ink; where ink and shadow meet, ink wins.
        font.glyphs.push_back(velkoran::test::write_direct_rle_sprite(
            velkoran::test::rle_picture(used + 2, 17, [&](int x, int y) -> std::int32_t {
                if (ink_at(x, y)) return ink;
                if (ink_at(x - 1, y - 1)) return shadow;
                return kRleClear;
            })));
    }
    return font;
}

TEST(SaveListPictureTest, SaveListMatchesTheReviewedPicture) {
    const GameProfile profile = MakeGameProfile(1);
    const velkoran::test::PeSceneNames scene_names = {{{1, 1}, "Harbour gate"}, {{2, 3}, "Lighthouse stair"}};
    // Font 1 is a light gold ink with a dark shadow, font 2 a dark brown with a light one; only
    // (1, 1) and (2, 3) have scene names in the executable.
    const Bytes exe = velkoran::test::write_menu_executable(
        profile.font1_va, MenuFont(Rgb555(31, 28, 8), Rgb555(8, 4, 0)), profile.font2_va,
        MenuFont(Rgb555(10, 6, 3), Rgb555(24, 21, 15)), profile.scene_names_va, scene_names);
    MenuResources menu;
    ASSERT_TRUE(LoadMenuResources(exe, MenuAddressesOf(profile), 16, menu));

    // The background: parchment with a dark frame and a pale band under each row.
    std::vector<std::uint16_t> palette(256, 0);
    for (int i = 0; i < 8; ++i)
        palette[std::size_t(1 + i)] = Rgb555(22 + i, 19 + i, 12 + i);
    palette[20] = Rgb555(6, 3, 1);
    palette[21] = Rgb555(30, 29, 24);
    palette[22] = Rgb555(14, 9, 4);
    const auto parchment = [](int x, int y) -> std::int32_t {
        // The outer three pixels are the dark frame colour 20 and the next three colour 22.
        if (x < 3 || y < 3 || x > 440 || y > 346) return 20;
        if (x < 6 || y < 6 || x > 437 || y > 343) return 22;
        for (int r = 0; r < 7; ++r) {
            // The bands follow the list rows: sprite y equals frame y because the background sits
            // at y 0, and sprite x 94 to 346 lands on frame x 272 to 524 after the 178 offset;
            // each band's last line, top + 18, is drawn dark.
            const int top = 120 + 20 * r;
            if (x >= 94 && x <= 346 && y >= top - 1 && y <= top + 18) return y == top + 18 ? 22 : 21;
        }
        if (y >= 40 && y <= 80 && x >= 60 && x <= 384) return (x + y) % 6 == 0 ? 22 : 3;
        // Everything else is parchment noise over indices 1 to 5.
        return 1 + ((x / 7 + y / 5 + (x * y) % 3) % 5);
    };
    const Bytes save_res = velkoran::test::write_menu_screen(velkoran::test::paletted_resource(
        palette, velkoran::test::write_indexed_rle_sprite(velkoran::test::rle_picture(444, 350, parchment))));
    velkoran::test::MemoryFileSystem files;
    files.write_all("/game/SAVE.RES", save_res.data(), save_res.size());
    MenuScreen background;
    ASSERT_TRUE(LoadMenuScreen(files, "/game/SAVE.RES", 16, background));

    SaveList list = List(false);
    // Save mode with the pointer in row 2, so that row shows the typed name rather than "Salt
    // marsh".
    list.SetMode(true, 300, 165);
    ASSERT_EQ(list.hovered_row, 2);
    // Chapter 2 scene 3 is the executable's "Lighthouse stair", copied into the list's name
    // buffer.
    DefaultSaveName(menu.SceneNames(), 2, 3, list.name);
    EXPECT_STREQ(list.name.data(), "Lighthouse stair");
    const std::vector<const char*> names = {"Harbour gate",   "Old mill, night", "Salt marsh",          "",
                                            "The bell tower", "Cellar door",     "Chapter 3: the ferry"};
    SaveListAssets assets{background.sprite, background.Colours(), menu.font1, menu.font2};

    std::vector<std::uint16_t> frame(800 * 600);
    Canvas canvas;
    canvas.SetTarget(frame.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
    // A checkerboard of 20-pixel squares in two dark colours stands for the dimmed scene behind
    // the list.
    for (int y = 0; y < 600; y += 20) {
        for (int x = 0; x < 800; x += 20)
            canvas.FillRect(x, y, 20, 20, ((x + y) / 20) % 2 == 0 ? 0x18E3 : 0x2145);
    }
    DrawList sprites;
    DrawList texts;
    list.Queue(sprites, texts, assets, [&names](std::int32_t row) { return names.at(std::size_t(row)); });
    EXPECT_EQ(texts.Size(), 6u) << "the empty slot's row stays blank";
    // Sprites go first so that the names lie over the background.
    sprites.DrawSprites(canvas);
    texts.DrawTexts(canvas);
    velkoran::test::expect_golden_picture("vrlenk_save_list.png",
                                          velkoran::test::rgba_from_rgb565(800, 600, frame));
}

}  // namespace
}  // namespace vrlenk
