#pragma once

#include <cstdint>

struct SDL_Window;

namespace velkoran {

// The fullscreen switch both presenters make. `mode` is a FullscreenMode: windowed, desktop fullscreen,
// or exclusive fullscreen at the display mode closest to `width_px` x `height_px` (that size itself when
// the display offers none; `no_display_mode` is then logged, a printf format given the width, the height
// and SDL's error). Any other mode asks SDL nothing. False when SDL refused: the window stays as it was,
// and "<who>: SDL отказал в смене полноэкранного режима (<SDL's error>) — режим прежний" is logged.
// `pictured_w` x `pictured_h`, when given, is the size of the picture the window took for after the switch:
// a still copy of the screen then stands over the switch until the window has that size at its place.
bool switch_window_fullscreen(SDL_Window* window, std::int32_t mode, int width_px, int height_px,
                              const char* who, const char* no_display_mode, int pictured_w = 0,
                              int pictured_h = 0);

}  // namespace velkoran
