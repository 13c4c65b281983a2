#pragma once

// JPEG and TGA files for the picture decoding tests and the benchmarks (PNG: png_file.h).

#include <cstdint>
#include <vector>

#include "support/png_file.h"

namespace velkoran::test {

// An RGB JPEG of the picture (alpha dropped) through stb_image_write.
std::vector<std::uint8_t> jpeg_bytes(const RgbaImage& image, int quality = 90);
// A JPEG of 1 (grey) or 4 (CMYK, with the Adobe marker) components through libjpeg; `samples` holds
// width x height x components bytes, rows from the top.
std::vector<std::uint8_t> jpeg_bytes_components(int width, int height, int components,
                                                const std::vector<std::uint8_t>& samples);
// An uncompressed true-colour TGA of 24 or 32 bits per pixel, rows stored from the top or the bottom.
std::vector<std::uint8_t> tga_bytes(const RgbaImage& image, int bits, bool rows_from_top);

}  // namespace velkoran::test
