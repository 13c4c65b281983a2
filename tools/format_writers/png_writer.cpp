/*
 * Encodes PNG files in memory. encode_png_raw writes the signature, an IHDR from the size, bit
 * depth and colour type, a single IDAT of zlib-compressed rows, and IEND. put_chunk frames each
 * chunk with its length and CRC. put_png_row turns one row of samples into a filter-0 row, and for
 * interlaced images each Adam7 pass's rows are gathered before that. encode_rgba_png checks an
 * 8-bit RGBA buffer against its size and widens it to samples for encode_png_raw.
 */
#include "format_writers/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "format_writers/be_bytes.h"

namespace velkoran::test {

namespace {

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // As PNG requires, the CRC covers the type and data but not the length word.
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
    // With 2 bits, four samples share a byte: 3, 1, 2 give 11 01 10 00, 0xD8, and a short final
    // byte is padded with zero bits.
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
    // Indexed by channel count: 1 is grey (0), 2 is grey with alpha (4), 3 is RGB (2) and 4 is
    // RGBA (6); the clamp keeps the index in the table.
    static constexpr std::uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};
    std::vector<std::uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.push_back(static_cast<std::uint8_t>(bits));
    header.push_back(kColourTypes[std::clamp(channels, 1, 4)]);
    // Compression method 0, filter method 0, then the interlace flag.
    header.insert(header.end(), {0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});  // deflate, adaptive
    put_chunk(out, "IHDR", header);

    std::vector<std::uint8_t> raw;
    const std::size_t pixel_samples = static_cast<std::size_t>(channels);
    const std::size_t row_samples = static_cast<std::size_t>(width) * pixel_samples;
    // When the row is empty or the sample count does not match the size, no rows are made and IDAT
    // holds only an empty compressed stream.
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
            // A pass whose first column lies past the width has no pixels and writes no rows; at
            // width 4 the pass starting at column 4 is skipped.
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
    // Shrinks the buffer from zlib's upper bound to the size compress2 reports.
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

std::vector<std::uint8_t> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& rgba) {
    // A 2 x 2 picture needs exactly 16 bytes; zero sizes are also refused here.
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return {};
    return encode_png_raw(width, height, 4, 8, std::vector<std::uint16_t>(rgba.begin(), rgba.end()));
}

}  // namespace velkoran::test
