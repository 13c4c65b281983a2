#include "backends/graphics/gl_presenter.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/gl_program.h"
#include "backends/graphics/gl_program_cache.h"
#include "backends/graphics/gl_shaders.h"
#include "platform/zeroed_pages.h"
#include "support/env_guard.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::find_pixels;
using test::GlProfile;
using test::LogRecorder;
using test::PixelBox;

constexpr std::uint32_t kBlack = 0xff000000u;

struct ViewportCase {
    int frame_w, frame_h, drawable_w, drawable_h;
    bool integer;
    Rect expected;
};

TEST(ComputeViewport, LetterboxesAndScalesByWholeFactors) {
    const ViewportCase cases[] = {
        {800, 600, 1920, 1080, false, {240, 0, 1440, 1080}},  // scale 1.8
        {800, 600, 1920, 1080, true, {560, 240, 800, 600}},   // floor(1.8) = 1
        {800, 600, 640, 480, true, {0, 0, 640, 480}},         // at least 1, clamped to the drawable
        {800, 600, 640, 480, false, {0, 0, 640, 480}},        // 0.8
        {800, 600, 801, 600, false, {0, 0, 800, 600}},        // (801 - 800) / 2 = 0
        {800, 600, 1600, 1300, true, {0, 50, 1600, 1200}},    // exactly 2
        {320, 200, 1000, 1000, false, {0, 187, 1000, 625}},   // 3.125
        {320, 200, 1000, 1000, true, {20, 200, 960, 600}},    // 3
        {4, 2, 5, 100, false, {0, 48, 5, 3}},                 // 2.5 rounds away from zero
        {0, 600, 1920, 1080, false, {0, 0, 1920, 1080}},      // no frame yet: the whole drawable
        {800, 0, 1920, 1080, true, {0, 0, 1920, 1080}},
        {800, 600, 0, 1080, false, {0, 0, 0, 1080}},  // no drawable
        {800, 600, 1920, -5, false, {0, 0, 1920, -5}},
    };
    for (const ViewportCase& c : cases) {
        const Rect r = compute_viewport(c.frame_w, c.frame_h, c.drawable_w, c.drawable_h, c.integer);
        EXPECT_EQ(r.x, c.expected.x) << c.frame_w << "x" << c.frame_h << " in " << c.drawable_w << "x"
                                     << c.drawable_h << (c.integer ? " integer" : "");
        EXPECT_EQ(r.y, c.expected.y) << c.frame_w << "x" << c.frame_h << " in " << c.drawable_w << "x"
                                     << c.drawable_h;
        EXPECT_EQ(r.w, c.expected.w) << c.frame_w << "x" << c.frame_h << " in " << c.drawable_w << "x"
                                     << c.drawable_h;
        EXPECT_EQ(r.h, c.expected.h) << c.frame_w << "x" << c.frame_h << " in " << c.drawable_w << "x"
                                     << c.drawable_h;
    }
}

// Without a window nothing reaches GL, but the CPU frame and its capture still work.
TEST(GlPresenterWithoutGl, CaptureTargetIsFilledByTheNextUnlockOnly) {
    GlPresenter presenter(nullptr, 8, 4, nullptr);
    EXPECT_FALSE(presenter.ready());

    void* pixels = reinterpret_cast<void*>(1);
    int pitch = -1;
    EXPECT_FALSE(presenter.lock_frame(&pixels, &pitch));  // no frame yet
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(pitch, 0);

    presenter.ensure_frame(4, 3);
    ASSERT_TRUE(presenter.lock_frame(&pixels, &pitch));
    ASSERT_EQ(pitch, 16);
    auto* words = static_cast<std::uint32_t*>(pixels);
    for (int i = 0; i < 12; ++i)
        words[i] = 0xff000000u | static_cast<std::uint32_t>(i);

    // Rows of 3 pixels in a 5-pixel pitch: each row gets its first 12 bytes, the rest stays untouched.
    std::vector<std::uint32_t> capture(15, 0xdeadbeefu);
    presenter.set_frame_source(capture.data(), 20);
    presenter.unlock_frame();
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 5; ++x) {
            const std::uint32_t expected =
                x < 4 ? (0xff000000u | static_cast<std::uint32_t>(row * 4 + x)) : 0xdeadbeefu;
            EXPECT_EQ(capture[row * 5 + x], expected) << "row " << row << " x " << x;
        }
    }

    // Served once: a later frame leaves the capture alone.
    std::fill(capture.begin(), capture.end(), 0u);
    ASSERT_TRUE(presenter.lock_frame(&pixels, &pitch));
    presenter.unlock_frame();
    EXPECT_EQ(std::count(capture.begin(), capture.end(), 0u), 15);

    // The same size again while no frame texture exists clears the pixels.
    presenter.ensure_frame(4, 3);
    ASSERT_TRUE(presenter.lock_frame(&pixels, &pitch));
    EXPECT_EQ(static_cast<std::uint32_t*>(pixels)[5], 0u);
    presenter.unlock_frame();

    // A larger frame (in huge pages) and a smaller one again start black, every pixel.
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{4, 3}}) {
        presenter.ensure_frame(w, h);
        ASSERT_TRUE(presenter.lock_frame(&pixels, &pitch));
        ASSERT_EQ(pitch, w * 4);
        const auto* frame = static_cast<const std::uint32_t*>(pixels);
        EXPECT_EQ(std::count(frame, frame + w * h, 0u), w * h) << w << "x" << h;
        std::fill(static_cast<std::uint32_t*>(pixels), static_cast<std::uint32_t*>(pixels) + w * h,
                  0xffffffffu);
        presenter.unlock_frame();
    }

    // Nothing drawn, nothing filtered without GL; the filter setting waits for a ready presenter.
    presenter.set_filter(FilterKind::Bilinear);
    EXPECT_EQ(presenter.filter_kind(), 0);
    presenter.set_fullscreen_mode(FullscreenMode::Desktop);
    EXPECT_EQ(presenter.fullscreen_mode(), FullscreenMode::Desktop);
    EXPECT_FALSE(presenter.load_shader_pack(""));
}

TEST(GlPresenterWithoutGl, AFullscreenChangeSdlRefusesIsNotRecorded) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    LogRecorder logs;
    GlPresenter presenter(test::window_sdl_refuses(), 8, 4, nullptr);
    ASSERT_FALSE(presenter.ready());
    EXPECT_EQ(test::try_every_fullscreen_change(presenter), std::vector<int>(3, FullscreenMode::Windowed));
    EXPECT_EQ(presenter.selected_filter(), FilterKind::Nearest) << "desktop fullscreen never came";
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
                              "GlPresenter: SDL отказал в смене полноэкранного режима (Video subsystem has "
                              "not been initialized) — режим прежний"))
        << logs.dump();
}

// A real window with an OpenGL (or OpenGL ES) context of the presenter's own.
class GlPresenterTest : public ::testing::TestWithParam<GlProfile> {
  protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        video_started_ = true;
        const std::string reason = test::gl_context_unavailable(GetParam());
        if (!reason.empty()) GTEST_SKIP() << reason;
    }

    void TearDown() override {
        close();
        if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Opens a window_w x window_h window (the drawable never changes size on the offscreen driver) with a
    // presenter for a canvas_w x canvas_h canvas.
    bool open(int window_w, int window_h, int canvas_w, int canvas_h) {
        close();
        test::request_gl_profile(GetParam());
        window_ = SDL_CreateWindow("gl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_w, window_h,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (window_ == nullptr) {
            ADD_FAILURE() << SDL_GetError();
            return false;
        }
        presenter_ = std::make_unique<GlPresenter>(window_, canvas_w, canvas_h, nullptr);
        EXPECT_TRUE(presenter_->ready()) << log_.dump();
        EXPECT_EQ(presenter_->gles(), GetParam() == GlProfile::Es);
        return presenter_->ready();
    }

    void close() {
        presenter_.reset();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        window_ = nullptr;
    }

    // Fills the frame through the lock, pixel by pixel from fill(x, y), and uploads it.
    template <typename Fill>
    void fill_frame(int w, int h, Fill fill) {
        presenter_->ensure_frame(w, h);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(presenter_->lock_frame(&pixels, &pitch));
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < w; ++x)
                row[x] = fill(x, y);
        }
        presenter_->unlock_frame();
    }

    std::vector<std::uint32_t> draw_and_read(int* w, int* h) {
        presenter_->clear(kBlack);
        presenter_->draw_frame();
        presenter_->output_size(w, h);
        return test::read_drawable(*w, *h);
    }

    LogRecorder log_;
    bool video_started_ = false;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<GlPresenter> presenter_;
};

TEST_P(GlPresenterTest, FrameShowsUprightWithItsBytesInBgraOrder) {
    ASSERT_TRUE(open(64, 48, 64, 48));
    // ARGB words: in memory each pixel is blue, green, red, alpha.
    constexpr std::uint32_t kTopLeft = 0xff102030u;
    constexpr std::uint32_t kTopRight = 0xff405060u;
    constexpr std::uint32_t kBottomLeft = 0xff708090u;
    constexpr std::uint32_t kBottomRight = 0xffa0b0c0u;
    fill_frame(64, 48, [](int x, int y) {
        if (y < 24) return x < 32 ? kTopLeft : kTopRight;
        return x < 32 ? kBottomLeft : kBottomRight;
    });
    int w = 0;
    int h = 0;
    const auto pixels = draw_and_read(&w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    EXPECT_EQ(find_pixels(pixels, w, h, kTopLeft), (PixelBox{0, 0, 32, 24, 32 * 24}));
    EXPECT_EQ(find_pixels(pixels, w, h, kTopRight), (PixelBox{32, 0, 32, 24, 32 * 24}));
    EXPECT_EQ(find_pixels(pixels, w, h, kBottomLeft), (PixelBox{0, 24, 32, 24, 32 * 24}));
    EXPECT_EQ(find_pixels(pixels, w, h, kBottomRight), (PixelBox{32, 24, 32, 24, 32 * 24}));
}

// The warm-up draws nothing into the window (which may still be about to change its size: some drivers
// would keep the buffers such a draw found for the first frame at the new size), nor into the first frame.
TEST_P(GlPresenterTest, FirstFrameAfterAWarmUpReadsBackAsWithoutIt) {
    // A letterboxed window, so the bars show whether the warm-up's draw leaked into the first frame.
    constexpr int kWindowW = 200;
    constexpr int kWindowH = 100;
    constexpr int kCanvasW = 80;
    constexpr int kCanvasH = 60;
    // The first frame after a warm-up at warm_w x warm_h (none at 0).
    const auto first_frame = [&](int warm_w, int warm_h) {
        std::vector<std::uint32_t> pixels;
        if (!open(kWindowW, kWindowH, kCanvasW, kCanvasH)) return pixels;
        constexpr std::uint32_t kCleared = 0xff302010u;  // red in the low byte
        presenter_->clear(kCleared);
        presenter_->warm_up(warm_w, warm_h);
        const std::vector<std::uint32_t> window = test::read_drawable(kWindowW, kWindowH);
        EXPECT_EQ(std::count(window.begin(), window.end(), 0xff102030u), kWindowW * kWindowH)
            << "the window as cleared";
        fill_frame(kCanvasW, kCanvasH, [](int x, int y) {
            return 0xff000040u | static_cast<std::uint32_t>(x * 3) << 16 |
                   static_cast<std::uint32_t>(y * 4) << 8;
        });
        int w = 0;
        int h = 0;
        pixels = draw_and_read(&w, &h);
        return pixels;
    };
    const std::vector<std::uint32_t> cold = first_frame(0, 0);
    ASSERT_FALSE(cold.empty());
    EXPECT_EQ(first_frame(kCanvasW, kCanvasH), cold);
    // A warm-up at another size than the game's frame turns out the same picture.
    EXPECT_EQ(first_frame(kCanvasW / 2, kCanvasH / 2), cold);
}

// Only a windowed frame at the window's own size, which the window takes whole by a blit, covers every
// pixel of it; a clear is left out under no other.
TEST_P(GlPresenterTest, AFrameFillsTheWindowOnlyAtItsOwnSize) {
    struct Case {
        const char* name;
        int window_w, window_h, frame_w, frame_h;
        bool integer;
        bool fills;
    };
    const Case cases[] = {
        {"its own size", 80, 60, 80, 60, false, true},
        {"letterboxed", 200, 100, 80, 60, false, false},
        {"scaled up whole", 160, 120, 80, 60, false, false},
        {"at one pixel a pixel in a larger window", 160, 120, 80, 60, true, false},
        {"larger than the window", 64, 48, 80, 60, false, false},
        {"no frame", 80, 60, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(c.window_w, c.window_h, 80, 60));
        if (c.integer) presenter_->toggle_integer_scale();
        // OpenGL ES draws the frame through a program, whose quad covers the window as well but is not
        // the copy that waited.
        EXPECT_EQ(presenter_->frame_fills_window(c.frame_w, c.frame_h), c.fills && !presenter_->gles());
    }
}

// The memory made ahead of the window serves the first frame of its size only, and never a frame of
// another size (whatever its bytes), nor one already drawn.
TEST_P(GlPresenterTest, AFrameMadeAheadServesTheFirstFrameOfItsSize) {
    struct Case {
        const char* name;
        int ahead_w, ahead_h;
        int frame_w, frame_h;
        bool after_a_frame;
        bool taken;
    };
    const Case cases[] = {
        {"its size", 80, 60, 80, 60, false, true},
        {"as many bytes, turned", 60, 80, 80, 60, false, false},
        {"smaller", 40, 30, 80, 60, false, false},
        {"given once a frame was made", 80, 60, 80, 60, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open(80, 60, 80, 60));
        if (c.after_a_frame) presenter_->ensure_frame(c.frame_w, c.frame_h);
        ZeroedPages pages(static_cast<std::size_t>(c.ahead_w) * static_cast<std::size_t>(c.ahead_h) * 4);
        const void* made = pages.data();
        presenter_->take_frame_ahead(std::move(pages), c.ahead_w, c.ahead_h);
        fill_frame(c.frame_w, c.frame_h,
                   [](int x, int y) { return 0xff000000u | static_cast<std::uint32_t>(x + y); });
        int w = 0;
        int h = 0;
        const std::uint32_t* words = presenter_->frame_words(&w, &h);
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(w, c.frame_w);
        EXPECT_EQ(h, c.frame_h);
        EXPECT_EQ(words == made, c.taken);
        EXPECT_EQ(words[static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(w) + (w - 1)],
                  0xff000000u | static_cast<std::uint32_t>(w - 1 + h - 1));
    }
}

TEST_P(GlPresenterTest, FrameFillsTheLetterboxWithAndWithoutIntegerScale) {
    struct Case {
        int window_w, window_h, canvas_w, canvas_h;
        bool integer;
        PixelBox expected;  // top-left origin
    };
    const Case cases[] = {
        {1920, 1080, 800, 600, false, {240, 0, 1440, 1080, 1440L * 1080}},
        {1920, 1080, 800, 600, true, {560, 240, 800, 600, 800L * 600}},
        {200, 100, 80, 60, false, {33, 0, 133, 100, 133L * 100}},
        {200, 100, 80, 60, true, {60, 20, 80, 60, 80L * 60}},
        {64, 40, 80, 60, true, {0, 0, 64, 40, 64L * 40}},  // smaller than the frame: squeezed, whole
    };
    constexpr std::uint32_t kFrame = 0xff30c050u;
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.window_w, c.window_h, c.canvas_w, c.canvas_h));
        if (c.integer) presenter_->toggle_integer_scale();
        EXPECT_EQ(presenter_->integer_scale(), c.integer);
        fill_frame(c.canvas_w, c.canvas_h, [](int, int) { return kFrame; });
        int w = 0;
        int h = 0;
        const auto pixels = draw_and_read(&w, &h);
        EXPECT_EQ(find_pixels(pixels, w, h, kFrame), c.expected)
            << c.canvas_w << "x" << c.canvas_h << " in " << c.window_w << "x" << c.window_h
            << (c.integer ? " integer" : "");
        // The bars keep the clear colour.
        EXPECT_EQ(find_pixels(pixels, w, h, kBlack).count, static_cast<long>(w) * h - c.expected.count);
    }
}

// The picture the window system shows while a switch of full screen is made is the frame as the window
// of that size then shows it: upright, in its letterbox, pixel for pixel.
TEST_P(GlPresenterTest, ThePictureOfASwitchIsTheFrameAtTheSizeItGives) {
    const auto quadrants = [](int x, int y) {
        if (y < 24) return x < 32 ? 0xff102030u : 0xff405060u;
        return x < 32 ? 0xff708090u : 0xffa0b0c0u;
    };
    const SDL_Point sizes[] = {{128, 72}, {96, 96}, {64, 48}};
    for (const SDL_Point size : sizes) {
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        ASSERT_TRUE(open(64, 48, 64, 48));
        fill_frame(64, 48, quadrants);
        std::vector<std::uint32_t> picture;
        ASSERT_TRUE(presenter_->frame_picture(size.x, size.y, FullscreenMode::Windowed, picture));
        ASSERT_TRUE(open(size.x, size.y, 64, 48));
        fill_frame(64, 48, quadrants);
        int w = 0;
        int h = 0;
        const auto drawn = draw_and_read(&w, &h);
        ASSERT_EQ(w, size.x);
        ASSERT_EQ(h, size.y);
        EXPECT_TRUE(picture == drawn);
    }
}

TEST_P(GlPresenterTest, OverlayDrawsBlitsUnderShapesAndLinesOverThem) {
    ASSERT_TRUE(open(64, 64, 64, 64));
    fill_frame(64, 64, [](int, int) { return kBlack; });

    constexpr std::uint32_t kRed = color_word(255, 0, 0);
    constexpr std::uint32_t kLineBlue = color_word(0, 0, 200);
    constexpr std::uint32_t kWhiteHalf = color_word(255, 255, 255, 128);
    // A 12 x 4 block, blue in its first four columns and green after them, in rows of 16 pixels padded
    // with magenta.
    constexpr std::uint32_t kBlockBlue = 0xff0000ffu;
    constexpr std::uint32_t kBlockGreen = 0xff00ff00u;
    constexpr std::uint32_t kPadding = 0xffff00ffu;
    std::vector<std::uint32_t> block(16 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x)
            block[y * 16 + x] = x >= 12 ? kPadding : (x < 4 ? kBlockBlue : kBlockGreen);
    }

    std::vector<Primitive> items;
    Primitive fill;  // listed first, still drawn over the blit below it
    fill.kind = PrimitiveKind::FillRect;
    fill.a = 16;
    fill.b = 16;
    fill.c = 8;
    fill.d = 8;
    fill.color = kRed;
    items.push_back(fill);
    Primitive blit;  // columns 6 to 9 of the block (green, and so are their neighbours), 32 x 32 at (8, 8)
    blit.kind = PrimitiveKind::PixelBlit;
    blit.a = 8;
    blit.b = 8;
    blit.c = 32;
    blit.d = 32;
    blit.color = 0xffffffffu;
    blit.pixels = block.data();
    blit.pixel_width = 12;
    blit.pixel_height = 4;
    blit.pitch = 16 * 4;
    blit.src_x = 6;
    blit.src_y = 0;
    blit.src_w = 4;
    blit.src_h = 4;
    items.push_back(blit);
    Primitive line;  // a line across the red square, over it
    line.kind = PrimitiveKind::Line;
    line.a = 0;
    line.b = 20;
    line.c = 64;
    line.d = 20;
    line.color = kLineBlue;
    items.push_back(line);
    Primitive half;  // blended whatever its blend mode says
    half.kind = PrimitiveKind::FillRect;
    half.a = 48;
    half.b = 48;
    half.c = 8;
    half.d = 8;
    half.color = kWhiteHalf;
    half.blend = BlendMode::None;
    items.push_back(half);
    Primitive point;
    point.kind = PrimitiveKind::Point;
    point.a = 60;
    point.b = 2;
    point.color = kRed;
    items.push_back(point);

    presenter_->clear(kBlack);
    presenter_->draw_frame();
    presenter_->draw_primitives(items.data(), items.size());
    const auto pixels = test::read_drawable(64, 64);
    const auto at = [&pixels](int x, int y) { return pixels[static_cast<std::size_t>(y) * 64 + x]; };

    EXPECT_EQ(find_pixels(pixels, 64, 64, kPadding).count, 0) << "padding of the pitch was drawn";
    EXPECT_EQ(find_pixels(pixels, 64, 64, kBlockBlue).count, 0) << "only the source rectangle is drawn";
    const PixelBox green = find_pixels(pixels, 64, 64, kBlockGreen);
    EXPECT_EQ(green.left, 8);
    EXPECT_EQ(green.top, 8);
    EXPECT_EQ(green.width, 32);
    EXPECT_EQ(green.height, 32);
    EXPECT_EQ(at(20, 17), 0xffff0000u) << "the filled rectangle lies over the blit";
    EXPECT_EQ(at(10, 10), kBlockGreen);
    EXPECT_EQ(at(30, 20), 0xff0000c8u) << "the line lies over the blit";
    EXPECT_NEAR(test::red_of(at(52, 52)), 128, 2);
    EXPECT_EQ(at(60, 2), 0xffff0000u);
    EXPECT_EQ(at(60, 3), kBlack);
    EXPECT_EQ(at(50, 10), kBlack);
}

// A reference of the Lanczos-2 kernel along one axis, for a picture whose rows are all the same.
double lanczos_reference(const std::vector<double>& row, int out_x, int out_width) {
    const auto sinc = [](double x) {
        if (std::fabs(x) < 1e-4) return 1.0;
        const double p = 3.14159265359 * x;
        return std::sin(p) / p;
    };
    const auto weight = [&sinc](double x) { return std::fabs(x) < 2.0 ? sinc(x) * sinc(x / 2.0) : 0.0; };
    const int width = static_cast<int>(row.size());
    const double tc = (out_x + 0.5) / out_width * width - 0.5;
    const double base = std::floor(tc);
    const double f = tc - base;
    double sum = 0.0;
    double weights = 0.0;
    for (int i = -1; i <= 2; ++i) {
        const int source = std::clamp(static_cast<int>(base) + i, 0, width - 1);
        const double w = weight(i - f);
        sum += row[source] * w;
        weights += w;
    }
    return std::clamp(sum / weights, 0.0, 1.0);
}

// The programs kept in the (test's own) folder of kept programs.
std::size_t kept_programs() {
    std::error_code ec;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(gl_program_cache_folder(), ec))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST_P(GlPresenterTest, LanczosMatchesTheKernelInFullscreenOnly) {
    // The offscreen display is 1024 x 768, so desktop fullscreen keeps this window's size.
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    if (desktop.w != 1024 || desktop.h != 768) GTEST_SKIP() << "display is not 1024x768";
    const test::TempDir cache("velkoran-gl-programs");
    const test::EnvGuard xdg("XDG_CACHE_HOME", cache.path().string());
    ASSERT_TRUE(open(1024, 768, 256, 192));
    // The Lanczos program is built at the first frame that shows it, not with the presenter (where it
    // cost more than the others together): only the copy and colour programs are kept so far.
    const std::size_t kept_at_start = kept_programs();
    const bool keeps_programs = kept_at_start > 0;  // drivers without program binaries keep none
    if (keeps_programs) {
        EXPECT_EQ(kept_at_start, 2u);
    }

    // Columns: a dark flat band, a hard edge to a bright band, then a one-pixel bright line.
    std::vector<double> row(256);
    for (int x = 0; x < 256; ++x)
        row[x] = x < 100 ? 40 / 255.0 : (x < 180 ? 200 / 255.0 : (x == 220 ? 1.0 : 0.0));
    fill_frame(256, 192, [&row](int x, int) {
        const auto v = static_cast<std::uint32_t>(std::lround(row[x] * 255));
        return 0xff000000u | (v << 16) | (v << 8) | v;
    });

    presenter_->set_filter(FilterKind::Lanczos);
    EXPECT_STREQ(presenter_->filter_name(), "Lanczos");
    EXPECT_EQ(presenter_->filter_kind(), 1);

    // In a window every kind is drawn by the copy program: nearest here, a hard edge.
    int w = 0;
    int h = 0;
    auto pixels = draw_and_read(&w, &h);
    ASSERT_EQ(w, 1024);
    EXPECT_EQ(test::green_of(pixels[100 * 1024 + 399]), 40);
    EXPECT_EQ(test::green_of(pixels[100 * 1024 + 400]), 200);
    if (keeps_programs) {
        EXPECT_EQ(kept_programs(), 2u) << "a window does not build Lanczos";
    }

    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Lanczos) << "a chosen filter stays";
    pixels = draw_and_read(&w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 768);
    if (keeps_programs) {
        EXPECT_EQ(kept_programs(), 3u) << "the first fullscreen Lanczos frame built it";
    }
    int checked = 0;
    for (int x = 380; x < 420; ++x) {
        const int expected = static_cast<int>(std::lround(lanczos_reference(row, x, 1024) * 255));
        EXPECT_NEAR(test::green_of(pixels[300 * 1024 + x]), expected, 2) << "column " << x;
        ++checked;
    }
    for (int x = 860; x < 900; ++x) {
        const int expected = static_cast<int>(std::lround(lanczos_reference(row, x, 1024) * 255));
        EXPECT_NEAR(test::green_of(pixels[300 * 1024 + x]), expected, 2) << "column " << x;
        ++checked;
    }
    EXPECT_EQ(checked, 80);
    // The edge rings a little on the bright side, and flat bands stay flat.
    EXPECT_GT(test::green_of(pixels[300 * 1024 + 402]), 200);
    for (int x : {10, 200, 380, 600, 700})
        EXPECT_EQ(test::green_of(pixels[300 * 1024 + x]), x < 400 ? 40 : 200) << "column " << x;
}

TEST_P(GlPresenterTest, CoordinatesFollowTheLetterbox) {
    ASSERT_TRUE(open(200, 100, 80, 60));
    int x = 1;
    int y = 1;
    // Before the first frame the canvas is the logical size, letterboxed as the frame will be: a game
    // that has drawn nothing yet still gets its pointer where its canvas is.
    presenter_->window_to_logical(150, 50, &x, &y);
    EXPECT_EQ(x, (150 - 33) * 80 / 133);
    EXPECT_EQ(y, 30);
    presenter_->logical_to_window(7, 9, &x, &y);
    EXPECT_EQ(x, 33 + 7 * 133 / 80);
    EXPECT_EQ(y, 9 * 100 / 60);

    presenter_->ensure_frame(80, 60);  // letterbox (33, 0) 133 x 100
    presenter_->window_to_logical(33, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    presenter_->window_to_logical(165, 99, &x, &y);
    EXPECT_EQ(x, 79);
    EXPECT_EQ(y, 59);
    presenter_->window_to_logical(10, 50, &x, &y);
    EXPECT_LT(x, 0) << "the left bar lies left of the frame";
    presenter_->logical_to_window(40, 30, &x, &y);
    EXPECT_EQ(x, 33 + 66);
    EXPECT_EQ(y, 50);
}

TEST_P(GlPresenterTest, AdoptedPresenterStopsOnANullContextAndRebuildsOnANewOne) {
    test::request_gl_profile(GetParam());
    window_ = SDL_CreateWindow("host", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_GLContext first = SDL_GL_CreateContext(window_);
    ASSERT_NE(first, nullptr) << SDL_GetError();
    presenter_ = std::make_unique<GlPresenter>(window_, 32, 32, first);
    ASSERT_TRUE(presenter_->ready()) << log_.dump();
    fill_frame(32, 32, [](int, int) { return 0xff2040ffu; });
    int w = 0;
    int h = 0;
    EXPECT_EQ(find_pixels(draw_and_read(&w, &h), 32, 32, 0xff2040ffu).count, 32 * 32);

    presenter_->on_context_reset(nullptr);
    EXPECT_FALSE(presenter_->ready());
    presenter_->clear(0xff00ff00u);  // nothing reaches GL now
    presenter_->draw_frame();
    EXPECT_EQ(find_pixels(test::read_drawable(32, 32), 32, 32, 0xff2040ffu).count, 32 * 32);

    SDL_GLContext second = SDL_GL_CreateContext(window_);
    ASSERT_NE(second, nullptr) << SDL_GetError();
    presenter_->on_context_reset(second);
    EXPECT_TRUE(presenter_->ready());
    EXPECT_EQ(presenter_->context(), second);
    EXPECT_TRUE(log_.contains(LogLevel::Info,
                              std::string("GlPresenter: GL-объекты пересобраны после device-reset (") +
                                  (GetParam() == GlProfile::Es ? "GLES" : "GL") + ")"))
        << log_.dump();
    // The new texture holds the frame as it was: a still scene that takes in only a changed part of
    // its frame shows the rest as before, not an empty texture.
    EXPECT_EQ(find_pixels(draw_and_read(&w, &h), 32, 32, 0xff2040ffu).count, 32 * 32);
    void* part = nullptr;
    int pitch = 0;
    ASSERT_TRUE(presenter_->lock_frame_rect(Rect{8, 8, 4, 4}, &part, &pitch));
    for (int y = 0; y < 4; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(part) + y * pitch), 4,
                    0xffffffffu);
    presenter_->unlock_frame();
    const auto partly = draw_and_read(&w, &h);
    EXPECT_EQ(find_pixels(partly, 32, 32, 0xffffffffu), (PixelBox{8, 8, 4, 4, 16}));
    EXPECT_EQ(find_pixels(partly, 32, 32, 0xff2040ffu).count, 32 * 32 - 16);
    // The CPU frame survived; the next unlock fills the new texture.
    fill_frame(32, 32, [](int x, int) { return x < 16 ? 0xffff8000u : 0xff0080ffu; });
    const auto pixels = draw_and_read(&w, &h);
    EXPECT_EQ(find_pixels(pixels, 32, 32, 0xffff8000u), (PixelBox{0, 0, 16, 32, 16 * 32}));
    EXPECT_EQ(find_pixels(pixels, 32, 32, 0xff0080ffu), (PixelBox{16, 0, 16, 32, 16 * 32}));

    // An adopted context is never deleted by the presenter.
    presenter_.reset();
    EXPECT_EQ(SDL_GL_MakeCurrent(window_, second), 0) << SDL_GetError();
    SDL_GL_DeleteContext(second);
    SDL_GL_DeleteContext(first);
}

// The program objects of the current context (the presenter's names are small and made in turn).
int programs_in_context() {
    using IsProgram = GLboolean (*)(GLuint);
    const auto is_program = reinterpret_cast<IsProgram>(SDL_GL_GetProcAddress("glIsProgram"));
    if (is_program == nullptr) return -1;
    int count = 0;
    for (GLuint name = 1; name <= 64; ++name)
        count += is_program(name) == GL_TRUE ? 1 : 0;
    return count;
}

// A frame the window takes by a blit is the first picture of a game: no program is built for it. The copy
// program comes with the first frame drawn through it, the colour program with the first shapes; OpenGL
// ES, whose every frame is drawn through a program, builds both with its context.
TEST_P(GlPresenterTest, ProgramsAreBuiltWhenAFrameFirstDrawsWithThem) {
    const bool es = GetParam() == GlProfile::Es;
    ASSERT_TRUE(open(80, 60, 80, 60));
    fill_frame(80, 60, [](int x, int) { return x < 40 ? 0xff204060u : 0xff806040u; });
    int w = 0;
    int h = 0;
    EXPECT_EQ(find_pixels(draw_and_read(&w, &h), 80, 60, 0xff204060u), (PixelBox{0, 0, 40, 60, 40 * 60}));
    EXPECT_EQ(programs_in_context(), es ? 2 : 0) << "after a frame at the window's size";
    Primitive fill;
    fill.kind = PrimitiveKind::FillRect;
    fill.a = 0;
    fill.b = 0;
    fill.c = 8;
    fill.d = 8;
    fill.color = color_word(255, 0, 0);
    presenter_->draw_frame();
    presenter_->draw_primitives(&fill, 1);
    EXPECT_EQ(find_pixels(test::read_drawable(80, 60), 80, 60, 0xffff0000u), (PixelBox{0, 0, 8, 8, 64}));
    EXPECT_EQ(programs_in_context(), es ? 2 : 1) << "after the overlay's first shapes";

    // A frame letterboxed in a larger window is drawn through the copy program, built for it.
    ASSERT_TRUE(open(200, 100, 80, 60));
    fill_frame(80, 60, [](int x, int) { return x < 40 ? 0xff204060u : 0xff806040u; });
    const auto letterboxed = draw_and_read(&w, &h);
    EXPECT_EQ(
        find_pixels(letterboxed, w, h, 0xff204060u).count + find_pixels(letterboxed, w, h, 0xff806040u).count,
        133 * 100);
    EXPECT_EQ(programs_in_context(), es ? 2 : 1);
}

// A driver that cannot build the copy program after the window was taken still shows the game's frames:
// stretched into the letterbox by a blit, as the program would draw them at a whole factor with the nearest
// filter. The overlay's shapes are left out, with a line in the log.
TEST_P(GlPresenterTest, WithoutItsProgramsTheFrameIsStillShownStretched) {
    if (GetParam() == GlProfile::Es) GTEST_SKIP() << "OpenGL ES builds its programs with its context";
    const auto frame = [](int x, int y) {
        if (y < 30) return x < 40 ? 0xff102030u : 0xff405060u;
        return x < 40 ? 0xff708090u : (x + y) % 2 == 0 ? 0xffa0b0c0u : 0xffc0b0a0u;
    };
    ASSERT_TRUE(open(160, 120, 80, 60));
    fill_frame(80, 60, frame);
    int w = 0;
    int h = 0;
    const std::vector<std::uint32_t> drawn = draw_and_read(&w, &h);

    ASSERT_TRUE(open(160, 120, 80, 60));
    presenter_->refuse_program_builds();
    fill_frame(80, 60, frame);
    EXPECT_EQ(draw_and_read(&w, &h), drawn);
    EXPECT_GE(log_.find(LogLevel::Warning,
                        "GlPresenter: программа кадра не собрана — кадр копируется в окно без "
                        "фильтра, картинки поверх него не рисуются"),
              0)
        << log_.dump();
    Primitive fill;
    fill.kind = PrimitiveKind::FillRect;
    fill.a = 0;
    fill.b = 0;
    fill.c = 8;
    fill.d = 8;
    fill.color = color_word(255, 0, 0);
    presenter_->draw_primitives(&fill, 1);
    EXPECT_EQ(test::read_drawable(160, 120), drawn) << "no shape without the colour program";
    EXPECT_GE(log_.find(LogLevel::Warning,
                        "GlPresenter: программа фигур не собрана — фигуры поверх кадра не рисуются"),
              0)
        << log_.dump();
    EXPECT_EQ(programs_in_context(), 0);
}

TEST_P(GlPresenterTest, BrokenShadersLogTheDriversMessage) {
    ASSERT_TRUE(open(16, 16, 16, 16));
    GlFunctions gl;
    ASSERT_TRUE(gl.load());
    const GlShaderTexts& texts = gl_shader_texts(GetParam() == GlProfile::Es);

    GlProgram broken =
        compile_program(gl, texts.textured_vertex, "#version 120\nvoid main() { nonsense; }\n");
    EXPECT_EQ(broken.program, 0u);
    EXPECT_EQ(broken.u_tex, -1);
    const int compile_line = log_.find(LogLevel::Warning, "GlPresenter: компиляция шейдера не удалась: ");
    ASSERT_GE(compile_line, 0) << log_.dump();
    EXPECT_GT(log_.entries()[compile_line].text.size(),
              std::strlen("GlPresenter: компиляция шейдера не удалась: "))
        << "the driver's log is part of the line";

    // Both stages compile, but the fragment stage reads something the vertex stage never writes.
    const char* unmatched = GetParam() == GlProfile::Es
                                ? "#version 320 es\nprecision highp float;\nin vec2 v_other;\nout vec4 c;\n"
                                  "void main() { c = vec4(v_other, 0.0, 1.0); }\n"
                                : "#version 120\nvarying vec2 v_other;\nvoid main() { gl_FragColor = "
                                  "vec4(v_other, 0.0, 1.0); }\n";
    GlProgram unlinked = compile_program(gl, texts.colour_vertex, unmatched);
    EXPECT_EQ(unlinked.program, 0u);
    EXPECT_GE(log_.find(LogLevel::Warning, "GlPresenter: линковка программы не удалась: "), 0) << log_.dump();

    GlProgram good = compile_program(gl, texts.textured_vertex, texts.copy_fragment);
    EXPECT_NE(good.program, 0u);
    EXPECT_NE(good.a_pos, -1);
    EXPECT_NE(good.a_uv, -1);
    EXPECT_NE(good.u_tex, -1);
    EXPECT_EQ(good.a_color, -1);
    delete_program(gl, good);
    EXPECT_EQ(good.program, 0u);
}

TEST_P(GlPresenterTest, FullscreenChangesPickTheFilterUntilOneIsChosen) {
    ASSERT_TRUE(open(64, 48, 64, 48));
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    EXPECT_EQ(presenter_->filter_kind(), 1);
    presenter_->toggle_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Windowed);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    presenter_->toggle_exclusive_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Exclusive);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    presenter_->toggle_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Desktop) << "from exclusive to desktop";
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    presenter_->toggle_exclusive_fullscreen();
    presenter_->toggle_exclusive_fullscreen();
    EXPECT_EQ(presenter_->fullscreen_mode(), FullscreenMode::Windowed);

    presenter_->set_filter(FilterKind::Nearest);
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    EXPECT_STREQ(presenter_->filter_name(), "Nearest") << "a chosen filter stays";
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
}

INSTANTIATE_TEST_SUITE_P(Profiles, GlPresenterTest, ::testing::Values(GlProfile::Desktop, GlProfile::Es),
                         [](const ::testing::TestParamInfo<GlProfile>& info) {
                             return std::string(test::profile_name(info.param));
                         });

// OpenGL ES has no FSR or Anime4K, so its cycle shows exactly the kinds every context has.
class GlPresenterEsTest : public GlPresenterTest {};

TEST_P(GlPresenterEsTest, FilterCycleAndSettingSkipWhatIsUnavailable) {
    ASSERT_TRUE(open(64, 48, 64, 48));
    // Windowed: Nearest and Bilinear only.
    presenter_->set_filter(FilterKind::Lanczos);
    presenter_->cycle_filter();
    EXPECT_STREQ(presenter_->filter_name(), "Nearest");
    presenter_->cycle_filter();
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear");
    EXPECT_TRUE(log_.contains(
        LogLevel::Info, "GlPresenter: фильтр апскейла → bilinear (окно: шейдеры только в полноэкранке)"))
        << log_.dump();

    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    presenter_->set_filter(FilterKind::Nearest);
    const char* expected[] = {"Bilinear", "Lanczos", "Nearest", "Bilinear"};
    for (const char* name : expected) {
        presenter_->cycle_filter();
        EXPECT_STREQ(presenter_->filter_name(), name);
    }
    EXPECT_TRUE(log_.contains(LogLevel::Info, "GlPresenter: фильтр апскейла → lanczos")) << log_.dump();

    struct SettingCase {
        int kind;
        const char* name;
    };
    const SettingCase settings[] = {{FilterKind::Fsr, "Lanczos"},
                                    {FilterKind::Bilinear, "Bilinear"},
                                    {FilterKind::Anime4K, "Lanczos"},
                                    {7, "Lanczos"},
                                    {FilterKind::Custom, "Lanczos"}};
    for (const SettingCase& s : settings) {
        presenter_->set_filter(s.kind);
        EXPECT_STREQ(presenter_->filter_name(), s.name) << "set_filter(" << s.kind << ")";
        EXPECT_TRUE(log_.contains(LogLevel::Info,
                                  std::string("GlPresenter: пресет апскейла (настройка) → ") + s.name));
    }
    EXPECT_TRUE(
        log_.contains(LogLevel::Info,
                      "GlPresenter: FSR недоступен (GLES-контекст: десктопный шейдер не портирован) — "
                      "цикл фильтра без FSR"))
        << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(Profiles, GlPresenterEsTest, ::testing::Values(GlProfile::Es),
                         [](const ::testing::TestParamInfo<GlProfile>& info) {
                             return std::string(test::profile_name(info.param));
                         });

}  // namespace
}  // namespace velkoran
