// What building a filter costs the game's frames, on whatever GL the machine gives (Mesa llvmpipe under
// SDL's offscreen driver on the CI machines, where most of the cost is the first draw of each program).
// Mesa's shader cache is switched off (and for build_filter our own cache of built programs starts empty)
// so that every build pays in full. A GL presenter in desktop
// fullscreen (800x600 frame, 1920x1080 window) draws frame by frame from the choice until the filter shows.
//
// build_preset: a 12-pass preset of our own, each pass a CRT-like shader with loops and helper functions
// (about the size of the community presets), loaded as the preset setting loads it. Reports the main
// thread's time for the whole build, for the longest frame of it and for one frame of the built chain.
//
// build_filter: F9 from the kind before it to FSR, and to Anime4K, each built for the first time in a fresh
// presenter. Reports the longest frame between the key and the filter shown (the picture stands still for
// that long at most), the game's thread's CPU time in the longest of them (what a busy machine does not
// add: a software renderer's compilers run there, its drawing on threads of its own), the frames it took
// and one frame of the filter shown.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "backends/graphics/gl_presenter.h"
#include "backends/graphics/graphics_backend.h"
#include "headless_main.h"
#include "support/gl_offscreen.h"
#include "support/shader_preset_writer.h"
#include "support/temp_dir.h"
#include "thread_cpu_clock.h"

namespace {

constexpr int kPasses = 12;
constexpr int kMaxFrames = 100;

constexpr const char* kHelpers = R"(uniform vec2 TextureSize;
uniform vec2 InputSize;
uniform vec2 OutputSize;
uniform int FrameCount;
uniform float STRENGTH;
uniform float GLOW;
vec3 to_linear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.4)); }
vec3 to_gamma(vec3 c) { return pow(max(c, vec3(0.0)), vec3(1.0 / 2.4)); }
float gauss(float x, float s) { return exp(-x * x / (2.0 * s * s)); }
float lanczos(float x) {
    if (abs(x) < 1e-4) return 1.0;
    if (abs(x) >= 2.0) return 0.0;
    float px = 3.14159265 * x;
    return 2.0 * sin(px) * sin(px / 2.0) / (px * px);
}
vec3 blur(vec2 p, vec2 d) {
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            float w = gauss(float(i), 1.5) * gauss(float(j), 1.5);
            sum += to_linear(texture2D(Texture, p + vec2(float(i), float(j)) * d).rgb) * w;
            weight += w;
        }
    }
    return sum / weight;
}
vec3 sharp(vec2 p, vec2 d) {
    vec2 tc = p * TextureSize - 0.5;
    vec2 f = fract(tc);
    vec2 base = (floor(tc) + 0.5) / TextureSize;
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            float w = lanczos(float(i) - f.x) * lanczos(float(j) - f.y);
            sum += texture2D(Texture, base + vec2(float(i), float(j)) * d).rgb * w;
            weight += w;
        }
    }
    return sum / weight;
}
vec3 mask(vec2 pos) {
    float m = mod(floor(pos.x), 3.0);
    vec3 c = vec3(0.7);
    if (m < 0.5) c.r = 1.2; else if (m < 1.5) c.g = 1.2; else c.b = 1.2;
    return mix(vec3(1.0), c, STRENGTH);
}
vec4 crt(float pass_gain) {
    vec2 d = 1.0 / TextureSize;
    vec3 s = sharp(uv, d);
    vec3 g = to_gamma(blur(uv, d));
    float line = 0.75 + 0.25 * sin(uv.y * InputSize.y * 6.2831853 + float(FrameCount) * 0.01);
    vec3 c = mix(s, g, GLOW) * line * mask(uv * OutputSize) * pass_gain;
    c = c / (1.0 + 0.1 * dot(c, vec3(0.299, 0.587, 0.114)));
    return vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

// Each pass its own text, as in a real preset, so that no driver can share the work between passes.
std::string write_preset(const velkoran::test::TempDir& dir) {
    velkoran::test::ShaderPresetSpec preset;
    for (int i = 0; i < kPasses; ++i) {
        velkoran::test::ShaderFileSpec shader;
        shader.parameters = {{"STRENGTH", "Mask strength", 0.5f, 0.0f, 1.0f, 0.05f},
                             {"GLOW", "Glow", 0.3f, 0.0f, 1.0f, 0.05f}};
        shader.fragment_declarations = kHelpers;
        shader.fragment_colour = "crt(" + std::to_string(1.0 + i * 0.001) + ")";
        const std::string name = "pass" + std::to_string(i) + ".glsl";
        dir.write(name, velkoran::test::shader_file_text(shader));
        preset.passes.push_back({.shader = name, .filter_linear = "true"});
    }
    preset.passes.back().scale_type = "viewport";
    return dir.write("crt12.glslp", velkoran::test::shader_preset_text(preset)).string();
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The calling thread's CPU time: what the game's own thread spends, however busy the machine is.
double thread_cpu_ms() {
    return thread_cpu_ns() / 1.0e6;
}

// SDL's video with a cache of built programs the driver keeps none of, so every build is paid in full.
bool start_video(benchmark::State& state) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    state.SkipWithError("SDL video cannot start");
    return false;
}

SDL_Window* open_window() {
    velkoran::test::request_gl_profile(velkoran::test::GlProfile::Desktop);
    return SDL_CreateWindow("bench", 0, 0, 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

void draw_one_frame(velkoran::GlPresenter& presenter) {
    presenter.clear(0xff000000u);
    presenter.draw_frame();
    presenter.present();
}

void build_preset(benchmark::State& state) {
    if (!start_video(state)) return;
    SDL_Window* window = open_window();
    auto presenter = window ? std::make_unique<velkoran::GlPresenter>(window, 800, 600, nullptr) : nullptr;
    if (presenter == nullptr || !presenter->ready()) {
        state.SkipWithError("no GL presenter on this machine");
    } else {
        velkoran::test::TempDir dir("velkoran-preset-bench");
        const std::string path = write_preset(dir);
        presenter->ensure_frame(800, 600);
        presenter->set_fullscreen_mode(velkoran::FullscreenMode::Desktop);
        const auto frame = [&] { draw_one_frame(*presenter); };
        double longest_ms = 0.0;
        double longest_cpu_ms = 0.0;
        double build_cpu_ms = 0.0;
        double frames = 0.0;
        double shown_cpu_ms = 0.0;
        for (auto _ : state) {
            // The frame the preset is chosen in pays for the loading as well.
            double start = now_ms();
            double start_cpu = thread_cpu_ms();
            const double build_start = start;
            const double build_start_cpu = start_cpu;
            if (!presenter->load_shader_pack(path.c_str())) {
                state.SkipWithError("the preset did not load");
                break;
            }
            int count = 0;
            do {
                frame();
                const double end = now_ms();
                const double end_cpu = thread_cpu_ms();
                longest_ms = std::max(longest_ms, end - start);
                longest_cpu_ms = std::max(longest_cpu_ms, end_cpu - start_cpu);
                start = end;
                start_cpu = end_cpu;
                ++count;
            } while (!presenter->filters().chain.ready() && count < kMaxFrames);
            if (!presenter->filters().chain.ready()) {
                state.SkipWithError("the chain never showed");
                break;
            }
            state.SetIterationTime((start - build_start) / 1000.0);
            // What the built chain costs a frame, for comparison with the frames that built it.
            state.PauseTiming();
            frame();
            shown_cpu_ms = std::max(shown_cpu_ms, thread_cpu_ms() - start_cpu);
            state.ResumeTiming();
            build_cpu_ms = std::max(build_cpu_ms, start_cpu - build_start_cpu);
            frames = count;
        }
        state.counters["longest_frame_ms"] = longest_ms;
        state.counters["longest_frame_cpu_ms"] = longest_cpu_ms;
        state.counters["build_cpu_ms"] = build_cpu_ms;
        state.counters["frames"] = frames;
        state.counters["built_frame_cpu_ms"] = shown_cpu_ms;
    }
    presenter.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}

BENCHMARK(build_preset)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void build_filter(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!start_video(state)) return;
    SDL_Window* window = open_window();
    double longest_ms = 0.0;
    double longest_cpu_ms = 0.0;
    double frames = 0.0;
    double shown_ms = 0.0;
    for (auto _ : state) {
        // A presenter of its own each time, and an empty cache of built programs: the filter is built on its
        // first choice only, and a kept program would spare it its build.
        velkoran::test::TempDir cache("velkoran-filter-bench");
        setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        auto presenter =
            window ? std::make_unique<velkoran::GlPresenter>(window, 800, 600, nullptr) : nullptr;
        if (presenter == nullptr || !presenter->ready()) {
            state.SkipWithError("no GL presenter on this machine");
            break;
        }
        presenter->ensure_frame(800, 600);
        presenter->set_fullscreen_mode(velkoran::FullscreenMode::Desktop);
        const auto frame = [&] { draw_one_frame(*presenter); };
        // F9 reaches the kind from the one before it, built and shown already.
        presenter->set_filter(kind - 1);
        for (int i = 0; i < kMaxFrames && presenter->shown_filter() != kind - 1; ++i)
            frame();
        frame();
        if (presenter->shown_filter() != kind - 1) {
            state.SkipWithError("the kind before never showed");
            break;
        }
        double start = now_ms();
        double start_cpu = thread_cpu_ms();
        const double chosen_at = start;
        presenter->cycle_filter();
        if (presenter->selected_filter() != kind) {
            state.SkipWithError("F9 did not reach the filter on this context");
            break;
        }
        int count = 0;
        do {
            frame();
            const double end = now_ms();
            const double end_cpu = thread_cpu_ms();
            longest_ms = std::max(longest_ms, end - start);
            longest_cpu_ms = std::max(longest_cpu_ms, end_cpu - start_cpu);
            start = end;
            start_cpu = end_cpu;
            ++count;
        } while (presenter->shown_filter() != kind && count < kMaxFrames);
        if (presenter->shown_filter() != kind) {
            state.SkipWithError("the filter never showed");
            break;
        }
        state.SetIterationTime((start - chosen_at) / 1000.0);
        state.PauseTiming();
        const double before_frame = now_ms();
        frame();
        shown_ms = std::max(shown_ms, now_ms() - before_frame);
        presenter.reset();
        state.ResumeTiming();
        frames = std::max(frames, static_cast<double>(count));
    }
    state.counters["longest_frame_ms"] = longest_ms;
    state.counters["longest_frame_cpu_ms"] = longest_cpu_ms;
    state.counters["frames"] = frames;
    state.counters["shown_frame_ms"] = shown_ms;
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}

BENCHMARK(build_filter)
    ->ArgName("kind")
    ->Arg(velkoran::FilterKind::Fsr)
    ->Arg(velkoran::FilterKind::Anime4K)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
