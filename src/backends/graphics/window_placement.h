#pragma once

#include <SDL.h>

namespace velkoran {

// The frame the window system draws around a window, in window units; all 0 before it is first shown.
struct WindowFrame {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// Where a window of `width` by `height` stands with itself and its frame in the middle of `usable` (a
// display's area without panels and docks): its client area's top-left corner. A frame larger than the
// area keeps its top-left corner inside it.
SDL_Point centred_in_area(const SDL_Rect& usable, int width, int height, const WindowFrame& frame);
// The place for a new window of that size in the middle of the usable area of the first display; SDL's
// centre of the whole display when it tells no usable area.
SDL_Point centred_on_first_display(int width, int height);

}  // namespace velkoran
