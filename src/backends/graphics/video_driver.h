#pragma once

#include <string_view>

namespace velkoran {

// Whether a window of SDL's current video driver is one a person can see. Without a usable display SDL
// falls back to its "offscreen" or "dummy" driver, whose windows nobody sees: the program would run for
// ever in front of no one. Those drivers count only when SDL_VIDEODRIVER (`asked`, a comma-separated
// list) names them, as the tests and headless tools do.
bool video_driver_shows_windows(std::string_view driver, std::string_view asked);

// Whether `asked` (SDL_VIDEODRIVER's comma-separated list) names `driver` (in lower case), in any case.
bool video_driver_named(std::string_view driver, std::string_view asked);

// Starts SDL's video part, then its timer part, as SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) does, and
// answers as it does (0, or below 0 with SDL_GetError saying why; nothing is left started then). Video
// goes first while the process may still have one thread: under X11 it reads the input method's compose
// table a character at a time, each read locking its stream once another thread exists (the timer's),
// which took twice as long. Under X11 the program's X error guard is in place before the start, so that
// it stays in place to the display's end (XErrorGuard::install).
int start_sdl_video_and_timer();

// After SDL's video part started: true when its driver can be used. Otherwise logs one error line saying
// that no display could be opened, and the caller stops SDL's video again.
bool check_video_driver();

}  // namespace velkoran
