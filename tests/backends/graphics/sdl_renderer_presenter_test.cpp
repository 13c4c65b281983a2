/*
 * Drives SdlRendererPresenter through real SDL windows and renderers, and checks its results by
 * reading the rendered pixels back with SDL_RenderReadPixels or by querying SDL window and texture
 * state. The parameterised fixture runs every case once on the software renderer and once on the
 * OpenGL renderer, on an 800 x 600 window. Each SetUp starts SDL, and each TearDown destroys the
 * presenter, then the renderer and window, then quits SDL. The software-only fixture puts a marker
 * straight into the window surface between presents. Whether that marker survives shows whether
 * the presenter drew the frame whole or only the rectangles locked since the last present.
 */
#include "backends/graphics/sdl_renderer_presenter.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"

namespace velkoran {
namespace {

using test::find_pixels;
using test::PixelBox;

constexpr int kCanvasWidth = 320;
constexpr int kCanvasHeight = 200;
// Sentinel that readback buffers are prefilled with, so any pixel the renderer did not write can
// be told apart.
constexpr std::uint32_t kUntouched = 0x12345678u;
constexpr std::uint32_t kFramePixel = 0xff00c000u;  // opaque green, as an ARGB word

// A real window and SDL renderer (software or OpenGL) on the offscreen driver, with a presenter over
// them for a 320 x 200 canvas.
TEST(SdlRendererPresenterWithoutWindow, AFullscreenChangeSdlRefusesIsNotRecorded) {
    // The refusal this test needs comes from SDL video not being up, so this asserts that no
    // earlier test left it initialised; the fixtures' SDL_Quit in TearDown keeps that true.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    test::LogRecorder logs;
    // No renderer and an 8 x 4 canvas: only the window and fullscreen paths are used here.
    SdlRendererPresenter presenter(test::window_sdl_refuses(), nullptr, 8, 4);
    // Each of the three attempted changes must leave the stored mode at Windowed rather than
    // record a mode SDL never entered.
    EXPECT_EQ(test::try_every_fullscreen_change(presenter), std::vector<int>(3, FullscreenMode::Windowed));
    // The filter only switches to Bilinear on entering desktop fullscreen, so it stays Nearest
    // when that switch was refused.
    EXPECT_STREQ(presenter.filter_name(), "Nearest") << "desktop fullscreen never came";
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
                              "SdlRendererPresenter: SDL отказал в смене полноэкранного режима (Video "
                              "subsystem has not been initialized) — режим прежний"))
        << logs.dump();
}

// The test parameter is the SDL render driver name passed to test::render_driver_index.
class SdlRendererPresenterTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // Missing video support skips the test rather than failing it, and so do the window and
        // renderer checks below.
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        window_ = SDL_CreateWindow("presenter", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600,
                                   SDL_WINDOW_SHOWN);
        if (window_ == nullptr) GTEST_SKIP() << "no window on this video driver: " << SDL_GetError();
        // A negative index means this SDL build has no such driver, which leads to the skip below.
        const int driver = test::render_driver_index(GetParam());
        renderer_ = driver >= 0 ? SDL_CreateRenderer(window_, driver, 0) : nullptr;
        if (renderer_ == nullptr)
            GTEST_SKIP() << "no '" << GetParam() << "' renderer here: " << SDL_GetError();
        // With a 320 x 200 logical size in an 800 x 600 window, the scale is min(800/320, 600/200)
        // = 2.5. That gives an 800 x 500 picture with 50 spare rows above and below, which the
        // expected pixel boxes and coordinates below rely on.
        SDL_RenderSetLogicalSize(renderer_, kCanvasWidth, kCanvasHeight);
        presenter_ = std::make_unique<SdlRendererPresenter>(window_, renderer_, kCanvasWidth, kCanvasHeight);
    }

    void TearDown() override {
        // The presenter is destroyed first, while the renderer and window it was built over still
        // exist.
        presenter_.reset();
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        // Quitting after every test lets the next SetUp, and the test that asserts SDL video is
        // down, start from an uninitialised SDL.
        SDL_Quit();
    }

    // Fills the whole frame with one pixel value.
    void fill_frame(std::uint32_t value) {
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(presenter_->lock_frame(&pixels, &pitch));
        // The pitch may be wider than 320 * 4 bytes because of row padding, so rows are stepped by
        // pitch and never by width.
        ASSERT_GE(pitch, kCanvasWidth * 4);
        for (int y = 0; y < kCanvasHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < kCanvasWidth; ++x)
                row[x] = value;
        }
        // The capture tests show that a locked unlock is where the presenter hands the written
        // pixels on.
        presenter_->unlock_frame();
    }

    // The whole window read back, with the sentinel wherever the renderer's viewport does not reach.
    std::vector<std::uint32_t> read_window(int* width, int* height) {
        presenter_->output_size(width, height);
        // Prefilled with the sentinel so that letterbox areas the renderer never wrote stay
        // recognisable.
        std::vector<std::uint32_t> pixels(
            static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height), kUntouched);
        const SDL_Rect all{0, 0, *width, *height};
        // The pitch is width * 4 because ARGB8888 uses four bytes per pixel.
        EXPECT_EQ(SDL_RenderReadPixels(renderer_, &all, SDL_PIXELFORMAT_ARGB8888, pixels.data(), *width * 4),
                  0)
            << SDL_GetError();
        return pixels;
    }

    // Returns the box covered by the frame colour; clearing to opaque black first means only the
    // drawn frame can match. PixelBox is read as x, y, width, height and matching count, as in {0,
    // 50, 800, 500, 800 * 500}.
    PixelBox frame_box_on_screen() {
        presenter_->clear(0xff000000u);
        // The frame texture must exist before fill_frame can lock it.
        presenter_->ensure_frame(kCanvasWidth, kCanvasHeight);
        fill_frame(kFramePixel);
        presenter_->draw_frame();
        int width = 0;
        int height = 0;
        const auto pixels = read_window(&width, &height);
        return find_pixels(pixels, width, height, kFramePixel);
    }

    SDL_ScaleMode scale_mode(SDL_Texture* texture) {
        // Starting from Best, which no assertion expects, makes a failed query show up as a
        // mismatch.
        SDL_ScaleMode mode = SDL_ScaleModeBest;
        SDL_GetTextureScaleMode(texture, &mode);
        return mode;
    }

    // The guard sets test::kPlainWindowSurface to "0"; as a member it is set up before SetUp
    // creates the window.
    test::EnvGuard plain_surface_{test::kPlainWindowSurface, "0"};
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<SdlRendererPresenter> presenter_;
};

TEST_P(SdlRendererPresenterTest, LetterboxesAndScalesTheFrame) {
    struct Case {
        int window_width;
        int window_height;
        bool integer;
        // The expected on-screen box, with its count of matching pixels.
        PixelBox frame;
    };
    // The offscreen driver's GL surface keeps the size the window was created with, so every case fits
    // inside 800 x 600.
    const Case cases[] = {
        {800, 600, false, {0, 50, 800, 500, 800L * 500}},  {800, 600, true, {80, 100, 640, 400, 640L * 400}},
        {640, 600, false, {0, 100, 640, 400, 640L * 400}}, {660, 600, true, {10, 100, 640, 400, 640L * 400}},
        {700, 500, true, {30, 50, 640, 400, 640L * 400}},  {480, 600, false, {0, 150, 480, 300, 480L * 300}},
        {480, 600, true, {80, 200, 320, 200, 320L * 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.window_width << "x" << c.window_height << " integer " << c.integer);
        SDL_SetWindowSize(window_, c.window_width, c.window_height);
        // toggle_integer_scale flips the setting, so it is called only when the current state
        // differs from the case.
        if (presenter_->integer_scale() != c.integer) presenter_->toggle_integer_scale();
        ASSERT_EQ(presenter_->integer_scale(), c.integer);
        EXPECT_EQ(frame_box_on_screen(), c.frame);
    }
}

TEST_P(SdlRendererPresenterTest, ColourWordsHaveRedInTheLowByte) {
    // The clear colour 10, 20, 30 reads back as 0x0a141e below, and the blend and the untouched
    // checks use it.
    presenter_->clear(color_word(10, 20, 30));
    const Primitive items[] = {
        {PrimitiveKind::FillRect, 0, 0, 10, 10, color_word(200, 0, 0), BlendMode::None},
        {PrimitiveKind::FillRect, 10, 0, 10, 10, color_word(0, 0, 200), BlendMode::None},
        // Half-transparent white blended over the clear colour.
        {PrimitiveKind::FillRect, 20, 0, 10, 10, color_word(255, 255, 255, 128), BlendMode::Blend},
        // The same without blending is copied as is (alpha dropped on the opaque window).
        {PrimitiveKind::FillRect, 30, 0, 10, 10, color_word(255, 255, 255, 128), BlendMode::None},
        {PrimitiveKind::Line, 0, 20, 39, 20, color_word(0, 255, 0), BlendMode::None},
        {PrimitiveKind::Point, 5, 30, 0, 0, color_word(255, 255, 0), BlendMode::None},
        {PrimitiveKind::OutlineRect, 0, 40, 10, 10, color_word(0, 255, 255), BlendMode::None},
        // A queued pixel blit has no meaning for this presenter and is skipped.
        {PrimitiveKind::PixelBlit, 0, 60, 10, 10, 0xffffffffu, BlendMode::None},
    };
    presenter_->draw_primitives(items, std::size(items));

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kCanvasWidth) * kCanvasHeight, kUntouched);
    // Logical 320 x 200 in 800 x 600 is a scale of 2.5 with the picture starting 50 rows down.
    auto at = [&](int x, int y) {
        // Logical x maps to window x * 2.5, and y to 50 + y * 2.5; the +1 samples inside the
        // 2.5-pixel cell away from its rounded edges. For example, (5, 5) reads window pixel (13,
        // 63).
        const SDL_Rect one{x * 5 / 2 + 1, 50 + y * 5 / 2 + 1, 1, 1};
        std::uint32_t value = kUntouched;
        EXPECT_EQ(SDL_RenderReadPixels(renderer_, &one, SDL_PIXELFORMAT_ARGB8888, &value, 4), 0);
        // Alpha is masked off, so the checks compare colour only.
        return value & 0x00ffffffu;
    };
    EXPECT_EQ(at(5, 5), 0xc80000u);
    EXPECT_EQ(at(15, 5), 0x0000c8u);
    const std::uint32_t blended = at(25, 5);
    // Alpha 128 mixes white over the clear colour: red 10 + 245 * 128 / 255 = 132 and blue 30 +
    // 225 * 128 / 255 = 142, with 2 levels of tolerance for renderer rounding.
    EXPECT_NEAR(test::red_of(blended), 10 + (255 - 10) * 128 / 255, 2);
    EXPECT_NEAR(test::blue_of(blended), 30 + (255 - 30) * 128 / 255, 2);
    EXPECT_EQ(at(35, 5), 0xffffffu);
    EXPECT_EQ(at(20, 20), 0x00ff00u);
    EXPECT_EQ(at(5, 30), 0xffff00u);
    EXPECT_EQ(at(0, 45), 0x00ffffu);  // left edge of the outline
    EXPECT_EQ(at(5, 45), 0x0a141eu);  // its inside stays clear
    EXPECT_EQ(at(5, 65), 0x0a141eu);  // the skipped blit
}

TEST_P(SdlRendererPresenterTest, CaptureDestinationIsFilledOnceAtTheNextLockedUnlock) {
    presenter_->ensure_frame(kCanvasWidth, kCanvasHeight);
    std::vector<std::uint32_t> capture(static_cast<std::size_t>(kCanvasWidth) * kCanvasHeight, kUntouched);
    // The destination's pitch is given in bytes: 320 pixels * 4.
    presenter_->set_frame_source(capture.data(), kCanvasWidth * 4);

    // An unlock without a lock keeps the destination for later.
    presenter_->unlock_frame();
    EXPECT_EQ(capture.front(), kUntouched);

    fill_frame(0xff112233u);
    // The first locked unlock copies every one of the 320 * 200 pixels into the destination.
    EXPECT_EQ(find_pixels(capture, kCanvasWidth, kCanvasHeight, 0xff112233u).count,
              kCanvasWidth * kCanvasHeight);

    // A second lock and unlock leaves the earlier capture in place, so the destination is used
    // once only.
    fill_frame(0xff445566u);
    EXPECT_EQ(find_pixels(capture, kCanvasWidth, kCanvasHeight, 0xff112233u).count,
              kCanvasWidth * kCanvasHeight);
}

TEST_P(SdlRendererPresenterTest, CaptureCopiesAtMostThePitchOfEachRow) {
    presenter_->ensure_frame(kCanvasWidth, kCanvasHeight);
    // A 3-pixel destination pitch, far narrower than a 320-pixel frame row.
    const int pitch_pixels = 3;
    // One element past the 200 rows of 3 stays as a sentinel to catch any copy beyond the pitch.
    std::vector<std::uint32_t> capture(static_cast<std::size_t>(pitch_pixels) * kCanvasHeight + 1,
                                       kUntouched);
    presenter_->set_frame_source(capture.data(), pitch_pixels * 4);
    fill_frame(0xff010203u);
    // 200 rows * 3 pixels = 600 elements must all hold the frame colour.
    for (int i = 0; i < pitch_pixels * kCanvasHeight; ++i)
        ASSERT_EQ(capture[i], 0xff010203u) << i;
    EXPECT_EQ(capture.back(), kUntouched);
}

TEST_P(SdlRendererPresenterTest, EnsureFrameKeepsTheTextureForTheSameSize) {
    presenter_->ensure_frame(kCanvasWidth, kCanvasHeight);
    fill_frame(kFramePixel);
    // A repeated size and the zero-width and negative-height requests must all leave the filled
    // texture alone; otherwise the full 800 x 500 green box below would not appear.
    presenter_->ensure_frame(kCanvasWidth, kCanvasHeight);
    presenter_->ensure_frame(0, kCanvasHeight);
    presenter_->ensure_frame(kCanvasWidth, -4);
    presenter_->clear(0xff000000u);
    presenter_->draw_frame();
    int width = 0;
    int height = 0;
    const auto pixels = read_window(&width, &height);
    EXPECT_EQ(find_pixels(pixels, width, height, kFramePixel), (PixelBox{0, 50, 800, 500, 800L * 500}));
}

TEST_P(SdlRendererPresenterTest, LockFailsWithoutAFrame) {
    // Non-null garbage values prove that a failed lock resets both outputs.
    void* pixels = reinterpret_cast<void*>(1);
    int pitch = 7;
    EXPECT_FALSE(presenter_->lock_frame(&pixels, &pitch));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(pitch, 0);
    // With no frame, unlock and draw are still called; the test only needs them to return.
    presenter_->unlock_frame();
    presenter_->draw_frame();
}

TEST_P(SdlRendererPresenterTest, FullscreenPicksTheFilterUntilOneIsChosen) {
    // Until a filter is chosen, desktop fullscreen selects Bilinear and the other modes select
    // Nearest.
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    presenter_->toggle_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Desktop);
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    // filter_kind reports 1 alongside "Bilinear" and 0 alongside "Nearest".
    EXPECT_EQ(presenter_->filter_kind(), 1);
    presenter_->toggle_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Windowed);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    EXPECT_EQ(presenter_->filter_kind(), 0);

    presenter_->toggle_exclusive_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Exclusive);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    // From exclusive, the desktop toggle goes to desktop fullscreen, not to windowed.
    presenter_->toggle_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Desktop);
    presenter_->toggle_exclusive_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Exclusive);
    presenter_->toggle_exclusive_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Windowed);

    // Cycling does not count as a choice.
    presenter_->cycle_filter();
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");

    // set_filter is a choice: from here on, mode changes keep whatever filter is current,
    // including one reached later by cycling.
    presenter_->set_filter(FilterKind::Nearest);
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    presenter_->cycle_filter();
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");

    // Asking for Fsr on this presenter lands on Bilinear.
    presenter_->set_filter(FilterKind::Fsr);
    EXPECT_EQ(presenter_->filter_kind(), 1);
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
}

TEST_P(SdlRendererPresenterTest, FullscreenModesReachTheWindow) {
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so masking with it
    // separates desktop (both bits) from exclusive (only SDL_WINDOW_FULLSCREEN) from windowed
    // (neither).
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    presenter_->set_fullscreen_mode(FullscreenMode::Exclusive);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN);
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    // Unknown modes are stored and do nothing else.
    presenter_->set_fullscreen_mode(7);
    EXPECT_EQ(presenter_->fullscreen_mode(), 7);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
}

TEST_P(SdlRendererPresenterTest, TrackedTexturesFollowTheFilter) {
    // The texture is created and destroyed by the test; the presenter only tracks it.
    SDL_Texture* sdl_texture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 16, 16);
    ASSERT_NE(sdl_texture, nullptr);
    Texture texture{sdl_texture, TextureFormat::Argb8888, 16, 16};

    presenter_->cycle_filter();  // bilinear
    // Tracking with true applies the current filter at once; the filter is Bilinear after the one
    // cycle.
    presenter_->track_texture(&texture, true);
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeLinear);
    presenter_->cycle_filter();
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeNearest);
    // No filter has been chosen, so entering desktop fullscreen switches to Bilinear and updates
    // the tracked texture.
    presenter_->toggle_fullscreen();
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeLinear);

    presenter_->untrack_texture(&texture);
    presenter_->cycle_filter();
    // Once untracked, the texture keeps Linear although the presenter's filter has cycled to
    // Nearest.
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeLinear);
    presenter_->track_texture(&texture, true);
    // Tracking again applies the now-current Nearest.
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeNearest);
    presenter_->track_texture(&texture, false);
    presenter_->cycle_filter();
    // After tracking with false, a cycle to Bilinear leaves the texture at Nearest.
    EXPECT_EQ(scale_mode(sdl_texture), SDL_ScaleModeNearest);
    // A null texture must be accepted without effect.
    presenter_->track_texture(nullptr, true);
    SDL_DestroyTexture(sdl_texture);
}

TEST_P(SdlRendererPresenterTest, CoordinatesMapBetweenWindowAndCanvas) {
    int lx = -1;
    int ly = -1;
    // (400 - 0) / 2.5 = 160 and (300 - 50) / 2.5 = 100.
    presenter_->window_to_logical(400, 300, &lx, &ly);
    EXPECT_EQ(lx, 160);
    EXPECT_EQ(ly, 100);
    presenter_->window_to_logical(2, 52, &lx, &ly);  // 0.8, 0.8 truncates to 0, 0
    EXPECT_EQ(lx, 0);
    EXPECT_EQ(ly, 0);
    int wx = -1;
    int wy = -1;
    presenter_->logical_to_window(0, 0, &wx, &wy);
    EXPECT_EQ(wx, 0);
    EXPECT_EQ(wy, 50);
    // 320 * 2.5 = 800 and 50 + 200 * 2.5 = 550: the canvas's far corner maps to the picture's
    // outer edge.
    presenter_->logical_to_window(320, 200, &wx, &wy);
    EXPECT_EQ(wx, 800);
    EXPECT_EQ(wy, 550);

    int w = 0;
    int h = 0;
    presenter_->logical_size(&w, &h);
    EXPECT_EQ(w, kCanvasWidth);
    EXPECT_EQ(h, kCanvasHeight);
    presenter_->output_size(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

TEST_P(SdlRendererPresenterTest, RefusesShaderPacks) {
    test::LogRecorder log;
    // The call returns false and logs the warning below.
    EXPECT_FALSE(presenter_->load_shader_pack("/tmp/any.glslp"));
    EXPECT_TRUE(log.contains(
        LogLevel::Warning,
        "SdlRendererPresenter: пользовательские шейдеры (.glslp) недоступны — нужен GL-презентер "
        "(--renderer auto/hardware)"))
        << log.dump();
}

// The name generator makes the test names end in the driver name, such as /software or /opengl.
INSTANTIATE_TEST_SUITE_P(RenderDrivers, SdlRendererPresenterTest, ::testing::Values("software", "opengl"),
                         [](const auto& info) { return std::string(info.param); });

// SDL's software renderer with a window as large as the canvas: the window's surface keeps its picture
// between presents. A marker put straight into that surface where the frame did not change shows
// whether a present drew the frame whole or only the rectangles taken in.
class SoftwareFramePartsTest : public ::testing::Test {
  protected:
    // The 64 x 48 canvas in a window of the same size maps one canvas pixel to one window pixel,
    // which at() and kSpot rely on.
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    static constexpr std::uint32_t kGrey = 0xff808080u;
    static constexpr std::uint32_t kGreen = 0xff00c000u;
    static constexpr std::uint32_t kMarker = 0xff0000ffu;
    static constexpr std::uint32_t kClear = color_word(10, 20, 30);
    // kClear as it reads back through ARGB8888, with full alpha.
    static constexpr std::uint32_t kClearShown = 0xff0a141eu;
    // Read by take() as x, y, w, h: 10 x 6 pixels at (8, 8), away from kSpot.
    static constexpr Rect kPart{8, 8, 10, 6};
    // Where the marker goes: the grey frame's, in both window sizes.
    static constexpr int kSpot = 5;

    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        if (test::render_driver_index("software") < 0) GTEST_SKIP() << "no software renderer in this SDL";
    }

    void TearDown() override {
        close();
        SDL_Quit();
    }

    // A window of this size over the canvas, showing the grey frame whole.
    void open(int window_width, int window_height) {
        // Closing first lets one test open several windows in turn.
        close();
        window_ = SDL_CreateWindow("parts", 0, 0, window_width, window_height, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateRenderer(window_, test::render_driver_index("software"), 0);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        SDL_RenderSetLogicalSize(renderer_, kWidth, kHeight);
        presenter_ = std::make_unique<SdlRendererPresenter>(window_, renderer_, kWidth, kHeight);
        presenter_->ensure_frame(kWidth, kHeight);
        // One whole-frame grey lock and a show leave the window surface holding the complete grey
        // frame before any marker is put in.
        take(Rect{0, 0, kWidth, kHeight}, kGrey, true);
        show();
    }

    void close() {
        presenter_.reset();
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        renderer_ = nullptr;
        window_ = nullptr;
    }

    // Fills a rectangle of the frame, locked alone or with the whole frame; its second pixel of the
    // second row is left transparent, for the clear colour to show through.
    void take(const Rect& rect, std::uint32_t value, bool whole = false) {
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(whole ? presenter_->lock_frame(&pixels, &pitch)
                          : presenter_->lock_frame_rect(rect, &pixels, &pitch));
        auto* first = static_cast<std::uint8_t*>(pixels);
        // A whole-frame lock points at the frame's origin, so the rectangle's offset is added; a
        // rectangle lock already points at the rectangle's corner.
        if (whole)
            first += static_cast<std::ptrdiff_t>(rect.y) * pitch + static_cast<std::ptrdiff_t>(rect.x) * 4;
        for (int y = 0; y < rect.h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(first + static_cast<std::ptrdiff_t>(y) * pitch);
            for (int x = 0; x < rect.w; ++x)
                row[x] = x == 1 && y == 1 ? 0u : value;
        }
        presenter_->unlock_frame();
    }

    void show(bool clear = true) {
        // Leaving out the clear is one of the conditions that the second test shows forces a whole
        // draw.
        if (clear) presenter_->clear(kClear);
        presenter_->draw_frame();
        presenter_->present();
    }

    void mark_window() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        const SDL_Rect spot{kSpot, kSpot, 1, 1};
        // The marker goes into the window surface directly, outside the renderer. Pure blue maps
        // to 0xff0000ff, which equals kMarker on readback.
        SDL_FillRect(surface, &spot, SDL_MapRGB(surface->format, 0, 0, 255));
    }

    std::vector<std::uint32_t> read_window() {
        int width = 0;
        int height = 0;
        presenter_->output_size(&width, &height);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                          kUntouched);
        // A null rectangle reads the whole render target.
        EXPECT_EQ(
            SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4), 0)
            << SDL_GetError();
        return pixels;
    }

    std::uint32_t at(const std::vector<std::uint32_t>& pixels, int x, int y) {
        // Indexes by kWidth, so it is only valid for windows of the canvas width; the second test
        // indexes by the case's own width.
        return pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
    }

    test::EnvGuard plain_surface_{test::kPlainWindowSurface, "0"};
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<SdlRendererPresenter> presenter_;
};

TEST_F(SoftwareFramePartsTest, AFrameChangedInRectanglesIsShownThereAloneAsAWholeFrameWouldShowIt) {
    // open() asserts inside a helper, so its fatal failures must be checked here.
    ASSERT_NO_FATAL_FAILURE(open(kWidth, kHeight));
    mark_window();
    take(kPart, kGreen);
    show();
    const std::vector<std::uint32_t> parts = read_window();
    // The partial draw never reached the marker, so the marker is still there.
    EXPECT_EQ(at(parts, kSpot, kSpot), kMarker) << "drawn where the frame did not change";
    EXPECT_EQ(test::find_pixels(parts, kWidth, kHeight, kGreen),
              (test::PixelBox{kPart.x, kPart.y, kPart.w, kPart.h, kPart.w * kPart.h - 1}));
    EXPECT_EQ(at(parts, kPart.x + 1, kPart.y + 1), kClearShown);
    // Two clear pixels: the rectangle's transparent (9, 9), and (1, 1) of the grey frame from
    // open().
    EXPECT_EQ(test::find_pixels(parts, kWidth, kHeight, kClearShown).count, 2) << "the frame's corner too";

    // The same frame drawn whole gives the same picture, but for the marker.
    presenter_->redraw_whole();
    show();
    std::vector<std::uint32_t> whole = read_window();
    EXPECT_EQ(at(whole, kSpot, kSpot), kGrey);
    // Putting the marker back into the whole picture must make it identical to the partial one.
    whole[static_cast<std::size_t>(kSpot) * kWidth + kSpot] = kMarker;
    EXPECT_EQ(whole, parts);

    // Nothing taken in: nothing drawn, and the window keeps its picture.
    mark_window();
    show();
    EXPECT_EQ(at(read_window(), kSpot, kSpot), kMarker);
}

TEST_F(SoftwareFramePartsTest, AFrameIsDrawnWholeWhenThePictureWasMoreOrTheWindowWantsIt) {
    // A red square at (40, 30), clear of both kPart and kSpot, so any red left after a later show
    // means the whole frame was not redrawn.
    const Primitive shape{PrimitiveKind::FillRect, 40, 30, 4, 4, color_word(255, 0, 0), BlendMode::None};
    struct Case {
        const char* what;
        int window_width;
        int window_height;
        std::function<void()> before;  // after the grey frame is shown and the window marked
        bool whole_lock;
        bool clear;
    };
    // Every case must lead to a whole draw: the grey frame covers the marker at kSpot, and no red
    // from the shape is left.
    const Case cases[] = {
        {"a shape over the last picture", kWidth, kHeight,
         [&] {
             presenter_->clear(kClear);
             presenter_->draw_frame();
             presenter_->draw_primitives(&shape, 1);
             presenter_->present();
             mark_window();
         },
         false, true},
        {"something drawn over the window first", kWidth, kHeight, [&] { presenter_->draw_over(); }, false,
         true},
        {"the window wants all of it", kWidth, kHeight, [&] { presenter_->redraw_whole(); }, false, true},
        {"the whole frame taken in", kWidth, kHeight, [] {}, true, true},
        {"no clear asked for", kWidth, kHeight, [] {}, false, false},
        {"a window twice the canvas", kWidth * 2, kHeight * 2, [] {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open(c.window_width, c.window_height));
        mark_window();
        c.before();
        take(kPart, kGreen, c.whole_lock);
        show(c.clear);
        const std::vector<std::uint32_t> pixels = read_window();
        // In the doubled window, window pixel (5, 5) falls on canvas pixel (2, 2), which is still
        // grey.
        EXPECT_EQ(pixels[static_cast<std::size_t>(kSpot) * c.window_width + kSpot], kGrey);
        EXPECT_EQ(test::find_pixels(pixels, c.window_width, c.window_height, 0xffff0000u).count, 0)
            << "the shape stays";
    }
}

}  // namespace
}  // namespace velkoran
