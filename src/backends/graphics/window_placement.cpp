#include "backends/graphics/window_placement.h"

#include <algorithm>

namespace velkoran {

namespace {

bool usable_bounds(int display, SDL_Rect* usable) {
    return SDL_GetDisplayUsableBounds(display, usable) == 0 && usable->w > 0 && usable->h > 0;
}

}  // namespace

SDL_Point centred_in_area(const SDL_Rect& usable, int width, int height, const WindowFrame& frame) {
    const int outer_w = width + frame.left + frame.right;
    const int outer_h = height + frame.top + frame.bottom;
    const int x = usable.x + std::max(0, (usable.w - outer_w) / 2) + frame.left;
    const int y = usable.y + std::max(0, (usable.h - outer_h) / 2) + frame.top;
    return {x, y};
}

// The window system places a new window's frame where its client was asked to go: a title bar's height
// lower than centred, its frame still inside the area.
SDL_Point centred_on_first_display(int width, int height) {
    SDL_Rect usable{};
    if (!usable_bounds(0, &usable))
        return {static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED)};
    return centred_in_area(usable, width, height, WindowFrame{});
}

}  // namespace velkoran
