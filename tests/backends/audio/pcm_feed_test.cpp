#include "backends/audio/pcm_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "backends/audio/voice_stream.h"

namespace velkoran {
namespace {

// Stereo frames f = first..first+count-1 with samples (f, -f).
std::vector<std::int16_t> Frames(int first, int count) {
    std::vector<std::int16_t> out;
    for (int f = first; f < first + count; ++f) {
        out.push_back(static_cast<std::int16_t>(f));
        out.push_back(static_cast<std::int16_t>(-f));
    }
    return out;
}

// What the reader hears of `frames` frames, back as the integers written (0 for silence).
std::vector<std::int16_t> Hear(PcmFeed& feed, std::uint32_t frames) {
    std::vector<float> out(frames * 2u, 99.0f);
    feed.read(out.data(), frames);
    std::vector<std::int16_t> samples;
    for (const float v : out)
        samples.push_back(static_cast<std::int16_t>(v * 32768.0f));
    return samples;
}

TEST(PcmFeedTest, FramesComeOutInOrderAcrossTheRingsEndAndItNeverHoldsMore) {
    PcmFeed feed(2, 8000, 5);
    ASSERT_TRUE(feed.format_ok());
    const std::vector<std::int16_t> sound = Frames(1, 40);
    std::size_t written = 0;
    std::vector<std::int16_t> heard;
    // Uneven writes and reads, so every wrap position is crossed.
    for (std::uint32_t step = 0; written < 40 || heard.size() < 80; ++step) {
        EXPECT_LE(feed.capacity() - feed.room(), 5u);
        const std::size_t offer = std::min<std::size_t>(40 - written, 1 + step % 4);
        written += feed.write(sound.data() + written * 2, offer);
        const std::vector<std::int16_t> part =
            Hear(feed, std::min<std::uint32_t>(
                           1 + step % 3, static_cast<std::uint32_t>(feed.written() - feed.read_position())));
        heard.insert(heard.end(), part.begin(), part.end());
        ASSERT_LT(step, 200u);
    }
    EXPECT_EQ(heard, sound);
    EXPECT_EQ(feed.missed(), 0u);
}

TEST(PcmFeedTest, LateFramesPlaySilentAndAreDroppedAndTheEndIsSilenceNotMissed) {
    // A reader ten frames ahead of a writer (further than the ring holds): those ten are silence, and the
    // writer's next sixteen frames are taken at once, the first ten of them dropped.
    PcmFeed late(2, 8000, 8);
    std::vector<std::int16_t> heard = Hear(late, 10);
    EXPECT_EQ(late.write(Frames(1, 16).data(), 16), 16u);
    EXPECT_EQ(late.written(), 16u);
    const std::vector<std::int16_t> rest = Hear(late, 3);
    heard.insert(heard.end(), rest.begin(), rest.end());
    std::vector<std::int16_t> expected(20, 0);
    const std::vector<std::int16_t> on_time = Frames(11, 3);
    expected.insert(expected.end(), on_time.begin(), on_time.end());
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(late.missed(), 10u);
    EXPECT_EQ(late.read_position(), 13u) << "the clock runs through silence";

    // After the end there is only silence, and it is not missed sound.
    PcmFeed ended(2, 8000, 8);
    EXPECT_EQ(ended.write(Frames(1, 2).data(), 2), 2u);
    ended.end();
    std::vector<std::int16_t> tail = Frames(1, 2);
    tail.resize(12, 0);
    EXPECT_EQ(Hear(ended, 6), tail);
    EXPECT_EQ(ended.missed(), 0u);
}

TEST(PcmFeedTest, AVoiceOverTheFeedPlaysItAtTheOutputsRateAndGoesOnSilently) {
    auto feed = std::make_shared<PcmFeed>(1, 11025, 11025);
    std::vector<std::int16_t> ramp(11025);
    std::iota(ramp.begin(), ramp.end(), std::int16_t{1});
    ASSERT_EQ(feed->write(ramp.data(), ramp.size()), ramp.size());
    feed->end();
    const std::unique_ptr<AudioStreamSource> source = make_feed_source(feed);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->open_decoder()->rewind(), false);
    // Two seconds asked of one second of sound: all of it comes out, then silence, never an end.
    const std::vector<std::int16_t> out = render_source(*source, {22050, 2}, 44100);
    ASSERT_EQ(out.size(), 88200u);
    EXPECT_NEAR(out[2 * 11025], 5513, 40);  // half way up the ramp, both channels
    EXPECT_NEAR(out[2 * 11025 + 1], 5513, 40);
    EXPECT_EQ(out[2 * 30000], 0);
    EXPECT_EQ(out.back(), 0);
    // A format no voice can play gives no decoder.
    EXPECT_EQ(make_feed_source(std::make_shared<PcmFeed>(9, 11025, 10))->open_decoder(), nullptr);
}

}  // namespace
}  // namespace velkoran
