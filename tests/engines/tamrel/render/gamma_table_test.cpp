/*
 * Checks GammaTable, whose set(factor) fills a 256-entry table with each byte times the factor,
 * clamped to 0..255. identity() is true for a fresh table and for factor 1. apply() maps the
 * colour bytes of a pitched pixel block and leaves the top alpha byte alone.
 */
#include "engines/tamrel/render/gamma_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrel {
namespace {

TEST(GammaTableTest, TableScalesBytesAndSaturates) {
    GammaTable gamma;
    EXPECT_TRUE(gamma.identity());
    EXPECT_EQ(gamma.factor(), 1.0f);
    struct Case {
        float factor;
        int in;
        int out;
    };
    // Each case reads one table entry. 200 at 1.5 is 300 and saturates to 255, 169 gives 254 while
    // 170 reaches 255, and a zero or negative factor sends 255 to 0.
    for (const Case c : {Case{1.5f, 100, 150}, Case{1.5f, 200, 255}, Case{1.5f, 0, 0}, Case{1.5f, 170, 255},
                         Case{1.5f, 169, 254}, Case{0.5f, 200, 100}, Case{0.5f, 255, 127}, Case{0.5f, 1, 0},
                         Case{2.0f, 127, 254}, Case{0.0f, 255, 0}, Case{-1.0f, 255, 0}}) {
        gamma.set(c.factor);
        EXPECT_FALSE(gamma.identity());
        EXPECT_EQ(gamma.table()[static_cast<std::size_t>(c.in)], c.out) << c.factor << " x " << c.in;
    }
}

TEST(GammaTableTest, FactorOneSwitchesTheMappingOffWithoutTouchingTheTable) {
    GammaTable gamma;
    gamma.set(1.5f);
    const auto table = gamma.table();
    gamma.set(1.0f);
    EXPECT_TRUE(gamma.identity());
    EXPECT_EQ(gamma.table(), table);

    std::vector<std::uint32_t> pixels = {0x80644B32u, 0xFFFFFFFFu};
    // With identity set, apply leaves the pixels as given, although the table still holds the 1.5
    // mapping.
    gamma.apply(pixels.data(), 2, 1, 8);
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0x80644B32u, 0xFFFFFFFFu}));
}

TEST(GammaTableTest, ApplyMapsColourBytesRowByRowAndKeepsAlpha) {
    GammaTable gamma;
    gamma.set(0.5f);
    // Two rows of two pixels, a guard word at the end of each row.
    std::vector<std::uint32_t> pixels = {0x80C86432u, 0x00FF0000u, 0xDEADBEEFu,
                                         0x7F020406u, 0xFFC8C8C8u, 0xDEADBEEFu};
    // The pitch is 12 bytes, which is three words, so each row's third word is skipped. For
    // example, 0x80C86432 halves to 0x80643219 and keeps its 0x80 alpha.
    gamma.apply(pixels.data(), 2, 2, 12);
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0x80643219u, 0x007F0000u, 0xDEADBEEFu, 0x7F010203u,
                                                  0xFF646464u, 0xDEADBEEFu}));
    // Nothing without pixels or a size.
    gamma.apply(nullptr, 2, 2, 12);
    gamma.apply(pixels.data(), 0, 2, 12);
    gamma.apply(pixels.data(), 2, -1, 12);
    EXPECT_EQ(pixels[0], 0x80643219u);
}

}  // namespace
}  // namespace tamrel
