#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel {

class Hero;
class SceneMask;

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

    const std::vector<Obstacle>& obstacles() const { return obstacles_; }
    std::size_t size() const { return obstacles_.size(); }

  private:
    void add(Hero& hero, std::int32_t x, std::int32_t y, double factor);

    std::vector<Obstacle> obstacles_;
};

}  // namespace tamrel
