#include "engines/tamrel/world/obstacle_list.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/hero.h"

namespace tamrel {

namespace {

constexpr std::uint8_t kBlocked = 0xFF;
constexpr int kSnapRays = 20;
constexpr std::int32_t kSnapReach = 1599;

bool full_mask_usable(const MaskImage& full) {
    return full.width >= 1 && full.height >= 1 &&
           full.values.size() >= static_cast<std::size_t>(full.width) * static_cast<std::size_t>(full.height);
}

bool walkable_at(const MaskImage& image, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    const std::size_t at =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    return at < image.values.size() && image.values[at] != kBlocked;
}

bool small_mask_usable(const MaskImage& small) {
    return small.width >= 1 && small.height >= 1 && !small.values.empty();
}

}  // namespace

std::int32_t obstacle_radius(std::int32_t footprint, float scale, double factor) {
    const double scaled = std::floor(static_cast<double>(footprint) * scale + 0.5);
    return static_cast<std::int32_t>(std::floor(factor * scaled + 0.5));
}

void ObstacleList::add(Hero& hero, std::int32_t x, std::int32_t y, double factor) {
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
        if (std::llabs(std::int64_t{x} - o.x) < o.radius && std::llabs(std::int64_t{y} - o.y) < o.radius / 3)
            return o.hero;
    }
    return nullptr;
}

bool ObstacleList::point_free(const SceneMask& mask, std::int32_t x, std::int32_t y) const {
    return walkable_at(mask.full, x, y) && find(x, y) == nullptr;
}

bool ObstacleList::cell_free(const SceneMask& mask, std::int32_t cx, std::int32_t cy) const {
    const bool walkable = small_mask_usable(mask.small)
                              ? walkable_at(mask.small, cx, cy)
                              : walkable_at(mask.full, std::int64_t{cx} * 4, std::int64_t{cy} * 4);
    if (!walkable) return false;
    for (const Obstacle& o : obstacles_) {
        if (std::llabs(std::int64_t{cx} - o.x / 4) < o.radius / 4 &&
            std::llabs(std::int64_t{cy} - o.y / 4) < o.radius / 12)
            return false;
    }
    return true;
}

bool ObstacleList::snap(const SceneMask& mask, std::int32_t& x, std::int32_t& y,
                        std::int32_t start_distance) const {
    if (!full_mask_usable(mask.full)) return false;
    if (start_distance <= 0 && point_free(mask, x, y)) return true;
    std::int32_t best_t = kSnapReach + 1;
    std::int32_t best_x = x;
    std::int32_t best_y = y;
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
    if (best_t > kSnapReach) return false;
    x = best_x;
    y = best_y;
    return true;
}

}  // namespace tamrel
