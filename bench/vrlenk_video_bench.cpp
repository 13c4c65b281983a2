// The second family's video pictures: the BT.601 conversion of one decoded picture and its bilinear
// stretch over the 800 x 600 window, for the sizes the games' videos come in; the stretch beside a memcpy
// of the 1.92 MB it writes, the two taken in turn in every iteration (thread CPU time). A picture is
// converted and shown once per 70 ms engine step at most; the target for the stretch is under 1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backends/video/avi_backend.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "memcpy_baseline.h"
#include "thread_cpu_clock.h"

namespace {

constexpr int kTargetWidth = 800;
constexpr int kTargetHeight = 600;

struct Planes {
    Planes(int width, int height)
        : y(static_cast<std::size_t>(width) * height),
          u(static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2)),
          v(u.size()) {
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<std::uint8_t>(16 + (i * 7) % 220);
        for (std::size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<std::uint8_t>(60 + (i * 3) % 130);
            v[i] = static_cast<std::uint8_t>(200 - (i * 5) % 130);
        }
        frame = {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2};
    }
    std::vector<std::uint8_t> y, u, v;
    velkoran::video::VideoFrame frame;
};

void BM_ConvertYuvToArgb(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Planes planes(width, height);
    std::vector<std::uint32_t> picture;
    for (auto _ : state) {
        vrlenk::ConvertYuvToArgb(planes.frame, width, height, picture);
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(BM_ConvertYuvToArgb)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

void BM_StretchBilinearTo800x600(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Planes planes(width, height);
    std::vector<std::uint32_t> picture;
    vrlenk::ConvertYuvToArgb(planes.frame, width, height, picture);
    const std::size_t bytes = static_cast<std::size_t>(kTargetWidth) * kTargetHeight * 4;
    std::vector<std::uint8_t> target(bytes);
    std::vector<std::uint8_t> source(bytes, 1);
    std::vector<std::uint8_t> copy(bytes);
    double stretch_ns = 0.0;
    double memcpy_ns = 0.0;
    for (auto _ : state) {
        const double start = thread_cpu_ns();
        vrlenk::StretchBilinear(picture, width, height, target.data(), kTargetWidth, kTargetHeight,
                                kTargetWidth * 4);
        benchmark::ClobberMemory();
        const double copying = thread_cpu_ns();
        copy_in_chunks(bytes, copy, source);
        const double end = thread_cpu_ns();
        stretch_ns += copying - start;
        memcpy_ns += end - copying;
        state.SetIterationTime((copying - start) / 1e9);
    }
    state.counters["memcpy_ms"] = memcpy_ns / static_cast<double>(state.iterations()) / 1e6;
    state.counters["stretch_per_memcpy"] = memcpy_ns > 0.0 ? stretch_ns / memcpy_ns : 0.0;
}
BENCHMARK(BM_StretchBilinearTo800x600)
    ->Args({320, 240})
    ->Args({640, 480})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
