// The second family's path search on the 214 x 67 walk grid in its worst cases: an open grid crossed
// corner to corner, a serpentine of one-cell corridors as long as the cost bound allows, and a goal on an
// island that the flood must exhaust the grid to give up on. Each runs beside a plain breadth-first
// search over the same grid in the same run (a cleared visited array, a queue, a trace back); the figures
// and ratios are printed after the runs. Target: every case under 1 ms, within 3 times the reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engines/vrlenk/world/path_finder.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "thread_cpu_clock.h"

namespace {

using velkoran::test::WalkGridWriter;
using vrlenk::GridCell;

// The longest serpentine whose far end the flood still reaches within its cost bound.
constexpr int kSerpentineCorridors = 15;

struct Case {
    const char* name;
    WalkGridWriter drawn;
    GridCell start;
    GridCell goal;
};

Case MakeCase(int which) {
    switch (which) {
        case 0:
            return {"open corner to corner", WalkGridWriter(1), {0, 0}, {66, 213}};
        case 1: {
            const auto end = velkoran::test::serpentine_end(kSerpentineCorridors);
            return {"serpentine",
                    velkoran::test::serpentine_walk_grid(kSerpentineCorridors),
                    {0, 0},
                    {end.row, end.column}};
        }
        default:
            return {"island", velkoran::test::island_walk_grid({33, 200}), {33, 0}, {33, 200}};
    }
}

// The reference: breadth-first over the same eight moves, every cell visited at most once.
class PlainBfs {
  public:
    explicit PlainBfs(const vrlenk::WalkCells& grid)
        : grid_(grid), from_(vrlenk::kGridColumns * vrlenk::kGridRows) {
        queue_.resize(from_.size());
    }

    int Search(GridCell start, GridCell goal, vrlenk::WalkPath& path) {
        path.fill(vrlenk::kPathEnd);
        std::fill(from_.begin(), from_.end(), kUnvisited);
        const int start_index = start.row * vrlenk::kGridColumns + start.column;
        const int goal_index = goal.row * vrlenk::kGridColumns + goal.column;
        from_[start_index] = kStart;
        std::size_t head = 0;
        std::size_t tail = 0;
        queue_[tail++] = start_index;
        while (head < tail) {
            const int i = queue_[head++];
            if (i == goal_index) break;
            const int row = i / vrlenk::kGridColumns;
            const int column = i % vrlenk::kGridColumns;
            for (int d = 0; d < vrlenk::kDirectionCount; ++d) {
                const int r = row + vrlenk::kDirectionSteps[d].row;
                const int c = column + vrlenk::kDirectionSteps[d].column;
                if (!grid_.IsOpen(r, c)) continue;
                const int n = r * vrlenk::kGridColumns + c;
                if (from_[n] != kUnvisited) continue;
                from_[n] = static_cast<std::uint8_t>(d);
                queue_[tail++] = n;
            }
        }
        if (from_[goal_index] == kUnvisited) return 0;
        int moves = 0;
        for (int i = goal_index; i != start_index; ++moves) {
            const int d = from_[i];
            path[0] = static_cast<std::uint8_t>(d);  // keeps the trace from being optimised away
            i -= vrlenk::kDirectionSteps[d].row * vrlenk::kGridColumns + vrlenk::kDirectionSteps[d].column;
        }
        return moves;
    }

  private:
    static constexpr std::uint8_t kUnvisited = 0xFE;
    static constexpr std::uint8_t kStart = 0xFD;
    const vrlenk::WalkCells& grid_;
    std::vector<std::uint8_t> from_;
    std::vector<int> queue_;
};

constexpr int kCases = 3;

struct Figures {
    double ns = 0;
    int moves = 0;
};
Figures g_search[kCases];
Figures g_bfs[kCases];

// Searches one case over and over with a `Searcher` made over its grid, and keeps the figures.
template <typename Searcher>
void RunCase(benchmark::State& state, Figures* figures) {
    const int which = static_cast<int>(state.range(0));
    const Case c = MakeCase(which);
    vrlenk::WalkCells grid;
    grid.Load(c.drawn.bytes());
    grid.level = 1;
    Searcher searcher(grid);
    vrlenk::WalkPath path;
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        figures[which].moves = searcher.Search(c.start, c.goal, path);
        benchmark::DoNotOptimize(path.data());
    }
    figures[which].ns = elapsed_ns(start, state);
    state.SetLabel(c.name);
}

void BM_PathFinderSearch(benchmark::State& state) {
    RunCase<vrlenk::PathFinder>(state, g_search);
}
BENCHMARK(BM_PathFinderSearch)->DenseRange(0, kCases - 1)->Unit(benchmark::kMicrosecond);

void BM_PlainBfs(benchmark::State& state) {
    RunCase<PlainBfs>(state, g_bfs);
}
BENCHMARK(BM_PlainBfs)->DenseRange(0, kCases - 1)->Unit(benchmark::kMicrosecond);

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
            "%-22s search %7.1f us (%d moves), plain BFS %7.1f us (%d moves), ratio %.2f "
            "(target: under 1000 us, ratio <= 3)\n",
            MakeCase(which).name, search.ns / 1000.0, search.moves, bfs.ns / 1000.0, bfs.moves,
            search.ns / bfs.ns);
    }
    return 0;
}
