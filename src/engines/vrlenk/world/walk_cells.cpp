#include "engines/vrlenk/world/walk_cells.h"

#include <algorithm>

#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

bool WalkCells::Load(std::span<const std::uint8_t> grid) {
    cells.fill(0);
    const std::size_t n = std::min(grid.size(), cells.size());
    for (std::size_t i = 0; i < n; ++i)
        cells[i] = static_cast<std::int8_t>(grid[i]);
    if (grid.size() >= cells.size()) return true;
    Log("[warn] walk grid of %zu bytes, %zu expected (the rest closed)\n", grid.size(), cells.size());
    return false;
}

}  // namespace vrlenk
