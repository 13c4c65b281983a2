/*
 * Checks the lip-sync chain. read_lipsync_trailer pulls packed level bytes off the end of a sound
 * file. lipsync_level_at turns a play time into one level. lipsync_mouth_frame maps the level of
 * the sound being played to a mouth frame. The last test swaps a fake clock and loader into the
 * SoundManager singleton and must clear both, because the singleton outlives the test.
 */
#include "engines/tamrel/media/lipsync.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engines/tamrel/media/sound_manager.h"
#include "format_writers/lipsync_trailer_writer.h"

namespace tamrel {
namespace {

TEST(LipsyncTrailerTest, ReadsTheLevelsAndRefusesBrokenTrailers) {
    std::vector<std::uint8_t> file = {'a', 'u', 'd', 'i', 'o'};
    velkoran::test::append_lipsync_trailer(file, std::vector<std::uint8_t>{0xE4, 0x01});
    EXPECT_EQ(read_lipsync_trailer(file.data(), file.size()), (std::vector<std::uint8_t>{0xE4, 0x01}));

    std::vector<std::uint8_t> only_trailer;
    velkoran::test::append_lipsync_trailer(only_trailer, std::vector<std::uint8_t>{7});
    EXPECT_EQ(read_lipsync_trailer(only_trailer.data(), only_trailer.size()), (std::vector<std::uint8_t>{7}));

    // A declared length larger than the file holds, a length of 65535 and a length of 0 are each
    // refused with an empty result.
    std::vector<std::uint8_t> too_long = {1, 2, 3};
    velkoran::test::append_lipsync_trailer(too_long, std::vector<std::uint8_t>{9}, 5);  // 5 + 4 > 8 bytes
    EXPECT_TRUE(read_lipsync_trailer(too_long.data(), too_long.size()).empty());
    std::vector<std::uint8_t> huge = {1};
    velkoran::test::append_lipsync_trailer(huge, {}, 65535);
    EXPECT_TRUE(read_lipsync_trailer(huge.data(), huge.size()).empty());
    std::vector<std::uint8_t> zero = {1, 2, 3};
    velkoran::test::append_lipsync_trailer(zero, {}, 0);
    EXPECT_TRUE(read_lipsync_trailer(zero.data(), zero.size()).empty());
    // Changing only the final byte breaks the marker the reader checks at the end, so an otherwise
    // valid trailer is refused.
    std::vector<std::uint8_t> wrong_marker = file;
    wrong_marker.back() = 0xFF;
    EXPECT_TRUE(read_lipsync_trailer(wrong_marker.data(), wrong_marker.size()).empty());
    // Three bytes are too few to hold a trailer, and a null pointer with size 0 also gives an
    // empty result.
    const std::uint8_t three[] = {0, 0xFF, 0xFE};
    EXPECT_TRUE(read_lipsync_trailer(three, 3).empty());
    EXPECT_TRUE(read_lipsync_trailer(nullptr, 0).empty());
}

TEST(LipsyncLevelTest, LevelsFollowTimeAtTheSampleRate) {
    const std::vector<std::uint8_t> levels = {0xE4, 0x01};  // 0, 1, 2, 3, 1, 0, 0, 0
    // Each level spans 512 samples, 11.61 ms at 44100 Hz, so the index is ms * 44100 / 512000. For
    // example, 35 ms gives 3.01, index 3, level 3, and 47 ms gives index 4, level 1. 93 ms gives
    // index 8, past the end, so the level is 0, as it is for a negative time.
    const std::pair<int, int> at_44100[] = {{0, 0},  {12, 1}, {24, 2}, {35, 3},
                                            {47, 1}, {93, 0}, {-5, 0}, {100000, 0}};
    for (const auto& [ms, level] : at_44100)
        EXPECT_EQ(lipsync_level_at(levels, ms, 44100), level) << ms;
    // 22050 Hz: each level covers 23.22 ms.
    const std::pair<int, int> at_22050[] = {{12, 0}, {24, 1}, {47, 2}, {70, 3}, {93, 1}};
    for (const auto& [ms, level] : at_22050)
        EXPECT_EQ(lipsync_level_at(levels, ms, 22050), level) << ms;
    // A rate of zero or below falls back to 44100, and an empty level list reads 0.
    EXPECT_EQ(lipsync_level_at(levels, 35, 0), 3) << "no rate: 44100";
    EXPECT_EQ(lipsync_level_at(levels, 35, -7), 3);
    EXPECT_EQ(lipsync_level_at({}, 0, 44100), 0);
}

TEST(LipsyncMouthTest, FramesFollowTheLevelOfTheSpeakingSound) {
    // The singleton is shared, so the fake clock here and the loader below are both cleared at the
    // end of the test.
    SoundManager& sounds = SoundManager::instance();
    std::int64_t now_ms = 0;
    sounds.set_clock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms)); });
    // One level per 11.61 ms: 1 1 1 1 1 1 1 1, then 2, 3, 0.
    std::vector<std::uint8_t> file = {'x'};
    const std::vector<int> levels = {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 0};
    velkoran::test::append_lipsync_trailer(file, velkoran::test::pack_lipsync_levels(levels));
    // Every name loads this same file, so the played speech sound carries the trailer built above.
    sounds.set_loader([&](std::string_view) { return std::optional(file); });
    // Resetting the mouth state first keeps a call counter left by earlier tests from shifting the
    // frames.
    reset_lipsync_mouth_for_testing();
    EXPECT_EQ(lipsync_mouth_frame(), 1) << "nobody speaks";
    sounds.play("speech\\a.wav", false);
    std::vector<int> frames;
    // With the clock held at 0 the level stays 1, and at level 1 the frame alternates by call
    // count in the repeating pattern 2, 1, 1, 2.
    for (int i = 0; i < 8; ++i)
        frames.push_back(lipsync_mouth_frame());
    EXPECT_EQ(frames, (std::vector<int>{2, 1, 1, 2, 2, 1, 1, 2}));
    // 4096000 / 44100 is 92 in integer division, so 93 ms gives index 8.01, the ninth level.
    // Adding 12 ms gives 105 ms, index 9.
    now_ms = 8 * 512000 / 44100 + 1;  // level 2
    EXPECT_EQ(lipsync_mouth_frame(), 3);
    now_ms += 12;  // level 3
    EXPECT_EQ(lipsync_mouth_frame(), 1);
    sounds.play("speech\\a.wav", false);  // from the start, level 1 again: the counter started over
    EXPECT_EQ(lipsync_mouth_frame(sounds), 2);
    sounds.stop_all();
    sounds.set_loader(nullptr);
    sounds.set_clock(nullptr);
}

}  // namespace
}  // namespace tamrel
