/*
 * Checks MixerAudioBackend end to end over SDL_mixer: engine setup and shutdown, opening clips
 * from encoded bytes, voice handles, positions, pause, pan, volume and reverb taps. Most tests
 * init a backend at 44100 Hz, which uses the dummy output when init is passed false. They open
 * clips from WAV or Ogg bytes built in memory, play them and poll state with wait_until.
 * MixerDiskOutput instead points SDL's disk driver at a temporary file and reads back the raw
 * 16-bit stereo the mixer wrote, so levels, echoes and clicks can be measured sample by sample.
 */
#include "backends/audio/mixer_audio_backend.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backends/audio/voice_stream.h"
#include "format_writers/audio_signals.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/ogg_vorbis_writer.h"
#include "support/temp_dir.h"

namespace velkoran::mixer_audio {
namespace {

// Whether a message of that level begins with `prefix`.
bool has_line(const test::LogRecorder& log, std::int32_t level, std::string_view prefix) {
    return log.count_starting_with(level, prefix) > 0;
}

using test::EnvGuard;
using test::LogRecorder;
using test::TempDir;
using test::WavEncoding;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRate = 44100;

// Polls `done` until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Checks done first, so a condition that already holds returns at once. The deadline is
    // checked only between polls, 1 ms apart.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Bytes wav_tone(double seconds, int channels = 1, WavEncoding encoding = WavEncoding::Pcm16, int rate = kRate,
               double amplitude = 0.5) {
    // Truncates: 1.5 s at 44100 Hz is 66150 frames, and 0.3 s at 22050 Hz is 6615.
    const auto frames = static_cast<int>(seconds * rate);
    return test::write_wav(test::to_s16(test::sine_wave(frames, channels, rate, 440.0, amplitude)),
                           {encoding, channels, rate});
}

Bytes ogg_tone(double seconds, int channels = 1, int rate = kRate) {
    const auto frames = static_cast<int>(seconds * rate);
    return test::write_ogg_vorbis(test::sine_wave(frames, channels, rate, 440.0), channels, rate);
}

// Sets only the three fields the tests vary; the rest, id included, keep ReverbTap's defaults.
ReverbTap make_tap(int delay_ms, int gain, int pan) {
    ReverbTap tap;
    tap.delay_ms = delay_ms;
    tap.gain = gain;
    tap.pan = pan;
    return tap;
}

// Frees a clip at the end of a scope.
struct ClipGuard {
    IAudioBackend& backend;
    AudioClip* clip;
    // Runs even when an ASSERT returns early, so a failed check still closes the clip.
    ~ClipGuard() { backend.close_clip(clip); }
};

TEST(MixerAudioBackend, DescriptionFollowsTheEngine) {
    MixerAudioBackend backend;
    EXPECT_EQ(backend.description(), "disabled");
    EXPECT_FALSE(backend.is_initialized());
    LogRecorder log;
    ASSERT_TRUE(backend.init(false, kRate, 8));
    EXPECT_TRUE(backend.is_initialized());
    EXPECT_TRUE(has_line(log, LogLevel::Info, "MixerAudioBackend: initialized SDL_mixer "));
    const std::string description = backend.description();
    EXPECT_FALSE(description.empty());
    // After init, the description holds digits only.
    EXPECT_EQ(description.find_first_not_of("0123456789"), std::string::npos) << description;
    EXPECT_TRUE(backend.init(false, kRate, 8)) << "a second init answers true at once";
    backend.shutdown();
    EXPECT_EQ(backend.description(), "disabled");
    // A second shutdown on a stopped engine must do no harm.
    backend.shutdown();
    EXPECT_FALSE(backend.is_initialized());
}

TEST(MixerAudioBackend, VoiceCountAndRate) {
    struct Case {
        int rate, voices, expected_rate, expected_voices;
    };
    // A rate of zero or below falls back to 44100, and voice counts of 0, -3 or 5000 fall back to
    // 16; valid values pass through.
    for (const Case& c : {Case{kRate, 5, kRate, 5}, Case{22050, 0, 22050, 16}, Case{-1, -3, kRate, 16},
                          Case{0, 5000, kRate, 16}}) {
        MixerAudioBackend backend;
        ASSERT_TRUE(backend.init(false, c.rate, c.voices));
        EXPECT_EQ(backend.voice_count(), c.expected_voices) << c.voices;
        EXPECT_EQ(backend.output_rate(), c.expected_rate) << c.rate;
    }
}

TEST(MixerAudioBackend, OperationsWithoutEngineAreIgnored) {
    MixerAudioBackend backend;
    const Bytes wav = wav_tone(0.1);
    AudioClip* clip =
        backend.open_clip(wav.data(), static_cast<std::uint32_t>(wav.size()), false, nullptr, nullptr);
    // Clips need no engine: they can be opened, queried and closed before init.
    ASSERT_NE(clip, nullptr) << "clips open before init";
    // Without an engine, play answers 0 (no voice), and the voice, volume, pan, pause and stop
    // calls below must be ignored.
    EXPECT_EQ(backend.play(clip, 255), 0);
    EXPECT_EQ(backend.play(nullptr, 255), 0);
    EXPECT_FALSE(backend.is_playing(0));
    EXPECT_FALSE(backend.is_playing(12345));
    EXPECT_EQ(backend.position_ms(clip, 12345), -1);
    EXPECT_EQ(backend.length_ms(nullptr), 0);
    backend.set_volume(0, 10);
    backend.set_pan(12345, 0.5f);
    backend.set_paused(12345, true);
    backend.stop(clip);
    backend.stop(nullptr);
    backend.close_clip(nullptr);
    backend.close_clip(clip);
}

struct FormatCase {
    const char* name;
    std::function<Bytes()> make;
    int length_ms;
    int tolerance_ms;
};

std::vector<FormatCase> format_cases() {
    // ADPCM files end on a whole block, padded with silence (up to 2041 frames here).
    std::vector<FormatCase> cases = {
        {"pcm16 mono", [] { return wav_tone(1.5); }, 1500, 0},
        {"pcm16 stereo", [] { return wav_tone(1.5, 2); }, 1500, 0},
        {"pcm8 mono", [] { return wav_tone(1.5, 1, WavEncoding::Pcm8); }, 1500, 0},
        {"pcm16 22050 Hz", [] { return wav_tone(1.5, 1, WavEncoding::Pcm16, 22050); }, 1500, 1},
        {"ima adpcm", [] { return wav_tone(1.5, 1, WavEncoding::ImaAdpcm); }, 1500, 50},
        {"ima adpcm stereo", [] { return wav_tone(1.5, 2, WavEncoding::ImaAdpcm); }, 1500, 50},
        {"ms adpcm", [] { return wav_tone(1.5, 1, WavEncoding::MsAdpcm); }, 1500, 50},
        {"ms adpcm stereo", [] { return wav_tone(1.5, 2, WavEncoding::MsAdpcm); }, 1500, 50},
        {"ogg mono", [] { return ogg_tone(1.5); }, 1500, 0},
        {"ogg stereo 22050 Hz", [] { return ogg_tone(1.5, 2, 22050); }, 1500, 0},
    };
    return cases;
}

// Opens the clip and plays it; the clip's first voice is returned while it lasts.
void expect_opens_and_plays(MixerAudioBackend& backend, const FormatCase& c) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    LogRecorder log;
    AudioClip* clip =
        backend.open_clip(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false, nullptr, nullptr);
    ASSERT_NE(clip, nullptr);
    ClipGuard guard{backend, clip};
    // Opening a valid file must log no warning of the backend's.
    EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "MixerAudioBackend"), 0);
    // The ADPCM cases allow 50 ms: 2041 padding frames at 44100 Hz are about 46 ms.
    EXPECT_NEAR(backend.length_ms(clip), c.length_ms, c.tolerance_ms);
    const int voice = backend.play(clip, 255);
    EXPECT_NE(voice, 0);
    EXPECT_TRUE(backend.is_playing(voice));
    // Playing a clip again while its voice lasts returns the same voice instead of starting
    // another.
    EXPECT_EQ(backend.play(clip, 10), voice) << "a clip's voice is returned while it lasts";
    // clip->voice stores the same handle as an unsigned value.
    EXPECT_EQ(clip->voice, static_cast<std::uint32_t>(voice));
}

TEST(MixerAudioBackend, OpensAndPlaysWavAndOgg) {
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 16));
    for (const FormatCase& c : format_cases())
        expect_opens_and_plays(backend, c);
}

TEST(MixerAudioBackend, OpensAndPlaysFlac) {
    if (!test::has_flac_encoder()) GTEST_SKIP() << "libavcodec has no FLAC encoder to write the clip";
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 16));
    // 66150 frames are 1.5 s at 44100 Hz.
    expect_opens_and_plays(
        backend, {"flac", [] { return test::write_flac(test::sine_wave(66150, 1, kRate, 440.0), 1, kRate); },
                  1500, 0});
}

TEST(MixerAudioBackend, OpensAndPlaysMp3) {
    if (!test::has_mp3_encoder())
        GTEST_SKIP() << "libavcodec has no MP3 encoder (libmp3lame) to write the clip";
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 16));
    // The encoder adds its delay and padding; the decoder drops what the stream's header lets it.
    expect_opens_and_plays(
        backend,
        {"mp3", [] { return test::write_mp3(test::sine_wave(66150, 2, kRate, 440.0), 2, kRate); }, 1500, 80});
}

TEST(MixerAudioBackend, SilentInitUsesTheDummyDriverWhateverTheEnvironment) {
    test::TempDir dir("velkoran-audio");
    // disk would write a file and no-such-driver would fail; a silent init must use the dummy
    // driver in both cases.
    for (const char* driver : {"disk", "no-such-driver"}) {
        SCOPED_TRACE(driver);
        EnvGuard name("SDL_AUDIODRIVER", driver);
        EnvGuard file("SDL_DISKAUDIOFILE", (dir / "never.raw").string());
        // setenv replaces the variable's string even when it writes the same value back: an unchanged
        // pointer shows the environment (which other threads may read) was never written.
        const char* before = std::getenv("SDL_AUDIODRIVER");
        MixerAudioBackend backend;
        LogRecorder log;
        ASSERT_TRUE(backend.init(false, kRate, 4));
        EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
        EXPECT_EQ(std::getenv("SDL_AUDIODRIVER"), before);
        EXPECT_TRUE(has_line(log, LogLevel::Info, "MixerAudioBackend: initialized SDL_mixer "));
        // The init line is the last entry, and it names the output, rate and voice count.
        EXPECT_NE(log.entries().back().text.find("(dummy output, 44100 Hz, 4 voices)"), std::string::npos);
        backend.shutdown();
        // The disk file never appears, so the disk driver was never opened.
        EXPECT_FALSE(std::filesystem::exists(dir / "never.raw"));
    }
    EnvGuard name("SDL_AUDIODRIVER", "no-such-driver");
    MixerAudioBackend audible;
    LogRecorder log;
    // An audible init follows SDL_AUDIODRIVER, so it fails on the unknown driver and logs an
    // error.
    EXPECT_FALSE(audible.init(true, kRate, 4)) << "the user's own choice is not replaced";
    EXPECT_TRUE(has_line(log, LogLevel::Error, "MixerAudioBackend: init failed"));
}

TEST(MixerAudioBackend, BadInputGivesWarningAndNoClip) {
    const Bytes wav = wav_tone(0.2);
    const Bytes ogg = ogg_tone(0.2);
    std::mt19937 random(7);
    Bytes garbage(4000);
    for (auto& b : garbage)
        b = static_cast<std::uint8_t>(random());
    Bytes ogg_garbage = garbage;
    // The Ogg magic sends these bytes to libvorbis, which names itself in the warning.
    std::memcpy(ogg_garbage.data(), "OggS", 4);
    Bytes riff_garbage = garbage;
    // A RIFF WAVE header in front of garbage still fails in FfmpegMemStream.
    std::memcpy(riff_garbage.data(), "RIFF\x10\x00\x00\x00WAVE", 12);

    struct Case {
        const char* name;
        Bytes bytes;
        const char* warning;
    };
    const test::Id3Frame bad_title{"TIT2", {0x00}, 0xFFFFFFFFu};
    const Bytes id3 = test::write_id3v2_tag(std::span(&bad_title, 1));
    ASSERT_EQ(id3.size(), 21u);
    // Each case gives the warning's prefix. The three-byte Ogg start is too short to count as Ogg
    // and fails in FfmpegMemStream.
    const std::vector<Case> cases = {
        {"three bytes Ogg", {'O', 'g', 'g'}, "MixerAudioBackend: FfmpegMemStream load failed (error "},
        {"garbage", garbage, "MixerAudioBackend: FfmpegMemStream load failed (error "},
        {"Ogg magic then garbage", ogg_garbage, "MixerAudioBackend: libvorbis open failed (4000 bytes)"},
        {"Ogg headers cut", Bytes(ogg.begin(), ogg.begin() + 60),
         "MixerAudioBackend: libvorbis open failed (60 bytes)"},
        {"RIFF WAVE then garbage", riff_garbage, "MixerAudioBackend: FfmpegMemStream load failed"},
        {"WAV header cut", Bytes(wav.begin(), wav.begin() + 30),
         "MixerAudioBackend: FfmpegMemStream load failed"},
        {"eleven bytes of a WAV", Bytes(wav.begin(), wav.begin() + 11),
         "MixerAudioBackend: FfmpegMemStream load failed"},
        // The 21-byte MP3 that ends a process in SDL_mixer's own loader.
        {"ID3 tag with a broken frame size", id3, "MixerAudioBackend: FfmpegMemStream load failed"},
    };
    // Runs every case both before and after init, since opening works without an engine.
    for (const bool with_engine : {false, true}) {
        MixerAudioBackend backend;
        if (with_engine) {
            ASSERT_TRUE(backend.init(false, kRate, 4));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_engine ? " (initialised)" : " (before init)"));
            LogRecorder log;
            EXPECT_EQ(backend.open_clip(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), false,
                                        nullptr, nullptr),
                      nullptr);
            EXPECT_TRUE(has_line(log, LogLevel::Warning, c.warning));
            // FFmpeg's own lines about the bytes come beside it, through the log.
            EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                                    [](const auto& e) { return !e.text.starts_with("ffmpeg: "); }),
                      1)
                << "one warning";
        }
        LogRecorder log;
        // A null pointer and a zero length both return no clip and log nothing.
        EXPECT_EQ(backend.open_clip(nullptr, 100, false, nullptr, nullptr), nullptr);
        EXPECT_EQ(backend.open_clip(wav.data(), 0, false, nullptr, nullptr), nullptr);
        EXPECT_TRUE(log.entries().empty()) << "empty input is no warning";
    }
}

TEST(MixerAudioBackend, ClipOpenedBeforeInitPlaysAfterIt) {
    const Bytes wav = wav_tone(1.5, 2);
    const Bytes ogg = ogg_tone(1.5);
    MixerAudioBackend backend;
    AudioClip* wav_clip =
        backend.open_clip(wav.data(), static_cast<std::uint32_t>(wav.size()), false, nullptr, nullptr);
    // The Ogg clip loops; the WAV does not.
    AudioClip* ogg_clip =
        backend.open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), true, nullptr, nullptr);
    ASSERT_NE(wav_clip, nullptr);
    ASSERT_NE(ogg_clip, nullptr);
    // Both lengths are known before any engine exists.
    EXPECT_EQ(backend.length_ms(wav_clip), 1500);
    EXPECT_EQ(backend.length_ms(ogg_clip), 1500);
    ASSERT_TRUE(backend.init(false, kRate, 4));
    const int a = backend.play(wav_clip, 255);
    const int b = backend.play(ogg_clip, 255);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    backend.shutdown();
    // Shutdown ends every voice, so a's handle no longer plays.
    EXPECT_FALSE(backend.is_playing(a));
    // A clip outlives the engine: closing it afterwards touches no mixer.
    backend.close_clip(wav_clip);
    // The Ogg clip survives the shutdown and plays on an engine at another rate, still 1500 ms
    // long.
    ASSERT_TRUE(backend.init(false, 22050, 4)) << "and a new engine with another rate decodes it anew";
    const int c = backend.play(ogg_clip, 255);
    EXPECT_TRUE(backend.is_playing(c));
    EXPECT_EQ(backend.length_ms(ogg_clip), 1500);
    backend.close_clip(ogg_clip);
}

TEST(MixerAudioBackend, StoppedVoiceHandleIsNeverReused) {
    MixerAudioBackend backend;
    // One voice only, so the second play has to reuse the channel the first had.
    ASSERT_TRUE(backend.init(false, kRate, 1));
    const Bytes wav = wav_tone(2.0);
    AudioClip* clip =
        backend.open_clip(wav.data(), static_cast<std::uint32_t>(wav.size()), false, nullptr, nullptr);
    ASSERT_NE(clip, nullptr);
    ClipGuard guard{backend, clip};
    const int first = backend.play(clip, 255);
    ASSERT_TRUE(backend.is_playing(first));
    backend.stop(clip);
    EXPECT_FALSE(backend.is_playing(first));
    // A stopped voice has no position: -1.
    EXPECT_EQ(backend.position_ms(clip, first), -1);
    const int second = backend.play(clip, 200);
    ASSERT_TRUE(backend.is_playing(second));
    EXPECT_NE(second, first) << "the same channel, a new voice";
    // The stale handle reaches nothing on the channel the new voice now uses: the new voice plays on.
    backend.set_paused(first, true);
    backend.set_volume(first, 0);
    EXPECT_EQ(backend.position_ms(clip, first), -1);
    // Clamped to 0 in case the new voice has not started. The wait then needs 50 ms more, which
    // only a voice still playing gives.
    const int at = std::max(backend.position_ms(clip, second), 0);
    EXPECT_TRUE(
        wait_until([&] { return backend.position_ms(clip, second) > at + 50; }, std::chrono::seconds(3)));
    backend.set_paused(second, true);
    EXPECT_TRUE(backend.is_playing(second)) << "a paused voice still exists";
}

TEST(MixerAudioBackend, VoiceLimitStopsTheOldestVoice) {
    MixerAudioBackend backend;
    // Two voices for three plays: the third play takes the first voice's place.
    ASSERT_TRUE(backend.init(false, kRate, 2));
    const Bytes wav = wav_tone(2.0);
    std::vector<AudioClip*> clips;
    std::vector<int> voices;
    for (int i = 0; i < 3; ++i) {
        clips.push_back(
            backend.open_clip(wav.data(), static_cast<std::uint32_t>(wav.size()), false, nullptr, nullptr));
        ASSERT_NE(clips.back(), nullptr);
        voices.push_back(backend.play(clips.back(), 255));
        ASSERT_NE(voices.back(), 0);
    }
    EXPECT_FALSE(backend.is_playing(voices[0]));
    EXPECT_TRUE(backend.is_playing(voices[1]));
    EXPECT_TRUE(backend.is_playing(voices[2]));
    // Mix_Playing(-1) counts the SDL_mixer channels playing, which must not exceed the backend's
    // limit of two.
    EXPECT_EQ(Mix_Playing(-1), 2);
    // The first clip starts a new voice, taking the place of the now oldest one.
    const int again = backend.play(clips[0], 255);
    EXPECT_NE(again, voices[0]);
    EXPECT_TRUE(backend.is_playing(again));
    EXPECT_FALSE(backend.is_playing(voices[1]));
    // Closing each clip stops its voices.
    for (AudioClip* clip : clips)
        backend.close_clip(clip);
    EXPECT_FALSE(backend.is_playing(again));
    EXPECT_FALSE(backend.is_playing(voices[2]));
    // Their channels fade out, then the next update frees them.
    EXPECT_TRUE(wait_until([&] {
        backend.update();
        return Mix_Playing(-1) == 0;
    })) << "closing a clip stops its voices";
}

TEST(MixerAudioBackend, PositionAdvancesAndEnds) {
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 4));
    // 0.3 s is 13230 frames, so the length is 300 ms.
    const Bytes shortwav = wav_tone(0.3);
    AudioClip* clip = backend.open_clip(shortwav.data(), static_cast<std::uint32_t>(shortwav.size()), false,
                                        nullptr, nullptr);
    ASSERT_NE(clip, nullptr);
    ClipGuard guard{backend, clip};
    EXPECT_EQ(backend.length_ms(clip), 300);
    const int voice = backend.play(clip, 255);
    int last = 0;
    // Polls until the position turns -1, checking on the way that it never goes back and never
    // passes the clip's 300 ms.
    ASSERT_TRUE(wait_until([&] {
        const int now = backend.position_ms(clip, voice);
        if (now < 0) return true;
        EXPECT_GE(now, last);
        EXPECT_LE(now, 300);
        last = now;
        return false;
    }));
    EXPECT_FALSE(backend.is_playing(voice));
    EXPECT_EQ(backend.position_ms(clip, voice), -1);

    // Under way, a position past the start: a clip long enough that a test a busy machine holds back
    // still finds it playing.
    const Bytes longwav = wav_tone(10.0);
    AudioClip* long_clip = backend.open_clip(longwav.data(), static_cast<std::uint32_t>(longwav.size()),
                                             false, nullptr, nullptr);
    ASSERT_NE(long_clip, nullptr);
    ClipGuard long_guard{backend, long_clip};
    const int long_voice = backend.play(long_clip, 255);
    int under_way = 0;
    // Waits for a nonzero position, then checks that it lies inside the clip.
    ASSERT_TRUE(wait_until([&] {
        under_way = backend.position_ms(long_clip, long_voice);
        return under_way != 0;
    }));
    EXPECT_GT(under_way, 0);
    EXPECT_LT(under_way, 10000);
    EXPECT_TRUE(backend.is_playing(long_voice));
}

TEST(MixerAudioBackend, LoopingPositionWrapsAndPauseHoldsIt) {
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 4));
    // A 0.1 s looping Ogg: its position runs from 0 to 100 ms and wraps.
    const Bytes ogg = ogg_tone(0.1);
    AudioClip* clip =
        backend.open_clip(ogg.data(), static_cast<std::uint32_t>(ogg.size()), true, nullptr, nullptr);
    ASSERT_NE(clip, nullptr);
    ClipGuard guard{backend, clip};
    const int voice = backend.play(clip, 255);
    // Run through the clip at least twice: a looping voice stays and its position wraps.
    int wraps = 0;
    int last = 0;
    ASSERT_TRUE(wait_until([&] {
        const int now = backend.position_ms(clip, voice);
        EXPECT_GE(now, 0);
        EXPECT_LE(now, 100);
        // A drop in position counts as one wrap.
        if (now < last) ++wraps;
        last = now;
        return wraps >= 2;
    }));
    EXPECT_TRUE(backend.is_playing(voice));

    // A second voice is the clock: the mixer has run on while it advanced.
    const Bytes clock_wav = wav_tone(2.0);
    AudioClip* clock = backend.open_clip(clock_wav.data(), static_cast<std::uint32_t>(clock_wav.size()), true,
                                         nullptr, nullptr);
    ASSERT_NE(clock, nullptr);
    ClipGuard clock_guard{backend, clock};
    const int clock_voice = backend.play(clock, 255);
    // Measures mixer time by the 2 s looping clock clip, adding each step's forward distance so a
    // wrap still counts.
    const auto mixer_runs_for = [&](int ms) {
        int last = backend.position_ms(clock, clock_voice);
        int elapsed = 0;
        return wait_until([&] {
            const int now = backend.position_ms(clock, clock_voice);
            // Modulo 2000 handles the wrap: 1990 then 15 adds (15 - 1990 + 2000) % 2000 = 25.
            elapsed += (now - last + 2000) % 2000;
            last = now;
            return elapsed >= ms;
        });
    };
    // The paused position may still move through the block being mixed and the fade, so it is read
    // twice with 60 ms of mixing between.
    backend.set_paused(voice, true);
    const int held = backend.position_ms(clip, voice);
    // The mixer may finish the block it was mixing, and the fade; after that the position stays.
    ASSERT_TRUE(mixer_runs_for(60));
    const int later = backend.position_ms(clip, voice);
    ASSERT_TRUE(mixer_runs_for(60));
    EXPECT_EQ(backend.position_ms(clip, voice), later);
    // Movement after pausing, taken modulo the 100 ms loop, stays within 30 ms: held 95 and later
    // 10 give (10 - 95 + 100) % 100 = 15.
    EXPECT_LE((later - held + 100) % 100, 30);
    backend.set_paused(voice, false);
    EXPECT_TRUE(wait_until([&] { return backend.position_ms(clip, voice) != later; }));
}

TEST(MixerAudioBackend, ReverbTapsRegisterSwitchAndRemove) {
    MixerAudioBackend backend;
    // With no taps, the minimum delay is 0.
    EXPECT_EQ(backend.min_reverb_delay(), 0);
    ReverbTap a = make_tap(10, 128, -1);
    ReverbTap b = make_tap(30, 64, 200);
    backend.set_reverb_enabled(&a, true);  // no filter yet: nothing
    EXPECT_EQ(backend.reverb(), nullptr);
    // add_reverb_tap assigns ids from 1 in the order taps are added; b gets 2.
    backend.add_reverb_tap(&a, 0);
    EXPECT_EQ(a.id, 1u);
    EXPECT_FALSE(backend.reverb_installed()) << "no engine yet";
    ASSERT_TRUE(backend.init(false, kRate, 4));
    EXPECT_FALSE(backend.reverb_installed()) << "taps added before init wait for the next change";
    // Adding a tap after init installs the echo with both taps, kept in the order they were added,
    // b second.
    backend.add_reverb_tap(&b, 1);
    EXPECT_EQ(b.id, 2u);
    EXPECT_TRUE(backend.reverb_installed());
    ASSERT_EQ(backend.reverb()->entries().size(), 2u);
    EXPECT_EQ(backend.reverb()->entries()[1].pan, 200);

    // The echo stays installed while any tap is enabled.
    backend.set_reverb_enabled(&a, false);
    EXPECT_TRUE(backend.reverb_installed());
    backend.set_reverb_enabled(&b, false);
    EXPECT_FALSE(backend.reverb_installed()) << "the last enabled tap switched off removes the echo";
    backend.set_reverb_enabled(&b, true);
    EXPECT_TRUE(backend.reverb_installed());

    // Removing b resets its id to 0 and leaves only the disabled a, so the echo comes off.
    backend.remove_reverb_tap(&b);
    EXPECT_EQ(b.id, 0u);
    EXPECT_FALSE(backend.reverb_installed()) << "only the disabled tap is left";
    backend.remove_reverb_tap(&b);  // id 0: nothing
    ASSERT_EQ(backend.reverb()->entries().size(), 1u);
    EXPECT_FALSE(backend.reverb()->entries()[0].enabled);
    // Shutdown removes the echo, but the tap list remains for a later init.
    backend.shutdown();
    EXPECT_FALSE(backend.reverb_installed());
    EXPECT_NE(backend.reverb(), nullptr) << "the taps outlive the engine";
}

// Random bytes, and every kind of cut through valid files, must give a clip or a warning, never a crash.
TEST(MixerAudioBackend, OpenClipSurvivesRandomAndTruncatedBytes) {
    MixerAudioBackend backend;
    ASSERT_TRUE(backend.init(false, kRate, 4));
    // Short valid files of each format, plus FLAC and MP3 when libavcodec can write them.
    std::vector<Bytes> valid = {wav_tone(0.05, 2), wav_tone(0.05, 1, WavEncoding::ImaAdpcm),
                                wav_tone(0.05, 2, WavEncoding::MsAdpcm), ogg_tone(0.05, 2)};
    if (test::has_flac_encoder())
        valid.push_back(test::write_flac(test::sine_wave(2205, 1, kRate, 440.0), 1, kRate));
    if (test::has_mp3_encoder())
        valid.push_back(test::write_mp3(test::sine_wave(2205, 1, kRate, 440.0), 1, kRate));

    // A fixed seed damages the files the same way on every run.
    std::mt19937 random(20240611);
    LogRecorder log;
    auto attempt = [&](const Bytes& bytes) {
        AudioClip* clip = backend.open_clip(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false,
                                            nullptr, nullptr);
        if (clip != nullptr) {
            EXPECT_GE(backend.length_ms(clip), 0);
            // Decoded to the end here; the voice decodes on the mixing thread meanwhile.
            backend.play(clip, 255);
            const std::vector<std::int16_t> pcm =
                render_source(*MixerAudioBackend::stream_of(clip), {kRate, 2}, std::size_t{1} << 18);
            // Stereo output must hold whole frames: an even count of samples.
            EXPECT_EQ(pcm.size() % 2, 0u);
            backend.close_clip(clip);
        }
    };
    for (const Bytes& file : valid) {
        // Cuts step by 1 + size / 97 bytes, so each file is cut in about 97 places whatever its
        // length; a 4000-byte file is cut every 42 bytes.
        for (std::size_t cut = 1; cut < file.size(); cut += 1 + file.size() / 97)
            attempt(Bytes(file.begin(), file.begin() + cut));
        for (int i = 0; i < 40; ++i) {
            Bytes flipped = file;
            // Each of the forty variants per file has eight random bytes overwritten.
            for (int k = 0; k < 8; ++k)
                flipped[random() % flipped.size()] = static_cast<std::uint8_t>(random());
            attempt(flipped);
        }
    }
    for (int i = 0; i < 100; ++i) {
        // Buffers of 1 to 2048 random bytes. Every fourth one starts with Ogg magic and the next
        // with a RIFF WAVE header, so both parsers get garbage.
        Bytes bytes(1 + random() % 2048);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        // min keeps the copy inside a buffer shorter than four bytes.
        if (i % 4 == 0) std::memcpy(bytes.data(), "OggS", std::min<std::size_t>(4, bytes.size()));
        if (i % 4 == 1 && bytes.size() >= 12) std::memcpy(bytes.data(), "RIFF\xff\xff\x00\x00WAVE", 12);
        attempt(bytes);
    }
    // Any warning or error that is not FFmpeg's must come from the backend, under its own prefix.
    for (const auto& line : log.entries()) {
        if (line.level >= LogLevel::Warning && !line.text.starts_with("ffmpeg: ")) {
            EXPECT_TRUE(line.text.starts_with("MixerAudioBackend: ")) << line.text;
        }
    }
}

// The disk driver writes the mixed output to a file, so these tests hear what the mixer makes.
class MixerDiskOutput : public ::testing::Test {
  protected:
    static constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
    // Output written after a call returns may still hold a few blocks mixed before it: the mixer's block,
    // the driver's buffer and the C library's file buffer.
    static constexpr std::size_t kSettleBytes = 8 * 4096;

    void SetUp() override {
        // Member initialisers have already set the environment, so init with true makes SDL pick
        // the disk driver writing to file_.
        ASSERT_TRUE(backend_.init(true, kRate, 8)) << "SDL's disk audio driver is not available";
    }

    std::size_t written() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        // A missing file counts as 0 bytes written.
        return ec ? 0 : static_cast<std::size_t>(size);
    }

    // Waits until the file holds `bytes`, then reads `frames` stereo frames from `offset`.
    std::vector<std::int16_t> read_frames(std::size_t offset, std::size_t frames) {
        // Rounds the offset down to a whole frame: 4098 becomes 4096.
        offset -= offset % kFrameBytes;
        const std::size_t end = offset + frames * kFrameBytes;
        // Waits for 4096 bytes past the end, so the frames read have already been written out.
        EXPECT_TRUE(wait_until([&] { return written() >= end + 4096; }));
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<std::int16_t> out(frames * 2);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(frames * kFrameBytes));
        return out;
    }

    // Waits until the mixer has written `bytes` more of output.
    void let_play(std::size_t bytes = 6 * 4096) {
        const std::size_t from = written();
        // The default of 6 × 4096 bytes is 6144 frames, about 139 ms of output.
        EXPECT_TRUE(wait_until([&] { return written() >= from + bytes; }));
    }

    // Everything written from `offset` on, once the mixer has written kSettleBytes more.
    std::vector<std::int16_t> output_from(std::size_t offset) {
        // Asks for frames up to kSettleBytes past what is written now: offset 0 with 40960 bytes
        // written gives (40960 + 32768) / 4 = 18432 frames.
        return read_frames(offset, (written() + kSettleBytes - offset) / kFrameBytes);
    }

    // Plays a clip that does not loop through, and answers the output from its start on.
    std::vector<std::int16_t> play_to_end(AudioClip* clip) {
        const std::size_t start = written();
        const int voice = backend_.play(clip, 255);
        EXPECT_NE(voice, 0);
        // is_playing turning false marks the voice's end; output_from then adds the settle margin.
        EXPECT_TRUE(wait_until([&] { return !backend_.is_playing(voice); }));
        return output_from(start);
    }

    AudioClip* open(const Bytes& bytes, bool loop) {
        // A list never moves its elements on push_back, so each clip's bytes keep their address
        // for the fixture's lifetime.
        clip_bytes_.push_back(bytes);
        const Bytes& kept = clip_bytes_.back();
        return backend_.open_clip(kept.data(), static_cast<std::uint32_t>(kept.size()), loop, nullptr,
                                  nullptr);
    }

    // Members are built in order, directory, path and environment guards before backend_. backend_
    // is destroyed first, before the guards and the directory go.
    TempDir dir_{"velkoran-audio"};
    std::filesystem::path file_ = dir_ / "out.raw";
    EnvGuard driver_{"SDL_AUDIODRIVER", "disk"};
    EnvGuard output_{"SDL_DISKAUDIOFILE", file_.string()};
    // About ten times faster than real time.
    EnvGuard delay_{"SDL_DISKAUDIODELAY", "2"};
    std::list<Bytes> clip_bytes_;
    MixerAudioBackend backend_;
};

int peak(const std::vector<std::int16_t>& samples, int channel) {
    return test::peak_of(samples, 2, channel);
}

// 0.5 full scale through the output's 0.95 margin.
constexpr int kHalfScaleOut = 15565;

TEST_F(MixerDiskOutput, LeftPannedToneIsOnlyOnTheLeft) {
    AudioClip* clip = open(wav_tone(0.5, 1), true);
    ASSERT_NE(clip, nullptr);
    const int voice = backend_.play(clip, 255);
    // Reads 4096 frames starting a settle margin past now, so the output reflects the voice
    // already playing.
    const std::vector<std::int16_t> centre = read_frames(written() + kSettleBytes, 4096);
    EXPECT_NEAR(peak(centre, 0), kHalfScaleOut, 40) << "a fresh voice plays at full level on both sides";
    EXPECT_NEAR(peak(centre, 1), kHalfScaleOut, 40);

    backend_.set_pan(voice, -1.0f);
    const std::vector<std::int16_t> left = read_frames(written() + kSettleBytes, 4096);
    EXPECT_NEAR(peak(left, 0), kHalfScaleOut, 40);
    // Hard left gives exact silence on the right, while the left keeps its full level.
    EXPECT_EQ(peak(left, 1), 0);

    backend_.set_pan(voice, 0.0f);
    const std::vector<std::int16_t> middle = read_frames(written() + kSettleBytes, 4096);
    EXPECT_NEAR(peak(middle, 0), kHalfScaleOut * 0.7071, 60) << "centre pan is -3 dB on each side";
    EXPECT_NEAR(peak(middle, 1), kHalfScaleOut * 0.7071, 60);
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, PausedVoiceIsSilentUntilResumed) {
    AudioClip* clip = open(ogg_tone(0.5, 2), true);
    ASSERT_NE(clip, nullptr);
    const int voice = backend_.play(clip, 255);
    // The stereo Ogg tone must be heard on the left before pausing and on the right after
    // resuming.
    EXPECT_GT(peak(read_frames(written() + kSettleBytes, 4096), 0), 10000);
    backend_.set_paused(voice, true);
    // 8192 frames of paused output must be exact silence on both sides.
    const std::vector<std::int16_t> paused = read_frames(written() + kSettleBytes, 8192);
    EXPECT_EQ(peak(paused, 0), 0);
    EXPECT_EQ(peak(paused, 1), 0);
    backend_.set_paused(voice, false);
    EXPECT_GT(peak(read_frames(written() + kSettleBytes, 4096), 1), 10000);
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, VolumeIsClampedToTheRange) {
    AudioClip* loud = open(wav_tone(0.5, 1), true);
    ASSERT_NE(loud, nullptr);
    // 300 clamps to 255, full level; -10 clamps to 0, silence; 128 gives about half, 7782.
    const int voice = backend_.play(loud, 300);
    EXPECT_NEAR(peak(read_frames(written() + kSettleBytes, 4096), 0), kHalfScaleOut, 40);
    backend_.set_volume(voice, -10);
    EXPECT_EQ(peak(read_frames(written() + kSettleBytes, 4096), 0), 0);
    backend_.set_volume(voice, 128);
    EXPECT_NEAR(peak(read_frames(written() + kSettleBytes, 4096), 0), kHalfScaleOut / 2, 200);
    backend_.close_clip(loud);
}

TEST_F(MixerDiskOutput, EchoRepeatsTheImpulseAtTheTapDelayAndGain) {
    ReverbTap tap = make_tap(10, 128, -1);
    backend_.add_reverb_tap(&tap, 0);
    ASSERT_TRUE(backend_.reverb_installed());
    // 4000 frames of silence after one sample of 16384, half scale, so the impulse and each echo
    // show up as single samples.
    std::vector<std::int16_t> impulse(4000, 0);
    impulse[0] = 16384;
    const Bytes wav = test::write_wav(impulse, {WavEncoding::Pcm16, 1, kRate});
    AudioClip* clip = open(wav, false);
    ASSERT_NE(clip, nullptr);
    const std::vector<std::int16_t> out = play_to_end(clip);

    // t0 is the first frame whose left sample is nonzero, where the impulse comes out.
    std::size_t t0 = 0;
    while (t0 < out.size() / 2 && out[t0 * 2] == 0)
        ++t0;
    // Needs 2000 frames after the impulse to check its echoes.
    ASSERT_LT(t0 + 2000, out.size() / 2) << "the impulse never came out";
    struct Echo {
        std::size_t at;
        int value;
    };
    // 441 frames is 10 ms at 44100 Hz; each pass halves the level (gain 128/256).
    for (const Echo& e : {Echo{0, kHalfScaleOut}, Echo{441, 7782}, Echo{882, 3891}, Echo{1323, 1946}}) {
        // 15565 halves to 7782, 3891 and 1946, each allowed to be off by 1 on either side.
        SCOPED_TRACE(e.at);
        EXPECT_NEAR(out[(t0 + e.at) * 2], e.value, 1);
        EXPECT_NEAR(out[(t0 + e.at) * 2 + 1], e.value, 1);
    }
    // Over the first 1400 frames, every left sample except those at multiples of 441 must be
    // silent.
    for (std::size_t i = 1; i < 1400; ++i) {
        if (i % 441 == 0) continue;
        ASSERT_EQ(out[(t0 + i) * 2], 0) << "frame " << i << " after the impulse";
    }
    backend_.close_clip(clip);
}

// The first and last frame whose left sample is louder than `threshold`.
std::pair<std::size_t, std::size_t> sounding_span(const std::vector<std::int16_t>& out, int threshold) {
    // first starts at out.size() and last at 0, so with no loud frame first exceeds last and the
    // callers' first < last check fails.
    std::size_t first = out.size(), last = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        if (std::abs(int{out[i * 2]}) <= threshold) continue;
        first = std::min(first, i);
        last = i;
    }
    return {first, last};
}

TEST_F(MixerDiskOutput, ResampledOggPlaysToItsLastFrame) {
    // Both rates force resampling to 44100 Hz.
    for (const int rate : {8000, 22050}) {
        SCOPED_TRACE(rate);
        // 0.3 s of a tone that fades to silence over its last 10 ms.
        std::vector<float> tone = test::sine_wave(rate * 3 / 10, 1, rate, 300.0);
        test::fade_out(tone, 1, rate / 100);
        AudioClip* clip = open(test::write_ogg_vorbis(tone, 1, rate, 0.6f), false);
        ASSERT_NE(clip, nullptr);
        const std::vector<std::int16_t> out = play_to_end(clip);
        const auto [first, last] = sounding_span(out, 400);
        ASSERT_LT(first, last);
        // 13230 frames at 44100 Hz, less the fade's last quarter millisecond below the threshold.
        EXPECT_NEAR(static_cast<double>(last - first + 1), 13220.0, 40.0)
            << "the last source frames are heard";
        // Near the end, no step between output samples may exceed the largest step of a 300 Hz
        // sine at full output level and 44100 Hz.
        EXPECT_LE(test::largest_step(out, 2, 0, last - 300, last + 100),
                  test::sine_step(300.0, kHalfScaleOut, kRate))
            << "it ends where the sound fades out, without a click";
        backend_.close_clip(clip);
    }
}

TEST_F(MixerDiskOutput, LoopedResampledOggJoinsWithoutAClick) {
    // 100 whole periods at 8000 Hz: played as a loop, the tone never breaks.
    AudioClip* clip =
        open(test::write_ogg_vorbis(test::sine_wave(2000, 1, 8000, 400.0), 1, 8000, 0.8f), true);
    ASSERT_NE(clip, nullptr);
    const std::size_t start = written();
    backend_.play(clip, 255);
    // Four loops of 0.25 s each, 11025 output frames apiece, given in bytes.
    let_play(4 * 11025 * kFrameBytes);
    const std::vector<std::int16_t> out = output_from(start);
    const std::size_t first = sounding_span(out, 400).first;
    ASSERT_LT(first + 3 * 11025, out.size() / 2);
    // After the onset, across three joins of the loop.
    EXPECT_LE(test::largest_step(out, 2, 0, first + 441, first + 3 * 11025 + 441),
              test::sine_step(400.0, kHalfScaleOut, kRate) * 5 / 4);
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, PauseResumeStopPanAndVolumeAreRampedNotCut) {
    // 44 whole periods of 441 Hz, looped: any step larger than the tone's own comes from a change.
    AudioClip* clip = open(test::write_wav(test::to_s16(test::sine_wave(4400, 1, kRate, 441.0, 0.5)),
                                           {WavEncoding::Pcm16, 1, kRate}),
                           true);
    ASSERT_NE(clip, nullptr);
    const std::size_t start = written();
    const int voice = backend_.play(clip, 255);
    let_play();
    backend_.set_paused(voice, true);
    let_play();
    backend_.set_paused(voice, false);
    let_play();
    // Each change is followed by let_play, so every ramp lands in its own stretch of output.
    backend_.set_volume(voice, 40);
    let_play();
    backend_.set_volume(voice, 255);
    let_play();
    backend_.set_pan(voice, -1.0f);
    let_play();
    backend_.set_pan(voice, 0.6f);
    let_play();
    backend_.stop(clip);
    let_play();
    const std::vector<std::int16_t> out = output_from(start);

    // The tone's own largest step, plus what a 5 ms ramp over its whole level adds.
    const int allowed = test::sine_step(441.0, kHalfScaleOut, kRate) + kHalfScaleOut / 220 + 4;
    EXPECT_LE(test::largest_step(out, 2, 0), allowed);
    EXPECT_LE(test::largest_step(out, 2, 1), allowed);
    // The changes did happen: the pause and the left pan silenced the right side for a while.
    std::size_t longest_quiet = 0;
    // run counts consecutive frames of exact silence on the right.
    for (std::size_t i = 0, run = 0; i < out.size() / 2; ++i) {
        run = out[i * 2 + 1] == 0 ? run + 1 : 0;
        longest_quiet = std::max(longest_quiet, run);
    }
    EXPECT_GT(longest_quiet, 4096u);
    // Fresh output after the stop must be silent on the left.
    EXPECT_EQ(peak(read_frames(written(), 2048), 0), 0) << "stopped";
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, DamagedOggPlaysOnAndItsErrorIsLoggedOnce) {
    Bytes ogg = test::write_ogg_vorbis(test::sine_wave(6 * 22050, 2, 22050, 441.0), 2, 22050, 0.6f);
    // damage_ogg_page returns how many source frames were lost with the damaged page.
    const std::int64_t lost = test::damage_ogg_page(ogg, 1);
    ASSERT_GT(lost, 0);
    AudioClip* clip = open(ogg, false);
    ASSERT_NE(clip, nullptr);
    const std::vector<std::int16_t> out = play_to_end(clip);
    const auto [first, last] = sounding_span(out, 400);
    // Six seconds but the lost page (at 44100 Hz, twice its frames), give or take a Vorbis block.
    EXPECT_NEAR(static_cast<double>(last - first), (6.0 * 22050 - static_cast<double>(lost)) * 2.0, 2200.0)
        << "the sound goes on after the damage";
    LogRecorder log;
    // Two updates, yet the decode error must be logged only once.
    backend_.update();
    backend_.update();
    EXPECT_EQ(
        log.count_starting_with(LogLevel::Warning, "MixerAudioBackend: libvorbis decode error -3 after "), 1)
        << log.entries().size();
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, OggCutShortPlaysWhatDecodesAndSaysSo) {
    const Bytes whole = test::write_ogg_vorbis(test::sine_wave(4 * 22050, 2, 22050, 441.0), 2, 22050);
    // One byte short of the whole file.
    const Bytes cut(whole.begin(), whole.end() - 1);
    LogRecorder log;
    AudioClip* clip = open(cut, false);
    ASSERT_NE(clip, nullptr);
    // Opening logs one warning that names the cut file's size.
    EXPECT_EQ(
        log.count_starting_with(LogLevel::Warning, "MixerAudioBackend: Ogg data ends early (" +
                                                       std::to_string(cut.size()) + " bytes): playing the "),
        1)
        << log.entries().size();
    const int length_ms = backend_.length_ms(clip);
    EXPECT_GT(length_ms, 500);
    EXPECT_LT(length_ms, 4000);
    const std::vector<std::int16_t> out = play_to_end(clip);
    const auto [first, last] = sounding_span(out, 400);
    // At 44100 Hz out, give or take a Vorbis block.
    EXPECT_NEAR(static_cast<double>(last - first), length_ms * 44.1, 2200.0);
    backend_.close_clip(clip);
}

TEST_F(MixerDiskOutput, EchoDelayLinesAreBuiltBeforeTheMixerRunsThem) {
    // Four taps of ten seconds: 14 MB of delay lines, made on this thread.
    std::vector<ReverbTap> taps;
    for (int i = 0; i < 4; ++i)
        taps.push_back(make_tap(10000, 100, i * 80));
    for (ReverbTap& tap : taps)
        backend_.add_reverb_tap(&tap, 0);
    // reverb_instance exposes the filter the mixer runs, already prepared for stereo at 44100 Hz
    // on this thread.
    const ReverbFilterInstance* echo = backend_.reverb_instance();
    ASSERT_NE(echo, nullptr);
    EXPECT_TRUE(echo->prepared_for(2, static_cast<float>(kRate)));
    ASSERT_EQ(echo->lines().size(), 4u);
    for (const ReverbDelayLine& line : echo->lines()) {
        // 10000 ms at 44100 Hz is 441000 frames; samples holds both channels, 882000.
        EXPECT_EQ(line.length, 441000);
        EXPECT_EQ(line.samples.size(), 882000u);
    }
    let_play();
    // The same instance after playing shows the mixer ran the prepared lines without replacing the
    // filter.
    EXPECT_EQ(backend_.reverb_instance(), echo) << "and the mixer runs them as they are";
}

}  // namespace
}  // namespace velkoran::mixer_audio
