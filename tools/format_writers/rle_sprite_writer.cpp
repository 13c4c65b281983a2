/*
 * Writes RLE sprites. encode_rle_row turns one row into runs of transparent or opaque pixels, and
 * write_rle_sprite encodes every row of an RlePicture this way. write_rle_sprite_rows then derives
 * each row's byte size, and write_raw_rle_sprite lays out the width, height, row sizes and row
 * data. rle_picture fills a picture from a function of x and y. random_rle_picture fills one from
 * a seeded generator, so a given seed always gives the same picture.
 */
#include "format_writers/rle_sprite_writer.h"

#include <algorithm>
#include <random>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

// 127 is the largest run that fits in the seven bits beside the 0x80 flag of a clear run.
constexpr std::size_t kMaxRun = 127;

}  // namespace

std::vector<std::uint8_t> encode_rle_row(std::span<const std::int32_t> pixels, bool direct) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < pixels.size()) {
        const bool clear = pixels[i] == kRleClear;
        std::size_t run = 1;
        // A run keeps growing while pixels stay on the same side of clear; opaque values may
        // differ within one run.
        while (i + run < pixels.size() && run < kMaxRun && (pixels[i + run] == kRleClear) == clear)
            ++run;
        if (clear) {
            // A clear run is one byte, the high bit plus its length: 3 clear pixels give 0x83.
            out.push_back(static_cast<std::uint8_t>(0x80 | run));
        } else {
            // An opaque run is its count, then each pixel as two little-endian bytes when direct
            // or as its low byte otherwise; 200 opaque pixels become runs of 127 and 73.
            out.push_back(static_cast<std::uint8_t>(run));
            for (std::size_t k = 0; k < run; ++k) {
                if (direct) {
                    put_le16(out, static_cast<std::uint32_t>(pixels[i + k]));
                } else {
                    out.push_back(static_cast<std::uint8_t>(pixels[i + k]));
                }
            }
        }
        i += run;
    }
    // The zero byte ends the row; a run byte is never zero because every run holds at least one
    // pixel.
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> write_rle_sprite(const RlePicture& picture, bool direct) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // Row y starts at y times width in the row-major pixel list.
        const auto begin = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width;
        const std::vector<std::int32_t> row(begin, begin + picture.width);
        rows.push_back(encode_rle_row(row, direct));
    }
    return write_rle_sprite_rows(static_cast<std::uint16_t>(picture.width), rows);
}

std::vector<std::uint8_t> write_rle_sprite_rows(std::uint16_t width,
                                                const std::vector<std::vector<std::uint8_t>>& rows) {
    std::vector<std::uint16_t> sizes;
    std::vector<std::uint8_t> data;
    for (const auto& row : rows) {
        // Each row's size is its encoded byte count, terminator included, kept to 16 bits.
        sizes.push_back(static_cast<std::uint16_t>(row.size()));
        data.insert(data.end(), row.begin(), row.end());
    }
    return write_raw_rle_sprite(width, static_cast<std::uint16_t>(rows.size()), sizes, data);
}

std::vector<std::uint8_t> write_raw_rle_sprite(std::uint16_t width, std::uint16_t height,
                                               std::span<const std::uint16_t> row_sizes,
                                               std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    put_le16(out, width);
    put_le16(out, height);
    for (const std::uint16_t size : row_sizes)
        put_le16(out, size);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

RlePicture rle_picture(std::int32_t width, std::int32_t height,
                       const std::function<std::int32_t(std::int32_t x, std::int32_t y)>& pixel) {
    RlePicture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x)
            picture.pixels.push_back(pixel(x, y));
    }
    return picture;
}

RlePicture random_rle_picture(std::int32_t width, std::int32_t height, std::uint32_t seed,
                              std::int32_t value_limit) {
    std::mt19937 random(seed);
    // The longest run is half the width, kept between 4 and 300: width 10 gives 5, and runs of 1
    // to 5.
    const auto longest = static_cast<std::uint32_t>(std::clamp(width / 2, 4, 300));
    RlePicture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t x = 0;
        while (x < width) {
            const std::int32_t run =
                std::min<std::int32_t>(width - x, 1 + static_cast<std::int32_t>(random() % longest));
            // About one run in three is clear.
            const bool clear = random() % 3 == 0;
            for (std::int32_t k = 0; k < run; ++k) {
                // Opaque pixels take values from 0 to value_limit minus 1.
                picture.pixels.push_back(
                    clear ? kRleClear
                          : static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(value_limit)));
            }
            x += run;
        }
    }
    return picture;
}

}  // namespace velkoran::test
