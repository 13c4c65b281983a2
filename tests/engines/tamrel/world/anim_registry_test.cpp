// The animation registry and the hero scene's animation operations: exact names, the 300 cap, the
// tick that sees animations appended by a completion handler, the level lists, the forwards, AStop's
// answers, the waited start and its end on animations that can never play, and saved lists.
#include "engines/tamrel/world/anim_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/save_format_error.h"
#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/hero_scene.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using test::kWalkMult;

// Fixture: the animation world plus a hero scene whose registry the tests drive, with a recording
// host that receives every call an animation makes to the script side.
class AnimRegistryTest : public test::AnimWorld {
  protected:
    void SetUp() override {
        AnimWorld::SetUp();
        // Completion handlers and the end of a waited start reach the script side only through
        // this host, so without it host_.calls stays empty.
        heroes_.set_dialog_host(&host_);
    }
    AnimRegistry& anims() { return heroes_.anims(); }
    void add(std::string_view name, std::string_view path = kWalkMult, std::int32_t fps = 10) {
        heroes_.add_anim(name, path, fps, nullptr, resources_);
    }
    // One tick of the registry at clock 0 (every animation steps).
    void tick_all() {
        // The hero scene, scene registry and resources are passed so that completion handlers can
        // add and start animations, and sprites can be shown, during the tick.
        AnimTickContext at{&heroes_, &registry_, &resources_, nullptr, 0};
        anims().tick(at);
    }

    HeroScene heroes_;
    test::RecordingDialogHost host_;
};

// Lookup is case-sensitive and a repeated name is still stored, so three entries exist, but a
// lookup by name returns the earliest one, the 10 fps "walk" with interval 100.
TEST_F(AnimRegistryTest, NamesAreExactAndTheFirstOfANameWins) {
    add("walk");
    add("Walk");
    add("walk", kWalkMult, 5);
    EXPECT_EQ(anims().size(), 3u);
    EXPECT_EQ(heroes_.find_anim("walk")->frame_interval, 100);
    EXPECT_EQ(heroes_.find_anim("Walk"), anims().current()[1].get());
    EXPECT_EQ(heroes_.find_anim("WALK"), nullptr);
    EXPECT_EQ(heroes_.find_anim(""), nullptr);

    // Starting by name goes through the same first-match lookup, so only index 0 is set running
    // and index 2 never is.
    heroes_.a_start(1, "walk", true, std::nullopt, -1);
    EXPECT_TRUE(anims().current()[0]->running);
    EXPECT_FALSE(anims().current()[2]->running) << "the second of a name is never reached";
}

// Past 300 entries add_anim still answers 1 but stores nothing, and a null add is ignored too, so
// the list stays at exactly 300.
TEST_F(AnimRegistryTest, TheThreeHundredFirstAnimationIsDropped) {
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(heroes_.add_anim("a" + std::to_string(i), "", 10, nullptr, resources_), 1);
    EXPECT_EQ(heroes_.add_anim("late", "", 10, nullptr, resources_), 1);
    EXPECT_EQ(anims().current().size(), 300u);
    EXPECT_EQ(heroes_.find_anim("late"), nullptr);
    anims().add(nullptr);
    EXPECT_EQ(anims().current().size(), 300u);
}

TEST_F(AnimRegistryTest, AnAnimationAddedByACompletionHandlerIsTickedInTheSamePass) {
    add("first");
    // Starting at frame 14, the last of the 14-chunk walk mult, without looping makes this tick
    // finish "first" and call its completion, which arrives prefixed as "Click_Done".
    heroes_.a_start(14, "first", false, "Done", -1);
    // The handler grows the list while the tick is walking it; the tick must take the new size
    // into account to step "second" in the same pass.
    host_.on_call = [this](std::string_view) {
        add("second");
        heroes_.start_anim("second", 3, -1);
    };
    tick_all();
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"Click_Done"}));
    ASSERT_NE(heroes_.find_anim("second"), nullptr);
    // "second" started at 3, its step showed chunk 3 on sprite "left" and moved it to frame 4.
    EXPECT_EQ(heroes_.find_anim("second")->frame, 4) << "stepped once already";
    EXPECT_EQ(shown("left"), 3);
}

TEST_F(AnimRegistryTest, StartStopAndTheWaitedForm) {
    add("a");
    add("talk", "", 0);
    // AStop answers the frame it left the animation on, 1 for an animation never started, and -1
    // for an unknown name.
    EXPECT_EQ(heroes_.a_stop("a", {}), 1) << "never started";
    EXPECT_EQ(heroes_.a_stop("nobody", {}), -1);

    heroes_.a_start(2, "a", false, "Done", 5);
    AnimObject& a = *heroes_.find_anim("a");
    EXPECT_EQ(a.completion, "Click_Done");
    EXPECT_EQ(a.last_frame, 5);
    EXPECT_FALSE(a.loop || a.skippable);
    // Two ticks step "a" from 2 to 3 to 4, before its last frame 5, so AStop answers 4.
    tick_all();
    tick_all();
    EXPECT_EQ(heroes_.a_stop("a", {}), 4);
    EXPECT_FALSE(heroes_.anim_running("a"));

    // The waited start makes the animation skippable and clears any completion name, so when it
    // ends the host is called with an empty name.
    EXPECT_TRUE(heroes_.start_anim("a", 3, 4));
    EXPECT_TRUE(a.skippable);
    EXPECT_TRUE(a.completion.empty());
    EXPECT_TRUE(heroes_.anim_running("a", &resources_));
    // From frame 3 with last frame 4, two ticks carry it past its end; it stops and resumes the
    // waiting script.
    tick_all();
    tick_all();
    EXPECT_FALSE(heroes_.anim_running("a"));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{""})) << "the waiting script is resumed";
    EXPECT_FALSE(heroes_.start_anim("nobody", 1, -1));
    EXPECT_FALSE(heroes_.anim_running("nobody"));

    // "talk" has no mult path and 0 fps, so the tick leaves it at frame 1, as the AStop answer
    // after the tick shows.
    heroes_.a_start(1, "talk", false, std::nullopt, -1);
    EXPECT_TRUE(heroes_.anim_running("talk")) << "a dialog animation runs until its runtime stops it";
    tick_all();
    EXPECT_EQ(heroes_.a_stop("talk", {}), 1);
}

// Nothing would ever end these: a wait on them ends at once instead of holding the cursor hidden.
TEST_F(AnimRegistryTest, AnimationsWithoutFramesDoNotCountAsRunning) {
    add("missing", "Anim\\none.mult");
    add("empty", "Anim\\empty.mult");
    // Three ways to have no frames: a path with no file, a mult with no chunks, and no path at
    // all.
    add("talks", "", 12);
    for (const char* name : {"missing", "empty", "talks"}) {
        EXPECT_TRUE(heroes_.start_anim(name, 1, -1)) << name;
        EXPECT_TRUE(heroes_.find_anim(name)->running) << name;
        EXPECT_FALSE(heroes_.anim_running(name, &resources_)) << name;
    }
    tick_all();
    EXPECT_TRUE(heroes_.find_anim("missing")->running) << "it stays running, showing nothing";
}

TEST_F(AnimRegistryTest, GroupOperationsReachEveryAnimation) {
    // A script whose only cue, on frame 1, names a sound, so that the first tick of "a" starts
    // that sound and the group calls below have a sound to act on.
    auto script = std::make_shared<DialogScript>();
    FrameCue sound;
    sound.frame = 1;
    sound.mode = -10;
    sound.text = "Sound\\ef_loop.wav";
    script->cues.push_back(sound);
    heroes_.add_anim("a", kWalkMult, 10, script, resources_);
    add("b");
    heroes_.a_start(1, "a", true, std::nullopt, -1);
    heroes_.start_anim("b", 1, -1);
    tick_all();
    // pause_all pauses every animation and the sounds their cues started; release_all then stops
    // that sound.
    anims().pause_all(true);
    EXPECT_TRUE(heroes_.find_anim("a")->paused && heroes_.find_anim("b")->paused);
    EXPECT_TRUE(sounds_.slot(sounds_.find_slot("Sound\\ef_loop.wav")).paused);
    anims().pause_all(false);
    anims().release_all();
    EXPECT_FALSE(sounds_.is_playing("Sound\\ef_loop.wav"));
    anims().stop_speech_all();
    anims().choose_all({}, 0);
    EXPECT_TRUE(heroes_.find_anim("b")->running);

    heroes_.anim_pause("b", true);
    EXPECT_TRUE(heroes_.find_anim("b")->paused);
    heroes_.set_anim_fps("b", 3);
    // 1000 / 3 truncates to 333 ms.
    EXPECT_EQ(heroes_.find_anim("b")->frame_interval, 333);
    heroes_.change_z("b", 2, "left", 7);
    ASSERT_NE(heroes_.get_list("b"), nullptr);
    EXPECT_EQ(heroes_.get_list("b")->cues.size(), 1u);
    // The walk mult holds 14 × 3 = 42 as the number of chunk 14; once set_mult clears the path
    // there is no mult to read, and the answer is -1.
    EXPECT_EQ(heroes_.get_col_num("b", 14, 2, resources_), 42);
    heroes_.set_mult("b", "", resources_);
    EXPECT_EQ(heroes_.get_col_num("b", 14, 2, resources_), -1);
    heroes_.connect("b", std::make_shared<DialogScript>());
    EXPECT_EQ(heroes_.find_anim("b")->frame_interval, 0);

    // Names not found: nothing happens, and the answers say so.
    heroes_.anim_pause("x", true);
    heroes_.set_anim_fps("x", 5);
    heroes_.change_z("x", 1, "left", 1);
    heroes_.set_mult("x", kWalkMult, resources_);
    heroes_.connect("x", nullptr);
    EXPECT_EQ(heroes_.get_list("x"), nullptr);
    EXPECT_EQ(heroes_.get_col_num("x", 1, 0, resources_), -1);
    // The registry's own start answers 0 for a name it does not hold.
    EXPECT_EQ(anims().start("x", 1, -1, false, std::nullopt, false), 0);
    // The estimate covers at least the two objects held, "a" and "b".
    EXPECT_GT(anims().memory_estimate(), 2 * sizeof(AnimObject));
}

TEST_F(AnimRegistryTest, ALevelsAnimationsKeepTheirFramesWhileAnotherListIsCurrent) {
    AnimList level_a;
    AnimList level_b;
    // While a level list is current, adds, lookups and ticks all go to it.
    anims().set_current(&level_a);
    add("door");
    heroes_.a_start(1, "door", true, std::nullopt, -1);
    tick_all();
    // Two ticks step "door" from 1 to 3.
    tick_all();
    anims().set_current(&level_b);
    EXPECT_EQ(heroes_.find_anim("door"), nullptr);
    add("door");
    heroes_.a_start(7, "door", true, std::nullopt, -1);
    tick_all();
    anims().set_current(&level_a);
    // Only the current list is ticked, so level_a's door kept frame 3 while level_b's door stepped
    // from 7 to 8.
    EXPECT_EQ(heroes_.find_anim("door")->frame, 3);
    anims().set_current(nullptr);
    // A null list makes the registry's own list current again.
    EXPECT_EQ(&anims().current(), &anims().own());
    EXPECT_EQ(level_b.front()->frame, 8);
}

TEST_F(AnimRegistryTest, SavedListsComeBackWhole) {
    add("a");
    add("b", "", 0);
    heroes_.a_start(4, "a", false, "Done", 9);
    AnimList with_null;
    with_null.push_back(nullptr);
    velkoran::test::MemoryWriteStream out;
    save_anim_list(out, anims().current());
    save_anim_list(out, with_null);

    velkoran::test::MemoryReadStream in(out.bytes);
    AnimList loaded;
    // Loading appends to the list given: "kept" stays at index 0 and the saved entries follow it.
    loaded.push_back(std::make_unique<AnimObject>("kept"));
    load_anim_list(in, resources_, loaded);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1]->name, "a");
    EXPECT_EQ(loaded[1]->frame, 4);
    EXPECT_EQ(loaded[1]->completion, "Click_Done");
    // The loaded animation has a reader again, reopened through resources_ from its saved path.
    EXPECT_NE(loaded[1]->reader, nullptr);
    EXPECT_EQ(loaded[2]->frame_interval, 0);
    // The second save held only a null slot; since null slots are skipped, this load adds nothing.
    load_anim_list(in, resources_, loaded);
    EXPECT_EQ(loaded.size(), 3u) << "null slots are not written";
}

// A negative count, or one the file cannot hold, is refused: read as none, it would leave the rest of the
// file misread.
TEST_F(AnimRegistryTest, ACountTheFileCannotHoldIsRefused) {
    const std::int32_t counts[] = {-5, 3, 0x7fffffff};
    for (const std::int32_t count : counts) {
        std::vector<std::uint8_t> bytes(4 + 40, 0);
        // The count is written low byte first ahead of 40 zero bytes: -5 becomes FB FF FF FF, 3
        // becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
        velkoran::test::MemoryReadStream in(bytes);
        AnimList loaded;
        EXPECT_THROW(load_anim_list(in, resources_, loaded), SaveFormatError) << count;
        // The refusal must come before any reserve sized by the count, which for 0x7fffffff would
        // be huge.
        EXPECT_LE(loaded.capacity(), 1u) << "nothing reserved for it";
    }
}

}  // namespace
}  // namespace tamrel
