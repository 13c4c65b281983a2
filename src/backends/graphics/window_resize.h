#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace velkoran {

// Gives the window a new size in window units as one change the player sees: its centre stays where it
// is (moved only as far as its display's usable area needs), size and place going to the window system
// in one request where it takes one (X11), and the call returns once the window system has made the
// change (at most a tenth of a second, as SDL waits for its own), so a frame drawn next fills the new
// size. A window in full screen only keeps the size for when it leaves full screen. A window already of
// that size is left alone: asking again would only move it by its frame. `fill_rgb` (0xRRGGBB), when
// given, is what the window system shows where the window grows until the next frame is in (X11).
void resize_window_about_centre(SDL_Window* window, int width, int height,
                                std::optional<std::uint32_t> fill_rgb = std::nullopt);

// `width` and `height` made no larger than what the window's display can show of a window, with its
// frame, in its usable area (kMaxUnknownDisplaySidePx each where the display does not say).
void keep_within_display(SDL_Window* window, int& width, int& height);
inline constexpr int kMaxUnknownDisplaySidePx = 8192;

}  // namespace velkoran
