/*
 * Tests a stereo feedback echo built from taps of delay in milliseconds, gain in 256ths and pan
 * from 0 to 255, with -1 for both sides at full gain. Blocks are planar, every left sample and
 * then every right one, and filter takes the data, the frame count, the channel count, the rate
 * and the stride between planes. The first filter call builds one delay line per tap, so the cases
 * run one call before they inspect lengths and gains. ReverbFilter keeps a list of entries by id
 * and builds instances from those that are enabled.
 */
#include "backends/audio/reverb_filter.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace velkoran {
namespace {

// Runs one tap over a planar stereo block and answers the block.
std::vector<float> run(ReverbFilterInstance& instance, std::vector<float> planar, float rate = 44100.0f) {
    // Half the samples are frames because the block is two planes; passing the frame count as the
    // stride puts the right plane straight after the left.
    const auto frames = static_cast<std::uint32_t>(planar.size() / 2);
    instance.filter(planar.data(), frames, 2, rate, frames);
    return planar;
}

// planar[frames] is the first right sample, so each side gets a one-frame impulse at frame 0 and
// is silent after it.
std::vector<float> impulse(std::uint32_t frames, float left, float right) {
    std::vector<float> planar(frames * 2, 0.0f);
    planar[0] = left;
    planar[frames] = right;
    return planar;
}

// The expected gains follow gain * (255 - pan) / 255 for the left and gain * pan / 255 for the
// right, each truncated and then divided by 256. For gain 256 and pan 128 the right is 128/256 =
// 0.5. The length is delay_ms * rate / 1000, truncated, at least one frame and at most ten seconds
// of frames.
TEST(ReverbFilterInstance, GainsAndLineLengthFollowTheTap) {
    struct Case {
        std::int32_t delay_ms, gain, pan;
        float rate;
        float left, right;
        std::int64_t length;
    };
    const Case cases[] = {
        {10, 256, -1, 44100.0f, 1.0f, 1.0f, 441},
        {0, 256, -1, 44100.0f, 1.0f, 1.0f, 1},                 // no delay still delays by one frame
        {10, 256, 128, 44100.0f, 127.0f / 256.0f, 0.5f, 441},  // 127*256/255 truncates to 127
        {10, 256, 255, 44100.0f, 0.0f, 1.0f, 441},
        {10, 128, 0, 44100.0f, 0.5f, 0.0f, 441},
        {5, 256, -1, 22050.0f, 1.0f, 1.0f, 110},  // 110.25 rounds down
        {7, 256, -1, 48000.0f, 1.0f, 1.0f, 336},
        {-50, 256, -1, 44100.0f, 1.0f, 1.0f, 1},           // a negative delay counts as none
        {INT_MAX, 256, -1, 44100.0f, 1.0f, 1.0f, 441000},  // capped at ten seconds
        // (255 - 0) * gain overflows 32 bits; the arithmetic is 64-bit.
        {1, INT_MAX, 0, 44100.0f, static_cast<float>(INT_MAX) / 256.0f, 0.0f, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.delay_ms << " ms, gain " << c.gain << ", pan " << c.pan << ", " << c.rate << " Hz");
        ReverbFilterInstance instance({{c.delay_ms, c.gain, c.pan}});
        // Lines exist only after a filter call with real data, so an all-zero block is run at the
        // case's rate first.
        run(instance, std::vector<float>(8, 0.0f), c.rate);
        ASSERT_EQ(instance.lines().size(), 1u);
        const ReverbDelayLine& line = instance.lines()[0];
        EXPECT_FLOAT_EQ(line.left_gain, c.left);
        EXPECT_FLOAT_EQ(line.right_gain, c.right);
        EXPECT_EQ(line.length, c.length);
        // Each frame of the line stores two floats, one per side.
        EXPECT_EQ(line.samples.size(), static_cast<std::size_t>(c.length) * 2);
    }
}

TEST(ReverbFilterInstance, EchoRecirculatesAtTheDelay) {
    // Gain 128 is one half and a zero delay still gives a one-frame line, so every output is the
    // input plus half the previous output.
    ReverbFilterInstance instance({{0, 128, -1}});
    // One frame of delay at gain one half: 0.8, 0.4, 0.2, ...
    const std::vector<float> out = run(instance, impulse(6, 0.8f, -0.8f));
    const float expected[] = {0.8f, 0.4f, 0.2f, 0.1f, 0.05f, 0.025f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(out[6 + i], -expected[i]) << i;
    }
}

TEST(ReverbFilterInstance, FullRightPanLeavesTheLeftAlone) {
    // A pan of 255 gives the left a gain of 0. The left output must equal the input exactly, while
    // the right picks up echoes 44 frames later (1 ms at 44100 Hz).
    ReverbFilterInstance instance({{1, 256, 255}});
    std::vector<float> planar(200, 0.0f);
    for (int i = 0; i < 100; ++i)
        planar[i] = planar[100 + i] = 0.25f * ((i % 7) - 3) / 3.0f;
    const std::vector<float> out = run(instance, planar);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(out[i], planar[i]) << i;
    EXPECT_NE(out[100 + 44 + 1], planar[100 + 44 + 1]) << "the right side echoes";
}

TEST(ReverbFilterInstance, OutputAndLineAreClamped) {
    // Gain 512 doubles each echo. The left runs 0.9, then 1.8 clamped to 1, then 2 * 1 clamped to
    // 1. The right input of 3.0 is clamped to 1 before it enters the line.
    ReverbFilterInstance instance({{0, 512, -1}});
    std::vector<float> out = run(instance, impulse(3, 0.9f, 3.0f));
    EXPECT_FLOAT_EQ(out[0], 0.9f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);  // 2 * 0.9 clamped
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);  // the input itself is clamped too
    EXPECT_FLOAT_EQ(out[4], 1.0f);
}

TEST(ReverbFilterInstance, TapsChainInOrder) {
    // The second tap hears the first tap's output: an impulse comes back at 1, 2 (both taps) and beyond.
    ReverbFilterInstance instance({{0, 128, -1}, {0, 128, -1}});
    const std::vector<float> out = run(instance, impulse(3, 1.0f, 0.0f));
    // First tap: 1, .5, .25. Second tap on that: y0 = 1, y1 = .5 + .5 * 1 = 1, y2 = .25 + .5 * 1 = .75.
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 0.75f);
}

TEST(ReverbFilterInstance, BlocksJoinSeamlessly) {
    // At 8000 Hz the taps give lines of 24 and 8 frames, so echoes cross every block boundary. The
    // block sizes add up to the 1000 frames of the whole run.
    const std::vector<ReverbFilterInstance::Tap> taps = {{3, 200, 40}, {1, 100, -1}};
    std::vector<float> signal(2 * 1000);
    for (std::size_t i = 0; i < 1000; ++i) {
        signal[i] = (i % 97 == 0) ? 0.7f : 0.0f;
        signal[1000 + i] = (i % 89 == 0) ? -0.6f : 0.0f;
    }
    ReverbFilterInstance whole(taps);
    const std::vector<float> expected = run(whole, signal, 8000.0f);

    ReverbFilterInstance pieces(taps);
    std::vector<float> got(signal.size());
    std::size_t at = 0;
    for (std::size_t n : {1u, 17u, 300u, 23u, 659u}) {
        std::vector<float> block(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = signal[at + i];
            block[n + i] = signal[1000 + at + i];
        }
        // Each block has its own stride n, so its planes are copied in and out around the call.
        pieces.filter(block.data(), static_cast<std::uint32_t>(n), 2, 8000.0f, static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            got[at + i] = block[i];
            got[1000 + at + i] = block[n + i];
        }
        at += n;
    }
    ASSERT_EQ(at, 1000u);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_FLOAT_EQ(got[i], expected[i]) << i;
}

// At 8000 Hz the 1 ms line holds 8 frames. At 16000 Hz it must be rebuilt with 16 frames and start
// silent, so the earlier impulse is never heard.
TEST(ReverbFilterInstance, NewRateStartsSilentLines) {
    ReverbFilterInstance instance({{1, 256, -1}});
    run(instance, impulse(10, 0.5f, 0.5f), 8000.0f);  // leaves the impulse in the 8-frame line
    const std::vector<float> out = run(instance, std::vector<float>(40, 0.0f), 16000.0f);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(instance.lines()[0].length, 16);
}

TEST(ReverbFilterInstance, NothingToDoIsHarmless) {
    // An empty tap list leaves the block unchanged. Null data, zero frames or zero channels return
    // before any line is built.
    ReverbFilterInstance none({});
    std::vector<float> planar = impulse(4, 0.5f, 0.5f);
    none.filter(planar.data(), 4, 2, 44100.0f, 4);
    EXPECT_EQ(planar, impulse(4, 0.5f, 0.5f));
    ReverbFilterInstance one({{10, 256, -1}});
    one.filter(nullptr, 4, 2, 44100.0f, 4);
    one.filter(planar.data(), 0, 2, 44100.0f, 4);
    one.filter(planar.data(), 4, 0, 44100.0f, 4);
    EXPECT_TRUE(one.lines().empty());
}

// Entries are {id, delay, gain, pan, enabled}. set_enabled changes only the first entry with the
// id and returns false for an unknown id, while remove drops every entry with the id, so three
// entries become one. At 1000 Hz the enabled 10 ms and 30 ms entries give lines of 10 and 30
// frames.
TEST(ReverbFilter, EntriesAreSwitchedAndRemovedById) {
    ReverbFilter filter;
    filter.add({1, 10, 256, -1, true});
    filter.add({2, 20, 128, 0, true});
    filter.add({2, 30, 64, 255, true});  // a second entry with the same id
    EXPECT_TRUE(filter.set_enabled(2, false));
    EXPECT_FALSE(filter.entries()[1].enabled);
    EXPECT_TRUE(filter.entries()[2].enabled) << "only the first entry with the id";
    EXPECT_FALSE(filter.set_enabled(9, false));

    auto instance = filter.create_instance();
    std::vector<float> planar(8, 0.0f);
    instance->filter(planar.data(), 4, 2, 1000.0f, 4);
    ASSERT_EQ(instance->lines().size(), 2u) << "the enabled entries, in order";
    EXPECT_EQ(instance->lines()[0].length, 10);
    EXPECT_EQ(instance->lines()[1].length, 30);

    filter.remove(2);
    ASSERT_EQ(filter.entries().size(), 1u);
    EXPECT_EQ(filter.entries()[0].id, 1u);
    EXPECT_TRUE(filter.any_enabled());
    filter.set_enabled(1, false);
    EXPECT_FALSE(filter.any_enabled());
}

}  // namespace
}  // namespace velkoran
