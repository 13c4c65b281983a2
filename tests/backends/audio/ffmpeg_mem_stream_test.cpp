/*
 * Checks the in-memory FFmpeg audio stream and the routing of FFmpeg's log lines into the
 * program's log. Each stream test writes a small encoded file into a byte vector and hands it to
 * FfmpegMemStream::load. It then checks the channels, rate and length the stream reports, and
 * pulls float frames through decoders from open_decoder via decode_all to compare with the source
 * signal. The refusal tests expect a negative load result, ok() false and no decoder. The log
 * tests set FFmpeg's level and an allowance with velkoran_ffmpeg_log_allow, read back what
 * LogRecorder captured, and each restores FFmpeg's level when done.
 */
#include "backends/audio/ffmpeg_mem_stream.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backends/audio/ffmpeg_audio_plugin.h"
#include "backends/audio/ffmpeg_log.h"
#include "format_writers/audio_signals.h"
#include "platform/game_log_budget.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/loaded_libraries.h"
#include "support/log_recorder.h"
#include "support/ogg_vorbis_writer.h"

namespace velkoran {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::WavEncoding;

// Opens a fresh decoder and reads 1000-frame blocks until a read returns fewer, returning
// interleaved samples. The cap is checked before each read, so up to 999 frames past max_frames
// can come back. Example: 11025 frames take eleven full reads and a twelfth of 25 frames, which
// ends the loop. A null decoder fails the check and gives an empty vector.
std::vector<float> decode_all(const AudioStreamSource& source, std::size_t max_frames = 1 << 22) {
    PluginPtr<AudioDecoder> decoder = source.open_decoder();
    EXPECT_NE(decoder, nullptr);
    if (!decoder) return {};
    const auto channels = static_cast<std::size_t>(decoder->channels());
    std::vector<float> out;
    std::vector<float> block(1000 * channels);
    while (out.size() / channels < max_frames) {
        const std::uint32_t got = decoder->read(block.data(), 1000);
        // Only the frames actually read are appended; the rest of block still holds samples from
        // the previous read.
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
        if (got < 1000) break;
    }
    return out;
}

// Mean absolute difference of the first `frames` frames of channel `channel`, after shifting `decoded`
// by `delay` frames (for codecs that add silence in front).
double mean_error(const std::vector<float>& decoded, const std::vector<float>& source, int channels,
                  int channel, std::size_t frames, std::size_t delay = 0) {
    // Indexes interleaved samples: with two channels, channel 1 and delay 0, frame i reads element
    // 2i+1 of each vector. Both vectors must hold at least delay + frames frames.
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
        sum += std::abs(decoded[(i + delay) * channels + channel] - source[i * channels + channel]);
    return sum / static_cast<double>(frames);
}

// One file format to write and the values its stream must report. A negative max_error switches
// the sample comparison to a peak-level check, and skip leaves the case out when libavcodec lacks
// the encoder.
struct FormatCase {
    const char* name;
    std::function<Bytes()> make;
    int channels;
    int rate;
    int frames;        // of the source
    double length_ms;  // what the headers say
    double length_tolerance_ms;
    double max_error;  // mean absolute, full scale 1.0
    bool skip = false;
};

constexpr int kRate = 44100;

TEST(FfmpegMemStream, DecodesEachFormatItAccepts) {
    // 11025 frames are 250 ms at 44100 Hz and 500 ms at 22050 Hz, which is where each case's
    // length_ms comes from.
    const std::vector<float> mono = test::sine_wave(11025, 1, kRate, 440.0, 0.5);
    const std::vector<float> stereo = test::sine_wave(11025, 2, 22050, 300.0, 0.5);
    // Makes a generator that converts the samples to 16-bit and writes a WAV in the given
    // encoding, so every WAV case starts from the same signal.
    const auto wav = [](const std::vector<float>& samples, int channels, int rate, WavEncoding encoding) {
        return [=] { return test::write_wav(test::to_s16(samples), {encoding, channels, rate}); };
    };
    // The ADPCM, FLAC and MP3 cases allow some length tolerance and a looser error. The MP3 case
    // sets max_error to -1, so only its peak is compared.
    const std::vector<FormatCase> cases = {
        {"pcm16 mono", wav(mono, 1, kRate, WavEncoding::Pcm16), 1, kRate, 11025, 250, 0, 1e-4},
        {"pcm16 stereo 22050 Hz", wav(stereo, 2, 22050, WavEncoding::Pcm16), 2, 22050, 11025, 500, 0, 1e-4},
        {"pcm8", wav(mono, 1, kRate, WavEncoding::Pcm8), 1, kRate, 11025, 250, 0, 0.005},
        {"ima adpcm", wav(mono, 1, kRate, WavEncoding::ImaAdpcm), 1, kRate, 11025, 250, 50, 0.02},
        {"ms adpcm stereo", wav(stereo, 2, 22050, WavEncoding::MsAdpcm), 2, 22050, 11025, 500, 50, 0.02},
        {"flac", [&] { return test::write_flac(mono, 1, kRate); }, 1, kRate, 11025, 250, 1, 1e-4,
         !test::has_flac_encoder()},
        {"mp3 stereo", [&] { return test::write_mp3(stereo, 2, 22050); }, 2, 22050, 11025, 500, 80, -1,
         !test::has_mp3_encoder()},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip) continue;
        const Bytes bytes = c.make();
        FfmpegMemStream stream;
        // A failed load ends the whole test, not just this case, since ASSERT returns from the
        // test body.
        ASSERT_EQ(stream.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
        EXPECT_TRUE(stream.ok());
        EXPECT_EQ(stream.channels(), c.channels);
        EXPECT_EQ(stream.sample_rate(), c.rate);
        EXPECT_NEAR(stream.length_seconds() * 1000.0, c.length_ms, c.length_tolerance_ms);
        const std::vector<float> decoded = decode_all(stream);
        const std::size_t frames = decoded.size() / static_cast<std::size_t>(c.channels);
        ASSERT_GE(frames, static_cast<std::size_t>(c.frames));
        // Decoders may add up to a tenth of a second beyond the source: at 22050 Hz that is 2205
        // frames past the 11025.
        EXPECT_LE(frames, static_cast<std::size_t>(c.frames) + static_cast<std::size_t>(c.rate / 10));
        // Mono cases compare with the 44100 Hz tone and stereo ones with the 22050 Hz tone,
        // matching how the cases were built.
        const std::vector<float>& source = c.channels == 1 ? mono : stereo;
        if (c.max_error >= 0) {
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_LT(mean_error(decoded, source, c.channels, ch, static_cast<std::size_t>(c.frames)),
                          c.max_error);
        } else {
            // Lossy with its own delay: the level is the tone's.
            float peak = 0.0f;
            for (const float v : decoded)
                peak = std::max(peak, std::abs(v));
            // The tone was written at amplitude 0.5, so the peak must land between 0.42 and 0.58.
            EXPECT_NEAR(peak, 0.5f, 0.08f);
        }
    }
}

TEST(FfmpegMemStream, RewindStartsOverAndInstancesAreIndependent) {
    // IMA ADPCM decoding carries state from sample to sample, so equal reads after rewind show
    // that state was reset as well as the read position.
    const Bytes bytes = test::write_wav(test::to_s16(test::sine_wave(5000, 2, kRate, 440.0, 0.5)),
                                        {WavEncoding::ImaAdpcm, 2, kRate});
    FfmpegMemStream stream;
    ASSERT_EQ(stream.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    // Two decoders from one stream must not share a read position: b's first 2000 frames match a's
    // even after a has read and rewound.
    PluginPtr<AudioDecoder> a = stream.open_decoder();
    PluginPtr<AudioDecoder> b = stream.open_decoder();
    ASSERT_TRUE(a && b);
    std::vector<float> first(2000 * 2), again(2000 * 2), other(2000 * 2);
    ASSERT_EQ(a->read(first.data(), 2000), 2000u);
    ASSERT_TRUE(a->rewind());
    ASSERT_EQ(a->read(again.data(), 2000), 2000u);
    ASSERT_EQ(b->read(other.data(), 2000), 2000u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, other);
    EXPECT_EQ(a->error(), 0);
}

// Each must fail to load, and only fail: no crash, no huge allocation, nothing left behind.
TEST(FfmpegMemStream, RefusesWhatItDoesNotPlay) {
    // A fixed seed gives the same random bytes on every run.
    std::mt19937 random(99);
    Bytes garbage(3000);
    for (auto& b : garbage)
        b = static_cast<std::uint8_t>(random());
    // Builds the 16-byte body of a WAV fmt chunk: tag, channels, rate, byte rate, block align and
    // bits per sample, each little-endian. The byte rate is rate times block: 44100 × 8 = 352800
    // for the 64-bit float case.
    const auto fmt = [](std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t block,
                        std::uint16_t bits) {
        const std::uint32_t byte_rate = rate * block;
        return Bytes{static_cast<std::uint8_t>(tag),
                     static_cast<std::uint8_t>(tag >> 8),
                     static_cast<std::uint8_t>(channels),
                     static_cast<std::uint8_t>(channels >> 8),
                     static_cast<std::uint8_t>(rate),
                     static_cast<std::uint8_t>(rate >> 8),
                     static_cast<std::uint8_t>(rate >> 16),
                     static_cast<std::uint8_t>(rate >> 24),
                     static_cast<std::uint8_t>(byte_rate),
                     static_cast<std::uint8_t>(byte_rate >> 8),
                     static_cast<std::uint8_t>(byte_rate >> 16),
                     static_cast<std::uint8_t>(byte_rate >> 24),
                     static_cast<std::uint8_t>(block),
                     static_cast<std::uint8_t>(block >> 8),
                     static_cast<std::uint8_t>(bits),
                     static_cast<std::uint8_t>(bits >> 8)};
    };
    // Wraps a fmt body and data_bytes bytes of 0x40 into a RIFF WAVE file, so each such case
    // differs from a playable WAV only in its format fields.
    const auto wav_of = [](Bytes format, std::size_t data_bytes) {
        const std::vector<test::RiffChunk> chunks = {{"fmt ", std::move(format), std::nullopt},
                                                     {"data", Bytes(data_bytes, 0x40), std::nullopt}};
        return test::write_riff_wave(chunks);
    };
    // A title frame whose size field claims far more than the tag holds. Pinning the tag at 21
    // bytes makes that size the only thing wrong with it.
    const test::Id3Frame bad_title{"TIT2", {0x00}, 0xFFFFFFFFu};
    const Bytes id3 = test::write_id3v2_tag(std::span(&bad_title, 1));
    ASSERT_EQ(id3.size(), 21u);
    // An intact Ogg Vorbis file that this stream must still refuse.
    const Bytes ogg = test::write_ogg_vorbis(test::sine_wave(4410, 1, kRate, 440.0), 1, kRate);
    // A valid 441-frame PCM WAV: its prefixes make the cut-header cases, and its data pointer
    // serves the zero-length load.
    const Bytes pcm = test::write_wav(test::to_s16(test::sine_wave(441, 1, kRate, 440.0)), {});

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"random bytes", garbage},
        {"an ID3 tag whose frame size is broken, and nothing else", id3},
        {"Ogg Vorbis (libvorbisfile's, not ours)", ogg},
        {"WAV of 64-bit floats", wav_of(fmt(3, 1, kRate, 8, 64), 800)},
        {"WAV of GSM 6.10", wav_of(fmt(0x31, 1, 8000, 65, 0), 650)},
        {"WAV of nine channels", wav_of(fmt(1, 9, kRate, 18, 16), 1800)},
        {"WAV at 500 Hz", wav_of(fmt(1, 1, 500, 2, 16), 1000)},
        {"WAV header cut", Bytes(pcm.begin(), pcm.begin() + 30)},
        {"eleven bytes", Bytes(pcm.begin(), pcm.begin() + 11)},
        {"one byte", Bytes{0xff}},
    };
    // Each load runs on a fresh stream, so no state from an earlier case can hide a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FfmpegMemStream stream;
        EXPECT_LT(stream.load(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), 0);
        EXPECT_FALSE(stream.ok());
        EXPECT_EQ(stream.open_decoder(), nullptr);
    }
    FfmpegMemStream empty;
    // A null pointer with a nonzero size and a valid pointer with size 0 must both be refused.
    EXPECT_LT(empty.load(nullptr, 10), 0);
    EXPECT_LT(empty.load(pcm.data(), 0), 0);
}

// An IMA ADPCM file whose header claims blocks of 65535 samples over 1.7 KB of data, and a "fact" chunk of
// four billion samples: it decodes to what its blocks hold, block by block.
TEST(FfmpegMemStream, HostileAdpcmHeaderDecodesOnlyWhatTheDataHolds) {
    Bytes format = {0x11, 0, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 2, 0, 0xff, 0xff};
    const std::vector<test::RiffChunk> chunks = {{"fmt ", format, std::nullopt},
                                                 {"fact", {0xff, 0xff, 0xff, 0xff}, std::nullopt},
                                                 {"data", Bytes(1700, 0x77), std::nullopt}};
    const Bytes bytes = test::write_riff_wave(chunks);
    FfmpegMemStream stream;
    // Refusing the file also passes. The test demands only that an accepted file decodes no more
    // than its data can hold.
    if (stream.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0) {
        SUCCEED() << "refused";
        return;
    }
    // Each 4-byte block holds its header sample and no more: at most one frame per block.
    const std::vector<float> decoded = decode_all(stream);
    // 1700 data bytes in 4-byte blocks give 425 blocks. The bound of 3400 samples is looser than
    // that but far below the fact chunk's count.
    EXPECT_LE(decoded.size(), 1700u * 2u);
}

TEST(FfmpegMemStream, FramesOfAnotherChannelCountAreRemixedToTheStreams) {
    if (!test::has_mp3_encoder()) GTEST_SKIP() << "no MP3 encoder in libavcodec to write the stream";
    // A raw MP3 stream is a run of frames: a stereo part and then a mono part make one stream that
    // changes its channel count.
    const std::vector<float> left_only = [] {
        // Zeroing every odd index silences the right channel of the interleaved stereo tone.
        std::vector<float> s = test::sine_wave(22050, 2, kRate, 440.0, 0.5);
        for (std::size_t i = 1; i < s.size(); i += 2)
            s[i] = 0.0f;
        return s;
    }();
    Bytes bytes = test::write_mp3(left_only, 2, kRate);
    const Bytes mono = test::write_mp3(test::sine_wave(22050, 1, kRate, 440.0, 0.5), 1, kRate);
    // Appending the mono stream's bytes makes one raw MP3 stream whose channel count drops from
    // two to one halfway through.
    bytes.insert(bytes.end(), mono.begin(), mono.end());
    FfmpegMemStream stream;
    ASSERT_EQ(stream.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    // The stream reports two channels, so the decoded output stays interleaved stereo throughout.
    ASSERT_EQ(stream.channels(), 2);
    const std::vector<float> decoded = decode_all(stream);
    const std::size_t frames = decoded.size() / 2;
    // Each part holds 22050 frames, so more than 40000 means the mono part decoded too.
    ASSERT_GT(frames, 40000u) << "both parts decode";
    float right_first = 0.0f, right_second = 0.0f, difference_second = 0.0f;
    // Frames 4000 to 18000 lie inside the stereo part, away from its start and the join; the
    // second window sits the same distance inside the end.
    for (std::size_t i = 4000; i < 18000; ++i)
        right_first = std::max(right_first, std::abs(decoded[i * 2 + 1]));
    for (std::size_t i = frames - 18000; i < frames - 4000; ++i) {
        right_second = std::max(right_second, std::abs(decoded[i * 2 + 1]));
        difference_second = std::max(difference_second, std::abs(decoded[i * 2] - decoded[i * 2 + 1]));
    }
    EXPECT_LT(right_first, 0.05f) << "the stereo part keeps its silent right side";
    EXPECT_GT(right_second, 0.4f) << "the mono part reaches both sides";
    // Left and right equal within 1e-6 shows each mono frame went to both sides at the same level.
    EXPECT_LT(difference_second, 1e-6f);
}

TEST(FrameToFloat, ConvertsEachSampleFormat) {
    // U8 is offset binary: (v - 128) / 128 maps 0, 128 and 255 to -1, 0 and 127/128.
    const std::uint8_t u8[] = {0, 128, 255};
    const std::uint8_t* u8_planes[] = {u8};
    float out[8] = {};
    ASSERT_TRUE(frame_to_float(AV_SAMPLE_FMT_U8, u8_planes, 1, 3, out));
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 127.0f / 128.0f);

    const std::int16_t left[] = {-32768, 16384};
    const std::int16_t right[] = {1, 2};
    const std::uint8_t* s16_planes[] = {reinterpret_cast<const std::uint8_t*>(left),
                                        reinterpret_cast<const std::uint8_t*>(right)};
    // Planar input comes out interleaved: out holds left[0], right[0], left[1], right[1], each
    // divided by 32768.
    ASSERT_TRUE(frame_to_float(AV_SAMPLE_FMT_S16P, s16_planes, 2, 2, out));
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(out[3], 2.0f / 32768.0f);

    const std::int32_t s32[] = {INT32_MIN, 1 << 30};
    const std::uint8_t* s32_planes[] = {reinterpret_cast<const std::uint8_t*>(s32)};
    // Packed S32 divides by 2^31, so 1 << 30 gives 0.5 and INT32_MIN gives -1.
    ASSERT_TRUE(frame_to_float(AV_SAMPLE_FMT_S32, s32_planes, 2, 1, out));
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);

    const std::int64_t s64[] = {1, 2};
    const std::uint8_t* s64_planes[] = {reinterpret_cast<const std::uint8_t*>(s64)};
    // 64-bit integer samples are not converted, and the call reports false.
    EXPECT_FALSE(frame_to_float(AV_SAMPLE_FMT_S64, s64_planes, 1, 2, out));
}


// FFmpeg's own lines go through the program's log, never to stderr: at their level, the writer's name
// without its address, escaped and cut as outside text is, one line of pieces per thread, and through the
// thread's meter (a game's budget writes a line that comes every frame once).
TEST(FfmpegLog, LinesGoThroughTheProgramsLogBoundedAndEscaped) {
    // Installs the callback, then allows 1000 lines so the flood limit does not cut into this
    // test's counts.
    route_ffmpeg_log();
    velkoran_ffmpeg_log_allow(1000);
    const int ffmpeg_level = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    // Flushes before swapping the descriptor, so stdio output buffered earlier is not counted as
    // FFmpeg's.
    std::fflush(stderr);
    // kept holds the real stderr for restoring later; captured is an anonymous memory file that
    // receives whatever reaches stderr meanwhile.
    const int kept = ::dup(STDERR_FILENO);
    const int captured = ::memfd_create("velkoran-test-stderr", MFD_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_GE(captured, 0);
    ::dup2(captured, STDERR_FILENO);
    {
        test::LogRecorder log;
        // A WAV of GSM 6.10, a codec not let in: FFmpeg says what it refuses.
        const Bytes nine = test::write_riff_wave(std::vector<test::RiffChunk>{
            {"fmt ", {0x31, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 65, 0, 0, 0}, std::nullopt},
            {"data", Bytes(650, 0x40), std::nullopt}});
        FfmpegMemStream stream;
        // The load's result goes unchecked: only the line FFmpeg writes while refusing the file
        // matters here.
        stream.load(nine.data(), static_cast<std::uint32_t>(nine.size()));

        // A newline, an escape sequence and 5000 bytes: the logged line must come out escaped and
        // cut to about kLoggableTextBytes.
        const std::string hostile = "name\n\x1b[31m" + std::string(5000, 'x');
        av_log(nullptr, AV_LOG_ERROR, "%s\n", hostile.c_str());
        // Two calls with no newline between them must join into one logged line.
        av_log(nullptr, AV_LOG_WARNING, "in ");
        av_log(nullptr, AV_LOG_WARNING, "pieces\n");
        // Below AV_LOG_INFO, so FFmpeg's own level filter drops it.
        av_log(nullptr, AV_LOG_DEBUG, "below FFmpeg's level\n");
        std::vector<std::thread> threads;
        // Four threads each log 50 lines in two pieces. 200 whole lines show that the pieces are
        // buffered per thread.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 50; ++i) {
                    av_log(nullptr, AV_LOG_INFO, "thread %d ", t);
                    av_log(nullptr, AV_LOG_INFO, "line %d\n", i);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // In a game's frames: the same line each frame is written once.
        {
            GameLogBudget budget;
            const ScopedLogMeter metered(&budget);
            // Five frames of the same warning; the budget's meter lets it through only once.
            for (int frame = 0; frame < 5; ++frame) {
                av_log(nullptr, AV_LOG_WARNING, "every frame\n");
                budget.start_frame();
            }
        }

        std::size_t ffmpeg_lines = 0;
        for (const auto& [level, text] : log.entries()) {
            // Only entries with the ffmpeg: prefix are FFmpeg's; the recorder may hold other lines
            // too.
            if (text.rfind("ffmpeg: ", 0) != 0) continue;
            ++ffmpeg_lines;
            EXPECT_LE(text.size(), kLoggableTextBytes + 100) << text.substr(0, 200);
            EXPECT_EQ(text.find('\n'), std::string::npos);
            EXPECT_EQ(text.find('\x1b'), std::string::npos);
            // Writer names are logged without the object address that FFmpeg's default format puts
            // after " @ ".
            EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << text;
        }
        // The newline and escape byte appear in the logged text as the visible escapes \n and
        // \x1b.
        EXPECT_GE(log.find(LogLevel::Error, "ffmpeg: name\\n\\x1b[31mxxx"), 0) << ffmpeg_lines;
        EXPECT_TRUE(log.contains(LogLevel::Warning, "ffmpeg: in pieces"));
        EXPECT_EQ(log.find(LogLevel::Debug, "below FFmpeg's level"), -1);
        std::size_t from_threads = 0;
        std::size_t every_frame = 0;
        for (const auto& [level, text] : log.entries()) {
            if (text.rfind("ffmpeg: thread ", 0) == 0) {
                ++from_threads;
                EXPECT_NE(text.find(" line "), std::string::npos) << text;
            }
            if (text == "ffmpeg: every frame") ++every_frame;
        }
        EXPECT_EQ(from_threads, 200u) << "no piece lost or mixed into another thread's line";
        EXPECT_EQ(every_frame, 1u);
        // A line starting with "ffmpeg: [" carries its writer's name, and only the refused GSM
        // load logs through a writer here.
        EXPECT_TRUE(std::any_of(log.entries().begin(), log.entries().end(),
                                [](const auto& e) { return e.text.starts_with("ffmpeg: ["); }))
            << "the GSM WAV's own line, with its writer\n" << log.dump();
    }
    // Restores stderr first. pread then reads from offset 0 without relying on the file position,
    // which sits at the end of what was written.
    std::fflush(stderr);
    ::dup2(kept, STDERR_FILENO);
    ::close(kept);
    char buffer[4096];
    const ssize_t got = ::pread(captured, buffer, sizeof buffer - 1, 0);
    ::close(captured);
    av_log_set_level(ffmpeg_level);
    // Zero bytes captured means nothing reached stderr; anything that did is shown in the failure
    // message.
    EXPECT_EQ(got, 0) << std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// FFmpeg's callback is the process's one and runs on any thread that logs: it stays where FFmpeg can call it
// while the plugin that set it is loaded and let go again (here libavutil stays with the test, as it stays
// with the program's mixer), and every line logged on other threads meanwhile reaches the log.
TEST(FfmpegLog, LinesOfOtherThreadsReachTheLogWhileTheFfmpegPluginComesAndGoes) {
    const int ffmpeg_level = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    {
        test::LogRecorder log;
        // Loads the FFmpeg plugin once before the threads start, and dumps the log if the load
        // fails.
        const auto* table = load_plugin_table<FfmpegAudioPlugin>(kFfmpegAudioPlugin, "sounds");
        ASSERT_NE(table, nullptr) << log.dump();
        velkoran_ffmpeg_log_allow(1'000'000);
        // The callback's library is never unloaded, and it keeps the libavutil that holds the callback.
        std::string callback_library;
        // Finds the library holding the callback by its file name among the libraries mapped into
        // the process.
        for (const std::string& path : test::mapped_libraries()) {
            if (test::file_name_of(path) == "libvelkoran-ffmpeg-log.so") callback_library = path;
        }
        ASSERT_FALSE(callback_library.empty()) << "the callback's library is loaded";
        const std::optional<test::LibraryDynamic> dynamic = test::library_dynamic(callback_library);
        ASSERT_TRUE(dynamic.has_value());
        // The nodelete flag keeps the library mapped across dlclose. Its dependency on libavutil
        // keeps that library loaded with it, so the callback pointer FFmpeg holds stays valid.
        EXPECT_TRUE(dynamic->nodelete);
        EXPECT_TRUE(std::any_of(dynamic->needed.begin(), dynamic->needed.end(),
                                [](const std::string& name) { return test::library_stem(name) == "libavutil"; }));

        constexpr int kThreads = 3;
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread logs up to 20000 lines and counts each one after av_log returns, so sent
            // never exceeds what was logged.
            threads.emplace_back([&stop, &sent] {
                // Paced, so the log the test keeps stays small.
                for (int i = 0; i < 20000 && !stop.load(std::memory_order_acquire); ++i) {
                    av_log(nullptr, AV_LOG_WARNING, "from a decoder's thread\n");
                    sent.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
        }
        // Twenty load and unload rounds while the threads log; each unload must succeed because
        // nothing holds the plugin.
        for (int round = 0; round < 20; ++round) {
            ASSERT_NE(load_plugin_table<FfmpegAudioPlugin>(kFfmpegAudioPlugin, "sounds"), nullptr) << log.dump();
            ASSERT_TRUE(unload_plugin_if_idle(kFfmpegAudioPlugin));
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
            // Skipped where VELKORAN_DLCLOSE_KEEPS_LIBRARIES is set, since there the plugin stays
            // mapped after unloading.
            EXPECT_FALSE(test::library_mapped("velkoran-ffmpeg-audio.so")) << "the plugin itself went";
#endif
        }
        EXPECT_TRUE(test::library_mapped("libvelkoran-ffmpeg-log.so"));
        // A line after the plugin went, on a thread of its own.
        std::thread([] { av_log(nullptr, AV_LOG_ERROR, "after the plugin went\n"); }).join();
        // The release store pairs with the threads' acquire loads. Joining before counting makes
        // sent final.
        stop.store(true, std::memory_order_release);
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_TRUE(log.contains(LogLevel::Error, "ffmpeg: after the plugin went")) << log.dump();
        const auto arrived = std::count_if(log.entries().begin(), log.entries().end(), [](const auto& e) {
            return e.level == LogLevel::Warning && e.text == "ffmpeg: from a decoder's thread";
        });
        EXPECT_GT(sent.load(), 0);
        // Every line sent must arrive exactly once at warning level, none lost and none left to
        // stderr.
        EXPECT_EQ(arrived, sent.load()) << "no line went elsewhere (stderr) or was lost while the plugin went";
    }
    av_log_set_level(ffmpeg_level);
}

// A damaged video's decoder threads can log a line a packet, and no game's meter counts them: the process
// writes a burst, then leaves lines out, and the next line it writes says how many. A game's own lines are
// not held to that allowance.
TEST(FfmpegLog, AFloodOfLinesIsBoundedAndWhatWasLeftOutIsSaid) {
    route_ffmpeg_log();
    const int ffmpeg_level = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    {
        test::LogRecorder log;
        // An allowance of 100 lines for threads that no game meter counts.
        velkoran_ffmpeg_log_allow(100);
        // Logged on a thread of its own, as a decoder's thread would.
        std::thread([] {
            for (int i = 0; i < 5000; ++i)
                av_log(nullptr, AV_LOG_ERROR, "damaged packet %d\n", i);
        }).join();
        const auto written = [&log] {
            return std::count_if(log.entries().begin(), log.entries().end(),
                                 [](const auto& e) { return e.text.starts_with("ffmpeg: damaged packet "); });
        };
        EXPECT_EQ(written(), 100);
        EXPECT_TRUE(log.contains(LogLevel::Error, "ffmpeg: damaged packet 99"));
        EXPECT_FALSE(log.contains(LogLevel::Error, "ffmpeg: damaged packet 100"));

        // A new allowance of one: the next line is written with the 4900 left out since, and that
        // count starts again.
        velkoran_ffmpeg_log_allow(1);
        av_log(nullptr, AV_LOG_ERROR, "one more\n");
        EXPECT_TRUE(
            log.contains(LogLevel::Error, "ffmpeg: one more (4900 earlier lines of FFmpeg's left out: too many)"))
            << log.dump().substr(0, 4000);
        // The allowance is spent, so this line is dropped and becomes one line left out.
        av_log(nullptr, AV_LOG_ERROR, "none left\n");
        EXPECT_FALSE(log.contains(LogLevel::Error, "none left"));

        // A game's own lines are its budget's to bound: with the allowance spent they are written, say
        // nothing of others' lines left out, and leave what the allowance has for the lines nobody counts.
        velkoran_ffmpeg_log_allow(2);
        {
            GameLogBudget budget;
            const ScopedLogMeter metered(&budget);
            for (int i = 0; i < 5; ++i)
                av_log(nullptr, AV_LOG_ERROR, "the game's line %d\n", i);
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(log.contains(LogLevel::Error, "ffmpeg: the game's line " + std::to_string(i)))
                << log.dump().substr(0, 4000);
        // The first decoder line reports the one line left out before it ("none left"). The second
        // spends the allowance's other line, and the third is dropped.
        std::thread([] {
            for (int i = 0; i < 3; ++i)
                av_log(nullptr, AV_LOG_ERROR, "a decoder's line %d\n", i);
        }).join();
        EXPECT_TRUE(log.contains(LogLevel::Error, "ffmpeg: a decoder's line 0 (1 earlier lines of FFmpeg's left out: too many)"))
            << log.dump().substr(0, 4000);
        EXPECT_TRUE(log.contains(LogLevel::Error, "ffmpeg: a decoder's line 1"));
        EXPECT_FALSE(log.contains(LogLevel::Error, "ffmpeg: a decoder's line 2"));
    }
    // Restores a roomy allowance for later tests in the same process.
    velkoran_ffmpeg_log_allow(1000);
    av_log_set_level(ffmpeg_level);
}

}  // namespace
}  // namespace velkoran
