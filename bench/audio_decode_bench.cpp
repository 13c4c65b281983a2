// Decoding cost of the sound and video backends: a 3-minute Ogg Vorbis clip (decoded whole, one block of
// it, and opened and started as a streaming voice, with the memory a playing stream holds), and a
// 30-second 640x480 AVI with its sound track. The inputs are written by the test writers on first use.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/audio/vorbis_mem_stream.h"
#include "backends/video/avi_backend.h"
#include "format_writers/audio_signals.h"
#include "format_writers/avi_writer.h"
#include "platform/log.h"
#include "process_memory.h"
#include "support/ogg_vorbis_writer.h"

namespace {

// Converts the kibibyte figures to MiB. peak_rss is the high-water mark since reset_peak.
// peak_growth subtracts the resident size the caller read just before reset_peak, so it shows how
// far the peak rose above the state before the timed loop.
void report_memory(benchmark::State& state, long baseline_kib) {
    state.counters["peak_rss_MiB"] = static_cast<double>(status_kib("VmHWM")) / 1024.0;
    state.counters["peak_growth_MiB"] = static_cast<double>(status_kib("VmHWM") - baseline_kib) / 1024.0;
}

// The function-local static encodes the clip once, on the first call. Every benchmark gets the
// same bytes, and the encode cost stays out of all timed loops.
const std::vector<std::uint8_t>& ogg_three_minutes() {
    static const std::vector<std::uint8_t> bytes = [] {
        constexpr int kRate = 44100;
        // Tones with a little noise, so the encoder spends a music-like bit rate on it.
        std::vector<float> tone = velkoran::test::sine_wave(180 * kRate, 2, kRate, 440.0, 0.3);
        // low uses the same length, channel count and rate as tone, so indexing it with tone's
        // indices in the loop below stays in range.
        const std::vector<float> low = velkoran::test::sine_wave(180 * kRate, 2, kRate, 97.0, 0.2);
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            // The fixed seed makes the noise, and so the encoded clip, the same on every run.
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 keeps 24 bits, and dividing by 16777216 maps them to [0, 1). After the
            // -0.5 and the 0.1 scale, each sample gets noise in [-0.05, 0.05).
            tone[i] += low[i] + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.1f;
        }
        return velkoran::test::write_ogg_vorbis(tone, 2, kRate, 0.4f);
    }();
    return bytes;
}

// The process id in the file name keeps two benchmark processes running at once from writing the
// same temporary file.
const std::string& avi_thirty_seconds() {
    static const std::string path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("velkoran-bench-" + std::to_string(getpid()) + ".avi");
        velkoran::test::AviSpec spec;
        spec.width = 640;
        spec.height = 480;
        spec.fps = 15;
        // 30 seconds at 15 frames per second gives 450 pictures.
        spec.frames = 30 * 15;
        spec.video = velkoran::test::AviVideoCodec::MsVideo1;
        // Returns 0xRRGGBB. Red and green shift with the frame index, so consecutive pictures
        // differ and the encoder cannot treat frames as repeats.
        spec.picture = [](int index, int x, int y) {
            const auto r = static_cast<std::uint32_t>((x + index * 4) & 0xff);
            const auto g = static_cast<std::uint32_t>((y + index * 2) & 0xff);
            const auto b = static_cast<std::uint32_t>(((x ^ y) + index) & 0xff);
            return r << 16 | g << 8 | b;
        };
        spec.audio = velkoran::test::AviAudioCodec::PcmS16;
        spec.audio_rate = 22050;
        spec.audio_channels = 1;
        velkoran::test::write_avi(file, spec);
        // std::atexit needs a lambda without captures, so the path is rebuilt from the same pid.
        // Passing ec makes a failed removal silent instead of throwing.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        ("velkoran-bench-" + std::to_string(getpid()) + ".avi"),
                                    ec);
        });
        return file.string();
    }();
    return path;
}

// libvorbisfile alone: the whole clip to planar float.
void BM_VorbisDecode3Minutes(benchmark::State& state) {
    const auto& ogg = ogg_three_minutes();
    velkoran::VorbisMemStream stream;
    if (!stream.load(ogg.data(), static_cast<std::uint32_t>(ogg.size()))) {
        state.SkipWithError("cannot load the Ogg stream");
        return;
    }
    // One block is 4096 frames of two interleaved channels.
    std::vector<float> block(4096 * 2);
    // The baseline is read before reset_peak, so peak_growth covers only what the decoding loop
    // adds.
    const long baseline = status_kib("VmRSS");
    reset_peak();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // A fresh instance each iteration starts decoding from the beginning. Resetting frames
        // makes audio_seconds report a single pass rather than the sum over iterations.
        velkoran::VorbisMemStreamInstance instance(stream);
        frames = 0;
        // The loop ends only when get_audio returns 0, so the whole clip is drained.
        while (std::uint32_t got = instance.get_audio(block.data(), 4096, 4096))
            frames += got;
        benchmark::DoNotOptimize(block.data());
    }
    report_memory(state, baseline);
    // One pass yields 180 × 44100 frames, and dividing by the rate gives 180 seconds.
    state.counters["audio_seconds"] = static_cast<double>(frames) / stream.sample_rate();
    // Throughput counts the compressed Ogg bytes, not the decoded samples.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(ogg.size()));
}
BENCHMARK(BM_VorbisDecode3Minutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// One block of the same clip, as a playing voice decodes it while it plays.
void BM_VorbisDecodeOneBlock(benchmark::State& state) {
    const auto& ogg = ogg_three_minutes();
    velkoran::VorbisMemStream stream;
    if (!stream.load(ogg.data(), static_cast<std::uint32_t>(ogg.size()))) {
        state.SkipWithError("cannot load the Ogg stream");
        return;
    }
    velkoran::VorbisMemStreamInstance instance(stream);
    std::vector<float> block(4096 * 2);
    for (auto _ : state) {
        // A short read means the clip ended. That block is still timed, but the rewind to the
        // start is kept out of the timing.
        if (instance.read(block.data(), 4096) < 4096) {
            state.PauseTiming();
            instance.rewind();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block_frames"] = 4096;
}
BENCHMARK(BM_VorbisDecodeOneBlock)->Unit(benchmark::kMicrosecond);

// The silent output, started once.
velkoran::MixerAudioBackend* mixer() {
    // If init fails, the static keeps nullptr, and every later call returns null so each benchmark
    // skips.
    static const std::unique_ptr<velkoran::MixerAudioBackend> backend = [] {
        velkoran::set_log_level(velkoran::LogLevel::Warning);
        auto made = std::make_unique<velkoran::MixerAudioBackend>();
        return made->init(false, 44100, 16) ? std::move(made) : nullptr;
    }();
    return backend.get();
}

// What a game pays on its calling thread to start the 3-minute music track: open_clip and play.
void BM_OpenAndPlayOgg3Minutes(benchmark::State& state) {
    const auto& ogg = ogg_three_minutes();
    velkoran::MixerAudioBackend* backend = mixer();
    if (backend == nullptr) {
        state.SkipWithError("no mixer");
        return;
    }
    int length_ms = 0;
    for (auto _ : state) {
        velkoran::AudioClip* clip =
            backend->open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), true, nullptr, nullptr);
        // SkipWithError does not leave the loop, so the break is needed to stop iterating.
        if (clip == nullptr || backend->play(clip, 255) == 0) {
            state.SkipWithError("open_clip or play failed");
            break;
        }
        // The length query, close and update run with the clock paused, so only open_clip and play
        // count toward the time.
        state.PauseTiming();
        length_ms = backend->length_ms(clip);
        backend->close_clip(clip);
        backend->update();
        state.ResumeTiming();
    }
    state.counters["clip_ms"] = length_ms;
}
BENCHMARK(BM_OpenAndPlayOgg3Minutes)->Unit(benchmark::kMillisecond)->Iterations(20);

// Resident memory per playing stream: eight voices of the clip play (on the silent output, in real time)
// for a quarter of a second.
void BM_PlayingStreamMemory(benchmark::State& state) {
    const auto& ogg = ogg_three_minutes();
    velkoran::MixerAudioBackend* backend = mixer();
    if (backend == nullptr) {
        state.SkipWithError("no mixer");
        return;
    }
    constexpr int kStreams = 8;
    double per_stream_mib = 0.0;
    for (auto _ : state) {
        // The resident size is read before any voice exists, so the difference after the sleep is
        // what the eight playing streams hold.
        const long before = status_kib("VmRSS");
        std::vector<velkoran::AudioClip*> clips;
        for (int i = 0; i < kStreams; ++i) {
            clips.push_back(backend->open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), true,
                                               nullptr, nullptr));
            backend->play(clips.back(), 255);
        }
        // The quarter second lets the mixer consume and decode real playback data, so the memory
        // reading reflects streams in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // For example, 16 MiB of growth over 8 streams reports 2 MiB per stream.
        per_stream_mib = static_cast<double>(status_kib("VmRSS") - before) / 1024.0 / kStreams;
        for (velkoran::AudioClip* clip : clips)
            backend->close_clip(clip);
        // update runs after all eight clips are closed, before the next iteration opens new ones.
        backend->update();
    }
    state.counters["per_stream_MiB"] = per_stream_mib;
}
BENCHMARK(BM_PlayingStreamMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every picture converted to YUV 4:2:0 and the whole sound track to int16.
void BM_AviDecode30Seconds640x480(benchmark::State& state) {
    // The file is written before the baseline is read, so the writer's memory is not counted as
    // decode growth.
    const std::string& path = avi_thirty_seconds();
    velkoran::set_log_level(velkoran::LogLevel::Warning);
    const long baseline = status_kib("VmRSS");
    reset_peak();
    int pictures = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        // A new backend per iteration makes each pass open and decode the file from scratch.
        auto backend = velkoran::video::create_avi_backend();
        velkoran::video::VideoInfo info;
        if (!backend->open(path, &info)) {
            state.SkipWithError("cannot open the AVI");
            break;
        }
        pictures = 0;
        velkoran::video::VideoFrame frame;
        while (backend->next_frame(true, &frame)) {
            benchmark::DoNotOptimize(frame.y);
            ++pictures;
        }
        std::vector<std::int16_t> sound;
        // decode_audio is called until it returns false; samples then takes the size sound has
        // reached.
        while (backend->decode_audio(&sound)) {
        }
        samples = sound.size();
    }
    report_memory(state, baseline);
    state.counters["pictures"] = pictures;
    // 22050 and one channel match the spec's audio_rate and audio_channels. Changing the spec
    // means changing this divisor.
    state.counters["sound_seconds"] = static_cast<double>(samples) / 22050.0;
    std::error_code ec;
    // With ec, a missing file yields no exception. file_size then returns an error value instead
    // of throwing.
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(path, ec)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AviDecode30Seconds640x480)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
