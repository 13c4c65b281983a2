// A 512x512 cover picture (PNG and JPEG) decoded alone, and read, decoded and uploaded as a texture
// through the GUI host's texture cache the way a new cover version arrives; the target is under 8 ms
// each on Mesa's llvmpipe (half a 60 Hz frame). The open pause menu over a 1920x1080 game frame: the
// menu's own time per frame, beside the present of that frame in the same window; the target for the
// menu is under 1 ms, so it costs a game almost nothing of its 16.7 ms frame. Runs on SDL's offscreen
// driver unless SDL_VIDEODRIVER says otherwise.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/graphics/gl_host_window.h"
#include "backends/graphics/graphics_backend.h"
#include "gui/gui_host.h"
#include "gui/overlay/esc_menu_overlay.h"
#include "gui/picture_decoder.h"
#include "gui/texture_cache.h"
#include "platform/log.h"
#include "support/fake_game.h"
#include "support/png_file.h"
#include "support/scripted_input_backend.h"
#include "support/temp_dir.h"
#include "thread_cpu_clock.h"

namespace {

constexpr int kSide = 512;

class NullSink : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

// Something like cover art: smooth colour fields, soft shapes and a little grain, which is what makes
// the files the size real ones have.
velkoran::test::RgbaImage cover_picture() {
    velkoran::test::RgbaImage image{kSide, kSide, {}};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double fx = x / static_cast<double>(kSide);
            const double fy = y / static_cast<double>(kSide);
            const double wave = std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0) * 0.5 + 0.5;
            const double disc = std::hypot(fx - 0.6, fy - 0.4) < 0.22 ? 1.0 : 0.0;
            const auto channel = [&](double v) {
                return static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(v * 255.0) + grain(random), 0, 255));
            };
            image.rgba.push_back(channel(0.2 + 0.6 * fx * wave + 0.2 * disc));
            image.rgba.push_back(channel(0.15 + 0.5 * fy + 0.3 * disc));
            image.rgba.push_back(channel(0.35 + 0.4 * wave * (1.0 - fy)));
            image.rgba.push_back(255);
        }
    }
    return image;
}

const std::vector<std::uint8_t>& cover_bytes(bool jpeg) {
    static const velkoran::test::RgbaImage picture = cover_picture();
    static const std::vector<std::uint8_t> png = velkoran::test::encode_png(picture);
    static const std::vector<std::uint8_t> jpg = velkoran::test::encode_jpeg(picture, 88);
    return jpeg ? jpg : png;
}

void BM_DecodeCover(benchmark::State& state) {
    const bool jpeg = state.range(0) != 0;
    const std::vector<std::uint8_t>& bytes = cover_bytes(jpeg);
    for (auto _ : state) {
        auto picture = velkoran::gui::decode_picture(bytes, "cover");
        if (!picture) {
            state.SkipWithError("the cover does not decode");
            break;
        }
        benchmark::DoNotOptimize(picture->rgba.data());
    }
    state.SetLabel(std::string(jpeg ? "JPEG " : "PNG ") + std::to_string(bytes.size() / 1024) + " KiB");
}
BENCHMARK(BM_DecodeCover)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 1-bit 4096x4096 PNG of a few KB, fitted to a 1920x1080 window: what is kept is the 1920x1920 that
// fills it; the counter says how many bytes that is.
void BM_DecodeHugeCoverFitted(benchmark::State& state) {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint16_t> bits(4096u * 4096u);
        for (std::size_t i = 0; i < bits.size(); ++i)
            bits[i] = ((i % 4096) / 256 + (i / 4096) / 256) % 2;
        return velkoran::test::encode_png_raw(4096, 4096, 1, 1, bits);
    }();
    std::size_t kept = 0;
    for (auto _ : state) {
        auto picture = velkoran::gui::decode_picture(bytes, "cover", {1920, 1080});
        if (!picture) {
            state.SkipWithError("the cover does not decode");
            break;
        }
        kept = picture->rgba.size();
        benchmark::DoNotOptimize(picture->rgba.data());
    }
    state.counters["kept_MiB"] = static_cast<double>(kept) / (1 << 20);
    state.SetLabel("PNG " + std::to_string(bytes.size() / 1024) + " KiB");
}
BENCHMARK(BM_DecodeHugeCoverFitted)->Unit(benchmark::kMillisecond);

// A new "?v=N" each time: the file is read, decoded and uploaded, and the previous version released.
void BM_DecodeAndUploadCover(benchmark::State& state) {
    const bool jpeg = state.range(0) != 0;
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    {
        velkoran::GlHostWindow window("bench", 640, 480);
        velkoran::gui::GuiHost host(window);
        const velkoran::test::TempDir dir;
        const std::vector<std::uint8_t>& bytes = cover_bytes(jpeg);
        const std::string path =
            dir.write(jpeg ? "cover.jpg" : "cover.png", std::string(bytes.begin(), bytes.end())).string();
        auto finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
        if (!host.ok() || finish == nullptr) {
            state.SkipWithError("no GUI host here");
        } else {
            int version = 0;
            for (auto _ : state) {
                const velkoran::gui::GuiTexture* texture =
                    host.textures().picture(path + "?v=" + std::to_string(++version));
                finish();
                if (texture == nullptr) {
                    state.SkipWithError("the cover does not load");
                    break;
                }
            }
        }
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_DecodeAndUploadCover)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 0: the game frame's clear, draw and present alone; 1: the open pause menu's render over it alone (its
// CPU time: the drawing it hands to GL runs at the present); 2: the whole frame with the menu.
void BM_PauseMenuOverGameFrame(benchmark::State& state) {
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    const int what = static_cast<int>(state.range(0));
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    {
        velkoran::GlHostWindow window("bench", kWidth, kHeight);
        velkoran::gui::GuiHost host(window);
        velkoran::Backend backend;
        backend.input = std::make_unique<velkoran::test::ScriptedInputBackend>();
        backend.graphics->adopt_window(window.window(), window.context());
        velkoran::GraphicsBackend& graphics = *backend.graphics;
        velkoran::gui::EscMenuOverlay overlay(backend, &host);
        if (!host.ok() || !graphics.create_window("bench", kWidth, kHeight, "auto")) {
            state.SkipWithError("no GUI host or game window here");
        } else {
            graphics.ensure_frame(kWidth, kHeight);
            void* pixels = nullptr;
            int pitch = 0;
            if (graphics.lock_frame(&pixels, &pitch)) {
                for (int y = 0; y < kHeight; ++y) {
                    auto* row =
                        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
                    for (int x = 0; x < kWidth; ++x)
                        row[x] = velkoran::test::fake_game_pixel(x, y);
                }
                graphics.unlock_frame();
            }
            overlay.attach(graphics);
            if (what != 0) {
                for (const velkoran::InputEvent& event :
                     {velkoran::test::input::key_down(velkoran::Key::LeftCtrl),
                      velkoran::test::input::key_down(velkoran::Key::F5)})
                    overlay.event(event);
            }
            // Wall time for the figure, and the thread's CPU time beside it: on a machine shared with
            // other work the CPU time is what the menu itself costs.
            double cpu_ns = 0.0;
            for (auto _ : state) {
                const double cpu_frame_start = thread_cpu_ns();
                const auto frame_start = std::chrono::steady_clock::now();
                graphics.clear(0xff000000u);
                graphics.draw_frame();
                const double cpu_menu_start = thread_cpu_ns();
                const auto menu_start = std::chrono::steady_clock::now();
                overlay.render(graphics);
                const auto menu_end = std::chrono::steady_clock::now();
                const double cpu_menu_end = thread_cpu_ns();
                graphics.present();
                const auto frame_end = std::chrono::steady_clock::now();
                const double cpu_frame_end = thread_cpu_ns();
                const auto taken = what == 1 ? menu_end - menu_start : frame_end - frame_start;
                state.SetIterationTime(std::chrono::duration<double>(taken).count());
                cpu_ns += what == 1 ? cpu_menu_end - cpu_menu_start : cpu_frame_end - cpu_frame_start;
            }
            state.counters["cpu_us"] =
                cpu_ns / 1000.0 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
            const char* labels[] = {"present of the game frame", "pause menu render", "frame with the menu"};
            state.SetLabel(labels[what]);
            overlay.detach();
            graphics.destroy_window();
        }
        graphics.adopt_window(nullptr, nullptr);
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_PauseMenuOverGameFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
