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

// Pictures larger than this on either side, or with more pixels in all, are refused.
inline constexpr std::uint32_t kMaxTiffSide = 16384;
inline constexpr std::uint64_t kMaxTiffPixels = 32ull << 20;
// The most libtiff may allocate at once while decoding one picture.
inline constexpr std::uint64_t kMaxTiffAllocationBytes = 256ull << 20;

// A TIFF picture held in memory as BGRA; none (and a log line) for anything libtiff cannot read cleanly.
std::optional<DecodedImage> decode_tiff_bgra(const std::uint8_t* data, std::size_t size);
// A TIFF mask held in memory as one 8-bit value per pixel.
std::optional<MaskImage> decode_mask_tiff(const std::uint8_t* data, std::size_t size);

}  // namespace tamrel
