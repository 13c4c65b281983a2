// The second family's video pictures: the BT.601 conversion of one decoded picture and its bilinear
// stretch over the 800 x 600 window, for the sizes the games' videos come in, against a memcpy of the
// 1.92 MB the stretch writes. A picture is converted and shown once per 70 ms engine step at most, so
// the target is a few milliseconds for both together.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backends/video/avi_backend.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "memcpy_baseline.h"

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
    std::vector<std::uint8_t> target(static_cast<std::size_t>(kTargetWidth) * kTargetHeight * 4);
    for (auto _ : state) {
        vrlenk::StretchBilinear(picture, width, height, target.data(), kTargetWidth, kTargetHeight,
                                kTargetWidth * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StretchBilinearTo800x600)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheWindow(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(kTargetWidth) * kTargetHeight * 4;
    std::vector<std::uint8_t> source(bytes, 1);
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : state)
        copy_in_chunks(bytes, target, source);
}
BENCHMARK(BM_MemcpyOfTheWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
