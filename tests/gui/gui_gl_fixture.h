#pragma once

// A GUI host on a real host window (SDL's offscreen driver, Mesa without a display) for the drawing tests.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/graphics/gl_host_window.h"
#include "gui/gui_host.h"
#include "gui/texture_cache.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"

namespace velkoran::gui::test {

class GuiGlTest : public ::testing::Test {
  protected:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 360;

    void SetUp() override { open(kWidth, kHeight); }

    void TearDown() override {
        host_.reset();
        window_.reset();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void open(int width, int height) {
        host_.reset();
        window_.reset();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        const std::string reason = velkoran::test::gl_context_unavailable(velkoran::test::GlProfile::Desktop);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!reason.empty()) GTEST_SKIP() << reason;
        window_ = std::make_unique<GlHostWindow>("Velkoran", width, height);
        ASSERT_NE(window_->context(), nullptr) << log_.dump();
        host_ = std::make_unique<GuiHost>(*window_);
        ASSERT_TRUE(host_->ok()) << log_.dump();
        // The first frame may go without the icons while librsvg still loads; the pictures the tests look
        // at have them from the first frame on.
        host_->textures().set_svg_ready({});
        width_ = width;
        height_ = height;
    }

    // The window's colour buffer as ARGB words, rows from the top.
    std::vector<std::uint32_t> read() const { return velkoran::test::read_drawable(width_, height_); }

    std::uint32_t at(const std::vector<std::uint32_t>& pixels, int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                      static_cast<std::size_t>(x)];
    }

    // Clears to `background` (ARGB) and draws one frame of `context` through `draw`.
    template <typename Draw>
    void frame(GuiContext& context, std::uint32_t background, Draw&& draw, double time_s = 0.0) {
        auto clear_color = reinterpret_cast<void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
            SDL_GL_GetProcAddress("glClearColor"));
        auto clear = reinterpret_cast<void(APIENTRY*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));
        clear_color(((background >> 16) & 0xff) / 255.0f, ((background >> 8) & 0xff) / 255.0f,
                    (background & 0xff) / 255.0f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        Painter& painter = context.begin_frame(time_s);
        draw(painter);
        context.render();
    }

    // What a driver does when it loses the GL context: a new one is made current on the window and SDL
    // reports the reset, which the host window hands to the host's rebuild (and then to `also`, as the
    // start-up hands it to the graphics backend). The lost one goes after.
    void push_device_reset(std::function<void()> also = {}) {
        SDL_GLContext lost = window_->context();
        window_->set_device_reset_handler([this, also] {
            host_->rebuild_gl_objects();
            if (also) also();
        });
        SDL_GLContext fresh = SDL_GL_CreateContext(window_->window());
        ASSERT_NE(fresh, nullptr) << SDL_GetError();
        SDL_Event reset{};
        reset.type = SDL_RENDER_DEVICE_RESET;
        SDL_PushEvent(&reset);
        ASSERT_EQ(window_->context(), fresh);
        SDL_GL_DeleteContext(lost);
        ASSERT_EQ(SDL_GL_MakeCurrent(window_->window(), fresh), 0) << SDL_GetError();
    }

    // Pixels that differ between two read-backs.
    static int differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        int count = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            count += a[i] != b[i] ? 1 : 0;
        return count + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
    }

    velkoran::test::LogRecorder log_;
    std::unique_ptr<GlHostWindow> window_;
    std::unique_ptr<GuiHost> host_;
    int width_ = 0;
    int height_ = 0;
};

// ARGB word of a colour as it lands on an opaque background when drawn opaque.
inline std::uint32_t argb(Color c) {
    return 0xff000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | std::uint32_t{c.b};
}

// `over` blended onto the opaque `under` with straight alpha, as GL blends it.
inline std::uint32_t blended(Color over, Color under) {
    const auto mix = [&over](int top, int bottom) {
        return (top * over.a + bottom * (255 - over.a) + 127) / 255;
    };
    return 0xff000000u | static_cast<std::uint32_t>(mix(over.r, under.r)) << 16 |
           static_cast<std::uint32_t>(mix(over.g, under.g)) << 8 |
           static_cast<std::uint32_t>(mix(over.b, under.b));
}

// Largest channel difference between two ARGB words.
inline int distance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (const int shift : {0, 8, 16}) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

}  // namespace velkoran::gui::test
