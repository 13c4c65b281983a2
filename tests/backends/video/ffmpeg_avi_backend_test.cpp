/*
 * Tests the ffmpeg-backed AVI backend from the outside. Each fixture test writes a synthetic AVI
 * with test::write_avi into a temporary directory and opens it through create_avi_backend(). It
 * then drives next_frame, decode_audio and audio_info, checking picture levels, sound peaks and
 * the warnings captured by LogRecorder. The tests also check that these calls return false after a
 * failed open, after close, or once the file has ended. The free helpers frame_duration_ms and
 * append_as_s16 are checked directly against hand-computed tables. A final test feeds truncated,
 * flipped and random bytes to open and expects either a warning or playback to the end.
 */
#include "backends/video/ffmpeg_avi_backend.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format_writers/audio_signals.h"
#include "format_writers/avi_writer.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::video {
namespace {

// Whether a message of that level begins with `prefix`.
bool has_line(const test::LogRecorder& log, std::int32_t level, std::string_view prefix) {
    return log.count_starting_with(level, prefix) > 0;
}

using test::AviAudioCodec;
using test::AviSpec;
using test::AviVideoCodec;
using test::LogRecorder;
using test::TempDir;

// BT.601 limited range: what a flat grey of level g becomes in the Y plane.
int expected_luma(int grey) {
    // Rounds to the nearest step through the +127 before the integer division. For example, grey 0
    // gives 16 and grey 255 gives 16 + 55972/255 = 16 + 219 = 235. Grey 128 gives 16 + 28159/255 =
    // 16 + 110 = 126.
    return 16 + (grey * 219 + 127) / 255;
}

// Averages only the visible width by height pixels and steps rows by pitch, so any padding past
// width is ignored. The row offset is computed in ptrdiff_t rather than int.
double plane_mean(const std::uint8_t* plane, int pitch, int width, int height) {
    double sum = 0.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sum += plane[static_cast<std::ptrdiff_t>(y) * pitch + x];
    return sum / (static_cast<double>(width) * height);
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector rather than
// an error, because both iterators compare equal at once.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates on open so a shorter write fully replaces a longer earlier one. The fuzz test relies
// on this because it reuses one path for inputs of many lengths.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FfmpegAviBackendTest : public ::testing::Test {
  protected:
    // Uses EXPECT rather than ASSERT, so a writer failure is recorded but the path is still
    // returned and the later open simply fails.
    std::string write(const std::string& name, const AviSpec& spec) {
        const std::filesystem::path path = dir_ / name;
        EXPECT_TRUE(test::write_avi(path, spec));
        return path.string();
    }

    // Every sample of the sound track.
    static std::vector<std::int16_t> all_audio(IAviBackend& backend, int* calls = nullptr) {
        std::vector<std::int16_t> samples;
        int n = 0;
        // Each true call appends the newly decoded interleaved samples, so the vector ends up
        // holding the whole track. The 100000-call cap keeps a backend that never reports the end
        // from hanging the test, and calls receives the count of successful calls.
        while (backend.decode_audio(&samples) && n < 100000)
            ++n;
        if (calls != nullptr) *calls = n;
        return samples;
    }

    // Each test gets its own directory, so files written by one test never collide with those of
    // another.
    TempDir dir_{"velkoran-avi"};
};

TEST_F(FfmpegAviBackendTest, DecodesEveryPictureOfEachCodec) {
    struct Case {
        AviVideoCodec codec;
        const char* name;
        int width, height, tolerance;
    };
    // The lossless raw codec allows one level of rounding, while the lossy codecs get wider
    // tolerances. The 33x25 case has odd sides, which makes the chroma planes round up.
    for (const Case& c : {Case{AviVideoCodec::RawVideo, "rawvideo", 64, 48, 1},
                          Case{AviVideoCodec::RawVideo, "rawvideo odd size", 33, 25, 1},
                          Case{AviVideoCodec::MsVideo1, "msvideo1", 64, 48, 6},
                          Case{AviVideoCodec::Cinepak, "cinepak", 64, 48, 8}}) {
        SCOPED_TRACE(c.name);
        AviSpec spec;
        spec.video = c.codec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = 6;
        const std::string path = write(std::string(c.name) + ".avi", spec);
        auto backend = create_avi_backend();
        VideoInfo info;
        ASSERT_TRUE(backend->open(path, &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        // The writer's default is 15 pictures per second, so each picture lasts 1000/15, about
        // 66.67 ms.
        EXPECT_NEAR(info.frame_ms, 1000.0 / 15.0, 1e-9);
        // The fields are preset to non-zero values so the test can see that audio_info clears them
        // when the file has no sound track.
        AudioInfo audio{44100, 2, true};
        EXPECT_FALSE(backend->audio_info(&audio));
        EXPECT_EQ(audio.sample_rate, 0);
        EXPECT_EQ(audio.channels, 0);
        EXPECT_FALSE(audio.has_audio);
        // With no track, decode_audio returns false even for a null output.
        EXPECT_FALSE(backend->decode_audio(nullptr));

        // Chroma planes are half size rounded up. For 33x25 this gives (33+1)/2 = 17 by (25+1)/2 =
        // 13, so the last odd column and row are still averaged.
        const int chroma_width = (c.width + 1) / 2;
        const int chroma_height = (c.height + 1) / 2;
        for (int i = 0; i < spec.frames; ++i) {
            SCOPED_TRACE(i);
            VideoFrame frame;
            ASSERT_TRUE(backend->next_frame(true, &frame));
            ASSERT_NE(frame.y, nullptr);
            EXPECT_GE(frame.y_pitch, c.width);
            EXPECT_GE(frame.u_pitch, chroma_width);
            EXPECT_GE(frame.v_pitch, chroma_width);
            // Picture i was written as a flat grey of test::grey_level(i), so its luma mean must
            // match expected_luma within the codec's tolerance.
            EXPECT_NEAR(plane_mean(frame.y, frame.y_pitch, c.width, c.height),
                        expected_luma(test::grey_level(i)), c.tolerance);
            // A flat grey has neutral chroma, so both U and V average near 128.
            EXPECT_NEAR(plane_mean(frame.u, frame.u_pitch, chroma_width, chroma_height), 128.0, 2.0);
            EXPECT_NEAR(plane_mean(frame.v, frame.v_pitch, chroma_width, chroma_height), 128.0, 2.0);
        }
        // This frame is never filled. Past the last picture, next_frame keeps returning false on
        // repeated calls and leaves frame.y null.
        VideoFrame untouched;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(backend->next_frame(true, &untouched)) << "and it stays at the end";
        EXPECT_EQ(untouched.y, nullptr);
    }
}

TEST_F(FfmpegAviBackendTest, SkippedPicturesAreDroppedWithoutConversion) {
    AviSpec spec;
    spec.frames = 8;
    const std::string path = write("skip.avi", spec);
    auto backend = create_avi_backend();
    VideoInfo info;
    ASSERT_TRUE(backend->open(path, &info));
    VideoFrame frame;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(backend->next_frame(false, &frame));
    // Five pictures are skipped with convert set to false, and the default frame keeps a null Y
    // plane because nothing is converted.
    EXPECT_EQ(frame.y, nullptr) << "a dropped picture fills nothing";
    // The sixth call must deliver picture index 5, which proves the skipped calls still advanced
    // through the stream.
    ASSERT_TRUE(backend->next_frame(true, &frame));
    EXPECT_NEAR(plane_mean(frame.y, frame.y_pitch, spec.width, spec.height),
                expected_luma(test::grey_level(5)), 1);
}

TEST_F(FfmpegAviBackendTest, PictureThatChangesSizeIsScaledToTheOpenedSize) {
    AviSpec spec;
    spec.video = AviVideoCodec::Mjpeg;
    spec.frames = 6;
    // From picture 3 on, the stream carries pictures of another size. They must come back at the
    // 64x48 size reported by open, with their grey level kept within 4.
    spec.shrink_from_frame = 3;
    const std::string path = write("shrink.avi", spec);
    auto backend = create_avi_backend();
    VideoInfo info;
    ASSERT_TRUE(backend->open(path, &info));
    ASSERT_EQ(info.width, 64);
    int frames = 0;
    VideoFrame frame;
    while (backend->next_frame(true, &frame)) {
        EXPECT_NEAR(plane_mean(frame.y, frame.y_pitch, 64, 48), expected_luma(test::grey_level(frames)), 4)
            << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 6);
}

// H.264 and MPEG-4 Part 2 files as players re-encode their videos, up to the bound. Their pictures are
// noise, the dearest to decode: probing the 1920x1080 H.264 file decodes about 100 ms of pictures, far
// more than reading it, and every file still opens and plays every picture and its sound.
TEST_F(FfmpegAviBackendTest, CompressedPicturesCostlyToProbeOpenAndPlay) {
    struct Case {
        AviVideoCodec codec;
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{AviVideoCodec::H264, "h264 640x480", 640, 480},
                          Case{AviVideoCodec::H264, "h264 1920x1080", 1920, 1080},
                          Case{AviVideoCodec::Mpeg4, "mpeg4 640x480", 640, 480}}) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP returns from the whole test body, so a missing encoder for one case also
        // skips every case after it in the loop.
        if (!test::has_avi_video_encoder(c.codec)) {
            GTEST_SKIP() << "no encoder in libavcodec for " << c.name;
        }
        AviSpec spec;
        spec.video = c.codec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = 12;
        spec.audio = AviAudioCodec::Mp2;
        spec.picture = test::noise_picture;
        const std::string path = write(std::string(c.name) + ".avi", spec);
        LogRecorder log;
        auto backend = create_avi_backend();
        VideoInfo info;
        // When open fails, the most recent log entry is shown to explain why.
        ASSERT_TRUE(backend->open(path, &info)) << (log.entries().empty() ? "" : log.entries().back().text);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        int pictures = 0;
        VideoFrame frame;
        while (backend->next_frame(true, &frame))
            ++pictures;
        EXPECT_EQ(pictures, spec.frames);
        EXPECT_FALSE(all_audio(*backend).empty());
        // Beyond playing to the end, the backend must emit no warning with its prefix for these
        // files.
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AviPlayer(ffmpeg): "), 0);
    }
}

// Every soundtrack format the README lists, written by libavcodec's own encoders and read back through the
// plugin's decoder: a second of the half-scale tone, in the track's rate and channels.
TEST_F(FfmpegAviBackendTest, DecodesTheSoundTrackOfEachFormat) {
    struct Case {
        AviAudioCodec codec;
        const char* name;
        int channels;
        int rate;
        int missing_frames;  // what a decoder drops of the encoder's delay at the start
        int extra_frames;    // padding some encoders add at the end
    };
    // The track must hold between rate minus missing_frames and rate plus extra_frames sample
    // frames. For example, mp2 at 22050 Hz passes with anything from 22050 to 23202 frames.
    std::vector<Case> cases = {{AviAudioCodec::PcmU8, "pcm_u8", 1, 22050, 0, 0},
                               {AviAudioCodec::PcmS16, "pcm_s16le", 2, 22050, 0, 0},
                               {AviAudioCodec::PcmS24, "pcm_s24le", 2, 22050, 0, 0},
                               {AviAudioCodec::PcmS32, "pcm_s32le", 1, 22050, 0, 0},
                               {AviAudioCodec::PcmF32, "pcm_f32le", 2, 22050, 0, 0},
                               {AviAudioCodec::PcmF64, "pcm_f64le", 2, 22050, 0, 0},
                               {AviAudioCodec::ImaAdpcm, "ima adpcm", 1, 22050, 0, 2041},
                               {AviAudioCodec::MsAdpcm, "ms adpcm", 2, 22050, 0, 1024},
                               {AviAudioCodec::Mp2, "mp2", 2, 22050, 0, 1152},
                               {AviAudioCodec::Ac3, "ac3", 2, 48000, 0, 1536},
                               {AviAudioCodec::Aac, "aac", 2, 22050, 0, 2048}};
    // MP3 is tested only when libavcodec has an encoder for it, and it allows both a shortfall at
    // the start and padding at the end.
    if (test::has_mp3_encoder()) cases.push_back({AviAudioCodec::Mp3, "mp3", 2, 22050, 1200, 3000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AviSpec spec;
        spec.frames = 15;  // one second
        spec.audio = c.codec;
        spec.audio_channels = c.channels;
        spec.audio_rate = c.rate;
        const std::string path = write(std::string(c.name) + ".avi", spec);
        LogRecorder log;
        auto backend = create_avi_backend();
        VideoInfo info;
        ASSERT_TRUE(backend->open(path, &info)) << log.dump();
        AudioInfo audio;
        ASSERT_TRUE(backend->audio_info(&audio));
        EXPECT_TRUE(audio.has_audio);
        EXPECT_EQ(audio.sample_rate, c.rate);
        EXPECT_EQ(audio.channels, c.channels);
        // Opening logs one info line giving the track's rate and channel count.
        EXPECT_TRUE(has_line(log, LogLevel::Info,
                             "AviPlayer(ffmpeg): embedded audio " + std::to_string(c.rate) + " Hz, " +
                                 std::to_string(c.channels) + " ch"));
        const std::vector<std::int16_t> samples = all_audio(*backend);
        // Samples are interleaved, so the number of sample frames is the sample count divided by
        // the channel count.
        const std::size_t frames = samples.size() / static_cast<std::size_t>(c.channels);
        EXPECT_GE(frames, static_cast<std::size_t>(c.rate - c.missing_frames));
        EXPECT_LE(frames, static_cast<std::size_t>(c.rate + c.extra_frames));
        for (int channel = 0; channel < c.channels; ++channel) {
            // The tone's peak on every channel must be within 8% of 16384, that is from about
            // 15073 to 17695.
            EXPECT_NEAR(test::peak_of(samples, c.channels, channel, 0, frames), 16384, 16384 * 0.08)
                << "the half-scale tone on channel " << channel;
        }
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AviPlayer(ffmpeg):"), 0) << log.dump();
        // all_audio drained the track, so a further call reports the end.
        EXPECT_FALSE(backend->decode_audio(nullptr)) << "the track has ended";
        // The pictures were not consumed by reading the sound.
        int pictures = 0;
        // Skipping with a null frame still counts every picture. This shows that reading the sound
        // first did not advance the picture stream.
        while (backend->next_frame(false, nullptr))
            ++pictures;
        EXPECT_EQ(pictures, spec.frames);
    }
}

TEST_F(FfmpegAviBackendTest, StereoPlanarFloatIsInterleavedLeftFirst) {
    if (!test::has_mp3_encoder())
        GTEST_SKIP() << "no MP3 encoder in libavcodec to write a planar float track";
    AviSpec spec;
    spec.frames = 15;
    spec.audio = AviAudioCodec::Mp3;
    spec.audio_channels = 2;
    const std::vector<float> tone = test::sine_wave(22050, 1, 22050, 440.0);
    // Writes interleaved pairs with the tone on the left and silence on the right. The decoder's
    // planar float output must keep that order after interleaving.
    for (float v : tone) {
        spec.audio_samples.push_back(v);
        spec.audio_samples.push_back(0.0f);
    }
    auto backend = create_avi_backend();
    VideoInfo info;
    ASSERT_TRUE(backend->open(write("left.avi", spec), &info));
    const std::vector<std::int16_t> samples = all_audio(*backend);
    int left = 0;
    int right = 0;
    // The i + 1 bound skips a trailing odd sample, so the right-hand read never goes past the end.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        left = std::max(left, std::abs(int{samples[i]}));
        right = std::max(right, std::abs(int{samples[i + 1]}));
    }
    // A loud left and a near-silent right show the channels were not swapped or mixed.
    EXPECT_GT(left, 12000);
    EXPECT_LT(right, 1500);
}

TEST_F(FfmpegAviBackendTest, SoundFramesOfAnotherChannelCountKeepTheTracksLayout) {
    if (!test::has_mp3_encoder()) GTEST_SKIP() << "no MP3 encoder in libavcodec to write the track";
    AviSpec spec;
    spec.frames = 30;  // two seconds
    spec.audio = AviAudioCodec::Mp3;
    spec.audio_channels = 2;
    // A tone on the left only; its second second is encoded as mono frames.
    for (const float v : test::sine_wave(44100, 1, 22050, 440.0)) {
        spec.audio_samples.push_back(v);
        spec.audio_samples.push_back(0.0f);
    }
    // From sample frame 22050, one second in, the track is written as mono frames while the stream
    // stays declared as stereo.
    spec.audio_mono_from_frame = 22050;
    auto backend = create_avi_backend();
    VideoInfo info;
    ASSERT_TRUE(backend->open(write("switching.avi", spec), &info));
    AudioInfo audio;
    ASSERT_TRUE(backend->audio_info(&audio));
    // The reported layout stays at the track's two channels even though later frames are mono.
    ASSERT_EQ(audio.channels, 2);
    const std::vector<std::int16_t> samples = all_audio(*backend);
    ASSERT_EQ(samples.size() % 2, 0u);
    const std::size_t frames = samples.size() / 2;
    // About two seconds at 22050 Hz gives 44100 frames. Counting mono frames as stereo pairs only
    // once keeps the total near that, within 3500.
    EXPECT_NEAR(static_cast<double>(frames), 44100.0, 3500.0) << "every frame counts once, in stereo";
    // Frames 4000 to 18000 lie inside the stereo second, away from both ends.
    EXPECT_GT(test::peak_of(samples, 2, 0, 4000, 18000), 12000);
    EXPECT_LT(test::peak_of(samples, 2, 1, 4000, 18000), 1500) << "the stereo part keeps its silent right";
    // This window covers the last 16000 frames minus a 2000-frame tail, so it lies inside the mono
    // second and skips any end padding. In that window each mono sample must be copied equally to
    // left and right.
    const std::size_t from = frames - 16000;
    EXPECT_GT(test::peak_of(samples, 2, 1, from, frames - 2000), 12000) << "the mono part reaches both sides";
    for (std::size_t i = from; i < frames - 2000; ++i)
        ASSERT_EQ(samples[i * 2], samples[i * 2 + 1]) << i;
}

TEST_F(FfmpegAviBackendTest, BrokenSoundLeavesThePicturesPlaying) {
    AviSpec spec;
    spec.frames = 4;
    spec.audio = AviAudioCodec::ImaAdpcm;
    spec.audio_format_patches = {{2, 9}};  // nine channels: the IMA ADPCM decoder takes one or two
    const std::string path = write("badaudio.avi", spec);
    LogRecorder log;
    auto backend = create_avi_backend();
    VideoInfo info;
    // A sound track whose decoder will not open does not make open fail. It is dropped with a
    // warning that names the file.
    ASSERT_TRUE(backend->open(path, &info));
    EXPECT_TRUE(has_line(log, LogLevel::Warning,
                         "AviPlayer(ffmpeg): embedded audio codec open failed for '" + path + "'"));
    AudioInfo audio;
    EXPECT_FALSE(backend->audio_info(&audio));
    EXPECT_FALSE(audio.has_audio);
    EXPECT_FALSE(backend->decode_audio(nullptr));
    int pictures = 0;
    VideoFrame frame;
    while (backend->next_frame(true, &frame))
        ++pictures;
    EXPECT_EQ(pictures, 4);
}

TEST_F(FfmpegAviBackendTest, BadFilesFailToOpenWithAWarning) {
    AviSpec spec;
    spec.audio = AviAudioCodec::PcmS16;
    const std::vector<std::uint8_t> good = read_file(write("good.avi", spec));
    // The fixed seed makes the garbage bytes the same on every run.
    std::mt19937 random(3);
    std::vector<std::uint8_t> garbage(5000);
    for (auto& b : garbage)
        b = static_cast<std::uint8_t>(random());
    const std::vector<std::int16_t> tone = test::to_s16(test::sine_wave(2000, 1, 22050, 440.0));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string warning;  // after the file's path
    };
    const std::vector<Case> cases = {
        {"garbage.avi", garbage, "AviPlayer(ffmpeg): avformat_open_input failed for '"},
        {"header-cut.avi", {good.begin(), good.begin() + 100}, "AviPlayer(ffmpeg): "},
        {"empty.avi", {}, "AviPlayer(ffmpeg): avformat_open_input failed for '"},
        {"sound-only.avi", test::write_wav(tone, {}), "AviPlayer(ffmpeg): avformat_open_input failed for '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir_ / c.name;
        write_file(path, c.bytes);
        LogRecorder log;
        auto backend = create_avi_backend();
        VideoInfo info{7, 7, 7.0};
        EXPECT_FALSE(backend->open(path.string(), &info));
        EXPECT_TRUE(has_line(log, LogLevel::Warning, c.warning))
            << (log.entries().empty() ? "" : log.entries()[0].text);
        // A failed open leaves nothing behind.
        EXPECT_FALSE(backend->next_frame(true, nullptr));
        EXPECT_FALSE(backend->decode_audio(nullptr));
        // audio_info must zero the preset rate when nothing is open.
        AudioInfo audio{1, 1, true};
        EXPECT_FALSE(backend->audio_info(&audio));
        EXPECT_EQ(audio.sample_rate, 0);
    }
    LogRecorder log;
    auto backend = create_avi_backend();
    const std::string missing = (dir_ / "missing.avi").string();
    // open accepts a null info pointer. For a file that does not exist, the warning ends its path
    // with "': " followed by a reason.
    EXPECT_FALSE(backend->open(missing, nullptr));
    EXPECT_TRUE(has_line(log, LogLevel::Warning,
                         "AviPlayer(ffmpeg): avformat_open_input failed for '" + missing + "': "));
}

// Only the AVI demuxer and the accepted decoders ever see a file: a playlist named .avi must not lead the
// player to the file it names, and a codec off the list is refused before it decodes anything.
TEST_F(FfmpegAviBackendTest, RefusesWhatIsNotAGameVideoWithOneWarning) {
    const std::string target = write("target.avi", AviSpec{});
    // This text is a playlist that names target.avi. If it were followed, the player would read a
    // file other than the one it was given.
    const std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target + "\n#EXT-X-ENDLIST\n";
    AviSpec ffv1;
    ffv1.video = AviVideoCodec::Ffv1;
    AviSpec flac;
    flac.audio = AviAudioCodec::Flac;
    struct Case {
        const char* name;
        std::string path;
        std::string warning;  // up to the file's path
    };
    const std::filesystem::path playlist_path = dir_ / "playlist.avi";
    write_file(playlist_path, {playlist.begin(), playlist.end()});
    const std::vector<Case> cases = {
        {"hls playlist", playlist_path.string(), "AviPlayer(ffmpeg): avformat_open_input failed for '"},
        {"ffv1 pictures", write("ffv1.avi", ffv1), "AviPlayer(ffmpeg): video codec 'ffv1' of '"},
        {"flac sound", write("flac.avi", flac), "AviPlayer(ffmpeg): audio codec 'flac' of '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        auto backend = create_avi_backend();
        EXPECT_FALSE(backend->open(c.path, nullptr));
        // Exactly one warning is logged, and it is the expected one with the path and its closing
        // quote.
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AviPlayer(ffmpeg): "), 1);
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, c.warning + c.path + "'"), 1)
            << (log.entries().empty() ? "" : log.entries()[0].text);
        EXPECT_FALSE(backend->next_frame(true, nullptr));
        EXPECT_FALSE(backend->audio_info(nullptr));
    }
}

// Pictures past the bound are refused before any is decoded, whether the frames are that large or the
// header only claims so; the bound itself is still played.
TEST_F(FfmpegAviBackendTest, PicturesLargerThanTheBoundAreRefused) {
    struct Case {
        const char* name;
        int width, height, claimed_width, claimed_height;
        bool plays;
    };
    // The cases sit exactly on each bound and one past it. The header-only cases store a claimed
    // size larger than the pictures actually encoded.
    for (const Case& c :
         {Case{"widest", kMaxVideoWidth, 8, 0, 0, true}, Case{"tallest", 8, kMaxVideoHeight, 0, 0, true},
          Case{"too wide", kMaxVideoWidth + 1, 8, 0, 0, false},
          Case{"too tall", 8, kMaxVideoHeight + 1, 0, 0, false},
          Case{"claims 8192x8192", 64, 48, 8192, 8192, false},
          Case{"claims 16000x16000", 64, 48, 16000, 16000, false}}) {
        SCOPED_TRACE(c.name);
        AviSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.claimed_width = c.claimed_width;
        spec.claimed_height = c.claimed_height;
        spec.frames = 2;
        spec.audio = AviAudioCodec::PcmS16;
        const std::string path = write(std::string(c.name) + ".avi", spec);
        LogRecorder log;
        auto backend = create_avi_backend();
        VideoInfo info;
        // open returns true only for pictures within the bound.
        EXPECT_EQ(backend->open(path, &info), c.plays);
        if (c.plays) {
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            EXPECT_TRUE(backend->next_frame(true, nullptr));
            continue;
        }
        // A claimed size of 0 means no claim was written. Otherwise the warning must report the
        // claimed size rather than the real one.
        const int width = c.claimed_width > 0 ? c.claimed_width : c.width;
        const int height = c.claimed_height > 0 ? c.claimed_height : c.height;
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AviPlayer(ffmpeg): "), 1);
        EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "AviPlayer(ffmpeg): pictures of '" + path +
                                                                 "' are " + std::to_string(width) + "x" +
                                                                 std::to_string(height) +
                                                                 ", larger than 1920x1080"),
                  1);
        // A refused file leaves nothing open for pictures or sound.
        EXPECT_FALSE(backend->next_frame(true, nullptr));
        EXPECT_FALSE(backend->audio_info(nullptr));
    }
}

TEST_F(FfmpegAviBackendTest, CloseAndReopenAreSafe) {
    AviSpec first;
    first.audio = AviAudioCodec::PcmS16;
    AviSpec second;
    second.width = 32;
    second.height = 16;
    second.fps = 25;
    const std::string a = write("a.avi", first);
    const std::string b = write("b.avi", second);
    auto backend = create_avi_backend();
    // close on a backend that was never opened, and a second close after it, are both accepted
    // without effect.
    backend->close();
    backend->close();
    VideoInfo info;
    ASSERT_TRUE(backend->open(a, &info));
    ASSERT_TRUE(backend->next_frame(true, nullptr));
    // Opening a second file without closing replaces the first file's stream.
    ASSERT_TRUE(backend->open(b, &info)) << "open on an open object";
    EXPECT_EQ(info.width, 32);
    // At 25 pictures per second each picture lasts 40 ms.
    EXPECT_NEAR(info.frame_ms, 40.0, 1e-9);
    AudioInfo audio;
    // The second file has no sound track, so the first file's track must not survive the reopen.
    EXPECT_FALSE(backend->audio_info(&audio)) << "the sound of the first file is gone";
    int pictures = 0;
    while (backend->next_frame(true, nullptr))
        ++pictures;
    EXPECT_EQ(pictures, second.frames);
    backend->close();
    backend->close();
    // After close, next_frame reports nothing more to read.
    EXPECT_FALSE(backend->next_frame(true, nullptr));
}

TEST(FrameDuration, ComesFromTheFirstUsableRate) {
    struct Case {
        int avg_num, avg_den, base_num, base_den;
        double ms;
    };
    // Per this table, the average rate is used when both its parts are non-zero, so 15/1 gives
    // 66.67 ms and the base 30/1 is ignored. A zero part falls through to the base, so 0/1 with
    // 25/1 gives 40 ms. A negative value in the rate chosen gives 0 rather than falling back. For
    // example, 30000/1001 gives 1000 * 1001 / 30000 ms.
    for (const Case& c : {Case{15, 1, 30, 1, 1000.0 / 15.0}, Case{0, 1, 25, 1, 40.0}, Case{15, 0, 0, 0, 0.0},
                          Case{0, 0, 0, 0, 0.0}, Case{30000, 1001, 0, 0, 1001.0 / 30.0},
                          Case{-15, 1, 25, 1, 0.0}, Case{0, 0, 12, -1, 0.0}}) {
        EXPECT_DOUBLE_EQ(frame_duration_ms(c.avg_num, c.avg_den, c.base_num, c.base_den), c.ms)
            << c.avg_num << "/" << c.avg_den << " " << c.base_num << "/" << c.base_den;
    }
}

TEST(AppendAsS16, ConvertsEachSampleFormat) {
    // Wraps append_as_s16 for up to two planes. It returns only the newly appended samples and
    // checks that the existing first element was kept.
    auto convert = [](int format, const void* plane0, const void* plane1, int channels, int samples) {
        const std::uint8_t* planes[2] = {static_cast<const std::uint8_t*>(plane0),
                                         static_cast<const std::uint8_t*>(plane1)};
        std::vector<std::int16_t> out = {111};  // appended after what is there
        EXPECT_TRUE(append_as_s16(format, planes, channels, samples, out));
        EXPECT_EQ(out[0], 111);
        return std::vector<std::int16_t>(out.begin() + 1, out.end());
    };
    const std::uint8_t u8[] = {128, 255, 0, 129};
    // U8 is recentred on 128 and shifted left by 8 bits. So 255 becomes 127 * 256 = 32512, 0
    // becomes -32768 and 129 becomes 256.
    EXPECT_EQ(convert(AV_SAMPLE_FMT_U8, u8, nullptr, 1, 4),
              (std::vector<std::int16_t>{0, 32512, -32768, 256}));
    const std::int32_t s32[] = {0x7fffffff, -65536, 0x00018000, -1};
    // S32 keeps its top 16 bits by an arithmetic shift. So -65536 gives -1, 0x18000 gives 1, and
    // -1 stays -1.
    EXPECT_EQ(convert(AV_SAMPLE_FMT_S32, s32, nullptr, 2, 2), (std::vector<std::int16_t>{32767, -1, 1, -1}));
    const float flt[] = {1.0f, -1.5f, 0.5f, -0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    // Float is scaled by 32767, truncated toward zero, then clamped, and NaN becomes 0. So 0.5
    // gives 16383, -1.5 clamps to -32768 and 2.0 clamps to 32767.
    EXPECT_EQ(convert(AV_SAMPLE_FMT_FLT, flt, nullptr, 1, 6),
              (std::vector<std::int16_t>{32767, -32768, 16383, -16383, 32767, 0}));
    const float left[] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float right[] = {-0.1f, -0.2f, -0.3f, -0.4f};
    // Planar input is interleaved left first. For example, 0.1f times 32767 is 3276.7, which
    // truncates to 3276.
    EXPECT_EQ(convert(AV_SAMPLE_FMT_FLTP, left, right, 2, 4),
              (std::vector<std::int16_t>{3276, -3276, 6553, -6553, 9830, -9830, 13106, -13106}));
    const std::int16_t s16l[] = {1, 2}, s16r[] = {-1, -2};
    EXPECT_EQ(convert(AV_SAMPLE_FMT_S16P, s16l, s16r, 2, 2), (std::vector<std::int16_t>{1, -1, 2, -2}));
    const std::uint8_t u8l[] = {255}, u8r[] = {1};
    EXPECT_EQ(convert(AV_SAMPLE_FMT_U8P, u8l, u8r, 2, 1), (std::vector<std::int16_t>{32512, -32512}));

    // Double follows the same rule as float, so -0.25 * 32767 = -8191.75 becomes -8191.
    const double dbl[] = {0.5, -0.25, 1.5, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(convert(AV_SAMPLE_FMT_DBL, dbl, nullptr, 2, 2),
              (std::vector<std::int16_t>{16383, -8191, 32767, 0}));
    const double dbl_left[] = {0.5, -1.0}, dbl_right[] = {-0.5, 0.25};
    EXPECT_EQ(convert(AV_SAMPLE_FMT_DBLP, dbl_left, dbl_right, 2, 2),
              (std::vector<std::int16_t>{16383, -16383, -32767, 8191}));
    const std::int64_t s64[] = {INT64_MAX, INT64_MIN, std::int64_t{1} << 48, -1};
    // S64 keeps its top 16 bits, so 1 << 48 gives 1, while INT64_MAX and INT64_MIN give the int16
    // limits.
    EXPECT_EQ(convert(AV_SAMPLE_FMT_S64, s64, nullptr, 1, 4),
              (std::vector<std::int16_t>{32767, -32768, 1, -1}));

    const std::uint8_t* planes[1] = {u8};
    std::vector<std::int16_t> out = {5, 6};
    // The NONE and NB sample formats are rejected, and the output vector is left exactly as it
    // was.
    for (int format : {static_cast<int>(AV_SAMPLE_FMT_NONE), static_cast<int>(AV_SAMPLE_FMT_NB)}) {
        EXPECT_FALSE(append_as_s16(format, planes, 1, 2, out)) << format;
        EXPECT_EQ(out, (std::vector<std::int16_t>{5, 6})) << "nothing appended";
    }
}

// Random bytes, truncations and flipped bytes of a valid file: open fails with a warning or the file
// decodes to its end; never a crash or a hang.
TEST_F(FfmpegAviBackendTest, OpenSurvivesRandomAndTruncatedFiles) {
    // Silences ffmpeg's own logging for the many broken inputs below. The level is process-wide,
    // so it also stays quiet for any test that runs after this one.
    av_log_set_level(AV_LOG_QUIET);
    AviSpec spec;
    spec.frames = 4;
    spec.video = AviVideoCodec::MsVideo1;
    spec.audio = AviAudioCodec::MsAdpcm;
    const std::vector<std::uint8_t> good = read_file(write("fuzz-source.avi", spec));
    ASSERT_FALSE(good.empty());
    const std::filesystem::path path = dir_ / "fuzz.avi";
    // The fixed seed makes every flipped and random input the same on each run.
    std::mt19937 random(1234);
    auto backend = create_avi_backend();
    auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
        write_file(path, bytes);
        VideoInfo info;
        // A refused file is an accepted outcome. Only files that open are played on.
        if (!backend->open(path.string(), &info)) return;
        EXPECT_GT(info.width, 0);
        EXPECT_GT(info.height, 0);
        VideoFrame frame;
        std::vector<std::int16_t> samples;
        // The 200-round cap bounds playback of damaged files. Pictures alternate between converted
        // and skipped, and the loop stops once both the picture and sound calls report the end.
        for (int i = 0; i < 200; ++i) {
            const bool picture = backend->next_frame(i % 2 == 0, &frame);
            const bool sound = backend->decode_audio(&samples);
            if (!picture && !sound) break;
        }
        // This bound catches a decoder that produces sound without end from a small damaged file.
        EXPECT_LT(samples.size(), 10'000'000u);
    };
    // The step of 1 + size/60 tries about 60 prefixes, starting with the empty file.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 60)
        attempt({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)});
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> flipped = good;
        for (int k = 0; k < 6; ++k)
            flipped[random() % flipped.size()] = static_cast<std::uint8_t>(random());
        attempt(flipped);
    }
    for (int i = 0; i < 30; ++i) {
        // Random lengths run from 0 to 4095 bytes.
        std::vector<std::uint8_t> bytes(random() % 4096);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        // Even-numbered attempts start with a RIFF AVI header, so the demuxer gets past its first
        // check and reads deeper into random bytes.
        if (i % 2 == 0 && bytes.size() >= 12)
            std::memcpy(bytes.data(),
                        "RIFF\x00\x10\x00\x00"
                        "AVI ",
                        12);
        attempt(bytes);
    }
    backend->close();
}

}  // namespace
}  // namespace velkoran::video
