#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/plugin_loader.h"

namespace velkoran {

// The largest text image a rasterizer makes. A game's font is the game's: one whose glyphs measure
// thousands of pixels (a tiny em with huge metrics) would otherwise cost gigabytes and seconds a line.
inline constexpr int kMaxTextSide = 8192;
inline constexpr std::int64_t kMaxTextPixels = std::int64_t{kMaxTextSide} * 512;

// Opaque font opened by a text rasterizer; valid until that rasterizer is destroyed.
struct RasterFont;
using FontHandle = RasterFont*;

// Turns text into pixels for the first family's engine: opens TrueType fonts at a point size and
// renders UTF-16 strings, anti-aliased in one colour, into ARGB pixels (alpha 24-31 holds the glyph
// coverage, red 16-23, green 8-15, blue 0-7), rows top first, tightly packed.
class TextRasterizer {
  public:
    virtual ~TextRasterizer() = default;
    // Null when the file is missing, unreadable or not a font.
    virtual FontHandle open_font(const char* path, int point_size) = 0;
    // Ascent in pixels; 0 for a null font.
    virtual int ascent(FontHandle font) = 0;
    // Replaces `pixels` with width x height pixels of the text in the colour (low 8 bits of red, green,
    // blue used). An empty text renders one space; a 0 code unit ends the text. False, with empty pixels
    // and a size of 0 x 0, for a null font, when rendering fails, or when the font measures the text
    // wider or taller than kMaxTextSide or larger than kMaxTextPixels (nothing is drawn then).
    virtual bool render_text(FontHandle font, std::u16string_view text, int red, int green, int blue,
                             std::vector<std::uint32_t>& pixels, int& width, int& height) = 0;
};

// A rasterizer over SDL_ttf. Each one holds a start of SDL_ttf of its own for its lifetime, so rasterizers
// may be made and destroyed in any order. SDL_ttf comes with its plugin at the first call: null when it
// cannot be loaded (logged once).
PluginPtr<TextRasterizer> create_text_rasterizer();
// Loads SDL_ttf's plugin now rather than at the first rasterizer; false without it.
bool load_text_rasterizer();

}  // namespace velkoran
