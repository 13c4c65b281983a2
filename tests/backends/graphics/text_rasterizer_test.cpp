/*
 * These tests check the TextRasterizer plugin, which turns UTF-16 text into a tightly packed
 * vector of 32-bit pixels that keeps glyph coverage in the top byte and the requested colour in
 * the low 24 bits, and reports the width and height. The fixture makes a rasterizer and opens the
 * DejaVu font at 18 points before each test, and it skips the test when that font is not
 * installed. The tests compare the output pixel for pixel with SDL_ttf's own blended surface. They
 * cover empty, NUL-cut and non-Latin text, refusal of fonts whose measured text is too large, and
 * failure that leaves an empty image. Other tests check that each rasterizer keeps its own start
 * of SDL_ttf, that fonts close with their rasterizer, and what happens when the plugin cannot be
 * loaded.
 */
#include "backends/graphics/text_rasterizer.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "platform/read_limit.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/truetype_writer.h"

namespace velkoran {
namespace {

// Every test that needs this file skips itself when it is absent, so a machine without the package
// reports skips rather than failures.
const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextRasterizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A GTEST_SKIP inside SetUp also skips the test body, so no test runs with a null
        // rasterizer_ or font_.
        if (!std::filesystem::exists(kFontPath))
            GTEST_SKIP() << kFontPath << " is missing (fonts-dejavu-core)";
        rasterizer_ = create_text_rasterizer();
        font_ = rasterizer_->open_font(kFontPath, 18);
        // If opening fails, TTF_GetError adds SDL_ttf's last error message to the failure.
        ASSERT_NE(font_, nullptr) << TTF_GetError();
    }

    // ok holds render_text's result. width and height start at -1, so a test can tell whether the
    // call wrote them.
    struct Image {
        bool ok = false;
        std::vector<std::uint32_t> pixels;
        int width = -1;
        int height = -1;
    };

    // The default colour (10, 200, 30) is the one PixelsAreReplacedNotAppended passes directly, so
    // images from both paths can be compared.
    Image render(std::u16string_view text, int red = 10, int green = 200, int blue = 30) {
        Image image;
        image.ok =
            rasterizer_->render_text(font_, text, red, green, blue, image.pixels, image.width, image.height);
        return image;
    }

    // font_ belongs to this rasterizer (see FontsCloseWithTheirRasterizer). It is declared after
    // rasterizer_, so it is destroyed first and never outlives it.
    PluginPtr<TextRasterizer> rasterizer_;
    FontHandle font_ = nullptr;
};

// Returns the largest top byte, which holds coverage, over all pixels. It returns 0 for an empty
// vector or a fully transparent image.
int max_alpha(const std::vector<std::uint32_t>& pixels) {
    std::uint32_t best = 0;
    for (std::uint32_t pixel : pixels)
        best = std::max(best, pixel >> 24);
    return static_cast<int>(best);
}

TEST_F(TextRasterizerTest, RendersCoverageInAlphaAndTheColourInRgb) {
    // The blue of 300 is 0x12C, so only 0x2C (44) remains. Together with red 0x0a and green 0xc8,
    // this gives the 0x000ac82c expected below.
    const Image image = render(u"Hi", 10, 200, 300);  // only the low 8 bits of each channel count
    ASSERT_TRUE(image.ok);
    EXPECT_GT(image.width, 0);
    EXPECT_GT(image.height, 0);
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height);
    EXPECT_EQ(max_alpha(image.pixels), 255);
    // Requiring at least one pixel with zero alpha shows that the background stays transparent and
    // is not filled with the colour.
    bool blank = false;
    for (std::uint32_t pixel : image.pixels) {
        if ((pixel >> 24) == 0) {
            blank = true;
        } else {
            // Every partly or fully covered pixel carries the exact colour, so anti-aliasing shows
            // only in the alpha byte.
            ASSERT_EQ(pixel & 0x00ffffffu, 0x000ac82cu);
        }
    }
    EXPECT_TRUE(blank);
}

// The rows come out tightly packed, matching SDL_ttf's own (padded) surface pixel for pixel.
TEST_F(TextRasterizerTest, RowsMatchSdlTtfWithoutPadding) {
    const Image image = render(u"Wq", 255, 255, 255);
    ASSERT_TRUE(image.ok);
    const Uint16 text[] = {u'W', u'q', 0};
    SDL_Surface* surface =
        TTF_RenderUNICODE_Blended(reinterpret_cast<TTF_Font*>(font_), text, SDL_Color{255, 255, 255, 0});
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->format->format, SDL_PIXELFORMAT_ARGB8888);
    // The check is only meaningful when SDL_ttf pads its rows. If pitch equals w*4, a rasterizer
    // that copies rows unchanged would also pass.
    EXPECT_GT(surface->pitch, surface->w * 4) << "this font size no longer exercises row padding";
    ASSERT_EQ(image.width, surface->w);
    ASSERT_EQ(image.height, surface->h);
    for (int y = 0; y < surface->h; ++y) {
        // Each row starts pitch bytes after the previous one, so the row address is computed in
        // bytes before it is cast to 32-bit pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * image.width + x], row[x]) << x << "," << y;
        }
    }
    SDL_FreeSurface(surface);
}

TEST_F(TextRasterizerTest, EmptyTextRendersOneSpace) {
    // Empty text must still give a drawable image: the same size as one space, with every pixel
    // transparent.
    const Image empty = render(u"");
    const Image space = render(u" ");
    ASSERT_TRUE(empty.ok);
    EXPECT_GT(empty.width, 0);
    EXPECT_EQ(empty.width, space.width);
    EXPECT_EQ(empty.height, space.height);
    EXPECT_EQ(max_alpha(empty.pixels), 0);
}

TEST_F(TextRasterizerTest, ANulUnitEndsTheText) {
    // The explicit length 8 keeps the NUL and "there" inside the view. A view built from the
    // literal alone would already stop at the NUL.
    const Image cut = render(std::u16string_view(u"Hi\0there", 8));
    const Image short_text = render(u"Hi");
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.width, short_text.width);
    EXPECT_EQ(cut.pixels, short_text.pixels);
}

TEST_F(TextRasterizerTest, PixelsAreReplacedNotAppended) {
    const Image long_text = render(u"A longer line of text");
    const Image short_text = render(u"I");
    Image reused;
    // The vector starts with the long text's pixels, so an exact match with the short image proves
    // the output is resized, not appended to.
    reused.pixels = long_text.pixels;
    ASSERT_TRUE(
        rasterizer_->render_text(font_, u"I", 10, 200, 30, reused.pixels, reused.width, reused.height));
    EXPECT_EQ(reused.pixels, short_text.pixels);
    ASSERT_TRUE(rasterizer_->render_text(font_, u"A longer line of text", 10, 200, 30, reused.pixels,
                                         reused.width, reused.height));
    EXPECT_EQ(reused.pixels.size(), long_text.pixels.size());
}

TEST_F(TextRasterizerTest, CyrillicRenders) {
    const Image latin = render(u"R");
    // Three Cyrillic letters must come out fully opaque and wider than one Latin letter, which
    // shows their glyphs are really drawn.
    const Image cyrillic = render(u"Жук");
    ASSERT_TRUE(cyrillic.ok);
    EXPECT_EQ(max_alpha(cyrillic.pixels), 255);
    EXPECT_GT(cyrillic.width, latin.width);
}

TEST_F(TextRasterizerTest, NullFontFailsWithAnEmptyImage) {
    Image image;
    // The 3 by 4 image is pre-filled, so the test can see that a failed render clears it to empty
    // and zero.
    image.pixels.assign(12, 0xffffffffu);
    image.width = 3;
    image.height = 4;
    EXPECT_FALSE(rasterizer_->render_text(nullptr, u"x", 0, 0, 0, image.pixels, image.width, image.height));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    // A null font also gives an ascent of 0.
    EXPECT_EQ(rasterizer_->ascent(nullptr), 0);
}

TEST_F(TextRasterizerTest, AscentGrowsWithThePointSize) {
    const int small = rasterizer_->ascent(font_);
    const FontHandle big = rasterizer_->open_font(kFontPath, 36);
    ASSERT_NE(big, nullptr);
    EXPECT_GT(small, 10);
    EXPECT_GT(rasterizer_->ascent(big), small);
}

TEST_F(TextRasterizerTest, FilesThatAreNoFontsGiveNoHandle) {
    const test::TempDir dir;
    // The file exists but its bytes are not a font. The next two calls cover a missing path and a
    // null path.
    const auto not_a_font = dir.write("broken.ttf", "this is not a TrueType font at all");
    EXPECT_EQ(rasterizer_->open_font(not_a_font.c_str(), 18), nullptr);
    EXPECT_EQ(rasterizer_->open_font((dir.path() / "missing.ttf").c_str(), 18), nullptr);
    EXPECT_EQ(rasterizer_->open_font(nullptr, 18), nullptr);
}

// A game's font whose em is 16 units at 16 points (a unit a pixel) with glyphs thousands of units large:
// a text it would draw larger than the bounds is refused as measured, before gigabytes are filled.
TEST_F(TextRasterizerTest, FontsMeasuringTextsPastTheBoundsDrawNothing) {
    // These bytes are the base that each case rewrites with its own ascender and advance.
    const std::optional<std::vector<std::uint8_t>> dejavu = disk::read_all(kFontPath, kFontReadLimit);
    ASSERT_TRUE(dejavu);
    struct Case {
        const char* label;
        std::int16_t ascender;  // the font is twice as tall
        std::uint16_t advance;
        std::u16string_view text;
        bool draws;
    };
    const Case cases[] = {
        {"2 GB of pixels", 8000, 6000, u"\u0410\u0430 Aa", false},
        {"wider than the side", 20, 2000, u"Aa Aa", false},
        {"taller than the side", 5000, 10, u"A", false},
        {"more pixels than allowed", 2000, 1500, u"Aa", false},
        {"large but within", 200, 300, u"Aa", true},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint8_t> bytes =
            test::truetype_with_metrics(*dejavu, 16, c.ascender, c.advance);
        ASSERT_FALSE(bytes.empty());
        // Each case is written to its own file, named after its label.
        const auto path = dir.write(std::string(c.label) + ".ttf", std::string(bytes.begin(), bytes.end()));
        const FontHandle font = rasterizer_->open_font(path.c_str(), 16);
        ASSERT_NE(font, nullptr) << TTF_GetError();
        // Three pre-filled pixels and sizes of -1 make it visible when a refusal empties the image
        // and zeroes the sizes.
        std::vector<std::uint32_t> pixels(3, 0xffffffffu);
        int width = -1;
        int height = -1;
        EXPECT_EQ(rasterizer_->render_text(font, c.text, 255, 255, 255, pixels, width, height), c.draws);
        if (c.draws) {
            // The font is twice as tall as its ascender, so the drawn height must be at least 2 ×
            // 200 = 400 pixels for the case that draws.
            EXPECT_GE(height, 2 * c.ascender);
            EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            EXPECT_GT(max_alpha(pixels), 0);
        } else {
            EXPECT_TRUE(pixels.empty());
            EXPECT_EQ(width, 0);
            EXPECT_EQ(height, 0);
        }
    }
}

// Each rasterizer holds its own start of SDL_ttf: the one made first may go first, and a start made by
// someone else outlives them all.
TEST(TextRasterizerLifetime, EachRasterizerKeepsSdlTtfUpForItself) {
    if (!std::filesystem::exists(kFontPath)) GTEST_SKIP() << kFontPath << " is missing (fonts-dejavu-core)";
    // The test needs SDL_ttf to be down at the start, or its counts after each reset would prove
    // nothing.
    ASSERT_EQ(TTF_WasInit(), 0);
    auto first = create_text_rasterizer();
    ASSERT_GT(TTF_WasInit(), 0);
    auto second = create_text_rasterizer();
    ASSERT_NE(first->open_font(kFontPath, 12), nullptr);
    // The first rasterizer is released while the second still exists. SDL_ttf must stay up, and
    // the second must still open, render and measure.
    first.reset();
    EXPECT_GT(TTF_WasInit(), 0);

    const FontHandle font = second->open_font(kFontPath, 14);
    ASSERT_NE(font, nullptr);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    EXPECT_TRUE(second->render_text(font, u"still here", 1, 2, 3, pixels, width, height));
    EXPECT_GT(width, 0);
    EXPECT_GT(second->ascent(font), 0);
    second.reset();
    // When the last rasterizer is released, its start is released too and SDL_ttf is down again.
    EXPECT_EQ(TTF_WasInit(), 0);

    // Here the start is made outside any rasterizer. The guest's release must leave it up, and
    // only this test's own TTF_Quit ends it.
    ASSERT_EQ(TTF_Init(), 0);
    auto guest = create_text_rasterizer();
    guest.reset();
    EXPECT_GT(TTF_WasInit(), 0);
    TTF_Quit();
    EXPECT_EQ(TTF_WasInit(), 0);
}

TEST(TextRasterizerLifetime, FontsCloseWithTheirRasterizer) {
    if (!std::filesystem::exists(kFontPath)) GTEST_SKIP() << kFontPath << " is missing (fonts-dejavu-core)";
    auto owner = create_text_rasterizer();
    {
        auto other = create_text_rasterizer();
        // Eight fonts, from 8 to 36 points, are opened. They close when other leaves this scope.
        for (int size = 8; size < 40; size += 4)
            ASSERT_NE(other->open_font(kFontPath, size), nullptr);
    }
    // The owner still works after the other closed its fonts.
    const FontHandle font = owner->open_font(kFontPath, 12);
    ASSERT_NE(font, nullptr);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    EXPECT_TRUE(owner->render_text(font, u"ok", 1, 2, 3, pixels, width, height));
}

// SDL_ttf comes with its plugin: without it there is no rasterizer (the first family's texts stay
// unconfigured), and one line says why.
TEST(TextRasterizerPlugin, WithoutThePluginThereIsNoRasterizer) {
    const test::TempDir empty("velkoran-no-ttf");
    set_plugin_folders_for_testing({empty.path()});
    test::LogRecorder log;
    EXPECT_EQ(create_text_rasterizer(), nullptr);
    EXPECT_EQ(create_text_rasterizer(), nullptr);
    set_plugin_folders_for_testing({});
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins: velkoran-ttf cannot be loaded ("), 1)
        << log.dump();
    EXPECT_GE(log.find(LogLevel::Warning, "): the games' texts off"), 0) << log.dump();
    EXPECT_NE(create_text_rasterizer(), nullptr);
}

}  // namespace
}  // namespace velkoran
