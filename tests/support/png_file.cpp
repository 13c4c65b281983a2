/*
 * Writes, reads and encodes test pictures held as RGBA bytes: PNG through stb_image_write and
 * stb_image, JPEG through stb or libjpeg, and TGA by hand. Optional picture dumps, for a person to
 * look at, are controlled by environment variables. The libjpeg path swaps the library's error
 * exit for a longjmp back into write_jpeg, so a rejected setting or scan script gives an empty
 * result. Pixel words in ARGB order convert to and from the byte layout.
 */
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

// Every encoder here checks this first, so a zero size or a short rgba vector gives an empty
// result.
bool well_formed(const RgbaImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() ==
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

// Callback for stb_image_write: context is the output vector, and each chunk it writes is appended
// in order.
void append_bytes(void* context, void* data, int size) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
    std::vector<std::uint8_t> out;
    // The row stride is width × 4 because rows are packed without padding.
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
            // The byte casts wrap values modulo 256, so each seed shifts the colours: at width 4,
            // x 3 and seed 1, red is 191 + 37 = 228.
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
    // Unset, empty or "0" all mean no review shots.
    return asked != nullptr && *asked != '\0' && std::string_view(asked) != "0";
}

bool write_review_shot(const std::filesystem::path& path, const RgbaImage& image) {
    if (!review_shots_asked()) return true;
    std::error_code error;
    // A failure to make the folder is ignored here; write_png's result decides the answer.
    std::filesystem::create_directories(path.parent_path(), error);
    return write_png(path, image);
}

void write_png_if_asked(const char* folder_variable, const char* name, const RgbaImage& image) {
    // The result of write_png is discarded; nothing is written when the variable is unset.
    if (const char* folder = std::getenv(folder_variable))
        write_png(std::filesystem::path(folder) / name, image);
}

bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
    if (!well_formed(image)) return false;
    // The picture is written beside the target with ".tmp" appended and then renamed over it, so
    // the target never holds a partly written file.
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
    // The header alone is checked first, so a picture with a side over 16384 is refused before any
    // pixel memory is allocated.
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

// Lives on write_jpeg's stack and is reached from libjpeg through client_data, so the error
// handler can find the jump buffer.
struct JpegWriteJob {
    jpeg_error_mgr errors{};
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_write_failed(j_common_ptr info) {
    // Replaces libjpeg's default error_exit, which ends the process, with a jump back to the
    // setjmp in write_jpeg.
    std::longjmp(static_cast<JpegWriteJob*>(info->client_data)->jump, 1);
}

// libjpeg's scan script for `scans`; none when a scan names no component or more than libjpeg takes.
std::optional<std::vector<jpeg_scan_info>> scan_script(const std::vector<JpegScan>& scans) {
    std::vector<jpeg_scan_info> script;
    for (const JpegScan& scan : scans) {
        // Component indexes and coefficient bands are not checked here; libjpeg checks them when
        // compression starts.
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
    // Any libjpeg error after this point returns here, where the compressor and any output buffer
    // are released and an empty vector is returned.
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
    // jpeg_set_defaults must follow the colour space and come before quality, sampling and
    // progression, because it resets them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (components == 4) info.write_Adobe_marker = TRUE;
    if (full_chroma) {
        // The defaults sample luminance at 2×2; setting it to 1×1 puts every component at the same
        // resolution.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (progressive) jpeg_simple_progression(&info);
    if (scans != nullptr) {
        // libjpeg keeps a pointer into the caller's vector, which therefore must outlive
        // jpeg_finish_compress; a script with non-baseline bands makes the file progressive.
        info.scan_info = scans->data();
        info.num_scans = static_cast<int>(scans->size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Each row starts at next_scanline × width × components: at width 10 with 3 components,
        // row 2 begins at byte 60.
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
    // An empty scan list gives no file.
    if (!script || script->empty()) return {};
    return write_jpeg(width, height, components, samples, false, false, &*script);
}

std::vector<std::uint8_t> encode_tga(const RgbaImage& image, int bits, bool rows_from_top) {
    const int pixel_bytes = bits / 8;
    // The same 18-byte header as tga_bytes: type 2, little-endian sides, bits per pixel, then the
    // origin and alpha-bits descriptor.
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
        // Bottom-first files read the picture's rows in reverse.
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
        // Word 0x80FF4020 becomes red 0xFF, green 0x40, blue 0x20, alpha 0x80; width and height
        // are not checked against the word count.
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
    // A trailing group of fewer than 4 bytes is ignored.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        words.push_back(std::uint32_t{image.rgba[i]} << 16 | std::uint32_t{image.rgba[i + 1]} << 8 |
                        image.rgba[i + 2] | std::uint32_t{image.rgba[i + 3]} << 24);
    }
    return words;
}

}  // namespace velkoran::test
