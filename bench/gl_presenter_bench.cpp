// Frames per second of the GL presenter putting an 800x600 frame into a 1920x1080 window through the copy
// and the Lanczos programs, and the CPU time of one `present`; and the time from opening a window through
// the graphics backend to its first presented frame. Runs on SDL's offscreen driver (Mesa llvmpipe without
// a display) unless SDL_VIDEODRIVER says otherwise.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "backends/graphics/gl_presenter.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "platform/log.h"

namespace {

using velkoran::FilterKind;
using velkoran::FullscreenMode;
using velkoran::GlPresenter;

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class NullSink : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

void BM_PresentFrame(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("SDL video cannot start");
        velkoran::set_log_sink(nullptr);
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_OPENGL);
    auto presenter = window != nullptr
                         ? std::make_unique<GlPresenter>(window, kFrameWidth, kFrameHeight, nullptr)
                         : nullptr;
    if (presenter == nullptr || !presenter->ready()) {
        state.SkipWithError("no OpenGL presenter here");
    } else {
        // Filters beyond bilinear draw in fullscreen only. The offscreen driver's one display mode is
        // 1024x768, so the window goes back to 1920x1080 behind the presenter's back while it stays in
        // its fullscreen mode.
        presenter->set_filter(kind);
        presenter->set_fullscreen_mode(FullscreenMode::Desktop);
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, kWindowWidth, kWindowHeight);
        int dw = 0;
        int dh = 0;
        presenter->output_size(&dw, &dh);
        if (dw != kWindowWidth || dh != kWindowHeight || presenter->selected_filter() != kind) {
            state.SkipWithError("the window could not be set up at 1920x1080");
        }
    }

    if (!state.error_occurred()) {
        presenter->ensure_frame(kFrameWidth, kFrameHeight);
        // A filter of its own is built on the frames that would show it: those frames are not measured.
        for (int frame = 0; frame < 50 && presenter->shown_filter() != kind; ++frame) {
            presenter->clear(0xff000000u);
            presenter->draw_frame();
            presenter->present();
        }
        double present_cpu_seconds = 0.0;
        std::uint32_t tick = 0;
        for (auto _ : state) {
            void* pixels = nullptr;
            int pitch = 0;
            presenter->lock_frame(&pixels, &pitch);
            // A new picture every frame, as a game gives one (one row changes; the whole frame uploads).
            auto* row = static_cast<std::uint32_t*>(pixels) +
                        static_cast<std::size_t>(tick % kFrameHeight) * static_cast<std::size_t>(pitch / 4);
            for (int x = 0; x < kFrameWidth; ++x)
                row[x] = 0xff000000u | (tick * 2654435761u + static_cast<std::uint32_t>(x));
            ++tick;
            presenter->unlock_frame();
            presenter->clear(0xff000000u);
            presenter->draw_frame();
            const double before = thread_cpu_seconds();
            presenter->present();
            present_cpu_seconds += thread_cpu_seconds() - before;
        }
        state.SetItemsProcessed(state.iterations());
        state.counters["fps"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["present_cpu_us"] =
            benchmark::Counter(present_cpu_seconds * 1e6, benchmark::Counter::kAvgIterations);
    }

    presenter.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_PresentFrame)
    ->ArgName("filter")
    ->Arg(FilterKind::Nearest)
    ->Arg(FilterKind::Lanczos)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// What a player waits for at start: SDL up, the OpenGL window and its presenter made, one frame uploaded
// and presented; then the window closes again.
void BM_WindowOpenToFirstPresent(benchmark::State& state) {
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    for (auto _ : state) {
        velkoran::SdlGraphicsBackend graphics;
        if (!graphics.create_window("bench", kFrameWidth, kFrameHeight, "hardware") ||
            graphics.uses_sdl_renderer()) {
            state.SkipWithError("no OpenGL window here");
            break;
        }
        graphics.ensure_frame(kFrameWidth, kFrameHeight);
        void* pixels = nullptr;
        int pitch = 0;
        if (graphics.lock_frame(&pixels, &pitch)) graphics.unlock_frame();
        graphics.clear(0xff000000u);
        graphics.draw_frame();
        graphics.present();
        graphics.destroy_window();
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_WindowOpenToFirstPresent)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
