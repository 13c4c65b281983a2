#pragma once

// Header-only: whoever includes it links velkoran_vrlenk_world.

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "engines/vrlenk/world/walk_cells.h"

namespace velkoran::test {

// A path buffer holding `moves` (directions 0-7) and ended by 0xFF, as the path search fills one.
inline vrlenk::WalkPath ended_walk_path(std::initializer_list<std::uint8_t> moves) {
    vrlenk::WalkPath path;
    path.fill(vrlenk::kPathEnd);
    std::copy_n(moves.begin(), std::min(moves.size(), vrlenk::kWalkPathMoves), path.begin());
    return path;
}

}  // namespace velkoran::test
