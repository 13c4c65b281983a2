// Milliseconds per frame of each upscaling filter of the GL presenter: an 800x600 frame drawn into a
// 1920x1080 desktop-fullscreen window (letterbox 1440x1080), cleared, drawn and presented, on whatever GL
// the machine gives (Mesa llvmpipe under SDL's offscreen driver on the CI machines).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backends/graphics/gl_presenter_factory.h"
#include "backends/graphics/graphics_backend.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using velkoran::FilterKind;

// A two-pass preset of the usual shape: a 2x source-scaled pass, then one into the viewport.
constexpr const char* kPresetShader = R"(#if defined(VERTEX)
attribute vec4 VertexCoord;
attribute vec4 TexCoord;
uniform mat4 MVPMatrix;
varying vec2 uv;
void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }
#elif defined(FRAGMENT)
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform int FrameCount;
#pragma parameter SCANLINE "Scanline strength" 0.3 0.0 1.0 0.05
uniform float SCANLINE;
varying vec2 uv;
void main() {
    vec2 d = 1.0 / TextureSize;
    vec4 c = texture2D(Texture, uv) * 1.4 - 0.1 * (texture2D(Texture, uv + vec2(d.x, 0.0)) +
             texture2D(Texture, uv - vec2(d.x, 0.0)) + texture2D(Texture, uv + vec2(0.0, d.y)) +
             texture2D(Texture, uv - vec2(0.0, d.y)));
    float line = 1.0 - SCANLINE * step(0.5, fract(uv.y * TextureSize.y));
    gl_FragColor = vec4(c.rgb * line, 1.0);
}
#endif
)";

// Runs one filter kind per benchmark argument: it starts SDL, opens a hidden window with its GL
// presenter, paints one frame, selects the filter and checks that it took, draws warm-up frames,
// then measures. Teardown runs on every path, including the skipped ones.
void run_filter(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // The zero overwrite flag keeps any SDL_VIDEODRIVER the caller already set.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    velkoran::set_log_level(velkoran::LogLevel::Warning);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("SDL video cannot start");
        return;
    }
    // These attributes are set before SDL_CreateWindow because they apply to the GL context that
    // is made for that window.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A null window leaves the presenter null, and the run is then skipped below with a message
    // instead of failing.
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    std::unique_ptr<velkoran::ScreenPresenter> presenter =
        window ? velkoran::make_gl_presenter(window, 800, 600, nullptr) : nullptr;
    // The temporary folder lives for the whole run, because load_shader_pack reads the preset and
    // its shader from it.
    velkoran::test::TempDir dir("velkoran-filters-bench");
    std::string error;
    if (presenter == nullptr) {
        error = "no GL presenter on this machine";
    } else {
        presenter->ensure_frame(800, 600);
        void* pixels = nullptr;
        int pitch = 0;
        if (presenter->lock_frame(&pixels, &pitch)) {
            // Something like a painted scene: gradients and hard-edged blocks.
            for (int y = 0; y < 600; ++y) {
                // Pitch is in bytes, so the row address is found on byte pointers before the cast.
                // For example, at x=400 red is 400*255/799 = 127, and at x=45, y=10 green is
                // ((1+0)%2) giving 200, a 40-pixel checker.
                auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
                for (int x = 0; x < 800; ++x) {
                    const std::uint32_t r = (x * 255) / 799;
                    const std::uint32_t g = ((x / 40 + y / 40) % 2) ? 200 : 40;
                    const std::uint32_t b = (y * 255) / 599;
                    row[x] = 0xff000000u | (r << 16) | (g << 8) | b;
                }
            }
            presenter->unlock_frame();
        }
        presenter->set_fullscreen_mode(velkoran::FullscreenMode::Desktop);
        if (kind == FilterKind::Custom) {
            dir.write("sharp.glsl", kPresetShader);
            const auto preset =
                dir.write("sharp.glslp",
                          "shaders = 2\nshader0 = sharp.glsl\nscale_type0 = source\nscale0 = 2\n"
                          "filter_linear0 = true\nshader1 = sharp.glsl\nfilter_linear1 = true\n");
            if (!presenter->load_shader_pack(preset.string().c_str())) error = "the preset did not load";
        } else {
            presenter->set_filter(kind);
            // filter_kind reports 0 for Nearest and 1 for every other built-in kind, so this
            // checks only that the choice was taken.
            if (presenter->filter_kind() != (kind == FilterKind::Nearest ? 0 : 1)) error = "filter not taken";
        }
        const char* name = presenter->filter_name();
        // A built-in kind whose reported name differs (a context that cannot build FSR or Anime4K
        // and falls back) skips the run and names what it got. Custom is left out because its name
        // comes from the preset.
        if (error.empty() && kind != FilterKind::Custom &&
            std::strcmp(name, kind == 0   ? "Nearest"
                              : kind == 1 ? "Bilinear"
                              : kind == 2 ? "Lanczos"
                              : kind == 3 ? "FSR"
                                          : "Anime4K") != 0) {
            error =
                std::string("this context has no ") + (kind == 3 ? "FSR" : "Anime4K") + " (got " + name + ")";
        }
        state.SetLabel(name);
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
    } else {
        // The filter is built on the frames that would show it, a program's build or its first draw a frame
        // (Anime4K's ten passes the most), before the frames measured.
        for (int warm = 0; warm < 24; ++warm) {
            presenter->clear(0xff000000u);
            presenter->draw_frame();
            presenter->present();
        }
        for (auto _ : state) {
            presenter->clear(0xff000000u);
            presenter->draw_frame();
            presenter->present();
        }
    }
    // The presenter is released before its window is destroyed, and SDL_Quit follows, so each kind
    // starts from a fresh SDL.
    presenter.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}

// DenseRange registers every kind from Nearest through Custom inclusive, each timed by wall clock
// for at least a second.
BENCHMARK(run_filter)
    ->ArgName("kind")
    ->DenseRange(FilterKind::Nearest, FilterKind::Custom)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
