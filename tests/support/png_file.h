#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velkoran::test {

// An 8-bit RGBA picture, rows from the top, 4 bytes per pixel in the order red, green, blue, alpha.
struct RgbaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Writes the picture as a PNG file (through a temporary file renamed over the target).
bool write_png(const std::filesystem::path& path, const RgbaImage& image);
// The picture encoded in memory as a PNG file, or as a baseline JPEG file (alpha dropped); empty when the
// picture is malformed.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);
std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality = 90);
// A small picture with a diagonal gradient, different for each seed: cover art for tests.
RgbaImage gradient_image(std::int32_t width, std::int32_t height, std::uint32_t seed);

// Reads a PNG file as RGBA; none when it cannot be read.
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

// Pixel words (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7) to RGBA bytes and back.
RgbaImage rgba_from_words(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words);
std::vector<std::uint32_t> words_from_rgba(const RgbaImage& image);

}  // namespace velkoran::test
