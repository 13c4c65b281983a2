// What loading and unloading the plugins only games use leaves behind, as the launcher does after every
// game: the four plugins are loaded (their entries run), one object of each decoder is made and let go, and
// all four are unloaded. This program has no FFmpeg, SDL_ttf or libtiff of its own, as the program has none:
// every cycle maps and unmaps them afresh. The libraries that cannot be unloaded stay from the first
// cycle on (README, "Where files go"); the growth after it is per cycle and must stay under its bound.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>

#include "backends/audio/ffmpeg_audio_plugin.h"
#include "backends/graphics/text_rasterizer.h"
#include "backends/graphics/text_rasterizer_plugin.h"
#include "backends/video/avi_backend.h"
#include "backends/video/ffmpeg_video_plugin.h"
#include "engines/tamrel/resources/tiff_plugin.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "process_memory.h"

namespace {

// Far above what a cycle leaves today (about 14 KiB of heap, all from loading FFmpeg's libraries afresh),
// far below what a kept decoder or a kept library would (hundreds of KiB).
constexpr double kMaxGrowthBytesPerCycle = 64.0 * 1024.0;

constexpr const char* kGamePlugins[] = {velkoran::video::kFfmpegVideoPlugin, velkoran::kFfmpegAudioPlugin,
                                        velkoran::kTextRasterizerPlugin, tamrel::kTiffPlugin};

// One load and unload of the plugin `only` (an index into kGamePlugins), or of the four with -1; false
// when one cannot be loaded or stays loaded.
bool cycle(int only) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        if (only >= 0 && i != only) continue;
        ok = ok && velkoran::load_plugin(kGamePlugins[i], "a game's feature") != nullptr;
    }
    if (only < 0 || only == 0) ok = ok && velkoran::video::create_avi_backend() != nullptr;
    if (only < 0 || only == 2) ok = ok && velkoran::create_text_rasterizer() != nullptr;
    for (int i = 0; i < 4; ++i) {
        if (only >= 0 && i != only) continue;
        ok = velkoran::unload_plugin_if_idle(kGamePlugins[i]) && ok;
    }
    return ok;
}

// In-use heap bytes, as malloc counts them.
double heap_bytes() {
    return static_cast<double>(mallinfo2().uordblks);
}

// Argument: -1 the four, as after a game; 0 to 3 one of them alone, to see which one leaves what.
void BM_GamePluginsLoadAndUnload(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Warning);
    const int only = static_cast<int>(state.range(0));
    // The libraries that stay are mapped by the first cycle.
    if (!cycle(only)) {
        state.SkipWithError("a game-only plugin cannot be loaded, or stays loaded");
        return;
    }
    malloc_trim(0);
    const double heap_before = heap_bytes();
    const long rss_before_kib = status_kib("VmRSS");
    std::int64_t cycles = 0;
    for (auto _ : state) {
        if (!cycle(only)) {
            state.SkipWithError("a game-only plugin cannot be loaded, or stays loaded");
            return;
        }
        ++cycles;
    }
    malloc_trim(0);
    const double heap_growth = (heap_bytes() - heap_before) / static_cast<double>(cycles);
    const double rss_growth =
        static_cast<double>(status_kib("VmRSS") - rss_before_kib) * 1024.0 / static_cast<double>(cycles);
    state.counters["heap_growth_bytes_per_cycle"] = heap_growth;
    state.counters["rss_growth_bytes_per_cycle"] = rss_growth;
    if (heap_growth > kMaxGrowthBytesPerCycle || rss_growth > kMaxGrowthBytesPerCycle) {
        state.SkipWithError(("memory grows more than " + std::to_string(kMaxGrowthBytesPerCycle / 1024.0) +
                             " KiB per load and unload")
                                .c_str());
    }
}
BENCHMARK(BM_GamePluginsLoadAndUnload)->DenseRange(-1, 3)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
