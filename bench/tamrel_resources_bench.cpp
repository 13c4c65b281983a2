// The first family's resource layer: opening block archives, decoding frames, and the memory a resource
// manager keeps once its caches are trimmed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "platform/log.h"
#include "platform/system_backend.h"
#include "support/anim_frame_writer.h"
#include "support/rss_archive_writer.h"
#include "support/temp_dir.h"

namespace {

using velkoran::test::RssRecord;
using velkoran::test::TempDir;

// A game folder with one archive of `count` small resources under realistic names.
std::unique_ptr<TempDir> make_game(int count) {
    auto dir = std::make_unique<TempDir>("velkoran-bench");
    std::vector<RssRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* folders[] = {"Sound\\", "Anim\\", "Masks\\", "Pics\\", "Text\\"};
        records.emplace_back(
            std::string(folders[i % 5]) + "resource_" + std::to_string(i * 7919 % count) + ".bin",
            std::string(32 + i % 64, static_cast<char>('a' + i % 26)));
    }
    velkoran::test::write_rss_archive(dir->path() / "block0.rss", records);
    return dir;
}

// Opening a game: the index of 5,000 records read, merged and sorted.
void BM_OpenArchiveIndex5000(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    const auto game = make_game(5000);
    for (auto _ : state) {
        tamrel::ResourceManager resources;
        benchmark::DoNotOptimize(resources.open(game->path()));
        benchmark::DoNotOptimize(resources.index().size());
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_OpenArchiveIndex5000)->Unit(benchmark::kMillisecond);

// Lookups by name in the merged index, with the letter case and separators scripts use.
void BM_FindIn5000(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    const auto game = make_game(5000);
    tamrel::ResourceManager resources;
    resources.open(game->path());
    std::vector<std::string> names;
    for (int i = 0; i < 5000; i += 7)
        names.push_back("ANIM/Resource_" + std::to_string(i) + ".BIN");
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resources.find(names[next]));
        next = (next + 1) % names.size();
    }
}
BENCHMARK(BM_FindIn5000);

// A 200 x 300 frame the way a hero's frame looks: transparent surroundings, runs of a few colours.
std::vector<std::uint8_t> hero_frame() {
    std::vector<std::uint16_t> indices;
    indices.reserve(200 * 300);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 200; ++x) {
            const int dx = x - 100;
            const int dy = (y - 150) / 2;
            const bool inside = dx * dx + dy * dy < 80 * 80;
            indices.push_back(inside ? static_cast<std::uint16_t>(1 + (x / 6 + y / 9) % 40) : 0);
        }
    }
    return velkoran::test::pack_anim_frame(indices);
}

// 1,000 frames decoded from their packed form: inflate, then run expansion into palette indices.
void BM_Decode1000Frames200x300(benchmark::State& state) {
    const std::vector<std::uint8_t> packed = hero_frame();
    std::vector<std::uint32_t> palette(4094, 0xff336699u);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            tamrel::AnimFrame frame;
            frame.packed = packed.data();
            frame.packed_size = packed.size();
            frame.palette = palette.data();
            frame.palette_count = palette.size();
            frame.width = 200;
            frame.height = 300;
            benchmark::DoNotOptimize(frame.indices().data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_Decode1000Frames200x300)->Unit(benchmark::kMillisecond);

// Peak resident memory in bytes (VmHWM), or 0 when the kernel does not say.
double peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// A manager holding 100 MB of blobs (100 resources of 1 MiB), then trimmed: what stays resident.
void BM_Hold100MBThenTrim(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    constexpr int kBlobs = 100;
    constexpr std::size_t kBlobBytes = 1 << 20;
    auto dir = std::make_unique<TempDir>("velkoran-bench");
    {
        std::vector<RssRecord> records;
        for (int i = 0; i < kBlobs; ++i)
            records.emplace_back("Pics\\big_" + std::to_string(i) + ".tif",
                                 std::string(kBlobBytes, static_cast<char>(i)));
        velkoran::test::write_rss_archive(dir->path() / "block0.rss", records);
    }
    velkoran::NativeSystemBackend system;
    double before = 0, holding = 0, trimmed = 0, cached = 0, peak = 0;
    for (auto _ : state) {
        tamrel::ResourceManager resources;
        resources.open(dir->path());
        before = static_cast<double>(system.resident_memory_bytes());
        const bool peak_known = reset_peak_resident();
        for (int i = 0; i < kBlobs; ++i)
            benchmark::DoNotOptimize(resources.LoadResource("pics/BIG_" + std::to_string(i) + ".tif"));
        cached = static_cast<double>(resources.cached_blob_bytes());
        holding = static_cast<double>(system.resident_memory_bytes());
        resources.trim();
        trimmed = static_cast<double>(system.resident_memory_bytes());
        peak = peak_known ? peak_resident_bytes() : 0;
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["cached_MiB"] = cached / kMiB;
    state.counters["rss_before_MiB"] = before / kMiB;
    state.counters["rss_holding_MiB"] = holding / kMiB;
    state.counters["rss_after_trim_MiB"] = trimmed / kMiB;
    state.counters["peak_rss_MiB"] = peak / kMiB;  // while loading, holding and trimming
}
BENCHMARK(BM_Hold100MBThenTrim)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
