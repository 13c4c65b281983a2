#include "support/png_file.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

extern "C" {
#include <jpeglib.h>
}

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>
#include <system_error>

#include "format_writers/be_bytes.h"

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

bool review_shots_asked() {
    const char* asked = std::getenv("REVIEW_SHOTS");
    return asked != nullptr && *asked != '\0' && std::string_view(asked) != "0";
}

bool write_review_shot(const std::filesystem::path& path, const RgbaImage& image) {
    if (!review_shots_asked()) return true;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return write_png(path, image);
}

void write_png_if_asked(const char* folder_variable, const char* name, const RgbaImage& image) {
    if (const char* folder = std::getenv(folder_variable))
        write_png(std::filesystem::path(folder) / name, image);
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

namespace {

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// One row of samples as PNG stores it: filter byte 0, then the samples big-endian, or packed from the
// high bits of each byte when they are narrower than a byte.
void put_png_row(std::vector<std::uint8_t>& raw, const std::uint16_t* samples, std::size_t count, int bits) {
    raw.push_back(0);
    if (bits >= 8) {
        for (std::size_t i = 0; i < count; ++i) {
            if (bits == 16) raw.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
            raw.push_back(static_cast<std::uint8_t>(samples[i]));
        }
        return;
    }
    const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
    for (std::size_t i = 0; i < count; i += per_byte) {
        std::uint8_t byte = 0;
        for (std::size_t j = 0; j < per_byte; ++j) {
            const std::uint16_t v = i + j < count ? samples[i + j] : 0;
            byte = static_cast<std::uint8_t>(byte | ((v & ((1u << bits) - 1)) << (8 - bits * (j + 1))));
        }
        raw.push_back(byte);
    }
}

}  // namespace

std::vector<std::uint8_t> encode_png_raw(std::uint32_t width, std::uint32_t height, int channels, int bits,
                                         const std::vector<std::uint16_t>& samples, bool interlaced) {
    static constexpr std::uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};
    std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.push_back(static_cast<std::uint8_t>(bits));
    header.push_back(kColourTypes[std::clamp(channels, 1, 4)]);
    header.insert(header.end(), {0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});  // deflate, adaptive
    put_chunk(out, "IHDR", header);

    std::vector<std::uint8_t> raw;
    const std::size_t pixel_samples = static_cast<std::size_t>(channels);
    const std::size_t row_samples = static_cast<std::size_t>(width) * pixel_samples;
    if (row_samples != 0 && samples.size() == row_samples * height) {
        // Adam7: the passes' first column and row and their steps; without interlacing, one pass of all.
        struct Pass {
            std::uint32_t x0, y0, dx, dy;
        };
        static constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        static constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
        std::vector<std::uint16_t> row;
        for (const Pass& pass : interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
            if (pass.x0 >= width) continue;
            for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
                row.clear();
                for (std::uint32_t x = pass.x0; x < width; x += pass.dx) {
                    const std::uint16_t* pixel = samples.data() + y * row_samples + x * pixel_samples;
                    row.insert(row.end(), pixel, pixel + pixel_samples);
                }
                put_png_row(raw, row.data(), row.size(), bits);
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

namespace {

struct JpegWriteJob {
    jpeg_error_mgr errors{};
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_write_failed(j_common_ptr info) {
    std::longjmp(static_cast<JpegWriteJob*>(info->client_data)->jump, 1);
}

// libjpeg's scan script for `scans`; none when a scan names no component or more than libjpeg takes.
std::optional<std::vector<jpeg_scan_info>> scan_script(const std::vector<JpegScan>& scans) {
    std::vector<jpeg_scan_info> script;
    for (const JpegScan& scan : scans) {
        if (scan.components.empty() || scan.components.size() > MAX_COMPS_IN_SCAN) return std::nullopt;
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(scan.components.size());
        for (std::size_t i = 0; i < scan.components.size(); ++i)
            info.component_index[i] = scan.components[i];
        info.Ss = scan.first;
        info.Se = scan.last;
        info.Ah = scan.high;
        info.Al = scan.low;
        script.push_back(info);
    }
    return script;
}

// The JPEG file of `samples`; `scans` (when not null) is the progression it is written in.
std::vector<std::uint8_t> write_jpeg(int width, int height, int components,
                                     const std::vector<std::uint8_t>& samples, bool progressive,
                                     bool full_chroma, const std::vector<jpeg_scan_info>* scans) {
    if (width <= 0 || height <= 0 || (components != 1 && components != 3 && components != 4) ||
        samples.size() != static_cast<std::size_t>(width) * height * components) {
        return {};
    }
    jpeg_compress_struct info{};
    JpegWriteJob job;
    info.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpeg_write_failed;
    info.client_data = &job;
    unsigned char* buffer = nullptr;
    if (setjmp(job.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 3 ? JCS_RGB : JCS_CMYK);
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (components == 4) info.write_Adobe_marker = TRUE;
    if (full_chroma) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (progressive) jpeg_simple_progression(&info);
    if (scans != nullptr) {
        info.scan_info = scans->data();
        info.num_scans = static_cast<int>(scans->size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                 width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> encode_jpeg_components(int width, int height, int components,
                                                 const std::vector<std::uint8_t>& samples, bool progressive,
                                                 bool full_chroma) {
    return write_jpeg(width, height, components, samples, progressive, full_chroma, nullptr);
}

std::vector<std::uint8_t> encode_jpeg_scans(int width, int height, int components,
                                            const std::vector<std::uint8_t>& samples,
                                            const std::vector<JpegScan>& scans) {
    const std::optional<std::vector<jpeg_scan_info>> script = scan_script(scans);
    if (!script || script->empty()) return {};
    return write_jpeg(width, height, components, samples, false, false, &*script);
}

std::vector<std::uint8_t> encode_tga(const RgbaImage& image, int bits, bool rows_from_top) {
    const int pixel_bytes = bits / 8;
    std::vector<std::uint8_t> out = {
        0,
        0,
        2,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        static_cast<std::uint8_t>(image.width),
        static_cast<std::uint8_t>(image.width >> 8),
        static_cast<std::uint8_t>(image.height),
        static_cast<std::uint8_t>(image.height >> 8),
        static_cast<std::uint8_t>(bits),
        static_cast<std::uint8_t>((rows_from_top ? 0x20 : 0) | (bits == 32 ? 8 : 0)),
    };
    for (int row = 0; row < image.height; ++row) {
        const int y = rows_from_top ? row : image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
            if (pixel_bytes == 4) out.push_back(p[3]);
        }
    }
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
