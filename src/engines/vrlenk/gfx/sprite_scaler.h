#pragma once

#include <cstdint>

#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

// The largest side ScaleRleSprite makes: far beyond any figure on an 800 by 600 frame, and small enough
// that every re-encoded row fits its 16-bit size.
inline constexpr std::int32_t kMaxScaledSide = 4096;

// Nearest-neighbour scaling of an indexed sprite to new_width by new_height. Column and row repeat counts
// come from the canvas's two scale tables; each source row is decoded into a line of target pixels, then
// re-encoded (runs of at most 127, a 0 at the end) once per repeat. The result is serialised into the
// canvas's scratch buffer and viewed there: it is valid until the next ScaleRleSprite on the same canvas,
// and the source may itself be the previous result. Pixels whose bytes lie past the source's data come
// out transparent. An empty sprite (all fields zero) comes back when the source is not drawable or a new
// side is not positive or exceeds kMaxScaledSide.
RleSprite ScaleRleSprite(Canvas& canvas, const RleSprite& source, std::int32_t new_width,
                         std::int32_t new_height);

}  // namespace vrlenk
