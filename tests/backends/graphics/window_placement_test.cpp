#include "backends/graphics/window_placement.h"

#include <gtest/gtest.h>

namespace velkoran {
namespace {

// A 1280 by 800 screen with a panel: the window and its frame sit in the middle of what the panel leaves,
// not of the whole screen, so a panel at the bottom never covers the window's bottom.
TEST(WindowPlacement, TheWindowAndItsFrameTakeTheMiddleOfTheUsableArea) {
    struct Case {
        const char* name;
        SDL_Rect usable;
        int width, height;
        WindowFrame frame;
        SDL_Point at;
    };
    const Case cases[] = {
        {"no panel, no frame", {0, 0, 1280, 800}, 1152, 720, {}, {64, 40}},
        {"a panel of 80 at the bottom", {0, 0, 1280, 720}, 1152, 648, {}, {64, 36}},
        {"a panel of 40 at the top", {0, 40, 1280, 760}, 1152, 684, {}, {64, 78}},
        // The title bar goes above the window: the whole frame is centred.
        {"a frame", {0, 0, 1280, 720}, 1152, 648, {20, 1, 5, 1}, {64, 43}},
        {"a second display to the right", {1280, 0, 1920, 1040}, 800, 600, {}, {1840, 220}},
        // Larger than the area: its frame's top-left corner stays inside it.
        {"too large", {0, 30, 800, 570}, 1024, 768, {24, 2, 2, 2}, {2, 54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SDL_Point at = centred_in_area(c.usable, c.width, c.height, c.frame);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
    }
}

}  // namespace
}  // namespace velkoran
