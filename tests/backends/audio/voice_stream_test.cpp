/*
 * Tests VoiceStream, which pulls float frames from an AudioDecoder and renders interleaved 16-bit
 * stereo at 44100 Hz, converting the rate and channel count, looping, and ramping pauses, gain
 * changes and stops. The helpers wrap a generated tone in a FakeAudioDecoder and render in blocks
 * of at most 333 frames. Results are judged by peaks and by the largest step from one sample to
 * the next, so a cut shows up as a step larger than the tone's own. Other cases cover logging from
 * the mixing thread, giving up the decoder on stop, and decoders that fail, cannot rewind, are
 * empty or have formats no voice can play.
 */
#include "backends/audio/voice_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format_writers/audio_signals.h"
#include "platform/game_log_budget.h"
#include "platform/log.h"
#include "support/fake_audio_decoder.h"
#include "support/log_recorder.h"

namespace velkoran {
namespace {

using test::FakeAudioDecoder;

// Every voice in these tests renders to this format. kFullScale turns a float of 1.0 into int16
// units.
constexpr OutputFormat kStereo44k{44100, 2};
constexpr int kFullScale = 32768;

// A tone that fades linearly to silence over its last `fade_ms`, the same on every channel.
std::vector<float> tone(int frames, int channels, int rate, double hz, double amplitude,
                        double fade_ms = 0.0) {
    std::vector<float> samples = test::sine_wave(frames, channels, rate, hz, amplitude);
    // The fade length in frames is fade_ms * rate / 1000; for example, 10 ms at 8000 Hz is 80
    // frames.
    if (fade_ms > 0.0) test::fade_out(samples, channels, static_cast<int>(fade_ms * rate / 1000.0));
    return samples;
}

std::unique_ptr<VoiceStream> voice_of(std::vector<float> samples, int channels, int rate, bool loop,
                                      std::shared_ptr<FakeAudioDecoder::Probe> probe = nullptr) {
    auto decoder = std::make_unique<FakeAudioDecoder>(
        std::move(samples), channels, rate, probe ? probe : std::make_shared<FakeAudioDecoder::Probe>());
    return std::make_unique<VoiceStream>(std::move(decoder), kStereo44k, loop, 1.0f, 1.0f);
}

// Appends `frames` rendered stereo frames to `out`.
void render(VoiceStream& voice, std::vector<std::int16_t>& out, std::uint32_t frames) {
    const std::size_t old = out.size();
    // The output grows by two samples for each frame.
    out.resize(old + frames * 2u);
    // Blocks of odd sizes, as the mixer's effect gets them.
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, 333);
        voice.render(out.data() + old + done * 2u, n);
        done += n;
    }
}

// The size cap stops a voice that never finishes from hanging the test. Trimming to frames_played
// drops whatever the last 4096-frame block rendered past the end.
std::vector<std::int16_t> render_to_end(VoiceStream& voice) {
    std::vector<std::int16_t> out;
    while (!voice.finished() && out.size() < 10'000'000)
        render(voice, out, 4096);
    out.resize(voice.frames_played() * 2);
    return out;
}

int peak(const std::vector<std::int16_t>& samples, int channel, std::size_t from, std::size_t to) {
    return test::peak_of(samples, 2, channel, from, to);
}

int largest_step(const std::vector<std::int16_t>& samples, int channel) {
    return test::largest_step(samples, 2, channel);
}

// This is the largest step that a sine of this frequency and amplitude makes at the output rate.
int sine_step(double hz, double amplitude) {
    return test::sine_step(hz, amplitude * kFullScale, kStereo44k.rate);
}

// What a voice's decoder logs as the voice plays, on the mixing thread (FFmpeg's lines about a damaged
// sound), counts in the log of the game that started the voice, as it would on the game's thread.
TEST(VoiceStream, WhatItsDecoderLogsOnTheMixingThreadCountsForTheGameThatStartedIt) {
    // The decoder is mono at 22050 Hz, and each read logs a 60-byte warning and returns silence.
    class LoggingDecoder final : public AudioDecoder {
      public:
        int channels() const override { return 1; }
        int sample_rate() const override { return 22050; }
        std::uint32_t read(float* out, std::uint32_t frames) override {
            log(LogLevel::Warning, "%s", std::string(60, 'd').c_str());
            std::fill(out, out + frames, 0.0f);
            return frames;
        }
        bool rewind() override { return true; }
        int error() const override { return 0; }
    };
    test::LogRecorder recorder;
    GameLogBudget budget(50, 1000, "one frame");
    std::unique_ptr<VoiceStream> voice;
    {
        // The meter is active only while the voice is built, yet the render on another thread
        // afterwards must still charge this budget. The 60-byte line is over the 50-byte limit.
        const ScopedLogMeter metered(&budget);
        voice = std::make_unique<VoiceStream>(PluginPtr<AudioDecoder>(std::make_unique<LoggingDecoder>()),
                                              kStereo44k, false, 1.0f, 1.0f);
    }
    ASSERT_TRUE(voice->ok());
    std::thread([&] {
        std::vector<std::int16_t> out(2 * 512);
        voice->render(out.data(), 512);
    }).join();
    EXPECT_EQ(budget.exceeded(), "a flood of log lines: more than 50 bytes in one frame");
    // A line over the budget must not reach the log as a warning.
    EXPECT_FALSE(recorder.contains(LogLevel::Warning, std::string(60, 'd')));
}

TEST(VoiceStream, ConvertsRateAndChannelsAndPlaysTheLastFrames) {
    struct Case {
        int rate, channels;
        double min_peak;  // of the output before the fade, as a fraction of full scale
    };
    // The six-channel case is held to a lower peak floor of 0.2 of full scale.
    for (const Case& c : {Case{8000, 1, 0.45}, Case{11025, 1, 0.45}, Case{22050, 2, 0.45},
                          Case{44100, 1, 0.45}, Case{48000, 2, 0.45}, Case{32000, 6, 0.2}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        // The source is a quarter of a second long, at its own rate.
        const int frames = c.rate / 4;
        auto voice = voice_of(tone(frames, c.channels, c.rate, 300.0, 0.5, 10.0), c.channels, c.rate, false);
        ASSERT_TRUE(voice->ok());
        const std::vector<std::int16_t> out = render_to_end(*voice);
        // The output length scales by 44100 / rate; for example, 2000 frames at 8000 Hz become
        // 11025.
        const double expected = frames * 44100.0 / c.rate;
        EXPECT_NEAR(static_cast<double>(out.size() / 2), expected, 2.0) << "every frame, and no more";
        // The sound right before its fade is still there: the resampler's tail was drained.
        const auto end = static_cast<std::size_t>(expected);
        for (int ch = 0; ch < 2; ++ch) {
            // This window ends 450 frames before the end, just before the 10 ms (441-frame) fade,
            // so it measures sound that a lost resampler tail would have dropped.
            EXPECT_GE(peak(out, ch, end - 1100, end - 450), c.min_peak * kFullScale) << "channel " << ch;
            EXPECT_LT(std::abs(out[out.size() - 2 + static_cast<std::size_t>(ch)]), 0.02 * kFullScale)
                << "it ends where the sound does, not with a cut";
        }
    }
}

TEST(VoiceStream, MonoAtTheOutputRateReachesBothSidesUnchanged) {
    const std::vector<float> source = tone(3000, 1, 44100, 440.0, 0.7);
    auto voice = voice_of(source, 1, 44100, false);
    const std::vector<std::int16_t> out = render_to_end(*voice);
    // At the output rate, mono keeps its frame count and each sample is copied to both sides
    // within one unit of rounding.
    ASSERT_EQ(out.size(), source.size() * 2);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto expected = static_cast<int>(std::lrint(source[i] * kFullScale));
        ASSERT_NEAR(out[i * 2], expected, 1) << i;
        ASSERT_EQ(out[i * 2], out[i * 2 + 1]) << i;
    }
}

TEST(VoiceStream, LoopPassesJoinWithoutAStepAndThePositionWraps) {
    // 100 whole periods at 8000 Hz: the sound itself continues smoothly from its end to its start.
    const std::vector<float> source = tone(2000, 1, 8000, 400.0, 0.5);
    auto voice = voice_of(source, 1, 8000, true);
    std::vector<std::int16_t> out;
    // One pass of 2000 frames at 8000 Hz lasts 250 ms, which is 11025 output frames, so 27562
    // frames are 625 ms and the position wraps to 125 ms.
    render(*voice, out, 27562);  // 2.5 passes
    EXPECT_FALSE(voice->finished());
    EXPECT_NEAR(voice->position_ms(), 125, 2);
    render(*voice, out, 44100 - 27562);
    // From 10 ms on: the band-limited onset of a sine that starts abruptly may rise a little faster.
    out.erase(out.begin(), out.begin() + 882);
    EXPECT_LE(largest_step(out, 0), sine_step(400.0, 0.5) * 21 / 20);
    EXPECT_GE(peak(out, 0, 44100 - 2000, 44100), 0.45 * kFullScale);
}

TEST(VoiceStream, PauseResumeGainsAndStopAreRampedInsteadOfCut) {
    // 44 whole periods of 441 Hz, looped: the only steps larger than the sine's own are what a change
    // would cut.
    auto voice = voice_of(tone(4400, 1, 44100, 441.0, 0.5), 1, 44100, true);
    std::vector<std::int16_t> out;
    render(*voice, out, 2000);

    voice->set_paused(true);
    render(*voice, out, 2000);
    // A pause keeps playing its fade-out for kRampMs, and then frames_played stops advancing.
    const std::uint64_t held = voice->frames_played();
    EXPECT_NEAR(static_cast<double>(held), 2000 + 44100 * VoiceStream::kRampMs / 1000.0, 2.0)
        << "the fade plays on, then the voice holds its place";
    EXPECT_EQ(peak(out, 0, 2300, 4000), 0);
    render(*voice, out, 2000);
    EXPECT_EQ(voice->frames_played(), held);

    voice->set_paused(false);
    render(*voice, out, 2000);
    voice->set_gains(0.0f, 1.0f);
    render(*voice, out, 2000);
    // With the left gain at 0, the last 1500 frames of the block must be silent on the left.
    EXPECT_EQ(peak(out, 0, out.size() / 2 - 1500, out.size() / 2), 0);
    voice->set_gains(1.0f, 0.1f);
    render(*voice, out, 2000);
    voice->set_gains(1.0f, 1.0f);
    render(*voice, out, 2000);
    voice->stop();
    EXPECT_TRUE(voice->stopping());
    render(*voice, out, 2000);
    EXPECT_TRUE(voice->finished());
    EXPECT_EQ(peak(out, 0, out.size() / 2 - 1700, out.size() / 2), 0);

    // A half-scale tone ramped over about 220 frames changes by at most kFullScale / 2 / 220 per
    // frame from the ramp alone, on top of the sine's own step, with 2 more allowed for rounding.
    const int allowed = sine_step(441.0, 0.5) + kFullScale / 2 / 220 + 2;
    EXPECT_LE(largest_step(out, 0), allowed);
    EXPECT_LE(largest_step(out, 1), allowed);
}

TEST(VoiceStream, GainsSetBeforeTheFirstFrameHoldFromTheFirstFrame) {
    // A pan right after `play` (the second family sets every sound's pan so) must not let the sound
    // start at the opening gains on both sides and slide over.
    auto voice = voice_of(tone(4410, 1, 44100, 441.0, 0.5), 1, 44100, false);
    // Gains set before the first render apply at once: the right stays at 0 and the left peaks at
    // 0.5 * 0.5 of full scale.
    voice->set_gains(0.5f, 0.0f);
    std::vector<std::int16_t> out;
    render(*voice, out, 400);
    EXPECT_EQ(peak(out, 1, 0, 400), 0) << "the muted side stays silent from the first frame";
    EXPECT_NEAR(peak(out, 0, 0, 400), kFullScale / 4, 2);

    voice->set_gains(0.0f, 0.5f);  // once sounding, a change is ramped again
    render(*voice, out, 10);
    EXPECT_GT(peak(out, 0, 400, 410), 0);
}

TEST(VoiceStream, StopLetsGoOfTheDecoderBeforeItReturns) {
    auto probe = std::make_shared<FakeAudioDecoder::Probe>();
    auto voice = voice_of(tone(44100, 1, 44100, 441.0, 0.5), 1, 44100, false, probe);
    std::vector<std::int16_t> out;
    render(*voice, out, 1000);
    // stop must destroy the decoder before it returns. The 221 fade frames after it come from
    // samples the voice already holds.
    voice->stop();
    EXPECT_TRUE(probe->destroyed) << "the caller may free the bytes as soon as stop() returns";
    out.clear();
    render(*voice, out, 1000);
    EXPECT_TRUE(voice->finished());
    EXPECT_NEAR(static_cast<double>(voice->frames_played()), 1000 + 221, 1.0)
        << "the fade, from what was kept";

    // A voice that is already silent ends at once.
    auto paused = voice_of(tone(44100, 1, 44100, 441.0, 0.5), 1, 44100, false);
    render(*paused, out, 100);
    paused->set_paused(true);
    render(*paused, out, 1000);
    // A paused voice is already silent, so stop finishes it with no fade.
    paused->stop();
    EXPECT_TRUE(paused->finished());
}

TEST(VoiceStream, EndsWhateverTheDecoderDoes) {
    {
        SCOPED_TRACE("a decoding error is kept for the caller to report");
        auto decoder = std::make_unique<FakeAudioDecoder>(tone(500, 1, 44100, 440.0, 0.5), 1, 44100);
        // The fake decoder still delivers all 500 frames (1000 samples), and its error code is
        // reported afterwards.
        decoder->error_code = -3;
        VoiceStream voice(std::move(decoder), kStereo44k, false, 1.0f, 1.0f);
        EXPECT_EQ(render_to_end(voice).size(), 1000u);
        EXPECT_EQ(voice.decode_error(), -3);
    }
    {
        SCOPED_TRACE("a looping decoder that cannot rewind plays once");
        auto probe = std::make_shared<FakeAudioDecoder::Probe>();
        auto decoder = std::make_unique<FakeAudioDecoder>(tone(500, 1, 44100, 440.0, 0.5), 1, 44100, probe);
        // A looping voice tries a single rewind, and when that fails it ends after one pass.
        decoder->rewindable = false;
        VoiceStream voice(std::move(decoder), kStereo44k, true, 1.0f, 1.0f);
        EXPECT_EQ(render_to_end(voice).size(), 1000u);
        EXPECT_EQ(probe->rewinds, 1);
    }
    {
        SCOPED_TRACE("an empty looping sound ends instead of spinning");
        VoiceStream voice(std::make_unique<FakeAudioDecoder>(std::vector<float>{}, 2, 22050), kStereo44k,
                          true, 1.0f, 1.0f);
        EXPECT_TRUE(render_to_end(voice).empty());
        EXPECT_TRUE(voice.finished());
    }
    // Nine channels, 999 Hz and 400000 Hz are each refused. render on such a voice fills the
    // buffer with silence, overwriting the 1s, and the voice counts as finished.
    for (const auto& [channels, rate] : {std::pair{9, 44100}, std::pair{2, 999}, std::pair{2, 400000}}) {
        SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz are refused");
        VoiceStream voice(std::make_unique<FakeAudioDecoder>(std::vector<float>(90, 0.1f), channels, rate),
                          kStereo44k, false, 1.0f, 1.0f);
        EXPECT_FALSE(voice.ok());
        std::int16_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        voice.render(out, 4);
        EXPECT_TRUE(voice.finished());
        EXPECT_EQ(out[7], 0);
    }
}

}  // namespace
}  // namespace velkoran
