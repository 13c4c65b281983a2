#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engines/vrlenk/data/scene_record.h"

// The coarse grid the hero walks on: 214 columns by 67 rows of cells 14 by 9 scene pixels, row-major,
// row 0 at the top. Cell (r, c) covers x 14c to 14c + 13 and y 9r to 9r + 8.
namespace vrlenk {

inline constexpr std::int32_t kGridColumns = static_cast<std::int32_t>(kWalkGridColumns);  // 214
inline constexpr std::int32_t kGridRows = static_cast<std::int32_t>(kWalkGridRows);        // 67
inline constexpr std::int32_t kCellWidthPx = 14;
inline constexpr std::int32_t kCellHeightPx = 9;

struct GridCell {
    std::int32_t row = 0;
    std::int32_t column = 0;

    bool operator==(const GridCell&) const = default;
};

constexpr bool InsideGrid(std::int64_t row, std::int64_t column) {
    return row >= 0 && row < kGridRows && column >= 0 && column < kGridColumns;
}

// Directions, shared with the hero's headings: 0 west, 1 north-west, 2 north, 3 north-east, 4 east,
// 5 south-east, 6 south, 7 south-west. Straight steps cost 10, diagonal ones 14.
inline constexpr int kDirectionCount = 8;
inline constexpr std::array<GridCell, kDirectionCount> kDirectionSteps{
    {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}}};
constexpr std::int32_t StepCost(int direction) {
    return (direction & 1) != 0 ? 14 : 10;
}
constexpr int OppositeDirection(int direction) {
    return direction <= 3 ? direction + 4 : direction - 4;
}

// A route's first moves as directions in walking order, ended by kPathEnd; the last byte always ends it.
inline constexpr std::size_t kWalkPathBytes = 32;
inline constexpr std::size_t kWalkPathMoves = kWalkPathBytes - 1;
inline constexpr std::uint8_t kPathEnd = 0xFF;
using WalkPath = std::array<std::uint8_t, kWalkPathBytes>;

// The current scene's walk grid and the walk level (the scene's state number) that opens its cells.
// A cell of 0 is closed; any other value v, read as a signed byte, is open while level >= v, so a scene
// opens parts of its floor by raising its state and the bytes 0x80-0xFF are open at every level from 0.
struct WalkCells {
    std::array<std::int8_t, kWalkGridBytes> cells{};
    std::int32_t level = 0;

    // Copies a scene's grid. A short one (never from a quest file that was read whole) keeps what it has
    // and leaves the rest closed, with one "[warn]" line; the answer says whether the grid was whole.
    bool Load(std::span<const std::uint8_t> grid);

    bool IsOpen(std::int32_t row, std::int32_t column) const {
        if (!InsideGrid(row, column)) return false;
        const std::int8_t v = cells[static_cast<std::size_t>(row * kGridColumns + column)];
        return v != 0 && level >= v;
    }
    bool IsOpen(GridCell cell) const { return IsOpen(cell.row, cell.column); }

    // The open cell of the whole grid whose centre lies nearest to scene point (x, y), the first in
    // row-major order among equals; none when no cell is open. A point off the grid, however far, is
    // first brought onto its edge (each coordinate clamped to the grid's pixels).
    std::optional<GridCell> NearestOpenCell(std::int64_t x, std::int64_t y) const;
};

}  // namespace vrlenk
