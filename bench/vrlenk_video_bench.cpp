// The second family's video pictures: the BT.601 conversion of one decoded picture and its bilinear
// stretch over the 800 x 600 window, for the sizes the games' videos come in; the stretch beside a memcpy
// of the 1.92 MB it writes, the two taken in turn in every iteration (thread CPU time). A picture is
// converted and shown once per 70 ms engine step at most; the target for the stretch is under 1 ms.
// Then Play of a two-second AVI whose soundtrack runs 30 minutes: the wall time until Play returns and the
// resident memory it adds while the video plays for half a second (the mixer on SDL's silent output); and
// a short video padded to the video bound, played to its end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/video/avi_backend.h"
#include "engines/vrlenk/log/engine_log.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "format_writers/audio_signals.h"
#include "format_writers/avi_writer.h"
#include "memcpy_baseline.h"
#include "platform/log.h"
#include "process_memory.h"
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

// Two seconds of 64 x 48 pictures over 30 minutes of 22.05 kHz mono IMA ADPCM (79 MB as 16-bit PCM),
// written on first use and removed at exit.
const std::filesystem::path& long_soundtrack_avi() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("velkoran-bench-long-" + std::to_string(getpid()) + ".avi");
        velkoran::test::AviSpec spec;
        spec.fps = 10;
        spec.frames = 20;
        spec.audio = velkoran::test::AviAudioCodec::ImaAdpcm;
        spec.audio_rate = 22050;
        spec.audio_channels = 1;
        spec.audio_samples = velkoran::test::sine_wave(30 * 60 * 22050, 1, 22050, 440.0);
        velkoran::test::write_avi(file, spec);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        ("velkoran-bench-long-" + std::to_string(getpid()) + ".avi"),
                                    ec);
        });
        return file;
    }();
    return path;
}

void BM_PlayVideoWithLongSoundtrack(benchmark::State& state) {
    const std::filesystem::path& avi = long_soundtrack_avi();
    velkoran::set_log_level(velkoran::LogLevel::Warning);
    vrlenk::SetLogSink([](std::string_view) {});
    velkoran::MixerAudioBackend mixer;
    if (!mixer.init(false, 22050, 8)) {
        state.SkipWithError("no mixer");
        return;
    }
    double growth_mib = 0.0;
    for (auto _ : state) {
        const long before = status_kib("VmRSS");
        reset_peak();
        vrlenk::FfmpegVideoBackend video(nullptr, &mixer);
        const auto start = std::chrono::steady_clock::now();
        const bool played = video.Play(avi.string());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        if (!played || video.Voice() == 0) {
            state.SkipWithError("the video or its soundtrack did not start");
            break;
        }
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            video.Update();
        }
        growth_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
        video.Stop();
        mixer.update();
    }
    state.counters["peak_growth_MiB"] = growth_mib;
    mixer.shutdown();
    vrlenk::SetLogSink(nullptr);
}
BENCHMARK(BM_PlayVideoWithLongSoundtrack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same kind of video with its bytes padded with zeros to just under the 2 GiB video bound (a sparse
// file): played to its end as the game loop plays it, an Update every 10 ms. The longest of Play and the
// Updates is how long the window went without an answer (the target is under 100 ms), and the Stop that
// follows the end is what a SIGTERM would wait for after that (its feeder thread may be in a read of the
// padding).
void BM_PlayVideoPaddedToTheBound(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("velkoran-bench-padded-" + std::to_string(getpid()) + ".avi");
    velkoran::test::AviSpec spec;
    spec.fps = 10;
    spec.frames = 10;
    spec.audio = velkoran::test::AviAudioCodec::PcmS16;
    spec.audio_rate = 22050;
    spec.audio_channels = 1;
    spec.audio_samples = velkoran::test::sine_wave(22050, 1, 22050, 440.0);
    velkoran::test::write_avi(file, spec);
    std::filesystem::resize_file(file, (std::uint64_t{2} << 30) - 4096);
    velkoran::set_log_level(velkoran::LogLevel::Error);
    vrlenk::SetLogSink([](std::string_view) {});
    velkoran::MixerAudioBackend mixer;
    if (!mixer.init(false, 22050, 8)) {
        state.SkipWithError("no mixer");
        return;
    }
    double longest_call_ms = 0.0;
    double stop_ms = 0.0;
    for (auto _ : state) {
        vrlenk::FfmpegVideoBackend video(nullptr, &mixer);
        const auto start = std::chrono::steady_clock::now();
        if (!video.Play(file.string())) {
            state.SkipWithError("the video did not start");
            break;
        }
        longest_call_ms = std::max(
            longest_call_ms,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bool ended = false;
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto before = std::chrono::steady_clock::now();
            ended = video.Update();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - before;
            longest_call_ms = std::max(longest_call_ms, took.count());
        }
        const auto stopping = std::chrono::steady_clock::now();
        video.Stop();
        const auto stopped = std::chrono::steady_clock::now();
        stop_ms = std::max(stop_ms, std::chrono::duration<double, std::milli>(stopped - stopping).count());
        state.SetIterationTime(std::chrono::duration<double>(stopped - start).count());
        mixer.update();
    }
    state.counters["longest_call_ms"] = longest_call_ms;
    state.counters["stop_ms"] = stop_ms;
    mixer.shutdown();
    vrlenk::SetLogSink(nullptr);
    std::error_code ec;
    std::filesystem::remove(file, ec);
}
BENCHMARK(BM_PlayVideoPaddedToTheBound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
