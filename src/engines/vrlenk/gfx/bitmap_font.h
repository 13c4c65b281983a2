#pragma once

#include <cstdint>
#include <vector>

#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

// A font of direct-colour glyph sprites for 8-bit (code page 866) text; glyph g draws the character
// code first + g.
struct BitmapFont {
    std::uint8_t first = 0;
    // Pen advance for a character without a glyph (or with a glyph of width 0).
    std::int32_t missing_advance = 0;
    std::vector<RleSprite> glyphs;
};

}  // namespace vrlenk
