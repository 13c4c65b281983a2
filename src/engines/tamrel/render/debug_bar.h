#pragma once

#include <cstddef>

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

// The debug status line across the top of the window: a dark translucent bar 20 pixels high with the
// text in the 8x8 bitmap font ('?' for bytes outside 32..127), cut off before the right edge.
void draw_debug_bar(velkoran::GraphicsBackend& graphics, const char* text, std::size_t length);

}  // namespace tamrel
