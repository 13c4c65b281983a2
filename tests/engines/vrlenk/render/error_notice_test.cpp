#include "engines/vrlenk/render/error_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "format_writers/rle_sprite_writer.h"

namespace vrlenk {
namespace {

// Where the notice's box and the built-in font's white ink landed on a frame of `background`.
struct Drawn {
    ClipRect box{kFrameWidth, kFrameHeight, -1, -1};
    ClipRect ink{kFrameWidth, kFrameHeight, -1, -1};
    std::size_t ink_pixels = 0;
    std::size_t menu_ink_pixels = 0;  // in kMenuInk, the test's menu font
};

constexpr std::uint16_t kMenuInk = 0x07E0;

void Grow(ClipRect& rect, std::int32_t x, std::int32_t y) {
    rect.x0 = std::min(rect.x0, x);
    rect.y0 = std::min(rect.y0, y);
    rect.x1 = std::max(rect.x1, x);
    rect.y1 = std::max(rect.y1, y);
}

Drawn Draw(ErrorNotice& notice, std::optional<ClipRect> keep_clear, const BitmapFont* font = nullptr) {
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 0x1234);
    Canvas canvas;
    canvas.SetTarget(frame.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
    DrawList overlay;
    DrawList texts;
    notice.Queue(overlay, texts, font, keep_clear);
    overlay.DrawItems(canvas);
    texts.DrawTexts(canvas);
    Drawn drawn;
    for (std::int32_t y = 0; y < kFrameHeight; ++y)
        for (std::int32_t x = 0; x < kFrameWidth; ++x) {
            const std::uint16_t pixel = frame[static_cast<std::size_t>(y) * kFrameWidth + x];
            if (pixel == ErrorNotice::kBoxColour) Grow(drawn.box, x, y);
            if (pixel == 0xFFFF) {
                Grow(drawn.ink, x, y);
                ++drawn.ink_pixels;
            }
            if (pixel == kMenuInk) ++drawn.menu_ink_pixels;
        }
    return drawn;
}

bool Inside(const ClipRect& inner, const ClipRect& outer) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

bool Overlap(const ClipRect& a, const ClipRect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Without the game's menu font (no executable) the reason is still written, in the built-in font, on its
// box, centred, and never over the menu's panel: above it when there is room, else below, else at the top.
TEST(ErrorNotice, WritesWithTheBuiltInFontBesideThePanel) {
    ErrorNotice notice;
    notice.Show({"Scene not found!", "scene 1_1: ambient sounds not read from SOUNDS.RES"});
    struct Case {
        const char* name;
        std::optional<ClipRect> panel;
        bool above;
    };
    const Case cases[] = {
        {"no panel: at the top", std::nullopt, true},
        {"room above the panel", ClipRect{290, 100, 510, 500}, true},
        {"room only below it", ClipRect{290, 20, 510, 500}, false},
        {"no room on either side", ClipRect{0, 10, 799, 590}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn drawn = Draw(notice, c.panel);
        ASSERT_LE(drawn.box.x0, drawn.box.x1) << "the box is drawn";
        EXPECT_GT(drawn.ink_pixels, 100u) << "both lines are written";
        EXPECT_TRUE(Inside(drawn.ink, drawn.box)) << "the text lies on its box";
        EXPECT_LE(std::abs((drawn.box.x0 + drawn.box.x1) - (kFrameWidth - 1)), 1) << "centred";
        EXPECT_GE(drawn.ink.y1 - drawn.ink.y0, 12) << "two lines";
        if (!c.panel) {
            EXPECT_EQ(drawn.box.y0, ErrorNotice::kMargin);
        } else if (c.panel->y0 > 10) {
            EXPECT_FALSE(Overlap(drawn.box, *c.panel));
            EXPECT_EQ(drawn.box.y1 < c.panel->y0, c.above);
        } else {
            EXPECT_EQ(drawn.box.y0, ErrorNotice::kMargin);
        }
    }

    notice.Hide();
    const Drawn hidden = Draw(notice, std::nullopt);
    EXPECT_GT(hidden.box.x0, hidden.box.x1) << "nothing once hidden";
    EXPECT_EQ(hidden.ink_pixels, 0u);
}

// The game's menu font writes the notice when it has every letter of it; one that lacks a letter would
// hide part of the reason, so the built-in font writes it then.
TEST(ErrorNotice, TheMenuFontWritesItOnlyWhenItHasEveryLetter) {
    const std::vector<std::uint8_t> glyph = velkoran::test::write_direct_rle_sprite(
        velkoran::test::rle_picture(6, 9, [](std::int32_t, std::int32_t) { return kMenuInk; }));
    BitmapFont font;
    font.first = 32;
    font.missing_advance = 6;
    for (int code = 32; code < 127; ++code)
        font.glyphs.push_back(code == ' ' ? RleSprite{} : ParseRleSprite(glyph.data(), glyph.size()));
    ErrorNotice notice;
    notice.Show({"Scene not found!"});

    const Drawn whole = Draw(notice, std::nullopt, &font);
    EXPECT_GT(whole.menu_ink_pixels, 500u);
    EXPECT_EQ(whole.ink_pixels, 0u);

    // The program's own Russian words, in code page 866, which this menu font has no letters for: the
    // built-in font has them all.
    notice.Show({*Utf8ToCp866("Игра не загружена!")});
    const Drawn russian = Draw(notice, std::nullopt, &font);
    EXPECT_EQ(russian.menu_ink_pixels, 0u);
    EXPECT_GT(russian.ink_pixels, 200u) << "every letter is written";
    notice.Show({"Scene not found!"});

    font.glyphs['S' - 32] = RleSprite{};
    const Drawn lacking = Draw(notice, std::nullopt, &font);
    EXPECT_EQ(lacking.menu_ink_pixels, 0u);
    EXPECT_GT(lacking.ink_pixels, 50u);
}

// A line too wide for the frame in the font it is drawn with (a game's large menu font) is broken at its
// blanks: every word of it is written inside the frame, none cut off at an edge.
TEST(ErrorNotice, ALineTooWideForTheFrameIsBrokenAtItsBlanks) {
    const std::vector<std::uint8_t> glyph = velkoran::test::write_direct_rle_sprite(
        velkoran::test::rle_picture(16, 16, [](std::int32_t, std::int32_t) { return kMenuInk; }));
    BitmapFont font;
    font.first = 32;
    font.missing_advance = 16;
    for (int code = 32; code < 127; ++code)
        font.glyphs.push_back(code == ' ' ? RleSprite{} : ParseRleSprite(glyph.data(), glyph.size()));
    // 60 letters of 16 pixels: 960 pixels, where the frame has 800.
    const std::string words = "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff";
    ErrorNotice notice;
    notice.Show({words});
    const Drawn drawn = Draw(notice, std::nullopt, &font);
    const std::size_t letters =
        static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](char c) { return c != ' '; }));
    EXPECT_EQ(drawn.menu_ink_pixels, letters * 16 * 16) << "every letter whole inside the frame";

    // One that fits stays one line.
    notice.Show({"aaaa bbbb"});
    const Drawn narrow = Draw(notice, std::nullopt, &font);
    EXPECT_EQ(narrow.menu_ink_pixels, 8u * 16 * 16);
    EXPECT_EQ(narrow.box.y1 - narrow.box.y0 + 1, 16 + 2 * ErrorNotice::kPadding);
}

}  // namespace
}  // namespace vrlenk
