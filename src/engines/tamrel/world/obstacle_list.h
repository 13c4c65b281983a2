#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel {

class Hero;
class ResourceManager;
class SceneMask;

// The cells of the walk search: 4 x 4 mask pixels each, from the small companion mask when there is one.
struct WalkGrid {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool from_small = false;
};
// None (0 x 0) without a usable full mask.
WalkGrid walk_grid_of(const SceneMask& mask);

// A hero standing in the way: a box centred on (x, y) reaching less than `radius` to either side and less
// than radius / 3 up and down.
struct Obstacle {
    Hero* hero = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t radius = 0;
};

inline constexpr std::size_t kMaxObstacles = 32;

// The box radius of a hero of footprint R at scale s, shrunk by `factor`.
std::int32_t obstacle_radius(std::int32_t footprint, float scale, double factor);

// Scratch list of the heroes in the way, filled just before a snap or a path search and emptied after.
class ObstacleList {
  public:
    // Nothing once 32 obstacles are held.
    void add_at_position(Hero& hero, double factor);
    void add_at_destination(Hero& hero, double factor);
    void clear() { obstacles_.clear(); }

    // The hero of the first box holding the point, or null.
    Hero* find(std::int32_t x, std::int32_t y) const;
    // Walkable on the full mask and in no box.
    bool point_free(const SceneMask& mask, std::int32_t x, std::int32_t y) const;
    // A cell of the 4 x 4 pixel search grid: walkable there and in no box.
    bool cell_free(const SceneMask& mask, std::int32_t cx, std::int32_t cy) const;
    // Moves the point to the nearest free spot on one of 20 rays (from `start_distance` out to 1599 pixels);
    // with a start distance of 0 or less the point itself is kept when free. False leaves it unchanged.
    bool snap(const SceneMask& mask, std::int32_t& x, std::int32_t& y, std::int32_t start_distance) const;

    // Searches the grid from the hero's cell to the target's and installs the path (destination end first)
    // in the hero, which is stopped first. The list is emptied when this returns, whatever the outcome.
    bool find_path(Hero& hero, const SceneMask& mask, std::int32_t target_x, std::int32_t target_y,
                   ResourceManager& resources);

    const std::vector<Obstacle>& obstacles() const { return obstacles_; }
    std::size_t size() const { return obstacles_.size(); }

  private:
    // Free cells of the grid, one byte each: walkable and outside every box.
    void fill_free_cells(const SceneMask& mask, const WalkGrid& grid, std::vector<std::uint8_t>& free) const;
    bool search(Hero& hero, const SceneMask& mask, std::int32_t target_x, std::int32_t target_y,
                ResourceManager& resources);
    void add(Hero& hero, std::int32_t x, std::int32_t y, double factor);

    std::vector<Obstacle> obstacles_;
    // Scratch of the search, kept between searches so a click's retries allocate once.
    std::vector<std::uint16_t> distances_;
    std::vector<std::uint8_t> free_;
    std::vector<std::uint32_t> queue_;
};

}  // namespace tamrel
