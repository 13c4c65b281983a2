#include "support/png_file.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace velkoran::test {

namespace {

bool well_formed(const RgbaImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() ==
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

void append_bytes(void* context, void* data, int size) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
    std::vector<std::uint8_t> out;
    if (!well_formed(image) || stbi_write_png_to_func(append_bytes, &out, image.width, image.height, 4,
                                                      image.rgba.data(), image.width * 4) == 0) {
        return {};
    }
    return out;
}

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
    std::vector<std::uint8_t> out;
    if (!well_formed(image) || stbi_write_jpg_to_func(append_bytes, &out, image.width, image.height, 4,
                                                      image.rgba.data(), quality) == 0) {
        return {};
    }
    return out;
}

RgbaImage gradient_image(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    RgbaImage image{width, height, {}};
    image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            image.rgba.push_back(static_cast<std::uint8_t>(x * 255 / width + seed * 37));
            image.rgba.push_back(static_cast<std::uint8_t>(y * 255 / height + seed * 91));
            image.rgba.push_back(static_cast<std::uint8_t>((x + y) * 127 / (width + height) + seed * 13));
            image.rgba.push_back(255);
        }
    }
    return image;
}

bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
    if (!well_formed(image)) return false;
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
