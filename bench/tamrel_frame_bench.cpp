// One whole first-family frame on one core, as the application makes it: the engine's tick, the scene
// registry's draw list collected from 50 sprites of 200 x 300 over a full 800 x 600 background, the
// application's copy of that list and the compose; and a memcpy of the frame's bytes. Thread CPU time,
// the world's part (all but the compose) and the compose timed apart in every frame, so the shares come
// from the same frames. Targets: the whole frame under 5 ms, the world's share under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/frame_compositor.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "memcpy_baseline.h"
#include "platform/log.h"
#include "support/fake_backend_bundle.h"
#include "support/temp_dir.h"
#include "thread_cpu_clock.h"

namespace {

using velkoran::test::MultEntrySpec;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kSprites = 50;
constexpr int kSpriteWidth = 200;
constexpr int kSpriteHeight = 300;
constexpr std::uint64_t kFrameMs = 16;

// A figure: an oval of horizontal stripes in colours 1 to 200, transparent (index 0) around it.
std::vector<std::uint16_t> figure(int seed) {
    std::vector<std::uint16_t> indices(static_cast<std::size_t>(kSpriteWidth) * kSpriteHeight, 0);
    for (int y = 0; y < kSpriteHeight; ++y) {
        const double dy = (y + 0.5) / kSpriteHeight * 2.0 - 1.0;
        const int half = static_cast<int>(kSpriteWidth / 2.0 * std::sqrt(std::max(0.0, 1.0 - dy * dy)));
        const auto colour = static_cast<std::uint16_t>(1 + (seed * 7 + y / 6) % 200);
        for (int x = kSpriteWidth / 2 - half; x < kSpriteWidth / 2 + half; ++x)
            indices[static_cast<std::size_t>(y) * kSpriteWidth + static_cast<std::size_t>(x)] = colour;
    }
    return indices;
}

// The game folder, the engine over it with its scene built, and the application's frame parts.
class World {
  public:
    World() {
        velkoran::set_log_level(velkoran::LogLevel::Warning);
        std::vector<std::uint8_t> back(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (std::size_t i = 0; i < back.size(); ++i)
            back[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(i * 37 / 4);
        game_.picture("Pics\\back.tif", kWidth, kHeight, std::move(back));
        velkoran::test::MultFileWriter mult;
        for (std::size_t c = 1; c <= 200; ++c)
            mult.set_color(c, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                           static_cast<std::uint8_t>(c * 3), 0xFF);
        const std::int32_t chunk = mult.add_chunk();
        for (int i = 0; i < kSprites; ++i) {
            mult.add_entry(chunk, MultEntrySpec::anim_indices("figure" + std::to_string(i), kSpriteWidth,
                                                              kSpriteHeight, figure(i)));
        }
        game_.mult("Anim\\figures.mult", mult);
        game_.write_archives();

        configure_runtime(config_, game_.dir(), {});
        config_.script_backend = 0;  // the frame's own cost; scripts are measured elsewhere
        engine_ = std::make_unique<tamrel::Engine>(config_, bundle_.backend);
        engine_->init();
        tamrel::SceneRegistry& registry = engine_->scene_registry();
        registry.load_back(engine_->resources(), config_, "Pics/back.tif");
        background_.set_rgb565_parity(config_.rgb565_parity);
        background_.upload(registry.background);
        compositor_.set_rgb565_parity(config_.rgb565_parity);
        compositor_.set_graphics(&graphics_);
        for (int i = 0; i < kSprites; ++i) {
            const std::string name = "figure" + std::to_string(i);
            registry.add_visible(name, 1, i % 7, true);
            registry.SetObjectMultFrame(engine_->resources(), &config_, name, 1, "Anim/figures.mult", i);
            registry.direct_setxy(name, 100 + (i * 97) % 600, 150 + (i * 53) % 300);
        }
        frame();  // the first frame decodes the sprites and grows every buffer
    }

    // What the application's update and render do for a frame that is not paused.
    void frame() {
        world();
        compose();
    }

    // The frame but its compose.
    void world() {
        now_ms_ += kFrameMs;
        engine_->tick(now_ms_);
        tamrel::SceneRegistry& registry = engine_->scene_registry();
        registry.collect_draw_list(engine_->resources());
        copy_.assign(registry.published_draw_list.begin(), registry.published_draw_list.end());
        for (tamrel::DrawEntry& entry : copy_)
            entry.marked = false;
    }

    void compose() {
        const tamrel::SceneRegistry& registry = engine_->scene_registry();
        compositor_.compose(&background_, copy_, registry.camera.scroll_x, registry.camera.scroll_y,
                            registry.camera.gamma);
    }

    std::size_t drawn() const { return copy_.size(); }
    bool parity() const { return config_.rgb565_parity; }
    std::vector<std::uint8_t>& frame_bytes() { return graphics_.frame_bytes(); }

  private:
    velkoran::test::TempDir dir_{"velkoran-frame-bench"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::MemoryGraphicsBackend graphics_;
    tamrel::RuntimeConfig config_;
    std::unique_ptr<tamrel::Engine> engine_;
    tamrel::BackgroundLayer background_;
    tamrel::FrameCompositor compositor_;
    std::vector<tamrel::DrawEntry> copy_;
    std::uint64_t now_ms_ = 1000;
};

World& world() {
    static World instance;
    return instance;
}

double g_world_ns = 0;
double g_compose_ns = 0;
double g_memcpy_ns = 0;

void BM_WholeFrame(benchmark::State& state) {
    World& w = world();
    double world_ns = 0;
    double compose_ns = 0;
    for (auto _ : state) {
        const double start = thread_cpu_ns();
        w.world();
        const double composing = thread_cpu_ns();
        w.compose();
        benchmark::DoNotOptimize(w.frame_bytes().data());
        benchmark::ClobberMemory();
        const double end = thread_cpu_ns();
        world_ns += composing - start;
        compose_ns += end - composing;
    }
    const auto frames = static_cast<double>(state.iterations());
    g_world_ns = world_ns / frames;
    g_compose_ns = compose_ns / frames;
    state.counters["entries"] = static_cast<double>(w.drawn());
    state.counters["world_us"] = g_world_ns / 1000.0;
    state.counters["compose_us"] = g_compose_ns / 1000.0;
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state) {
    // Reading and writing the frame's bytes once: one memcpy of the frame.
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    g_memcpy_ns = run_memcpy_of_traffic(state, bytes, bytes, bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_compose_ns > 0) {
        std::printf("\nfirst-family frame, 800x600, 50 sprites of 200x300 (%s compose), thread CPU time:\n",
                    world().parity() ? "rgb565" : "8-bit");
        std::printf("  whole frame %8.1f us (target 5000)\n", (g_world_ns + g_compose_ns) / 1000.0);
        std::printf("  compose     %8.1f us\n", g_compose_ns / 1000.0);
        std::printf("  world share %8.1f us (target 1000)\n", g_world_ns / 1000.0);
        if (g_memcpy_ns > 0) std::printf("  memcpy of the frame's bytes %8.1f us\n", g_memcpy_ns / 1000.0);
    }
    return 0;
}
