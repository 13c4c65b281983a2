#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamrel {

// 4 bytes per pixel (blue, green, red, alpha), rows from the top.
struct DecodedImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// One byte per pixel, rows from the top.
struct MaskImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> values;
};

// What one of the game's pictures (a TIFF, an animation frame) may cost follows the canvas: no more pixels
// than kPictureCanvasFactor canvases (a scene scrolls over a background a few canvases wide), never more
// than kMaxPicturePixels. A TIFF larger than kMaxTiffSide on either side is refused too. A picture then
// costs at most its decoded size (4 bytes a pixel, 1 for a mask) plus libtiff's strip buffers, which may
// not exceed 4 bytes a pixel of the bound in one allocation: at an 800x600 canvas about 15 MB decoded and
// 30 MB at the peak.
inline constexpr std::uint32_t kMaxTiffSide = 16384;
inline constexpr std::uint64_t kPictureCanvasFactor = 8;
inline constexpr std::uint64_t kMaxPicturePixels = 32ull << 20;

// The pixel bound for the canvas size the game set (see game_profile.h), at least an 800x600 canvas's.
std::uint64_t max_picture_pixels();

// A TIFF picture held in memory as BGRA; none (and a log line) for anything libtiff cannot read cleanly,
// and none when libtiff's plugin cannot be loaded (logged once).
std::optional<DecodedImage> decode_tiff_bgra(const std::uint8_t* data, std::size_t size);
// A TIFF mask held in memory as one 8-bit value per pixel.
std::optional<MaskImage> decode_mask_tiff(const std::uint8_t* data, std::size_t size);
// Loads libtiff's plugin now rather than at the first picture (a game about to start); false without it.
bool load_tiff_decoder();

}  // namespace tamrel
