#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "support/fake_frame_hook.h"

// A first-family game's start to its first presented frame, and its reference: a bare window of the same
// renderer opened, cleared and presented once.
namespace velkoran::bench {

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

// Application::init to the first frame presented (manual time), on scripts already translated.
inline void game_start_to_first_present(benchmark::State& state, const std::filesystem::path& game_dir) {
    using Clock = std::chrono::steady_clock;
    CliOptions options;
    options.renderer = kRenderers[state.range(0)];
    for (auto _ : state) {
        Backend backend;
        test::FakeFrameHook hook;
        Clock::time_point first_frame;
        // The loop asks at the start of its second turn, right after the first present.
        hook.on_leave_query = [&] {
            if (hook.renders == 1 && first_frame == Clock::time_point{}) first_frame = Clock::now();
        };
        hook.leave_after_renders = 1;
        tamrel::Application app(backend);
        app.set_frame_hook(&hook);
        const Clock::time_point start = Clock::now();
        if (!app.init(game_dir, options)) {
            state.SkipWithError("the game did not start");
            break;
        }
        app.run();
        state.SetIterationTime(std::chrono::duration<double>(first_frame - start).count());
    }
    state.SetLabel(kRenderers[state.range(0)]);
}

}  // namespace velkoran::bench
