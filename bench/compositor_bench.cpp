// The first family's frame compositor on a full scene: an 800 x 600 background and 50 or 200 sprites of
// 200 x 300, at scale 1.0 and at 0.6, against a plain memcpy that moves as many bytes as the compose
// reads and writes, the two taken in turn in every iteration (thread CPU time) so their ratio comes from
// the same moments of the run. Targets: at most 10 times the memcpy at every scale; 200 sprites at 0.6
// under 5 ms, four times 50 sprites (linear). The ratios are printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/frame_compositor.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/draw_entry.h"
#include "format_writers/anim_frame_writer.h"
#include "memcpy_baseline.h"
#include "support/memory_graphics_backend.h"
#include "thread_cpu_clock.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kMaxSprites = 200;
constexpr int kSpriteWidth = 200;
constexpr int kSpriteHeight = 300;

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\ncompose / memcpy of the same traffic, in the same iterations (800x600, sprites of 200x300):\n");
    for (const Result& r : g_results) {
        std::printf(
            "  %3d sprites, scale %.1f, %-6s: compose %8.1f us, memcpy %8.1f us (%.1f MB read + %.1f MB "
            "written), ratio %.2f\n",
            r.sprites, static_cast<double>(r.scale), r.parity ? "rgb565" : "8-bit", r.compose_ns / 1000.0,
            r.memcpy_ns / 1000.0, static_cast<double>(r.traffic.read_bytes) / 1e6,
            static_cast<double>(r.traffic.written_bytes) / 1e6, r.compose_ns / r.memcpy_ns);
    }
    return 0;
}
