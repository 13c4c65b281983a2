// The second family's demo on slow disks, on fresh processes of the built program with the tests' slow
// disk under it:
// - the longest the window went without asking for its events while the intro played and the first scene
//   loaded, on each of the slow disks the tests play it on (slow_intro_disks). Target: under a second.
// - SIGTERM while the graphics archive's first read waits (a drive that never spins up): from the signal to
//   the program's end. Target: within a second.
// Runs on SDL's offscreen video driver and the dummy audio driver unless SDL_VIDEODRIVER / SDL_AUDIODRIVER
// say otherwise; VELKORAN_BENCH_ROUNDS sets the rounds of each case (3), whose median and slowest are
// reported.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format_writers/vrlenk_demo_game.h"
#include "platform/log.h"
#include "support/deadline.h"
#include "support/program_run.h"
#include "support/slow_disk.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "timed_rounds.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velkoran::test::EnvChange;
using velkoran::test::SlowDisk;

// What the output says once the first scene has loaded: the intro is over and the game's start done.
constexpr const char* kSceneLoaded = "[info] scene 1_1: RES catalog <SC1_.RES> @offset 0";

const fs::path& folder() {
    static const velkoran::test::TempDir dir("velkoran-slow-disk-bench");
    return dir.path();
}

// The demo game, written once.
const fs::path& game() {
    static const fs::path path = [] {
        const fs::path game = folder() / "game";
        if (!velkoran::test::vrlenk_demo::write_demo_game(game)) {
            std::fprintf(stderr, "vrlenk_slow_disk_bench: the demo game was not written\n");
            std::abort();
        }
        return game;
    }();
    return path;
}

struct Round {
    std::optional<double> to_end_ms;  // from SIGTERM to the program's end, when it got there
    std::optional<int> longest_gap_ms;
};

// Runs the game on `disk` until `ready` (asked with the disk's log and the program's output), then sends
// SIGTERM and waits for the end.
Round run_once(SlowDisk disk,
               const std::function<bool(const fs::path& disk_log, const fs::path& output)>& ready) {
    const fs::path output = folder() / "output.txt";
    disk.log = folder() / "disk.txt";
    fs::remove(disk.log);
    std::vector<EnvChange> changes = disk.environment();
    if (std::getenv("SDL_VIDEODRIVER") == nullptr) changes.emplace_back("SDL_VIDEODRIVER", "offscreen");
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) changes.emplace_back("SDL_AUDIODRIVER", "dummy");
    Round round;
    velkoran::test::run_program(
        VELKORAN_PROGRAM, {"--game-dir", game().string()}, folder(), output, changes, [&](pid_t pid) {
            const auto ended = [pid] { return velkoran::test::child_has_ended(pid); };
            if (!velkoran::test::poll_until([&] { return ready(disk.log, output) || ended(); },
                                            std::chrono::seconds(90)) ||
                ended()) {
                std::fprintf(stderr, "vrlenk_slow_disk_bench: the game did not get there\n");
                ::kill(pid, SIGKILL);
                return;
            }
            const auto signalled = Clock::now();
            ::kill(pid, SIGTERM);
            if (!velkoran::test::poll_until(ended, std::chrono::seconds(60))) {
                std::fprintf(stderr, "vrlenk_slow_disk_bench: still running a minute after SIGTERM\n");
                ::kill(pid, SIGKILL);
                return;
            }
            round.to_end_ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
        });
    if (round.to_end_ms)
        round.longest_gap_ms =
            velkoran::test::longest_event_gap_ms(velkoran::test::slow_disk_lines(disk.log));
    return round;
}

void BM_WindowOnASlowDisk(benchmark::State& state, const SlowDisk& disk) {
    std::vector<double> gaps;
    for (auto _ : state) {
        for (int i = 0; i < velkoran::bench::rounds(3); ++i) {
            const Round round = run_once(disk, [](const fs::path&, const fs::path& output) {
                return velkoran::test::read_text(output).find(kSceneLoaded) != std::string::npos;
            });
            if (round.longest_gap_ms) gaps.push_back(*round.longest_gap_ms);
        }
    }
    velkoran::bench::report_times(state, std::move(gaps), 1000, "no run loaded the first scene");
}

void BM_SigtermWhileAReadOfTheGameWaits(benchmark::State& state) {
    SlowDisk disk;
    disk.files = "GRAPH.RES";
    disk.first_read_ms = 600'000;
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < velkoran::bench::rounds(3); ++i) {
            const Round round = run_once(disk, [](const fs::path& disk_log, const fs::path&) {
                return velkoran::test::count_starting_with(velkoran::test::slow_disk_lines(disk_log),
                                                           "wait GRAPH.RES") > 0;
            });
            if (round.to_end_ms) times.push_back(*round.to_end_ms);
        }
    }
    velkoran::bench::report_times(state, std::move(times), 1000, "no run reached the read");
}
BENCHMARK(BM_SigtermWhileAReadOfTheGameWaits)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    for (const auto& [name, disk] : velkoran::test::slow_intro_disks()) {
        benchmark::RegisterBenchmark(("BM_WindowOnASlowDisk/" + name).c_str(), BM_WindowOnASlowDisk, disk)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
