// From a controller's stick pushed to the game's pointer moved: a virtual controller of SDL's on a window
// of the offscreen driver, the real input backend and the games' pointer, as a game loop runs them (poll,
// then the pointer's tick). Target: the Move event within one display frame (16.7 ms) of the push, so the
// frame drawn next shows the pointer moved; that frame's own wait for the display comes on top.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/pad_devices.h"
#include "backends/input/pad_pointer.h"
#include "backends/input/sdl_input_backend.h"
#include "headless_main.h"
#include "support/virtual_pad.h"

namespace {

struct Rig {
    Rig() {
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
        if (!graphics.create_window("pad bench", 800, 600, "software")) {
            std::fprintf(stderr, "pad_pointer_bench: no window: %s\n", SDL_GetError());
            std::abort();
        }
        drain();
        // The offscreen driver's window never has the focus, without which SDL drops a controller's input.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        const int index = velkoran::test::attach_virtual_pad("bench pad");
        stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        while (stick != nullptr && pads.open_count() == 0)
            drain();
    }
    void drain() {
        velkoran::InputEvent event;
        std::vector<velkoran::InputEvent> out;
        while (input.poll(&event))
            pointer.translate(event, input.ticks_ms(), out);
    }
    velkoran::SdlGraphicsBackend graphics;
    velkoran::PadDevices pads{[] { return std::filesystem::path(); }};
    velkoran::SdlInputBackend input{&graphics, &pads};
    velkoran::PadPointer pointer{800, 600};
    SDL_Joystick* stick = nullptr;
};

Rig& rig() {
    static Rig instance;
    return instance;
}

void BM_StickPushToPointerMove(benchmark::State& state) {
    Rig& r = rig();
    if (r.stick == nullptr) {
        state.SkipWithError("no virtual controller");
        return;
    }
    double worst_ms = 0.0;
    bool right = true;
    std::vector<velkoran::InputEvent> out;
    for (auto _ : state) {
        state.PauseTiming();
        SDL_JoystickSetVirtualAxis(r.stick, SDL_CONTROLLER_AXIS_LEFTX, 0);
        r.drain();
        r.pointer.set_canvas(800, 600);
        state.ResumeTiming();
        const Uint64 start = SDL_GetPerformanceCounter();
        SDL_JoystickSetVirtualAxis(r.stick, SDL_CONTROLLER_AXIS_LEFTX, right ? 32767 : -32768);
        bool moved = false;
        while (!moved) {
            velkoran::InputEvent event;
            out.clear();
            while (r.input.poll(&event))
                r.pointer.translate(event, r.input.ticks_ms(), out);
            r.pointer.tick(r.input.ticks_ms(), out);
            for (const velkoran::InputEvent& made : out)
                moved = moved || made.type == velkoran::InputEventType::Move;
        }
        const double ms = static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 /
                          static_cast<double>(SDL_GetPerformanceFrequency());
        if (ms > worst_ms) worst_ms = ms;
        right = !right;
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["target_met"] = worst_ms <= 16.7 ? 1 : 0;
    state.SetLabel("target: the pointer's move within one display frame (16.7 ms)");
}
BENCHMARK(BM_StickPushToPointerMove)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
