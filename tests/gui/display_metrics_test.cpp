/*
 * Checks the display arithmetic against fixed numbers: the pixel ratio, the dp ratio under each
 * platform's limits and a user factor, the launcher's first window size, and measure_display with
 * no window and with a hidden SDL window.
 */
#include "gui/display_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace velkoran::gui {
namespace {

// Builds the metrics in field order; a usable size of 0 means none is known.
DisplayMetrics metrics(std::int32_t window_w, std::int32_t window_h, std::int32_t drawable_w,
                       std::int32_t drawable_h, float dpi, std::int32_t usable_w = 0,
                       std::int32_t usable_h = 0) {
    return {window_w, window_h, drawable_w, drawable_h, dpi, usable_w, usable_h};
}

// Platform 1 gives 96 dpi and scales from 1 to 4. Platform 3, which the cases call the GLES look,
// gives 160 dpi and 0.75 to 4. Platform 0 falls back to 96 dpi.
TEST(UiScaleLimits, ByPlatform) {
    const UiScaleLimits desktop = ui_scale_limits(1);
    EXPECT_FLOAT_EQ(desktop.reference_dpi, 96.0f);
    EXPECT_FLOAT_EQ(desktop.min_scale, 1.0f);
    EXPECT_FLOAT_EQ(desktop.max_scale, 4.0f);
    const UiScaleLimits gles = ui_scale_limits(3);
    EXPECT_FLOAT_EQ(gles.reference_dpi, 160.0f);
    EXPECT_FLOAT_EQ(gles.min_scale, 0.75f);
    EXPECT_FLOAT_EQ(gles.max_scale, 4.0f);
    EXPECT_FLOAT_EQ(ui_scale_limits(0).reference_dpi, 96.0f);
}

// Drawable width over window width, e.g. 1500 / 1000 = 1.5; a zero on either side gives 1.
TEST(DisplayMetrics, PixelRatio) {
    EXPECT_FLOAT_EQ(metrics(1280, 800, 2560, 1600, 0).pixel_ratio(), 2.0f);
    EXPECT_FLOAT_EQ(metrics(0, 0, 2560, 1600, 0).pixel_ratio(), 1.0f);
    EXPECT_FLOAT_EQ(metrics(1280, 800, 0, 0, 0).pixel_ratio(), 1.0f);
    EXPECT_FLOAT_EQ(metrics(1000, 800, 1500, 1200, 0).pixel_ratio(), 1.5f);
}

TEST(DisplayMetrics, DpRatioTable) {
    struct Case {
        const char* name;
        DisplayMetrics m;
        std::int32_t platform;
        float factor;
        float expected;
    };
    // Examples: 144 / 96 = 1.5; 100 / 160 = 0.625 is raised to 0.75; 1320 / 1000 = 1.32 rounds to
    // 11 / 8 = 1.375. Each capped case expects the largest eighth that still leaves 640 by 360 dp,
    // e.g. 960 / 640 = 1.5, or 1366 / 640 ≈ 2.13, which gives 2.125. The minimum wins over that
    // cap, as for the 500 by 300 drawables.
    const Case cases[] = {
        {"twice the pixels of the window", metrics(1280, 800, 2560, 1600, 96), 1, 1, 2.0f},
        {"1366x768 at 96 dpi", metrics(1366, 768, 1366, 768, 96), 1, 1, 1.0f},
        {"1366x768 at 144 dpi", metrics(1366, 768, 1366, 768, 144), 1, 1, 1.5f},
        {"960x600 at 192 dpi: capped", metrics(960, 600, 960, 600, 192), 1, 1, 1.5f},
        {"640x360 at 192 dpi: capped", metrics(640, 360, 640, 360, 192), 1, 1, 1.0f},
        {"1280x720 at 288 dpi: capped", metrics(1280, 720, 1280, 720, 288), 1, 1, 2.0f},
        {"100 dpi on the GLES look", metrics(1920, 1080, 1920, 1080, 100), 3, 1, 0.75f},
        {"240 dpi on the GLES look", metrics(1920, 1080, 1920, 1080, 240), 3, 1, 1.5f},
        {"pixel ratio exactly 1.01: the dpi rule", metrics(1000, 700, 1010, 707, 144), 1, 1, 1.5f},
        {"pixel ratio 1.011: the pixel rule", metrics(1000, 700, 1011, 707, 144), 1, 1, 1.0f},
        {"pixel ratio rounded to eighths", metrics(1000, 700, 1320, 924, 96), 1, 1, 1.375f},
        {"no display information", metrics(1280, 800, 1280, 800, 0), 1, 1, 1.0f},
        {"no display information, small drawable", metrics(500, 300, 500, 300, 0), 1, 1, 1.0f},
        {"small drawable on the GLES look", metrics(500, 300, 500, 300, 0), 3, 1, 0.75f},
        {"dpi rounded to eighths", metrics(1920, 1080, 1920, 1080, 110), 1, 1, 1.125f},
        {"factor 2", metrics(1366, 768, 1366, 768, 96), 1, 2, 2.0f},
        {"factor 3: capped to eighths", metrics(1366, 768, 1366, 768, 96), 1, 3, 2.125f},
        {"factor 0 counts as 1", metrics(1366, 768, 1366, 768, 144), 1, 0, 1.5f},
        {"negative factor counts as 1", metrics(1366, 768, 1366, 768, 144), 1, -2, 1.5f},
        {"factor on a high-density window", metrics(1280, 800, 2560, 1600, 0), 1, 1.5f, 3.0f},
        {"factor below the minimum", metrics(1920, 1080, 1920, 1080, 96), 1, 0.5f, 1.0f},
        {"above the maximum", metrics(3840, 2160, 3840, 2160, 480), 1, 1, 4.0f},
        {"no drawable: no cap", metrics(0, 0, 0, 0, 192), 1, 1, 2.0f},
        {"no drawable height: no cap", metrics(960, 0, 960, 0, 192), 1, 1, 2.0f},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.m.dp_ratio(ui_scale_limits(c.platform), c.factor), c.expected);
    }
}

TEST(DisplayMetrics, LauncherWindowSizeTable) {
    struct Case {
        const char* name;
        DisplayMetrics m;
        std::int32_t platform;
        WindowSize expected;
    };
    // With no usable area known, the size is 1280 by 800 times the dpi scale, e.g. 120 / 96 = 1.25
    // gives 1600 by 1000. A known usable side caps its side at 90%: 1280 × 0.9 = 1152 and 700 ×
    // 0.9 = 630. The size stays at least 480 by 360 unless the usable area is smaller, and then
    // all of it is used.
    const Case cases[] = {
        {"high density: window units", metrics(1280, 800, 2560, 1600, 220), 1, {1280, 800}},
        {"96 dpi", metrics(800, 600, 800, 600, 96), 1, {1280, 800}},
        {"no dpi", metrics(800, 600, 800, 600, 0), 1, {1280, 800}},
        {"144 dpi", metrics(800, 600, 800, 600, 144), 1, {1920, 1200}},
        {"120 dpi", metrics(800, 600, 800, 600, 120), 1, {1600, 1000}},
        {"72 dpi: not below 1", metrics(800, 600, 800, 600, 72), 1, {1280, 800}},
        {"500 dpi: at most 4", metrics(800, 600, 800, 600, 500), 1, {5120, 3200}},
        {"100 dpi on the GLES look", metrics(800, 600, 800, 600, 100), 3, {960, 600}},
        {"usable 1280x700", metrics(800, 600, 800, 600, 96, 1280, 700), 1, {1152, 630}},
        {"usable 500x380", metrics(800, 600, 800, 600, 96, 500, 380), 1, {480, 360}},
        {"usable 300x200: all of it", metrics(800, 600, 800, 600, 96, 300, 200), 1, {300, 200}},
        {"usable 1920x1080 at 144 dpi", metrics(800, 600, 800, 600, 144, 1920, 1080), 1, {1728, 972}},
        {"only a usable width", metrics(800, 600, 800, 600, 96, 1000, 0), 1, {900, 800}},
    };
    // The platform's limits feed each case, which is how the 100 dpi case on platform 3 expects
    // 960 by 600.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.launcher_window_size(ui_scale_limits(c.platform)), c.expected);
    }
}

// A null window yields zeros and no crash.
TEST(MeasureDisplay, NoWindowGivesZeros) {
    const DisplayMetrics m = measure_display(nullptr);
    EXPECT_EQ(m.window_w, 0);
    EXPECT_EQ(m.drawable_h, 0);
    EXPECT_EQ(m.dpi, 0.0f);
    EXPECT_EQ(m.usable_w, 0);
}

// Skips where SDL video cannot start. The window is hidden and 640 by 400, and the expected
// drawable equals the window, so the pixel ratio is 1 and the dp ratio is at least the desktop
// minimum.
TEST(MeasureDisplay, ReadsAWindowOfTheVideoDriver) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("metrics", 0, 0, 640, 400, SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        const std::string error = SDL_GetError();
        // SDL_Quit runs before GTEST_SKIP because the skip returns from the test and the video
        // subsystem would otherwise stay open.
        SDL_Quit();
        GTEST_SKIP() << "no window on this video driver: " << error;
    }
    const DisplayMetrics m = measure_display(window);
    EXPECT_EQ(m.window_w, 640);
    EXPECT_EQ(m.window_h, 400);
    EXPECT_EQ(m.drawable_w, 640);
    EXPECT_EQ(m.drawable_h, 400);
    EXPECT_GE(m.dpi, 0.0f);
    EXPECT_GE(m.usable_w, 0);
    EXPECT_FLOAT_EQ(m.pixel_ratio(), 1.0f);
    EXPECT_GE(m.dp_ratio(ui_scale_limits(1), 1.0f), 1.0f);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
}  // namespace velkoran::gui
