#pragma once

#include <cstddef>
#include <string>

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

}  // namespace velkoran
