// The second family's engine step in play: the mode machine's play step (ambient sound, scroll, hero,
// objects, pointer, script waits), the scene frame with the bottom panel open and the presenter's widening
// into the backend, on the sample game folder with memory graphics and a fake audio device. Target: a step
// costs at most a tenth of the 70 ms step interval; the share is printed after the run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "engines/vrlenk/engine/engine.h"
#include "support/fake_backend_bundle.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_log_capture.h"

namespace {

double g_step_ms = 0.0;

void BM_EngineStepInPlay(benchmark::State& bench) {
    velkoran::test::VrlenkLogCapture quiet;
    velkoran::test::TempDir dir("vrlenk-engine-bench");
    velkoran::test::write_vrlenk_game(dir.path(), velkoran::test::vrlenk_sample_game());
    velkoran::test::FakeBackendBundle bundle;
    vrlenk::Engine engine(vrlenk::GamePaths::FromFolder(dir.path()), vrlenk::MakeGameProfile(1));
    if (!engine.Initialize(bundle.backend, "bench", "software")) {
        bench.SkipWithError("the engine did not start");
        return;
    }
    for (int i = 0; i < 4 && engine.state.mode != vrlenk::GameMode::Play; ++i)
        engine.Step();
    if (engine.state.mode != vrlenk::GameMode::Play) {
        bench.SkipWithError("the sample scene did not load");
        return;
    }
    engine.input.panel_flag = true;
    engine.input.cursor_x = 400;
    engine.input.cursor_y = 420;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : bench) {
        engine.state.mode = vrlenk::GameMode::Play;
        engine.Step();
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    if (bench.iterations() > 0) g_step_ms = spent.count() / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_EngineStepInPlay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("engine step in play: %.3f ms, %.1f%% of the 70 ms step interval (target: at most 10%%)\n",
                g_step_ms, g_step_ms / 70.0 * 100.0);
    return 0;
}
