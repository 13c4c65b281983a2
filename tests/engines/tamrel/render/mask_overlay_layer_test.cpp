/*
 * Tests MaskOverlayLayer, which turns a one-byte-per-pixel depth mask into RGBA overlay pixels.
 * The overlay is tied to one graphics backend, and draw() shows the part a camera offset selects
 * in the render window. A refused build keeps the previous overlay, while clear() and attaching a
 * different backend drop it.
 */
#include "engines/tamrel/render/mask_overlay_layer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engines/tamrel/render/render_window.h"

namespace tamrel {
namespace {

MaskImage mask_of(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> values) {
    return MaskImage{width, height, std::move(values)};
}

TEST(MaskOverlayLayerTest, BuildTurnsDepthIntoTranslucentGrey) {
    MaskOverlayLayer overlay;
    ASSERT_TRUE(overlay.build(mask_of(3, 1, {0, 100, 255})));
    EXPECT_EQ(overlay.width(), 3);
    EXPECT_EQ(overlay.height(), 1);
    // Each value v becomes grey 255 - v at alpha 180, so 100 gives 155. The value 255 is left
    // fully clear, with all four bytes zero.
    const std::vector<std::uint8_t> want = {255, 255, 255, 180, 155, 155, 155, 180, 0, 0, 0, 0};
    EXPECT_EQ(overlay.pixels(), want);

    // Zero width, zero height, and a value count other than width times height are each refused.
    for (const MaskImage& bad :
         {mask_of(0, 1, {1}), mask_of(1, 0, {1}), mask_of(2, 2, {}), mask_of(2, 2, {1, 2, 3})}) {
        EXPECT_FALSE(overlay.build(bad)) << bad.width << "x" << bad.height;
    }
    EXPECT_EQ(overlay.pixels(), want) << "a refused mask keeps the overlay";
    overlay.clear();
    EXPECT_TRUE(overlay.pixels().empty());
    EXPECT_EQ(overlay.width(), 0);
}

TEST(MaskOverlayLayerTest, AttachingAnotherBackendDropsTheOverlay) {
    velkoran::SdlGraphicsBackend first;
    velkoran::SdlGraphicsBackend second;
    MaskOverlayLayer overlay;
    EXPECT_FALSE(overlay.attach(nullptr));
    EXPECT_TRUE(overlay.attach(&first));
    ASSERT_TRUE(overlay.build(mask_of(1, 1, {7})));
    EXPECT_TRUE(overlay.attach(&first));
    EXPECT_EQ(overlay.width(), 1) << "the same backend keeps it";
    EXPECT_TRUE(overlay.attach(&second));
    EXPECT_EQ(overlay.width(), 0);
    EXPECT_TRUE(overlay.pixels().empty());
    ASSERT_TRUE(overlay.build(mask_of(1, 1, {7})));
    // Attaching null fails, and it still drops the overlay that was built on the second backend.
    EXPECT_FALSE(overlay.attach(nullptr));
    EXPECT_TRUE(overlay.pixels().empty());
}

// Reuses the render window fixture for graphics_, read_window and window_pixel; the window read
// back is 64 by 48 pixels.
class MaskOverlayDrawTest : public test::RenderWindowTest {};

TEST_F(MaskOverlayDrawTest, DrawsTheWindowTheCameraShows) {
    // An 80 x 60 mask: value = column, except a clear (255) row at y = 20.
    std::vector<std::uint8_t> values;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x)
            values.push_back(y == 20 ? 255 : static_cast<std::uint8_t>(x));
    }
    MaskOverlayLayer overlay;
    overlay.attach(&graphics_);
    ASSERT_TRUE(overlay.build(mask_of(80, 60, values)));

    struct Case {
        std::int32_t sx;
        std::int32_t sy;
    };
    for (const Case c : {Case{0, 0}, Case{10, 5}, Case{30, 20}, Case{-4, -3}}) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy);
        graphics_.clear(test::kOpaqueBlack);
        // The camera offset moves the mask under the window, so window pixel (x, y) shows mask
        // pixel (x + sx, y + sy). A negative offset therefore leaves the top-left margin black.
        overlay.draw(c.sx, c.sy);
        const std::vector<std::uint32_t> window = read_window();
        for (int y = 0; y < 48; y += 3) {
            for (int x = 0; x < 64; x += 5) {
                const int u = x + c.sx;
                const int v = y + c.sy;
                const std::uint32_t got = window[static_cast<std::size_t>(y) * 64 + x];
                if (u < 0 || v < 0 || u >= 80 || v >= 60 || v == 20) {
                    EXPECT_EQ(got, test::kOpaqueBlack) << x << "," << y;
                    continue;
                }
                // Grey 255 - u at alpha 180 over black.
                const int want = (255 - u) * 180 / 255;
                EXPECT_NEAR(velkoran::test::green_of(got), want, 2) << x << "," << y;
                EXPECT_NEAR(velkoran::test::red_of(got), want, 2) << x << "," << y;
            }
        }
    }
    // A camera past the overlay draws nothing.
    graphics_.clear(test::kOpaqueBlack);
    overlay.draw(80, 0);
    overlay.draw(0, 60);
    EXPECT_EQ(window_pixel(0, 0), test::kOpaqueBlack);
    EXPECT_EQ(window_pixel(63, 47), test::kOpaqueBlack);
}

}  // namespace
}  // namespace tamrel
