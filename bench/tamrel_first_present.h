#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "contracts/cli_options.h"
#include "contracts/engine_plugin.h"
#include "contracts/game_candidate.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "platform/file_system.h"
#include "support/fake_frame_hook.h"

// A first-family game's start to its first presented frame, and its reference: a bare window of the same
// renderer opened, cleared and presented once.
namespace velkoran::bench {

// CPU time of all the process's threads so far.
inline double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline constexpr const char* kRenderers[] = {"software", "hardware"};

// A window of the game's canvas opened, cleared and presented once, then closed; the renderer is
// kRenderers[state.range(0)].
inline void bare_window_first_present(benchmark::State& state) {
    Backend backend;
    for (auto _ : state) {
        if (!backend.graphics->create_window("bench", 800, 600, kRenderers[state.range(0)])) {
            state.SkipWithError("no window");
            break;
        }
        backend.graphics->clear(color_word(0, 0, 0));
        backend.graphics->present();
        state.PauseTiming();
        backend.graphics->destroy_window();
        state.ResumeTiming();
    }
    state.SetLabel(kRenderers[state.range(0)]);
}

// How a game is started.
enum class GameStart {
    after_window,  // Application::init, after a window is open
    // The family's engine from its plugin, started beside its window, with the launcher's frame hook, as
    // the launcher starts the games of its library one after another; what its end does for the next
    // start is not counted.
    as_the_launcher,
};

// The game's start to its first frame presented (manual time), on scripts already translated.
inline void game_start_to_first_present(benchmark::State& state, const std::filesystem::path& game_dir,
                                        GameStart way = GameStart::after_window) {
    using Clock = std::chrono::steady_clock;
    CliOptions options;
    options.renderer = kRenderers[state.range(0)];
    StdFileSystem files;
    tamrel::TamrelEnginePlugin plugin(options);
    const GameCandidate candidate = plugin.detect(game_dir, files).at(0);
    double cpu_ms = 0;
    for (auto _ : state) {
        Backend backend;
        test::FakeFrameHook hook;
        Clock::time_point first_frame;
        double first_frame_cpu_ms = 0;
        // The loop asks at the start of its second turn, right after the first present.
        hook.on_leave_query = [&] {
            if (hook.renders == 1 && first_frame == Clock::time_point{}) {
                first_frame = Clock::now();
                first_frame_cpu_ms = process_cpu_ms();
            }
        };
        hook.leave_after_renders = 1;
        std::optional<tamrel::Application> app;
        std::unique_ptr<IGameEngine> engine;
        if (way == GameStart::after_window) {
            app.emplace(backend);
            app->set_frame_hook(&hook);
        } else {
            engine = plugin.create(candidate, backend);
            engine->set_frame_hook(&hook);
        }
        const double cpu_at_start = process_cpu_ms();
        const Clock::time_point start = Clock::now();
        bool started = false;
        if (app) {
            started = app->init(game_dir, options);
            if (started) app->run();
        } else {
            // A start that failed ends the run before any frame.
            engine->run();
            started = first_frame != Clock::time_point{};
        }
        if (!started) {
            state.SkipWithError("the game did not start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first_frame - start).count());
        cpu_ms += first_frame_cpu_ms - cpu_at_start;
    }
    // The time every thread of the process worked up to the first frame: less shaken than the wall
    // clock by other work on the machine.
    state.counters["cpu ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    state.SetLabel(kRenderers[state.range(0)]);
}

}  // namespace velkoran::bench
