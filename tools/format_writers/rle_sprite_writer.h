#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Writer of the second family's run-length sprites (u16 width, u16 height, u16 row size per row, row
// data; runs opened by a control byte: 0 ends the row, 0x80 | n skips n pixels, 1-127 literal pixels of
// one byte (indexed) or two little-endian bytes (direct colour) follow).
namespace velkoran::test {

// A transparent pixel in the writer's input.
inline constexpr std::int32_t kRleClear = -1;

// Row-major pixels: palette indices 0-255 (indexed) or RGB565 values (direct colour), kRleClear for
// transparent.
struct RlePicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> pixels;

    std::int32_t at(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// A picture whose pixel (x, y) is pixel(x, y): a value, or kRleClear.
RlePicture rle_picture(std::int32_t width, std::int32_t height,
                       const std::function<std::int32_t(std::int32_t x, std::int32_t y)>& pixel);

// One row as runs of at most 127 pixels (transparent ones included) and the closing 0.
std::vector<std::uint8_t> encode_rle_row(std::span<const std::int32_t> pixels, bool direct);

// The serialised sprite of the picture.
std::vector<std::uint8_t> write_rle_sprite(const RlePicture& picture, bool direct);
inline std::vector<std::uint8_t> write_indexed_rle_sprite(const RlePicture& picture) {
    return write_rle_sprite(picture, false);
}
inline std::vector<std::uint8_t> write_direct_rle_sprite(const RlePicture& picture) {
    return write_rle_sprite(picture, true);
}

// A sprite of the given rows' bytes, each row's size its byte count; the height is the number of rows.
std::vector<std::uint8_t> write_rle_sprite_rows(std::uint16_t width,
                                                const std::vector<std::vector<std::uint8_t>>& rows);

// Exactly the given header, row sizes (any number of them) and data, for broken sprites.
std::vector<std::uint8_t> write_raw_rle_sprite(std::uint16_t width, std::uint16_t height,
                                               std::span<const std::uint16_t> row_sizes,
                                               std::span<const std::uint8_t> data);

// A picture of runs of random length (up to half the width, at most 300 pixels, so the writer splits
// long ones): about a third transparent, the rest values below `value_limit` (256 for indices, 65536 for
// RGB565).
RlePicture random_rle_picture(std::int32_t width, std::int32_t height, std::uint32_t seed,
                              std::int32_t value_limit);

}  // namespace velkoran::test
