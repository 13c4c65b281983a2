#include "gui/picture_decoder.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/byte_reader.h"
#include "platform/log.h"

namespace velkoran::gui {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::nullopt_t refuse(std::string_view source, const char* reason) {
    log(LogLevel::Error, "gui-host: Failed to decode image '%.*s': %s", static_cast<int>(source.size()),
        source.data(), reason);
    return std::nullopt;
}

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() > sizeof kPngSignature &&
           std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<Picture> decode_with_stb(std::span<const std::uint8_t> bytes, std::string_view source) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return refuse(source, "file too large");
    const int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // stb_image allocates whatever the header declares; the header alone is read first.
    if (stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) == 0) {
        return refuse(source, stbi_failure_reason());
    }
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        const std::string reason = "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                   " is larger than " + std::to_string(kMaxPictureSide) + "x" +
                                   std::to_string(kMaxPictureSide);
        return refuse(source, reason.c_str());
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4);
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide) {
        if (pixels != nullptr) stbi_image_free(pixels);
        return refuse(source, stbi_failure_reason() != nullptr ? stbi_failure_reason() : "no pixels");
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(pixels,
                        pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(pixels);
    return picture;
}

// TGA, uncompressed true colour only (image type 2, 24 or 32 bits per pixel, no colour map):
//   u8 id length, u8 colour-map type (0), u8 image type (2), 5 bytes colour-map spec, u16 x origin,
//   u16 y origin, u16 width, u16 height, u8 bits per pixel, u8 descriptor (bit 5: rows from the top),
//   then the id, then width x height pixels in B, G, R[, A] order, rows from the bottom unless bit 5.
std::optional<Picture> decode_tga(std::span<const std::uint8_t> bytes, std::string_view source) {
    ByteReader reader(bytes);
    std::uint8_t id_length = 0;
    std::uint8_t colour_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t bits = 0;
    std::uint8_t descriptor = 0;
    reader.read_u8(id_length);
    reader.read_u8(colour_map_type);
    reader.read_u8(image_type);
    reader.skip(5 + 4);
    reader.read_u16(width);
    reader.read_u16(height);
    reader.read_u8(bits);
    reader.read_u8(descriptor);
    reader.skip(id_length);
    if (reader.failed() || colour_map_type != 0 || image_type != 2 || (bits != 24 && bits != 32)) {
        return refuse(source, "not a PNG, JPEG or uncompressed 24/32-bit TGA picture");
    }
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        return refuse(source, "TGA picture size out of range");
    }
    const std::size_t pixel_bytes = bits / 8;
    const std::size_t row_bytes = pixel_bytes * width;
    if (reader.remaining() / row_bytes < height) return refuse(source, "TGA picture is truncated");

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const std::uint8_t* in = bytes.data() + reader.position();
    const bool top_first = (descriptor & 0x20) != 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = in + (top_first ? y : height - 1 - y) * row_bytes;
        std::uint8_t* out = picture.rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, row += pixel_bytes, out += 4) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = pixel_bytes == 4 ? row[3] : 0xFF;
        }
    }
    return picture;
}

}  // namespace

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes, std::string_view source) {
    if (is_png(bytes) || is_jpeg(bytes)) return decode_with_stb(bytes, source);
    return decode_tga(bytes, source);
}

}  // namespace velkoran::gui
