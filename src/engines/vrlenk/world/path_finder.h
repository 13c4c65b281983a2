#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engines/vrlenk/world/walk_cells.h"

namespace vrlenk {

// Routes over the walk grid: a cost flood from the hero's cell in queue order over a fixed ring, with a
// generation counter in place of clearing the cells before each search. One per gameplay; main thread
// (the trace scratch is per thread, nothing else is guarded).
class PathFinder {
  public:
    static constexpr std::size_t kQueueSize = 4096;
    static constexpr std::int32_t kInitialGeneration = 0x7F7F0000;
    static constexpr std::int32_t kGenerationStep = 0x10000;
    static constexpr std::int32_t kUnreachedCost = 0x7F7F7F7F;
    // Routes cost at most this much; a costlier goal counts as unreachable.
    static constexpr std::int32_t kCostBound = 32767;

    // The grid (and its level) is read at every search, so it must outlive the finder.
    explicit PathFinder(const WalkCells& grid);

    // Every cell unreached, the queue empty, the generation back to its initial value.
    void Reset();

    // Floods from `start` (clamped into the grid) and traces the route to `goal` (not clamped: a goal
    // outside the grid is closed). Returns 0 when there is no route (closed or unreached goal), 1 when
    // start and goal are the same cell, else the number of moves of the whole route; `path` receives at
    // most its first kWalkPathMoves moves and is ended by kPathEnd.
    int Search(GridCell start, GridCell goal, WalkPath& path);

    // The open cell nearest to `wanted`, searched from the hero's side: along the row or column towards
    // the hero when they share one, then in growing rectangles around `wanted`. `wanted` when none is open.
    GridCell NearestOpen(GridCell wanted, GridCell hero) const;

    std::int32_t Generation() const { return generation_; }
    // The cost of the last flood's route to `cell`, when that flood reached it (searches that end before
    // flooding, at a closed goal or on the start, leave the last flood's costs).
    std::optional<std::int32_t> LastCost(GridCell cell) const;

  private:
    struct CellRecord {
        std::int32_t cost = kUnreachedCost;
        std::uint8_t direction = 0;  // the step that reached the cell
        std::int32_t row = 0;
        std::int32_t column = 0;
    };

    const WalkCells* grid_;
    std::vector<CellRecord> cells_;
    std::vector<std::uint16_t> queue_;  // cell indices
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    std::int32_t generation_ = kInitialGeneration;
};

}  // namespace vrlenk
