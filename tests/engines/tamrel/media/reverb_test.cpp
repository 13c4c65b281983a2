/*
 * Checks how Reverb turns three parallel lists of delays, gains and pans into taps on an audio
 * backend. It covers how many taps are kept, how each delay becomes a sample count and a buffer,
 * and that a new list first takes the old taps off the backend. The real mixer must report the
 * reverb as installed and then removed. Each test gives the Reverb its backend before setting
 * taps, because the sample minimum and the buffers depend on it.
 */
#include "engines/tamrel/media/reverb.h"

#include <gtest/gtest.h>

#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "support/fake_audio_backend.h"

namespace tamrel {
namespace {

TEST(ReverbTest, InstallsAtMostSixteenTapsFromTheShortestList) {
    velkoran::test::FakeAudioBackend backend;
    Reverb reverb;
    reverb.set_backend(&backend);
    // Twenty entries in every list: even when all three lists agree, the count is capped at 16.
    const std::vector<int> twenty(20, 10);
    reverb.set_taps(twenty, twenty, twenty);
    EXPECT_EQ(reverb.taps().size(), 16u);
    EXPECT_EQ(backend.taps.size(), 16u);

    // The lists hold 3, 2 and 3 entries, so only the first two positions are used, and the -5
    // delay and -1 pan never become taps.
    const std::vector<int> delays = {10, 100, -5};
    const std::vector<int> gains = {128, 64};
    const std::vector<int> pans = {0, 255, -1};
    reverb.set_taps(delays, gains, pans);
    // Before the new taps go in, each of the 16 installed ones is disabled and removed on the
    // backend.
    EXPECT_EQ(backend.disabled_taps, 16);
    EXPECT_EQ(backend.removed_taps, 16);
    ASSERT_EQ(reverb.taps().size(), 2u);
    ASSERT_EQ(backend.taps.size(), 2u);
    const velkoran::ReverbTap& first = *reverb.taps()[0];
    EXPECT_EQ(first.delay_ms, 10);
    EXPECT_EQ(first.gain, 128);
    EXPECT_EQ(first.pan, 0);
    EXPECT_EQ(first.position, 0);
    // At 44.1 samples a millisecond, 10 ms gives 441 samples and a buffer of that many; 100 ms
    // gives 4410.
    EXPECT_EQ(first.delay_samples, 441);
    EXPECT_EQ(first.delay_buffer.size(), 441u);
    EXPECT_NE(first.id, 0u);
    EXPECT_EQ(reverb.taps()[1]->delay_samples, 4410);

    // Empty lists clear every tap, both in the Reverb and on the backend.
    reverb.set_taps({}, {}, {});
    EXPECT_TRUE(reverb.taps().empty());
    EXPECT_TRUE(backend.taps.empty());
}

TEST(ReverbTest, DelaysAreHeldToASaneRangeAndTheBackendMinimum) {
    velkoran::test::FakeAudioBackend backend;
    // With a backend minimum of 600 samples: 10 ms (441 samples) is raised to 600 and 20 ms (882)
    // is left as it is. 2000000000 ms is first clamped to kMaxDelayMs, and -100 ms clamps to 0 ms
    // and then to 600 samples.
    backend.min_delay = 600;
    Reverb reverb;
    reverb.set_backend(&backend);
    const std::vector<int> delays = {10, 20, 2000000000, -100};
    const std::vector<int> ones(4, 1);
    reverb.set_taps(delays, ones, ones);
    ASSERT_EQ(reverb.taps().size(), 4u);
    EXPECT_EQ(reverb.taps()[0]->delay_samples, 600) << "the backend's minimum wins";
    EXPECT_EQ(reverb.taps()[1]->delay_samples, 882);
    EXPECT_EQ(reverb.taps()[2]->delay_ms, Reverb::kMaxDelayMs);
    EXPECT_EQ(reverb.taps()[2]->delay_samples, Reverb::kMaxDelayMs * 441 / 10);
    EXPECT_EQ(reverb.taps()[3]->delay_ms, 0);
    EXPECT_EQ(reverb.taps()[3]->delay_samples, 600);

    // Without a backend there is no minimum, so the 0 ms tap keeps 0 samples and gets no buffer.
    Reverb without_backend;
    without_backend.set_taps(delays, ones, ones);
    EXPECT_EQ(without_backend.taps()[3]->delay_samples, 0);
    EXPECT_TRUE(without_backend.taps()[3]->delay_buffer.empty());
}

TEST(ReverbTest, RealMixerTakesAndDropsTheTaps) {
    velkoran::MixerAudioBackend mixer;
    if (!mixer.init(false, 44100, 8)) GTEST_SKIP() << "the mixer cannot start on the dummy audio driver";
    // Reverb::instance() is shared by the whole process, so its backend is set back to nullptr
    // before the mixer shuts down.
    Reverb& reverb = Reverb::instance();
    reverb.set_backend(&mixer);
    const std::vector<int> delays = {50, 120};
    const std::vector<int> gains = {100, 60};
    const std::vector<int> pans = {-1, 128};
    reverb.set_taps(delays, gains, pans);
    EXPECT_TRUE(mixer.reverb_installed());
    reverb.set_taps({}, {}, {});
    EXPECT_FALSE(mixer.reverb_installed());
    reverb.set_backend(nullptr);
    mixer.shutdown();
}

}  // namespace
}  // namespace tamrel
