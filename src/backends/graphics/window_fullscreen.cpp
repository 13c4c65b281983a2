#include "backends/graphics/window_fullscreen.h"

#include <SDL.h>

#include "backends/graphics/graphics_backend.h"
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

}  // namespace

bool switch_window_fullscreen(SDL_Window* window, std::int32_t mode, int width_px, int height_px,
                              const char* who, const char* no_display_mode) {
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
    if (result != 0) {
        log(LogLevel::Warning, "%s: SDL отказал в смене полноэкранного режима (%s) — режим прежний", who,
            SDL_GetError());
        return false;
    }
    return true;
}

}  // namespace velkoran
