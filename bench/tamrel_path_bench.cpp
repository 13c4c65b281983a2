// The first family's path search on an 800 x 600 walk mask (a 200 x 150 grid of 4 x 4 pixel cells) in its
// worst cases: a serpentine maze of three-cell corridors crossed end to end (every cell visited, many of
// them queued again when a cheaper way arrives), and a target walled off so that the flood exhausts the
// grid; each with the cells taken from the full mask and from the small companion. Beside each, a plain
// breadth-first pass over the same free cells in the same run. Then the worst plans: a click whose ten
// searches all fail, and a named walk onto another hero whose sidestep fails ten times.
// Target: the worst click plan under one frame (16.7 ms) on one core.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/obstacle_list.h"
#include "thread_cpu_clock.h"

namespace {

using tamrel::Hero;
using tamrel::ObstacleList;
using tamrel::SceneMask;

constexpr std::int32_t kWidth = 800;
constexpr std::int32_t kHeight = 600;
constexpr std::int32_t kCellsX = kWidth / 4;
constexpr std::int32_t kCellsY = kHeight / 4;
constexpr std::uint8_t kBlocked = 0xFF;

// Cells: true = walkable. Corridors three cells high, a wall row between them with a gap at alternate ends.
std::vector<bool> maze_cells() {
    std::vector<bool> open(static_cast<std::size_t>(kCellsX) * kCellsY, true);
    int wall = 0;
    for (std::int32_t y = 3; y < kCellsY; y += 4, ++wall) {
        for (std::int32_t x = 0; x < kCellsX; ++x) {
            const bool gap = wall % 2 == 0 ? x == kCellsX - 1 : x == 0;
            if (!gap) open[static_cast<std::size_t>(y) * kCellsX + x] = false;
        }
    }
    return open;
}

// Open everywhere except a ring of cells round the target at (150, 100).
std::vector<bool> walled_target_cells() {
    std::vector<bool> open(static_cast<std::size_t>(kCellsX) * kCellsY, true);
    for (std::int32_t y = 97; y <= 103; ++y)
        for (std::int32_t x = 147; x <= 153; ++x)
            if (y == 97 || y == 103 || x == 147 || x == 153)
                open[static_cast<std::size_t>(y) * kCellsX + x] = false;
    return open;
}

// The cells into a mask: each a 4 x 4 block of the full mask, or one pixel of the small companion with the
// full mask walkable everywhere.
SceneMask mask_of(const std::vector<bool>& open, bool small) {
    SceneMask mask;
    mask.full.width = kWidth;
    mask.full.height = kHeight;
    mask.full.values.assign(static_cast<std::size_t>(kWidth) * kHeight, 0x80);
    if (small) {
        mask.small.width = kCellsX;
        mask.small.height = kCellsY;
        mask.small.values.assign(open.size(), 0x80);
    }
    for (std::int32_t cy = 0; cy < kCellsY; ++cy) {
        for (std::int32_t cx = 0; cx < kCellsX; ++cx) {
            if (open[static_cast<std::size_t>(cy) * kCellsX + cx]) continue;
            if (small) {
                mask.small.values[static_cast<std::size_t>(cy) * kCellsX + cx] = kBlocked;
                continue;
            }
            for (std::int32_t y = 4 * cy; y < 4 * cy + 4; ++y)
                for (std::int32_t x = 4 * cx; x < 4 * cx + 4; ++x)
                    mask.full.values[static_cast<std::size_t>(y) * kWidth + x] = kBlocked;
        }
    }
    return mask;
}

struct Case {
    const char* name;
    std::vector<bool> open;
    bool small;
    std::int32_t target_x, target_y;  // pixels
};

constexpr int kCases = 4;

Case make_case(int which) {
    const bool small = which % 2 == 1;
    if (which < 2) {
        // The far end of the serpentine: 37 corridors, the last one's end.
        const std::int32_t last_corridor = (kCellsY / 4) * 4;
        const std::int32_t end_x = (kCellsY / 4) % 2 == 0 ? kCellsX - 1 : 0;
        return {small ? "maze, small mask" : "maze, full mask", maze_cells(), small, 4 * end_x + 1,
                4 * last_corridor + 1};
    }
    return {small ? "walled off, small mask" : "walled off, full mask", walled_target_cells(), small,
            150 * 4 + 1, 100 * 4 + 1};
}

// The reference: breadth-first over the same free cells and eight moves, each cell visited once.
std::size_t plain_bfs(const std::vector<bool>& open, std::int32_t start, std::int32_t goal,
                      std::vector<std::int32_t>& from, std::vector<std::int32_t>& queue) {
    from.assign(open.size(), -1);
    queue.resize(open.size());
    std::size_t head = 0, tail = 0;
    from[static_cast<std::size_t>(start)] = start;
    queue[tail++] = start;
    while (head < tail) {
        const std::int32_t i = queue[head++];
        if (i == goal) break;
        const std::int32_t x = i % kCellsX, y = i / kCellsX;
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const std::int32_t nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= kCellsX || ny >= kCellsY) continue;
                const std::int32_t n = ny * kCellsX + nx;
                if (!open[static_cast<std::size_t>(n)] || from[static_cast<std::size_t>(n)] >= 0) continue;
                from[static_cast<std::size_t>(n)] = i;
                queue[tail++] = n;
            }
        }
    }
    std::size_t moves = 0;
    if (from[static_cast<std::size_t>(goal)] < 0) return 0;
    for (std::int32_t i = goal; i != start; i = from[static_cast<std::size_t>(i)])
        ++moves;
    return moves;
}

struct Figures {
    double ns = 0;
    std::size_t points = 0;
};
Figures g_search[kCases];
Figures g_bfs[kCases];

void BM_FindPath(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Case c = make_case(which);
    const SceneMask mask = mask_of(c.open, c.small);
    tamrel::ResourceManager resources;
    Hero hero("Ivan");
    ObstacleList list;
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        hero.x = 1;
        hero.y = 1;
        const bool found = list.find_path(hero, mask, c.target_x, c.target_y, resources);
        g_search[which].points = found ? hero.path.size() : 0;
        benchmark::DoNotOptimize(hero.path.data());
    }
    g_search[which].ns = elapsed_ns(start, state);
    state.SetLabel(c.name);
}
BENCHMARK(BM_FindPath)->DenseRange(0, kCases - 1)->Unit(benchmark::kMicrosecond);

void BM_PlainBfs(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Case c = make_case(which);
    std::vector<std::int32_t> from, queue;
    const std::int32_t goal = (c.target_y / 4) * kCellsX + c.target_x / 4;
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        g_bfs[which].points = plain_bfs(c.open, 0, goal, from, queue);
        benchmark::DoNotOptimize(from.data());
    }
    g_bfs[which].ns = elapsed_ns(start, state);
    state.SetLabel(c.name);
}
BENCHMARK(BM_PlainBfs)->DenseRange(0, kCases - 1)->Unit(benchmark::kMicrosecond);

double g_click_ns = 0;
double g_sidestep_ns = 0;

// A click on a walled-off spot: the primary hero's ten searches each flood the grid.
void BM_ClickPlanTenFailures(benchmark::State& state) {
    const SceneMask mask = mask_of(walled_target_cells(), false);
    tamrel::ResourceManager resources;
    tamrel::HeroScene scene;
    scene.set_current_scene("Izba");
    Hero* ivan = scene.add_hero(resources, nullptr, "Ivan", "Heroes", 40, {}, {});
    ivan->scene = "Izba";
    scene.set_primary("Ivan");
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        ivan->x = 1;
        ivan->y = 1;
        benchmark::DoNotOptimize(scene.walk_to(resources, "", 150 * 4 + 1, 100 * 4 + 1, mask));
    }
    g_click_ns = elapsed_ns(start, state);
    state.SetLabel(scene.walk_failure());
}
BENCHMARK(BM_ClickPlanTenFailures)->Unit(benchmark::kMicrosecond);

// A named hero sent onto Masha, who stands inside the walled-off ring: her way aside is searched ten times.
void BM_SidestepTenFailures(benchmark::State& state) {
    const SceneMask mask = mask_of(walled_target_cells(), false);
    tamrel::ResourceManager resources;
    tamrel::HeroScene scene;
    scene.set_current_scene("Izba");
    Hero* ivan = scene.add_hero(resources, nullptr, "Ivan", "Heroes", 40, {}, {});
    Hero* masha = scene.add_hero(resources, nullptr, "Masha", "Heroes", 20, {}, {});
    ivan->scene = masha->scene = "Izba";
    scene.set_primary("Ivan");
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        ivan->x = 1;
        ivan->y = 1;
        masha->x = 150 * 4 + 1;
        masha->y = 100 * 4 + 1;
        benchmark::DoNotOptimize(scene.goto_point(resources, "Ivan", masha->x, masha->y, mask, true));
    }
    g_sidestep_ns = elapsed_ns(start, state);
    state.SetLabel(scene.walk_failure());
}
BENCHMARK(BM_SidestepTenFailures)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int which = 0; which < kCases; ++which) {
        const Figures& search = g_search[which];
        const Figures& bfs = g_bfs[which];
        if (search.ns <= 0 || bfs.ns <= 0) continue;
        std::printf(
            "%-24s find_path %8.1f us (%zu points), plain BFS %8.1f us (%zu cell steps), ratio %.2f\n",
            make_case(which).name, search.ns / 1000.0, search.points, bfs.ns / 1000.0, bfs.points,
            search.ns / bfs.ns);
    }
    if (g_click_ns > 0)
        std::printf("click plan, ten failing searches: %.2f ms (target: under 16.7 ms)\n", g_click_ns / 1e6);
    if (g_sidestep_ns > 0)
        std::printf("sidestep, ten failing searches:   %.2f ms (target: under 16.7 ms)\n",
                    g_sidestep_ns / 1e6);
    return 0;
}
