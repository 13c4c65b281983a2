#pragma once

#include <SDL.h>

#include <cstdint>

namespace velkoran::gui {

// Bounds of the interface scale for a platform.
struct UiScaleLimits {
    float reference_dpi = 96.0f;
    float min_scale = 1.0f;
    float max_scale = 4.0f;
};

// Platform number 3 (OpenGL ES devices) measures against 160 dpi and may shrink to 0.75; every other
// platform against 96 dpi, never below 1.
UiScaleLimits ui_scale_limits(std::int32_t platform_kind);

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// One window and its display, as SDL reports them.
struct DisplayMetrics {
    std::int32_t window_w = 0;  // window coordinates
    std::int32_t window_h = 0;
    std::int32_t drawable_w = 0;  // pixels of the GL surface
    std::int32_t drawable_h = 0;
    float dpi = 0.0f;           // diagonal DPI of the window's display; 0 when unknown
    std::int32_t usable_w = 0;  // the display's usable area, without task bars; 0 when unknown
    std::int32_t usable_h = 0;

    // Drawable width over window width, 1 when either is missing.
    float pixel_ratio() const;
    // Density-independent pixels to pixels: the pixel ratio of a high-density window, else the display's
    // DPI against the reference, times `factor` (0 or less means 1); rounded to eighths, capped so that
    // at least 360 by 640 dp fit the drawable, and clamped to the limits.
    float dp_ratio(const UiScaleLimits& limits, float factor) const;
    // The launcher's first size in window units: 1280 by 800 scaled for the display, at most 90% of the
    // usable area (though never forced below 480 by 360 by that).
    WindowSize launcher_window_size(const UiScaleLimits& limits) const;
};

// All zero without a window.
DisplayMetrics measure_display(SDL_Window* window);
// A display before any window is on it: its DPI and usable area only.
DisplayMetrics measure_display_index(int display);
// Fills the DPI and the usable area of the display; nothing for a negative index.
void measure_display_area(int display, DisplayMetrics& m);

}  // namespace velkoran::gui
