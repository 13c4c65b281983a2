#pragma once

#include <cstdint>
#include <vector>

namespace velkoran::test {

// A TIFF picture or mask written through libtiff into memory. Pixels are interleaved samples, rows from the
// top.
struct TiffSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t bits_per_sample = 8;
    // PHOTOMETRIC_* value; 0 chooses grey for 1-2 samples, RGB for 3 or more.
    std::uint16_t photometric = 0;
    // The last sample is unassociated alpha (2 or 4 samples).
    bool alpha = false;
    std::uint16_t compression = 1;     // COMPRESSION_NONE
    std::uint32_t rows_per_strip = 0;  // 0: one strip per row
    std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> write_tiff(const TiffSpec& spec);

// RGBA, 8 bits per sample.
std::vector<std::uint8_t> make_rgba_tiff(std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t> rgba);
// RGB, 8 bits per sample.
std::vector<std::uint8_t> make_rgb_tiff(std::uint32_t width, std::uint32_t height,
                                        std::vector<std::uint8_t> rgb);
// Grey, 8 bits, one sample (the usual mask).
std::vector<std::uint8_t> make_gray_tiff(std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t> values);
// Grey with alpha, 8 bits each.
std::vector<std::uint8_t> make_gray_alpha_tiff(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> values);

}  // namespace velkoran::test
