// The obstacle list: box radii, the 32-entry cap, boxes and free cells, snapping to the nearest free
// point along 20 rays, and the path search on the grid of 4 x 4 pixel cells.
#include "engines/tamrel/world/obstacle_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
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

// A mask drawn in cells: every character is a 4 x 4 block of pixels, '#' blocked, anything else walkable.
// With `small` the cells go into the small companion instead and the full mask is walkable everywhere.
SceneMask mask_from_cells(const std::vector<std::string>& rows, bool small = false) {
    const auto cw = static_cast<std::int32_t>(rows.front().size());
    const auto ch = static_cast<std::int32_t>(rows.size());
    SceneMask mask = mask_with_block(cw * 4, ch * 4, 0, 0, 0, 0);
    if (small) {
        mask.small.width = cw;
        mask.small.height = ch;
        mask.small.values.assign(static_cast<std::size_t>(cw) * ch, 0);
    }
    for (std::int32_t cy = 0; cy < ch; ++cy) {
        for (std::int32_t cx = 0; cx < cw; ++cx) {
            if (rows[cy][cx] != '#') continue;
            if (small) {
                mask.small.values[static_cast<std::size_t>(cy) * cw + cx] = 0xFF;
                continue;
            }
            for (std::int32_t y = cy * 4; y < cy * 4 + 4; ++y)
                for (std::int32_t x = cx * 4; x < cx * 4 + 4; ++x)
                    mask.full.values[static_cast<std::size_t>(y) * mask.full.width + x] = 0xFF;
        }
    }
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

std::vector<std::int32_t> directions_of(const Hero& hero) {
    std::vector<std::int32_t> out;
    for (const PathPoint& p : hero.path)
        out.push_back(p.direction);
    return out;
}

TEST(PathSearch, PathsFromTheDestinationEndWithDirections) {
    struct Case {
        const char* what;
        std::vector<std::string> cells;
        std::int32_t hero_x, hero_y, target_x, target_y;
        std::vector<PathPoint> first_points;  // from point 0
        std::size_t count;
    };
    const std::vector<std::string> open(6, std::string(12, '.'));
    const std::vector<Case> cases{
        {"three cells: 8 points, all walking east",
         open,
         1,
         1,
         13,
         1,
         {{8, 0, 0}, {7, 0, 0}, {6, 0, 0}, {5, 0, 0}, {4, 0, 0}, {3, 0, 0}, {2, 0, 0}, {1, 0, 0}},
         8},
        {"one diagonal (3) rather than two straight steps (4)",
         open,
         0,
         0,
         8,
         8,
         {{4, 4, 7}, {3, 3, 7}, {2, 2, 7}, {1, 1, 7}},
         4},
        {"a tie goes to the earlier neighbour: south-west before north-west",
         {"....", ".#..", "...."},
         0,
         4,
         8,
         4,
         {{4, 8, 7}, {3, 7, 7}, {2, 6, 7}, {1, 5, 7}},
         4},
        {"x = -2 lies in cell 0", open, -2, 1, 13, 1, {{8, 0, 0}}, 8},
        {"walking west from the right", open, 40, 20, 28, 20, {{32, 20, 4}, {33, 20, 4}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool small : {false, true}) {
            SCOPED_TRACE(small ? "small companion" : "full mask");
            const SceneMask mask = mask_from_cells(c.cells, small);
            std::deque<Hero> heroes;
            Hero& hero = hero_at(heroes, c.hero_x, c.hero_y, 30, 1.0f);
            ResourceManager resources;
            ObstacleList list;
            ASSERT_TRUE(list.find_path(hero, mask, c.target_x, c.target_y, resources));
            ASSERT_EQ(hero.path.size(), c.count);
            for (std::size_t i = 0; i < c.first_points.size(); ++i)
                EXPECT_EQ(hero.path[i], c.first_points[i]) << "point " << i;
            EXPECT_EQ(hero.point_count, static_cast<std::int32_t>(c.count));
            EXPECT_EQ(hero.point_index, 0);
            EXPECT_EQ(hero.destination_x, c.target_x);
            EXPECT_EQ(hero.destination_y, c.target_y);
        }
    }
}

TEST(PathSearch, AShortBendTakesTheDirectionOfTheRunBefore) {
    // A corridor that steps down one row half-way: the single diagonal cell step (4 points) between two
    // long straight runs walks on east.
    const SceneMask mask = mask_from_cells({".....#####", "#####....."});
    std::deque<Hero> heroes;
    Hero& hero = hero_at(heroes, 0, 0, 30, 1.0f);
    ResourceManager resources;
    ObstacleList list;
    ASSERT_TRUE(list.find_path(hero, mask, 36, 4, resources));
    ASSERT_EQ(hero.path.size(), 32u);
    EXPECT_EQ(hero.path[12], (PathPoint{20, 4, 0})) << "the bend's first point, smoothed from 7 to 0";
    EXPECT_EQ(hero.path[15], (PathPoint{17, 1, 0}));
    EXPECT_EQ(directions_of(hero), std::vector<std::int32_t>(32, 0));

    // A longer bend (two diagonal cell steps, 8 points) keeps its direction.
    const SceneMask stairs = mask_from_cells({"....######", "####.#####", "#####....."});
    Hero& climber = hero_at(heroes, 0, 0, 30, 1.0f);
    ASSERT_TRUE(list.find_path(climber, stairs, 36, 8, resources));
    std::vector<std::int32_t> expected(12, 0);
    expected.insert(expected.end(), 8, 7);
    expected.insert(expected.end(), 12, 0);
    EXPECT_EQ(directions_of(climber), expected);
}

TEST(PathSearch, RefusedSearchesStopTheHeroAndEmptyTheList) {
    const std::vector<std::string> open(6, std::string(12, '.'));
    struct Case {
        const char* what;
        SceneMask mask;
        std::int32_t hero_x, hero_y, target_x, target_y;
        bool box_on_target = false;
    };
    SceneMask one_by_one = mask_with_block(1, 1, 0, 0, 0, 0);
    SceneMask corner_blocked = mask_from_cells(open);
    corner_blocked.full.values[static_cast<std::size_t>(8) * corner_blocked.full.width + 32] = 0xFF;
    const std::vector<Case> cases{
        {"no mask", SceneMask{}, 1, 1, 30, 9},
        {"every pixel blocked", mask_with_block(48, 24, 0, 0, 48, 24), 1, 1, 30, 9},
        {"a 1 x 1 mask", one_by_one, 0, 0, 0, 0},
        {"hero at x = -4", mask_from_cells(open), -4, 1, 30, 9},
        {"target in the hero's own cell", mask_from_cells(open), 1, 1, 3, 2},
        {"target in the neighbouring cell", mask_from_cells(open), 1, 1, 5, 5},
        {"target walkable but its cell's corner pixel blocked", corner_blocked, 1, 1, 33, 9},
        {"target cell under another hero's box", mask_from_cells(open), 1, 1, 30, 9, true},
        {"target far outside", mask_from_cells(open), 1, 1, 2000000000, -2000000000},
        {"hero far outside", mask_from_cells(open), INT32_MIN, INT32_MAX, 30, 9},
        {"a wall all across", mask_from_cells({"...#..", "...#..", "...#.."}), 1, 1, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<Hero> heroes;
        Hero& hero = hero_at(heroes, c.hero_x, c.hero_y, 30, 1.0f);
        hero.path = {PathPoint{1, 1, 0}};
        hero.point_count = 1;
        hero.set_pending_goal("Other", 5, 5);
        Hero& other = hero_at(heroes, 30, 9, 12, 1.0f);
        ObstacleList list;
        if (c.box_on_target) list.add_at_position(other, 1.0);
        list.add_at_position(other, 0.1);
        ResourceManager resources;
        EXPECT_FALSE(list.find_path(hero, c.mask, c.target_x, c.target_y, resources));
        EXPECT_EQ(list.size(), 0u);
        if (c.mask.full.width >= 1) {
            EXPECT_EQ(hero.point_count, 0) << "stopped";
            EXPECT_TRUE(hero.path.empty());
            EXPECT_TRUE(hero.pending_name.empty());
        }
    }
}

TEST(PathSearch, DistancesPastSixteenBitsAreNotTakenRatherThanWrapped) {
    // A serpentine of one-cell corridors 400 cells long: its far end lies beyond distance 65535, where a
    // wrapped 16-bit sum would look cheaper than the real ways and the walk back could go astray.
    const std::int32_t cw = 400, ch = 200;
    std::vector<std::string> rows(ch, std::string(cw, '.'));
    for (std::int32_t y = 1; y < ch; y += 2) {
        const std::int32_t wall = y / 2;
        for (std::int32_t x = 0; x < cw; ++x)
            if (x != (wall % 2 == 0 ? cw - 1 : 0)) rows[y][x] = '#';
    }
    const SceneMask mask = mask_from_cells(rows, true);
    std::deque<Hero> heroes;
    Hero& hero = hero_at(heroes, 0, 0, 30, 1.0f);
    ResourceManager resources;
    ObstacleList list;
    // Corridor 80 (row 160) is about 80 x 800 = 64000 away, still in range: the way runs the whole
    // serpentine, every step to a neighbouring cell.
    ASSERT_TRUE(list.find_path(hero, mask, 4 * 0, 4 * 160, resources));
    EXPECT_GT(hero.path.size(), 4u * 80 * 396);
    for (std::size_t i = 1; i < hero.path.size(); ++i)
        ASSERT_LE(
            std::abs(hero.path[i].x - hero.path[i - 1].x) + std::abs(hero.path[i].y - hero.path[i - 1].y), 2)
            << i;
    EXPECT_FALSE(list.find_path(hero, mask, 4 * (cw - 1), 4 * 198, resources)) << "too far for 16 bits";
}

TEST(PathSearch, TheWayKeepsToCellsCellFreeAccepts) {
    const SceneMask mask = mask_from_cells(std::vector<std::string>(20, std::string(40, '.')));
    std::deque<Hero> heroes;
    Hero& hero = hero_at(heroes, 80, 40, 30, 1.0f);
    Hero& wall = hero_at(heroes, 100, 40, 200, 1.0f);
    ResourceManager resources;
    ObstacleList list;
    // Boxed in on every side (the hero's own cell is never tested): no way out.
    list.add_at_position(wall, 1.0);
    EXPECT_FALSE(list.find_path(hero, mask, 150, 40, resources));

    // A box of 9 x 1 cells right of the hero: the way goes round it, every cell it enters free.
    list.add_at_position(wall, 0.1);
    ASSERT_TRUE(list.find_path(hero, mask, 150, 40, resources));
    list.add_at_position(wall, 0.1);
    for (std::size_t i = 0; i < hero.path.size(); i += 4) {
        const PathPoint& p = hero.path[i];
        EXPECT_TRUE(list.cell_free(mask, p.x / 4, p.y / 4)) << "point " << i;
    }
    EXPECT_NE(hero.path[hero.path.size() / 2].y, 40) << "round the box, not through it";
}

}  // namespace
}  // namespace tamrel
