/*
 * Decides whether SDL's chosen video driver shows windows anyone can see, and starts SDL's video
 * and timer parts in that order. Driver names are matched against the SDL_VIDEODRIVER hint's
 * comma-separated entries, trimmed of spaces and compared without regard to case.
 */
#include "backends/graphics/video_driver.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>

#include "backends/graphics/x_error_guard.h"
#include "platform/log.h"

namespace velkoran {

bool video_driver_named(std::string_view driver, std::string_view asked) {
    while (!asked.empty()) {
        const std::size_t comma = asked.find(',');
        std::string_view name = asked.substr(0, comma);
        // Only spaces are trimmed: " dummy ,x" names dummy, while a tab stays and prevents the
        // match.
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        // As SDL matches them: whatever the case.
        if (name.size() == driver.size() &&
            std::equal(name.begin(), name.end(), driver.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return true;
        // The entry after the last comma is tested, then the loop ends; an empty hint never enters
        // it.
        if (comma == std::string_view::npos) break;
        asked.remove_prefix(comma + 1);
    }
    return false;
}

bool video_driver_shows_windows(std::string_view driver, std::string_view asked) {
    return (driver != "offscreen" && driver != "dummy") || video_driver_named(driver, asked);
}

int start_sdl_video_and_timer() {
    // Before the start: SDL's X11 driver keeps the handler it finds then and puts it back at its end.
    const bool guarded = SDL_WasInit(SDL_INIT_VIDEO) == 0 && XErrorGuard::install();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return -1;
    if (guarded) XErrorGuard::keep_io_errors();
    if (SDL_InitSubSystem(SDL_INIT_TIMER) == 0) return 0;
    // The timer failed, so video is stopped again and the call leaves nothing started.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return -1;
}

bool check_video_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    // A null driver, or any driver other than offscreen and dummy, passes without looking at the
    // environment.
    if (driver == nullptr || video_driver_shows_windows(driver, asked != nullptr ? asked : "")) return true;
    const char* display = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    log(LogLevel::Error,
        "no display can be opened (DISPLAY=%s, WAYLAND_DISPLAY=%s): SDL offers only its '%s' driver, whose "
        "windows nobody sees; SDL_VIDEODRIVER=%s runs without a display",
        display != nullptr ? display : "", wayland != nullptr ? wayland : "", driver, driver);
    return false;
}

}  // namespace velkoran
