/*
 * Builds JPEG and TGA files in memory for picture tests. RGBA pictures go through stb_image_write
 * with alpha dropped, and raw grey or CMYK samples go through libjpeg's compressor. TGA files are
 * assembled byte by byte from an 18-byte header and the pixels.
 */
#include "support/picture_writers.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

namespace velkoran::test {

std::vector<std::uint8_t> jpeg_bytes(const RgbaImage& image, int quality) {
    std::vector<std::uint8_t> bytes;
    // A picture with no pixels gives an empty vector and never reaches the encoder.
    if (image.width <= 0 || image.height <= 0) return bytes;
    stbi_write_jpg_to_func(&append_to_vector, &bytes, image.width, image.height, 4, image.rgba.data(),
                           quality);
    return bytes;
}

std::vector<std::uint8_t> jpeg_bytes_components(int width, int height, int components,
                                                const std::vector<std::uint8_t>& samples) {
    // Invalid arguments give an empty vector, so the sample count must be exactly width × height ×
    // components.
    if (width <= 0 || height <= 0 || (components != 1 && components != 4) ||
        samples.size() != static_cast<std::size_t>(width) * height * components) {
        return {};
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    // The input colour space must be set before jpeg_set_defaults, which chooses the file's colour
    // space from it.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (components == 4) info.write_Adobe_marker = TRUE;
    jpeg_start_compress(&info, TRUE);
    // next_scanline counts the rows written so far; at width 10 with 4 components, row 2 starts at
    // byte 80.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                 width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The memory destination buffer is copied out before the compressor is destroyed, then
    // released with free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

std::vector<std::uint8_t> tga_bytes(const RgbaImage& image, int bits, bool rows_from_top) {
    const int pixel_bytes = bits / 8;
    // Byte 2 is image type 2, uncompressed true colour; width and height follow as little-endian
    // 16-bit values.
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
            // TGA stores pixels as blue, green, red, then alpha in 32-bit files.
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
            if (pixel_bytes == 4) out.push_back(p[3]);
        }
    }
    return out;
}

}  // namespace velkoran::test
