// The second family's frame: a full-frame direct-colour picture, 40 indexed sprites of 200 x 300 and one
// sprite scaled anew every frame, against a plain memcpy that moves as many bytes as the drawing reads
// and writes (target: at most 10 times the memcpy); and the presenter's widening of the 800 x 600 frame
// into the backend, against a memcpy of the 1.92 MB it writes (target: at most 4 times). The ratios are
// printed after the runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/sprite_scaler.h"
#include "engines/vrlenk/render/gfx_presenter.h"
#include "format_writers/rle_sprite_writer.h"
#include "memcpy_baseline.h"
#include "support/memory_graphics_backend.h"
#include "thread_cpu_clock.h"

namespace {

using velkoran::test::kRleClear;
using velkoran::test::RlePicture;

// The scene's shape: 40 indexed sprites of 200 x 300. The scaled copy of the first sprite is 150 x
// 225, three quarters of each side, which is 0.5625 of the source area.
constexpr int kSprites = 40;
constexpr int kSpriteWidth = 200;
constexpr int kSpriteHeight = 300;
constexpr int kScaledWidth = 150;
constexpr int kScaledHeight = 225;

// What one frame's drawing moves: sprite bytes read, pixels written.
struct Traffic {
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

class Scene {
  public:
    Scene() {
        // A fixed seed makes the background, palette and figures the same on every run, so the
        // traffic counts and timings can be compared across runs.
        std::mt19937 random(20240611);
        RlePicture background{vrlenk::kFrameWidth, vrlenk::kFrameHeight, {}};
        for (int y = 0; y < vrlenk::kFrameHeight; ++y) {
            for (int x = 0; x < vrlenk::kFrameWidth; ++x)
                background.pixels.push_back(static_cast<std::int32_t>(random() & 0xFFFF));
        }
        background_ = velkoran::test::write_direct_rle_sprite(background);
        // The background is counted as its encoded size read, and two bytes written for every
        // frame pixel, because the direct picture covers the whole frame from 0, 0.
        traffic_.read_bytes += background_.size();
        traffic_.written_bytes += std::uint64_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight * 2;
        for (int i = 0; i < 256; ++i)
            palette_.push_back(static_cast<std::uint16_t>(random()));
        for (int i = 0; i < kSprites; ++i) {
            const RlePicture picture = figure(random);
            sprites_.push_back(velkoran::test::write_indexed_rle_sprite(picture));
            traffic_.read_bytes += sprites_.back().size();
            // Only opaque pixels reach the frame, at two bytes each. Transparent ones cost only
            // their share of the encoded bytes read.
            traffic_.written_bytes += 2 * opaque(picture);
            if (i == 0) {
                // The scaled figure: its source is read once more, its result written and read once.
                traffic_.read_bytes += sprites_.back().size();
                // Scaled pixels are estimated from the area share. For example, with 47,000 opaque
                // source pixels the estimate is 47,000 × 0.5625 ≈ 26,437 pixels. The written count
                // gains 2 × 26,437 bytes for the frame plus 26,437 bytes for the scaler's result.
                // The read count gains the same 26,437 bytes when that result is drawn.
                const double share =
                    double(kScaledWidth) * kScaledHeight / (double(kSpriteWidth) * kSpriteHeight);
                const auto scaled_pixels =
                    static_cast<std::uint64_t>(static_cast<double>(opaque(picture)) * share);
                traffic_.written_bytes += 2 * scaled_pixels + scaled_pixels;
                traffic_.read_bytes += scaled_pixels;
            }
        }
        for (int i = 0; i < kSprites; ++i) {
            // Positions wrap modulo the frame size minus the sprite size, so each sprite lies
            // wholly inside the frame. For example, i = 7 gives x = 679 % (kFrameWidth − 200). The
            // clip is the full frame, so nothing is cut.
            vrlenk::DrawItem item;
            item.sprite = vrlenk::ParseRleSprite(sprites_[static_cast<std::size_t>(i)]);
            item.palette = palette_;
            item.mode = vrlenk::DrawMode::Indexed;
            item.x = (i * 97) % (vrlenk::kFrameWidth - kSpriteWidth);
            item.y = (i * 53) % (vrlenk::kFrameHeight - kSpriteHeight);
            item.clip = {0, 0, vrlenk::kFrameWidth - 1, vrlenk::kFrameHeight - 1};
            list_.Add(item);
        }
    }

    // A figure-like ellipse of opaque runs of 1 to 8 pixels of one index, transparent around it.
    static RlePicture figure(std::mt19937& random) {
        RlePicture picture{kSpriteWidth, kSpriteHeight, {}};
        const double rx = kSpriteWidth / 2.0;
        const double ry = kSpriteHeight / 2.0;
        for (int y = 0; y < kSpriteHeight; ++y) {
            // These are declared per row, so a run never carries over into the next row.
            int run_left = 0;
            std::int32_t index = 1;
            for (int x = 0; x < kSpriteWidth; ++x) {
                const double dx = (x + 0.5 - rx) / rx;
                const double dy = (y + 0.5 - ry) / ry;
                // dx and dy are normalised to the half-axes. A squared sum above 1 means the pixel
                // centre lies outside the ellipse.
                if (dx * dx + dy * dy > 1.0) {
                    picture.pixels.push_back(kRleClear);
                    continue;
                }
                if (run_left == 0) {
                    run_left = 1 + static_cast<int>(random() % 8);
                    index = static_cast<std::int32_t>(random() % 256);
                }
                --run_left;
                picture.pixels.push_back(index);
            }
        }
        return picture;
    }

    // Counts the pixels that are not kRleClear. Each comparison adds 0 or 1.
    static std::uint64_t opaque(const RlePicture& picture) {
        std::uint64_t n = 0;
        for (const std::int32_t v : picture.pixels)
            n += v != kRleClear;
        return n;
    }

    // Each call parses the background and the first sprite again and rescales the first sprite.
    // That cost is part of every measured frame, not set up once.
    void Draw(vrlenk::Canvas& canvas) const {
        canvas.DrawRleDirect(vrlenk::ParseRleSprite(background_), 0, 0);
        list_.DrawSprites(canvas);
        const vrlenk::RleSprite scaled =
            vrlenk::ScaleRleSprite(canvas, vrlenk::ParseRleSprite(sprites_[0]), kScaledWidth, kScaledHeight);
        canvas.DrawRle(scaled, palette_, 300, 200);
    }

    const Traffic& traffic() const { return traffic_; }

  private:
    std::vector<std::uint8_t> background_;
    std::vector<std::vector<std::uint8_t>> sprites_;
    std::vector<std::uint16_t> palette_;
    vrlenk::DrawList list_;
    Traffic traffic_;
};

// Built lazily on first use and then shared. BM_DrawFrame and BM_MemcpyDrawTraffic read it, and so
// does main after the runs. Building it inside BM_DrawFrame happens before that benchmark's clock
// starts.
const Scene& scene() {
    static const Scene instance;
    return instance;
}

// These hold CPU nanoseconds per iteration. Each stays 0 if its benchmark did not run, and main
// then skips that ratio.
double g_draw_ns = 0;
double g_draw_memcpy_ns = 0;
double g_present_ns = 0;
double g_present_memcpy_ns = 0;

void BM_DrawFrame(benchmark::State& state) {
    const Scene& s = scene();
    // The frame has one 16-bit value per pixel, so it is the width times the height, in 16-bit
    // values.
    std::vector<std::uint16_t> frame(std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight);
    vrlenk::Canvas canvas;
    canvas.SetTarget(frame.data(), vrlenk::kFramePitchBytes, vrlenk::kFrameWidth, vrlenk::kFrameHeight);
    s.Draw(canvas);  // the first frame grows the scaler's buffers
    // Timing uses this thread's CPU clock rather than wall time. These figures, not the library's
    // own, feed the printed ratios.
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        canvas.SetTarget(frame.data(), vrlenk::kFramePitchBytes, vrlenk::kFrameWidth, vrlenk::kFrameHeight);
        s.Draw(canvas);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    g_draw_ns = elapsed_ns(start, state);
    // Bytes processed is the iterations times the counted traffic. This lets the rate be compared
    // with the memcpy of the same traffic.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.traffic().read_bytes + s.traffic().written_bytes));
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond);

// memcpy of the drawing's traffic.
void BM_MemcpyDrawTraffic(benchmark::State& state) {
    const Traffic& t = scene().traffic();
    // The last argument is the frame size in bytes, at two per pixel.
    g_draw_memcpy_ns = run_memcpy_of_traffic(state, t.read_bytes, t.written_bytes,
                                             std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight * 2);
}
BENCHMARK(BM_MemcpyDrawTraffic)->Unit(benchmark::kMicrosecond);

void BM_Present(benchmark::State& state) {
    velkoran::test::MemoryGraphicsBackend graphics;
    vrlenk::GfxPresenter presenter;
    presenter.Initialize(&graphics);
    std::uint16_t* frame = presenter.FrameBuffer();
    std::mt19937 random(7);
    // The frame is filled with seeded random values before timing, so every present widens the
    // same varied pixels.
    for (std::size_t i = 0; i < std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight; ++i)
        frame[i] = static_cast<std::uint16_t>(random());
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        presenter.Present();
        benchmark::DoNotOptimize(graphics.frame_bytes().data());
        benchmark::ClobberMemory();
    }
    g_present_ns = elapsed_ns(start, state);
    // Four bytes per pixel are written: 800 × 600 × 4 = 1,920,000 bytes, the 1.92 MB named in the
    // printed line.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * vrlenk::kFrameWidth *
                            vrlenk::kFrameHeight * 4);
}
BENCHMARK(BM_Present)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPresentBytes(benchmark::State& state) {
    // The copy is the same size the presenter writes, so the two times can be divided directly.
    const std::size_t bytes = std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight * 4;
    std::vector<std::uint8_t> source(bytes, 0x5A);
    std::vector<std::uint8_t> target(bytes, 0);
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    g_present_memcpy_ns = elapsed_ns(start, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyPresentBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Arguments the library does not recognise end the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Traffic& t = scene().traffic();
    // The ratio is the draw time over the memcpy time. For example, 2,000 us against 250 us gives
    // 8.00, which is within the target of 10.
    if (g_draw_ns > 0 && g_draw_memcpy_ns > 0) {
        std::printf(
            "\ndraw / memcpy of the same traffic (800x600 direct, %d sprites of %dx%d, 1 scaled): "
            "draw %.1f us, memcpy %.1f us (%.2f MB read + %.2f MB written), ratio %.2f (target <= 10)\n",
            kSprites, kSpriteWidth, kSpriteHeight, g_draw_ns / 1000.0, g_draw_memcpy_ns / 1000.0,
            static_cast<double>(t.read_bytes) / 1e6, static_cast<double>(t.written_bytes) / 1e6,
            g_draw_ns / g_draw_memcpy_ns);
    }
    // This line prints only when both BM_Present and BM_MemcpyPresentBytes ran, for example when
    // no filter excluded either.
    if (g_present_ns > 0 && g_present_memcpy_ns > 0) {
        std::printf(
            "present / memcpy of 1.92 MB: present %.1f us, memcpy %.1f us, ratio %.2f (target <= 4)\n",
            g_present_ns / 1000.0, g_present_memcpy_ns / 1000.0, g_present_ns / g_present_memcpy_ns);
    }
    // The exit status does not depend on the targets. The ratios are only printed.
    return 0;
}
