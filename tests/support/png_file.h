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
// The picture as the bytes of a PNG file, 8 bits per channel.
std::vector<std::uint8_t> png_bytes(const RgbaImage& image);
// A PNG file of another layout, written directly: `channels` 1 (grey), 2 (grey and alpha), 3 (RGB) or
// 4 (RGBA) with `bits` 8 or 16 per sample; `samples` holds width x height x channels values, rows from
// the top. The declared size may differ from the samples given (an empty image stream then), so a
// small file can declare any size.
std::vector<std::uint8_t> png_bytes_raw(std::uint32_t width, std::uint32_t height, int channels, int bits,
                                        const std::vector<std::uint16_t>& samples);
// Reads a PNG file as RGBA; none when it cannot be read.
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

// stb_image_write's output callback that appends to the std::vector<std::uint8_t> given as its context.
void append_to_vector(void* context, void* data, int size);

// Pixel words (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7) to RGBA bytes and back.
RgbaImage rgba_from_words(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words);
std::vector<std::uint32_t> words_from_rgba(const RgbaImage& image);

}  // namespace velkoran::test
