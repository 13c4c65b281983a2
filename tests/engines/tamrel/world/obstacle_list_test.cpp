// The obstacle list: box radii, the 32-entry cap, boxes and free cells, and snapping to the nearest free
// point along 20 rays.
#include "engines/tamrel/world/obstacle_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/hero.h"

namespace tamrel {
namespace {

// A mask of the given size, walkable everywhere except the rectangle [x0, x1) x [y0, y1).
SceneMask mask_with_block(std::int32_t width, std::int32_t height, std::int32_t x0, std::int32_t y0,
                          std::int32_t x1, std::int32_t y1) {
    SceneMask mask;
    mask.full.width = width;
    mask.full.height = height;
    mask.full.values.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            mask.full.values[static_cast<std::size_t>(y) * width + x] = 0xFF;
    return mask;
}

Hero& hero_at(std::deque<Hero>& heroes, std::int32_t x, std::int32_t y, std::int32_t radius, float scale) {
    Hero& hero = heroes.emplace_back("h" + std::to_string(heroes.size()));
    hero.x = x;
    hero.y = y;
    hero.radius = radius;
    hero.scale = scale;
    return hero;
}

TEST(ObstacleList, RadiusRule) {
    EXPECT_EQ(obstacle_radius(130, 1.0f, 1.0), 130);
    EXPECT_EQ(obstacle_radius(130, 0.5f, 1.0), 65);
    EXPECT_EQ(obstacle_radius(101, 0.5f, 1.0), 51) << "50.5 rounds up";
    EXPECT_EQ(obstacle_radius(130, 1.0f, 0.9), 117);
}

TEST(ObstacleList, BoxesCellsAndTheCap) {
    std::deque<Hero> heroes;
    ObstacleList list;
    Hero& a = hero_at(heroes, 100, 100, 30, 1.0f);
    a.destination_x = 400;
    a.destination_y = 300;
    list.add_at_position(a, 1.0);
    list.add_at_destination(a, 1.0);
    EXPECT_EQ(list.find(129, 109), &a);
    EXPECT_EQ(list.find(130, 100), nullptr) << "30 to the side is outside";
    EXPECT_EQ(list.find(100, 110), nullptr) << "radius / 3 up and down is outside";
    EXPECT_EQ(list.find(400, 300), &a);

    const SceneMask mask = mask_with_block(800, 600, 0, 0, 8, 8);
    EXPECT_FALSE(list.cell_free(mask, 25, 25)) << "under the box";
    EXPECT_TRUE(list.cell_free(mask, 25, 28));
    EXPECT_FALSE(list.cell_free(mask, 1, 1)) << "blocked corner pixel";
    EXPECT_FALSE(list.cell_free(mask, 200, 0)) << "outside the mask";

    for (int i = 0; i < 40; ++i)
        list.add_at_position(a, 1.0);
    EXPECT_EQ(list.size(), kMaxObstacles);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
}

TEST(ObstacleList, SnapKeepsAFreePointAndFindsTheNearestOtherwise) {
    const SceneMask mask = mask_with_block(200, 200, 50, 50, 60, 70);
    ObstacleList list;
    std::int32_t x = 10, y = 10;
    ASSERT_TRUE(list.snap(mask, x, y, 0));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);

    // Inside the block at (52, 60): rays 9 and 10 both get out at t = 3; the lower ray wins.
    x = 52;
    y = 60;
    ASSERT_TRUE(list.snap(mask, x, y, 0));
    EXPECT_EQ(x, 49);
    EXPECT_EQ(y, 61);

    // Centred at (55, 60): east (ray 0) and west (ray 10) both need t = 5; the lower ray wins.
    x = 55;
    y = 60;
    ASSERT_TRUE(list.snap(mask, x, y, 0));
    EXPECT_EQ(x, 60);
    EXPECT_EQ(y, 60);

    // A start distance skips the point itself even when it is free.
    x = 10;
    y = 10;
    ASSERT_TRUE(list.snap(mask, x, y, 4));
    EXPECT_EQ(x, 14);
    EXPECT_EQ(y, 10);
}

TEST(ObstacleList, SnapStepsOutOfAnotherHerosBox) {
    const SceneMask mask = mask_with_block(400, 400, 0, 0, 0, 0);
    std::deque<Hero> heroes;
    ObstacleList list;
    list.add_at_position(hero_at(heroes, 200, 200, 30, 1.0f), 1.0);
    std::int32_t x = 200, y = 200;
    ASSERT_TRUE(list.snap(mask, x, y, 0));
    EXPECT_EQ(list.find(x, y), nullptr);
    // Out through the box's short side at t = 10: ray 4 (72 degrees) gets there before ray 5 (straight down).
    EXPECT_EQ(x, 203);
    EXPECT_EQ(y, 210);
}

TEST(ObstacleList, SnapFailsWithoutAMaskOrAFreePoint) {
    ObstacleList list;
    SceneMask none;
    std::int32_t x = 5, y = 5;
    EXPECT_FALSE(list.snap(none, x, y, 0));
    const SceneMask blocked = mask_with_block(20, 20, 0, 0, 20, 20);
    EXPECT_FALSE(list.snap(blocked, x, y, 0));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
}

}  // namespace
}  // namespace tamrel
