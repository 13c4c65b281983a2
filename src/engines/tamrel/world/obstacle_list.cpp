/*
 * Plans hero walks around the scene's walk mask and around other heroes. Heroes become obstacle
 * boxes, which the point and cell tests check together with the mask, and which snap uses to move
 * a point onto the nearest free pixel. find_path searches a grid of 4-pixel cells. The grid comes
 * from the mask's small companion when that covers its declared size, and otherwise from every
 * fourth pixel of the full mask. It then walks back from the target and writes the hero's path,
 * from the destination end toward the hero, with a smoothed direction for each point. The obstacle
 * list holds for one search only: find_path empties it however the search ends.
 */
#include "engines/tamrel/world/obstacle_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>

#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/hero.h"

namespace tamrel {

namespace {

// A mask byte of this value is not walkable; every other value is.
constexpr std::uint8_t kBlocked = 0xFF;
// snap casts this many rays, 18 degrees apart, and looks at most kSnapReach pixels along each.
constexpr int kSnapRays = 20;
constexpr std::int32_t kSnapReach = 1599;

// The full mask counts only with a positive size and enough bytes for width times height;
// otherwise snapping, searching and grid building all give up.
bool full_mask_usable(const MaskImage& full) {
    return full.width >= 1 && full.height >= 1 &&
           full.values.size() >= static_cast<std::size_t>(full.width) * static_cast<std::size_t>(full.height);
}

// Points outside the image, or past the end of its data, count as blocked, so callers need no
// bounds checks of their own.
bool walkable_at(const MaskImage& image, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    const std::size_t at =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    return at < image.values.size() && image.values[at] != kBlocked;
}

// Checks only that data exists; walk_grid_of also requires it to cover width times height before
// using it as the grid.
bool small_mask_usable(const MaskImage& small) {
    return small.width >= 1 && small.height >= 1 && !small.values.empty();
}

// With 2 for a straight step and 3 for a diagonal one, a diagonal costs 1.5 straight steps. A path
// costing 0xFFFF or more is never recorded, so that value marks a cell not reached.
constexpr std::uint16_t kUnreached = 0xFFFF;
constexpr std::uint16_t kStraightCost = 2;
constexpr std::uint16_t kDiagonalCost = 3;
// Each cell stands for 4 pixels along each axis, so a one-cell step of the path yields 4 path
// points, one per pixel.
constexpr std::int32_t kPointsPerCell = 4;
constexpr std::size_t kShortRun = 6;

struct CellStep {
    std::int32_t dx;
    std::int32_t dy;
};
// Expansion and backtracking order.
constexpr std::array<CellStep, 8> kNeighbours{
    {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}}};
// Direction of the hero's motion for a step (dx, dy) from the cell nearer the destination to the one
// nearer the hero, by (dx + 1) * 3 + (dy + 1); -1 for no step.
constexpr std::array<std::int32_t, 9> kStepDirection{7, 0, 1, 6, -1, 2, 5, 4, 3};

struct Cell {
    std::int32_t x;
    std::int32_t y;
};

// A pixel coordinate's cell, or none below -3 or outside the grid; -3..3 all give cell 0.
std::optional<std::int32_t> cell_of(std::int32_t pixel, std::int32_t cells) {
    // Division truncates toward zero, so -3..-1 land in cell 0. With a grid of 25 cells, pixel 99
    // gives cell 24 and pixel 100 gives none.
    if (pixel < -3) return std::nullopt;
    const std::int32_t cell = pixel / kPointsPerCell;
    if (cell >= cells) return std::nullopt;
    return cell;
}

// Runs of one direction are split in list order; every run after the first of 6 points or fewer takes the
// direction of the run before it, as already smoothed.
void smooth_directions(std::vector<PathPoint>& points) {
    std::int32_t previous = 0;
    bool first = true;
    // Each run's end is found on the directions as they stand. For directions 2 ×10, 4 ×3, 2 ×8,
    // the middle run becomes 2 and the last run stays 2.
    for (std::size_t start = 0; start < points.size();) {
        std::size_t end = start;
        while (end < points.size() && points[end].direction == points[start].direction)
            ++end;
        if (!first && end - start <= kShortRun) {
            for (std::size_t i = start; i < end; ++i)
                points[i].direction = previous;
        }
        previous = points[start].direction;
        first = false;
        start = end;
    }
}

// Clears the list however the search ends.
struct ClearOnExit {
    ObstacleList& list;
    ~ClearOnExit() { list.clear(); }
};

}  // namespace

WalkGrid walk_grid_of(const SceneMask& mask) {
    if (!full_mask_usable(mask.full)) return {};
    const MaskImage& small = mask.small;
    // A companion whose data does not cover its declared size is not trusted as the grid.
    if (small_mask_usable(small) &&
        small.values.size() >= static_cast<std::size_t>(small.width) * static_cast<std::size_t>(small.height))
        return {small.width, small.height, true};
    // Without a trusted companion the grid rounds the full size up to whole cells: a mask 641
    // pixels wide gives 161 columns.
    return {static_cast<std::int32_t>((std::int64_t{mask.full.width} + 3) / 4),
            static_cast<std::int32_t>((std::int64_t{mask.full.height} + 3) / 4), false};
}

std::int32_t obstacle_radius(std::int32_t footprint, float scale, double factor) {
    // The footprint is scaled and rounded first, then the factor is applied and rounded again:
    // footprint 30 at scale 0.5 gives 15, and factor 1.5 then gives 23.
    const double scaled = std::floor(static_cast<double>(footprint) * scale + 0.5);
    return static_cast<std::int32_t>(std::floor(factor * scaled + 0.5));
}

void ObstacleList::add(Hero& hero, std::int32_t x, std::int32_t y, double factor) {
    // Heroes past kMaxObstacles are dropped without notice, so they block nothing.
    if (obstacles_.size() >= kMaxObstacles) return;
    obstacles_.push_back(Obstacle{&hero, x, y, obstacle_radius(hero.radius, hero.scale, factor)});
}

void ObstacleList::add_at_position(Hero& hero, double factor) {
    add(hero, hero.x, hero.y, factor);
}

void ObstacleList::add_at_destination(Hero& hero, double factor) {
    add(hero, hero.destination_x, hero.destination_y, factor);
}

Hero* ObstacleList::find(std::int32_t x, std::int32_t y) const {
    for (const Obstacle& o : obstacles_) {
        // Each obstacle is a box: radius 23 blocks |dx| < 23 and, by integer division, |dy| < 7.
        // The first matching obstacle in list order is returned.
        if (std::llabs(std::int64_t{x} - o.x) < o.radius && std::llabs(std::int64_t{y} - o.y) < o.radius / 3)
            return o.hero;
    }
    return nullptr;
}

bool ObstacleList::point_free(const SceneMask& mask, std::int32_t x, std::int32_t y) const {
    return walkable_at(mask.full, x, y) && find(x, y) == nullptr;
}

bool ObstacleList::cell_free(const SceneMask& mask, std::int32_t cx, std::int32_t cy) const {
    // Cells are read from the small mask whenever it has any data, else from the full mask's pixel
    // at four times the cell.
    const bool walkable = small_mask_usable(mask.small)
                              ? walkable_at(mask.small, cx, cy)
                              : walkable_at(mask.full, std::int64_t{cx} * 4, std::int64_t{cy} * 4);
    if (!walkable) return false;
    for (const Obstacle& o : obstacles_) {
        // The box is scaled to cells by integer division, so a radius under 12 blocks no cell row
        // and a radius under 4 blocks no column.
        if (std::llabs(std::int64_t{cx} - o.x / 4) < o.radius / 4 &&
            std::llabs(std::int64_t{cy} - o.y / 4) < o.radius / 12)
            return false;
    }
    return true;
}

bool ObstacleList::snap(const SceneMask& mask, std::int32_t& x, std::int32_t& y,
                        std::int32_t start_distance) const {
    if (!full_mask_usable(mask.full)) return false;
    // With start_distance 0 or less, a free starting point is kept as it is; a positive
    // start_distance forces a move at least that far.
    if (start_distance <= 0 && point_free(mask, x, y)) return true;
    std::int32_t best_t = kSnapReach + 1;
    std::int32_t best_x = x;
    std::int32_t best_y = y;
    // Ties go to the earlier ray, which starts along +x and turns by 18 degrees each time. Each
    // probe is rounded to a pixel and skipped when it falls outside the int32 range.
    for (int k = 0; k < kSnapRays; ++k) {
        const double theta = k * 2.0 * std::numbers::pi / kSnapRays;
        const double dx = std::cos(theta);
        const double dy = std::sin(theta);
        // A later ray wins only with a strictly smaller distance, so it need not look further than that.
        for (std::int32_t t = start_distance; t <= kSnapReach && t < best_t; ++t) {
            const double px = std::floor(x + dx * t + 0.5);
            const double py = std::floor(y + dy * t + 0.5);
            if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) continue;
            const auto cx = static_cast<std::int32_t>(px);
            const auto cy = static_cast<std::int32_t>(py);
            if (point_free(mask, cx, cy)) {
                best_t = t;
                best_x = cx;
                best_y = cy;
                break;
            }
        }
    }
    // Nothing free within reach leaves x and y unchanged.
    if (best_t > kSnapReach) return false;
    x = best_x;
    y = best_y;
    return true;
}

void ObstacleList::fill_free_cells(const SceneMask& mask, const WalkGrid& grid,
                                   std::vector<std::uint8_t>& free) const {
    const auto w = static_cast<std::size_t>(grid.width);
    free.assign(w * static_cast<std::size_t>(grid.height), 0);
    for (std::int32_t cy = 0; cy < grid.height; ++cy) {
        for (std::int32_t cx = 0; cx < grid.width; ++cx) {
            const bool walkable = grid.from_small
                                      ? walkable_at(mask.small, cx, cy)
                                      : walkable_at(mask.full, std::int64_t{cx} * 4, std::int64_t{cy} * 4);
            free[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)] = walkable ? 1 : 0;
        }
    }
    // The boxes in cells: |cx - ox / 4| < r / 4 and |cy - oy / 4| < r / 12, as in cell_free.
    for (const Obstacle& o : obstacles_) {
        const std::int64_t rx = o.radius / 4;
        const std::int64_t ry = o.radius / 12;
        // A radius under 12 gives ry 0 and blocks nothing, matching cell_free, where |d| < 0 never
        // holds. Radius 48 centred on cell (20, 30) clears columns 9..31 and rows 27..33, clipped
        // to the grid.
        if (rx <= 0 || ry <= 0) continue;
        const std::int64_t ox = o.x / 4;
        const std::int64_t oy = o.y / 4;
        const std::int64_t x0 = std::max<std::int64_t>(ox - rx + 1, 0);
        const std::int64_t x1 = std::min<std::int64_t>(ox + rx - 1, grid.width - 1);
        const std::int64_t y0 = std::max<std::int64_t>(oy - ry + 1, 0);
        const std::int64_t y1 = std::min<std::int64_t>(oy + ry - 1, grid.height - 1);
        for (std::int64_t cy = y0; cy <= y1; ++cy)
            for (std::int64_t cx = x0; cx <= x1; ++cx)
                free[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)] = 0;
    }
}

bool ObstacleList::find_path(Hero& hero, const SceneMask& mask, std::int32_t target_x, std::int32_t target_y,
                             ResourceManager& resources) {
    // Declared before the search so that its destructor empties the list on every return path.
    ClearOnExit clear_on_exit{*this};
    return search(hero, mask, target_x, target_y, resources);
}

bool ObstacleList::search(Hero& hero, const SceneMask& mask, std::int32_t target_x, std::int32_t target_y,
                          ResourceManager& resources) {
    if (!full_mask_usable(mask.full)) return false;
    // Called before any grid check, so it runs even when planning then fails.
    hero.stop(resources);
    const WalkGrid grid = walk_grid_of(mask);
    if (grid.width < 1 || grid.height < 1) return false;
    const std::optional<std::int32_t> sx = cell_of(hero.x, grid.width);
    const std::optional<std::int32_t> sy = cell_of(hero.y, grid.height);
    const std::optional<std::int32_t> tx = cell_of(target_x, grid.width);
    const std::optional<std::int32_t> ty = cell_of(target_y, grid.height);
    // A hero or target left of -3 pixels, or beyond the grid, gives no path.
    if (!sx || !sy || !tx || !ty) return false;

    const auto w = static_cast<std::size_t>(grid.width);
    const auto at = [w](std::int32_t cx, std::int32_t cy) {
        return static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx);
    };
    fill_free_cells(mask, grid, free_);
    distances_.assign(free_.size(), kUnreached);
    queue_.clear();
    const std::size_t start = at(*sx, *sy);
    const std::size_t target = at(*tx, *ty);
    // The start cell gets distance 0 even when blocked, so a hero standing on a blocked cell can
    // still walk out. A blocked target is never queued and so never reached.
    distances_[start] = 0;
    queue_.push_back(static_cast<std::uint32_t>(start));
    bool reached = false;
    // The queue is first-in first-out, but with unequal costs a cell can be improved and queued
    // again after it was taken out. The search stops when the target is dequeued.
    for (std::size_t head = 0; head < queue_.size(); ++head) {
        const std::uint32_t cell = queue_[head];
        if (cell == target) {
            reached = true;
            break;
        }
        const auto cx = static_cast<std::int32_t>(cell % w);
        const auto cy = static_cast<std::int32_t>(cell / w);
        const std::uint32_t here = distances_[cell];
        for (const CellStep& step : kNeighbours) {
            const std::int32_t nx = cx + step.dx;
            const std::int32_t ny = cy + step.dy;
            if (nx < 0 || ny < 0 || nx >= grid.width || ny >= grid.height) continue;
            const std::size_t next = at(nx, ny);
            if (free_[next] == 0) continue;
            const std::uint32_t distance =
                here + (step.dx != 0 && step.dy != 0 ? kDiagonalCost : kStraightCost);
            // A distance past the 16-bit range would wrap and undercut real ones: such a way is not taken.
            if (distance >= kUnreached) continue;
            if (distance < distances_[next]) {
                distances_[next] = static_cast<std::uint16_t>(distance);
                queue_.push_back(static_cast<std::uint32_t>(next));
            }
        }
        // Cells already taken out are dropped now and then, so the queue stays about as large as its live
        // part.
        if (head >= 4096 && head * 2 >= queue_.size()) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head + 1));
            // Setting head to the largest size_t makes the loop's ++head wrap to 0, the first cell
            // left after the erase.
            head = static_cast<std::size_t>(-1);
        }
    }
    // A start and target in the same cell also give no path.
    if (!reached || start == target) return false;

    // Back from the target along strictly falling distances; every step falls, so this ends.
    std::vector<Cell> cells;
    Cell current{*tx, *ty};
    while (true) {
        // Each step takes the neighbour with the smallest distance below the current one, the
        // earlier in kNeighbours order on ties. Unreached cells hold 0xFFFF and are never chosen.
        std::uint16_t lowest = distances_[at(current.x, current.y)];
        std::optional<Cell> next;
        for (const CellStep& step : kNeighbours) {
            const std::int32_t nx = current.x + step.dx;
            const std::int32_t ny = current.y + step.dy;
            if (nx < 0 || ny < 0 || nx >= grid.width || ny >= grid.height) continue;
            const std::uint16_t distance = distances_[at(nx, ny)];
            if (distance < lowest) {
                lowest = distance;
                next = Cell{nx, ny};
            }
        }
        if (!next) return false;
        cells.push_back(*next);
        // The target cell itself is never stored: cells runs from the target's neighbour to the
        // start cell.
        if (next->x == *sx && next->y == *sy) break;
        current = *next;
    }
    // A target one cell from the start leaves only the start cell here, and so no path.
    if (cells.size() < 2) return false;

    std::vector<PathPoint> points;
    points.reserve((cells.size() - 1) * kPointsPerCell);
    // Points are written from the destination end toward the hero, four per cell, starting at that
    // cell's pixel and stepping toward the next cell; the start cell gets none.
    for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
        const std::int32_t dx = cells[i + 1].x - cells[i].x;
        const std::int32_t dy = cells[i + 1].y - cells[i].y;
        // For example, a step of dx 1, dy 0 reads index 7, which gives direction 4. The table's -1
        // is raised to 0, though consecutive backtracked cells always differ.
        const std::int32_t direction =
            std::max(kStepDirection[static_cast<std::size_t>((dx + 1) * 3 + dy + 1)], 0);
        for (std::int32_t k = 0; k < kPointsPerCell; ++k)
            points.push_back(
                {kPointsPerCell * cells[i].x + k * dx, kPointsPerCell * cells[i].y + k * dy, direction});
    }
    smooth_directions(points);
    hero.path = std::move(points);
    hero.point_index = 0;
    // The destination keeps the requested pixel, which the cell-based points need not contain.
    hero.destination_x = target_x;
    hero.destination_y = target_y;
    hero.step_fraction = 0.0f;
    hero.last_step_ms = 0;
    hero.point_count = static_cast<std::int32_t>(hero.path.size());
    return true;
}

}  // namespace tamrel
