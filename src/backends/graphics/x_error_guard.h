#pragma once

#include <cstddef>
#include <string>

struct SDL_Window;

namespace velkoran {

// Keeps an error the X server answers (a request it refuses, as BadLength for a window title too long for
// it, or a message to a window already gone) from ending the program: Xlib's own handler exits at once.
// The guard goes in place before SDL's video starts: SDL's X11 driver keeps the handler it finds at its
// start, hands it the errors it gets itself, and puts it back when its video ends, before it closes the
// display, so errors still on their way then meet the guard too, at every start and end of the video.
class XErrorGuard {
  public:
    // Before SDL's video starts: installs the guard when SDL may use its X11 driver (DISPLAY names a
    // display and SDL_VIDEODRIVER is unset or names x11), loading Xlib only then if SDL has not; true when
    // the guard is in place.
    static bool install();
    // What the guard does with one error: one log line; the program goes on.
    static int on_error(int error_code, int request_code, int minor_code);
};

// Every text handed to the window system is cut to this many bytes at a character boundary.
inline constexpr std::size_t kMaxWindowTextBytes = 512;

// `text` (null reads as empty) cut to kMaxWindowTextBytes.
std::string window_text(const char* text);

// Gives `window` the title `text` (cut as window_text cuts it). Under X11 a title beyond ASCII is also
// written into WM_NAME and WM_ICON_NAME typed UTF8_STRING, as into _NET_WM_NAME: SDL may type them STRING
// (Latin-1), which window lists then show mangled.
void name_window(SDL_Window* window, const char* text);

}  // namespace velkoran
