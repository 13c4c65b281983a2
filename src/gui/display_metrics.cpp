/*
 * Turns what SDL reports about a window and its display into an interface scale and a first window
 * size. measure_display or measure_display_index fill a DisplayMetrics, which dp_ratio and
 * launcher_window_size then read together with the UiScaleLimits from ui_scale_limits. A window
 * whose drawable is denser than its coordinates takes its scale from that ratio; any other takes
 * it from the display's DPI against the reference.
 */
#include "gui/display_metrics.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui {
namespace {

// A window counts as high-density only when its drawable is more than 1.01 times as wide as its
// window.
constexpr float kHighDensityRatio = 1.01f;

// Rounds to eighths, halves away from zero.
float round_eighths(float value) {
    // Example: 1.3 gives 10.4 eighths, rounded to 10, so 1.25; 1.5625 gives 12.5, rounded up to
    // 13, so 1.625.
    return std::round(value * 8.0f) / 8.0f;
}

bool high_density(const DisplayMetrics& m) {
    return m.window_w > 0 && m.drawable_w > 0 && m.pixel_ratio() > kHighDensityRatio;
}

float dpi_scale(const DisplayMetrics& m, const UiScaleLimits& limits) {
    // Example: a 144 dpi display against the 96 reference gives 1.5; an unknown DPI or reference
    // keeps 1.
    if (m.dpi > 0.0f && limits.reference_dpi > 0.0f) return round_eighths(m.dpi / limits.reference_dpi);
    return 1.0f;
}

std::int32_t round_to_int(float value) {
    return static_cast<std::int32_t>(std::lround(value));
}

std::int32_t limit_to_usable(std::int32_t size, std::int32_t usable, std::int32_t floor_size) {
    if (usable <= 0) return size;
    // 90% truncated, in integers: 0.9f would make 1152 of 1280 into 1151.
    const auto ninety_percent = static_cast<std::int32_t>(static_cast<std::int64_t>(usable) * 9 / 10);
    // The floor is itself capped at the usable size. Example: 1920 wanted on 1920 usable gives
    // max(480, 1728), so 1728; on 400 usable the floor drops to 400.
    return std::min(size, std::max(std::min(usable, floor_size), ninety_percent));
}

}  // namespace

UiScaleLimits ui_scale_limits(std::int32_t platform_kind) {
    if (platform_kind == 3) return {160.0f, 0.75f, 4.0f};
    return {96.0f, 1.0f, 4.0f};
}

float DisplayMetrics::pixel_ratio() const {
    if (window_w > 0 && drawable_w > 0) return static_cast<float>(drawable_w) / static_cast<float>(window_w);
    return 1.0f;
}

float DisplayMetrics::dp_ratio(const UiScaleLimits& limits, float factor) const {
    float d = 0.0f;
    if (high_density(*this)) {
        d = round_eighths(pixel_ratio());
        if (factor > 0.0f) d *= factor;
    } else {
        const float base = dpi_scale(*this, limits);
        d = factor > 0.0f ? base * factor : base;
    }
    if (drawable_w > 0 && drawable_h > 0) {
        const auto w = static_cast<float>(drawable_w);
        const auto h = static_cast<float>(drawable_h);
        // Example: a 1280 by 800 drawable gives min(800/360, 1280/640) = 2, so a ratio of 2.25 is
        // cut to 2; flooring to eighths keeps the result at or below the cap.
        const float cap = std::min(std::min(w, h) / 360.0f, std::max(w, h) / 640.0f);
        if (d > cap) d = std::floor(cap * 8.0f) / 8.0f;
    }
    if (d < limits.min_scale) return limits.min_scale;
    return std::min(limits.max_scale, d);
}

WindowSize DisplayMetrics::launcher_window_size(const UiScaleLimits& limits) const {
    float scale = 1.0f;
    if (!high_density(*this))
        scale = std::clamp(dpi_scale(*this, limits), limits.min_scale, limits.max_scale);
    WindowSize size{round_to_int(1280.0f * scale), round_to_int(800.0f * scale)};
    size.width = limit_to_usable(size.width, usable_w, 480);
    size.height = limit_to_usable(size.height, usable_h, 360);
    return size;
}

DisplayMetrics measure_display(SDL_Window* window) {
    DisplayMetrics m;
    if (window == nullptr) return m;
    SDL_GetWindowSize(window, &m.window_w, &m.window_h);
    SDL_GL_GetDrawableSize(window, &m.drawable_w, &m.drawable_h);
    // When SDL reports no drawable size, the window size stands in, so the pixel ratio comes out
    // as 1.
    if (m.drawable_w <= 0 || m.drawable_h <= 0) {
        m.drawable_w = m.window_w;
        m.drawable_h = m.window_h;
    }
    measure_display_area(SDL_GetWindowDisplayIndex(window), m);
    return m;
}

DisplayMetrics measure_display_index(int display) {
    DisplayMetrics m;
    measure_display_area(display, m);
    return m;
}

void measure_display_area(int display, DisplayMetrics& m) {
    if (display < 0) return;
    float diagonal_dpi = 0.0f;
    // The DPI is kept only when SDL succeeds with a positive value; otherwise it stays as it was.
    if (SDL_GetDisplayDPI(display, &diagonal_dpi, nullptr, nullptr) == 0 && diagonal_dpi > 0.0f)
        m.dpi = diagonal_dpi;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
        m.usable_w = usable.w;
        m.usable_h = usable.h;
    }
}

}  // namespace velkoran::gui
