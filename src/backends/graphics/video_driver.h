#pragma once

#include <string_view>

namespace velkoran {

// Whether a window of SDL's current video driver is one a person can see. Without a usable display SDL
// falls back to its "offscreen" or "dummy" driver, whose windows nobody sees: the program would run for
// ever in front of no one. Those drivers count only when SDL_VIDEODRIVER (`asked`, a comma-separated
// list) names them, as the tests and headless tools do.
bool video_driver_shows_windows(std::string_view driver, std::string_view asked);

// After SDL's video part started: true when its driver can be used. Otherwise logs one error line saying
// that no display could be opened, and the caller stops SDL's video again.
bool check_video_driver();

}  // namespace velkoran
