// The first family's resource layer: opening block archives, decoding frames, and the memory a resource
// manager keeps once its caches are trimmed.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/anim_frame_writer.h"
#include "format_writers/mult_writer.h"
#include "format_writers/rss_archive_writer.h"
#include "format_writers/tiff_writer.h"
#include "platform/log.h"
#include "platform/system_backend.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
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

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

constexpr std::size_t kMultFileBytes = 16u << 20;

// A chunk body of `count` copies of one entry, declaring that many.
std::vector<std::uint8_t> repeated_entries(const MultEntrySpec& entry, std::size_t count) {
    const std::vector<std::uint8_t> one = MultFileWriter::entry_bytes(entry);
    std::vector<std::uint8_t> body(4, 0);
    const auto declared = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i)
        body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(declared >> (8 * i));
    body.reserve(4 + one.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        body.insert(body.end(), one.begin(), one.end());
    return body;
}

// A plain entry whose 44 name bytes hold the most texts they can: an empty name, then 21 texts "t".
MultEntrySpec entry_of_many_texts() {
    std::array<std::uint8_t, 44> field{};
    for (std::size_t i = 1; i + 1 < field.size(); i += 2)
        field[i] = 't';
    MultEntrySpec entry = MultEntrySpec::plain("");
    entry.raw_name = field;
    return entry;
}

// 16 MiB mult files: 0 shaped like a hero's animations (64 chunks of 200 x 300 frames); 1 declaring as
// many chunks as the size allows; 2 one chunk of small entries full of texts; 3 the same entries spread
// over 256 chunks.
std::vector<std::uint8_t> mult_file_of_kind(int kind) {
    MultFileWriter w;
    const std::size_t room = kMultFileBytes - 16384;
    if (kind == 0) {
        const MultEntrySpec frame = MultEntrySpec::anim("frame", 200, 300, hero_frame(), 12.0f, -3.0f);
        const std::size_t frames = room / (MultFileWriter::entry_bytes(frame).size() + 1);
        for (int c = 0; c < 64; ++c)
            w.set_raw_body(w.add_chunk(), repeated_entries(frame, frames / 64));
    } else if (kind == 1) {
        w.add_chunk();
        w.set_raw_body(1, {});
        w.set_chunk_count_override(static_cast<std::uint32_t>(room / 4));
    } else {
        const MultEntrySpec small = entry_of_many_texts();
        const std::size_t per_entry = MultFileWriter::entry_bytes(small).size();
        const int chunks = kind == 2 ? 1 : 256;
        const std::size_t per_chunk = (room - 8 * static_cast<std::size_t>(chunks)) / per_entry / chunks;
        for (int c = 0; c < chunks; ++c)
            w.set_raw_body(w.add_chunk(), repeated_entries(small, per_chunk));
    }
    std::vector<std::uint8_t> file = w.build();
    file.resize(kMultFileBytes, 0);  // the chunk-count file: all further chunks are empty
    return file;
}

// Opening a 16 MiB mult file and reading every chunk: the most memory it takes beyond the file's own
// bytes (which a loose file's reader holds).
void BM_OpenMult16MiB(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error + 1);
    const int kind = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> file = mult_file_of_kind(kind);
    velkoran::NativeSystemBackend system;
    double peak = 0, held = 0, entries = 0;
    for (auto _ : state) {
        auto reader = std::make_shared<tamrel::mult::MultReader>(
            std::make_unique<tamrel::mult::MemoryBlobSource>(file));
        malloc_trim(0);  // freed pages go back, so reusing them counts as new memory
        const double before = static_cast<double>(system.resident_memory_bytes());
        const bool peak_known = reset_peak_resident();
        benchmark::DoNotOptimize(reader->load_all_chunks());
        entries = 0;
        for (std::uint32_t c = 1; c <= reader->chunk_count(); ++c) {
            std::int32_t i = 0;
            while (reader->entry(static_cast<std::int32_t>(c), i) != nullptr)
                ++i;
            entries += i;
        }
        held = static_cast<double>(reader->memory_bytes());
        peak = peak_known ? peak_resident_bytes() - before : 0;
    }
    const char* kinds[] = {"real-shaped", "hostile chunk count", "hostile small entries, 1 chunk",
                           "hostile small entries, 256 chunks"};
    state.SetLabel(kinds[kind]);
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["file_MiB"] = static_cast<double>(file.size()) / kMiB;
    state.counters["entries"] = entries;
    state.counters["chunk_bytes_MiB"] = held / kMiB;
    state.counters["peak_rss_MiB"] = peak / kMiB;  // above what was resident before the open
}
BENCHMARK(BM_OpenMult16MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two scenes of 1600x1200 in turn, as a script calling LoadBack and LoadMask for one picture and the other
// does: the time of a call, with the pictures kept as the engine keeps them, and with none kept (every
// call reads and decodes its picture, as before pictures were kept). The pictures are LZW-compressed
// TIFFs of varied pixels, as the games ship them. Target: a call for a picture decoded before costs at
// most a tenth of one that decodes it.
constexpr std::uint32_t kSceneWidth = 1600;
constexpr std::uint32_t kSceneHeight = 1200;

std::vector<std::uint8_t> scene_tiff(std::uint16_t samples, std::uint32_t seed) {
    velkoran::test::TiffSpec spec;
    spec.width = kSceneWidth;
    spec.height = kSceneHeight;
    spec.samples_per_pixel = samples;
    spec.compression = 5;  // LZW
    spec.rows_per_strip = 16;
    spec.pixels.resize(std::size_t{kSceneWidth} * kSceneHeight * samples);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < spec.pixels.size(); ++i) {
        // Smooth runs with some noise, as painted backgrounds are: LZW finds some repeats, not many.
        state = state * 1664525u + 1013904223u;
        spec.pixels[i] = static_cast<std::uint8_t>((i / samples) % kSceneWidth / 8 + (state >> 29));
    }
    return velkoran::test::write_tiff(spec);
}

const fs::path& scene_game() {
    static TempDir dir("velkoran-bench-scenes");
    static const fs::path game = [] {
        std::vector<RssRecord> records;
        for (const char* name : {"a", "b"}) {
            const std::vector<std::uint8_t> back = scene_tiff(3, name[0]);
            const std::vector<std::uint8_t> mask = scene_tiff(1, name[0] + 7);
            records.emplace_back(std::string("Pics\\") + name + ".tif",
                                 std::string(back.begin(), back.end()));
            records.emplace_back(std::string("Masks\\") + name + ".tif",
                                 std::string(mask.begin(), mask.end()));
        }
        velkoran::test::write_rss_archive(dir.path() / "block0.rss", records);
        return dir.path();
    }();
    return game;
}

double g_decoded_call_ms[2] = {0, 0};  // LoadBack, LoadMask: none kept
double g_kept_call_ms[2] = {0, 0};     // with the pictures kept

void BM_ScenesInTurn(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    const bool masks = state.range(0) == 1;
    const bool kept = state.range(1) == 1;
    tamrel::ResourceManager resources;
    if (!resources.open(scene_game())) {
        state.SkipWithError("no archive");
        return;
    }
    if (!kept) resources.kept_pictures().set_capacity_bytes(0);
    tamrel::RuntimeConfig config;
    config.game_dir = scene_game();
    tamrel::SceneRegistry registry;
    const char* names[2][2] = {{"Pics\\a.tif", "Pics\\b.tif"}, {"Masks\\a.tif", "Masks\\b.tif"}};
    // Each once first: what is kept was decoded once.
    for (const char* name : names[masks]) {
        if (masks ? !registry.load_mask(resources, config, name)
                  : (registry.load_back(resources, config, name), !registry.has_background())) {
            state.SkipWithError("a picture did not load");
            return;
        }
    }
    std::size_t turn = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const char* name = names[masks][turn++ % 2];
        if (masks) {
            benchmark::DoNotOptimize(registry.load_mask(resources, config, name));
        } else {
            registry.load_back(resources, config, name);
        }
    }
    const double call_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    (kept ? g_kept_call_ms : g_decoded_call_ms)[masks] = call_ms;
    state.SetLabel(std::string(masks ? "LoadMask" : "LoadBack") + (kept ? ", kept" : ", none kept"));
    state.counters["kept MiB"] = static_cast<double>(resources.kept_pictures().held_bytes()) / (1 << 20);
}
BENCHMARK(BM_ScenesInTurn)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* names[2] = {"LoadBack", "LoadMask"};
    for (int i = 0; i < 2; ++i) {
        if (g_decoded_call_ms[i] <= 0.0 || g_kept_call_ms[i] <= 0.0) continue;
        std::printf(
            "%s of %ux%u scenes in turn: %.2f ms a call with none kept, %.3f ms kept (%.0f times less)\n",
            names[i], kSceneWidth, kSceneHeight, g_decoded_call_ms[i], g_kept_call_ms[i],
            g_decoded_call_ms[i] / g_kept_call_ms[i]);
        std::printf("target: %s of a picture decoded before at most a tenth of a decoding call: %s\n",
                    names[i], g_kept_call_ms[i] * 10.0 <= g_decoded_call_ms[i] ? "met" : "NOT met");
    }
    return 0;
}
