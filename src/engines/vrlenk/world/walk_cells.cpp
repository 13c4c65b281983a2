/*
 * Loads a scene's walk grid and finds the open cell nearest to a point by scanning every cell.
 */
#include "engines/vrlenk/world/walk_cells.h"

#include <algorithm>

#include "engines/vrlenk/log/engine_log.h"

namespace vrlenk {

bool WalkCells::Load(std::span<const std::uint8_t> grid) {
    // Zeroed first, so the unread tail of a short grid stays closed.
    cells.fill(0);
    const std::size_t n = std::min(grid.size(), cells.size());
    for (std::size_t i = 0; i < n; ++i)
        cells[i] = static_cast<std::int8_t>(grid[i]);
    // A longer grid is cut to size and still counts as whole.
    if (grid.size() >= cells.size()) return true;
    Log("[warn] walk grid of %zu bytes, %zu expected (the rest closed)\n", grid.size(), cells.size());
    return false;
}

std::optional<GridCell> WalkCells::NearestOpenCell(std::int64_t x, std::int64_t y) const {
    // x is clamped to 0 to 2995 (214 × 14 - 1) and y to 0 to 602 (67 × 9 - 1).
    const std::int64_t px = std::clamp<std::int64_t>(x, 0, std::int64_t{kGridColumns} * kCellWidthPx - 1);
    const std::int64_t py = std::clamp<std::int64_t>(y, 0, std::int64_t{kGridRows} * kCellHeightPx - 1);
    std::optional<GridCell> best;
    std::int64_t best_distance = 0;
    for (std::int32_t row = 0; row < kGridRows; ++row) {
        for (std::int32_t column = 0; column < kGridColumns; ++column) {
            if (!IsOpen(row, column)) continue;
            // Uses each cell's centre. For column 2, the centre x is 28 + 7 = 35; the centre's y
            // offset is 9 / 2 = 4 in integer division.
            const std::int64_t dx = std::int64_t{column} * kCellWidthPx + kCellWidthPx / 2 - px;
            const std::int64_t dy = std::int64_t{row} * kCellHeightPx + kCellHeightPx / 2 - py;
            const std::int64_t distance = dx * dx + dy * dy;
            // The strict < keeps the earliest cell in row-major order when distances tie.
            if (!best || distance < best_distance) {
                best = GridCell{row, column};
                best_distance = distance;
            }
        }
    }
    return best;
}

}  // namespace vrlenk
