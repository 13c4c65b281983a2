// The first family's frame compositor on a full scene: an 800 x 600 background and 50 or 200 sprites of
// 200 x 300, at scale 1.0 and at 0.6, against a plain memcpy that moves as many bytes as the compose
// reads and writes, the two taken in turn in every iteration (thread CPU time) so their ratio comes from
// the same moments of the run. Targets: at most 8 times the memcpy in every row; 200 sprites at 0.6
// under 5 ms, four times 50 sprites (linear). The ratios, and whether each row meets its target, are
// printed after the runs.
//
// VELKORAN_BENCH_BEFORE names another build's compositor_bench: then every row is run in fresh processes
// of both programs, in turns (each of the two first in every other round), VELKORAN_BENCH_ROUNDS rounds
// (5), and the medians of both are printed side by side, with whether each meets the target.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/frame_compositor.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/draw_entry.h"
#include "format_writers/anim_frame_writer.h"
#include "memcpy_baseline.h"
#include "platform/json.h"
#include "support/memory_graphics_backend.h"
#include "thread_cpu_clock.h"

extern char** environ;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kMaxSprites = 200;
constexpr int kSpriteWidth = 200;
constexpr int kSpriteHeight = 300;
// Compose time against the memcpy of the same traffic.
constexpr double kTargetRatio = 8.0;

struct Sprite {
    std::vector<std::uint8_t> packed;
    std::vector<std::uint32_t> palette;
    tamrel::AnimFrame frame;
};

// What one compose moves, counted from the scene: the background row copies, the run words, and every
// sprite pixel read (blends) and written.
struct Traffic {
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

class Scene {
  public:
    Scene() {
        tamrel::set_canvas_size({kWidth, kHeight});
        std::mt19937 random(20240611);
        tamrel::DecodedImage image{kWidth, kHeight, {}};
        image.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            const std::uint32_t v = random();
            image.pixels[i] = static_cast<std::uint8_t>(v);
            image.pixels[i + 1] = static_cast<std::uint8_t>(v >> 8);
            image.pixels[i + 2] = static_cast<std::uint8_t>(v >> 16);
            image.pixels[i + 3] = 255;
        }
        background_8bit_.upload(image);
        background_parity_.set_rgb565_parity(true);
        background_parity_.upload(image);
        for (int i = 0; i < kMaxSprites; ++i)
            sprites_.push_back(make_sprite(random));
    }

    // A figure-like sprite: an ellipse of opaque runs (1 to 8 pixels of one colour) with a two-pixel
    // translucent rim, transparent around it.
    static std::unique_ptr<Sprite> make_sprite(std::mt19937& random) {
        auto sprite = std::make_unique<Sprite>();
        sprite->palette.push_back(0);
        for (int i = 1; i < 240; ++i)
            sprite->palette.push_back(0xFF000000u | (random() & 0xFFFFFFu));
        for (int i = 0; i < 16; ++i)
            sprite->palette.push_back((40u + 12u * i) << 24 | (random() & 0xFFFFFFu));
        std::vector<std::uint16_t> indices;
        indices.reserve(kSpriteWidth * kSpriteHeight);
        const double rx = kSpriteWidth / 2.0;
        const double ry = kSpriteHeight / 2.0;
        for (int y = 0; y < kSpriteHeight; ++y) {
            int run_left = 0;
            std::uint16_t color = 1;
            for (int x = 0; x < kSpriteWidth; ++x) {
                const double dx = (x + 0.5 - rx) / rx;
                const double dy = (y + 0.5 - ry) / ry;
                const double d = dx * dx + dy * dy;
                if (d > 1.0) {
                    indices.push_back(0);
                } else if (d > 0.96) {
                    indices.push_back(static_cast<std::uint16_t>(240 + random() % 16));
                } else {
                    if (run_left == 0) {
                        run_left = 1 + static_cast<int>(random() % 8);
                        color = static_cast<std::uint16_t>(1 + random() % 239);
                    }
                    --run_left;
                    indices.push_back(color);
                }
            }
        }
        sprite->packed = velkoran::test::pack_anim_frame(indices);
        sprite->frame.packed = sprite->packed.data();
        sprite->frame.packed_size = sprite->packed.size();
        sprite->frame.palette = sprite->palette.data();
        sprite->frame.palette_count = sprite->palette.size();
        sprite->frame.width = kSpriteWidth;
        sprite->frame.height = kSpriteHeight;
        sprite->frame.inflated();  // steady state: frames stay inflated between frames
        sprite->frame.indices();
        return sprite;
    }

    std::vector<tamrel::DrawEntry> entries(float scale, int count) const {
        std::vector<tamrel::DrawEntry> list;
        for (int i = 0; i < count; ++i) {
            tamrel::DrawEntry entry;
            const int x = (i * 97) % (kWidth - kSpriteWidth);
            const int y = (i * 53) % (kHeight - kSpriteHeight);
            entry.rect = {x, y, x + kSpriteWidth, y + kSpriteHeight};
            entry.size = {tamrel::scaled_length(kSpriteWidth, scale),
                          tamrel::scaled_length(kSpriteHeight, scale)};
            entry.scale = scale;
            entry.draw_scale = scale;
            entry.frame = &sprites_[static_cast<std::size_t>(i)]->frame;
            list.push_back(entry);
        }
        return list;
    }

    const tamrel::BackgroundLayer& background(bool parity) const {
        return parity ? background_parity_ : background_8bit_;
    }

    // Bytes a compose of the first `count` sprites at this scale moves (sprites are fully inside the
    // frame): the background, the run words and every sprite pixel read (blends) and written.
    Traffic traffic(float scale, int count) const {
        Traffic t;
        const std::uint64_t frame_bytes = std::uint64_t{kWidth} * kHeight * 4;
        t.read_bytes += frame_bytes;
        t.written_bytes += frame_bytes;
        for (int i = 0; i < count; ++i) {
            Sprite* sprite = sprites_[static_cast<std::size_t>(i)].get();
            tamrel::AnimFrame& frame = sprite->frame;
            t.read_bytes += frame.inflated().size();
            const auto& indices = frame.indices();
            // Reduced sprites draw about scale^2 of the pixels.
            const double share = scale >= 1.0f ? 1.0 : static_cast<double>(scale) * scale;
            std::uint64_t opaque = 0;
            std::uint64_t blended = 0;
            for (const std::uint16_t index : indices) {
                const std::uint32_t alpha = sprite->palette[index] >> 24;
                if (alpha == 255) {
                    ++opaque;
                } else if (alpha != 0) {
                    ++blended;
                }
            }
            t.written_bytes += static_cast<std::uint64_t>((opaque + blended) * 4 * share);
            t.read_bytes += static_cast<std::uint64_t>(blended * 4 * share);
        }
        return t;
    }

  private:
    tamrel::BackgroundLayer background_8bit_;
    tamrel::BackgroundLayer background_parity_;
    std::vector<std::unique_ptr<Sprite>> sprites_;
};

const Scene& scene() {
    static const Scene instance;
    return instance;
}

struct Result {
    bool parity = false;
    float scale = 1.0f;
    int sprites = 0;
    double compose_ns = 0.0;
    double memcpy_ns = 0.0;
    Traffic traffic;
};
std::vector<Result> g_results;

// Each iteration composes the frame, then copies as many bytes as the compose moved: n = (read +
// written) / 2 bytes, since copying n bytes reads n and writes n, in frame-sized copies so the working
// set is the frame's.
void BM_Compose(benchmark::State& state) {
    const bool parity = state.range(0) != 0;
    const float scale = state.range(1) != 0 ? 0.6f : 1.0f;
    const int sprites = static_cast<int>(state.range(2));
    const Scene& s = scene();
    const std::vector<tamrel::DrawEntry> entries = s.entries(scale, sprites);
    velkoran::test::MemoryGraphicsBackend graphics;
    tamrel::FrameCompositor compositor;
    compositor.set_graphics(&graphics);
    compositor.set_rgb565_parity(parity);
    // The first frames grow the buffers and settle what the compositor keeps between frames.
    for (int i = 0; i < 3; ++i)
        compositor.compose(&s.background(parity), entries, 0, 0, 1.0f);
    const Traffic t = s.traffic(scale, sprites);
    const std::uint64_t copy_bytes = (t.read_bytes + t.written_bytes) / 2;
    const std::size_t frame_bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::vector<std::uint8_t> source(frame_bytes, 0x5A);
    std::vector<std::uint8_t> target(frame_bytes, 0);
    double compose_ns = 0.0;
    double memcpy_ns = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu_ns();
        compositor.compose(&s.background(parity), entries, 0, 0, 1.0f);
        benchmark::DoNotOptimize(graphics.frame_bytes().data());
        benchmark::ClobberMemory();
        const double copying = thread_cpu_ns();
        copy_in_chunks(copy_bytes, target, source);
        benchmark::DoNotOptimize(target.data());
        const double end = thread_cpu_ns();
        compose_ns += copying - start;
        memcpy_ns += end - copying;
        state.SetIterationTime((copying - start) / 1e9);
    }
    const auto n = static_cast<double>(state.iterations());
    g_results.push_back({parity, scale, sprites, compose_ns / n, memcpy_ns / n, t});
    state.counters["memcpy_us"] = memcpy_ns / n / 1000.0;
    state.counters["compose_per_memcpy"] = memcpy_ns > 0.0 ? compose_ns / memcpy_ns : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(t.read_bytes + t.written_bytes));
}
BENCHMARK(BM_Compose)
    ->ArgNames({"rgb565", "scale_0_6", "sprites"})
    ->ArgsProduct({{0, 1}, {0, 1}, {50, 200}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

const char* mode_name(bool parity) {
    return parity ? "rgb565" : "8-bit";
}

const char* verdict(double ratio) {
    return ratio <= kTargetRatio ? "met" : "not met";
}

// One row of the benchmark as another process runs it.
struct Row {
    bool parity = false;
    bool reduced = false;
    int sprites = 0;

    std::string filter() const {
        return "^BM_Compose/rgb565:" + std::to_string(parity ? 1 : 0) +
               "/scale_0_6:" + std::to_string(reduced ? 1 : 0) + "/sprites:" + std::to_string(sprites) + "/";
    }
};

struct Measure {
    double ratio = 0.0;
    double compose_us = 0.0;
};

// The standard output of `program` with `args`, VELKORAN_BENCH_BEFORE taken out of its environment (so
// it runs its own rows); empty when it cannot be started or fails.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VELKORAN_BENCH_BEFORE=", 22) != 0) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    close(ends[0]);
    if (spawned != 0) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// One row run by `program`: its ratio and compose time, from its JSON report.
std::optional<Measure> run_row(const std::string& program, const Row& row) {
    const std::string out =
        output_of(program, {"--benchmark_filter=" + row.filter(), "--benchmark_format=json"});
    // The report comes first, its closing brace alone on a line; the ratios' lines follow it.
    if (!out.starts_with("{\n")) return std::nullopt;
    const std::size_t end = out.find("\n}\n");
    if (end == std::string::npos) return std::nullopt;
    const std::optional<velkoran::json::Value> report =
        velkoran::json::parse(std::string_view(out).substr(0, end + 2));
    if (!report) return std::nullopt;
    const velkoran::json::Value* runs = velkoran::json::find_member(*report, "benchmarks");
    if (runs == nullptr || !runs->is_array() || runs->array.empty()) return std::nullopt;
    const velkoran::json::Value& run = runs->array.back();
    const velkoran::json::Value* ratio = velkoran::json::find_member(run, "compose_per_memcpy");
    const velkoran::json::Value* time = velkoran::json::find_member(run, "real_time");
    if (ratio == nullptr || !ratio->is_number() || time == nullptr || !time->is_number()) return std::nullopt;
    return Measure{ratio->number, time->number};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Both programs' rows in turns, and their medians side by side.
int run_beside(const std::string& before) {
    const char* rounds_text = std::getenv("VELKORAN_BENCH_ROUNDS");
    const int rounds = rounds_text != nullptr && std::atoi(rounds_text) > 0 ? std::atoi(rounds_text) : 5;
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (self.empty()) {
        std::fprintf(stderr, "compositor_bench: cannot find its own program\n");
        return 1;
    }
    std::vector<Row> rows;
    for (const bool parity : {false, true}) {
        for (const bool reduced : {false, true}) {
            for (const int sprites : {50, 200})
                rows.push_back({parity, reduced, sprites});
        }
    }
    struct Results {
        std::vector<double> ratios;
        std::vector<double> times;
    };
    std::vector<Results> after(rows.size());
    std::vector<Results> previous(rows.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool this_build = (turn == 0) == (round % 2 == 0);
                const std::optional<Measure> m = run_row(this_build ? self : before, rows[i]);
                if (!m) {
                    std::fprintf(stderr, "compositor_bench: no result from %s for %s\n",
                                 this_build ? self.c_str() : before.c_str(), rows[i].filter().c_str());
                    return 1;
                }
                Results& r = this_build ? after[i] : previous[i];
                r.ratios.push_back(m->ratio);
                r.times.push_back(m->compose_us);
            }
        }
        std::fprintf(stderr, "compositor_bench: round %d of %d done\n", round + 1, rounds);
    }
    std::printf(
        "compose / memcpy of the same traffic, medians of %d rounds (800x600, sprites of 200x300), target "
        "at most %.0f:\n  before: %s\n  after:  %s\n",
        rounds, kTargetRatio, before.c_str(), self.c_str());
    std::printf("  %-30s %18s %18s %20s\n", "row", "before", "after", "compose us (b / a)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double b = median(previous[i].ratios);
        const double a = median(after[i].ratios);
        char name[64];
        std::snprintf(name, sizeof name, "%3d sprites, scale %s, %s", rows[i].sprites,
                      rows[i].reduced ? "0.6" : "1.0", mode_name(rows[i].parity));
        char before_text[32];
        char after_text[32];
        std::snprintf(before_text, sizeof before_text, "%.2f %s", b, verdict(b));
        std::snprintf(after_text, sizeof after_text, "%.2f %s", a, verdict(a));
        std::printf("  %-30s %18s %18s %9.0f / %8.0f\n", name, before_text, after_text,
                    median(previous[i].times), median(after[i].times));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* before = std::getenv("VELKORAN_BENCH_BEFORE");
    if (before != nullptr && *before != '\0') return run_beside(before);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\ncompose / memcpy of the same traffic, in the same iterations (800x600, sprites of 200x300), "
        "target at most %.0f:\n",
        kTargetRatio);
    // A row's last run is the one measured with its final count of iterations.
    for (std::size_t i = 0; i < g_results.size(); ++i) {
        const Result& r = g_results[i];
        if (i + 1 < g_results.size() && g_results[i + 1].parity == r.parity &&
            g_results[i + 1].scale == r.scale && g_results[i + 1].sprites == r.sprites)
            continue;
        const double ratio = r.compose_ns / r.memcpy_ns;
        std::printf(
            "  %3d sprites, scale %.1f, %-6s: compose %8.1f us, memcpy %8.1f us (%.1f MB read + %.1f MB "
            "written), ratio %.2f, %s\n",
            r.sprites, static_cast<double>(r.scale), mode_name(r.parity), r.compose_ns / 1000.0,
            r.memcpy_ns / 1000.0, static_cast<double>(r.traffic.read_bytes) / 1e6,
            static_cast<double>(r.traffic.written_bytes) / 1e6, ratio, verdict(ratio));
    }
    return 0;
}
