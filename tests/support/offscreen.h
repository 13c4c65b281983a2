#pragma once

// Helpers shared by the backend tests that open real windows on SDL's offscreen video driver.

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backends/graphics/screen_presenter.h"
#include "backends/graphics/video_driver.h"

namespace velkoran::test {

// SDL normally shows a window surface through an OpenGL texture, which costs a GL start-up per test;
// tests on the software renderer have the surface copied to the offscreen window directly.
inline constexpr const char* kPlainWindowSurface = "SDL_FRAMEBUFFER_ACCELERATION";

// Index of the SDL render driver with this name, or -1.
inline int render_driver_index(const char* name) {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, name) == 0) return i;
    }
    return -1;
}

// Why this machine cannot open a window with the named SDL render driver (null: a window alone), or
// nothing when it can. Leaves SDL shut down.
inline std::optional<std::string> window_unavailable(const char* render_driver) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("SDL video cannot start: ") + SDL_GetError();
    // Without a display SDL may fall back to its offscreen driver, which the program takes only when
    // SDL_VIDEODRIVER names it (CTest's runs do).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver != nullptr && !video_driver_shows_windows(driver, asked != nullptr ? asked : "")) {
        std::string reason =
            std::string("SDL offers only its '") + driver +
            "' driver, which the program takes only when asked: run with SDL_VIDEODRIVER=" + driver +
            " (as CTest does) or on a display";
        SDL_Quit();
        return reason;
    }
    std::optional<std::string> reason;
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        reason = std::string("no window on this video driver: ") + SDL_GetError();
    } else if (render_driver != nullptr) {
        const int index = render_driver_index(render_driver);
        SDL_Renderer* renderer = index >= 0 ? SDL_CreateRenderer(window, index, 0) : nullptr;
        if (renderer == nullptr) {
            reason = std::string("no '") + render_driver + "' renderer here: " + SDL_GetError();
        } else {
            SDL_DestroyRenderer(renderer);
        }
    }
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    return reason;
}

// A window handle every SDL window call refuses while SDL's video is down: SDL answers "Video subsystem has
// not been initialized" before it looks at the handle. It stands in for a display that will not switch.
inline SDL_Window* window_sdl_refuses() {
    static int stand_in = 0;
    return reinterpret_cast<SDL_Window*>(&stand_in);
}

// Asks the presenter for each fullscreen change (both toggles, then desktop fullscreen) and answers the mode
// it reports after each.
inline std::vector<int> try_every_fullscreen_change(ScreenPresenter& presenter) {
    std::vector<int> modes;
    presenter.toggle_fullscreen();
    modes.push_back(presenter.fullscreen_mode());
    presenter.toggle_exclusive_fullscreen();
    modes.push_back(presenter.fullscreen_mode());
    presenter.set_fullscreen_mode(FullscreenMode::Desktop);
    modes.push_back(presenter.fullscreen_mode());
    return modes;
}

// The area of a read-back ARGB8888 picture whose pixels equal `value`.
struct PixelBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    long count = 0;  // matching pixels

    bool operator==(const PixelBox&) const = default;
};

inline PixelBox find_pixels(const std::vector<std::uint32_t>& pixels, int width, int height,
                            std::uint32_t value) {
    int min_x = width;
    int min_y = height;
    int max_x = -1;
    int max_y = -1;
    long count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)] != value) {
                continue;
            }
            ++count;
            min_x = std::min(min_x, x);
            min_y = std::min(min_y, y);
            max_x = std::max(max_x, x);
            max_y = std::max(max_y, y);
        }
    }
    if (count == 0) return {};
    return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1, count};
}

inline std::ostream& operator<<(std::ostream& out, const PixelBox& box) {
    return out << "{" << box.left << ", " << box.top << ", " << box.width << "x" << box.height << ", "
               << box.count << " px}";
}

// Channel of a read-back ARGB8888 pixel.
inline int red_of(std::uint32_t argb) {
    return static_cast<int>((argb >> 16) & 0xff);
}
inline int green_of(std::uint32_t argb) {
    return static_cast<int>((argb >> 8) & 0xff);
}
inline int blue_of(std::uint32_t argb) {
    return static_cast<int>(argb & 0xff);
}

}  // namespace velkoran::test
