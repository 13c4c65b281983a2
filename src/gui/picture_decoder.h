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

// Pictures larger than this on either side are refused from their header, before any pixel is decoded.
inline constexpr std::int32_t kMaxPictureSide = 4096;

// The largest box a picture is shown filling (cropped to the box's shape, as covers are). A larger
// picture is scaled down, while it is decoded, to the least size that still covers the box; only that is
// kept. A side of 0 keeps every picture at its own size.
struct PictureFit {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size a width x height picture is kept at under `fit`: never larger than the picture itself.
PictureFit fitted_size(std::int32_t width, std::int32_t height, PictureFit fit);

// PNG (more than 8 bytes beginning with the PNG signature) through libpng and JPEG (beginning with
// FF D8 FF) through libjpeg-turbo; anything else is tried as an uncompressed 24- or 32-bit TGA. A picture
// that cannot be decoded or declares more than kMaxPictureSide on a side logs "Failed to decode image
// '<source>': <reason>" once and gives none. `source` only names the picture in that line.
//
// Cost of one picture: what is kept (4 bytes a pixel of the fitted size) and a few source rows; besides
// that an interlaced PNG holds its whole picture (at most 64 MiB) until it is scaled, and a progressive
// JPEG its coefficients, at most kMaxJpegWorkBytes (a larger one is refused).
std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes, std::string_view source,
                                      PictureFit fit = {});

inline constexpr long kMaxJpegWorkBytes = 64L << 20;

}  // namespace velkoran::gui
