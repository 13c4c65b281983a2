/*
 * Checks that FrameCompositor, which draws a background layer, run-encoded palette sprites and
 * text pictures into one frame, gives exactly the frames of the one-pixel-at-a-time
 * ReferenceCompositor in both 8-bit and rgb565-parity modes and with each build of the pixel rows
 * the processor can run. FrameCompositorTest composes through a real window backend: compose()
 * fills the frame with a sentinel, hands it to the backend, composes, then checks that the window
 * shows every opaque frame pixel, while reference() runs the model on the same inputs. The
 * memory-backend tests check row pitch and padding, refused locks, and composing only the parts
 * FrameChanges reports. The row build in use and the canvas size are global, so tests that change
 * them put them back through RowsInUse and reset_profile_state_for_testing. A last test holds a
 * synthetic scene against stored PNG pictures.
 */
#include "engines/tamrel/render/frame_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/compositor_reference.h"
#include "engines/tamrel/render/frame_changes.h"
#include "engines/tamrel/render/pixel_spans.h"
#include "engines/tamrel/render/render_window.h"
#include "support/log_recorder.h"
#include "support/memory_graphics_backend.h"
#include "support/png_file.h"

namespace tamrel {
namespace {

using test::make_sprite;
using test::make_sprite_from_words;
using test::Picture;
using test::ReferenceCompositor;
using test::Sprite;
using test::sprite_entry;
using test::text_entry;

// Written into frames and guard words before drawing, so a pixel or guard word that still holds it
// afterwards was never written.
constexpr std::uint32_t kSentinel = 0x5A5A5A5Au;
// The window is cleared to this before each compose; it is also opaque black as a frame pixel.
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kParityWhite = 0xFFFFFEFFu;  // white at 5-6-5 levels: green 63 widens to 254

// Labels the mode in traces: true is the rgb565-parity mode, false the 8-bit mode.
const char* mode_name(bool parity) {
    return parity ? "rgb565" : "8-bit";
}

// Puts back the rows in use when a test that runs each build in turn ends.
class RowsInUse {
  public:
    // Records the row build in use at construction; the destructor reinstates it, so later tests
    // do not run on whichever build the last loop selected.
    RowsInUse() : path_(spans::rows().path) {}
    ~RowsInUse() { spans::use_path_for_testing(path_); }
    RowsInUse(const RowsInUse&) = delete;
    RowsInUse& operator=(const RowsInUse&) = delete;

  private:
    spans::Path path_;
};

// Plain comes first: the test that checks every build stores the plain frames on its first pass
// and compares the other builds with them.
constexpr spans::Path kPaths[] = {spans::Path::plain, spans::Path::sse2, spans::Path::avx2};

// Names a row build for SCOPED_TRACE messages; the final return is reached only for a value
// outside the three listed.
const char* path_name(spans::Path path) {
    switch (path) {
        case spans::Path::plain:
            return "plain";
        case spans::Path::sse2:
            return "SSE2";
        case spans::Path::avx2:
            return "AVX2";
    }
    return "?";
}

// Builds width * height pixels of one colour, each word stored as four bytes lowest first, so
// 0xFF64C832 becomes the bytes 0x32, 0xC8, 0x64, 0xFF.
DecodedImage solid_image(std::int32_t width, std::int32_t height, std::uint32_t word) {
    DecodedImage image{width, height, {}};
    for (std::int32_t i = 0; i < width * height; ++i) {
        for (int shift = 0; shift < 32; shift += 8)
            image.pixels.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    return image;
}

// Same byte order as solid_image, one pixel per word in row order; the caller passes width *
// height words, since the count is not checked against the size.
DecodedImage image_from_words(std::int32_t width, std::int32_t height,
                              const std::vector<std::uint32_t>& words) {
    DecodedImage image{width, height, {}};
    for (const std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8)
            image.pixels.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    return image;
}

// The first differing pixel, for a readable failure.
std::string first_difference(const Picture& got, const Picture& want) {
    // The flat index becomes column i % width and row i / width: with width 64, index 130 is
    // reported at (2, 2). "none" comes back when no pixel of got differs.
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        if (got.pixels[i] != want.pixels[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "at (%zu, %zu): got %08x, want %08x", i % got.width,
                          i / got.width, got.pixels[i], want.pixels[i]);
            return text;
        }
    }
    return "none";
}

// The text from first_difference is streamed only when the comparison fails, so the scan costs
// nothing on passing frames.
#define EXPECT_SAME_FRAME(got, want) EXPECT_TRUE((got) == (want)) << first_difference((got), (want))

// Palettes and pictures with every kind of alpha the rules tell apart.
class Randomizer {
  public:
    // A fixed seed makes every run draw the same pictures, so a failure repeats.
    explicit Randomizer(std::uint32_t seed) : engine_(seed) {}

    // Uniform in 0 .. n - 1; n must be at least 1.
    std::uint32_t below(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
    }

    // Six-way choice where the last two cases fall to default: alpha 0 and 255 each come up one
    // time in six, 1..7 and 248..254 one time in six each, and 8..247 one time in three.
    std::uint32_t alpha() {
        switch (below(6)) {
            case 0:
                return 0;
            case 1:
                return 255;
            case 2:
                return 1 + below(7);  // visible in 8-bit mode only
            case 3:
                return 248 + below(7);  // a plain write in parity mode
            default:
                return 8 + below(240);
        }
    }

    // A 24-bit colour with the alpha byte zero, ready to be ORed with an alpha from alpha().
    std::uint32_t color() { return below(1u << 24); }
    // Alpha in the top byte, colour below it.
    std::uint32_t word() { return alpha() << 24 | color(); }

    std::vector<std::uint32_t> palette(std::size_t count) {
        std::vector<std::uint32_t> p(count);
        for (std::uint32_t& v : p)
            v = word();
        return p;
    }

    // Indices in runs of random length, some beyond the palette.
    std::vector<std::uint16_t> indices(std::size_t count, std::uint32_t palette_count) {
        std::vector<std::uint16_t> out;
        while (out.size() < count) {
            // With palette_count p the values run from 0 to p + 39, so values p .. p + 39 name no
            // palette entry and test how the compositor treats such indices.
            const auto index = static_cast<std::uint16_t>(below(palette_count + 40));
            // One run in four is 1..40 long, the rest 1..5, so long runs reach across the rows of
            // narrow sprites.
            const std::size_t run = 1 + below(below(4) == 0 ? 40 : 5);
            // The last run is cut short, so exactly count indices come back.
            for (std::size_t i = 0; i < run && out.size() < count; ++i)
                out.push_back(index);
        }
        return out;
    }

  private:
    std::mt19937 engine_;
};

class FrameCompositorTest : public test::RenderWindowTest {
  protected:
    // Stops when the base fixture skipped or failed, so the compositor is attached to graphics_
    // only when the window came up.
    void SetUp() override {
        test::RenderWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        compositor_.set_graphics(&graphics_);
    }

    // Composes through the real backend and returns the frame as it was handed over. The window must show
    // every opaque pixel of it as it is.
    Picture compose(bool parity, const BackgroundLayer* background, std::span<const DrawEntry> entries,
                    std::int32_t scroll_x = 0, std::int32_t scroll_y = 0, float brightness = 1.0f) {
        // The frame buffer is filled with kSentinel so any pixel compose leaves unwritten shows up
        // in the frame that is returned.
        const CanvasSize size = canvas();
        Picture frame{
            size.width, size.height,
            std::vector<std::uint32_t>(static_cast<std::size_t>(size.width) * size.height, kSentinel)};
        // Mode is set on every call, since compositor_ is reused across composes in a test and
        // keeps the last mode.
        compositor_.set_rgb565_parity(parity);
        graphics_.clear(kBlack);
        graphics_.ensure_frame(size.width, size.height);
        // Pitch in bytes: four bytes per pixel, no padding between rows.
        graphics_.set_frame_source(frame.pixels.data(), size.width * 4);
        compositor_.compose(background, entries, scroll_x, scroll_y, brightness);
        const std::vector<std::uint32_t> window = read_window();
        // The counter goes up only for opaque mismatching pixels, thanks to short-circuiting, and
        // only the first three of them are reported, to keep failure output short.
        int mismatches = 0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            if ((frame.pixels[i] >> 24) == 255 && window[i] != frame.pixels[i] && mismatches++ < 3) {
                ADD_FAILURE() << "window pixel " << i << " is " << std::hex << window[i] << ", frame has "
                              << frame.pixels[i];
            }
        }
        return frame;
    }

    // Without a background the model gets an empty span and a 0 x 0 size, so it draws over
    // nothing, as compose does with nullptr.
    Picture reference(bool parity, const BackgroundLayer* background, std::span<const DrawEntry> entries,
                      std::int32_t scroll_x = 0, std::int32_t scroll_y = 0, float brightness = 1.0f) {
        const CanvasSize size = canvas();
        return ReferenceCompositor(parity).compose(
            size.width, size.height, background ? background->pixels() : std::span<const std::uint8_t>(),
            background ? background->width() : 0, background ? background->height() : 0, entries, scroll_x,
            scroll_y, brightness);
    }

    // Parity is set before upload so the stored pixels are in the mode being tested; a failed
    // upload is recorded as a non-fatal failure and the layer is still returned.
    static BackgroundLayer background(bool parity, const DecodedImage& image) {
        BackgroundLayer layer;
        layer.set_rgb565_parity(parity);
        EXPECT_TRUE(layer.upload(image));
        return layer;
    }

    // Attached to graphics_ in SetUp and reused for each compose in a test, so scratch memory and
    // per-sprite kept pixels carry over from one compose to the next.
    FrameCompositor compositor_;
};

// One pixel per case: the palette colour over a background pixel, drawn at natural size.
TEST_F(FrameCompositorTest, PixelRulesGiveTheWorkedValuesInBothModes) {
    struct Case {
        const char* what;
        std::uint32_t color;  // palette entry
        std::uint32_t under;  // background pixel (black or white: exact in both modes)
        std::uint32_t want8;
        std::uint32_t want565;
    };
    const Case cases[] = {
        {"opaque black gets red 10 (red level 1)", 0xFF000000u, kWhite, 0xFF0A0000u, 0xFF080000u},
        {"opaque white", 0xFFFFFFFFu, kBlack, kWhite, kParityWhite},
        {"white at alpha 128 over black", 0x80FFFFFFu, kBlack, 0xFF808080u, kParityWhite},
        {"alpha 5: 8-bit only", 0x05FFFFFFu, kBlack, 0xFF050505u, kBlack},
        {"alpha 248 is a plain write in parity", 0xF8204080u, kWhite, 0xFF304583u, 0xFF294083u},
        {"saturating sums", 0x80C0C0C0u, kWhite, 0xFFE4DFDFu, kParityWhite},
        {"dark at half alpha over white", 0x80000000u, kWhite, 0xFF847F7Fu, 0xFF7B7573u},
        {"stored alpha 0 is transparent", 0x00FFFFFFu, kWhite, kWhite, kParityWhite},
        {"alpha 7", 0x07102030u, kWhite, 0xFFF9F9F9u, kParityWhite},
    };
    // One column per case: palette entry i, drawn by index i, over background pixel i.
    constexpr std::int32_t n = static_cast<std::int32_t>(std::size(cases));
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> under;
    std::vector<std::uint16_t> indices;
    for (std::int32_t i = 0; i < n; ++i) {
        palette.push_back(cases[i].color);
        under.push_back(cases[i].under);
        indices.push_back(static_cast<std::uint16_t>(i));
    }
    // Two more columns: an index beyond the palette, over each background.
    under.push_back(kWhite);
    under.push_back(kBlack);
    // Index n + 3 is just past the n-entry palette, 0x0FFF far past it; both columns must keep
    // their background.
    indices.push_back(static_cast<std::uint16_t>(n + 3));
    indices.push_back(0x0FFF);
    // One row, n + 2 pixels wide, so each column is one case.
    auto sprite = make_sprite(n + 2, 1, indices, palette);

    for (const bool parity : {false, true}) {
        SCOPED_TRACE(mode_name(parity));
        // A background exactly as wide as the sprite, rebuilt per mode because parity is fixed at
        // upload.
        const BackgroundLayer layer = background(parity, image_from_words(n + 2, 1, under));
        const DrawEntry entry = sprite_entry(*sprite, 0, 0);
        const Picture frame = compose(parity, &layer, {&entry, 1});
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(frame.pixels[i], parity ? cases[i].want565 : cases[i].want8) << cases[i].what;
        }
        // In parity mode the white background itself is stored at 5-6-5 levels, hence
        // kParityWhite.
        EXPECT_EQ(frame.pixels[n], parity ? kParityWhite : kWhite) << "beyond the palette";
        EXPECT_EQ(frame.pixels[n + 1], kBlack) << "beyond the palette";
        EXPECT_SAME_FRAME(frame, reference(parity, &layer, {&entry, 1}));
    }
}

// Every pixel rule against every kind of frame pixel: a 64 x 64 palette over a random picture, drawn
// through each path; the frame must match the one-pixel-at-a-time model exactly.
TEST_F(FrameCompositorTest, EveryPathMatchesThePerPixelRulesOnRandomPixels) {
    Randomizer random(1234);
    const CanvasSize size = canvas();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(size.width) * size.height);
    // An opaque background of random colours the size of the canvas.
    for (std::uint32_t& w : words)
        w = 0xFF000000u | random.color();
    // 4000 palette entries but indices up to 4039, so some runs fall beyond the palette.
    auto sprite = make_sprite(64, 48, random.indices(64 * 48, 4000), random.palette(4000));
    // 40 x 30 text picture of random words, so every kind of alpha appears in it.
    TextImage text{{}, 40, 30};
    for (int i = 0; i < 40 * 30; ++i)
        text.pixels.push_back(random.word());

    struct Case {
        const char* what;
        float scale;
        bool marked;
        std::int32_t x;
        std::int32_t y;
    };
    // Scale and marked pick the draw path named in each case string: exactly 1 unmarked runs,
    // marked or NaN expands, below 1 reduces; the positions cut the sprite at different edges.
    const Case cases[] = {
        {"run path", 1.0f, false, 0, 0},
        {"run path, offset", 1.0f, false, 5, 3},
        {"run path, above and left", 1.0f, false, -5, -7},
        {"run path, below and right", 1.0f, false, 9, 30},
        {"expanded path", 1.0f, true, -2, 1},
        {"expanded path for NaN", std::numeric_limits<float>::quiet_NaN(), false, 1, -3},
        {"reduced 0.5", 0.5f, false, 3, 2},
        {"reduced 0.37", 0.37f, false, -4, 5},
        {"reduced 0.93", 0.93f, false, 2, -1},
        {"reduced and marked", 0.5f, true, 7, 7},
    };
    // Narrower than the longest run: runs carry on over several rows.
    auto narrow = make_sprite(3, 40, random.indices(3 * 40, 30), random.palette(30));
    const RowsInUse restore;
    for (const spans::Path path : kPaths) {
        // Every build of the rows the processor can run, each in its turn.
        if (!spans::use_path_for_testing(path)) continue;
        for (const bool parity : {false, true}) {
            // The background is rebuilt for each mode because the layer's parity is set at upload.
            const BackgroundLayer layer =
                background(parity, image_from_words(size.width, size.height, words));
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << mode_name(parity) << ", " << c.what << ", rows " << path_name(path));
                DrawEntry entry = sprite_entry(*sprite, c.x, c.y, c.scale);
                entry.marked = c.marked;
                // The narrow sprite takes the case's y and x crosswise, so it lands somewhere else
                // than the main sprite; for the first case it starts at (40, -4), cut at the top.
                DrawEntry thin = sprite_entry(*narrow, c.y + 40, c.x - 4, c.scale);
                thin.marked = c.marked;
                // The text and narrow sprite overlap the main sprite in part, so blending over
                // already drawn sprite pixels is covered too.
                const DrawEntry entries[] = {entry, text_entry(text, 20, 15), thin};
                EXPECT_SAME_FRAME(compose(parity, &layer, entries), reference(parity, &layer, entries));
            }
        }
    }
}

// A reduced sprite keeps its reduced pixels from its second frame at the same scale on: frames drawn
// from them, wherever it stands and however it is cut at the edges, are the frames drawn from its runs;
// a new scale, or a stream that ends early, changes nothing in that.
TEST_F(FrameCompositorTest, AReducedSpriteKeptAtItsScaleDrawsTheSameFrames) {
    Randomizer random(77);
    const CanvasSize size = canvas();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(size.width) * size.height);
    for (std::uint32_t& w : words)
        w = 0xFF000000u | random.color();
    auto sprite = make_sprite(70, 50, random.indices(70 * 50, 300), random.palette(300));
    // Three words that end before the 9 x 20 sprite is filled.
    const std::uint16_t short_stream[] = {0xF001, 0xF002, 0x3001};
    auto cut = make_sprite_from_words(9, 20, short_stream, random.palette(3));
    struct Step {
        float scale;
        std::int32_t x;
        std::int32_t y;
    };
    // Several places at 0.6 so later frames use kept reduced pixels, partly off each edge; then a
    // change to 0.3, the same place at 0.3 twice, and back to 0.6.
    const Step steps[] = {{0.6f, 10, 10},
                          {0.6f, 12, 9},
                          {0.6f, -20, -15},
                          {0.6f, size.width - 20, 3},
                          {0.6f, 5, size.height - 8},
                          {0.3f, 7, 7},
                          {0.3f, 8, -3},
                          {0.3f, 8, -3},
                          {0.6f, 1, 1}};
    for (const bool parity : {false, true}) {
        const BackgroundLayer layer = background(parity, image_from_words(size.width, size.height, words));
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << mode_name(parity) << ", scale " << step.scale << " at "
                                            << step.x << "," << step.y);
            const DrawEntry entries[] = {sprite_entry(*sprite, step.x, step.y, step.scale),
                                         sprite_entry(*cut, step.y + 30, step.x + 5, step.scale)};
            EXPECT_SAME_FRAME(compose(parity, &layer, entries), reference(parity, &layer, entries));
        }
    }
}

TEST_F(FrameCompositorTest, RunsCrossRowEndsAndTheLastRowEndsTheSprite) {
    const std::vector<std::uint32_t> palette = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    const std::uint32_t blue = 0xFF0A00FFu;  // natural size: red OR 0x0A
    const std::uint32_t green = 0xFF0AFF00u;
    // A 5 x 3 sprite: 7 blue (row 0 and two of row 1), then 16 green (the rest, running 8 past the last
    // row), then a red word that must never be read, then an odd stray byte.
    const std::uint16_t words[] = {0x6001, 0xF002, 0x0003, 0xF003};
    const std::uint8_t stray[] = {0x03};
    // The stray byte follows the words as trailing data that must not be read as a run.
    auto sprite = make_sprite_from_words(5, 3, words, palette, stray);
    const DrawEntry entry = sprite_entry(*sprite, 2, 1);
    for (const bool parity : {false, true}) {
        SCOPED_TRACE(mode_name(parity));
        // No background: the frame starts as zero, so every nonzero pixel comes from the sprite.
        Picture frame = compose(parity, nullptr, {&entry, 1});
        // In parity mode the expected colour is brought to 5-6-5 levels and widened back, as the
        // compositor stores it.
        const std::uint32_t b = parity ? test::ref_widen(test::ref_reduce(blue)) : blue;
        const std::uint32_t g = parity ? test::ref_widen(test::ref_reduce(green)) : green;
        // Seven blue pixels are the five of row 0 and the first two of row 1; green fills the
        // other eight.
        const std::uint32_t want[3][5] = {{b, b, b, b, b}, {b, b, g, g, g}, {g, g, g, g, g}};
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(frame.at(2 + x, 1 + y), want[y][x]) << x << "," << y;
        }
        // Nothing beyond the sprite's rectangle: the frame without a background is zero.
        int touched = 0;
        for (std::int32_t y = 0; y < frame.height; ++y) {
            for (std::int32_t x = 0; x < frame.width; ++x)
                touched += frame.at(x, y) != 0u;
        }
        // 5 x 3 = 15 sprite pixels, each opaque and so nonzero; any other nonzero pixel means
        // something was drawn outside the rectangle.
        EXPECT_EQ(touched, 15);
    }
}

TEST_F(FrameCompositorTest, StreamsThatEndEarlyLeaveTheRestUndrawn) {
    const std::vector<std::uint32_t> palette = {0xFF000000u, 0xFF123456u};
    // 4 x 4 sprite, only 6 pixels of runs.
    const std::uint16_t words[] = {0x5001};
    auto sprite = make_sprite_from_words(4, 4, words, palette);
    for (const bool parity : {false, true}) {
        for (const float scale : {1.0f, 0.5f}) {
            for (const bool marked : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << mode_name(parity) << " scale " << scale << " marked " << marked);
                // Placed at (10, 10) so (13, 13) is the sprite's last pixel at natural size.
                DrawEntry entry = sprite_entry(*sprite, 10, 10, scale);
                entry.marked = marked;
                const Picture frame = compose(parity, nullptr, {&entry, 1});
                EXPECT_SAME_FRAME(frame, reference(parity, nullptr, {&entry, 1}));
                // The marked path needs every index: a short stream draws nothing there.
                const bool drawn = !marked;
                // Unmarked paths draw the six pixels the stream gives; the marked path refuses the
                // whole frame.
                EXPECT_EQ(frame.at(10, 10) != 0u, drawn);
                // At natural size this pixel is past the six the stream covers; at 0.5 the sprite
                // is 2 x 2 and does not reach it.
                EXPECT_EQ(frame.at(13, 13), 0u);
            }
        }
    }
}

// An opaque sprite whose every pixel has its own colour, at positions that cut it at each edge of the
// frame, off the frame entirely, or larger than the frame.
TEST_F(FrameCompositorTest, SpritesAreClippedAtEveryEdge) {
    const CanvasSize size = canvas();
    struct Case {
        const char* what;
        std::int32_t width;
        std::int32_t height;
        std::int32_t x;
        std::int32_t y;
    };
    const Case cases[] = {
        {"left", 6, 4, -3, 10},
        {"right", 6, 4, size.width - 2, 10},
        {"top", 6, 4, 10, -2},
        {"bottom", 6, 4, 10, size.height - 1},
        {"top left", 6, 4, -5, -3},
        {"bottom right", 6, 4, size.width - 1, size.height - 1},
        {"off left", 6, 4, -6, 5},
        {"off right", 6, 4, size.width, 5},
        {"off top", 6, 4, 5, -4},
        {"off bottom", 6, 4, 5, size.height},
        {"far off", 6, 4, -100000, 2000000000},
        {"larger than the frame", size.width + 17, size.height + 13, -9, -7},
        {"wider, narrow rows", size.width * 3, 2, -size.width, 20},
        {"one column", 1, size.height * 2, 30, -size.height},
    };
    for (const Case& c : cases) {
        // Index 0 is transparent zero; each other pixel gets its own opaque colour, computed from
        // i, up to 4000 pixels, after which indices repeat.
        std::vector<std::uint32_t> palette = {0};
        std::vector<std::uint16_t> indices;
        for (std::int32_t i = 0; i < c.width * c.height; ++i) {
            palette.push_back(0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u) >> 8);
            indices.push_back(static_cast<std::uint16_t>(1 + i % 4000));
        }
        // Padded to 4001 entries so every index 1..4000 names an entry even for small sprites; the
        // added entries are zero and so transparent.
        palette.resize(4001);
        auto sprite = make_sprite(c.width, c.height, indices, palette);
        for (const bool parity : {false, true}) {
            for (const bool marked : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", " << mode_name(parity) << (marked ? ", marked" : ""));
                // Shifted by (7, 5) and composed with a camera offset of (7, 5), so the sprite
                // lands at (c.x, c.y) on the frame.
                DrawEntry entry = sprite_entry(*sprite, c.x + 7, c.y + 5);
                entry.marked = marked;
                // The same place through the camera offset.
                const Picture frame = compose(parity, nullptr, {&entry, 1}, 7, 5);
                for (std::int32_t y = 0; y < frame.height; ++y) {
                    for (std::int32_t x = 0; x < frame.width; ++x) {
                        // Computed in 64 bits so the far-off case's subtraction cannot overflow.
                        const std::int64_t u = std::int64_t{x} - c.x;
                        const std::int64_t v = std::int64_t{y} - c.y;
                        std::uint32_t want = 0;
                        if (u >= 0 && v >= 0 && u < c.width && v < c.height) {
                            const std::uint32_t color = palette[indices[v * c.width + u]];
                            // Natural size ORs 0x0A into red; the marked path ORs (alpha + 10) mod
                            // 256, which for alpha 255 is 9.
                            want = color | (marked ? 0x00090000u : 0x000A0000u);
                            if (parity) want = test::ref_widen(test::ref_reduce(want));
                        }
                        if (frame.at(x, y) != want) {
                            ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << frame.at(x, y)
                                          << " != " << want;
                            // Ends the whole test at the first wrong pixel, so one broken case
                            // gives one message rather than thousands.
                            return;
                        }
                    }
                }
                // The reduced draw of the same placement is checked against the model only, since
                // its exact pixels are not worked out here.
                DrawEntry reduced = sprite_entry(*sprite, c.x + 7, c.y + 5, 0.75f);
                EXPECT_SAME_FRAME(compose(parity, nullptr, {&reduced, 1}, 7, 5),
                                  reference(parity, nullptr, {&reduced, 1}, 7, 5));
            }
        }
    }
}

TEST_F(FrameCompositorTest, ScalesPickTheirPathAndSize) {
    // A 101 x 101 opaque sprite with the top-left pixel a different colour.
    std::vector<std::uint16_t> indices(101 * 101, 1);
    // The top-left pixel uses a different colour, to tell whether it is output unaveraged when
    // reduced.
    indices[0] = 2;
    const std::vector<std::uint32_t> palette = {0, 0xFF204060u, 0xFF0000FFu};
    auto sprite = make_sprite(101, 101, indices, palette);
    // Returns one past the rightmost and lowest nonzero pixel, counted from the frame origin, so
    // it gives the drawn size only for sprites placed at (0, 0).
    auto box_of = [](const Picture& frame) {
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        for (std::int32_t y = 0; y < frame.height; ++y) {
            for (std::int32_t x = 0; x < frame.width; ++x) {
                if (frame.at(x, y) != 0u) {
                    columns = std::max(columns, x + 1);
                    rows = std::max(rows, y + 1);
                }
            }
        }
        return std::pair{columns, rows};
    };
    const DrawEntry natural = sprite_entry(*sprite, 0, 0, 1.0f);
    const DrawEntry larger = sprite_entry(*sprite, 0, 0, 2.5f);
    const Picture at_one = compose(false, nullptr, {&natural, 1});
    // Natural size: the red OR; above 1 the sprite is not enlarged.
    EXPECT_EQ(at_one.at(0, 0), 0xFF0A00FFu);
    // Red 0x20 | 0x0A gives 0x2A.
    EXPECT_EQ(at_one.at(5, 5), 0xFF2A4060u);
    // Scale 2.5 draws exactly the natural-size frame.
    EXPECT_SAME_FRAME(compose(false, nullptr, {&larger, 1}), at_one);

    struct Case {
        float scale;
        std::int32_t side;  // floor(0.5 + 101 * s) for s truncated to a multiple of 1/65536
    };
    // Worked sides: 0.1 truncates to 6553/65536, 101 times that is about 10.10, plus 0.5 floors to
    // 10; 0.999 truncates to 65470/65536, giving about 100.90 + 0.5, so 101; 0.00002 truncates to
    // 1/65536 and 0.00001 to 0, both giving side 0; zero and negative scales draw nothing.
    for (const Case c : {Case{0.5f, 51}, Case{0.25f, 25}, Case{0.1f, 10}, Case{0.999f, 101},
                         Case{0.00002f, 0}, Case{0.00001f, 0}, Case{0.0f, 0}, Case{-0.5f, 0}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        DrawEntry entry = sprite_entry(*sprite, 0, 0, c.scale);
        const Picture frame = compose(false, nullptr, {&entry, 1});
        const auto [columns, rows] = box_of(frame);
        // The canvas is smaller than some of these: compare within it.
        EXPECT_EQ(columns, std::min(c.side, frame.width));
        EXPECT_EQ(rows, std::min(c.side, frame.height));
        if (c.side > 0) {
            // Reduced sprites keep the palette colour: no red OR. From 0.5 up, the first row and column
            // are output unaveraged.
            EXPECT_EQ(frame.at(3, 3), 0xFF204060u);
            // Below 0.5 the top-left pixel may be averaged away, so it is only checked from 0.5
            // up.
            if (c.scale >= 0.5f) {
                EXPECT_EQ(frame.at(0, 0), 0xFF0000FFu);
            }
        }
    }
}

TEST_F(FrameCompositorTest, ReducedSpritesAverageRunningPairsAndKeepNearestRows) {
    // 4 x 4 at 0.5: rows 0 and 2 are kept; output columns are row[0] and avg(row[0], row[1]); the pair
    // after the last wrap is not output.
    const std::vector<std::uint32_t> palette = {0x00000000u, 0xFF0000FFu, 0xFF00FF00u,
                                                0xFFFF0000u, 0xFF808080u, 0x80FFFFFFu};
    const std::vector<std::uint16_t> indices = {1, 2, 3, 4,  //
                                                3, 3, 3, 3,  //
                                                5, 0, 1, 1,  //
                                                2, 2, 2, 2};
    // Palette index 0 is transparent zero, 4 is opaque grey, 5 is white at alpha 0x80.
    auto sprite = make_sprite(4, 4, indices, palette);
    DrawEntry entry = sprite_entry(*sprite, 1, 1, 0.5f);
    const Picture frame = compose(false, nullptr, {&entry, 1});
    EXPECT_EQ(frame.at(1, 1), 0xFF0000FFu);
    // Per byte: alpha (FF + FF) / 2 = FF, green FF / 2 = 7F, blue FF / 2 = 7F.
    EXPECT_EQ(frame.at(2, 1), 0xFF007F7Fu);  // average of blue and green, rounded down per byte
    // 4 x 0.5 gives two output columns, so column 3 of the frame is untouched.
    EXPECT_EQ(frame.at(3, 1), 0u);
    // Row 2: translucent white, then its average with transparent 0 (alpha 0x40: a blend).
    EXPECT_EQ(frame.at(1, 2), 0xFF808080u);
    // Average of 0x80FFFFFF and zero per byte is 0x407F7F7F, blended at its alpha 0x40 over zero.
    EXPECT_EQ(frame.at(2, 2), test::ref_blend8(0x407F7F7Fu, 0x40, 0u));
    // Only rows 0 and 2 are output, so frame row 3 stays zero.
    EXPECT_EQ(frame.at(1, 3), 0u);
    EXPECT_SAME_FRAME(frame, reference(false, nullptr, {&entry, 1}));
}

TEST_F(FrameCompositorTest, MarkedSpritesAreDrawnAtNaturalSizeCroppedAndTinted) {
    // Entry 1 is opaque, 2 the same colour at alpha 0x80, 3 black at alpha 0xF6.
    const std::vector<std::uint32_t> palette = {0, 0xFF102030u, 0x80102030u, 0xF6000000u};
    std::vector<std::uint16_t> indices(6 * 4, 1);
    // Indices 1 and 2 are the second and third pixels of row 0.
    indices[1] = 2;
    indices[2] = 3;
    auto sprite = make_sprite(6, 4, indices, palette);
    DrawEntry entry = sprite_entry(*sprite, 0, 0, 0.5f);  // scaled size 3 x 2
    entry.marked = true;
    const Picture frame = compose(false, nullptr, {&entry, 1});
    EXPECT_EQ(frame.at(0, 0), 0xFF192030u);  // red 0x10 | (255 + 10) % 256
    // Alpha 0x80 + 10 = 0x8A ORed into red 0x10 gives 0x9A, blended at alpha 0x80 over zero.
    EXPECT_EQ(frame.at(1, 0), test::ref_blend8(0x80102030u | 0x008A0000u, 0x80, 0u));
    EXPECT_EQ(frame.at(2, 0), kBlack) << "(246 + 10) mod 256 adds nothing to red";
    // Row 1 is all index 1, so it shows the plain marked colour.
    EXPECT_EQ(frame.at(2, 1), 0xFF192030u);
    EXPECT_EQ(frame.at(3, 0), 0u) << "cropped to the scaled width";
    EXPECT_EQ(frame.at(0, 2), 0u) << "cropped to the scaled height";

    // A scaled size outside 1 .. size - 1 draws the whole frame.
    entry.size = {0, 4};
    const Picture whole = compose(false, nullptr, {&entry, 1});
    // (5, 3) is the sprite's last pixel, past the 3 x 2 crop.
    EXPECT_EQ(whole.at(5, 3), 0xFF192030u);
    EXPECT_EQ(whole.at(6, 3), 0u);
}

TEST_F(FrameCompositorTest, TextImagesBlendWithTheirOwnAlphaAndNoRedOr) {
    const TextImage text{
        {0xFF000000u, 0x80FFFFFFu, 0x05FFFFFFu, 0x00FFFFFFu, 0xFF102030u, 0x80000000u}, 3, 2};
    // Text pixels are laid out row by row: indices 0..2 at y 2, 3..5 at y 3.
    const DrawEntry entry = text_entry(text, 2, 2);
    // Over no background (zero, alpha 0): the frame alpha follows the text's.
    const Picture bare = compose(false, nullptr, {&entry, 1});
    EXPECT_EQ(bare.at(2, 2), 0xFF000000u);
    // 0xFF * 0x80 / 0xFF gives colour 0x80 per byte, and alpha 0x80 over the frame's alpha 0.
    EXPECT_EQ(bare.at(3, 2), 0x80808080u);  // colour 128, alpha 128 + 0
    EXPECT_EQ(bare.at(4, 2), 0x05050505u);
    // Alpha 0 leaves the zero frame pixel.
    EXPECT_EQ(bare.at(2, 3), 0u);
    EXPECT_EQ(bare.at(3, 3), 0xFF102030u);
    // Black at alpha 0x80: colour 0, only the alpha reaches the frame.
    EXPECT_EQ(bare.at(4, 3), 0x80000000u);

    for (const bool parity : {false, true}) {
        SCOPED_TRACE(mode_name(parity));
        const BackgroundLayer layer = background(parity, solid_image(64, 48, kWhite));
        const Picture frame = compose(parity, &layer, {&entry, 1});
        EXPECT_EQ(frame.at(2, 2), kBlack);
        // Alpha 5 white over white stays white.
        EXPECT_EQ(frame.at(4, 2), parity ? kParityWhite : 0xFFFFFFFFu);
        // Black at alpha 0x80 over white, with different roundings in the two modes.
        EXPECT_EQ(frame.at(4, 3), parity ? 0xFF737573u : 0xFF7F7F7Fu);
        EXPECT_SAME_FRAME(frame, reference(parity, &layer, {&entry, 1}));
    }
}

TEST_F(FrameCompositorTest, EntryKindFollowsTheModeValueAndWhatItHolds) {
    const std::vector<std::uint32_t> palette = {0, 0xFF00FF00u};
    const std::vector<std::uint16_t> indices(4, 1);
    auto sprite = make_sprite(2, 2, indices, palette);
    const TextImage text{{0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}, 2, 2};
    // A sprite pixel gets 0x0A ORed into red; the text pixel is plain red, so the colour tells
    // which kind was drawn.
    const std::uint32_t green = 0xFF0AFF00u;
    const std::uint32_t red = 0xFFFF0000u;
    struct Case {
        const char* what;
        float scale;  // the mode value
        float draw_scale;
        bool with_frame;
        bool with_image;
        std::uint32_t want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Per the cases: with an image, a negative or zero mode value draws the text; a positive or
    // NaN value draws the sprite; without an image the entry is a sprite; a sprite entry without a
    // frame draws nothing.
    const Case cases[] = {
        {"text entry", -1.0f, 1.0f, false, true, red},
        {"zero mode value with an image", 0.0f, 1.0f, true, true, red},
        {"positive mode value is a sprite", 1.0f, 1.0f, true, true, green},
        {"NaN mode value is a sprite", nan, 1.0f, true, true, green},
        {"no image: a sprite whatever the mode value", -1.0f, 1.0f, true, false, green},
        {"sprite without a frame", 1.0f, 1.0f, false, true, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawEntry entry = sprite_entry(*sprite, 1, 1, 1.0f);
        // scale carries the mode value checked here; draw_scale is kept at 1 so a sprite is drawn
        // at natural size.
        entry.scale = c.scale;
        entry.draw_scale = c.draw_scale;
        if (!c.with_frame) entry.frame = nullptr;
        entry.image = c.with_image ? &text : nullptr;
        const Picture frame = compose(false, nullptr, {&entry, 1});
        EXPECT_EQ(frame.at(1, 1), c.want);
    }
}

TEST_F(FrameCompositorTest, UnusableSpritesAreSkipped) {
    const std::vector<std::uint32_t> palette = {0, 0xFF00FF00u};
    const std::vector<std::uint16_t> indices(4, 1);
    // Records log output so the corrupt stream's warning can be looked up at the end.
    velkoran::test::LogRecorder log;
    struct Case {
        const char* what;
        void (*spoil)(Sprite&);
    };
    // Each case spoils one thing a sprite needs, and each must draw nothing on every path.
    const Case cases[] = {
        {"no width", [](Sprite& s) { s.frame.width = 0; }},
        {"negative height", [](Sprite& s) { s.frame.height = -2; }},
        {"no packed bytes", [](Sprite& s) { s.frame.packed_size = 0; }},
        {"empty palette", [](Sprite& s) { s.frame.palette_count = 0; }},
        {"corrupt stream",
         [](Sprite& s) {
             // Inverts bytes 2 and 3 of the packed stream.
             s.packed[2] ^= 0xFF;
             s.packed[3] ^= 0xFF;
         }},
    };
    for (const Case& c : cases) {
        for (const bool marked : {false, true}) {
            for (const float scale : {1.0f, 0.5f}) {
                SCOPED_TRACE(testing::Message() << c.what << " marked " << marked << " scale " << scale);
                // A fresh sprite for each combination, since spoil changes it in place.
                auto sprite = make_sprite(2, 2, indices, palette);
                c.spoil(*sprite);
                DrawEntry entry = sprite_entry(*sprite, 1, 1, scale);
                entry.marked = marked;
                const Picture frame = compose(false, nullptr, {&entry, 1});
                EXPECT_EQ(frame.at(1, 1), 0u);
            }
        }
    }
    // A frame whose indices do not fill it is skipped on the marked path.
    const std::uint16_t short_runs[] = {0x2001};
    auto sprite = make_sprite_from_words(2, 2, short_runs, palette);
    DrawEntry entry = sprite_entry(*sprite, 1, 1);
    entry.marked = true;
    EXPECT_EQ(compose(false, nullptr, {&entry, 1}).at(1, 1), 0u);
    // find gives a non-negative position when a matching warning was recorded; on failure the
    // whole log is printed.
    EXPECT_GE(log.find(velkoran::LogLevel::Warning, "AnimFrame: cannot inflate"), 0) << log.dump();
}

TEST_F(FrameCompositorTest, BackgroundWindowFollowsTheCamera) {
    const CanvasSize size = canvas();
    std::vector<std::uint32_t> words;
    for (std::int32_t y = 0; y < 60; ++y) {
        // Each pixel's green byte is its row and its blue byte its column, so a shifted window
        // shows exactly where it reads from.
        for (std::int32_t x = 0; x < 100; ++x)
            words.push_back(0xFF000000u | static_cast<std::uint32_t>(y << 8 | x));
    }
    const BackgroundLayer layer = background(false, image_from_words(100, 60, words));
    struct Case {
        std::int32_t sx;
        std::int32_t sy;
    };
    // The last in-range offset, then offsets one past each edge of the 100 x 60 image.
    for (const Case c : {Case{0, 0}, Case{10, 5}, Case{50, 30}, Case{99, 59}, Case{-1, 0}, Case{0, -1},
                         Case{100, 0}, Case{0, 60}}) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy);
        const Picture frame = compose(false, &layer, {}, c.sx, c.sy);
        for (std::int32_t y = 0; y < size.height; ++y) {
            for (std::int32_t x = 0; x < size.width; ++x) {
                const bool inside =
                    c.sx >= 0 && c.sy >= 0 && c.sx < 100 && c.sy < 60 && c.sx + x < 100 && c.sy + y < 60;
                const std::uint32_t want = inside ? words[(c.sy + y) * 100 + c.sx + x] : 0u;
                if (frame.at(x, y) != want) {
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << frame.at(x, y)
                                  << " != " << want;
                    return;
                }
            }
        }
    }
    // Without a background the frame starts black (and clear).
    const Picture empty = compose(false, nullptr, {});
    // No background and no entries: every frame pixel is zero.
    EXPECT_EQ(empty.pixels, std::vector<std::uint32_t>(empty.pixels.size(), 0u));
    // Alpha 0 frame pixels are not checked by compose(); here the window is checked to still show
    // the black it was cleared to.
    EXPECT_EQ(window_pixel(3, 3), kBlack);
}

TEST_F(FrameCompositorTest, BrightnessMapsColourBytesAndKeepsAlpha) {
    const BackgroundLayer layer = background(false, solid_image(64, 48, 0xFF64C832u));  // 100, 200, 50
    const TextImage text{{0x8064C832u}, 1, 1};
    const DrawEntry entry = text_entry(text, 0, 0);
    Picture frame = compose(false, &layer, {}, 0, 0, 1.5f);
    // 100 * 1.5 = 150, 200 * 1.5 = 300 clamps to 255, 50 * 1.5 = 75.
    EXPECT_EQ(frame.at(5, 5), 0xFF96FF4Bu);  // 150, 255, 75
    frame = compose(false, &layer, {}, 0, 0, 0.5f);
    // Each byte halved: 100, 200, 50 become 50, 100, 25.
    EXPECT_EQ(frame.at(5, 5), 0xFF326419u);  // 50, 100, 25
    frame = compose(false, nullptr, {&entry, 1}, 0, 0, 0.5f);
    // The text's alpha 0x80 reaches the frame over no background unchanged by brightness.
    EXPECT_EQ(frame.at(0, 0) >> 24, 0x80u) << "alpha kept";
    frame = compose(false, &layer, {}, 0, 0, 1.0f);
    EXPECT_EQ(frame.at(5, 5), 0xFF64C832u);
    // After a compose at brightness 1.0 the compositor's gamma table maps every byte to itself.
    EXPECT_TRUE(compositor_.gamma().identity());
    EXPECT_SAME_FRAME(compose(true, &layer, {&entry, 1}, 0, 0, 1.25f),
                      reference(true, &layer, {&entry, 1}, 0, 0, 1.25f));
}

TEST_F(FrameCompositorTest, NothingHappensWithoutABackendOrAFrame) {
    const std::vector<std::uint32_t> palette = {0, 0xFF00FF00u};
    const std::vector<std::uint16_t> indices(4, 1);
    auto sprite = make_sprite(2, 2, indices, palette);
    const DrawEntry entry = sprite_entry(*sprite, 1, 1);

    // Never given a backend: compose returns before building anything, so the gamma table stays at
    // its identity state.
    FrameCompositor detached;
    detached.compose(nullptr, {&entry, 1}, 0, 0, 1.5f);
    EXPECT_TRUE(detached.gamma().identity()) << "nothing at all without a backend";

    // A backend without a window cannot lock a frame.
    velkoran::SdlGraphicsBackend windowless;
    FrameCompositor compositor;
    compositor.set_graphics(&windowless);
    compositor.compose(nullptr, {&entry, 1}, 0, 0, 1.5f);
    // The gamma table for 1.5 is built before the lock fails.
    EXPECT_FALSE(compositor.gamma().identity());
}

// The backend's pitch, not the width, separates rows; a refused lock leaves everything alone.
TEST(FrameCompositorMemoryTest, ComposeUsesTheLockedPitchAndStopsOnARefusedLock) {
    // Canvas size is global state, so it is reset before and after this test.
    reset_profile_state_for_testing();
    set_canvas_size({24, 10});
    Randomizer random(77);
    auto sprite = make_sprite(30, 12, random.indices(30 * 12, 300), random.palette(300));
    const TextImage text{{0x80FF0000u, 0xFF00FF00u, 0x40FFFFFFu, 0x00FFFFFFu}, 2, 2};
    BackgroundLayer layer;
    // A 1 x 1 opaque background; the model gets the same 1 x 1 layer.
    ASSERT_TRUE(layer.upload(DecodedImage{1, 1, {1, 2, 3, 255}}));
    for (const bool parity : {false, true}) {
        for (const float scale : {1.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << mode_name(parity) << " scale " << scale);
            // Memory backend with 12 spare bytes after each row, which must stay zero.
            velkoran::test::MemoryGraphicsBackend graphics(12);
            FrameCompositor compositor;
            compositor.set_graphics(&graphics);
            compositor.set_rgb565_parity(parity);
            const DrawEntry entries[] = {sprite_entry(*sprite, -3, -1, scale), text_entry(text, 22, 9)};
            compositor.compose(&layer, entries, 0, 0, 0.9f);
            // Exactly one unlock and one hand-over per compose.
            EXPECT_EQ(graphics.unlock_count, 1);
            EXPECT_EQ(graphics.draw_frame_count, 1);
            Picture got{24, 10, {}};
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 24; ++x)
                    got.pixels.push_back(graphics.pixel(x, y));
                // Row y's pixels end at y * pitch + 96 (24 pixels * 4 bytes); the padding bytes
                // after them must be untouched.
                for (int pad = 0; pad < 12; ++pad) {
                    EXPECT_EQ(
                        graphics
                            .frame_bytes()[static_cast<std::size_t>(y) * graphics.frame_pitch() + 96 + pad],
                        0)
                        << "row " << y;
                }
            }
            const Picture want =
                ReferenceCompositor(parity).compose(24, 10, layer.pixels(), 1, 1, entries, 0, 0, 0.9f);
            EXPECT_SAME_FRAME(got, want);

            // With the lock refused, compose must not unlock, hand over a frame or write any byte,
            // so the 0x33 fill stays.
            graphics.refuse_lock = true;
            std::fill(graphics.frame_bytes().begin(), graphics.frame_bytes().end(), 0x33);
            compositor.compose(&layer, entries, 0, 0, 1.0f);
            EXPECT_EQ(graphics.unlock_count, 1);
            EXPECT_EQ(graphics.draw_frame_count, 1);
            EXPECT_EQ(graphics.pixel(5, 5), 0x33333333u);
        }
    }
    reset_profile_state_for_testing();
}

// Random scenes composed with every build of the rows the processor runs, frame after frame, give the
// plain rows' frames to the bit, and the per-pixel model's: sprites of odd and even widths at every
// place in a row and past every edge, palettes short of their indices and longer than run words reach,
// natural, enlarged, marked and reduced scales (reduced sprites kept from their second frame at a scale,
// and kept pixels made again when the blend rule changes), text pictures, on a canvas of odd width whose
// rows have room to spare.
TEST(FrameCompositorMemoryTest, EveryBuildOfTheRowsComposesThePlainRowsFrames) {
    reset_profile_state_for_testing();
    // An odd width, so rows do not split evenly into wide row steps.
    constexpr std::int32_t kWidth = 67;
    constexpr std::int32_t kHeight = 41;
    constexpr int kPadding = 12;
    set_canvas_size({kWidth, kHeight});
    Randomizer random(31337);
    std::vector<std::uint8_t> under;
    // Background 5 columns wider and 3 rows taller than the canvas, so the scroll offsets stay
    // inside it.
    for (std::int32_t i = 0; i < (kWidth + 5) * (kHeight + 3); ++i) {
        const std::uint32_t word = 0xFF000000u | random.color();
        for (int shift = 0; shift < 32; shift += 8)
            under.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    BackgroundLayer layer;
    ASSERT_TRUE(layer.upload(DecodedImage{kWidth + 5, kHeight + 3, under}));
    // 1.0 three times weights natural size, 1.7 is enlarged, the rest are reduced.
    const float scales[] = {1.0f, 1.0f, 1.0f, 1.7f, 0.5f, 0.37f, 0.93f, 0.71f};
    // One mode a frame; each sprite is drawn twice in a mode before it changes.
    const bool modes[] = {false, false, true, true, false, true};
    const RowsInUse restore;
    for (int scene = 0; scene < 12; ++scene) {
        std::vector<std::unique_ptr<Sprite>> sprites;
        std::vector<TextImage> texts;
        std::vector<DrawEntry> entries;
        // Three to eight entries per scene.
        const int count = 3 + static_cast<int>(random.below(6));
        for (int i = 0; i < count; ++i) {
            // One width in three is 1..90, wider than the canvas at most; the rest are 1..30.
            const auto w = static_cast<std::int32_t>(1 + random.below(random.below(3) == 0 ? 90 : 30));
            const auto h = static_cast<std::int32_t>(1 + random.below(25));
            // x runs from -w - 5 to kWidth + 4, so a sprite can be wholly off either side.
            const auto x = static_cast<std::int32_t>(random.below(kWidth + w + 10)) - w - 5;
            const auto y = static_cast<std::int32_t>(random.below(kHeight + h + 10)) - h - 5;
            if (random.below(5) == 0) {
                TextImage text{{}, w, h};
                for (std::int32_t k = 0; k < w * h; ++k)
                    text.pixels.push_back(random.word());
                texts.push_back(std::move(text));
                continue;
            }
            // One palette in four has 4096..4395 colours, the rest 1..300.
            const std::uint32_t colors =
                random.below(4) == 0 ? 4096 + random.below(300) : 1 + random.below(300);
            sprites.push_back(make_sprite(w, h, random.indices(static_cast<std::size_t>(w) * h, colors),
                                          random.palette(colors)));
            DrawEntry entry = sprite_entry(*sprites.back(), x, y, scales[random.below(std::size(scales))]);
            // One sprite in eight is drawn on the marked path.
            entry.marked = random.below(8) == 0;
            entries.push_back(entry);
        }
        for (const TextImage& text : texts) {
            const auto x = static_cast<std::int32_t>(random.below(kWidth + 20)) - 10;
            const auto y = static_cast<std::int32_t>(random.below(kHeight + 20)) - 10;
            // Each text picture goes in at a random place among the sprite entries.
            entries.insert(entries.begin() + random.below(static_cast<std::uint32_t>(entries.size()) + 1),
                           text_entry(text, x, y));
        }
        const auto scroll_x = static_cast<std::int32_t>(random.below(5));

        std::vector<Picture> plain_frames;
        for (const spans::Path path : kPaths) {
            if (!spans::use_path_for_testing(path)) continue;
            // Each build starts from sprites that keep nothing.
            for (auto& sprite : sprites)
                sprite->frame.reduced = AnimFrame::Reduced{};
            velkoran::test::MemoryGraphicsBackend graphics(kPadding);
            graphics.ensure_frame(kWidth, kHeight);
            FrameCompositor compositor;
            compositor.set_graphics(&graphics);
            for (std::size_t f = 0; f < std::size(modes); ++f) {
                SCOPED_TRACE(testing::Message() << "scene " << scene << ", frame " << f << ", "
                                                << mode_name(modes[f]) << ", rows " << path_name(path));
                compositor.set_rgb565_parity(modes[f]);
                // Fills the whole buffer, padding included, with 0x77 so writes past a row or
                // skipped pixels show.
                std::fill(graphics.frame_bytes().begin(), graphics.frame_bytes().end(), 0x77);
                compositor.compose(&layer, entries, scroll_x, 1, 1.0f);
                Picture got{kWidth, kHeight, {}};
                for (std::int32_t y = 0; y < kHeight; ++y) {
                    for (std::int32_t x = 0; x < kWidth; ++x)
                        got.pixels.push_back(graphics.pixel(x, y));
                    for (int pad = 0; pad < kPadding; ++pad) {
                        ASSERT_EQ(
                            graphics.frame_bytes()[static_cast<std::size_t>(y) * graphics.frame_pitch() +
                                                   kWidth * 4 + pad],
                            0x77)
                            << "past row " << y;
                    }
                }
                // The plain build is held against the model and stored; each other build must
                // match the stored frame of the same index.
                if (path == spans::Path::plain) {
                    EXPECT_SAME_FRAME(got, ReferenceCompositor(modes[f]).compose(
                                               kWidth, kHeight, layer.pixels(), layer.width(), layer.height(),
                                               entries, scroll_x, 1, 1.0f));
                    plain_frames.push_back(std::move(got));
                } else {
                    // A missing plain frame stops the test rather than indexing past the stored
                    // frames.
                    ASSERT_LT(f, plain_frames.size());
                    EXPECT_SAME_FRAME(got, plain_frames[f]);
                }
            }
        }
    }
    reset_profile_state_for_testing();
}

// A frame composed whole, then the next scene composed only where FrameChanges says it changed, is the
// next scene's whole frame; what is taken in is those parts only, and nothing at all when nothing changed.
TEST(FrameCompositorMemoryTest, ComposingOnlyTheChangedPartsGivesTheWholeNextFrame) {
    reset_profile_state_for_testing();
    set_canvas_size({64, 48});
    Randomizer random(4242);
    std::vector<std::uint32_t> words(80 * 60);
    for (std::uint32_t& w : words)
        w = 0xFF000000u | random.color();
    // Three sprites with 200-colour palettes; the third is only brought in by changes.
    auto first = make_sprite(20, 14, random.indices(20 * 14, 200), random.palette(200));
    auto second = make_sprite(16, 18, random.indices(16 * 18, 200), random.palette(200));
    auto third = make_sprite(10, 10, random.indices(10 * 10, 200), random.palette(200));
    TextImage text{{}, 12, 6};
    for (int i = 0; i < 12 * 6; ++i)
        text.pixels.push_back(random.word());

    struct Case {
        const char* what;
        std::function<void(std::vector<DrawEntry>&, std::int32_t& scroll_x)> change;
        bool whole;  // the whole canvas composed again
    };
    const Case cases[] = {
        {"nothing changed", [](std::vector<DrawEntry>&, std::int32_t&) {}, false},
        {"a sprite moved", [](std::vector<DrawEntry>& e, std::int32_t&) { e[0].rect.left += 4; }, false},
        {"a sprite shows another frame",
         [&](std::vector<DrawEntry>& e, std::int32_t&) { e[0].frame = &third->frame; }, false},
        {"a sprite went", [](std::vector<DrawEntry>& e, std::int32_t&) { e.erase(e.begin() + 1); }, false},
        {"a sprite came between",
         [&](std::vector<DrawEntry>& e, std::int32_t&) {
             e.insert(e.begin() + 1, sprite_entry(*third, 25, 8));
         },
         false},
        {"a text picture changed in place",
         [&](std::vector<DrawEntry>&, std::int32_t&) {
             for (std::uint32_t& pixel : text.pixels)
                 pixel ^= 0x00FF00FFu;
             // The pixels change in place, so a new version number is what lets FrameChanges see
             // it.
             text.version = next_text_image_version();
         },
         false},
        {"a sprite marked", [](std::vector<DrawEntry>& e, std::int32_t&) { e[0].marked = true; }, false},
        {"a reduced sprite over the edge",
         [](std::vector<DrawEntry>& e, std::int32_t&) {
             e[1].rect.left = 60;
             e[1].rect.top = 40;
         },
         false},
        {"more places than rectangles",
         [](std::vector<DrawEntry>& e, std::int32_t&) {
             // Six places apart from each other: where the three were and where they are.
             e[0].rect.left = 50;
             e[0].rect.top = 36;
             e[1].rect.left = 5;
             e[1].rect.top = 43;
             e[2].rect.left = 50;
             e[2].rect.top = 5;
         },
         false},
        {"the camera moved", [](std::vector<DrawEntry>&, std::int32_t& scroll_x) { scroll_x += 3; }, true},
    };
    for (const bool parity : {false, true}) {
        BackgroundLayer layer;
        layer.set_rgb565_parity(parity);
        ASSERT_TRUE(layer.upload(image_from_words(80, 60, words)));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << mode_name(parity) << ", " << c.what);
            // A natural-size sprite, a reduced one at 0.5 and the text picture, with the camera at
            // (5, 3).
            std::vector<DrawEntry> entries = {sprite_entry(*first, 4, 4), sprite_entry(*second, 30, 20, 0.5f),
                                              text_entry(text, 10, 30)};
            std::int32_t scroll_x = 5;
            velkoran::test::MemoryGraphicsBackend graphics(8);
            FrameCompositor compositor;
            compositor.set_graphics(&graphics);
            compositor.set_rgb565_parity(parity);
            FrameChanges changes;
            // A first frame has nothing to compare with, so a single rectangle is taken.
            ASSERT_EQ(changes.take({1, scroll_x, 3, 0.8f, entries}, 64, 48).size(), 1u);
            compositor.compose(&layer, entries, scroll_x, 3, 0.8f);
            // Clears the rectangles of the whole first compose, so only the second compose's locks
            // are counted.
            graphics.locked_rects.clear();

            // Changes entries or the camera in place, after the first frame was drawn from them.
            c.change(entries, scroll_x);
            const std::span<const velkoran::Rect> parts =
                changes.take({1, scroll_x, 3, 0.8f, entries}, 64, 48);
            // Only the reported rectangles are drawn; the rest of the frame keeps the first
            // compose's pixels.
            compositor.compose_parts(&layer, entries, scroll_x, 3, 0.8f, parts);
            // Sum of locked rectangle areas, in 64 bits.
            std::int64_t area = 0;
            for (const velkoran::Rect& rect : graphics.locked_rects)
                area += std::int64_t{rect.w} * rect.h;
            if (c.whole) {
                EXPECT_EQ(area, 64 * 48);
            } else if (std::string(c.what) == "nothing changed") {
                EXPECT_TRUE(graphics.locked_rects.empty());
            } else if (std::string(c.what) == "more places than rectangles") {
                // Six separate places must be merged so no more than kMaxRects are locked.
                EXPECT_LE(graphics.locked_rects.size(), FrameChanges::kMaxRects);
            } else {
                EXPECT_GT(area, 0);
                // A local change must lock less than half of the 64 x 48 canvas.
                EXPECT_LT(area, 64 * 48 / 2) << "only where the change is";
            }
            Picture got{64, 48, {}};
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    got.pixels.push_back(graphics.pixel(x, y));
            // The whole next frame from the model: the parts composed again and the untouched rest
            // together must equal it.
            const Picture want = ReferenceCompositor(parity).compose(64, 48, layer.pixels(), 80, 60, entries,
                                                                     scroll_x, 3, 0.8f);
            EXPECT_SAME_FRAME(got, want);
        }
    }
    reset_profile_state_for_testing();
}

TEST_F(FrameCompositorTest, DirectBlitsKeepToTheirRowsAndPitch) {
    const std::vector<std::uint32_t> palette = {0, 0xFF00FF00u, 0x80FF0000u};
    std::vector<std::uint16_t> indices(5 * 3, 1);
    // Index 7 is row 1, column 2: translucent red in the middle of the sprite.
    indices[7] = 2;
    auto sprite = make_sprite(5, 3, indices, palette);
    // An 8 x 4 frame with two guard words after each row.
    constexpr std::int32_t kW = 8;
    constexpr std::int32_t kH = 4;
    constexpr std::int32_t kStride = kW + 2;
    for (const bool parity : {false, true}) {
        for (const float scale : {1.0f, 0.5f}) {
            for (const bool marked : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << mode_name(parity) << " scale " << scale << " marked " << marked);
                // Rows of kStride words: kW black pixels, then two sentinel guard words.
                std::vector<std::uint32_t> padded(kStride * kH, kSentinel);
                for (std::int32_t y = 0; y < kH; ++y) {
                    for (std::int32_t x = 0; x < kW; ++x)
                        padded[y * kStride + x] = kBlack;
                }
                compositor_.set_rgb565_parity(parity);
                DrawEntry entry = sprite_entry(*sprite, 4, 2, scale);
                entry.marked = marked;
                // The pitch is given in bytes, kStride * 4, so rows are found by pitch, not by
                // width.
                compositor_.blit_anim_frame(entry, padded.data(), kW, kH, kStride * 4, 0, 0);

                Picture want{kW, kH, std::vector<std::uint32_t>(kW * kH, kBlack)};
                Picture got{kW, kH, {}};
                for (std::int32_t y = 0; y < kH; ++y) {
                    for (std::int32_t x = 0; x < kW; ++x)
                        got.pixels.push_back(padded[y * kStride + x]);
                    // Both guard words after each row must still hold the sentinel.
                    EXPECT_EQ(padded[y * kStride + kW], kSentinel);
                    EXPECT_EQ(padded[y * kStride + kW + 1], kSentinel);
                }
                // The model on an unpadded frame: everything it draws, over black.
                const BackgroundLayer layer = background(false, solid_image(kW, kH, kBlack));
                want = ReferenceCompositor(parity).compose(kW, kH, layer.pixels(), kW, kH, {&entry, 1}, 0, 0,
                                                           1.0f);
                EXPECT_SAME_FRAME(got, want);
            }
        }
    }

    // blend_scratch on its own, clipped on the left and the bottom.
    std::vector<std::uint32_t> frame(kStride * kH, kBlack);
    // Two rows of three pixels with a 16-byte pitch, so the fourth word of each row is not part of
    // the block.
    const std::uint32_t block[] = {0xFFFFFFFFu, 0x80FFFFFFu, 0x00FFFFFFu, kSentinel,
                                   0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, kSentinel};
    // Placed at (-1, kH - 1): the first column falls off the left and the second row off the
    // bottom, so only block[1], white at alpha 0x80, lands at (0, kH - 1).
    FrameCompositor::blend_scratch(block, 3, 2, 16, frame.data(), -1, kH - 1, kStride * 4, kW, kH, false);
    // White at alpha 0x80 over black gives 0x80 per colour byte, opaque.
    EXPECT_EQ(frame[(kH - 1) * kStride + 0], 0xFF808080u);
    // Every other word, the guard words included, is still black.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), kBlack), kStride * kH - 1) << "one pixel blended";
}

TEST_F(FrameCompositorTest, ScratchIsKeptAcrossFramesAndFreedOnRelease) {
    const std::vector<std::uint32_t> palette = {0, 0xFF00FF00u};
    const std::vector<std::uint16_t> indices(16 * 16, 1);
    auto sprite = make_sprite(16, 16, indices, palette);
    DrawEntry entry = sprite_entry(*sprite, 0, 0);
    entry.marked = true;
    // The marked path draws through scratch memory, so this compose allocates it.
    compose(false, nullptr, {&entry, 1});
    const std::size_t capacity = compositor_.scratch_capacity();
    // At least 16 x 16 pixels of four bytes each.
    EXPECT_GE(capacity, 16u * 16u * 4u);
    // reset keeps the scratch allocation; release frees it.
    compositor_.reset();
    EXPECT_EQ(compositor_.scratch_capacity(), capacity);
    compose(false, nullptr, {&entry, 1});
    EXPECT_EQ(compositor_.scratch_capacity(), capacity);
    compositor_.release();
    EXPECT_EQ(compositor_.scratch_capacity(), 0u);
    // Composing after release allocates again: red 0 | (255 + 10) mod 256 = 9, so 0xFF09FF00.
    EXPECT_EQ(compose(false, nullptr, {&entry, 1}).at(3, 3), 0xFF09FF00u);
}

// A scene of a background, 20 sprites at several scales and alphas and one text picture, against
// reviewed pictures under tests/data. UPDATE_GOLDEN=1 writes the pictures anew for review.
class FrameCompositorGoldenTest : public FrameCompositorTest {
  protected:
    // A larger canvas than the base fixture's for this scene.
    CanvasSize canvas() const override { return {320, 240}; }
};

TEST_F(FrameCompositorGoldenTest, SyntheticSceneMatchesTheReviewedPicture) {
    const CanvasSize size = canvas();
    // Background: a smooth gradient with a few stripes, larger than the view.
    const std::int32_t bg_w = size.width + 40;
    const std::int32_t bg_h = size.height + 20;
    std::vector<std::uint32_t> bg_words;
    for (std::int32_t y = 0; y < bg_h; ++y) {
        for (std::int32_t x = 0; x < bg_w; ++x) {
            // Red runs 40..189 across, green 60..179 down; blue alternates between 140 and 110 in
            // 16-pixel squares.
            const std::uint32_t r = static_cast<std::uint32_t>(40 + x * 150 / bg_w);
            const std::uint32_t g = static_cast<std::uint32_t>(60 + y * 120 / bg_h);
            const std::uint32_t b = (x / 16 + y / 16) % 2 == 0 ? 140u : 110u;
            bg_words.push_back(0xFF000000u | r << 16 | g << 8 | b);
        }
    }
    // Sprites: discs with a soft edge, each with its own hue and body alpha.
    std::vector<std::unique_ptr<Sprite>> sprites;
    std::vector<DrawEntry> entries;
    const float scales[] = {1.0f, 0.5f, 0.75f, 0.33f, 1.0f};
    const std::uint32_t body_alpha[] = {255, 200, 128, 255, 64};
    for (int i = 0; i < 20; ++i) {
        // Sides from 24 to 63.
        const std::int32_t side = 24 + (i * 7) % 40;
        std::vector<std::uint32_t> palette = {0x00000000u};
        const std::uint32_t hue_r = static_cast<std::uint32_t>((i * 97) % 256);
        const std::uint32_t hue_g = static_cast<std::uint32_t>((i * 53 + 80) % 256);
        const std::uint32_t hue_b = static_cast<std::uint32_t>((i * 31 + 160) % 256);
        for (std::uint32_t shade = 0; shade < 8; ++shade) {
            // Eight shades from 128 to 240 scale each hue byte by k / 255.
            const std::uint32_t k = 128 + shade * 16;
            palette.push_back(body_alpha[i % 5] << 24 | (hue_r * k / 255) << 16 | (hue_g * k / 255) << 8 |
                              (hue_b * k / 255));
        }
        palette.push_back(0x60FFFFFFu);  // the soft rim
        std::vector<std::uint16_t> indices;
        const float radius = side / 2.0f;
        for (std::int32_t y = 0; y < side; ++y) {
            for (std::int32_t x = 0; x < side; ++x) {
                const float dx = x + 0.5f - radius;
                const float dy = y + 0.5f - radius;
                const float d = std::sqrt(dx * dx + dy * dy);
                // Outside the radius is transparent index 0; the outer 1.5 pixels are the rim,
                // index 9; inside, depth picks indices 1..8, capped by min so the centre stays at
                // 8.
                if (d > radius) {
                    indices.push_back(0);
                } else if (d > radius - 1.5f) {
                    indices.push_back(9);
                } else {
                    indices.push_back(static_cast<std::uint16_t>(
                        1 + std::min(7, static_cast<int>((radius - d) / radius * 8))));
                }
            }
        }
        sprites.push_back(make_sprite(side, side, indices, palette));
        // Positions spread over the canvas and a little past its top and left edges.
        DrawEntry entry = sprite_entry(*sprites.back(), -10 + (i * 37) % (size.width + 10),
                                       -8 + (i * 23) % (size.height + 6), scales[i % 5]);
        // z falls as i rises.
        entry.z = 100 - i;
        // One sprite is drawn on the marked path.
        entry.marked = i == 13;
        entries.push_back(entry);
    }
    // The text picture: a translucent box with a white bar of "text" and anti-aliased edges.
    TextImage text{{}, 120, 18};
    for (std::int32_t y = 0; y < text.height; ++y) {
        for (std::int32_t x = 0; x < text.width; ++x) {
            std::uint32_t v = 0x80000000u;
            // Inside the box, columns with (x / 4) % 3 == 2 are gaps; every fourth column of a bar
            // is at alpha 0xA0 instead of 0xFF.
            if (y >= 5 && y < 13 && x >= 6 && x < 114 && (x / 4) % 3 != 2)
                v = (x % 4 == 0 ? 0xA0u : 0xFFu) << 24 | 0xF0E8D0u;
            text.pixels.push_back(v);
        }
    }
    entries.push_back(text_entry(text, 100 + 12, 200 + 6));

    for (const bool parity : {false, true}) {
        SCOPED_TRACE(mode_name(parity));
        const BackgroundLayer layer = background(parity, image_from_words(bg_w, bg_h, bg_words));
        // Brightness 1.1 in 8-bit mode, so a non-identity gamma table is part of one picture.
        const Picture frame = compose(parity, &layer, entries, 12, 6, parity ? 1.0f : 1.1f);
        EXPECT_SAME_FRAME(frame, reference(parity, &layer, entries, 12, 6, parity ? 1.0f : 1.1f));

        // The stored pictures are found through this variable, which must be set.
        const char* data = std::getenv("VELKORAN_TEST_DATA");
        ASSERT_NE(data, nullptr);
        const std::filesystem::path path =
            std::filesystem::path(data) /
            (parity ? "compositor_scene_rgb565.png" : "compositor_scene_8bit.png");
        const velkoran::test::RgbaImage picture =
            velkoran::test::rgba_from_words(frame.width, frame.height, frame.pixels);
        const char* update = std::getenv("UPDATE_GOLDEN");
        // With UPDATE_GOLDEN=1 the picture is written and the comparison is skipped for this mode.
        if (update != nullptr && std::string(update) == "1") {
            ASSERT_TRUE(velkoran::test::write_png(path, picture)) << path;
            continue;
        }
        const auto golden = velkoran::test::read_png(path);
        ASSERT_TRUE(golden.has_value())
            << "no reviewed picture at " << path << " (UPDATE_GOLDEN=1 writes it)";
        ASSERT_EQ(golden->width, frame.width);
        ASSERT_EQ(golden->height, frame.height);
        // The stored picture turned back into words, to compare pixel for pixel.
        const Picture want{golden->width, golden->height, velkoran::test::words_from_rgba(*golden)};
        EXPECT_SAME_FRAME(frame, want);
    }
}

}  // namespace
}  // namespace tamrel
