// Animations driven by a game's own Python 1.5 "init.py", translated and run by the real engine and
// CPython on a manual clock: the frame cadence, the cue list's z change and sounds, the loop, the
// lip-synced speech, the completion handler, AStartW's wait with the cursor hidden, the cap on AddAnim,
// GetList's identity, AStop's answers and level lists that keep their frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/media/lipsync.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/game_folder_builder.h"
#include "support/fake_backend_bundle.h"
#include "support/log_recorder.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;

constexpr const char* kInitPy = R"PY(import engine

cues = [[3, 0, "", "Sound/ef_knock.wav"], [3, -10, "", "Sound/ef_loop.wav"], [10, 12, "left", "Sound/hello.wav"]]

def Init():
	engine.AddStable("Cursor", 0, 0, 1)
	engine.AddVisible("left", 0, 10, 1)
	engine.AddVisible("right", 0, 20, 1)
	engine.AddAnim("a", "Anim/walk.mult", 10, cues)
	engine.ChangeZ("a", 2, "right", 99)
	engine.AddAnim("loop", "Anim/walk.mult", 10)
	engine.AddAnim("short", "Anim/walk.mult", 10)
	engine.AddAnim("missing", "Anim/none.mult", 10)

def Go():
	engine.AStart(1, "a", 0, "Done")

def Pause(flag, unused):
	engine.AnimPause("a", flag)

def Click_Done(x, y):
	print "done", x, y, engine.GetList("a") is cues

def Loop():
	engine.AStart(5, "loop", 1, "", 8)

def Stop():
	print "stopped", engine.AStop("loop"), engine.AStop("nobody")

def Wait():
	engine.AStartW(12, "short")
	print "waited"

def WaitMissing():
	engine.AStartW("missing")
	print "missing returned"

def Odd():
	engine.AddAnim("odd", "Anim/walk.mult", 10, [[1], 5, [1, "x", 3, "Sound/ef_knock.wav"], [2, -1, "left"]])
	engine.AStart(1, "odd", 0)
	engine.SetAnimFPS("short", 0)
	engine.AStart(1, "short", 0)
	engine.AddAnim("fast", "Anim/walk.mult", 5000)
	engine.AStartW("fast")
	engine.AStartW("short")
	print "odd done"

def Many():
	i = 0
	while i < 301:
		engine.AddAnim("n" + `i`, "", 10)
		i = i + 1

def Door(first, unused):
	engine.AddAnim("door", "Anim/walk.mult", 10)
	engine.AStart(first, "door", 1)
)PY";

// The first tick sets the engine clock's origin. tick_at adds this offset, so the times the tests
// pass are milliseconds after that tick.
constexpr std::uint64_t kStartMs = 50000;

// The parameter is astartw_settle. Every test runs both ways and expects the same results.
class ScriptedAnimsTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        game_.init_script(kInitPy);
        test::add_anim_files(game_);
        game_.write_archives();
        ASSERT_TRUE(configure_runtime(config_, game_.dir(), {}));
        // Set after configure_runtime, which would otherwise set it from the environment or the
        // default.
        config_.astartw_settle = GetParam();
        // The lip-sync mouth state is process-wide and must not carry over between tests.
        reset_lipsync_mouth_for_testing();
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
        engine_->tick(kStartMs);  // the engine clock starts at 0 here
    }

    script::IScriptHost& host() { return *engine_->script_host(); }
    SceneRegistry& registry() { return engine_->scene_registry(); }
    // A missing animation fails the EXPECT, then returns a shared static object so the test goes
    // on without dereferencing null.
    AnimObject& anim(std::string_view name) {
        AnimObject* found = engine_->hero_scene().find_anim(name);
        EXPECT_NE(found, nullptr) << name;
        static AnimObject none;
        return found != nullptr ? *found : none;
    }
    // A frame at that engine clock; the chunk "left" shows afterwards.
    std::int32_t tick_at(std::uint32_t clock_ms) {
        engine_->tick(kStartMs + clock_ms);
        engine_->tick_audio();
        auto* left = dynamic_cast<VisibleObject*>(registry().find("left"));
        return left != nullptr ? left->chunk : -1;
    }
    bool playing(std::string_view sound) { return SoundManager::instance().is_playing(sound); }
    bool paused(std::string_view sound) {
        // A negative slot means the sound was never started.
        const int slot = SoundManager::instance().find_slot(sound);
        return slot >= 0 && SoundManager::instance().slot(slot).paused;
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-anims"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    // Declared last, so it is destroyed before the members it was built from.
    std::unique_ptr<Engine> engine_;
};

TEST_P(ScriptedAnimsTest, AStartPlaysTheCueListToItsEndAndCallsTheHandler) {
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "AnimObject::init: load_mult failed for missing (Anim/none.mult)"));
    host().call_python("Go");
    std::vector<std::int32_t> shown;
    // Rate 10 gives a step every 100 ms, at 1000 and 1100. The jump from 1150 to 1450 advances one
    // step, not three, so missed intervals are not made up.
    for (const std::uint32_t at : {1000u, 1050u, 1100u, 1150u, 1450u})
        shown.push_back(tick_at(at));
    EXPECT_EQ(shown, (std::vector<std::int32_t>{1, 1, 2, 2, 3})) << "steps at 1000, 1100 and 1450";
    EXPECT_EQ(registry().find("right")->z, 99) << "the ChangeZ cue of frame 2";
    EXPECT_TRUE(playing("Sound/ef_knock.wav"));
    EXPECT_TRUE(playing("Sound/ef_loop.wav"));

    // Pausing the animation also pauses its cue sounds, and they resume with it.
    host().call_python("Pause", 1, 0);
    EXPECT_TRUE(paused("Sound/ef_knock.wav") && paused("Sound/ef_loop.wav"));
    EXPECT_EQ(tick_at(1550), 3) << "a paused animation stays";
    host().call_python("Pause", 0, 0);
    EXPECT_FALSE(paused("Sound/ef_knock.wav") || paused("Sound/ef_loop.wav"));

    shown.clear();
    std::uint32_t at = 1550;
    for (int i = 0; i < 10; ++i)
        shown.push_back(tick_at(at += 100));
    // From 1650 each 100 ms tick advances one step. The last value falls back to 10 once the
    // speech segment drives the speaker's chunk.
    EXPECT_EQ(shown, (std::vector<std::int32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 10}));
    EXPECT_TRUE(playing("Sound/hello.wav"));
    auto* right = dynamic_cast<VisibleObject*>(registry().find("right"));
    EXPECT_EQ(right->chunk, 12) << "only the speaker follows the segment";

    // The fake audio clock sets the mouth level, which picks the segment's frame.
    bundle_.audio->now_ms = 100;  // mouth level 2: the segment's third frame
    EXPECT_EQ(tick_at(at += 100), 12);
    bundle_.audio->now_ms = 500;  // level 0: its first frame
    EXPECT_EQ(tick_at(at += 100), 10);
    const int speech_slot = SoundManager::instance().find_slot("Sound/hello.wav");
    ASSERT_GE(speech_slot, 0);
    // Ending the voice and ticking audio lets the speech cue finish, so the animation resumes at
    // 13 and ends at 14. Its handler then prints 0 0 and 1 for GetList returning the very cues
    // list.
    bundle_.audio->end_voice(SoundManager::instance().slot(speech_slot).voice);
    engine_->tick_audio();
    EXPECT_EQ(tick_at(at += 100), 13);
    EXPECT_TRUE(anim("a").running);
    EXPECT_EQ(velkoran::test::script_output(*engine_), "");
    EXPECT_EQ(tick_at(at += 100), 14);
    EXPECT_FALSE(anim("a").running);
    EXPECT_EQ(velkoran::test::script_output(*engine_), "done 0 0 1\n");
    EXPECT_TRUE(playing("Sound/ef_knock.wav")) << "a mode 0 sound plays on";
    EXPECT_FALSE(playing("Sound/ef_loop.wav")) << "the looped sound ends with the animation";
}

TEST_P(ScriptedAnimsTest, ALoopAndAStopAnswers) {
    host().call_python("Loop");
    std::vector<std::int32_t> shown;
    for (std::uint32_t at = 1000; at < 2200; at += 100)
        shown.push_back(tick_at(at));
    // AStart at frame 5 with a loop end of 8 runs 5 through 8, then wraps to 1.
    EXPECT_EQ(shown, (std::vector<std::int32_t>{5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    host().call_python("Stop");
    // AStop on a name that was never added answers -1.
    EXPECT_EQ(velkoran::test::script_output(*engine_), "stopped 1 -1\n")
        << "the frame reached, then an unknown name";
    EXPECT_FALSE(anim("loop").running);
}

TEST_P(ScriptedAnimsTest, AStartWHidesTheCursorUntilItsAnimationEnds) {
    SceneObjectBase* cursor = registry().find("Cursor");
    ASSERT_NE(cursor, nullptr);
    // AStartW suspends the script: call_python returns with nothing printed, and "waited" appears
    // only on the tick that ends the animation.
    host().call_python("Wait");
    EXPECT_FALSE(cursor->visible);
    EXPECT_EQ(engine_->hero_scene().block_count(), 1);
    EXPECT_EQ(tick_at(1000), 12);
    EXPECT_EQ(tick_at(1100), 13);
    EXPECT_EQ(velkoran::test::script_output(*engine_), "");
    EXPECT_FALSE(cursor->visible);
    EXPECT_EQ(tick_at(1200), 14);
    EXPECT_EQ(velkoran::test::script_output(*engine_), "waited\n");
    EXPECT_TRUE(cursor->visible);
    EXPECT_EQ(engine_->hero_scene().block_count(), 0);
}

// Its mult never opened: nothing would ever end the wait.
TEST_P(ScriptedAnimsTest, AStartWOnAnAnimationWithoutFramesReturnsAtOnce) {
    // Here call_python returns with the print done; the animation is marked running even though no
    // wait was held.
    host().call_python("WaitMissing");
    EXPECT_EQ(velkoran::test::script_output(*engine_), "missing returned\n");
    EXPECT_TRUE(registry().find("Cursor")->visible);
    EXPECT_EQ(engine_->hero_scene().block_count(), 0);
    EXPECT_TRUE(anim("missing").running);
}

// Malformed cue entries are passed over; rates of 0 or above 1000 freeze an animation, and a wait on one
// ends at its first frame instead of holding the script.
TEST_P(ScriptedAnimsTest, MalformedCueListsAndOddRatesNeitherFailNorHang) {
    // Of Odd's four cue entries, [1] is too short, 5 is not a list and the three-item one is
    // dropped, leaving the entry with "x" as its mode. Rates 0 and 5000 both give a frame_interval
    // of 0, so the two waits end at once and "odd done" prints.
    host().call_python("Odd");
    ASSERT_NE(anim("odd").script, nullptr);
    ASSERT_EQ(anim("odd").script->cues.size(), 1u) << "only the lists of four items or more";
    EXPECT_EQ(anim("odd").script->cues[0].mode, 0) << "a mode that is not an int reads as 0";
    EXPECT_EQ(anim("fast").frame_interval, 0);
    EXPECT_EQ(anim("short").frame_interval, 0);
    for (std::uint32_t at = 1000; at <= 1300; at += 100)
        tick_at(at);
    EXPECT_TRUE(playing("Sound/ef_knock.wav"));
    EXPECT_EQ(anim("short").frame, 1) << "frozen";
    EXPECT_EQ(velkoran::test::script_output(*engine_), "odd done\n");
    EXPECT_EQ(engine_->hero_scene().block_count(), 0);
}

TEST_P(ScriptedAnimsTest, LevelListsKeepTheirFramesAndHoldThreeHundred) {
    SceneHost& levels = engine_->scene_host();
    auto make_level = [&](const char* name) {
        auto level = std::make_unique<LevelRecord>();
        level->name = name;
        return levels.append_level(std::move(level));
    };
    LevelRecord* a = make_level("levela");
    LevelRecord* b = make_level("levelb");
    HeroScene& heroes = engine_->hero_scene();

    // Each level keeps its own animation list.
    levels.set_current_level(a, &host(), registry(), heroes);
    host().call_python("Door", 3, 0);
    tick_at(1000);
    tick_at(1100);
    // Door starts at frame 3, and the two ticks move it to 5.
    EXPECT_EQ(anim("door").frame, 5);
    levels.set_current_level(b, &host(), registry(), heroes);
    EXPECT_EQ(heroes.find_anim("a"), nullptr) << "the animations before any level are not this level's";
    host().call_python("Door", 9, 0);
    tick_at(1200);
    EXPECT_EQ(anim("door").frame, 10);
    host().call_python("Many");
    // door plus n0 to n298 make 300, so n299, the 301st, is dropped.
    EXPECT_EQ(heroes.anims().current().size(), 300u);
    EXPECT_NE(heroes.find_anim("n298"), nullptr);
    EXPECT_EQ(heroes.find_anim("n299"), nullptr) << "the 301st animation of the list is dropped";

    // Returning to level a brings back its list of one, with door still at frame 5.
    levels.set_current_level(a, &host(), registry(), heroes);
    EXPECT_EQ(anim("door").frame, 5);
    EXPECT_EQ(heroes.anims().current().size(), 1u);
}

// Names the runs after the settle flag, so a failure shows which setting it came from.
INSTANTIATE_TEST_SUITE_P(Settle, ScriptedAnimsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Settled" : "Resumed"; });

}  // namespace
}  // namespace tamrel
