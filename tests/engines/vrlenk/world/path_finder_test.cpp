#include "engines/vrlenk/world/path_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "format_writers/vrlenk_walk_grid_writer.h"
#include "support/vrlenk_walk_path.h"

namespace vrlenk {
namespace {

using velkoran::test::WalkGridWriter;

using velkoran::test::ended_walk_path;

class PathFinderTest : public ::testing::Test {
  protected:
    void Use(const WalkGridWriter& drawn, std::int32_t level = 1) {
        ASSERT_TRUE(grid_.Load(drawn.bytes()));
        grid_.level = level;
    }

    // Walks a route the way the hero does: the stored moves, then a new search from where they end,
    // until the goal. Every cell on the way must be open; answers the cells and the cost walked.
    struct Walked {
        GridCell at;
        std::int32_t cost = 0;
        int searches = 0;
    };
    Walked WalkTo(GridCell start, GridCell goal) {
        Walked walked{start, 0, 0};
        while (walked.at != goal && walked.searches < 1000) {
            WalkPath path;
            const int moves = finder_.Search(walked.at, goal, path);
            ++walked.searches;
            if (moves == 0) break;
            EXPECT_EQ(path[kWalkPathMoves], kPathEnd);
            for (std::size_t i = 0; i < kWalkPathMoves && path[i] != kPathEnd; ++i) {
                const int d = path[i];
                walked.at = {walked.at.row + kDirectionSteps[d].row,
                             walked.at.column + kDirectionSteps[d].column};
                walked.cost += StepCost(d);
                EXPECT_TRUE(grid_.IsOpen(walked.at)) << walked.at.row << "," << walked.at.column;
            }
        }
        return walked;
    }

    // Least cost by Dijkstra over the same moves, or nothing when the goal cannot be reached.
    std::optional<std::int32_t> LeastCost(GridCell start, GridCell goal) const {
        std::vector<std::int32_t> cost(kWalkGridBytes, std::numeric_limits<std::int32_t>::max());
        using Entry = std::pair<std::int32_t, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
        const auto index = [](GridCell c) { return c.row * kGridColumns + c.column; };
        cost[index(start)] = 0;
        open.push({0, index(start)});
        while (!open.empty()) {
            const auto [c, i] = open.top();
            open.pop();
            if (c != cost[i]) continue;
            if (i == index(goal)) return c;
            for (int d = 0; d < kDirectionCount; ++d) {
                const GridCell n{i / kGridColumns + kDirectionSteps[d].row,
                                 i % kGridColumns + kDirectionSteps[d].column};
                if (!grid_.IsOpen(n) || c + StepCost(d) >= cost[index(n)]) continue;
                cost[index(n)] = c + StepCost(d);
                open.push({cost[index(n)], index(n)});
            }
        }
        return std::nullopt;
    }

    WalkCells grid_;
    PathFinder finder_{grid_};
};

TEST_F(PathFinderTest, RouteTable) {
    Use(WalkGridWriter(1));
    struct Case {
        GridCell start;
        GridCell goal;
        int result;
        WalkPath path;
        std::int32_t cost;  // of the whole route; -1 when no flood runs
    };
    const WalkPath east31 = [] {
        WalkPath p;
        p.fill(4);
        p[31] = kPathEnd;
        return p;
    }();
    const Case cases[] = {
        {{10, 10}, {10, 13}, 3, ended_walk_path({4, 4, 4}), 30},
        {{10, 10}, {13, 13}, 3, ended_walk_path({5, 5, 5}), 42},
        {{13, 13}, {10, 10}, 3, ended_walk_path({1, 1, 1}), 42},
        {{10, 13}, {10, 10}, 3, ended_walk_path({0, 0, 0}), 30},
        {{10, 10}, {13, 10}, 3, ended_walk_path({6, 6, 6}), 30},
        {{10, 10}, {7, 13}, 3, ended_walk_path({3, 3, 3}), 42},
        // Equal costs: the goal keeps the first cell that reached it, and the diagonal cell was queued
        // before the straight one.
        {{10, 10}, {12, 11}, 2, ended_walk_path({5, 6}), 24},
        {{10, 10}, {13, 15}, 5, ended_walk_path({4, 4, 5, 5, 5}), 62},
        {{10, 10}, {10, 60}, 50, east31, 500},
        {{10, 10}, {10, 10}, 1, ended_walk_path({}), -1},
        {{80, 10}, {66, 12}, 2, ended_walk_path({4, 4}), 20},  // the start is clamped
        {{80, 10}, {66, 10}, 1, ended_walk_path({}), -1},
        {{-3, -7}, {2, 2}, 2, ended_walk_path({5, 5}), 28},
        {{10, 10}, {67, 10}, 0, ended_walk_path({}), -1},  // the goal is not: outside means closed
        {{10, 10}, {-1, 10}, 0, ended_walk_path({}), -1},
        {{10, 10}, {10, 214}, 0, ended_walk_path({}), -1},
        {{10, 10}, {10, -1}, 0, ended_walk_path({}), -1},
        {{10, 10}, {std::numeric_limits<std::int32_t>::min(), 3}, 0, ended_walk_path({}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.start.row << "," << c.start.column << ") to ("
                                        << c.goal.row << "," << c.goal.column << ")");
        const std::int32_t generation = finder_.Generation();
        WalkPath path;
        path.fill(0x33);
        EXPECT_EQ(finder_.Search(c.start, c.goal, path), c.result);
        EXPECT_EQ(path, c.path);
        if (c.cost >= 0) {
            EXPECT_EQ(finder_.Generation(), generation - PathFinder::kGenerationStep);
            EXPECT_EQ(finder_.LastCost(c.goal), c.cost);
        } else {
            EXPECT_EQ(finder_.Generation(), generation) << "no flood";
        }
    }
}

TEST_F(PathFinderTest, AFloorPartOpensAtItsLevel) {
    // From (14, 10) to (14, 20), straight over a floor of level 2 or around it.
    WalkGridWriter drawn(0);
    drawn.Draw(10, 10,
               {
                   "...........",
                   ".#########.",
                   ".#########.",
                   ".#########.",
                   ".222222222.",
                   ".#########.",
                   "...........",
               });
    Use(drawn, 1);
    WalkPath path;
    EXPECT_EQ(finder_.Search({14, 10}, {14, 20}, path), 12) << "around the closed floor, over row 16";
    EXPECT_EQ(path, ended_walk_path({6, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 2}));
    EXPECT_EQ(finder_.LastCost({14, 20}), 128);
    grid_.level = 2;
    EXPECT_EQ(finder_.Search({14, 10}, {14, 20}, path), 10) << "straight over the opened floor";
    EXPECT_EQ(path, ended_walk_path({4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(finder_.LastCost({14, 20}), 100);
}

TEST_F(PathFinderTest, LeastCostsOnRandomGrids) {
    std::mt19937 random(1234);
    for (int round = 0; round < 12; ++round) {
        WalkGridWriter drawn(1);
        const int walls = 40 + round * 15;
        for (int i = 0; i < walls; ++i) {
            const int row = static_cast<int>(random() % 67);
            const int column = static_cast<int>(random() % 214);
            const int length = 3 + static_cast<int>(random() % 25);
            if (random() % 2 == 0)
                drawn.Fill(row, column, row, column + length, 0);
            else
                drawn.Fill(row, column, row + length, column, 0);
        }
        Use(drawn);
        for (int search = 0; search < 6; ++search) {
            const GridCell start{static_cast<std::int32_t>(random() % 67),
                                 static_cast<std::int32_t>(random() % 214)};
            const GridCell goal{static_cast<std::int32_t>(random() % 67),
                                static_cast<std::int32_t>(random() % 214)};
            if (start == goal || !grid_.IsOpen(goal)) continue;
            SCOPED_TRACE(testing::Message() << "round " << round << ": (" << start.row << "," << start.column
                                            << ") to (" << goal.row << "," << goal.column << ")");
            const std::optional<std::int32_t> least = LeastCost(start, goal);
            WalkPath path;
            const int moves = finder_.Search(start, goal, path);
            if (!least) {
                EXPECT_EQ(moves, 0);
                EXPECT_EQ(path, ended_walk_path({}));
                continue;
            }
            EXPECT_GT(moves, 0);
            EXPECT_EQ(finder_.LastCost(goal), least);
            const Walked walked = WalkTo(start, goal);
            EXPECT_EQ(walked.at, goal);
            EXPECT_EQ(walked.cost, *least);
        }
    }
}

TEST_F(PathFinderTest, LongRoutesAreStoredThirtyOneMovesAtATime) {
    Use(WalkGridWriter(1));
    WalkPath path;
    EXPECT_EQ(finder_.Search({20, 5}, {20, 45}, path), 40);
    EXPECT_EQ(finder_.Search({20, 36}, {20, 45}, path), 9) << "from where the 31 stored moves end";
    const Walked walked = WalkTo({20, 5}, {20, 45});
    EXPECT_EQ(walked.at, (GridCell{20, 45}));
    EXPECT_EQ(walked.searches, 2);
}

TEST_F(PathFinderTest, TheGenerationRunsOutAfter32639Searches) {
    WalkGridWriter drawn(0);
    drawn.Fill(5, 5, 5, 8, 1);
    Use(drawn);
    EXPECT_EQ(finder_.Generation(), 0x7F7F0000);
    // Searches alternate their direction, so costs left by the other one are always in the way of a
    // search that would misread them.
    const auto search = [&](int n) {
        const bool forward = n % 2 == 1;
        WalkPath path;
        const int moves =
            forward ? finder_.Search({5, 5}, {5, 8}, path) : finder_.Search({5, 8}, {5, 5}, path);
        return moves == 3 && path == (forward ? ended_walk_path({4, 4, 4}) : ended_walk_path({0, 0, 0}));
    };
    int good = 0;
    for (int n = 1; n <= 32638; ++n)
        good += search(n) ? 1 : 0;
    EXPECT_EQ(good, 32638);
    EXPECT_EQ(finder_.Generation(), 0x10000);

    EXPECT_TRUE(search(32639)) << "the reset comes first, then the same route";
    EXPECT_EQ(finder_.Generation(), 0x7F7F0000);
    EXPECT_EQ(finder_.LastCost({5, 8}), 30);
    EXPECT_EQ(finder_.LastCost({5, 4}), std::nullopt) << "closed, so never reached";
    EXPECT_TRUE(search(32640));
    EXPECT_TRUE(search(32641));
    EXPECT_EQ(finder_.Generation(), 0x7F7D0000);

    finder_.Reset();
    EXPECT_EQ(finder_.Generation(), 0x7F7F0000);
    EXPECT_EQ(finder_.LastCost({5, 5}), std::nullopt);
    EXPECT_EQ(finder_.LastCost({5, 8}), std::nullopt);
}

TEST_F(PathFinderTest, TheSearchThatResetsFindsNoRouteToAnIsland) {
    // Right after the reset an unreached cell's cost lies within the search's bound, so only whether
    // the flood reached the goal can tell.
    WalkGridWriter drawn(0);
    drawn.Fill(5, 5, 5, 8, 1);
    drawn.Set(5, 20, 1);
    Use(drawn);
    WalkPath path;
    int good = 0;
    for (int n = 1; n <= 32638; ++n)
        good += finder_.Search({5, 5}, {5, 8}, path) == 3 ? 1 : 0;
    EXPECT_EQ(good, 32638);
    EXPECT_EQ(finder_.Search({5, 8}, {5, 20}, path), 0);
    EXPECT_EQ(path, ended_walk_path({}));
    EXPECT_EQ(finder_.Generation(), PathFinder::kInitialGeneration) << "that was the search that reset";
    EXPECT_EQ(finder_.Search({5, 8}, {5, 5}, path), 3);
}

TEST_F(PathFinderTest, AnUnreachedGoalHasNoRoute) {
    const GridCell island{30, 100};
    const WalkGridWriter open(1);
    const WalkGridWriter closed_in = velkoran::test::island_walk_grid({island.row, island.column});
    WalkPath path;

    // After a reset every direction byte is 0: a trace would walk west from the island.
    Use(closed_in);
    EXPECT_EQ(finder_.Search({30, 40}, island, path), 0);
    EXPECT_EQ(path, ended_walk_path({}));
    EXPECT_EQ(finder_.LastCost(island), std::nullopt);
    // The caller's fallback names the open island itself; the hero's next search then stops it.
    EXPECT_EQ(finder_.NearestOpen(island, {30, 40}), island);

    // An earlier search left a real route's directions in the island cell.
    Use(open);
    EXPECT_EQ(finder_.Search({30, 40}, island, path), 60);
    Use(closed_in);
    path.fill(0x33);
    EXPECT_EQ(finder_.Search({30, 40}, island, path), 0);
    EXPECT_EQ(path, ended_walk_path({}));
    EXPECT_EQ(finder_.Search({30, 98}, island, path), 0) << "from right next to the ring";
    EXPECT_EQ(finder_.Search({30, 99}, island, path), 1) << "a start on the ring still floods from it";

    // A serpentine over the whole grid costs far more than the bound: its far end is unreached...
    constexpr int kCorridors = 34;
    Use(velkoran::test::serpentine_walk_grid(kCorridors));
    const auto end = velkoran::test::serpentine_end(kCorridors);
    EXPECT_EQ(finder_.Search({0, 0}, {end.row, end.column}, path), 0);
    EXPECT_EQ(path, ended_walk_path({}));
    // ... while the end of its fifteenth corridor, at a cost of 32062, is found along the corridors:
    // 212 moves along the first, 211 along each of the 13 between, 212 along the last, two at each turn.
    const auto near_end = velkoran::test::serpentine_end(15);
    const int moves = finder_.Search({0, 0}, {near_end.row, near_end.column}, path);
    EXPECT_EQ(moves, 212 + 13 * 211 + 212 + 14 * 2);
    EXPECT_EQ(finder_.LastCost({near_end.row, near_end.column}), 32062);
    EXPECT_EQ(WalkTo({0, 0}, {near_end.row, near_end.column}).at, (GridCell{near_end.row, near_end.column}));
}

TEST_F(PathFinderTest, AClosedGoalHasNoRouteAndNoFlood) {
    WalkGridWriter drawn(1);
    drawn.Set(20, 20, 0);
    drawn.Set(20, 21, 3);
    Use(drawn, 2);
    WalkPath path;
    EXPECT_EQ(finder_.Search({20, 5}, {20, 20}, path), 0);
    EXPECT_EQ(finder_.Search({20, 5}, {20, 21}, path), 0) << "3 is closed at level 2";
    EXPECT_EQ(path, ended_walk_path({}));
    EXPECT_EQ(finder_.Generation(), PathFinder::kInitialGeneration);
    grid_.level = 3;
    EXPECT_EQ(finder_.Search({20, 5}, {20, 21}, path), 16);
}

TEST_F(PathFinderTest, SearchesOnTwoThreadsKeepTheirOwnTrace) {
    // Each thread its own finder over its own grid; the traces of long routes would mix in shared scratch.
    const auto run = [](GridCell goal, int expected_moves, std::uint8_t move, int* good) {
        WalkCells grid;
        grid.Load(WalkGridWriter(1).bytes());
        grid.level = 1;
        PathFinder finder(grid);
        for (int i = 0; i < 300; ++i) {
            WalkPath path;
            const bool ok = finder.Search({0, 0}, goal, path) == expected_moves && path[0] == move &&
                            path[30] == move && path[31] == kPathEnd;
            *good += ok ? 1 : 0;
        }
    };
    int east = 0;
    int south_east = 0;
    std::thread a(run, GridCell{0, 213}, 213, 4, &east);
    std::thread b(run, GridCell{66, 66}, 66, 5, &south_east);
    a.join();
    b.join();
    EXPECT_EQ(east, 300);
    EXPECT_EQ(south_east, 300);
}

// NearestOpen as a plain reading of its rule, every rectangle scanned whole.
GridCell ReferenceNearestOpen(const WalkCells& grid, GridCell wanted, GridCell hero) {
    const std::int64_t r = wanted.row, c = wanted.column, hr = hero.row, hc = hero.column;
    if (r == hr) {
        for (std::int64_t i = c; i != hc; i += c < hc ? 1 : -1)
            if (InsideGrid(r, i) && grid.IsOpen(static_cast<int>(r), static_cast<int>(i)))
                return {static_cast<int>(r), static_cast<int>(i)};
    }
    if (c == hc) {
        for (std::int64_t i = r; i != hr; i += r < hr ? 1 : -1)
            if (InsideGrid(i, c) && grid.IsOpen(static_cast<int>(i), static_cast<int>(c)))
                return {static_cast<int>(i), static_cast<int>(c)};
    }
    for (std::int64_t t = 0; t <= 280; ++t) {
        for (std::int64_t k = 0; k <= 2 + 2 * t; ++k) {
            const std::int64_t row = hr < r ? r - 1 - t + k : r + 1 + t - k;
            for (std::int64_t j = 0; j <= 2 + 2 * t; ++j) {
                const std::int64_t column = hc < c ? c - 1 - t + j : c + 1 + t - j;
                if (InsideGrid(row, column) && grid.IsOpen(static_cast<int>(row), static_cast<int>(column)))
                    return {static_cast<int>(row), static_cast<int>(column)};
            }
        }
    }
    return wanted;
}

TEST_F(PathFinderTest, NearestOpenOrderOnBothSides) {
    WalkGridWriter drawn(0);
    // Around (30, 100), all at the second rectangle: the four corners and the middle of each side.
    drawn.Draw(28, 98,
               {
                   ".#.#.",
                   "#####",
                   ".###.",
                   "#####",
                   ".#.#.",
               });
    // On row 50 and column 150, for the scans along the hero's row or column.
    drawn.Set(50, 20, 1);
    drawn.Set(50, 23, 1);
    drawn.Set(50, 28, 1);
    drawn.Set(10, 150, 1);
    drawn.Set(40, 150, 1);
    Use(drawn);
    struct Case {
        GridCell wanted;
        GridCell hero;
        GridCell found;
    };
    const Case cases[] = {
        {{30, 100}, {5, 5}, {28, 98}},      // hero above and left: top row first, left to right
        {{30, 100}, {5, 200}, {28, 102}},   // above and right
        {{30, 100}, {60, 5}, {32, 98}},     // below and left: bottom row first
        {{30, 100}, {60, 200}, {32, 102}},  // below and right
        {{30, 100}, {30, 5}, {30, 98}},     // on the hero's row: along it first
        {{30, 100}, {30, 200}, {30, 102}},
        {{50, 25}, {50, 5}, {50, 23}},   // along the row towards the hero
        {{50, 25}, {50, 60}, {50, 28}},  // and the other way
        // The scan leaves the hero's own cell out, the rectangles do not.
        {{50, 25}, {50, 23}, {50, 23}},
        {{25, 150}, {5, 150}, {10, 150}},  // along the column upwards
        {{25, 150}, {60, 150}, {40, 150}},
        {{70, 100}, {5, 5}, {32, 98}},         // below the grid: the rectangles reach into it
        {{2000, -900}, {5, 5}, {2000, -900}},  // nothing within reach
        {{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()},
         {5, 5},
         {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wanted (" << c.wanted.row << "," << c.wanted.column << "), hero ("
                                        << c.hero.row << "," << c.hero.column << ")");
        EXPECT_EQ(finder_.NearestOpen(c.wanted, c.hero), c.found);
    }

    grid_.level = 0;
    EXPECT_EQ(finder_.NearestOpen({30, 100}, {5, 5}), (GridCell{30, 100})) << "nothing open";
    drawn.Set(66, 0, 1);
    Use(drawn);
    EXPECT_EQ(finder_.NearestOpen({70, 2}, {5, 5}), (GridCell{66, 0})) << "from below the grid";
}

TEST_F(PathFinderTest, NearestOpenMatchesAWholeRectangleScan) {
    std::mt19937 random(99);
    for (int round = 0; round < 30; ++round) {
        WalkGridWriter drawn(0);
        const int open_cells = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < open_cells; ++i)
            drawn.Set(static_cast<int>(random() % 67), static_cast<int>(random() % 214), 1);
        Use(drawn);
        for (int i = 0; i < 20; ++i) {
            const auto pick = [&](int low, int high) {
                return low + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(high - low));
            };
            const GridCell wanted{pick(-5, 72), pick(-5, 219)};
            GridCell hero{pick(0, 67), pick(0, 214)};
            if (i % 3 == 0) hero.row = wanted.row;
            if (i % 5 == 0) hero.column = wanted.column;
            EXPECT_EQ(finder_.NearestOpen(wanted, hero), ReferenceNearestOpen(grid_, wanted, hero))
                << "round " << round << " wanted (" << wanted.row << "," << wanted.column << ") hero ("
                << hero.row << "," << hero.column << ")";
        }
    }
}

}  // namespace
}  // namespace vrlenk
