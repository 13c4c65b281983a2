/*
 * Widens RGB565 frames to RGBA and checks a picture against a reviewed PNG in the folder
 * VELKORAN_TEST_DATA names, or rewrites that PNG when UPDATE_GOLDEN is 1. rgba_from_rgb565 makes
 * the RgbaImage that expect_golden_picture compares, through read_png and write_png.
 */
#include "support/golden_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace velkoran::test {

RgbaImage rgba_from_rgb565(std::int32_t width, std::int32_t height, std::span<const std::uint16_t> pixels) {
    RgbaImage image{width, height, {}};
    image.rgba.reserve(pixels.size() * 4);
    for (const std::uint16_t pixel : pixels) {
        // Each channel's top bits are copied into its low bits so the full range maps to the full
        // range: r5 = 31 gives 248 | 7 = 255, r5 = 0 gives 0, g6 = 63 gives 252 | 3 = 255.
        const std::uint32_t r5 = pixel >> 11;
        const std::uint32_t g6 = (pixel >> 5) & 0x3F;
        const std::uint32_t b5 = pixel & 0x1F;
        image.rgba.push_back(static_cast<std::uint8_t>(r5 << 3 | r5 >> 2));
        image.rgba.push_back(static_cast<std::uint8_t>(g6 << 2 | g6 >> 4));
        image.rgba.push_back(static_cast<std::uint8_t>(b5 << 3 | b5 >> 2));
        image.rgba.push_back(0xFF);
    }
    return image;
}

void expect_golden_picture(const std::string& file_name, const RgbaImage& picture) {
    const char* data = std::getenv("VELKORAN_TEST_DATA");
    ASSERT_NE(data, nullptr) << "VELKORAN_TEST_DATA is not set";
    const std::filesystem::path path = std::filesystem::path(data) / file_name;
    const char* update = std::getenv("UPDATE_GOLDEN");
    // Only the exact text "1" writes; after writing, the test returns without comparing.
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(write_png(path, picture)) << path;
        return;
    }
    const auto golden = read_png(path);
    ASSERT_TRUE(golden.has_value()) << "no reviewed picture at " << path << " (UPDATE_GOLDEN=1 writes it)";
    // The loop indexes the golden buffer with the picture's offsets, so both sizes are asserted
    // equal first.
    ASSERT_EQ(golden->width, picture.width) << path;
    ASSERT_EQ(golden->height, picture.height) << path;
    long differing = 0;
    long first = -1;
    // The i + 3 bound visits whole pixels only.
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        if (picture.rgba[i] == golden->rgba[i] && picture.rgba[i + 1] == golden->rgba[i + 1] &&
            picture.rgba[i + 2] == golden->rgba[i + 2] && picture.rgba[i + 3] == golden->rgba[i + 3])
            continue;
        if (first < 0) first = static_cast<long>(i / 4);
        ++differing;
    }
    // `first` is a pixel index: with width 320, index 650 is reported as (10, 2).
    EXPECT_EQ(differing, 0) << "pixels differing from " << path << ", the first at (" << first % picture.width
                            << ", " << first / picture.width << ")";
}

}  // namespace velkoran::test
