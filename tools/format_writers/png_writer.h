#pragma once

#include <cstdint>
#include <vector>

namespace velkoran::test {

// A PNG file written into memory: `channels` 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) with `bits`
// 8 or 16 per sample (grey alone also 1, 2 or 4); `samples` holds width x height x channels values, rows
// from the top. `interlaced` stores the rows in the seven passes of Adam7. The declared size may differ
// from the samples given (an empty image stream then), so a small file can declare any size.
std::vector<std::uint8_t> encode_png_raw(std::uint32_t width, std::uint32_t height, int channels, int bits,
                                         const std::vector<std::uint16_t>& samples, bool interlaced = false);

// An 8-bit RGBA picture (4 bytes a pixel, rows from the top) as a PNG file; empty when the sizes do not
// match the bytes.
std::vector<std::uint8_t> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& rgba);

}  // namespace velkoran::test
