#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velkoran {

// 8x8 bitmap font of 96 glyphs for the codes 32 to 127 (font8x8_basic, public domain). Glyph g is the
// character g + 32; byte r is pixel row r from the top; bit k is column k from the left (bit 0 the
// leftmost pixel); a set bit is ink.
inline constexpr int kBitmapFontFirstCode = 32;
inline constexpr int kBitmapFontGlyphCount = 96;
extern const std::array<std::uint8_t, kBitmapFontGlyphCount * 8> bitmap_font_8x8;

// The 8 row bytes of a byte's glyph; bytes without a glyph (controls, 128 and above, such as every byte
// of a multi-byte UTF-8 character) get the glyph of '?'.
std::span<const std::uint8_t, 8> bitmap_font_glyph(std::uint8_t code);

// The Russian alphabet drawn in the same 8x8 cells, so that the program's own messages can be shown in it.
inline constexpr std::size_t kBitmapFontCyrillicCount = 66;
extern const std::array<std::uint8_t, kBitmapFontCyrillicCount * 8> bitmap_font_cyrillic;

// The glyph of a character: those of the codes 32 to 127 and the Russian letters (А to я, Ё, ё); any other
// gets the glyph of '?'.
std::span<const std::uint8_t, 8> bitmap_font_glyph_for(char32_t code_point);

}  // namespace velkoran
