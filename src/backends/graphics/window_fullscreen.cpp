#include "backends/graphics/window_fullscreen.h"

#include <SDL.h>

#include <map>
#include <optional>

#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/window_resize.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// SDL_SetWindowFullscreen's answer: 0 when the window went exclusive.
int enter_exclusive_fullscreen(SDL_Window* window, int width_px, int height_px, const char* no_display_mode) {
    SDL_DisplayMode wanted{};
    wanted.format = 0;
    wanted.w = width_px;
    wanted.h = height_px;
    wanted.refresh_rate = 0;
    SDL_DisplayMode closest{};
    const SDL_DisplayMode* chosen =
        SDL_GetClosestDisplayMode(SDL_GetWindowDisplayIndex(window), &wanted, &closest);
    if (chosen == nullptr) {
        log(LogLevel::Warning, no_display_mode, width_px, height_px, SDL_GetError());
        chosen = &wanted;
    }
    SDL_SetWindowDisplayMode(window, chosen);
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
}

// Where each window stood before it went full screen (by SDL's window id), for the wait that follows
// leaving it; the window system puts it back there.
std::map<Uint32, SDL_Point>& windowed_places() {
    static std::map<Uint32, SDL_Point> places;
    return places;
}

// Where the window is to stand once in `mode`, when known.
std::optional<SDL_Point> place_after_switch(SDL_Window* window, std::int32_t mode) {
    const Uint32 id = SDL_GetWindowID(window);
    if (mode == FullscreenMode::Windowed) {
        const auto known = windowed_places().find(id);
        if (known == windowed_places().end()) return std::nullopt;
        return known->second;
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) return std::nullopt;
    return SDL_Point{bounds.x, bounds.y};
}

}  // namespace

bool switch_window_fullscreen(SDL_Window* window, std::int32_t mode, int width_px, int height_px,
                              const char* who, const char* no_display_mode, int pictured_w, int pictured_h) {
    const bool windowed =
        (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) == 0;
    if (windowed && mode != FullscreenMode::Windowed) {
        SDL_Point place{};
        SDL_GetWindowPosition(window, &place.x, &place.y);
        windowed_places()[SDL_GetWindowID(window)] = place;
    }
    // A window manager sizes the window where it stands and places it after (the picture for full screen
    // in the old window's corner, the window's in the screen's): neither shows under a copy of the screen.
    // Not over a change of the display's mode, which the copy would outlive.
    const bool curtained = pictured_w > 0 && pictured_h > 0 && mode != FullscreenMode::Exclusive;
    const unsigned long curtain = curtained ? raise_screen_curtain(window) : 0;
    int result = 0;
    switch (mode) {
        case FullscreenMode::Windowed:
            result = SDL_SetWindowFullscreen(window, 0);
            break;
        case FullscreenMode::Desktop:
            result = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            break;
        case FullscreenMode::Exclusive:
            result = enter_exclusive_fullscreen(window, width_px, height_px, no_display_mode);
            break;
        default:
            break;
    }
    if (curtain != 0 && result == 0) {
        lower_screen_curtain(window, curtain, pictured_w, pictured_h, place_after_switch(window, mode));
    } else if (curtain != 0) {
        // Nothing changes: the curtain goes at once.
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window, &width, &height);
        lower_screen_curtain(window, curtain, width, height, std::nullopt);
    }
    if (result != 0) {
        log(LogLevel::Warning, "%s: SDL отказал в смене полноэкранного режима (%s) — режим прежний", who,
            SDL_GetError());
        return false;
    }
    return true;
}

}  // namespace velkoran
