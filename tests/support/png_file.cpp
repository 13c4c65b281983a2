#include "support/png_file.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velkoran::test {

bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return false;
    }
    std::filesystem::path temp = path;
    temp += ".tmp";
    if (stbi_write_png(temp.string().c_str(), image.width, image.height, 4, image.rgba.data(),
                       image.width * 4) == 0) {
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    if (error) std::filesystem::remove(temp, error);
    return !error;
}

std::optional<RgbaImage> read_png(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (bytes.empty()) return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) ==
            0 ||
        width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return std::nullopt;
    }
    stbi_uc* data =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (data == nullptr) return std::nullopt;
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(data);
    return image;
}

void append_to_vector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

std::vector<std::uint8_t> png_bytes(const RgbaImage& image) {
    std::vector<std::uint8_t> bytes;
    if (image.width <= 0 || image.height <= 0) return bytes;
    stbi_write_png_to_func(&append_to_vector, &bytes, image.width, image.height, 4, image.rgba.data(),
                           image.width * 4);
    return bytes;
}

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> png_bytes_raw(std::uint32_t width, std::uint32_t height, int channels, int bits,
                                        const std::vector<std::uint16_t>& samples) {
    static constexpr std::uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};
    std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.push_back(static_cast<std::uint8_t>(bits));
    header.push_back(kColourTypes[std::clamp(channels, 1, 4)]);
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", header);

    // Each row: filter byte 0, then the samples big-endian.
    std::vector<std::uint8_t> raw;
    const std::size_t row_samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (row_samples != 0 && samples.size() == row_samples * height) {
        for (std::size_t y = 0; y < height; ++y) {
            raw.push_back(0);
            for (std::size_t i = 0; i < row_samples; ++i) {
                const std::uint16_t v = samples[y * row_samples + i];
                if (bits == 16) raw.push_back(static_cast<std::uint8_t>(v >> 8));
                raw.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6);
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

RgbaImage rgba_from_words(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& words) {
    RgbaImage image{width, height, {}};
    image.rgba.reserve(words.size() * 4);
    for (const std::uint32_t w : words) {
        image.rgba.push_back(static_cast<std::uint8_t>(w >> 16));
        image.rgba.push_back(static_cast<std::uint8_t>(w >> 8));
        image.rgba.push_back(static_cast<std::uint8_t>(w));
        image.rgba.push_back(static_cast<std::uint8_t>(w >> 24));
    }
    return image;
}

std::vector<std::uint32_t> words_from_rgba(const RgbaImage& image) {
    std::vector<std::uint32_t> words;
    words.reserve(image.rgba.size() / 4);
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        words.push_back(std::uint32_t{image.rgba[i]} << 16 | std::uint32_t{image.rgba[i + 1]} << 8 |
                        image.rgba[i + 2] | std::uint32_t{image.rgba[i + 3]} << 24);
    }
    return words;
}

}  // namespace velkoran::test
