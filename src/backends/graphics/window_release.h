#pragma once

struct SDL_Window;

namespace velkoran {

// Destroys `window` as SDL_DestroyWindow does, also when another client of the X server destroyed it first
// (a window killed from outside, as `xdotool windowclose` does). SDL's X11 driver hides a window it holds
// as shown before destroying it, and waits for the X server to say it was unmapped, without a bound: for a
// window already gone nothing is ever said, and the program would never end. The wait is answered from the
// start here; what the X server then says of the window comes after the window is gone, and goes unheard.
void release_window(SDL_Window* window);

}  // namespace velkoran
