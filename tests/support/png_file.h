#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "format_writers/png_writer.h"

namespace velkoran::test {

// An 8-bit RGBA picture, rows from the top, 4 bytes per pixel in the order red, green, blue, alpha.
struct RgbaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Writes the picture as a PNG file (through a temporary file renamed over the target).
bool write_png(const std::filesystem::path& path, const RgbaImage& image);
// Pictures kept only for a person to look at (galleries, the launcher's screens, the stages of a played
// game) are written when the environment variable REVIEW_SHOTS is set to anything but 0: the tests check
// the pixels in memory either way. Makes the folder; true when written or not asked for.
bool review_shots_asked();
bool write_review_shot(const std::filesystem::path& path, const RgbaImage& image);
// With the environment variable `folder_variable` set to a folder, writes the picture there as `name` for
// a look; otherwise nothing.
void write_png_if_asked(const char* folder_variable, const char* name, const RgbaImage& image);
// The picture encoded in memory as a PNG file, or as a baseline JPEG file (alpha dropped); empty when the
// picture is malformed.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);
std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality = 90);
// A small picture with a diagonal gradient, different for each seed: cover art for tests.
RgbaImage gradient_image(std::int32_t width, std::int32_t height, std::uint32_t seed);
// A PNG file of another layout, written directly: format_writers/png_writer.h.
// A JPEG file of 1 (grey), 3 (RGB, stored as YCbCr) or 4 (CMYK, with the Adobe marker) components
// through libjpeg; `samples` holds width x height x components bytes, rows from the top. `progressive`
// writes libjpeg's usual progressive scans instead of one baseline scan; `full_chroma` keeps colour at
// full resolution (4:4:4) instead of halving it.
std::vector<std::uint8_t> encode_jpeg_components(int width, int height, int components,
                                                 const std::vector<std::uint8_t>& samples,
                                                 bool progressive = false, bool full_chroma = false);
// One scan of a progressive JPEG: the components it codes (indexes, all of them for a DC scan, one for
// an AC scan), its band of coefficients (first..last, 0..0 for DC) and its successive-approximation bits
// (high 0 in a band's first scan).
struct JpegScan {
    std::vector<int> components;
    int first = 0;
    int last = 0;
    int high = 0;
    int low = 0;
};
// As encode_jpeg_components (colour halved), written progressively in the scans given, in that order;
// empty when libjpeg finds the scans no valid progression.
std::vector<std::uint8_t> encode_jpeg_scans(int width, int height, int components,
                                            const std::vector<std::uint8_t>& samples,
                                            const std::vector<JpegScan>& scans);
// An uncompressed true-colour TGA file of 24 or 32 bits per pixel, rows stored from the top or the bottom.
std::vector<std::uint8_t> encode_tga(const RgbaImage& image, int bits, bool rows_from_top);

// Reads a PNG file as RGBA; none when it cannot be read.
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

// Pixel words (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7) to RGBA bytes and back.
RgbaImage rgba_from_words(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words);
std::vector<std::uint32_t> words_from_rgba(const RgbaImage& image);

}  // namespace velkoran::test
