#include "backends/graphics/sdl_graphics_backend.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/graphics/video_driver.h"
#include "backends/graphics/x_error_guard.h"
#include "platform/reading_time.h"
#include "support/env_guard.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"

namespace velkoran {
namespace {

using test::EnvGuard;
using test::find_pixels;
using test::LogRecorder;
using test::PixelBox;

constexpr std::uint32_t kSentinel = 0x12345678u;
constexpr std::uint32_t kOpaqueBlack = 0xff000000u;

// Makes EGL, and with it every OpenGL window and renderer, unavailable to SDL.
EnvGuard without_opengl() {
    return EnvGuard("SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so.1");
}

class SdlGraphicsBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = test::window_unavailable("software")) GTEST_SKIP() << *reason;
    }

    EnvGuard plain_surface_{test::kPlainWindowSurface, "0"};
    // The backend with its toast clock in the test's hands.
    SdlGraphicsBackend graphics_{[this] { return now_ms_; }};
    std::uint64_t now_ms_ = 5000;

    // The window as read back, with the sentinel where the canvas does not reach.
    std::vector<std::uint32_t> read_window(int* width, int* height) {
        graphics_.output_size(width, height);
        std::vector<std::uint32_t> pixels(
            static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height), kSentinel);
        const Rect all{0, 0, *width, *height};
        EXPECT_TRUE(graphics_.read_pixels(&all, pixels.data(), *width * 4)) << SDL_GetError();
        return pixels;
    }

    std::uint32_t pixel_at(int x, int y) {
        const Rect one{x, y, 1, 1};
        std::uint32_t value = kSentinel;
        EXPECT_TRUE(graphics_.read_pixels(&one, &value, 4)) << SDL_GetError();
        return value;
    }

    void fill_frame(int width, int height, std::uint32_t value) {
        graphics_.ensure_frame(width, height);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(graphics_.lock_frame(&pixels, &pitch));
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < width; ++x)
                row[x] = value;
        }
        graphics_.unlock_frame();
    }
};

TEST_F(SdlGraphicsBackendTest, SoftwareNameNeverAsksForOpenGl) {
    const EnvGuard no_gl = without_opengl();
    LogRecorder log;
    ASSERT_TRUE(graphics_.create_window("Software", 320, 200, "software")) << log.dump();
    EXPECT_TRUE(graphics_.is_ready());
    EXPECT_TRUE(graphics_.uses_sdl_renderer());
    ASSERT_NE(graphics_.window(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(graphics_.window()), "Software");
    EXPECT_TRUE(log.contains(LogLevel::Info, "SDL renderer: 'software' (requested 'software')"))
        << log.dump();
    EXPECT_EQ(log.find(LogLevel::Warning, ""), -1) << log.dump();
    int w = 0;
    int h = 0;
    graphics_.logical_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(graphics_.supported_filters(), 3);
}

// Why no OpenGL window with a desktop context can be made here, or an empty text.
std::string desktop_gl_unavailable() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return std::string("SDL video cannot start: ") + SDL_GetError();
    std::string reason = test::gl_context_unavailable(test::GlProfile::Desktop);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return reason;
}

TEST_F(SdlGraphicsBackendTest, AutoAndHardwareDrawThroughOpenGl) {
    if (const std::string reason = desktop_gl_unavailable(); !reason.empty()) GTEST_SKIP() << reason;
    for (const char* name : {static_cast<const char*>(nullptr), "auto", "hardware"}) {
        SCOPED_TRACE(name != nullptr ? name : "null");
        LogRecorder log;
        ASSERT_TRUE(graphics_.create_window("GL", 64, 48, name)) << log.dump();
        EXPECT_FALSE(graphics_.uses_sdl_renderer());
        EXPECT_TRUE(log.contains(LogLevel::Info, "presenter: GlPresenter (OpenGL, requested 'hardware')"))
            << log.dump();
        EXPECT_EQ(log.find(LogLevel::Warning, "откат"), -1) << log.dump();
        EXPECT_EQ(graphics_.supported_filters(), 31);
        // Textures, render targets and read-back belong to the SDL renderer.
        EXPECT_EQ(graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Streaming, 4, 4), nullptr);
        EXPECT_FALSE(graphics_.set_render_target(nullptr));
        std::uint32_t pixel = 0;
        const Rect one{0, 0, 1, 1};
        EXPECT_FALSE(graphics_.read_pixels(&one, &pixel, 4));

        // Shapes and blits are queued and drawn over the frame at the present, in the window's context.
        fill_frame(64, 48, 0xff0000ffu);
        graphics_.clear(kOpaqueBlack);
        graphics_.draw_frame();
        graphics_.set_draw_color(color_word(255, 0, 0));
        graphics_.fill_rect(Rect{0, 0, 8, 8});
        const std::vector<std::uint32_t> block(4, 0xff00ff00u);
        const Rect blit_dst{56, 40, 8, 8};
        graphics_.blit_pixels(block.data(), 2, 2, 8, nullptr, &blit_dst, BlendMode::None);
        graphics_.present();
        const auto pixels = test::read_drawable(64, 48);
        EXPECT_EQ(find_pixels(pixels, 64, 48, 0xffff0000u), (PixelBox{0, 0, 8, 8, 64}));
        EXPECT_EQ(find_pixels(pixels, 64, 48, 0xff00ff00u), (PixelBox{56, 40, 8, 8, 64}));
        EXPECT_EQ(find_pixels(pixels, 64, 48, 0xff0000ffu).count, 64 * 48 - 128);
        // In a wider window the canvas sits in the middle, where the frame is drawn.
        graphics_.set_window_size(96, 48);
        const Rect box = graphics_.canvas_viewport();
        EXPECT_EQ((PixelBox{box.x, box.y, box.w, box.h, 0}), (PixelBox{16, 0, 64, 48, 0}));
        graphics_.destroy_window();
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
}

TEST_F(SdlGraphicsBackendTest, AutoWithoutOpenGlEndsOnTheSoftwareRenderer) {
    const EnvGuard no_gl = without_opengl();
    LogRecorder log;
    ASSERT_TRUE(graphics_.create_window("Auto", 320, 200, "auto")) << log.dump();
    const int window_warning = log.find(LogLevel::Warning, "SDL_CreateWindow (OPENGL) failed: ");
    const int software_warning = log.find(LogLevel::Warning, "auto-renderer: hardware недоступен (");
    const int renderer_line = log.find(LogLevel::Info, "SDL renderer: 'software' (requested 'software')");
    EXPECT_GE(window_warning, 0) << log.dump();
    EXPECT_GT(software_warning, window_warning) << log.dump();
    EXPECT_GT(renderer_line, software_warning) << log.dump();
}

TEST_F(SdlGraphicsBackendTest, HardwareWithoutAcceleratedRendererFails) {
    const EnvGuard no_gl = without_opengl();
    LogRecorder log;
    EXPECT_FALSE(graphics_.create_window("Hardware", 320, 200, "hardware"));
    EXPECT_FALSE(graphics_.is_ready());
    EXPECT_TRUE(log.find(LogLevel::Error, "SDL_CreateRenderer failed for 'hardware': ") >= 0) << log.dump();
    EXPECT_FALSE(log.find(LogLevel::Warning, "откат на software") >= 0) << log.dump();
    graphics_.destroy_window();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(SdlGraphicsBackendTest, DestroyWindowShutsSdlDown) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    graphics_.destroy_window();
    EXPECT_FALSE(graphics_.is_ready());
    EXPECT_EQ(graphics_.window(), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // A second window after the first one is gone.
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    EXPECT_TRUE(graphics_.is_ready());
}

TEST_F(SdlGraphicsBackendTest, ClosingTheWindowLeavesSdlAudioRunning) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no SDL audio here: " << SDL_GetError();
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    graphics_.destroy_window();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL_Quit();
}

TEST_F(SdlGraphicsBackendTest, CreatingASecondWindowReplacesTheFirst) {
    ASSERT_TRUE(graphics_.create_window("one", 64, 64, "software"));
    ASSERT_TRUE(graphics_.create_window("two", 96, 48, "software"));
    int w = 0;
    int h = 0;
    graphics_.logical_size(&w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 48);
    graphics_.destroy_window();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// A game title of 50 MB (from a damaged settings file) reaches the window system cut to a length it takes,
// at a character boundary: the X server refuses a property that long, and Xlib's own handler then exits.
TEST_F(SdlGraphicsBackendTest, WindowTitlesAreCutAtACharacterBoundary) {
    std::string huge(50u << 20, 'a');
    huge.replace(kMaxWindowTextBytes - 1, 2, "\xD0\x96");  // a letter across the cut
    ASSERT_TRUE(graphics_.create_window(huge.c_str(), 64, 64, "software"));
    const std::string expected = huge.substr(0, kMaxWindowTextBytes - 1);
    EXPECT_EQ(SDL_GetWindowTitle(graphics_.window()), expected);
    graphics_.set_window_title(huge.c_str());
    EXPECT_EQ(SDL_GetWindowTitle(graphics_.window()), expected);
    graphics_.set_window_title("Демо");
    EXPECT_STREQ(SDL_GetWindowTitle(graphics_.window()), "Демо");
    graphics_.set_window_title(nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(graphics_.window()), "");
}

// An error the X server answers is logged and the program goes on (what the guard does with an error;
// x_error_guard_test.cpp has it answered by an X server). Without a display, or with SDL told to use
// another driver than X11 (as the tests' offscreen one), the guard is not put in place.
TEST(XErrorGuardTest, AnErrorIsOneLineAndNoExit) {
    XErrorGuard::reset_for_testing();
    LogRecorder log;
    EXPECT_EQ(XErrorGuard::on_error(16, 18, 0), 0);  // BadLength of ChangeProperty
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "graphics: the X server refused a request (error 16, request 18.0); going on"));
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && std::string_view(asked).find("x11") == std::string_view::npos) {
        EXPECT_FALSE(XErrorGuard::install()) << "SDL_VIDEODRIVER=" << asked;
    }
    EnvGuard no_display{"DISPLAY", std::nullopt};
    EXPECT_FALSE(XErrorGuard::install()) << "no X display named";
}

// The same refusal again and again (a frame drawn into a window that is gone, every frame) is its first
// line and its count at the 10th, 100th, 1000th time; another kind has its own first line; a resource that
// is no window of the program's marks none gone.
TEST(XErrorGuardTest, ARepeatedRefusalIsCountedNotRepeated) {
    XErrorGuard::reset_for_testing();
    LogRecorder log;
    for (int i = 0; i < 2500; ++i)
        EXPECT_EQ(XErrorGuard::on_error(9, 72, 0, 0x400007), 0);  // BadDrawable of PutImage
    EXPECT_EQ(XErrorGuard::on_error(3, 25, 0, 0x400007), 0);      // BadWindow of SendEvent
    const std::vector<std::string> expected = {
        "graphics: the X server refused a request (error 9, request 72.0); going on",
        "graphics: the X server refused the same request 10 times (error 9, request 72.0); going on",
        "graphics: the X server refused the same request 100 times (error 9, request 72.0); going on",
        "graphics: the X server refused the same request 1000 times (error 9, request 72.0); going on",
        "graphics: the X server refused a request (error 3, request 25.0); going on",
    };
    std::vector<std::string> got;
    for (const LogRecorder::Entry& entry : log.entries())
        got.push_back(entry.text);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(XErrorGuard::window_gone());
    // Kinds beyond the table's are counted together, still bounded.
    log.clear();
    for (int kind = 0; kind < 200; ++kind)
        XErrorGuard::on_error(200, kind, 0);
    EXPECT_LE(log.entries().size(), 40u);
    XErrorGuard::reset_for_testing();
}

// SDL_VIDEODRIVER's list as SDL reads it: names between commas, spaces around them and case aside.
TEST(VideoDriverTest, TheAskedListNamesADriverAsSdlReadsIt) {
    struct Case {
        const char* asked;
        bool names_x11;
    };
    const Case cases[] = {
        {"x11", true},      {"wayland, X11", true}, {"wayland,x11 ", true},     {"", false},
        {"wayland", false}, {"x11foo", false},      {"offscreen,dummy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_driver_named("x11", c.asked), c.names_x11) << '"' << c.asked << '"';
}

TEST_F(SdlGraphicsBackendTest, WithoutAWindowNothingIsDrawnOrMade) {
    EXPECT_FALSE(graphics_.is_ready());
    EXPECT_EQ(graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Streaming, 4, 4), nullptr);
    EXPECT_FALSE(graphics_.set_render_target(nullptr));
    std::uint32_t pixel = 0;
    EXPECT_FALSE(graphics_.read_pixels(nullptr, &pixel, 4));
    void* pixels = &pixel;
    int pitch = 3;
    EXPECT_FALSE(graphics_.lock_frame(&pixels, &pitch));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(pitch, 0);
    int w = 1;
    int h = 1;
    graphics_.logical_size(&w, &h);
    EXPECT_EQ(w + h, 0);
    graphics_.present();
    graphics_.draw_frame();
    EXPECT_EQ(graphics_.fullscreen_mode(), 0);
    EXPECT_FALSE(graphics_.load_shader_pack("x.glslp"));
    // Nothing to switch, so nothing is announced.
    graphics_.toggle_fullscreen();
    graphics_.toggle_exclusive_fullscreen();
    EXPECT_EQ(graphics_.toast().text(), "");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(SdlGraphicsBackendTest, TexturesAreCountedByTheirPixelBytes) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    Texture* argb = graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Streaming, 10, 10);
    Texture* yuv = graphics_.create_texture(TextureFormat::Yv12, TextureAccess::Streaming, 10, 10);
    ASSERT_NE(argb, nullptr);
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(argb->width, 10);
    EXPECT_EQ(yuv->format, TextureFormat::Yv12);
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    graphics_.texture_stats(&count, &bytes);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes, 400u + 150u);

    graphics_.destroy_texture(argb);
    graphics_.texture_stats(&count, &bytes);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 150u);
    graphics_.destroy_texture(yuv);
    graphics_.destroy_texture(nullptr);
    graphics_.texture_stats(&count, &bytes);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes, 0u);
    // Sizes SDL refuses make nothing and count nothing.
    EXPECT_EQ(graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Streaming, 0, 10), nullptr);
    graphics_.texture_stats(&count, &bytes);
    EXPECT_EQ(count, 0u);
}

TEST_F(SdlGraphicsBackendTest, TexturesOutlivingTheirWindowAreReleasedWithIt) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    Texture* texture = graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Target, 8, 8);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(graphics_.set_render_target(texture));
    graphics_.destroy_window();
    EXPECT_EQ(texture->sdl_texture, nullptr);
    EXPECT_EQ(graphics_.render_target(), nullptr);
    std::uint64_t count = 1;
    std::uint64_t bytes = 1;
    graphics_.texture_stats(&count, &bytes);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes, 0u);
    // The handle is still the caller's to give back, and using it does nothing.
    void* pixels = nullptr;
    int pitch = 0;
    EXPECT_FALSE(graphics_.lock_texture(texture, &pixels, &pitch));
    graphics_.update_texture(texture, &count, 4);
    graphics_.destroy_texture(texture);
}

TEST_F(SdlGraphicsBackendTest, RenderTargetTexturesDrawBackOntoTheScreen) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    Texture* target = graphics_.create_texture(TextureFormat::Argb8888, TextureAccess::Target, 16, 16);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(graphics_.set_render_target(target));
    EXPECT_EQ(graphics_.render_target(), target);
    graphics_.set_draw_color(color_word(0, 0, 255));
    graphics_.fill_rect(Rect{0, 0, 16, 16});
    ASSERT_TRUE(graphics_.set_render_target(nullptr));
    EXPECT_EQ(graphics_.render_target(), nullptr);

    graphics_.clear(kOpaqueBlack);
    const Rect dst{8, 8, 16, 16};
    graphics_.draw_texture(target, nullptr, &dst);
    EXPECT_EQ(pixel_at(10, 10), 0xff0000ffu);
    EXPECT_EQ(pixel_at(30, 30), kOpaqueBlack);

    ASSERT_TRUE(graphics_.set_render_target(target));
    graphics_.destroy_texture(target);
    EXPECT_EQ(graphics_.render_target(), nullptr);
}

TEST_F(SdlGraphicsBackendTest, DrawingUsesTheStoredColourAndBlendEvenAfterAClear) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    graphics_.set_draw_color(color_word(255, 0, 0, 128));
    graphics_.set_draw_blend(BlendMode::Blend);
    graphics_.clear(color_word(0, 0, 200));
    graphics_.fill_rect(Rect{0, 0, 8, 8});
    graphics_.draw_line(0, 20, 63, 20);
    graphics_.draw_point(40, 40);
    graphics_.draw_rect(Rect{30, 0, 10, 10});
    for (auto [x, y] : {std::pair{4, 4}, {10, 20}, {40, 40}, {30, 5}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const std::uint32_t value = pixel_at(x, y);
        EXPECT_NEAR(test::red_of(value), 128, 2);
        EXPECT_NEAR(test::blue_of(value), 100, 2);
    }
    EXPECT_EQ(pixel_at(35, 5), 0xff0000c8u);  // inside the outline
}

TEST_F(SdlGraphicsBackendTest, PixelBlitsDrawTheSourceRectangleScaledAndBlended) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    // A 4 x 2 block with a pitch of 5 pixels: left half opaque red, right half half-transparent white.
    const std::uint32_t red = 0xffff0000u;
    const std::uint32_t white = 0x80ffffffu;
    const std::vector<std::uint32_t> block = {red, red, white, white, 0, red, red, white, white, 0};
    graphics_.clear(kOpaqueBlack);
    const Rect whole_dst{0, 0, 8, 4};
    graphics_.blit_pixels(block.data(), 4, 2, 5 * 4, nullptr, &whole_dst, BlendMode::Blend);
    EXPECT_EQ(pixel_at(1, 1), red);
    EXPECT_NEAR(test::red_of(pixel_at(6, 1)), 128, 2);

    const Rect src{2, 0, 2, 2};
    const Rect copy_dst{20, 20, 10, 10};
    graphics_.blit_pixels(block.data(), 4, 2, 5 * 4, &src, &copy_dst, BlendMode::None);
    EXPECT_EQ(pixel_at(25, 25) & 0x00ffffffu, 0x00ffffffu);
    EXPECT_EQ(pixel_at(19, 25), kOpaqueBlack);

    // Nothing for empty blocks, missing pixels, a missing destination, or rows closer together than a
    // row is long.
    const Rect fresh_dst{40, 40, 8, 4};
    graphics_.blit_pixels(block.data(), 0, 2, 20, nullptr, &fresh_dst, BlendMode::None);
    graphics_.blit_pixels(nullptr, 4, 2, 20, nullptr, &fresh_dst, BlendMode::None);
    graphics_.blit_pixels(block.data(), 4, 2, 20, nullptr, nullptr, BlendMode::None);
    for (const int short_pitch : {15, 8, 0, -20}) {
        SCOPED_TRACE(short_pitch);
        graphics_.blit_pixels(block.data(), 4, 2, short_pitch, nullptr, &fresh_dst, BlendMode::None);
        EXPECT_EQ(pixel_at(41, 41), kOpaqueBlack);
    }
}

TEST_F(SdlGraphicsBackendTest, ShapesQueuedWithoutAWindowAppearAtTheFirstPresent) {
    graphics_.set_draw_color(color_word(0, 255, 0));
    graphics_.fill_rect(Rect{2, 2, 4, 4});
    ASSERT_TRUE(graphics_.create_window("t", 32, 32, "software"));
    graphics_.clear(kOpaqueBlack);
    graphics_.present();
    // The software renderer keeps the presented picture in the window surface.
    EXPECT_EQ(pixel_at(3, 3), 0xff00ff00u);
    EXPECT_EQ(pixel_at(10, 10), kOpaqueBlack);

    // destroy_window drops what is still queued.
    graphics_.destroy_window();
    graphics_.fill_rect(Rect{10, 10, 4, 4});
    graphics_.destroy_window();
    ASSERT_TRUE(graphics_.create_window("t", 32, 32, "software"));
    graphics_.clear(kOpaqueBlack);
    graphics_.present();
    EXPECT_EQ(pixel_at(11, 11), kOpaqueBlack);
}

// Once a picture is out, the window wants another only when it lost it or shows it otherwise: an event
// that cost it its picture (from the first picture on, also before anyone asked), a filter, size or
// fullscreen switch, a toast until the picture after it went.
TEST_F(SdlGraphicsBackendTest, AfterAPictureTheWindowWantsAnotherOnlyWhenItLostOrChangedIt) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 48, "software"));
    const auto window_event = [this](Uint8 what) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(graphics_.window());
        event.window.event = what;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    };
    const auto picture = [this] {
        graphics_.clear(kOpaqueBlack);
        graphics_.draw_frame();
        graphics_.present();
    };
    // The first picture, and the window exposed before anyone asked.
    picture();
    window_event(SDL_WINDOWEVENT_EXPOSED);
    EXPECT_TRUE(graphics_.needs_present()) << "exposed right after the first picture";
    picture();
    EXPECT_FALSE(graphics_.needs_present());

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"exposed", [&] { window_event(SDL_WINDOWEVENT_EXPOSED); }},
        {"restored", [&] { window_event(SDL_WINDOWEVENT_RESTORED); }},
        {"shown", [&] { window_event(SDL_WINDOWEVENT_SHOWN); }},
        {"size changed", [&] { window_event(SDL_WINDOWEVENT_SIZE_CHANGED); }},
        {"the filter switched", [&] { graphics_.cycle_filter(); }},
        {"fullscreen", [&] { graphics_.toggle_fullscreen(); }},
        {"back to a window", [&] { graphics_.toggle_fullscreen(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        SDL_PumpEvents();
        EXPECT_TRUE(graphics_.needs_present());
        picture();
        // A switch names the new setting in a toast: gone, it wants the picture without it.
        now_ms_ += 60000;
        SDL_PumpEvents();
        if (graphics_.needs_present()) picture();
        EXPECT_FALSE(graphics_.needs_present());
    }

    // A toast is drawn at every picture while it shows, and the picture after it went takes it away.
    graphics_.show_toast("F9");
    EXPECT_TRUE(graphics_.needs_present());
    picture();
    now_ms_ += 1000;
    EXPECT_TRUE(graphics_.needs_present()) << "still showing";
    picture();
    now_ms_ += 60000;
    EXPECT_TRUE(graphics_.needs_present()) << "gone since the last picture";
    picture();
    EXPECT_FALSE(graphics_.needs_present());
}

// On the software renderer, with the window as large as the canvas, a frame changed in a rectangle is
// drawn there alone: a marker put straight into the window's surface elsewhere stays. A shape drawn over
// the last picture, an overlay drawn over it by its own means (the pause menu), or a window that lost its
// picture, has the next frame drawn whole.
TEST_F(SdlGraphicsBackendTest, SoftwareFramesChangedInPartsAreDrawnWholeAfterAnythingOverThem) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 48, "software"));
    constexpr std::uint32_t kGrey = 0xff808080u;
    constexpr std::uint32_t kMarker = 0xff0000ffu;
    fill_frame(64, 48, kGrey);
    graphics_.clear(kOpaqueBlack);
    graphics_.draw_frame();
    graphics_.present();
    const auto mark = [this] {
        SDL_Surface* surface = SDL_GetWindowSurface(graphics_.window());
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        const SDL_Rect spot{2, 2, 1, 1};
        SDL_FillRect(surface, &spot, SDL_MapRGB(surface->format, 0, 0, 255));
    };
    // A frame whose 4 x 4 square at (20, 20) changed to green.
    const auto changed_frame = [this](bool shape_over) {
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(graphics_.lock_frame_rect(Rect{20, 20, 4, 4}, &pixels, &pitch));
        for (int y = 0; y < 4; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch), 4,
                        0xff00c000u);
        graphics_.unlock_frame();
        graphics_.clear(kOpaqueBlack);
        graphics_.draw_frame();
        if (shape_over) {
            graphics_.set_draw_color(color_word(255, 0, 0));
            graphics_.fill_rect(Rect{40, 30, 4, 4});
        }
        graphics_.present();
    };

    mark();
    changed_frame(false);
    EXPECT_EQ(pixel_at(21, 21), 0xff00c000u);
    EXPECT_EQ(pixel_at(2, 2), kMarker) << "drawn where nothing changed";

    changed_frame(true);
    EXPECT_EQ(pixel_at(41, 31), 0xffff0000u);
    changed_frame(false);
    EXPECT_EQ(pixel_at(41, 31), kGrey) << "the shape stays";
    EXPECT_EQ(pixel_at(2, 2), kGrey);

    // The overlay's own drawing stands in the marker here.
    graphics_.clear(kOpaqueBlack);
    graphics_.draw_frame();
    graphics_.prepare_overlay();
    mark();
    graphics_.present();
    changed_frame(false);
    EXPECT_EQ(pixel_at(2, 2), kGrey) << "the overlay stays around the changed part once it closed";

    mark();
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.windowID = SDL_GetWindowID(graphics_.window());
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    ASSERT_EQ(SDL_PushEvent(&exposed), 1) << SDL_GetError();
    changed_frame(false);
    EXPECT_EQ(pixel_at(2, 2), kGrey) << "an exposed window got only the changed part";
}

TEST_F(SdlGraphicsBackendTest, FrameFillsTheLetterboxInEveryFullscreenMode) {
    ASSERT_TRUE(graphics_.create_window("t", 320, 200, "software"));
    graphics_.set_window_size(800, 600);
    struct Case {
        int mode;
        bool integer;
    };
    for (const Case& c : {Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " integer " << c.integer);
        graphics_.set_fullscreen_mode(c.mode);
        if ((graphics_.filter_kind() == 1) != (c.mode == 1)) ADD_FAILURE() << "filter rule";
        bool integer = false;
        graphics_.toggle_integer_scale();
        integer = graphics_.toast().text() == "Целый масштаб: вкл.";
        if (integer != c.integer) graphics_.toggle_integer_scale();

        graphics_.clear(kOpaqueBlack);
        fill_frame(320, 200, 0xff336699u);
        graphics_.draw_frame();
        int width = 0;
        int height = 0;
        const auto pixels = read_window(&width, &height);
        int scale_num = std::min(width * 200, height * 320);  // scale = scale_num / (320 * 200)
        int frame_w = scale_num / 200;
        int frame_h = scale_num / 320;
        if (c.integer) {
            const int scale = scale_num / (320 * 200);
            frame_w = 320 * scale;
            frame_h = 200 * scale;
        }
        const PixelBox expected{(width - frame_w) / 2, (height - frame_h) / 2, frame_w, frame_h,
                                static_cast<long>(frame_w) * frame_h};
        EXPECT_EQ(find_pixels(pixels, width, height, 0xff336699u), expected) << width << "x" << height;
        const Rect box = graphics_.canvas_viewport();
        EXPECT_EQ((PixelBox{box.x, box.y, box.w, box.h, static_cast<long>(box.w) * box.h}), expected);
    }
}

TEST_F(SdlGraphicsBackendTest, StoredSettingsReachEveryLaterPresenter) {
    graphics_.set_filter_setting(FilterKind::Bilinear);
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    EXPECT_EQ(graphics_.filter_kind(), 1);
    graphics_.cycle_filter();
    EXPECT_EQ(graphics_.filter_kind(), 0);
    EXPECT_EQ(graphics_.toast().text(), "Фильтр: Чёткие пиксели");

    graphics_.set_fullscreen_setting(FullscreenMode::Desktop);
    EXPECT_EQ(graphics_.fullscreen_mode(), FullscreenMode::Desktop);
    graphics_.toggle_fullscreen();
    EXPECT_EQ(graphics_.fullscreen_mode(), FullscreenMode::Windowed);

    // The switches changed the presenter only: a new window starts from the stored choices.
    graphics_.destroy_window();
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    EXPECT_EQ(graphics_.filter_kind(), 1);
    EXPECT_EQ(graphics_.fullscreen_mode(), FullscreenMode::Desktop);
    EXPECT_EQ(SDL_GetWindowFlags(graphics_.window()) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              SDL_WINDOW_FULLSCREEN_DESKTOP);
}

TEST_F(SdlGraphicsBackendTest, SwitchesShowTheirToasts) {
    ASSERT_TRUE(graphics_.create_window("t", 64, 64, "software"));
    struct Step {
        void (SdlGraphicsBackend::*action)();
        const char* toast;
    };
    const Step steps[] = {
        {&SdlGraphicsBackend::toggle_fullscreen, "Полный экран"},
        {&SdlGraphicsBackend::toggle_fullscreen, "В окне"},
        {&SdlGraphicsBackend::toggle_exclusive_fullscreen, "Полный экран: монопольный"},
        {&SdlGraphicsBackend::toggle_exclusive_fullscreen, "В окне"},
        {&SdlGraphicsBackend::toggle_integer_scale, "Целый масштаб: вкл."},
        {&SdlGraphicsBackend::toggle_integer_scale, "Целый масштаб: выкл."},
        {&SdlGraphicsBackend::cycle_filter, "Фильтр: Билинейный"},
        {&SdlGraphicsBackend::cycle_filter, "Фильтр: Чёткие пиксели"},
    };
    for (const Step& step : steps) {
        now_ms_ += 10;
        (graphics_.*step.action)();
        EXPECT_EQ(graphics_.toast().text(), step.toast);
        EXPECT_EQ(graphics_.toast().expires_ms(),
                  now_ms_ + ReadingTime::show_ms(step.toast) + ToastOverlay::kFadeMs);
    }
}

TEST_F(SdlGraphicsBackendTest, ToastFadesOverTheFrame) {
    ASSERT_TRUE(graphics_.create_window("t", 320, 200, "software"));
    graphics_.show_toast("W");
    const std::uint64_t shown = now_ms_;
    // One-character box at x 144, y 132; 'W' has ink in the top-left pixel of its glyph (152, 138).
    struct Case {
        std::uint64_t after_ms;
        int box;   // expected grey of the box over black
        int text;  // expected grey of a lit glyph pixel
    };
    for (const Case& c : {Case{0, 31, 235}, Case{2600, 31, 235}, Case{2775, 16, 126}, Case{2950, 0, 0}}) {
        SCOPED_TRACE(c.after_ms);
        now_ms_ = shown + c.after_ms;
        graphics_.clear(kOpaqueBlack);
        graphics_.present();
        EXPECT_NEAR(test::green_of(pixel_at(146, 134)), c.box, 2);
        EXPECT_NEAR(test::green_of(pixel_at(152, 138)), c.text, 2);
        EXPECT_NEAR(test::green_of(pixel_at(153, 139)), c.text, 2);
        EXPECT_EQ(pixel_at(140, 134), kOpaqueBlack);
    }
    graphics_.show_toast(nullptr);
    EXPECT_EQ(graphics_.toast().text(), "");

    // A first frame that comes long after the toast was asked for (a filter's first, which the driver
    // builds) shows it whole, and its time runs from there.
    graphics_.show_toast("W");
    const std::uint64_t first_frame = now_ms_ + 2000;
    for (const Case& c : {Case{0, 31, 235}, Case{2600, 31, 235}, Case{2950, 0, 0}}) {
        SCOPED_TRACE(c.after_ms);
        now_ms_ = first_frame + c.after_ms;
        graphics_.clear(kOpaqueBlack);
        graphics_.present();
        EXPECT_NEAR(test::green_of(pixel_at(152, 138)), c.text, 2);
    }
}

TEST_F(SdlGraphicsBackendTest, MousePositionAndWarpUseCanvasCoordinates) {
    ASSERT_TRUE(graphics_.create_window("t", 320, 200, "software"));
    graphics_.set_window_size(640, 400);
    graphics_.warp_mouse(100, 50);
    int wx = -1;
    int wy = -1;
    SDL_GetMouseState(&wx, &wy);
    EXPECT_EQ(wx, 200);
    EXPECT_EQ(wy, 100);
    int x = -1;
    int y = -1;
    graphics_.mouse_position(&x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // With the SDL renderer, events already arrive in canvas coordinates.
    graphics_.window_to_logical(&wx, &wy);
    EXPECT_EQ(wx, 200);
    EXPECT_EQ(wy, 100);
}

TEST_F(SdlGraphicsBackendTest, CursorVisibility) {
    ASSERT_TRUE(graphics_.create_window("t", 32, 32, "software"));
    graphics_.show_cursor(false);
    EXPECT_FALSE(graphics_.cursor_visible());
    graphics_.show_cursor(true);
    EXPECT_TRUE(graphics_.cursor_visible());
}

TEST_F(SdlGraphicsBackendTest, CaptureThroughTheBackendServesOneFrame) {
    ASSERT_TRUE(graphics_.create_window("t", 8, 4, "software"));
    std::vector<std::uint32_t> capture(8 * 4, kSentinel);
    graphics_.ensure_frame(8, 4);
    graphics_.set_frame_source(capture.data(), 8 * 4);
    fill_frame(8, 4, 0xff0000ffu);
    EXPECT_EQ(find_pixels(capture, 8, 4, 0xff0000ffu).count, 32);
    fill_frame(8, 4, 0xffff0000u);
    EXPECT_EQ(find_pixels(capture, 8, 4, 0xff0000ffu).count, 32);
    // A null destination clears a pending one.
    graphics_.set_frame_source(capture.data(), 8 * 4);
    graphics_.set_frame_source(nullptr, 0);
    fill_frame(8, 4, 0xff00ff00u);
    EXPECT_EQ(find_pixels(capture, 8, 4, 0xff0000ffu).count, 32);
}

// The first frame's memory, made on another thread while the window opened, is the first frame's whether
// it came before the window or after it; the software renderer, which keeps no frame of its own, lets it go
// and makes its frames as before.
TEST_F(SdlGraphicsBackendTest, FrameMemoryMadeAheadIsTheFirstFramesBeforeOrAfterTheWindow) {
    struct Case {
        const char* name;
        const char* renderer;
        bool given_before_the_window;
        bool taken;
    };
    const Case cases[] = {
        {"after the software renderer's window", "software", false, false},
        {"before the OpenGL window", "hardware", true, true},
        {"after the OpenGL window", "hardware", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool gl = std::string_view(c.renderer) != "software";
        if (gl) {
            if (const std::string reason = desktop_gl_unavailable(); !reason.empty()) GTEST_SKIP() << reason;
        }
        // A mark the first frame shows where it is the memory given (a fresh block would be zeroed, maybe
        // at the same address).
        constexpr std::uint32_t kMark = 0xff123456u;
        ZeroedPages pages(64 * 48 * 4, ZeroedPages::Making::PageByPage);
        *static_cast<std::uint32_t*>(pages.data()) = kMark;
        if (c.given_before_the_window) graphics_.give_frame_ahead(std::move(pages), 64, 48);
        ASSERT_TRUE(graphics_.create_window("ahead", 64, 48, c.renderer));
        if (!c.given_before_the_window) graphics_.give_frame_ahead(std::move(pages), 64, 48);
        graphics_.ensure_frame(64, 48);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(graphics_.lock_frame(&pixels, &pitch));
        EXPECT_EQ(*static_cast<const std::uint32_t*>(pixels) == kMark, c.taken);
        graphics_.unlock_frame();
        fill_frame(64, 48, 0xff0000ffu);
        if (gl) {
            graphics_.draw_frame();
            graphics_.present();
            const auto drawn = test::read_drawable(64, 48);
            EXPECT_EQ(find_pixels(drawn, 64, 48, 0xff0000ffu).count, 64 * 48);
        }
        graphics_.destroy_window();
    }
}

// The launcher's own OpenGL window, adopted by the backend.
class AdoptedWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = test::window_unavailable(nullptr)) GTEST_SKIP() << *reason;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window_ = SDL_CreateWindow("Velkoran", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 600,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) GTEST_SKIP() << "no OpenGL window here: " << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        if (context_ == nullptr) GTEST_SKIP() << "no OpenGL context here: " << SDL_GetError();
    }

    void TearDown() override {
        if (context_ != nullptr) SDL_GL_DeleteContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

TEST_F(AdoptedWindowTest, FailedAdoptionLeavesTheLaunchersWindowAndSdlAlone) {
    // A window without OpenGL cannot take the context.
    SDL_Window* plain = SDL_CreateWindow("Velkoran", 0, 0, 960, 600, SDL_WINDOW_HIDDEN);
    ASSERT_NE(plain, nullptr) << SDL_GetError();
    LogRecorder log;
    {
        SdlGraphicsBackend graphics;
        graphics.adopt_window(plain, context_);
        EXPECT_EQ(graphics.supported_filters(), 31);
        EXPECT_FALSE(graphics.create_window("Game", 800, 600, "software"));
        EXPECT_FALSE(graphics.is_ready());
        EXPECT_EQ(graphics.window(), nullptr);
        EXPECT_TRUE(
            log.contains(LogLevel::Error,
                         "SdlGraphicsBackend: adopt-режим — GlPresenter на внешнем контексте не поднялся"))
            << log.dump();
        graphics.destroy_window();
        graphics.adopt_window(nullptr, nullptr);
    }
    // The window got the game's title but kept the launcher's size, which it takes only when the game
    // draws (the offscreen driver cannot change resizability); it and SDL are still alive.
    EXPECT_STREQ(SDL_GetWindowTitle(plain), "Game");
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(plain, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 600);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_NE(SDL_GetWindowID(plain), 0u);
    SDL_DestroyWindow(plain);
}

TEST_F(AdoptedWindowTest, TheGameDrawsIntoTheLaunchersWindowAndLeavesItOpen) {
    LogRecorder log;
    std::uint64_t now_ms = 5000;
    {
        SdlGraphicsBackend graphics{[&now_ms] { return now_ms; }};
        graphics.adopt_window(window_, context_);
        ASSERT_TRUE(graphics.create_window("Game", 320, 200, "software")) << log.dump();
        EXPECT_FALSE(graphics.uses_sdl_renderer());
        EXPECT_EQ(graphics.window(), window_);
        EXPECT_TRUE(log.contains(LogLevel::Info,
                                 "presenter: GlPresenter на ВНЕШНЕМ окне/контексте (Вариант A, adopt)"))
            << log.dump();
        EXPECT_EQ(graphics.fullscreen_mode(), FullscreenMode::Windowed);

        graphics.ensure_frame(320, 200);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(graphics.lock_frame(&pixels, &pitch));
        for (int y = 0; y < 200; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < 320; ++x)
                row[x] = y < 100 ? 0xffc08040u : 0xff4080c0u;
        }
        graphics.unlock_frame();
        // The window keeps the launcher's size and picture until the game draws its own: a frame without
        // it (the black a game shows while it loads) is not shown, and a game that fails before leaves the
        // window as it was.
        const auto window_size = [this] {
            int w = 0;
            int h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            return std::make_pair(w, h);
        };
        const auto clear_color = reinterpret_cast<void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
            SDL_GL_GetProcAddress("glClearColor"));
        const auto clear = reinterpret_cast<void(APIENTRY*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));
        clear_color(0.0f, 1.0f, 0.0f, 1.0f);  // the launcher's last picture
        clear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window_);
        EXPECT_EQ(window_size(), std::make_pair(960, 600));
        // A toast alone is no picture of the game either; its time runs from the game's first picture.
        graphics.show_toast("W");
        graphics.clear(kOpaqueBlack);
        graphics.present();
        EXPECT_EQ(window_size(), std::make_pair(960, 600));
        EXPECT_EQ(find_pixels(test::read_drawable(960, 600), 960, 600, 0xff00ff00u).count, 960 * 600)
            << "the launcher's picture stays";
        now_ms += 2000;
        graphics.clear(kOpaqueBlack);
        graphics.draw_frame();
        EXPECT_EQ(window_size(), std::make_pair(320, 200)) << "with the game's first picture";
        graphics.present();
        const auto shown = test::read_drawable(320, 200);
        EXPECT_EQ(find_pixels(shown, 320, 200, 0xffc08040u), (PixelBox{0, 0, 320, 100, 320 * 100}));
        // 'W' lights the top-left pixel of its glyph, in the toast's box below the middle.
        EXPECT_GT(test::green_of(shown[138 * 320 + 152]), 200) << "the toast, whole, over the first picture";
        now_ms += 2950;
        graphics.draw_frame();
        graphics.present();
        const auto later = test::read_drawable(320, 200);
        EXPECT_EQ(find_pixels(later, 320, 200, 0xffc08040u), (PixelBox{0, 0, 320, 100, 320 * 100}));
        EXPECT_EQ(find_pixels(later, 320, 200, 0xff4080c0u), (PixelBox{0, 100, 320, 100, 320 * 100}))
            << "the toast gone 2.95 s after the first picture";

        graphics.destroy_window();
        EXPECT_FALSE(graphics.is_ready());
        graphics.adopt_window(nullptr, nullptr);
    }
    // The launcher's window, its context and SDL are all still there.
    EXPECT_NE(SDL_GetWindowID(window_), 0u);
    EXPECT_EQ(SDL_GL_MakeCurrent(window_, context_), 0) << SDL_GetError();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(AdoptedWindowTest, DetachingOrChangingTheContextDropsThePresenterFirst) {
    SdlGraphicsBackend graphics;
    graphics.adopt_window(window_, context_);
    ASSERT_TRUE(graphics.create_window("Game", 64, 64, nullptr));
    ASSERT_TRUE(graphics.is_ready());

    // A different context for the same window: the presenter on the old one goes at once.
    SDL_GLContext other = SDL_GL_CreateContext(window_);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    graphics.adopt_window(window_, other);
    EXPECT_FALSE(graphics.is_ready());
    EXPECT_EQ(graphics.window(), nullptr);
    ASSERT_TRUE(graphics.create_window("Game", 64, 64, nullptr));
    EXPECT_TRUE(graphics.is_ready());

    // Detaching, as the launcher does before it closes its window: the presenter is gone before the
    // context is deleted, and nothing later touches it.
    graphics.adopt_window(nullptr, nullptr);
    EXPECT_FALSE(graphics.is_ready());
    EXPECT_EQ(graphics.window(), nullptr);
    SDL_GL_DeleteContext(other);
    graphics.destroy_window();
    graphics.present();
    EXPECT_FALSE(graphics.is_ready());
}

TEST_F(AdoptedWindowTest, OpenGlEsContextsOfferThreeFilters) {
    SdlGraphicsBackend graphics;
    EXPECT_EQ(graphics.supported_filters(), 3);
    graphics.on_context_reset(context_);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    EXPECT_EQ(graphics.supported_filters(), 7);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    EXPECT_EQ(graphics.supported_filters(), 31);
}

}  // namespace
}  // namespace velkoran
