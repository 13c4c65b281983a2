/*
 * Draws the debug bar directly through the graphics backend. It takes the bar width from the
 * backend, then fills the bar and draws a rule on its last row with blending on. Each glyph bit is
 * plotted as a one-pixel rectangle, and blending is turned off again at the end.
 */
#include "engines/tamrel/render/debug_bar.h"

#include <cstdint>

#include "backends/graphics/bitmap_font_8x8.h"
#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/resources/game_profile.h"

namespace tamrel {

namespace {

constexpr std::uint32_t kBarColor = 0xD218100Cu;
constexpr std::uint32_t kRuleColor = 0xFFAA785Au;
constexpr std::uint32_t kTextColor = 0xFFF5E6DCu;
constexpr int kBarHeight = 20;
constexpr int kTextLeft = 6;
constexpr int kTextTop = 6;

// Uses the logical size first, then the output size, then the canvas width, whichever first gives
// a positive width.
int bar_width(velkoran::GraphicsBackend& graphics) {
    int width = 0;
    int height = 0;
    graphics.logical_size(&width, &height);
    if (width > 0) return width;
    width = 0;
    graphics.output_size(&width, &height);
    if (width > 0) return width;
    return canvas_size().width;
}

}  // namespace

void draw_debug_bar(velkoran::GraphicsBackend& graphics, const char* text, std::size_t length) {
    const int width = bar_width(graphics);
    graphics.set_draw_blend(velkoran::BlendMode::Blend);
    graphics.set_draw_color(kBarColor);
    graphics.fill_rect(velkoran::Rect{0, 0, width, kBarHeight});
    graphics.set_draw_color(kRuleColor);
    graphics.draw_line(0, kBarHeight - 1, width, kBarHeight - 1);
    graphics.set_draw_color(kTextColor);
    int x = kTextLeft;
    for (std::size_t i = 0; text != nullptr && i < length; ++i) {
        // Stops at the first glyph whose last column would come within 4 pixels of the right edge:
        // with width 100, x = 86 draws (93 < 96) and x = 94 stops (101 >= 96).
        if (x + 7 >= width - 4) break;
        const auto code = static_cast<std::uint8_t>(text[i]);
        // bitmap_font_glyph draws every byte without a glyph as '?'.
        const auto glyph = velkoran::bitmap_font_glyph(code);
        for (int row = 0; row < 8; ++row) {
            const std::uint8_t bits = glyph[static_cast<std::size_t>(row)];
            for (int b = 0; b < 8; ++b) {
                // Bit b is column b, so the lowest bit is the leftmost pixel.
                if ((bits >> b) & 1) graphics.fill_rect(velkoran::Rect{x + b, kTextTop + row, 1, 1});
            }
        }
        x += 8;
    }
    graphics.set_draw_blend(velkoran::BlendMode::None);
}

}  // namespace tamrel
