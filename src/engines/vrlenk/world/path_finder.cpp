#include "engines/vrlenk/world/path_finder.h"

#include <algorithm>
#include <array>

namespace vrlenk {

namespace {

constexpr std::uint32_t kQueueMask = PathFinder::kQueueSize - 1;
static_assert((PathFinder::kQueueSize & kQueueMask) == 0);
static_assert(kWalkGridBytes <= 0x10000, "queued cells are 16-bit indices");

// Rectangles NearestOpen grows around the wanted cell: enough to cover the grid from any cell of it.
constexpr std::int64_t kNearestRings = 281;

// kDirectionSteps as steps of the row-major cell index.
constexpr std::array<std::ptrdiff_t, kDirectionCount> kIndexSteps = [] {
    std::array<std::ptrdiff_t, kDirectionCount> steps{};
    for (int d = 0; d < kDirectionCount; ++d)
        steps[d] = kDirectionSteps[d].row * kGridColumns + kDirectionSteps[d].column;
    return steps;
}();

constexpr std::size_t IndexOf(std::int32_t row, std::int32_t column) {
    return static_cast<std::size_t>(row * kGridColumns + column);
}

// Calls test(i) for i from `from` towards `to` (`to` left out), only where 0 <= i < limit; the first
// index it accepts, or -1.
template <typename Test>
std::int64_t ScanTowards(std::int64_t from, std::int64_t to, std::int64_t limit, Test test) {
    if (from < to) {
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, limit); ++i)
            if (test(i)) return i;
    } else {
        for (std::int64_t i = std::min(from, limit - 1); i > std::max<std::int64_t>(to, -1); --i)
            if (test(i)) return i;
    }
    return -1;
}

}  // namespace

PathFinder::PathFinder(const WalkCells& grid) : grid_(&grid), cells_(kWalkGridBytes), queue_(kQueueSize) {
    Reset();
}

void PathFinder::Reset() {
    for (std::int32_t row = 0; row < kGridRows; ++row) {
        for (std::int32_t column = 0; column < kGridColumns; ++column)
            cells_[IndexOf(row, column)] = CellRecord{kUnreachedCost, 0, row, column};
    }
    std::fill(queue_.begin(), queue_.end(), 0);
    head_ = 0;
    tail_ = 0;
    generation_ = kInitialGeneration;
}

int PathFinder::Search(GridCell start, GridCell goal, WalkPath& path) {
    path.fill(kPathEnd);
    start.row = std::clamp(start.row, 0, kGridRows - 1);
    start.column = std::clamp(start.column, 0, kGridColumns - 1);
    if (start == goal) return 1;
    const WalkCells& grid = *grid_;
    if (!grid.IsOpen(goal)) return 0;

    // Costs below the generation belong to this search: every earlier one left costs at or above its
    // own, higher, generation, so nothing needs clearing until the counter runs out.
    generation_ -= kGenerationStep;
    if (generation_ == 0) Reset();
    const std::int32_t g = generation_;
    std::int32_t best = g + kCostBound;
    bool goal_reached = false;

    const std::size_t start_index = IndexOf(start.row, start.column);
    const std::size_t goal_index = IndexOf(goal.row, goal.column);
    cells_[start_index].cost = g;
    queue_[0] = static_cast<std::uint16_t>(start_index);
    head_ = 1;
    tail_ = 1;

    // Cells are taken in queue order, not cheapest first: a cell is queued again whenever a cheaper cost
    // reaches it. The goal is never queued, so no route runs through it. A full ring overwrites its
    // oldest pending cell, and the flood stops once the next cell to take is the next free slot.
    const auto relax = [&](std::size_t n, int d, std::int32_t cost) {
        const std::int8_t v = grid.cells[n];
        if (v == 0 || grid.level < v || cost >= best) return;
        CellRecord& next = cells_[n];
        if (n == goal_index) {
            best = cost;
            next.direction = static_cast<std::uint8_t>(d);
            next.cost = cost;
            goal_reached = true;
        } else if (cost < next.cost) {
            next.direction = static_cast<std::uint8_t>(d);
            next.cost = cost;
            queue_[tail_] = static_cast<std::uint16_t>(n);
            tail_ = (tail_ + 1) & kQueueMask;
        }
    };
    std::size_t index = start_index;
    for (;;) {
        const CellRecord& from = cells_[index];
        const std::int32_t cost_from = from.cost;
        const std::int32_t row = from.row;
        const std::int32_t column = from.column;
        if (row > 0 && row < kGridRows - 1 && column > 0 && column < kGridColumns - 1) {
            // Away from the edges every neighbour is inside the grid.
            for (int d = 0; d < kDirectionCount; ++d)
                relax(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index) + kIndexSteps[d]), d,
                      cost_from + StepCost(d));
        } else {
            for (int d = 0; d < kDirectionCount; ++d) {
                const std::int32_t r = row + kDirectionSteps[d].row;
                const std::int32_t c = column + kDirectionSteps[d].column;
                if (InsideGrid(r, c)) relax(IndexOf(r, c), d, cost_from + StepCost(d));
            }
        }
        if (head_ == tail_) break;
        index = queue_[head_];
        head_ = (head_ + 1) & kQueueMask;
    }

    // A goal this flood did not reach (an island, or beyond the bound) holds an earlier search's
    // direction, or the reset's: tracing it would make up a route, so there is none. (Its cost cannot
    // tell: in the search that resets, an unreached cell's cost lies within this search's bound.)
    if (!goal_reached) return 0;

    // Back from the goal along the recorded steps. Every cell on the way was reached by this flood with
    // a lower cost than the one after it, so the walk ends at the start; the limits only guard that.
    thread_local std::array<std::uint8_t, kWalkGridBytes> trace;
    std::size_t moves = 0;
    std::int32_t r = goal.row;
    std::int32_t c = goal.column;
    while (moves < trace.size()) {
        const std::uint8_t d = cells_[IndexOf(r, c)].direction;
        trace[moves++] = d;
        r -= kDirectionSteps[d].row;
        c -= kDirectionSteps[d].column;
        if ((r == start.row && c == start.column) || !InsideGrid(r, c)) break;
    }
    const std::size_t stored = std::min(moves, kWalkPathMoves);
    for (std::size_t k = 0; k < stored; ++k)
        path[k] = trace[moves - 1 - k];
    return static_cast<int>(moves);
}

GridCell PathFinder::NearestOpen(GridCell wanted, GridCell hero) const {
    const WalkCells& grid = *grid_;
    const std::int64_t r = wanted.row;
    const std::int64_t c = wanted.column;
    const std::int64_t hr = hero.row;
    const std::int64_t hc = hero.column;
    const auto open = [&](std::int64_t row, std::int64_t column) {
        return InsideGrid(row, column) &&
               grid.IsOpen(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column));
    };
    const auto cell = [](std::int64_t row, std::int64_t column) {
        return GridCell{static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)};
    };

    // On the hero's row or column: the first open cell from the wanted one towards the hero.
    if (r == hr) {
        const std::int64_t found =
            ScanTowards(c, hc, kGridColumns, [&](std::int64_t i) { return open(r, i); });
        if (found >= 0) return cell(r, found);
    }
    if (c == hc) {
        const std::int64_t found = ScanTowards(r, hr, kGridRows, [&](std::int64_t i) { return open(i, c); });
        if (found >= 0) return cell(found, c);
    }

    // Growing rectangles, rows taken from the hero's side first and each row's columns likewise. Inside
    // rectangle t lies rectangle t - 1, already found closed, so past the first only its border is
    // tested, in the same order a full scan would take.
    const bool rows_down = hr < r;
    const bool columns_right = hc < c;
    for (std::int64_t t = 0; t < kNearestRings; ++t) {
        const std::int64_t top = r - 1 - t;
        const std::int64_t bottom = r + 1 + t;
        const std::int64_t left = c - 1 - t;
        const std::int64_t right = c + 1 + t;
        const std::int64_t first_row = std::max<std::int64_t>(top, 0);
        const std::int64_t last_row = std::min<std::int64_t>(bottom, kGridRows - 1);
        if (first_row > last_row || left >= kGridColumns || right < 0) continue;
        const std::int64_t first_column = std::max<std::int64_t>(left, 0);
        const std::int64_t last_column = std::min<std::int64_t>(right, kGridColumns - 1);
        for (std::int64_t k = 0; k <= last_row - first_row; ++k) {
            const std::int64_t row = rows_down ? first_row + k : last_row - k;
            if (t == 0 || row == top || row == bottom) {
                for (std::int64_t j = 0; j <= last_column - first_column; ++j) {
                    const std::int64_t column = columns_right ? first_column + j : last_column - j;
                    if (open(row, column)) return cell(row, column);
                }
            } else {
                const std::int64_t near_column = columns_right ? left : right;
                const std::int64_t far_column = columns_right ? right : left;
                if (open(row, near_column)) return cell(row, near_column);
                if (open(row, far_column)) return cell(row, far_column);
            }
        }
    }
    return wanted;
}

std::optional<std::int32_t> PathFinder::LastCost(GridCell cell) const {
    if (!InsideGrid(cell.row, cell.column)) return std::nullopt;
    const std::int32_t cost = cells_[IndexOf(cell.row, cell.column)].cost;
    // Reached cells cost less than an unreached one, even in the search right after a reset.
    if (cost == kUnreachedCost || cost < generation_ || cost > generation_ + kCostBound) return std::nullopt;
    return cost - generation_;
}

}  // namespace vrlenk
