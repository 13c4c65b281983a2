// Heroes: the animation set and its paths, frame rates and step cues, showing a frame (equal and unequal
// trailer values, entries without a picture), placement, stopping, pending goals, the saved record and the
// walking step (strides, cadence, arrival, the follower's wait, step sounds).
#include "engines/tamrel/world/hero.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "anim_world.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "format_writers/mult_writer.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Forward slashes become backslashes, a trailing separator on the base is dropped, and exactly one
// backslash joins the parts, so an empty base leaves a leading backslash.
TEST(HeroAnimSet, PathsJoinWithOneBackslash) {
    EXPECT_EQ(join_anim_path("Heroes/Ivan", "stop.mult"), "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(join_anim_path("Heroes\\Ivan\\", "stop.mult"), "Heroes\\Ivan\\stop.mult");
    EXPECT_EQ(join_anim_path("", "a/b.mult"), "\\a\\b.mult");
}

// Each walk direction gets a delay of 1000 / rate ms in integer division. A rate of zero or below,
// or a missing rate, gives 45. Traced: 8 gives 125, 12 gives 83, 1000 gives 1, 2000 gives 0 and 1
// gives 1000. The eighth rate is missing, so it is 45.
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

// Each direction's list is read as (frame, sound) pairs, and a trailing odd value is dropped. At
// most five pairs are kept, so of 13 values only the first ten count, and the fifth pair is (9,
// 10).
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
    // One chunk with four entries: 0 is a 40 x 100 sprite with equal trailer values, 1 is a 41 x
    // 21 sprite with trailer values 10 and 20, 2 is an animation entry of zero size, and 3 is a
    // plain 5 x 5 entry that is not ANIM.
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
    // Declared before resources_, so the directory exists when SetUp opens it.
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

// Unequal trailer values force the scale to 1. The 41 x 21 frame then sits at the feet: left 300 -
// 20 = 280, right 280 + 41, top 400 - 21.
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

// A zero-size entry succeeds but clears has_frame and rect and keeps the file name. A non-ANIM
// entry fails and clears the name. A missing file leaves the previous frame shown, and a missing
// entry fails. frame_count counts chunks and gives 0 for a missing file.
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

// Evicting the file makes the held frame stale; refresh_frame reads it again, as the width of 40
// shows.
TEST_F(HeroFrameTest, RefreshTakesTheFrameAgainAfterTheReaderWentAway) {
    hero_.move_to(resources_, 0, 100, 200, 1.0f);
    ASSERT_TRUE(hero_.frame_current());
    resources_.evict("Heroes/Ivan/stop.mult");
    EXPECT_FALSE(hero_.frame_current());
    hero_.refresh_frame(resources_);
    EXPECT_TRUE(hero_.frame_current());
    EXPECT_EQ(hero_.frame.width, 40);
}

// stop resets every walking field, sets walk_frame back to 1, drops the pending goal and shows
// entry 0 of the stop file.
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
    // Both record widths must round-trip the same fields.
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
        // A nonzero count before load shows that load leaves the hero standing still.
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
        // reset_after_load marks the hero present again and drops the rect and the frame, so they
        // must be shown anew.
        loaded.reset_after_load();
        EXPECT_TRUE(loaded.present);
        EXPECT_EQ(loaded.rect, SceneRect{});
        EXPECT_FALSE(loaded.has_frame);
    }
}

// Heroes walking straight paths under a clock the test sets; the walk mults have four frames whose first
// trailer value (the stride) is 2.5, 0 or 10 points.
class HeroWalkTest : public test::AnimWorld {
  protected:
    void SetUp() override {
        // trailer_x sets the stride a walk frame moves, in path points.
        for (const auto& [base, stride] :
             {std::pair{"Heroes\\Stride25", 2.5f}, std::pair{"Heroes\\Stride0", 0.0f},
              std::pair{"Heroes\\Stride10", 10.0f}}) {
            velkoran::test::HeroAnimSpec spec;
            spec.trailer_x = stride;
            spec.trailer_y = stride;
            game_.hero_anim_set(base, spec);
        }
        test::AnimWorld::SetUp();
    }

    // A hero of the stride's set at the start of a straight path of n points walking in direction d;
    // the frame rates give 100 ms per frame.
    Hero& walker(std::string_view base, std::int32_t n, std::int32_t direction) {
        // The heroes are held by unique_ptr, so the references and leader/follower pointers stay
        // valid when the vector grows; names run h0, h1, and so on.
        Hero& hero = *heroes_.emplace_back(std::make_unique<Hero>("h" + std::to_string(heroes_.size())));
        hero.load_anim_set(resources_, base, 60, std::vector<std::int32_t>(8, 10));
        // x runs down from 1000, so path[0] is the walk's end and the hero starts at path.back(),
        // x = 1001 - n.
        for (std::int32_t i = 0; i < n; ++i)
            hero.path.push_back({1000 - i, 300, direction});
        hero.point_count = n;
        hero.place_at(resources_, perspective_, mask_, hero.path.back().x, hero.path.back().y);
        return hero;
    }
    // With a clock of 0 and speed 100 by default, each call here takes one step.
    void step(Hero& hero, std::uint32_t clock_ms = 0, std::int32_t speed = 100) {
        hero.walk_step(resources_, perspective_, mask_, clock_ms, speed, surfaces_, surface_);
    }

    std::vector<std::unique_ptr<Hero>> heroes_;
    Perspective perspective_;
    SceneMask mask_;  // no depth anywhere: scale 1
    std::vector<std::vector<std::string>> surfaces_;
    std::int32_t surface_ = 0;
};

// Whole points are taken from the stride and the fraction carries over: 2.5 moves 2, then 3 (39,
// 37, 34, 32, 29, 27). Diagonal directions 1 and 7 move less: 2 each for stride 2.5 and 8 each for
// 10. A stride of 0 only cycles the frames.
TEST_F(HeroWalkTest, StridesCarryTheFractionAndShrinkOnDiagonals) {
    struct Case {
        const char* what;
        const char* base;
        std::int32_t direction;
        std::vector<std::int32_t> indices;  // the point index after each step
    };
    const std::vector<Case> cases{
        {"2.5 straight: 2, 3, 2, 3", "Heroes\\Stride25", 0, {37, 34, 32, 29, 27}},
        {"2.5 diagonal: 2 each", "Heroes\\Stride25", 1, {37, 35, 33, 31, 29}},
        {"10 diagonal: 8 each", "Heroes\\Stride10", 7, {31, 23, 15, 7}},
        {"0: treads on the spot", "Heroes\\Stride0", 6, {39, 39, 39, 39, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hero& hero = walker(c.base, 40, c.direction);
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
            step(hero);
            EXPECT_EQ(hero.point_index, c.indices[i]) << "step " << i;
            EXPECT_EQ(hero.x, hero.path[static_cast<std::size_t>(hero.point_index)].x);
            EXPECT_EQ(hero.walk_frame, static_cast<std::int32_t>(i % 4 + 1)) << "frames 1..4 cycle";
            EXPECT_EQ(hero.chunk, hero.walk_frame);
            EXPECT_EQ(hero.mult_name, hero.walk_anims[static_cast<std::size_t>(c.direction)]);
        }
    }
}

// Rate 10 at speed 100 gives a 100 ms interval. last_step_ms advances by whole intervals from the
// first step, so it ends at 5900 rather than at a frame time.
TEST_F(HeroWalkTest, OneStepPerIntervalWithASteadyCadence) {
    Hero& hero = walker("Heroes\\Stride0", 40, 0);
    std::vector<std::uint32_t> step_times;
    std::uint32_t now = 5000;
    for (; now < 6000; now += 16) {
        const std::uint32_t before = hero.last_step_ms;
        step(hero, now);
        if (hero.last_step_ms != before) step_times.push_back(now);
    }
    // The first call steps (no step yet); then one every 100 ms on the steady cadence, never a frame late
    // by more than one frame and never two in a frame.
    ASSERT_EQ(step_times.size(), 10u);
    for (std::size_t i = 0; i < step_times.size(); ++i) {
        EXPECT_GE(step_times[i], 5000 + 100 * i);
        EXPECT_LT(step_times[i], 5000 + 100 * i + 16);
    }
    EXPECT_EQ(hero.last_step_ms, 5900u) << "the cadence, not the frame times";

    // After a pause of more than two intervals the next call steps at once and the cadence starts there.
    now += 1000;
    // The gap of more than two intervals makes the cadence restart at this call.
    step(hero, now);
    EXPECT_EQ(hero.last_step_ms, now);
    step(hero, now + 99);
    EXPECT_EQ(hero.last_step_ms, now);

    // Speed 200 halves the interval; speed 0 counts as 1 (a hundredfold interval).
    Hero& fast = walker("Heroes\\Stride0", 40, 0);
    // Speed 200 gives 50 ms, so 1049 is too early and 1050 steps.
    step(fast, 1000, 200);
    step(fast, 1049, 200);
    EXPECT_EQ(fast.last_step_ms, 1000u);
    step(fast, 1050, 200);
    EXPECT_EQ(fast.last_step_ms, 1050u);
    Hero& slow = walker("Heroes\\Stride0", 40, 0);
    // Speed 0 is taken as 1, giving 10000 ms.
    step(slow, 20000, 0);
    step(slow, 29999, 0);
    EXPECT_EQ(slow.last_step_ms, 20000u);
    step(slow, 30000, 0);
    EXPECT_EQ(slow.last_step_ms, 30000u);
}

// Stride 10 over 4 points finishes in one step and keeps the path. With follow the hero snaps to
// the end and shows the stop frame. Without it the hero stays at its start, x 997, on walk chunk
// 1.
TEST_F(HeroWalkTest, ArrivalWithAndWithoutFollow) {
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        Hero& hero = walker("Heroes\\Stride10", 4, 0);
        hero.follow = follow;
        step(hero);
        EXPECT_EQ(hero.point_count, 0);
        EXPECT_EQ(hero.point_index, 0);
        EXPECT_EQ(hero.path.size(), 4u) << "the path stays";
        if (follow) {
            EXPECT_EQ(hero.x, 1000) << "exactly on the path's end";
            EXPECT_EQ(hero.mult_name, hero.stop_anim);
        } else {
            EXPECT_EQ(hero.x, 997) << "where the walk left it";
            EXPECT_EQ(hero.mult_name, hero.walk_anims[0]);
            EXPECT_EQ(hero.chunk, 1);
        }
        step(hero);
        EXPECT_EQ(hero.point_count, 0) << "an idle hero does not walk";
    }

    // A path that does not hold the index any more stops the hero.
    Hero& broken = walker("Heroes\\Stride25", 10, 0);
    broken.path.resize(3);
    step(broken);
    EXPECT_EQ(broken.point_count, 0);
    EXPECT_TRUE(broken.path.empty());
    EXPECT_EQ(broken.mult_name, broken.stop_anim);
}

// The follower waits until its 420-point path exceeds the leader's remaining index by more than
// 200 at scale 1. The leader descends 299, 289 and on to 219, where 420 - 219 = 201 passes the
// limit, and the follower takes its first 10-point step to 409.
TEST_F(HeroWalkTest, AFollowerStartsWhenItsPathIsLongerByMoreThan200TimesItsScale) {
    Hero& leader = walker("Heroes\\Stride10", 300, 0);
    Hero& follower = walker("Heroes\\Stride10", 420, 0);
    follower.leader = &leader;
    leader.follower = &follower;
    step(follower);
    EXPECT_EQ(follower.point_index, 0) << "the leader has not started";
    std::int32_t leader_index_at_start = -1;
    for (int i = 0; i < 40 && leader_index_at_start < 0; ++i) {
        step(leader);
        step(follower);
        if (follower.point_index != 0) leader_index_at_start = leader.point_index;
    }
    // 420 - the leader's index must pass 200: at 219 it does.
    EXPECT_EQ(leader_index_at_start, 219);
    EXPECT_EQ(follower.point_index, 409);
}

TEST_F(HeroWalkTest, StepSoundsPlayOnTheirFramesFromTheCurrentSurface) {
    Hero& hero = walker("Heroes\\Stride0", 40, 2);
    std::vector<std::vector<std::int32_t>> cues(8);
    // Pairs (3, 1) and (5, 0): frame 3 plays sound 1, and frame 5 never comes because the frames
    // cycle 1..4.
    cues[2] = {3, 1, 5, 0};
    hero.set_step_cues(cues);
    // Surface 1 has a sound at index 1; surface 0 has only index 0.
    surfaces_ = {{"Sound\\ef_loop.wav"}, {"", "Sound\\ef_knock.wav"}};
    surface_ = 1;
    std::vector<std::int32_t> plays;
    for (int i = 0; i < 8; ++i) {
        step(hero);
        plays.push_back(audio_.count("play"));
    }
    // Frames 1, 2, 3, 4, 1, 2, 3, 4: the cue of frame 3 plays sound 1 of surface 1.
    EXPECT_EQ(plays, (std::vector<std::int32_t>{0, 0, 1, 1, 1, 1, 2, 2}));
    EXPECT_GE(sounds_.find_slot("Sound\\ef_knock.wav"), 0);

    // Surface 0 has no sound 1, a surface past the list has nothing: silence, no fault.
    for (const std::int32_t surface : {0, 5, -1}) {
        surface_ = surface;
        for (int i = 0; i < 4; ++i)
            step(hero);
    }
    EXPECT_EQ(audio_.count("play"), 2);
}

}  // namespace
}  // namespace tamrel
