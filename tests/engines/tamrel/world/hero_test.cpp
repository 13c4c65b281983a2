// Heroes: the animation set and its paths, frame rates and step cues, showing a frame (equal and unequal
// trailer values, entries without a picture), placement, stopping, pending goals and the saved record.
#include "engines/tamrel/world/hero.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/mult_writer.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

TEST(HeroAnimSet, PathsJoinWithOneBackslash) {
    EXPECT_EQ(join_anim_path("Heroes/Ivan", "stop.mult"), "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(join_anim_path("Heroes\\Ivan\\", "stop.mult"), "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(join_anim_path("", "a/b.mult"), "\\a\\b.mult");
}

TEST(HeroAnimSet, DelaysComeFromFrameRates) {
    ResourceManager resources;
    Hero hero("Ivan");
    hero.load_anim_set(resources, "Heroes/Ivan", 90, {0, 8, 12, -3, 1000, 2000, 1});
    EXPECT_EQ(hero.stop_anim, "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(hero.walk_anims[0], "Heroes\\Ivan\\walk0.mult");
    EXPECT_EQ(hero.walk_anims[7], "Heroes\\Ivan\\walk7.mult");
    const std::array<std::int32_t, 8> expected{45, 125, 83, 45, 1, 0, 1000, 45};
    EXPECT_EQ(hero.frame_delay_ms, expected);
    EXPECT_EQ(hero.radius, 90);
}

TEST(HeroAnimSet, StepCuesTakeWholePairsUpToFive) {
    Hero hero("Ivan");
    std::vector<std::vector<std::int32_t>> lists(8);
    lists[0] = {3, 1, 7};
    lists[1] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    hero.set_step_cues(lists);
    EXPECT_EQ(hero.step_cue_count[0], 1);
    EXPECT_EQ(hero.step_cues[0][0], (StepCue{3, 1}));
    EXPECT_EQ(hero.step_cue_count[1], 5);
    EXPECT_EQ(hero.step_cues[1][4], (StepCue{9, 10}));
    EXPECT_EQ(hero.step_cue_count[2], 0);
}

class HeroFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MultFileWriter stop;
        const std::int32_t chunk = stop.add_chunk();
        stop.add_entry(chunk, MultEntrySpec::sprite("stand", 40, 100));                // equal trailer values
        stop.add_entry(chunk, MultEntrySpec::sprite("turned", 41, 21, 10.0f, 20.0f));  // unequal
        stop.add_entry(chunk, MultEntrySpec::anim("empty", 0, 0, {}));
        MultEntrySpec words = MultEntrySpec::plain("words", {"1"});
        words.width = 5;
        words.height = 5;
        stop.add_entry(chunk, words);
        const std::vector<std::uint8_t> bytes = stop.build();
        dir_.write("Heroes/Ivan/stop.mult", std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(resources_.open(dir_.path()));
        hero_.load_anim_set(resources_, "Heroes/Ivan", 60, {});
    }

    velkoran::test::LogRecorder log_;
    velkoran::test::TempDir dir_{"velkoran-heroes"};
    ResourceManager resources_;
    Hero hero_{"Ivan"};
};

TEST_F(HeroFrameTest, EqualTrailerValuesStandOnTheFeetPointScaled) {
    hero_.move_to(resources_, 7, 300, 400, 0.5f);
    ASSERT_TRUE(hero_.has_frame);
    EXPECT_TRUE(hero_.frame_current());
    EXPECT_EQ(hero_.mult_name, "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(hero_.z, 7);
    EXPECT_EQ(hero_.rect, (SceneRect{290, 350, 310, 400}));
    hero_.update_rect(800, 600);
    EXPECT_EQ(hero_.rect, (SceneRect{290, 350, 310, 400})) << "the reference area changes nothing here";
}

TEST_F(HeroFrameTest, UnequalTrailerValuesIgnoreTheScaleAndUseTheReferenceArea) {
    hero_.x = 300;
    hero_.y = 400;
    hero_.scale = 0.5f;
    ASSERT_TRUE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 1));
    EXPECT_EQ(hero_.scale, 1.0f);
    EXPECT_EQ(hero_.rect, (SceneRect{280, 379, 321, 400})) << "without a reference area: at the feet";
    hero_.update_rect(800, 600);
    // left = 400 + 10 - 20 + 0.5, top = 300 - 20 - 11 + 0.5
    EXPECT_EQ(hero_.rect, (SceneRect{390, 269, 431, 290}));
}

TEST_F(HeroFrameTest, EntriesWithoutAPictureAndMissingFiles) {
    ASSERT_TRUE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 0));
    EXPECT_TRUE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 2)) << "zero size";
    EXPECT_FALSE(hero_.has_frame);
    EXPECT_EQ(hero_.rect, SceneRect{});
    EXPECT_EQ(hero_.mult_name, "Heroes\\Ivan\\stop.mult");

    EXPECT_FALSE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 3)) << "not ANIM";
    EXPECT_FALSE(hero_.has_frame);
    EXPECT_TRUE(hero_.mult_name.empty());

    ASSERT_TRUE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 0));
    EXPECT_FALSE(hero_.set_frame(resources_, "Heroes/Ivan/walk3.mult", 1, 0)) << "missing file";
    EXPECT_TRUE(hero_.has_frame) << "a missing file changes nothing";
    EXPECT_FALSE(hero_.set_frame(resources_, "Heroes/Ivan/stop.mult", 1, 9)) << "missing entry";
    EXPECT_EQ(hero_.frame_count(resources_, "Heroes/Ivan/stop.mult"), 1) << "a frame is a chunk";
    EXPECT_EQ(hero_.frame_count(resources_, "Heroes/Ivan/walk0.mult"), 0);
}

TEST_F(HeroFrameTest, RefreshTakesTheFrameAgainAfterTheReaderWentAway) {
    hero_.move_to(resources_, 0, 100, 200, 1.0f);
    ASSERT_TRUE(hero_.frame_current());
    resources_.evict("Heroes/Ivan/stop.mult");
    EXPECT_FALSE(hero_.frame_current());
    hero_.refresh_frame(resources_);
    EXPECT_TRUE(hero_.frame_current());
    EXPECT_EQ(hero_.frame.width, 40);
}

TEST_F(HeroFrameTest, StoppingClearsTheWalkAndShowsTheStopFrame) {
    hero_.path = {{1, 2, 3}, {4, 5, 6}};
    hero_.point_count = 2;
    hero_.point_index = 1;
    hero_.step_fraction = 0.5f;
    hero_.last_step_ms = 99;
    hero_.walk_frame = 4;
    hero_.set_pending_goal("Masha", 10, 20);
    hero_.stop(resources_);
    EXPECT_TRUE(hero_.path.empty());
    EXPECT_EQ(hero_.point_count, 0);
    EXPECT_EQ(hero_.point_index, 0);
    EXPECT_EQ(hero_.step_fraction, 0.0f);
    EXPECT_EQ(hero_.last_step_ms, 0u);
    EXPECT_EQ(hero_.walk_frame, 1);
    EXPECT_FALSE(hero_.take_pending_goal());
    EXPECT_TRUE(hero_.has_frame);
    EXPECT_EQ(hero_.entry, 0);

    hero_.set_pending_goal("Masha", 10, 20);
    const std::optional<Hero::PendingGoal> goal = hero_.take_pending_goal();
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->name, "Masha");
    EXPECT_EQ(goal->x, 10);
    EXPECT_EQ(goal->y, 20);
    EXPECT_FALSE(hero_.take_pending_goal()) << "taken once";
}

TEST(HeroRecord, RoundTripThroughAStream) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        ResourceManager resources;
        Hero hero("Ivan");
        hero.load_anim_set(resources, "Heroes/Ivan", 70, {10, 20});
        std::vector<std::vector<std::int32_t>> lists(8);
        lists[3] = {2, 1, 6, 2};
        hero.set_step_cues(lists);
        hero.rect = {1, 2, 3, 4};
        hero.z = 5;
        hero.cursor = 6;
        hero.present = false;
        hero.mult_name = "Heroes\\Ivan\\walk2.mult";
        hero.chunk = 1;
        hero.entry = 3;
        hero.scale = 0.75f;
        hero.scene = "Izba";
        hero.x = 321;
        hero.y = 456;
        velkoran::test::MemoryWriteStream out;
        hero.save(out, wide);

        velkoran::test::MemoryReadStream in(out.bytes);
        Hero loaded("");
        loaded.point_count = 3;
        loaded.load(in, wide);
        EXPECT_EQ(loaded.name, "Ivan");
        EXPECT_EQ(loaded.rect, hero.rect);
        EXPECT_EQ(loaded.z, 5);
        EXPECT_EQ(loaded.cursor, 6);
        EXPECT_FALSE(loaded.present);
        EXPECT_EQ(loaded.mult_name, hero.mult_name);
        EXPECT_EQ(loaded.entry, 3);
        EXPECT_EQ(loaded.scale, 0.75f);
        EXPECT_EQ(loaded.radius, 70);
        EXPECT_EQ(loaded.stop_anim, hero.stop_anim);
        EXPECT_EQ(loaded.walk_anims, hero.walk_anims);
        EXPECT_EQ(loaded.frame_delay_ms, hero.frame_delay_ms);
        EXPECT_EQ(loaded.scene, "Izba");
        EXPECT_EQ(loaded.x, 321);
        EXPECT_EQ(loaded.y, 456);
        EXPECT_EQ(loaded.step_cue_count, hero.step_cue_count);
        EXPECT_EQ(loaded.step_cues, hero.step_cues);
        EXPECT_EQ(loaded.point_count, 0) << "a loaded hero stands still";
        loaded.reset_after_load();
        EXPECT_TRUE(loaded.present);
        EXPECT_EQ(loaded.rect, SceneRect{});
        EXPECT_FALSE(loaded.has_frame);
    }
}

}  // namespace
}  // namespace tamrel
