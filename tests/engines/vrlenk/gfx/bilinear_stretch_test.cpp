/*
 * Checks the bilinear stretch byte for byte against a slow reference that works one pixel at a
 * time in double precision. Reference works out, per target column and per target row, the two
 * source indices to blend and the weight of the second, then blends the four neighbours channel by
 * channel. The test draws into rows 12 bytes wider than the pixels, prefilled with 0xEE, so both
 * wrong values and stray writes past a row's end show up. It runs once with AVX2 requested and
 * once without, and requests AVX2 again before it returns.
 */
#include "engines/vrlenk/gfx/bilinear_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vrlenk {
namespace {

// Every target byte as the per-pixel formula gives it, one pixel at a time in double precision.
std::vector<std::uint8_t> Reference(const std::vector<std::uint32_t>& source, int width, int height,
                                    int target_width, int target_height) {
    // One axis's sampling for a target index: the source indices to blend and the weight given to
    // the second.
    struct Tap {
        int first = 0;
        int second = 0;
        double weight = 0.0;
    };
    const auto taps = [](int source_size, int target_size) {
        std::vector<Tap> out(static_cast<std::size_t>(target_size));
        const double scale = static_cast<double>(source_size) / target_size;
        for (int i = 0; i < target_size; ++i) {
            // Maps the centre of target pixel i into source coordinates. For 320 to 800 the scale
            // is 0.4: i = 0 gives -0.3, and i = 3 gives 0.9, so it blends source 0 and 1 with
            // weight 0.9.
            const double position = scale * (i + 0.5) - 0.5;
            Tap tap;
            // A negative position keeps first at 0 and weight at 0. The cast truncates toward
            // zero, so without this check -0.3 would give first 0 with a weight of -0.3.
            if (position >= 0.0) {
                tap.first = static_cast<int>(position);
                tap.weight = position - tap.first;
            }
            // At the far edge both indices clamp to the last pixel, so the weight no longer
            // matters. For 1 to 3, i = 2 gives 0.333, and first and second are both 0.
            tap.first = std::min(tap.first, source_size - 1);
            tap.second = std::min(tap.first + 1, source_size - 1);
            out[static_cast<std::size_t>(i)] = tap;
        }
        return out;
    };
    const std::vector<Tap> columns = taps(width, target_width);
    const std::vector<Tap> rows = taps(height, target_height);
    // The output is tightly packed at 4 bytes per pixel, with no pitch. The comparison below finds
    // each row at y * target_width * 4.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(target_width) * target_height * 4);
    for (int i = 0; i < target_height; ++i) {
        const Tap& row = rows[static_cast<std::size_t>(i)];
        for (int j = 0; j < target_width; ++j) {
            const Tap& column = columns[static_cast<std::size_t>(j)];
            const std::uint32_t p00 = source[static_cast<std::size_t>(row.first) * width + column.first];
            const std::uint32_t p01 = source[static_cast<std::size_t>(row.first) * width + column.second];
            const std::uint32_t p10 = source[static_cast<std::size_t>(row.second) * width + column.first];
            const std::uint32_t p11 = source[static_cast<std::size_t>(row.second) * width + column.second];
            // Channel k is bits 8k to 8k+7 of the source word, and it is written as byte k of the
            // target pixel.
            for (int k = 0; k < 4; ++k) {
                const double a = (p00 >> (8 * k)) & 0xFF;
                const double b = (p01 >> (8 * k)) & 0xFF;
                const double c = (p10 >> (8 * k)) & 0xFF;
                const double d = (p11 >> (8 * k)) & 0xFF;
                const double value = (a * (1.0 - column.weight) + b * column.weight) * (1.0 - row.weight) +
                                     (c * (1.0 - column.weight) + d * column.weight) * row.weight;
                // Adding 0.5 and truncating rounds each half level up. The blend of values in
                // 0..255 stays in 0..255, so the byte cast loses nothing.
                out[(static_cast<std::size_t>(i) * target_width + j) * 4 + k] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(value + 0.5));
            }
        }
    }
    return out;
}

// Random pictures of the sizes videos come in and of awkward ones, up and down, through the AVX2 rows
// (where the processor has them) and the SSE2 rows: every byte as the formula gives it, ties at half a
// level included, and nothing written past a row's pixels.
TEST(BilinearStretchTest, EveryByteIsTheFormulasInDoublePrecision) {
    struct Size {
        int width;
        int height;
        int target_width;
        int target_height;
    };
    // These are upscales from common video sizes, an odd 333 by 211, a downscale, an identity, a 1
    // by 1 target and tiny sources whose taps clamp on both sides.
    const Size sizes[] = {{320, 240, 800, 600},  {640, 480, 800, 600}, {333, 211, 800, 600},
                          {1024, 768, 800, 600}, {2, 1, 5, 3},         {1, 1, 3, 2},
                          {7, 5, 1, 1},          {800, 600, 800, 600}};
    // A fixed seed gives the same pictures on every run, so a failure repeats.
    std::mt19937 random(2024);
    for (const bool avx2 : {true, false}) {
        // A pass is skipped when the setter reports a different path than the one asked for, as
        // happens when AVX2 cannot be chosen.
        if (SetStretchAvx2ForTesting(avx2) != avx2) continue;
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " to " << s.target_width << "x"
                                            << s.target_height << (avx2 ? ", AVX2" : ", SSE2"));
            std::vector<std::uint32_t> source(static_cast<std::size_t>(s.width) * s.height);
            for (std::uint32_t& word : source)
                word = random();
            // Each row gets 12 bytes of padding past its pixels, all 0xEE, so any write beyond
            // target_width pixels changes a padding byte.
            const int pitch = s.target_width * 4 + 12;
            std::vector<std::uint8_t> target(static_cast<std::size_t>(pitch) * s.target_height, 0xEE);
            StretchBilinear(source, s.width, s.height, target.data(), s.target_width, s.target_height, pitch);
            const std::vector<std::uint8_t> want =
                Reference(source, s.width, s.height, s.target_width, s.target_height);
            int wrong = 0;
            for (int y = 0; y < s.target_height; ++y) {
                const std::uint8_t* row = target.data() + static_cast<std::size_t>(y) * pitch;
                wrong += std::memcmp(row, want.data() + static_cast<std::size_t>(y) * s.target_width * 4,
                                     static_cast<std::size_t>(s.target_width) * 4) != 0;
                // The row counts as wrong unless all 12 padding bytes still hold 0xEE.
                wrong += std::count(row + s.target_width * 4, row + pitch, 0xEE) != 12;
            }
            EXPECT_EQ(wrong, 0) << "rows differ";
        }
    }
    // Leaves AVX2 requested again, so that the false pass above does not carry over.
    SetStretchAvx2ForTesting(true);
}

}  // namespace
}  // namespace vrlenk
