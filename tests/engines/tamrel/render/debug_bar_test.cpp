/*
 * Checks the debug bar by drawing it through the render-window fixture and reading back the
 * 64-wide window as ARGB words. One test checks the bar's translucent fill, the rule under it and
 * each glyph from the 8x8 bitmap font, with control and high bytes shown as '?'. Another checks
 * that long text stops short of the right edge. The canvas fixture draws before any window exists,
 * so the bar takes the canvas width.
 */
#include "engines/tamrel/render/debug_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/graphics/bitmap_font_8x8.h"
#include "engines/tamrel/render/render_window.h"

namespace tamrel {
namespace {

using velkoran::test::blue_of;
using velkoran::test::green_of;
using velkoran::test::red_of;

class DebugBarTest : public test::RenderWindowTest {
  protected:
    static constexpr std::uint32_t kText = 0xFFDCE6F5u;  // window read-back: 0xAARRGGBB
    static constexpr std::uint32_t kRule = 0xFF5A78AAu;

    // Whether the pixel shows the bar's translucent fill over black.
    static bool is_bar(std::uint32_t argb) {
        // The fill is 0x0C, 0x10, 0x18 at alpha 210 over black, which is about 9, 13 and 19. The
        // tolerance of 2 allows for rounding in the blend.
        return std::abs(red_of(argb) - 0x0C * 210 / 255) <= 2 &&
               std::abs(green_of(argb) - 0x10 * 210 / 255) <= 2 &&
               std::abs(blue_of(argb) - 0x18 * 210 / 255) <= 2;
    }
};

TEST_F(DebugBarTest, DrawsBarRuleAndGlyphs) {
    // This holds a printable letter, a control byte, a high byte and a printable tilde.
    const std::string text = std::string("A") + '\x01' + '\xC3' + "~";
    draw_debug_bar(graphics_, text.data(), text.size());
    graphics_.present();
    const std::vector<std::uint32_t> window = read_window();
    auto at = [&](int x, int y) { return window[static_cast<std::size_t>(y) * 64 + x]; };

    // The fill covers rows 0-18 across the full width, with the rule on row 19.
    EXPECT_TRUE(is_bar(at(0, 0))) << std::hex << at(0, 0);
    EXPECT_TRUE(is_bar(at(63, 18))) << std::hex << at(63, 18);
    for (int x = 0; x < 64; x += 7)
        EXPECT_EQ(at(x, 19), kRule) << x;
    EXPECT_EQ(at(10, 20), test::kOpaqueBlack) << "nothing below the bar";

    // Each character's glyph, 8 pixels apart from x = 6, rows 6 to 13; control and high bytes show '?'.
    const char shown[] = {'A', '?', '?', '~'};
    for (int i = 0; i < 4; ++i) {
        const auto glyph = velkoran::bitmap_font_glyph(static_cast<std::uint8_t>(shown[i]));
        for (int row = 0; row < 8; ++row) {
            for (int bit = 0; bit < 8; ++bit) {
                const std::uint32_t got = at(6 + 8 * i + bit, 6 + row);
                // Bit 0 of a glyph row is the leftmost pixel, at column 6 + 8 * i.
                const bool ink = (glyph[static_cast<std::size_t>(row)] >> bit) & 1;
                if (ink) {
                    EXPECT_EQ(got, kText) << shown[i] << " row " << row << " bit " << bit;
                } else {
                    EXPECT_TRUE(is_bar(got)) << shown[i] << " row " << row << " bit " << bit;
                }
            }
        }
    }
    // Column 40 lies where a fifth glyph would start.
    EXPECT_TRUE(is_bar(at(6 + 8 * 4 + 2, 9))) << "nothing after the text";
}

TEST_F(DebugBarTest, LongTextStopsBeforeTheRightEdge) {
    const std::string text(40, '#');
    draw_debug_bar(graphics_, text.data(), text.size());
    graphics_.present();
    const std::vector<std::uint32_t> window = read_window();
    int rightmost = -1;
    for (int y = 6; y < 14; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (window[static_cast<std::size_t>(y) * 64 + x] == kText) rightmost = std::max(rightmost, x);
        }
    }
    // A character is drawn only while x + 7 < width - 4: the last one starts at 46 on a 64 wide bar.
    EXPECT_GE(rightmost, 46);
    // The glyph starting at 46 has ink only in columns 46-53, and the next one would start at 54.
    EXPECT_LT(rightmost, 54);
}

// Without a window the bar takes the canvas width.
class DebugBarCanvasTest : public test::RenderWindowTest {
  protected:
    // The canvas size is set before any window is created.
    void SetUp() override {
        if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
        reset_profile_state_for_testing();
        set_canvas_size({40, 48});
    }
};

TEST_F(DebugBarCanvasTest, WithoutAWindowTheCanvasWidthIsUsed) {
    draw_debug_bar(graphics_, "", 0);
    ASSERT_TRUE(graphics_.create_window("render", 64, 48, "software"));
    graphics_.clear(test::kOpaqueBlack);
    graphics_.present();
    // The rule stops at column 39, at the canvas's 40-pixel width, even though the window is 64
    // wide.
    EXPECT_EQ(window_pixel(39, 19), 0xFF5A78AAu);
    EXPECT_EQ(window_pixel(41, 19), test::kOpaqueBlack);
}

}  // namespace
}  // namespace tamrel
