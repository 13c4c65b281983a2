// The window's input as the games' loops ask for it, on a window of SDL's offscreen driver: a wait of no
// time with nothing queued only looks at the queue (target: well under 20 ms, the loops call it every
// frame), and a long wait with an event queued returns at once (target: the same).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/sdl_input_backend.h"
#include "headless_main.h"

namespace {

// A window of the software renderer and its input, opened once.
struct Window {
    Window() {
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
        if (!graphics.create_window("input bench", 320, 200, "software")) {
            std::fprintf(stderr, "sdl_input_bench: no window: %s\n", SDL_GetError());
            std::abort();
        }
        drain();
    }
    void drain() {
        velkoran::InputEvent event;
        while (input.poll(&event)) {
        }
    }
    velkoran::SdlGraphicsBackend graphics;
    velkoran::SdlInputBackend input{&graphics};
};

Window& window() {
    static Window instance;
    return instance;
}

void BM_WaitOfNoTimeWithNothingQueued(benchmark::State& state) {
    Window& w = window();
    w.drain();
    int woken = 0;
    for (auto _ : state)
        woken += w.input.wait(0) ? 1 : 0;
    state.counters["woken"] = woken;  // by the window's own news, if any
    state.SetLabel("target: well under 20 ms");
}
BENCHMARK(BM_WaitOfNoTimeWithNothingQueued)->Unit(benchmark::kMicrosecond);

void BM_LongWaitWithAnEventQueued(benchmark::State& state) {
    Window& w = window();
    w.drain();
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = SDL_GetWindowID(w.graphics.window());
    event.button.button = SDL_BUTTON_LEFT;
    for (auto _ : state) {
        state.PauseTiming();
        SDL_PushEvent(&event);
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.input.wait(10'000));
        state.PauseTiming();
        w.drain();
        state.ResumeTiming();
    }
    state.SetLabel("target: well under 20 ms");
}
BENCHMARK(BM_LongWaitWithAnEventQueued)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
