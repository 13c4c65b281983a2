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
//
// It also takes the X connection's loss (the server ends, or ends the program's connection, as xkill does):
// Xlib's own handler exits with 1 at once, with no line saying why. The program's writes the lines made
// ready for it (platform/end_lines.h: the game's and the launcher's end lines) to the standard error stream
// and the log file, and ends the process with kDisplayLostExitCode. A handler that another part of the
// process put in place (a version of SDL's, say) runs after those lines.
class XErrorGuard {
  public:
    // What the process ends with when its connection to the X server is lost.
    static constexpr int kDisplayLostExitCode = 1;

    // Before SDL's video starts: installs the guard when SDL may use its X11 driver (DISPLAY names a
    // display and SDL_VIDEODRIVER is unset or names x11), loading Xlib only then if SDL has not; true when
    // the guard is in place.
    static bool install();
    // After SDL's video started: takes the IO errors back if SDL put a handler of its own in place, to run
    // after the program's lines.
    static void keep_io_errors();
    // What the guard does with one error: the program goes on. The first refusal of a kind (the same
    // error of the same request) is one log line; the same refusal again is counted, and its count is
    // written at its 10th, 100th, 1000th... time, so that a refusal repeated every frame does not flood the
    // log (kinds beyond the first 32 are counted together). A window or drawable that does not exist (`resource` the window named) marks a window of the
    // program's watched as gone. Called inside Xlib: it calls nothing of Xlib's, nor of SDL's.
    static int on_error(int error_code, int request_code, int minor_code, unsigned long resource = 0);

    // The program's windows the X server may say are gone: from their creation to their release
    // (release_window). A window that is not an X11 one is not watched.
    static void watch(SDL_Window* window);
    static void unwatch(SDL_Window* window);
    // Whether the X server said a watched window no longer exists (another client destroyed it): the
    // frame loops read it as the window's close.
    static bool window_gone();

    // Tests only: forgets the refusals counted and the windows gone.
    static void reset_for_testing();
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
