#pragma once

#include <cstdint>

// 5-6-5 colour levels and the rule that widens them back to 8-bit channels. Pixel words are BGRA in
// memory: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
namespace tamrel::rgb565 {

// A 5-bit red or blue level to 8 bits: floor(v * 255 / 31).
constexpr std::uint32_t widen5(std::uint32_t level) {
    return level * 255 / 31;
}

// A 6-bit green level to 8 bits: floor(8 * (g >> 3) * 255 / 63) + 4 * (g & 7), which is 4 * g plus
// floor(8 * (g >> 3) / 21). Green 63 widens to 254, not 255.
constexpr std::uint32_t widen6(std::uint32_t level) {
    return 8 * (level >> 3) * 255 / 63 + 4 * (level & 7);
}

// The 5-6-5 value of a pixel word's colour.
constexpr std::uint32_t reduce(std::uint32_t word) {
    return ((word >> 19) & 0x1F) << 11 | ((word >> 10) & 0x3F) << 5 | ((word >> 3) & 0x1F);
}

// A 5-6-5 value as an opaque pixel word.
constexpr std::uint32_t widen(std::uint32_t value) {
    return 0xFF000000u | widen5((value >> 11) & 0x1F) << 16 | widen6((value >> 5) & 0x3F) << 8 |
           widen5(value & 0x1F);
}

// An opaque pixel word with the colour rounded down to 5-6-5 levels and widened back.
constexpr std::uint32_t quantize(std::uint32_t word) {
    return widen(reduce(word));
}

}  // namespace tamrel::rgb565
