#pragma once

// A real game window on SDL's software renderer (offscreen video driver) at the canvas size, for
// checking what the render code puts into the graphics backend's frame and window.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "backends/graphics/sdl_graphics_backend.h"
#include "engines/tamrel/resources/game_profile.h"
#include "support/env_guard.h"
#include "support/offscreen.h"

namespace tamrel::test {

inline constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

class RenderWindowTest : public ::testing::Test {
  protected:
    // The canvas size of the window the fixture opens.
    virtual CanvasSize canvas() const { return {64, 48}; }

    void SetUp() override {
        if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
        reset_profile_state_for_testing();
        set_canvas_size(canvas());
        ASSERT_TRUE(graphics_.create_window("render", canvas().width, canvas().height, "software"));
        graphics_.clear(kOpaqueBlack);
    }

    void TearDown() override { reset_profile_state_for_testing(); }

    // The window as read back (ARGB8888 words, the same layout as frame pixel words).
    std::vector<std::uint32_t> read_window() {
        const CanvasSize size = canvas();
        std::vector<std::uint32_t> pixels(
            static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0x12345678u);
        const velkoran::Rect all{0, 0, size.width, size.height};
        EXPECT_TRUE(graphics_.read_pixels(&all, pixels.data(), size.width * 4));
        return pixels;
    }

    std::uint32_t window_pixel(int x, int y) {
        const velkoran::Rect one{x, y, 1, 1};
        std::uint32_t value = 0x12345678u;
        EXPECT_TRUE(graphics_.read_pixels(&one, &value, 4));
        return value;
    }

    velkoran::test::EnvGuard plain_surface_{velkoran::test::kPlainWindowSurface, "0"};
    velkoran::SdlGraphicsBackend graphics_;
};

}  // namespace tamrel::test
