// Animation objects: the frame cadence, frames applied to the sprites they name, loops and ends with
// their completion call, the cues (z changes, sounds, looped sounds, lip-synced speech), stop, pause,
// speech skipping, release, the mult and script switches, entry numbers and the saved record.
#include "engines/tamrel/world/anim_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using test::kWalkMult;
using velkoran::LogLevel;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Builds one FrameCue field by field, with value defaulting to 0. In these tests mode -1 and -3
// are expected to log a ChangeZ that sets the named sprite's z to value, 0 plays text as a sound,
// -10 plays it looped, -12 is expected to be warned of as unknown, and a positive mode starts
// lip-synced speech for the named sprite.
FrameCue cue(std::int32_t frame, std::int32_t mode, std::string name, std::string text,
             std::int32_t value = 0) {
    FrameCue made;
    made.frame = frame;
    made.mode = mode;
    made.name = std::move(name);
    made.text = std::move(text);
    made.value = value;
    return made;
}

// Wraps the cues in a fresh DialogScript held by shared_ptr, so the animation it is passed to
// shares ownership of the list.
std::shared_ptr<DialogScript> cues(std::vector<FrameCue> list) {
    auto script = std::make_shared<DialogScript>();
    script->cues = std::move(list);
    return script;
}

// The registry_, resources_, sounds_, audio_, log_ and game_ members the tests use are not
// declared here, so they come from test::AnimWorld; the fixture adds one animation and a host that
// records completion calls.
class AnimObjectTest : public test::AnimWorld {
  protected:
    // An animation over the walk mult at 10 fps (100 ms).
    AnimObject& make(std::shared_ptr<DialogScript> script = nullptr, std::int32_t fps = 10,
                     std::string_view path = kWalkMult) {
        // Re-initialises the same anim_ each time, so a test that calls make twice replaces the
        // first animation rather than making a second; the name "a" is the one the expected log
        // lines quote.
        anim_.init("a", path, fps, std::move(script), resources_);
        return anim_;
    }
    // Ticks with now = 0 (a step each) and gives the frame each step applied to "left".
    std::vector<std::int32_t> steps(int count) {
        // One entry per tick: the frame "left" shows afterwards, or 0 when the tick applied
        // nothing.
        std::vector<std::int32_t> applied;
        for (int i = 0; i < count; ++i) {
            // Resetting "left" to frame 0 before each tick makes a tick that applies nothing read
            // back as 0, so it cannot be mistaken for a repeat of the previous frame.
            registry_.SetObjectMultFrame(resources_, nullptr, "left", 0, kWalkMult, 0);  // 0: nothing applied
            // host_ is passed so completion calls land in host_.calls, which several tests
            // compare.
            tick(anim_, 0, &host_);
            applied.push_back(shown("left"));
        }
        return applied;
    }

    AnimObject anim_;
    test::RecordingDialogHost host_;
};

TEST(AnimObjectFps, IntervalIsIntegerMillisecondsAndZeroOutsideOneToAThousand) {
    // interval_for_fps truncates 1000 / fps: 12 gives 83 (83.3), 3 gives 333, and 1 and 1000 are
    // the two ends; 0, negatives and 1001 answer 0, which elsewhere marks an animation with no
    // frame cadence of its own.
    const std::pair<std::int32_t, std::int32_t> rows[] = {{12, 83},  {3, 333}, {1, 1000}, {1000, 1},
                                                          {10, 100}, {0, 0},   {-5, 0},   {1001, 0}};
    for (const auto& [fps, interval] : rows)
        EXPECT_EQ(AnimObject::interval_for_fps(fps), interval) << fps;
}

TEST_F(AnimObjectTest, StepsKeepTheirCadenceAndResynchroniseAfterAStall) {
    AnimObject& anim = make();
    // Started without a loop, from frame 1 to the file's last frame.
    anim.start(1, -1, false, std::nullopt, false);
    std::vector<std::uint32_t> stepped_at;
    // Trace at 100 ms: 1000 steps at once, 1050 is early, 1100 steps, 1150 is early, 1450 steps
    // once after the stall and takes 1450 as its base, so 1500 and 1549 are early and 1550 steps;
    // there is no burst of catch-up steps.
    for (const std::uint32_t now : {1000u, 1050u, 1100u, 1150u, 1450u, 1500u, 1549u, 1550u}) {
        const std::int32_t before = anim.frame;
        tick(anim, now);
        if (anim.frame != before) stepped_at.push_back(now);
    }
    // Four steps from frame 1 leave frame 5, and last_step holds the time of the last one.
    EXPECT_EQ(stepped_at, (std::vector<std::uint32_t>{1000, 1100, 1450, 1550}));
    EXPECT_EQ(anim.last_step, 1550u);
    EXPECT_EQ(anim.frame, 5);
}

// The time an animation names to its next step is the first tick that steps it: a loop asleep until then
// misses no frame and wakes for none.
TEST_F(AnimObjectTest, TheTimeToTheNextStepIsTheFirstTickThatStepsIt) {
    AnimObject& anim = make();
    anim.start(1, -1, true, std::nullopt, false);
    // Nothing has stepped yet, so the first step is due immediately.
    EXPECT_EQ(anim.ms_to_next_step(1000), std::optional<std::uint32_t>(0)) << "the first step is due at once";
    std::uint32_t now = 1000;
    tick(anim, now);
    // Asked at once and later in the interval; the last across the clock's wrap.
    for (const std::uint32_t asked_after : {0u, 7u, 99u, 0u}) {
        const std::optional<std::uint32_t> due = anim.ms_to_next_step(now + asked_after);
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, 100 - asked_after);
        const std::int32_t before = anim.frame;
        // One millisecond before the named time must not step, and the named time itself must, so
        // the answer is neither early nor late.
        tick(anim, now + asked_after + *due - 1);
        EXPECT_EQ(anim.frame, before) << "not a millisecond before";
        tick(anim, now + asked_after + *due);
        EXPECT_NE(anim.frame, before);
        now += asked_after + *due;
        if (asked_after == 99u) {
            // 0xFFFFFFC0 plus 100 wraps to 36, so a due of 100 here shows the elapsed time is
            // taken as an unsigned difference across the wrap.
            anim.last_step = 0xFFFFFFC0u;  // 64 ms before the wrap
            now = anim.last_step;
        }
    }
}

// What acts at every tick asks for every tick; what waits for nothing but the player or a start asks for
// none.
TEST_F(AnimObjectTest, AnimationsThatFollowSoundOrAPlayerNameNoTimeOfTheirOwn) {
    // One state per row: a name, a lambda that puts a playing animation into it, and the expected
    // answer of ms_to_next_step.
    struct Row {
        const char* state;
        std::function<void(AnimObject&)> make_so;
        std::optional<std::uint32_t> due;
    };
    // nullopt means the animation needs no tick until something outside it changes; 0 means it
    // must be ticked every time, as it follows sound, a speaker, a dialog's lines or a file still
    // to be opened.
    const Row rows[] = {
        {"stopped", [](AnimObject& a) { a.stop(); }, std::nullopt},
        {"paused", [](AnimObject& a) { a.set_paused(true); }, std::nullopt},
        {"a talk following its sound", [](AnimObject& a) { a.talk_synced = true; }, 0},
        {"a lip-synced speech", [](AnimObject& a) { a.speaker = "left"; }, 0},
        {"a dialog playing its lines", [](AnimObject& a) { a.frame_interval = 0; }, 0},
        {"a dialog's answers waiting for the player",
         [](AnimObject& a) {
             a.frame_interval = 0;
             // A dialog animation (frame_interval 0) with a choice start set is waiting on the
             // player's answer, so it names no time.
             a.choice_start = 2;
         },
         std::nullopt},
        {"its file not open yet", [](AnimObject& a) { a.reader.reset(); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        AnimObject anim;
        anim.init("a", kWalkMult, 10, nullptr, resources_);
        anim.start(1, -1, true, std::nullopt, false);
        tick(anim, 1000);
        // The baseline: stepped at 1000 with a 100 ms interval, so at 1010 the next step is 90 ms
        // away.
        ASSERT_EQ(anim.ms_to_next_step(1010), std::optional<std::uint32_t>(90)) << "playing on its own";
        row.make_so(anim);
        EXPECT_EQ(anim.ms_to_next_step(1010), row.due);
    }
}

TEST_F(AnimObjectTest, FramesGoToTheNamedSpritesAndTheMirrorTargetToo) {
    AnimObject& anim = make();
    // A third sprite to receive the mirror's frame alongside the two entry sprites.
    ASSERT_TRUE(registry_.add_visible("shadow", 0, 30, true));
    anim.mirror_entry = "right";
    // The frame applied to the mirror entry "right" is expected to be shown on "shadow" as well.
    anim.mirror_target = "shadow";
    anim.start(3, -1, false, std::nullopt, false);
    tick(anim, 0);
    EXPECT_EQ(shown("left"), 3);
    EXPECT_EQ(shown("right"), 3);
    EXPECT_EQ(shown("shadow"), 3);
    auto* shadow = dynamic_cast<VisibleObject*>(registry_.find("shadow"));
    // entry 1 is the mirrored entry's index, not that of "left".
    EXPECT_EQ(shadow->entry, 1) << "the mirror shows the mirrored entry";
    // With -1 as the last frame, last_frame is taken from the file's chunk count.
    EXPECT_EQ(anim.last_frame, test::kWalkChunks);
    // The animation moves on to frame 4 once it has applied frame 3.
    EXPECT_EQ(anim.frame, 4);
}

// An animation keeps what its entries' names found and what its file's reader is from step to step; a
// change of the scene or of the resource cache between two steps sends the next frame where a fresh
// lookup would.
TEST_F(AnimObjectTest, AStepAfterTheSceneChangedFindsItsSpritesAnew) {
    struct Row {
        const char* change;
        // Changes the world; answers the sprite that must show the next frame as "left".
        std::function<VisibleObject*(SceneRegistry&, ResourceManager&)> apply;
        // Before the first step, when set.
        std::function<void(SceneRegistry&)> prepare;
    };
    // Static so its address, kept by the registry as current_level, stays valid after the row
    // lambdas return.
    static LevelRecord other_level;
    // Answers the object just added, the last in the registry's list.
    const auto add = [](SceneRegistry& registry, const char* name) {
        registry.add_visible(name, 0, 5, true);
        return dynamic_cast<VisibleObject*>(registry.objects.back().get());
    };
    const Row rows[] = {
        {"the sprite goes and another of its name comes",
         [&](SceneRegistry& registry, ResourceManager&) {
             // Adding "right" before "LEFT" puts the new sprite at a different place in the list
             // than the old "left", and its upper-case name must still match the entry named
             // "left".
             registry.clear_for_load();
             add(registry, "right");
             return add(registry, "LEFT");
         },
         {}},
        {"another level with a sprite of that name",
         [&](SceneRegistry& registry, ResourceManager&) {
             // prepare put a level-owned "left" on other_level, so once that level is current
             // find("left") answers that sprite.
             registry.current_level = &other_level;
             return dynamic_cast<VisibleObject*>(registry.find("left"));
         },
         [](SceneRegistry& registry) {
             auto sprite = std::make_unique<VisibleObject>("left", 0, 5, true);
             registry.add_level_object(std::move(sprite), &other_level);
         }},
        {"the file leaves the cache",
         [](SceneRegistry& registry, ResourceManager& resources) {
             // After eviction a fresh load_mult yields the reader the next step is expected to
             // use, so keeping the old one would fail the reader check below.
             resources.evict(kWalkMult);
             return dynamic_cast<VisibleObject*>(registry.find("left"));
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        // Each row starts from an emptied registry with no current level and its own "left" and
        // "right".
        registry_.clear_for_load();
        registry_.current_level = nullptr;
        ASSERT_TRUE(registry_.add_visible("left", 0, 10, true));
        ASSERT_TRUE(registry_.add_visible("right", 0, 20, true));
        if (row.prepare) row.prepare(registry_);
        make().start(1, -1, true, std::nullopt, false);
        tick(anim_, 0);
        // The first step applies frame 1 to the original "left".
        ASSERT_EQ(shown("left"), 1);

        VisibleObject* expected = row.apply(registry_, resources_);
        ASSERT_NE(expected, nullptr);
        tick(anim_, 0);
        // The second step's frame lands on the sprite the changed world answers, from the file's
        // current reader; width 2 is the width the walk mult's frames are expected to have.
        EXPECT_EQ(expected->chunk, 2);
        EXPECT_TRUE(expected->frame_current());
        EXPECT_EQ(expected->reader.lock(), resources_.load_mult(kWalkMult));
        EXPECT_EQ(expected->frame.width, 2);
    }
}

TEST_F(AnimObjectTest, ALoopRestartsAtOneWhateverTheFirstFrame) {
    // Loops over 5..8 from a first frame of 5.
    make().start(5, 8, true, std::nullopt, false);
    // After 8 the loop goes back to frame 1, not to the first frame 5.
    EXPECT_EQ(steps(12), (std::vector<std::int32_t>{5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(anim_.running);
    // A looping animation never reaches its end, so no completion is called.
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(AnimObjectTest, TheEndStopsAndCallsTheCompletionWithOrWithoutAHandler) {
    // Runs from frame 12 to the file's last frame, 14 per the expected steps, with a completion
    // named "Done".
    make().start(12, -1, false, "Done", false);
    // The completion name is kept with the Click_ prefix added.
    EXPECT_EQ(anim_.completion, "Click_Done");
    // The third tick applies 14, then ends the animation and calls the completion.
    EXPECT_EQ(steps(3), (std::vector<std::int32_t>{12, 13, 14}));
    EXPECT_FALSE(anim_.running);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"Click_Done"}));
    // stop returns the next frame the animation would have shown, here one past the last.
    EXPECT_EQ(anim_.stop(), 15) << "the frame after the last one";

    anim_.start(13, 14, false, "", false);
    EXPECT_TRUE(anim_.completion.empty());
    // 13 and 14 are applied, and the third tick ends the run.
    steps(3);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"Click_Done", ""}))
        << "an empty name resumes the script";
    EXPECT_EQ(steps(2), (std::vector<std::int32_t>{0, 0})) << "a stopped animation applies nothing";
}

TEST_F(AnimObjectTest, ALastFrameBeyondTheFileRunsOnWithNothingApplied) {
    make().start(13, 16, false, std::nullopt, false);
    // Frames past the file's 14 chunks still take their ticks but apply nothing: 15 shows as 0 and
    // the run goes on.
    EXPECT_EQ(steps(3), (std::vector<std::int32_t>{13, 14, 0}));
    EXPECT_TRUE(anim_.running);
    // Frame 16, the given last frame, applies nothing and ends the run.
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(anim_.running);
}

TEST_F(AnimObjectTest, CuesChangeZAndPlaySoundsByMode) {
    // Frame 2 sets right's z and plays a sound; frame 3 plays a looped sound and has an unknown
    // mode; frame 4 targets a sprite that does not exist.
    make(cues({cue(2, -1, "right", "", 99), cue(2, 0, "", "Sound\\ef_knock.wav"),
               cue(3, -10, "", "Sound\\ef_loop.wav"), cue(3, -12, "", "Sound/EF_KNOCK.wav"),
               cue(4, -3, "nobody", "", 5)}))
        .start(1, -1, false, std::nullopt, false);
    steps(1);
    // Frame 1 has no cue, so right still has its z of 20.
    EXPECT_EQ(registry_.find("right")->z, 20);
    steps(1);
    EXPECT_EQ(registry_.find("right")->z, 99);
    EXPECT_TRUE(
        log_.contains(LogLevel::Info, "AnimObject::process_frame_cues: a frame=2 ChangeZ right z=99"));
    EXPECT_TRUE(sounds_.is_playing("Sound\\ef_knock.wav"));
    steps(1);
    // The looped cue holds a mixer slot marked as looping.
    const int loop_slot = sounds_.find_slot("Sound\\ef_loop.wav");
    ASSERT_GE(loop_slot, 0);
    EXPECT_TRUE(sounds_.slot(loop_slot).loop);
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "AnimObject::process_frame_cues: a frame=3 unknown cue mode=-12"));
    steps(1);
    EXPECT_TRUE(
        log_.contains(LogLevel::Info, "AnimObject::process_frame_cues: a frame=4 ChangeZ nobody z=5"));
}

TEST_F(AnimObjectTest, TheEndStopsLoopedSoundsAndLeavesPlainOnesPlaying) {
    // Both cues are on frame 1, while the run itself starts at the file's last frame 13.
    make(cues({cue(1, 0, "", "Sound\\ef_knock.wav"), cue(1, -10, "", "Sound\\ef_loop.wav")}))
        .start(13, -1, false, std::nullopt, false);
    // Jumping to frame 1 fires its cues on the next step.
    anim_.frame = 1;
    steps(1);
    // Jumping to 14, the last frame, makes the next step end the run.
    anim_.frame = 14;
    steps(1);
    EXPECT_FALSE(anim_.running);
    EXPECT_TRUE(sounds_.is_playing("Sound\\ef_knock.wav"));
    // At the end only the looped cue sound is stopped.
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_loop.wav"));
}

TEST_F(AnimObjectTest, StopPauseAndReleaseActOnTheCueSoundsTheyOwn) {
    make(cues({cue(1, 0, "", "Sound\\ef_knock.wav"), cue(1, -10, "", "Sound\\ef_loop.wav")}))
        .start(1, -1, false, std::nullopt, false);
    steps(1);
    // Pausing pauses every cue sound the animation started, plain and looped alike.
    anim_.set_paused(true);
    EXPECT_TRUE(anim_.paused);
    for (const char* name : {"Sound\\ef_knock.wav", "Sound\\ef_loop.wav"})
        EXPECT_TRUE(sounds_.slot(sounds_.find_slot(name)).paused) << name;
    // A paused tick applies nothing and leaves the frame at 2.
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{0})) << "a paused animation stays";
    EXPECT_EQ(anim_.frame, 2);
    anim_.set_paused(false);
    // Unpausing resumes the cue sounds.
    EXPECT_FALSE(sounds_.slot(sounds_.find_slot("Sound\\ef_loop.wav")).paused);

    // stop returns 2, the frame that would have come next, and stops only the looped sound.
    EXPECT_EQ(anim_.stop(), 2);
    EXPECT_FALSE(anim_.running);
    EXPECT_TRUE(sounds_.is_playing("Sound\\ef_knock.wav"));
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_loop.wav"));
    anim_.set_paused(true);
    // set_paused has no effect on a stopped animation.
    EXPECT_FALSE(anim_.paused) << "only a running animation pauses";

    anim_.start(1, -1, false, std::nullopt, false);
    steps(1);
    // The reader's generation before release, to show that release drops the decoded file.
    const std::uint32_t generation = anim_.reader->generation();
    anim_.release();
    // release stops every cue sound and drops the reader's data but leaves the run going.
    EXPECT_TRUE(anim_.running) << "release keeps the running state";
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_knock.wav"));
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_loop.wav"));
    EXPECT_NE(anim_.reader->generation(), generation);
    // The next step reads the file again and applies frame 2 as usual.
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{2})) << "the file is read again";
}

// {frame 10, mode 12}: 10, 11, 12 once, then back to 10, then the mouth's level picks 10..12 while
// the speech plays (only the speaker's sprite follows), then 13.
TEST_F(AnimObjectTest, AThreeFrameLipSyncFollowsTheMouthUntilTheSpeechEnds) {
    make(cues({cue(10, 12, "left", "Sound\\hello.wav"), cue(11, 3, "right", "Sound\\hello.wav")}))
        .start(9, -1, false, "Done", false);
    EXPECT_EQ(steps(5), (std::vector<std::int32_t>{9, 10, 11, 12, 10}));
    EXPECT_EQ(anim_.speaker, "left");
    EXPECT_TRUE(anim_.lipsync_looping);
    EXPECT_TRUE(log_.contains(LogLevel::Info, "AnimObject::process_frame_cues: a frame=10 lipsync cue"));
    // The second speech cue, at frame 11, is expected to be ignored: the sound's slot is the
    // single lip-sync slot the first cue took.
    EXPECT_EQ(sounds_.find_slot("Sound\\hello.wav"), sounds_.lipsync_slot())
        << "played once, second cue ignored";
    // Looping back to 10 moves only the speaker "left"; "right" stays at 12, where the segment
    // ended.
    EXPECT_EQ(shown("right"), 12) << "only the speaker follows the looped segment";

    // Per the comments on these values, audio time 100 gives mouth level 2 and so the third frame
    // of the segment, 12; 500 gives level 0 and frame 10.
    audio_.now_ms = 100;  // mouth level 2: frame 3 of the segment
    EXPECT_EQ(steps(2), (std::vector<std::int32_t>{12, 12}));
    audio_.now_ms = 500;  // level 0: frame 1
    EXPECT_EQ(steps(2), (std::vector<std::int32_t>{10, 10}));
    EXPECT_EQ(shown("right"), 12);

    // Once the speech ends the run continues past the segment to 13 and 14, then ends and calls
    // the completion.
    end_sound("Sound\\hello.wav");
    EXPECT_EQ(steps(2), (std::vector<std::int32_t>{13, 14}));
    EXPECT_EQ(shown("right"), 14) << "every sprite follows again";
    EXPECT_TRUE(anim_.speaker.empty());
    EXPECT_FALSE(anim_.lipsync_looping);
    EXPECT_FALSE(anim_.running);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"Click_Done"}));
}

TEST_F(AnimObjectTest, ALongerSegmentRepeatsAndTheEndWaitsForTheSpeech) {
    // Here the run's last frame, 12, is also the segment's end.
    make(cues({cue(10, 12, "left", "Sound\\hello.wav")})).start(10, 12, false, std::nullopt, false);
    EXPECT_EQ(steps(7), (std::vector<std::int32_t>{10, 11, 12, 10, 12, 12, 12}))
        << "ends at its last frame, waits there for the speech";
    // Stops the first speech so the second animation's cue starts a new one.
    sounds_.stop_all();
    // A segment from 8 to 12, started at 8.
    make(cues({cue(8, 12, "left", "Sound\\hello.wav")})).start(8, -1, false, std::nullopt, false);
    // The whole range 8..12 repeats while the speech plays.
    EXPECT_EQ(steps(8), (std::vector<std::int32_t>{8, 9, 10, 11, 12, 8, 9, 10}));
    end_sound("Sound\\hello.wav");
    // Ending the speech lets the run go on to 13.
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{13}));
}

TEST_F(AnimObjectTest, AClickSkipsOnlyTheSpeechOfASkippableAnimation) {
    // A three-frame speech segment and a plain sound, both on frame 1.
    make(cues({cue(1, 3, "left", "Sound\\hello.wav"), cue(1, 0, "", "Sound\\ef_knock.wav")}))
        .start(1, -1, false, std::nullopt, false);
    steps(1);
    // stop_speech does nothing unless skippable is set.
    anim_.stop_speech();
    EXPECT_TRUE(sounds_.is_playing("Sound\\hello.wav")) << "not skippable";
    anim_.skippable = true;
    anim_.stop_speech();
    EXPECT_FALSE(sounds_.is_playing("Sound\\hello.wav"));
    // Skipping stops only the speech; the plain cue sound keeps playing.
    EXPECT_TRUE(sounds_.is_playing("Sound\\ef_knock.wav"));
    // With the speech gone, the next step moves past the segment's last frame 3 to 4.
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{4})) << "past the segment on the next tick";
}

TEST_F(AnimObjectTest, ATalkSyncedAnimationShowsTheMouthFrameAndStays) {
    make().start(1, -1, true, std::nullopt, false);
    steps(1);
    // Talk sync makes the shown frame follow the mouth level of the playing sound instead of the
    // frame cadence.
    anim_.talk_synced = true;
    sounds_.play("Sound\\hello.wav", false);
    audio_.now_ms = 100;
    // Level 2 at 100 ms holds frame 3 on every tick; the frame does not advance.
    EXPECT_EQ(steps(3), (std::vector<std::int32_t>{3, 3, 3}));
    audio_.now_ms = 500;
    EXPECT_EQ(steps(1), (std::vector<std::int32_t>{1}));
}

TEST_F(AnimObjectTest, MissingFilesAndChunksShowNothingAndHangNothing) {
    // Debug level is needed for the missing-reader line checked below to be logged.
    velkoran::set_log_level(LogLevel::Debug);
    make(nullptr, 10, "Anim\\none.mult");
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "AnimObject::init: load_mult failed for a (Anim\\none.mult)"));
    anim_.start(1, -1, false, std::nullopt, false);
    // plays is false because nothing could end the run, which would otherwise never finish.
    EXPECT_FALSE(anim_.plays(&resources_)) << "nothing could ever end it";
    steps(3);
    EXPECT_TRUE(
        log_.contains(LogLevel::Debug, "AnimObject::tick_mult: no mult_reader for a path=Anim\\none.mult"));
    // Ticks without a reader only log and keep the run going.
    EXPECT_TRUE(anim_.running);

    make(nullptr, 10, "Anim\\empty.mult").start(1, 5, false, std::nullopt, false);
    // A file with no chunks also answers false from plays.
    EXPECT_FALSE(anim_.plays(&resources_)) << "a file without chunks";
    // The five frames take their ticks with nothing applied, and the sixth step ends the run.
    steps(6);
    EXPECT_FALSE(anim_.running);

    make().start(1, -1, false, std::nullopt, false);
    EXPECT_TRUE(anim_.plays(&resources_));
    anim_.release();
    // After release plays still answers true, since the file can be opened again.
    EXPECT_TRUE(anim_.plays(&resources_)) << "a released file opens again";

    AnimObject dialog;
    // fps 0 makes a dialog animation, which opens no mult.
    dialog.init("d", kWalkMult, 0, nullptr, resources_);
    EXPECT_EQ(dialog.reader, nullptr) << "a dialog animation loads no mult";
    dialog.start(1, -1, false, std::nullopt, false);
    tick(dialog, 0);
    // The frame tick leaves a dialog animation alone, so its frame stays at 1.
    EXPECT_EQ(dialog.frame, 1) << "the frame tick leaves a dialog animation alone";
}

TEST_F(AnimObjectTest, ADialogWithNothingLeftToPlayEndsAtItsTick) {
    HeroScene heroes;
    heroes.set_dialog_host(&host_);
    // The dialog tick needs the hero scene, which reports to the recording host.
    AnimTickContext at = context();
    at.heroes = &heroes;
    auto played_out = std::make_shared<DialogScript>();
    // An empty list: the dialog has nothing left to play.
    played_out->value = DialogValue::make_list({});
    AnimObject dialog;
    dialog.init("d", "", 0, played_out, resources_);
    dialog.start(1, -1, false, "Bye", false);
    // The dialog tick ends it at once and calls its completion, Click_Bye.
    dialog.dialog_tick(at);
    EXPECT_FALSE(dialog.running);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"Click_Bye"}));

    auto waiting = std::make_shared<DialogScript>();
    // One line to play, a number and a sound path, so the dialog keeps running while its speech
    // plays.
    waiting->value = DialogValue::make_list(
        {DialogValue::make_list({DialogValue::make_int(1), DialogValue::make_text("Sound\\ef_knock.wav")})});
    dialog.init("d", "", 0, waiting, resources_);
    dialog.start(1, -1, false, std::nullopt, false);
    dialog.dialog_tick(at);
    EXPECT_TRUE(dialog.running) << "its speech plays";

    // With no script at all the dialog tick stops it and calls nothing; calls still holds only
    // Click_Bye.
    dialog.set_script(nullptr);
    dialog.start(1, -1, false, std::nullopt, false);
    dialog.dialog_tick(at);
    EXPECT_FALSE(dialog.running) << "no list: stopped, nothing told";
    EXPECT_EQ(host_.calls.size(), 1u);
}

// A persistent sprite shows a frame of the same file as a level's animation; leaving the level drops the
// decoded chunks its frame points into, and it binds them again on its next use.
TEST_F(AnimObjectTest, ReleaseLeavesSpritesSharingTheFileToBindAgain) {
    // A persistent sprite survives level changes and, here, shows frame 14 of the file the
    // animation uses.
    auto cursor = std::make_unique<StableSpriteObject>("pointer", 0, 0, true);
    ASSERT_TRUE(registry_.add_persistent_object(std::move(cursor)));
    auto* pointer = dynamic_cast<VisibleObject*>(registry_.find("pointer"));
    ASSERT_TRUE(pointer->set_frame(resources_, kWalkMult, 14, 1));
    ASSERT_TRUE(pointer->frame_current());
    make().start(1, -1, false, std::nullopt, false);
    steps(1);

    // Releasing the animation drops the file's decoded chunks, which the pointer's frame also
    // points into.
    anim_.release();
    EXPECT_FALSE(pointer->frame_current()) << "its frame points into dropped chunks";
    // ensure_frame binds the frame again to freshly decoded chunks.
    ASSERT_TRUE(pointer->ensure_frame(resources_));
    ASSERT_TRUE(pointer->frame_current());
    const std::vector<std::uint16_t>& indices = pointer->frame.indices();
    // 34 by 4 indices, with 1 at both ends, is what the walk mult's frame 14 is expected to hold.
    ASSERT_EQ(indices.size(), 34u * 4u);
    EXPECT_EQ(indices.front(), 1);
    EXPECT_EQ(indices.back(), 1);
}

TEST_F(AnimObjectTest, SetMultSwitchesTheFileAndSetScriptMakesADialogAnimation) {
    make();
    const auto old_reader = anim_.reader;
    anim_.set_mult(kWalkMult, resources_);
    // Setting the same path keeps the open reader.
    EXPECT_EQ(anim_.reader, old_reader) << "the same path changes nothing";
    anim_.set_mult("Anim\\none.mult", resources_);
    EXPECT_EQ(anim_.reader, nullptr);
    // Switching to another path evicts the old file, so a later load answers a new reader; a
    // missing file leaves the reader null.
    EXPECT_NE(resources_.load_mult(kWalkMult), old_reader) << "the old file was evicted";
    anim_.set_mult(kWalkMult, resources_);
    EXPECT_NE(anim_.reader, nullptr);

    // Setting a script turns the animation into a dialog animation: no cadence, no path and no
    // reader.
    anim_.set_script(cues({cue(1, 0, "", "x.wav")}));
    EXPECT_EQ(anim_.frame_interval, 0);
    EXPECT_TRUE(anim_.mult_path.empty());
    EXPECT_EQ(anim_.reader, nullptr);
    ASSERT_NE(anim_.script, nullptr);
    EXPECT_EQ(anim_.script->cues.size(), 1u);
}

TEST_F(AnimObjectTest, EntryNumbersAreReadLikeStrtol) {
    MultFileWriter mult;
    // A chunk with five entries whose texts exercise the number parsing, and a sixth with no text.
    const std::int32_t chunk = mult.add_chunk();
    for (const char* text : {"12abc", "  -7 ", "+8", "abc", "99999999999"})
        mult.add_entry(chunk, MultEntrySpec::plain("n", {text}));
    mult.add_entry(chunk, MultEntrySpec::plain("none"));
    game_.mult("Anim\\numbers.mult", mult, velkoran::test::Stored::loose);

    make();
    // Chunk 14, entry 2 of the walk mult holds 42, and chunk 2, entry 3 links to it; a missing
    // entry or chunk answers -1.
    EXPECT_EQ(anim_.mult_entry_number(14, 2, resources_), 42);
    EXPECT_EQ(anim_.mult_entry_number(2, 3, resources_), 42) << "a link is followed";
    EXPECT_EQ(anim_.mult_entry_number(2, 9, resources_), -1);
    EXPECT_EQ(anim_.mult_entry_number(15, 0, resources_), -1);
    anim_.set_mult("Anim\\numbers.mult", resources_);
    // Leading digits are read ("12abc" gives 12), blanks and signs are accepted, text with no
    // digits gives 0, an overflow is clamped to INT32_MAX, and an entry without text gives -1.
    const std::int32_t expected[] = {12, -7, 8, 0, INT32_MAX, -1};
    for (std::int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(anim_.mult_entry_number(1, i, resources_), expected[i]) << i;
    anim_.set_mult("", resources_);
    // With no file every lookup answers -1.
    EXPECT_EQ(anim_.mult_entry_number(1, 0, resources_), -1);
}

TEST_F(AnimObjectTest, ChangeZCuesMakeAScriptWhenThereIsNone) {
    make();
    // Memory estimate before any script exists, to compare against after one is made.
    const std::size_t bare = anim_.memory_estimate();
    // With no script, adding a ChangeZ cue creates one holding a single mode -1 cue.
    anim_.add_change_z_cue(3, "left", 9);
    ASSERT_NE(anim_.script, nullptr);
    EXPECT_EQ(anim_.script->cues, (std::vector<FrameCue>{cue(3, -1, "left", "", 9)}));
    EXPECT_GE(anim_.memory_estimate(), bare + 160);
}

// Every test runs once per save format byte, 0 and 1.
class AnimObjectSaveTest : public AnimObjectTest, public ::testing::WithParamInterface<std::uint8_t> {
  protected:
    void SetUp() override {
        AnimObjectTest::SetUp();
        set_anim_save_format(GetParam());
    }
    void TearDown() override {
        // Clears the format set in SetUp so it cannot leak into other tests.
        reset_profile_state_for_testing();
        AnimObjectTest::TearDown();
    }
};

TEST_P(AnimObjectSaveTest, ARunningAnimationComesBackAtItsFrameWithItsFileAndCues) {
    make(cues({cue(2, -1, "right", "", 50), cue(3, 5, "left", "Sound\\hello.wav")}))
        .start(1, 9, true, "Done", true);
    steps(3);
    anim_.set_paused(true);
    anim_.mirror_entry = "left";
    velkoran::test::MemoryWriteStream out;
    // Saved at frame 4, paused, with a mirror entry set.
    anim_.save(out);

    velkoran::test::MemoryReadStream in(out.bytes);
    AnimObject loaded;
    loaded.load(in, resources_);
    // Load is expected to read the whole record, leaving no byte over.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(loaded.name, "a");
    EXPECT_EQ(loaded.mult_path, kWalkMult);
    EXPECT_EQ(loaded.completion, "Click_Done");
    EXPECT_EQ(loaded.frame, 4);
    EXPECT_EQ(loaded.last_frame, 9);
    EXPECT_EQ(loaded.frame_interval, 100);
    EXPECT_TRUE(loaded.running && loaded.loop);
    // Per these expectations, pause, skippable, lip-sync state, speaker and mirror entry all come
    // back cleared, while running and loop are kept.
    EXPECT_FALSE(loaded.paused || loaded.skippable || loaded.lipsync_looping);
    EXPECT_TRUE(loaded.speaker.empty() && loaded.mirror_entry.empty());
    EXPECT_EQ(loaded.dialog_index, -1);
    EXPECT_NE(loaded.reader, nullptr);
    ASSERT_NE(loaded.script, nullptr);
    EXPECT_EQ(loaded.script->cues, anim_.script->cues);
    // The reopened reader lets the loaded animation apply its saved frame at once.
    loaded.tick_mult(registry_, resources_, context(), 0, nullptr);
    EXPECT_EQ(shown("left"), 4);
}

TEST_P(AnimObjectSaveTest, FlagBytesAreEchoedAndTheDialogIndexFollowsTheFormat) {
    velkoran::test::MemoryWriteStream out;
    {
        AnimObject dialog;
        dialog.init("talk", "", 0, nullptr, resources_);
        dialog.dialog_index = 7;
        dialog.save(out);
    }
    std::vector<std::uint8_t> bytes = out.bytes;
    // name "talk" (4 + 5), path and completion (4 + 1 each), three int32: the flags start at 31.
    const std::size_t flags = 9 + 5 + 5 + 12;
    // Any nonzero byte reads as set; writing 2 and 7 shows that the exact byte, not just true, is
    // kept for saving.
    bytes[flags] = 2;      // running
    bytes[flags + 2] = 7;  // talk_synced
    velkoran::test::MemoryReadStream in(bytes);
    AnimObject loaded;
    loaded.load(in, resources_);
    EXPECT_TRUE(loaded.running);
    EXPECT_TRUE(loaded.talk_synced);
    // The dialog index is only kept by format 1; format 0 loads it as -1.
    EXPECT_EQ(loaded.dialog_index, GetParam() != 0 ? 7 : -1);
    EXPECT_EQ(loaded.reader, nullptr);

    velkoran::test::MemoryWriteStream again;
    loaded.save(again);
    // Flags left untouched write back the same bytes they were read from.
    EXPECT_EQ(again.bytes, bytes) << "unchanged flags write the bytes read";
    loaded.talk_synced = false;
    velkoran::test::MemoryWriteStream changed;
    loaded.save(changed);
    // A changed flag is written as 0, while the untouched running byte stays 2.
    EXPECT_EQ(changed.bytes[flags + 2], 0);
    EXPECT_EQ(changed.bytes[flags], 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, AnimObjectSaveTest, ::testing::Values(0, 1));

TEST_F(AnimObjectTest, ACueListLongerThanTheFileIsRefused) {
    velkoran::test::MemoryWriteStream bare;
    // The record with no script, whose length marks where the cue list begins in the second save.
    make().save(bare);
    velkoran::test::MemoryWriteStream out;
    make(cues({cue(1, 0, "", "x.wav")})).save(out);
    std::vector<std::uint8_t> bytes = out.bytes;
    // The script flag ends the bare record; the list's tag and count follow it.
    const std::size_t count_at = bare.bytes.size() + 4;
    ASSERT_LT(count_at + 4, bytes.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[count_at + i] = i == 3 ? 0x7f : 0xff;
    velkoran::test::MemoryReadStream in(bytes);
    AnimObject loaded;
    // load rejects the record with SaveFormatError instead of reading past its end.
    EXPECT_THROW(loaded.load(in, resources_), SaveFormatError);
}

// The real mixer on SDL's dummy driver: the cue sounds start, loop, pause and stop there as well.
TEST_F(AnimObjectTest, CueSoundsPlayThroughTheMixer) {
    velkoran::MixerAudioBackend mixer;
    // Skipped, not failed, where the mixer cannot start.
    if (!mixer.init(false, 44100, 8)) GTEST_SKIP() << "the mixer cannot start on the dummy audio driver";
    use_backend(&mixer);
    make(cues({cue(1, 0, "", "Sound\\ef_knock.wav"), cue(1, -10, "", "Sound\\ef_loop.wav")}))
        .start(1, -1, false, std::nullopt, false);
    steps(1);
    EXPECT_TRUE(sounds_.is_playing("Sound\\ef_knock.wav"));
    const int loop_slot = sounds_.find_slot("Sound\\ef_loop.wav");
    ASSERT_GE(loop_slot, 0);
    // A nonzero voice shows the looped cue really holds a mixer voice.
    EXPECT_NE(sounds_.slot(loop_slot).voice, 0);
    anim_.set_paused(true);
    EXPECT_TRUE(sounds_.slot(loop_slot).paused);
    anim_.set_paused(false);
    anim_.stop();
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_loop.wav"));
    // The fake backend is restored before the mixer shuts down, so nothing uses it afterwards.
    use_backend(&audio_);
    mixer.shutdown();
}

}  // namespace
}  // namespace tamrel
