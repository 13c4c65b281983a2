#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace velkoran {

// A picture for the window at its new size: `pixels` rows top first, each pixel a 0xAARRGGBB word.
struct WindowPicture {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Gives the window a new size in window units as one change the player sees: its centre stays where it
// is (moved only as far as its display's usable area needs), size and place going to the window system
// in one request where it takes one (X11), and the call returns once the window system has made the
// change (or after a third of a second). Nothing is to be drawn into the window between its last frame at
// the old size and the change: some drivers (Mesa's software one) keep the buffers a draw found until the
// next frame is shown, and a frame drawn into them at the new size would show shifted. A window in full
// screen only keeps the size for when it leaves full screen. A window already of that size is left alone:
// asking again would only move it by its frame.
//
// On X11 the window system shows something of its own from the change until the next frame is in:
// `picture`, when given at the new size, is what it shows then (the frame that comes next, so every
// moment shows a whole picture), else `fill_rgb` (0xRRGGBB) where the window grows. True when the window
// took the picture: `settle_window_background` is then due once the next frame is in. With the picture,
// and no compositing manager, a still copy of the screen covers the window's old and new place until the
// window has its new size: a window manager that moves and sizes its frame before the window inside it
// shows none of its own steps.
//
// `place`, when given, is where the window's top-left corner goes instead (window coordinates, as
// SDL_GetWindowPosition gives them), moved as little as the usable area needs: a window coming back to
// where it was.
bool resize_window_about_centre(SDL_Window* window, int width, int height,
                                std::optional<std::uint32_t> fill_rgb = std::nullopt,
                                const WindowPicture* picture = nullptr,
                                std::optional<SDL_Point> place = std::nullopt);

// On X11 `picture`, at the size a change the window system makes is about to give the window (full screen
// entered or left), becomes what the window shows from the moment it has that size until the next frame
// is in, so the change shows no picture of the old size. True when the window took it:
// `settle_window_background` is then due once the next frame is in (or the change did not come).
bool show_picture_on_resize(SDL_Window* window, const WindowPicture& picture);

// A still copy of the whole screen above every window, from now until `lower_screen_curtain`: a change
// the window system makes in steps (full screen entered or left, the window sized where it stands and
// placed after) shows none of them. For a window that took its coming picture: taken away, the curtain
// shows the window with it. 0 where no copy can be put up (no X11, or a compositing manager).
unsigned long raise_screen_curtain(SDL_Window* window);
// Takes `curtain` away once the window has `width` x `height`, at `place` (its top-left on the screen)
// when given, or after a third of a second.
void lower_screen_curtain(SDL_Window* window, unsigned long curtain, int width, int height,
                          std::optional<SDL_Point> place);

// Whether the window system can take a picture for the window at all (X11): elsewhere none is worth
// making.
bool window_takes_pictures(SDL_Window* window);

// Returns once the window has that size (the window system's answer to a change), or after a third of a
// second: a frame drawn before would be drawn at the old size.
void await_window_size(SDL_Window* window, int width, int height);

// After a frame went in over the picture a resize left: the window system fills where the window grows
// with `fill_rgb` again and keeps what is shown when the player resizes it.
void settle_window_background(SDL_Window* window, std::uint32_t fill_rgb);

// `width` and `height` made no larger than what the window's display can show of a window, with its
// frame, in its usable area (kMaxUnknownDisplaySidePx each where the display does not say).
void keep_within_display(SDL_Window* window, int& width, int& height);
inline constexpr int kMaxUnknownDisplaySidePx = 8192;

}  // namespace velkoran
