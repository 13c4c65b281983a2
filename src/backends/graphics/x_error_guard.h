#pragma once

#include <cstddef>
#include <string>

struct SDL_Window;

namespace velkoran {

// Keeps an error the X server answers (a request it refuses, as BadLength for a window title too long for
// it) from ending the program: Xlib's own handler exits at once. SDL loads Xlib itself, so the guard
// is put in place after SDL's video start, and only under SDL's X11 driver.
class XErrorGuard {
  public:
    // Installs the guard when SDL's video runs on X11; true when it is in place (also already).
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
