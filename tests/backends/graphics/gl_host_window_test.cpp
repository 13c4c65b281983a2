/*
 * Tests GlHostWindow, which opens one hidden, resizable OpenGL window with a current
 * compatibility-profile context and reacts to SDL_RENDER_DEVICE_RESET. The fixture only probes
 * whether a desktop GL context can be made and then shuts video down again, so each host has to
 * start SDL video and timer itself and must stop them when it is destroyed. Reset tests push the
 * event and check its effects at once: the host's event watch runs inside SDL_PushEvent, records
 * whatever context is current and then calls the latest handler. The last test wires
 * SdlGraphicsBackend to the host the way the launcher does.
 */
#include "backends/graphics/gl_host_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backends/graphics/sdl_graphics_backend.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"

namespace velkoran {
namespace {

using test::find_pixels;
using test::LogRecorder;
using test::PixelBox;

// Matched whole by log_.contains, so any change to the host's warning text must be made here as
// well.
constexpr const char* kResetWarning =
    "GlHostWindow: SDL_RENDER_DEVICE_RESET — EGL-контекст пересоздан, пересобираем GL-объекты";

// No event pump is needed afterwards: an installed event watch runs during SDL_PushEvent, so its
// effects can be checked on the next line.
void push_device_reset() {
    SDL_Event event{};
    event.type = SDL_RENDER_DEVICE_RESET;
    SDL_PushEvent(&event);
}

class GlHostWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        const std::string reason = test::gl_context_unavailable(test::GlProfile::Desktop);
        // Quitting video here makes the SDL_WasInit checks meaningful, because only the host can
        // have started it again.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!reason.empty()) GTEST_SKIP() << reason;
    }

    LogRecorder log_;
};

TEST_F(GlHostWindowTest, OpensAHiddenResizableWindowWithACurrentContext) {
    {
        // Scoped so that the destructor runs before the final check that video and timer are down.
        GlHostWindow host("Velkoran", 960, 600);
        ASSERT_NE(host.window(), nullptr) << log_.dump();
        ASSERT_NE(host.context(), nullptr) << log_.dump();
        EXPECT_TRUE(
            log_.contains(LogLevel::Info, "GlHostWindow: единое окно 960x600 + GL-контекст (Вариант A)"))
            << log_.dump();
        const Uint32 flags = SDL_GetWindowFlags(host.window());
        EXPECT_NE(flags & SDL_WINDOW_OPENGL, 0u);
        EXPECT_NE(flags & SDL_WINDOW_HIDDEN, 0u);
        EXPECT_STREQ(SDL_GetWindowTitle(host.window()), "Velkoran");
        EXPECT_EQ(SDL_GL_GetCurrentContext(), host.context());
        EXPECT_FALSE(SDL_IsTextInputActive());
        int profile = 0;
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        EXPECT_FALSE(host.watch_installed());
        // Video and timer are both expected, so the host brings up the timer alongside the window.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_TIMER), SDL_INIT_VIDEO | SDL_INIT_TIMER);
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0u);
}

TEST_F(GlHostWindowTest, ClosingLeavesSdlAudioRunning) {
    // Audio is started before the host, as the mixer would start it; the host must not quit it on
    // close.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no SDL audio here: " << SDL_GetError();
    {
        GlHostWindow host("Velkoran", 64, 64);
        ASSERT_NE(host.context(), nullptr) << log_.dump();
        // Installs the watch, so closing is also checked with a watch in place.
        host.set_device_reset_handler([] {});
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the mixer shares SDL and must keep playing";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST_F(GlHostWindowTest, OneWatchCallsTheLatestHandlerAndRecordsTheNewContext) {
    GlHostWindow host("Velkoran", 64, 64);
    ASSERT_NE(host.context(), nullptr) << log_.dump();
    SDL_GLContext first = host.context();

    host.set_device_reset_handler(nullptr);
    EXPECT_FALSE(host.watch_installed()) << "an empty handler installs no watch";
    int calls_a = 0;
    int calls_b = 0;
    host.set_device_reset_handler([&calls_a] { ++calls_a; });
    EXPECT_TRUE(host.watch_installed());
    // A second handler replaces the first, and the watch count stays at one, so a reset below
    // calls only calls_b and calls it once.
    host.set_device_reset_handler([&calls_b] { ++calls_b; });
    EXPECT_TRUE(host.watch_installed());

    // Other events pass untouched.
    SDL_Event other{};
    other.type = SDL_USEREVENT;
    SDL_PushEvent(&other);
    EXPECT_EQ(calls_b, 0);

    push_device_reset();
    EXPECT_EQ(calls_a, 0);
    EXPECT_EQ(calls_b, 1) << "one watch, the second handler";
    EXPECT_TRUE(log_.contains(LogLevel::Warning, kResetWarning)) << log_.dump();
    // No new context was made, so the recorded context is still the original one.
    EXPECT_EQ(host.context(), first);

    // With no handler left a reset still records the context that is current now.
    host.set_device_reset_handler(nullptr);
    // SDL_GL_CreateContext makes the new context current, which is how a driver's rebuilt context
    // is imitated here.
    SDL_GLContext second = SDL_GL_CreateContext(host.window());
    ASSERT_NE(second, nullptr) << SDL_GetError();
    push_device_reset();
    EXPECT_EQ(host.context(), second);
    EXPECT_EQ(calls_b, 1);
    // The test deletes first itself because the host now records second instead. The flush removes
    // the pushed events so that no later test receives them.
    SDL_GL_DeleteContext(first);  // the host window now owns the second one
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Launcher mode end to end: the backend adopts the host window, and a device reset rebuilds the game's
// presenter on the new context through the handler the launcher installs.
TEST_F(GlHostWindowTest, AfterADeviceResetTheGameDrawsOnTheNewContext) {
    GlHostWindow host("Velkoran", 960, 600);
    ASSERT_NE(host.context(), nullptr) << log_.dump();
    SDL_GLContext lost = host.context();
    {
        SdlGraphicsBackend graphics;
        // The handler reads host.context() when it is called, so it gets the fresh context only
        // because the host records the context before calling the handler.
        host.set_device_reset_handler([&graphics, &host] { graphics.on_context_reset(host.context()); });
        graphics.adopt_window(host.window(), host.context());
        ASSERT_TRUE(graphics.create_window("Game", 80, 60, nullptr)) << log_.dump();

        const auto show = [&graphics](std::uint32_t top, std::uint32_t bottom) {
            graphics.ensure_frame(80, 60);
            void* pixels = nullptr;
            int pitch = 0;
            ASSERT_TRUE(graphics.lock_frame(&pixels, &pitch));
            for (int y = 0; y < 60; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
                for (int x = 0; x < 80; ++x)
                    row[x] = y < 30 ? top : bottom;
            }
            graphics.unlock_frame();
            graphics.clear(0xff000000u);
            graphics.draw_frame();
            graphics.present();
        };
        show(0xff112233u, 0xff445566u);
        auto pixels = test::read_drawable(80, 60);
        // The top colour covers rows 0 to 29 across all 80 columns, which is 80 * 30 = 2400
        // pixels.
        EXPECT_EQ(find_pixels(pixels, 80, 60, 0xff112233u), (PixelBox{0, 0, 80, 30, 80 * 30}));

        // The driver lost the context and made a new one, current on the window.
        SDL_GLContext fresh = SDL_GL_CreateContext(host.window());
        ASSERT_NE(fresh, nullptr) << SDL_GetError();
        push_device_reset();
        EXPECT_EQ(host.context(), fresh);
        EXPECT_TRUE(log_.contains(LogLevel::Warning, kResetWarning)) << log_.dump();
        EXPECT_TRUE(
            log_.contains(LogLevel::Info, "GlPresenter: GL-объекты пересобраны после device-reset (GL)"))
            << log_.dump();
        ASSERT_TRUE(graphics.is_ready());
        // The lost context is deleted only after the presenter has rebuilt on fresh. Fresh is then
        // made current again before drawing.
        SDL_GL_DeleteContext(lost);
        ASSERT_EQ(SDL_GL_MakeCurrent(host.window(), fresh), 0) << SDL_GetError();

        show(0xff778899u, 0xffaabbccu);
        pixels = test::read_drawable(80, 60);
        EXPECT_EQ(find_pixels(pixels, 80, 60, 0xff778899u), (PixelBox{0, 0, 80, 30, 80 * 30}));
        EXPECT_EQ(find_pixels(pixels, 80, 60, 0xffaabbccu), (PixelBox{0, 30, 80, 30, 80 * 30}));

        // The launcher's order at the end: detach first, so the presenter goes while its context lives.
        graphics.adopt_window(nullptr, nullptr);
        EXPECT_FALSE(graphics.is_ready());
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace
}  // namespace velkoran
