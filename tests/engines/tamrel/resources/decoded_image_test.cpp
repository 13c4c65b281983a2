#include "engines/tamrel/resources/decoded_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "format_writers/tiff_writer.h"
#include "platform/plugin_loader.h"
#include "support/log_capture.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::make_gray_alpha_tiff;
using velkoran::test::make_gray_tiff;
using velkoran::test::make_rgb_tiff;
using velkoran::test::make_rgba_tiff;
using velkoran::test::TiffSpec;
using velkoran::test::write_tiff;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A little-endian TIFF with one IFD of SHORT/LONG tags written by hand, for headers libtiff's writer refuses
// to make. Strip data (if any) follows the IFD.
std::vector<std::uint8_t> hand_made_tiff(std::uint32_t width, std::uint32_t height,
                                         const std::vector<std::uint8_t>& strip) {
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, 8);
    const std::uint16_t count = 8;
    put16(out, count);
    const std::uint32_t data_offset = 8 + 2 + count * 12 + 4;
    auto tag = [&out](std::uint16_t id, std::uint16_t type, std::uint32_t value) {
        put16(out, id);
        put16(out, type);
        put32(out, 1);
        put32(out, value);
    };
    tag(256, 4, width);
    tag(257, 4, height);
    tag(258, 3, 8);
    tag(259, 3, 1);
    tag(262, 3, 1);
    tag(273, 4, data_offset);
    tag(278, 4, height);
    tag(279, 4, static_cast<std::uint32_t>(std::uint64_t{width} * height));
    put32(out, 0);
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

TEST(DecodeTiff, OnePixelRgba) {
    const std::vector<std::uint8_t> file = make_rgba_tiff(1, 1, {10, 20, 30, 255});
    const auto image = decode_tiff_bgra(file.data(), file.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

TEST(DecodeTiff, RowsFromTheTop) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(y * 10 + x), 0, 0});
    const std::vector<std::uint8_t> file = make_rgb_tiff(2, 3, rgb);
    const auto image = decode_tiff_bgra(file.data(), file.size());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixels.size(), 2u * 3 * 4);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(image->pixels[static_cast<std::size_t>(i) * 4 + 2], (i / 2) * 10 + i % 2) << i;
        EXPECT_EQ(image->pixels[static_cast<std::size_t>(i) * 4 + 3], 255);
    }
}

TEST(DecodeTiff, RefusesBrokenAndOversizedFiles) {
    const std::vector<std::uint8_t> good = make_gray_tiff(8, 8, std::vector<std::uint8_t>(64, 9));
    std::vector<std::uint8_t> cut_pixels = good;
    // libtiff writes the pixels before the directory here; damage the strip pointer region by cutting the
    // file.
    cut_pixels.resize(cut_pixels.size() - 20);
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a TIFF", {'P', 'K', 3, 4, 0, 0, 0, 0}},
        {"cut header", {'I', 'I', 42, 0, 8, 0}},
        {"cut directory", cut_pixels},
        {"strip past the end", hand_made_tiff(16, 16, std::vector<std::uint8_t>(10, 1))},
        {"zero width", hand_made_tiff(0, 4, {})},
        {"side too large", hand_made_tiff(kMaxTiffSide + 1, 1, {})},
        {"too many pixels", hand_made_tiff(kMaxTiffSide, kMaxTiffSide, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        EXPECT_FALSE(decode_tiff_bgra(c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE(decode_mask_tiff(c.bytes.data(), c.bytes.size()));
        if (!c.bytes.empty()) {
            EXPECT_GE(log.count(LogLevel::Warning), 2u);
        }
    }
    EXPECT_TRUE(decode_mask_tiff(good.data(), good.size()));
}

// What a picture may cost follows the canvas: at most eight canvases of pixels, refused from the header
// with one line that states the bound. A G4 picture of 8192x512 (or 8192x4096) is a few KB.
TEST(DecodeTiff, RefusesPicturesPastEightCanvasesFromTheHeader) {
    TiffSpec g4;
    g4.width = 8192;
    g4.height = 512;
    g4.bits_per_sample = 1;
    g4.compression = 4;  // CCITT group 4
    g4.rows_per_strip = g4.height;
    g4.pixels.assign(g4.width / 8 * g4.height, 0);
    const std::vector<std::uint8_t> huge_g4 = write_tiff(g4);
    ASSERT_FALSE(huge_g4.empty());
    EXPECT_LT(huge_g4.size(), 16u << 10);

    struct Case {
        const char* label;
        CanvasSize canvas;
        std::uint32_t width, height;  // of an empty 8-bit grey picture written by hand
        bool refused;
    };
    const Case cases[] = {
        {"eight canvases", {800, 600}, 3200, 1200, false},
        {"one row more", {800, 600}, 3200, 1201, true},
        {"a wide scene", {800, 600}, 6400, 600, false},
        {"a larger canvas allows more", {1600, 1200}, 6400, 2400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        set_canvas_size(c.canvas);
        // The strip of the allowed ones is missing: they pass the size check and fail reading it.
        const std::vector<std::uint8_t> bytes = hand_made_tiff(c.width, c.height, {});
        LogCapture log;
        EXPECT_FALSE(decode_mask_tiff(bytes.data(), bytes.size()));
        EXPECT_EQ(log.contains("decode_mask_tiff: TIFF of " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " pixels is too large"),
                  c.refused);
    }
    reset_profile_state_for_testing();

    LogCapture log;
    EXPECT_FALSE(decode_tiff_bgra(huge_g4.data(), huge_g4.size()));
    EXPECT_FALSE(decode_mask_tiff(huge_g4.data(), huge_g4.size()));
    EXPECT_TRUE(
        log.contains("decode_tiff_bgra: TIFF of 8192x512 pixels is too large (at most 16384x16384, "
                     "3840000 pixels in all)"));
    EXPECT_EQ(log.count(LogLevel::Warning), 2u);
}

TEST(DecodeMask, SampleLayouts) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> file;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"grey", make_gray_tiff(3, 1, {0, 128, 255}), {0, 128, 255}},
        {"grey with alpha", make_gray_alpha_tiff(2, 1, {200, 7, 100, 9}), {200, 100}},
        {"rgb", make_rgb_tiff(2, 1, {255, 0, 0, 10, 20, 30}), {76, (77 * 10 + 150 * 20 + 29 * 30) >> 8}},
        {"rgba", make_rgba_tiff(1, 1, {0, 255, 0, 1}), {149}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto mask = decode_mask_tiff(c.file.data(), c.file.size());
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->values, c.expected);
    }

    // Two rows, to see them land in order.
    const std::vector<std::uint8_t> two_rows = make_gray_tiff(2, 2, {1, 2, 3, 4});
    const auto mask = decode_mask_tiff(two_rows.data(), two_rows.size());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 2);
    EXPECT_EQ(mask->height, 2);
    EXPECT_EQ(mask->values, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(DecodeMask, WideSamplesCopyOnlyWhatTheScanlineHolds) {
    // 16-bit grey: the scanline holds 2 bytes a pixel; the first `width` bytes are taken.
    TiffSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.bits_per_sample = 16;
    spec.pixels = {0x11, 0x22, 0x33, 0x44};
    const std::vector<std::uint8_t> sixteen = write_tiff(spec);
    auto mask = decode_mask_tiff(sixteen.data(), sixteen.size());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->values, (std::vector<std::uint8_t>{0x11, 0x22}));

    // 1-bit: the scanline is one byte for 8 pixels; only that byte is copied, the rest stays 0.
    TiffSpec bilevel;
    bilevel.width = 8;
    bilevel.height = 1;
    bilevel.bits_per_sample = 1;
    bilevel.pixels = {0xA5};
    const std::vector<std::uint8_t> one_bit = write_tiff(bilevel);
    mask = decode_mask_tiff(one_bit.data(), one_bit.size());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->values, (std::vector<std::uint8_t>{0xA5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DecodeTiff, LibtiffMessagesStayOffTheConsole) {
    // An error inside libtiff is reported once through our log, not through libtiff's own stderr handler.
    const std::vector<std::uint8_t> bytes = hand_made_tiff(16, 16, std::vector<std::uint8_t>(10, 1));
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_tiff_bgra(bytes.data(), bytes.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.contains(LogLevel::Warning, "decode_tiff_bgra: "));
}

class TiffPluginTest : public ::testing::Test {
  protected:
    ~TiffPluginTest() override { velkoran::set_plugin_folders_for_testing({}); }
};

// libtiff comes with its plugin: when the plugin, or a library it needs, cannot be loaded, one line says
// so and every picture and mask is none; with the plugin back the same bytes decode.
TEST_F(TiffPluginTest, WithoutLibtiffPicturesAreNone) {
    const std::vector<std::uint8_t> picture = make_rgba_tiff(1, 1, {10, 20, 30, 255});
    const std::vector<std::uint8_t> mask = make_gray_tiff(2, 1, {0, 255});
    struct Case {
        const char* name;
        const char* plugin_bytes;  // null: no plugin file at all
        const char* reason;
    };
    for (const Case& c :
         {Case{"absent", nullptr, "(not found in "}, Case{"unloadable", "not a library", ".so: "}}) {
        SCOPED_TRACE(c.name);
        const velkoran::test::TempDir folder("velkoran-no-tiff");
        if (c.plugin_bytes != nullptr) folder.write("velkoran-tiff.so", c.plugin_bytes);
        velkoran::set_plugin_folders_for_testing({folder.path()});
        velkoran::test::LogRecorder log;
        EXPECT_FALSE(decode_tiff_bgra(picture.data(), picture.size()));
        EXPECT_FALSE(decode_mask_tiff(mask.data(), mask.size()));
        EXPECT_FALSE(decode_tiff_bgra(picture.data(), picture.size()));
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "plugins: velkoran-tiff cannot be loaded ("), 1)
            << log.dump();
        EXPECT_GE(log.find(LogLevel::Warning, c.reason), 0) << log.dump();
        EXPECT_GE(log.find(LogLevel::Warning, "): TIFF pictures off"), 0) << log.dump();
    }

    velkoran::set_plugin_folders_for_testing({});
    const std::optional<DecodedImage> image = decode_tiff_bgra(picture.data(), picture.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255}));
    EXPECT_TRUE(decode_mask_tiff(mask.data(), mask.size()));
}

}  // namespace
}  // namespace tamrel
