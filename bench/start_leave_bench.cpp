// How soon a first-family game ends when the player leaves it while its start translates, checks or
// imports a large first scene (whose import never ends): from the leave (F12; closing the window takes the
// same way) to the end of the game's run, in this process as the program runs a game, on fake input and
// memory graphics. Target: within a second. VELKORAN_BENCH_ROUNDS sets the rounds of each moment (3), whose
// median and slowest are reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "engines/tamrel/engine/application.h"
#include "format_writers/game_folder_builder.h"
#include "headless_main.h"
#include "support/fake_backend_bundle.h"
#include "support/start_leave.h"
#include "support/temp_dir.h"
#include "timed_rounds.h"

namespace {

namespace fs = std::filesystem;
using velkoran::test::StartMoment;

void leave_at(benchmark::State& state, StartMoment moment) {
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < velkoran::bench::rounds(3); ++i) {
            // A fresh game each round: a start that went on to the import has its translation kept.
            velkoran::test::TempDir dir("velkoran-start-leave-bench");
            velkoran::test::GameFolderBuilder game(dir.path() / "game");
            velkoran::test::write_endless_start_game(game);
            velkoran::test::FakeBackendBundle bundle;
            tamrel::Application app(bundle.backend);
            const velkoran::test::StartLeave left =
                velkoran::test::leave_start_at(app, bundle, game.dir(), moment, false);
            if (left.left && left.ran == 0)
                times.push_back(std::chrono::duration<double, std::milli>(left.after).count());
        }
    }
    velkoran::bench::report_times(state, std::move(times), 1000,
                                  "no start reached the moment, or none ended on the leave");
}

void BM_LeaveWhileTheStartTranslates(benchmark::State& state) {
    leave_at(state, StartMoment::translating);
}
BENCHMARK(BM_LeaveWhileTheStartTranslates)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LeaveWhileTheStartChecks(benchmark::State& state) {
    leave_at(state, StartMoment::checking);
}
BENCHMARK(BM_LeaveWhileTheStartChecks)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LeaveWhileTheStartImports(benchmark::State& state) {
    leave_at(state, StartMoment::importing);
}
BENCHMARK(BM_LeaveWhileTheStartImports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
