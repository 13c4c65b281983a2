#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velkoran::gui {

// 8-bit RGBA with straight (not premultiplied) alpha, rows from the top.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Pictures larger than this on either side are refused before anything is allocated for them.
inline constexpr std::int32_t kMaxPictureSide = 4096;

// PNG (more than 8 bytes beginning with the PNG signature) and JPEG (beginning with FF D8 FF) through
// stb_image; anything else is tried as an uncompressed 24- or 32-bit TGA. A picture that cannot be decoded
// or declares more than kMaxPictureSide on a side logs "Failed to decode image '<source>': <reason>" once
// and gives none. `source` only names the picture in that line.
std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes, std::string_view source);

}  // namespace velkoran::gui
