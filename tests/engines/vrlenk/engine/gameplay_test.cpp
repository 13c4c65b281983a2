/*
 * Tests `Gameplay` on a scene written into memory by the format writers, with no game files on
 * disk. The fixture describes one quest and its resources. `Enter` turns them into a fresh
 * `SceneRecord`, builds the scene and layers from it, and only then calls `enterScene`, so a test
 * can change `quest` before entering. The tests cover where the hero is placed (chapter entry,
 * saved position, scripted entry, snapping to an open walk-grid cell), the entry and click rules
 * running through the VM and sync, what is kept when a scene is left and entered again, and the
 * sound and panel hooks, both with and without their services.
 */
#include "engines/vrlenk/engine/gameplay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/vrlenk/media/platform_audio_backend.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "support/fake_audio_backend.h"
#include "support/memory_file_system.h"
#include "support/vrlenk_scene_fixture.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::QuestObjectSpec;
using velkoran::test::QuestRuleSpec;
using velkoran::test::QuestSpec;
using velkoran::test::res_entry;
using velkoran::test::ScriptAssembler;

// `kEntryFlag` and `kClickFlag` are the script flags set by the entry list and the click list;
// `kDoorKey` is both the interaction key of the zone and the key the leave list disables.
constexpr std::uint32_t kEntryFlag = 3;
constexpr std::uint32_t kClickFlag = 9;
constexpr std::int32_t kDoorKey = 7;

// A one-frame animation: started, it has ended at once, so a script waiting for it resumes at the next poll.
Bytes OneFrameAnimation() {
    velkoran::test::AnimStreamWriter stream;
    stream
        .inline_frame(velkoran::test::write_indexed_rle_sprite(
            velkoran::test::RlePicture{4, 2, {1, 2, 3, 4, 5, 6, 7, 8}}))
        .end(1);
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(), stream.bytes());
}

// Builds a picture one pixel high, every pixel colour index 7, wrapped with the test palette; the
// fixture uses it at width 30 as resource 1.
Bytes Still(int width) {
    velkoran::test::RlePicture picture{width, 1, {}};
    picture.pixels.assign(static_cast<std::size_t>(width), 7);
    return velkoran::test::paletted_resource(velkoran::test::test_palette_555(),
                                             velkoran::test::write_indexed_rle_sprite(picture));
}

// A chapter-1 scene: object 0 animated by the entry rule, object 1 streamed, object 2 without a resource;
// the whole screen is the zone of interaction 7, whose rule walks the hero to (400, 150) and sets a flag;
// list `leave_at` leaves for scene 2.
class GameplayTest : public ::testing::Test {
  protected:
    // The three lists are assembled one after another, and `code.at()` taken before each one gives
    // its word offset, which the quest rules and `runScript` use as targets. Rule 0 runs the entry
    // list. Rule 1 runs the click list at the place (400, 150). The leave list disables `kDoorKey`
    // and calls functions 41 and 20.
    GameplayTest() {
        ScriptAssembler code;
        entry_at = code.at();
        code.set_flag(kEntryFlag).show(0).start(0).end();
        click_at = code.at();
        code.set_flag(kClickFlag).end();
        leave_at = code.at();
        code.disable(kDoorKey).call(41).call(20).end();
        quest.code = code.words();
        quest.entry_word = 0;
        quest.rules = {QuestRuleSpec{.target = static_cast<std::int32_t>(entry_at)},
                       QuestRuleSpec{.target = static_cast<std::int32_t>(click_at), .x = 400, .y = 150}};
        quest.objects = {QuestObjectSpec{.resource = 0, .key = 0, .x = 10, .y = 20, .flags = 1},
                         QuestObjectSpec{.resource = 1, .x = 50, .y = 60, .flags = 1},
                         QuestObjectSpec{.resource = -1, .x = 70, .y = 80, .flags = 1}};
        quest.interactions = {velkoran::test::QuestInteractionSpec{kDoorKey, 1, 1}};
        quest.walk_grid = velkoran::test::WalkGridWriter(1).bytes();
        quest.zone_rows.assign(600, 0);
        quest.zone_map = {static_cast<std::uint8_t>(kDoorKey), 0};
        resources = {res_entry(OneFrameAnimation(), 1), res_entry(Still(30), 0x23)};
    }

    // Writes the current resources and quest to bytes on each call, so a walk grid changed by a
    // test before `Enter` reaches the scene.
    SceneRecord Record() const {
        return velkoran::test::scene_record_from(velkoran::test::write_scene_res(resources),
                                                 velkoran::test::write_quest_file(quest), "SC1_.RES");
    }

    // `BuildScene` must fill `scene` and `layers` before `enterScene`. Calling `Enter` again
    // reloads the scene from a new record, so anything kept across a re-entry must come from
    // `Gameplay` itself.
    void Enter(Gameplay& gameplay, int chapter, int number) {
        record = Record();
        BuildScene(record, scene, layers);
        gameplay.enterScene(record, chapter, number);
    }

    QuestSpec quest;
    std::vector<velkoran::test::ResEntry> resources;
    std::uint32_t entry_at = 0, click_at = 0, leave_at = 0;
    SceneRecord record;
    Scene scene;
    SceneLayers layers;
    InputState input;
    Vorlenk1Rules rules;
};

// Chapter 1's profile entry is heading 6 at (80, 80). The feet are 220 below the top and 165 / 2 =
// 82 to the right of x, so the cell is row (80 + 220) / 9 = 33 and column (80 + 82) / 14 = 11.
TEST_F(GameplayTest, EntryPlacesTheHeroAndRunsTheEntryRule) {
    Gameplay gameplay(scene, input, &rules);
    gameplay.hero_entries = MakeGameProfile(1).hero_entries;
    Enter(gameplay, 1, 1);

    EXPECT_EQ(gameplay.hero.heading, 6);
    EXPECT_EQ(gameplay.hero.x, 80);
    EXPECT_EQ(gameplay.hero.top, 80);
    EXPECT_NE(gameplay.hero.flags & kHeroVisible, 0u);
    EXPECT_EQ(gameplay.hero.cell_row, (80 + 220) / 9);
    EXPECT_EQ(gameplay.hero.cell_column, (80 + 165 / 2) / 14);
    EXPECT_EQ(scene.scene_state, 1);
    EXPECT_EQ(gameplay.walk.level, 1);

    // The entry rule started object 0 and waits for its animation.
    EXPECT_EQ(scene.script_flags[kEntryFlag], 1);
    EXPECT_TRUE(scene.objects[0].Active());
    EXPECT_TRUE(scene.objects[0].frame.Drawable());
    // The entry list's `start(0)` leaves sync waiting on object 0, which also becomes the selected
    // object.
    EXPECT_EQ(gameplay.sync->state, kWaitObject);
    EXPECT_EQ(gameplay.selectedObjectIndex(), 0);
    // The streamed object waits for its script; the one without a resource is left alone.
    EXPECT_FALSE(scene.objects[1].frame.Drawable());
    EXPECT_EQ(scene.objects[1].end_frame, 0);
    EXPECT_EQ(scene.objects[2].x, 70);

    // Publishing copies the hero's x into `pan_center` and advances `tick` from 0 to 1.
    gameplay.publishHeroState();
    EXPECT_EQ(scene.pan_center, gameplay.hero.x);
    EXPECT_EQ(scene.rewind_object, 0);
    EXPECT_EQ(scene.tick, 1);
    // One poll is enough because the one-frame animation has already ended, so both the sync and
    // the VM stop waiting.
    gameplay.sync->Poll();
    EXPECT_EQ(gameplay.sync->state, kWaitNone);
    EXPECT_EQ(gameplay.vm->status, kWaitNone);
}

// The cursor at (300, 200) is inside the zone that covers the whole screen, so the pointer reports
// `kDoorKey` until a click starts the walk. It then reports `kTargetBusy`, and the click list runs
// only when the hero arrives.
TEST_F(GameplayTest, ClickWalksTheHeroToTheRuleWhichThenRuns) {
    Gameplay gameplay(scene, input, &rules);
    Enter(gameplay, 1, 1);
    gameplay.sync->Poll();  // the entry rule's animation has ended
    ASSERT_EQ(gameplay.vm->status, kWaitNone);

    input.cursor_x = 300;
    input.cursor_y = 200;
    input.buttons = 1;
    EXPECT_EQ(gameplay.pointer->Target(), kDoorKey);
    gameplay.updatePointer();
    EXPECT_NE(gameplay.hero.flags & kHeroWalkingToTarget, 0u);
    EXPECT_EQ(gameplay.pointer->Target(), kTargetBusy);  // while the hero walks to the door

    // The limit of 5000 ticks ends the loop if the hero never arrives, instead of hanging the
    // test.
    for (int step = 0; step < 5000 && scene.script_flags[kClickFlag] == 0; ++step) {
        gameplay.tickHero(step);
        gameplay.publishHeroState();
    }
    EXPECT_EQ(scene.script_flags[kClickFlag], 1);
    EXPECT_GT(gameplay.hero.x, 250);  // it walked from x 80 to the rule's place
}

// The leave list goes to scene 2 and keeps a scripted entry built from the scene's `reg_x`,
// `reg_y` and `reg_heading`. Entering again restores object 0's moved x of 123 and the disabled
// interaction (a key below 0), places the hero at (500, 100) facing 2, and uses up the scripted
// entry.
TEST_F(GameplayTest, LeavingStoresTheSceneAndReentryRestoresIt) {
    Gameplay gameplay(scene, input, &rules);
    std::vector<int> scenes;
    gameplay.engine.gotoScene = [&](int s) { scenes.push_back(s); };
    Enter(gameplay, 1, 1);
    gameplay.sync->Poll();
    scene.objects[0].x = 123;
    scene.reg_x = 500;
    scene.reg_y = 100;
    scene.reg_heading = 2;

    gameplay.runScript(static_cast<std::int32_t>(leave_at));
    EXPECT_EQ(scenes, std::vector<int>{2});
    ASSERT_TRUE(gameplay.scripted_entry.has_value());

    Enter(gameplay, 1, 1);
    EXPECT_EQ(scene.objects[0].x, 123);
    EXPECT_LT(scene.interactions[0].key, 0);
    EXPECT_EQ(gameplay.hero.x, 500);
    EXPECT_EQ(gameplay.hero.top, 100);
    EXPECT_EQ(gameplay.hero.heading, 2);
    EXPECT_FALSE(gameplay.scripted_entry.has_value());
}

// The saved position, passed as heading, x, top and variant, wins over the scripted entry. The
// entry rule does not run, so its flag stays 0, the hero has no target, and both placements are
// cleared.
TEST_F(GameplayTest, SavedPositionWinsAndSkipsTheEntryRule) {
    Gameplay gameplay(scene, input, &rules);
    gameplay.scripted_entry = HeroPlacement{1, 200, 100, 0};
    gameplay.setSavedHeroPosition(4, 300, 150, 1);
    Enter(gameplay, 1, 1);
    EXPECT_EQ(gameplay.hero.x, 300);
    EXPECT_EQ(gameplay.hero.top, 150);
    EXPECT_EQ(gameplay.hero.heading, 4);
    EXPECT_EQ(gameplay.hero.variant, 1);
    EXPECT_EQ(scene.script_flags[kEntryFlag], 0);
    EXPECT_EQ(gameplay.hero.target_id, -1);
    EXPECT_FALSE(gameplay.saved_entry.has_value());
    EXPECT_FALSE(gameplay.scripted_entry.has_value());
}

// A saved position whose cell lies off the walk grid or is closed would leave the hero where it can never
// walk: it goes to the open cell of the whole grid nearest to its feet, every field on that cell. An open
// cell keeps the position as saved.
TEST_F(GameplayTest, ASavedPositionOffTheGridOrOnAClosedCellGoesToTheNearestOpenCell) {
    // Every cell starts closed and only rows 40 to 60, columns 50 to 150 are opened. For (100,
    // 200), the feet are at row 420 / 9 = 46 and column 182 / 14 = 13, a closed cell, so the hero
    // moves to (46, 50), with top 9 × 46 + 4 − 220 = 198 and x 14 × 50 + 7 − 82 = 625. For (700,
    // 300), the cell is (57, 55), which is open, so the position is kept.
    velkoran::test::WalkGridWriter grid(0);
    grid.Fill(40, 50, 60, 150, 1);
    quest.walk_grid = grid.bytes();
    // Every row at full size: the feet are 165 / 2 right of x and 220 below the top.
    struct Case {
        const char* what;
        std::int32_t x;
        std::int32_t top;
        GridCell cell;
        bool moved;
    };
    const Case cases[] = {
        {"far to the right (x = 50000)", 50000, 300, {57, 150}, true},
        {"on a closed cell of the grid", 100, 200, {46, 50}, true},
        {"far above the grid", 1000, -100000, {40, 77}, true},
        {"at the largest numbers", 2147483647, 2147483647, {60, 150}, true},
        {"on an open cell", 700, 300, {57, 55}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gameplay gameplay(scene, input, &rules);
        gameplay.setSavedHeroPosition(2, c.x, c.top, 0);
        Enter(gameplay, 1, 1);
        const Hero& hero = gameplay.hero;
        EXPECT_EQ((GridCell{hero.cell_row, hero.cell_column}), c.cell)
            << hero.cell_row << "," << hero.cell_column;
        EXPECT_TRUE(gameplay.walk.IsOpen(hero.cell_row, hero.cell_column));
        if (c.moved) {
            EXPECT_EQ((GridCell{hero.target_row, hero.target_column}), c.cell);
            EXPECT_EQ(hero.top, 9 * c.cell.row + 4 - 220);
            EXPECT_EQ(hero.x, 14 * c.cell.column + 7 - 165 / 2);
            EXPECT_EQ(hero.drawn_height, 220);
            EXPECT_EQ(hero.width, 165);
        } else {
            EXPECT_EQ(hero.x, c.x);
            EXPECT_EQ(hero.top, c.top);
        }
        EXPECT_EQ(hero.heading, 2);
    }
}

// Re-entering keeps the VM's current object index but clears its hold, sync and action objects and
// the hero's target. `rebuild()` then resets the hero's x to 0 and the current index to -1.
TEST_F(GameplayTest, TheCurrentObjectOutlivesTheSceneButItsWaitsDoNot) {
    Gameplay gameplay(scene, input, &rules);
    Enter(gameplay, 1, 1);
    ASSERT_EQ(gameplay.vm->current_index, 0);
    gameplay.vm->hold_index = 0;
    gameplay.vm->sync_index = 0;
    gameplay.vm->action_index = 0;
    gameplay.hero.target_id = 5;

    // The saved position skips the entry rule on the second entry, so a current index of 0
    // afterwards can only have survived from the first entry.
    gameplay.setSavedHeroPosition(0, 100, 100, 0);
    Enter(gameplay, 1, 1);
    EXPECT_EQ(gameplay.vm->current_index, 0);
    EXPECT_EQ(gameplay.vm->CurrentObject(), &scene.objects[0]);
    EXPECT_EQ(gameplay.vm->hold_index, -1);
    EXPECT_EQ(gameplay.vm->SyncObject(), nullptr);
    EXPECT_EQ(gameplay.vm->ActionObject(), nullptr);
    EXPECT_EQ(gameplay.hero.target_id, -1);

    gameplay.hero.x = 999;
    gameplay.rebuild();
    EXPECT_EQ(gameplay.hero.x, 0);
    EXPECT_EQ(gameplay.vm->current_index, -1);
}

// With the game 1 profile entries, chapter 0 gets the same entry as chapter 1, and chapter 7 gets
// (3, 37, 198). With no profile entries, the built-in table gives chapter 2 (6, 331, 342), and
// chapter 9 also gets (3, 37, 198).
TEST_F(GameplayTest, PlacementByChapter) {
    const struct {
        const char* name;
        bool profile_entries;
        int chapter;
        std::int32_t heading, x, y;
    } cases[] = {
        {"game 1, chapter 7: the sixth entry", true, 7, 3, 37, 198},
        {"chapter 0: the first entry", true, 0, 6, 80, 80},
        {"chapter 3", true, 3, 5, 415, 234},
        {"no profile entries: the built-in ones", false, 2, 6, 331, 342},
        {"no profile entries, chapter 9", false, 9, 3, 37, 198},
    };
    for (const auto& c : cases) {
        Gameplay gameplay(scene, input, &rules);
        if (c.profile_entries) gameplay.hero_entries = MakeGameProfile(1).hero_entries;
        Enter(gameplay, c.chapter, 1);
        EXPECT_EQ(gameplay.hero.heading, c.heading) << c.name;
        EXPECT_EQ(gameplay.hero.x, c.x) << c.name;
        EXPECT_EQ(gameplay.hero.top, c.y) << c.name;
    }
}

// Only rows 50 to 60 are open. The chapter 1 entry at (80, 80) falls on row 33, so the hero moves
// down to row 50 in the same column, 11. It takes its top from the perspective's row for cell 50
// and x 11 × 14 + 7 − 82 = 79. The hero is placed the same way without any rules.
TEST_F(GameplayTest, SnapMovesAHeroOffTheGridToTheNearestOpenCell) {
    velkoran::test::WalkGridWriter grid(0);
    grid.Fill(50, 0, 60, 213, 1);
    quest.walk_grid = grid.bytes();
    Gameplay gameplay(scene, input, nullptr);
    Enter(gameplay, 1, 1);  // {6, 80, 80}: row 33, closed

    const std::int32_t column = (80 + 165 / 2) / 14;
    EXPECT_EQ(gameplay.hero.cell_row, 50);
    EXPECT_EQ(gameplay.hero.cell_column, column);
    EXPECT_TRUE(gameplay.walk.IsOpen(gameplay.hero.cell_row, gameplay.hero.target_column));
    EXPECT_EQ(gameplay.hero.top, scene.perspective.RowForCell(50));
    EXPECT_EQ(gameplay.hero.x, column * 14 + 7 - 165 / 2);
    EXPECT_EQ(gameplay.hero.drawn_height, 220);
}

// The VM gets a function caller whether or not rules are given. The cases expect unknown numbers,
// including 0xFFFFFFFF, to answer 0, and function 45 to answer 1 and set `exit_target` to 6.
TEST_F(GameplayTest, FunctionsWithAndWithoutRules) {
    for (const GameRules* game_rules :
         {static_cast<const GameRules*>(&rules), static_cast<const GameRules*>(nullptr)}) {
        Gameplay gameplay(scene, input, game_rules);
        Enter(gameplay, 1, 1);
        ASSERT_TRUE(gameplay.vm->call_function);
        EXPECT_EQ(gameplay.vm->call_function(77), 0);
        EXPECT_EQ(gameplay.vm->call_function(0xFFFFFFFFu), 0);
        scene.exit_target = 0;
        EXPECT_EQ(gameplay.vm->call_function(45), 1);
        EXPECT_EQ(scene.exit_target, 6);
    }
}

// With `sounds` left unset, every sound and notice hook can still be called. `play_wave` answers
// 0, and `wave_done` reports true, so a script waiting on a wave does not block.
TEST_F(GameplayTest, SoundHooksAreInertWithoutSounds) {
    Gameplay gameplay(scene, input, &rules);
    Enter(gameplay, 1, 1);
    EXPECT_EQ(gameplay.makeScriptHooks().play_wave(0, 100), 0);
    SyncHooks sync = gameplay.makeSyncHooks();
    EXPECT_TRUE(sync.wave_done());
    sync.stop_wave();
    sync.sync_done();
    gameplay.makeUiSystemHooks().volume(3);
    gameplay.makeScriptFnHooks().group_sound();
    gameplay.makeHeroHooks().action_notice(2);
    const Bytes wave(64, 0);
    gameplay.makeObjectHooks().play_wave(wave, 0, 0);
}

// The sound service reads from an in-memory file named like the scene's resource. A playing wave
// is not done until `stop_wave`, a pressed button counts as a skip request, and volume 3 reaches
// both the service and the backend.
TEST_F(GameplayTest, ScriptWavesAndTheVolumeGoThroughTheSoundService) {
    velkoran::test::MemoryFileSystem files;
    files.files["SC1_.RES"] = Bytes(4000, 0);
    velkoran::test::FakeAudioBackend platform;
    PlatformAudioBackend audio{&platform};
    SoundService sounds{&audio, nullptr, files};
    Gameplay gameplay(scene, input, &rules);
    gameplay.sounds = &sounds;
    Enter(gameplay, 1, 1);

    EXPECT_NE(gameplay.makeScriptHooks().play_wave(100, 400), 0);
    SyncHooks sync = gameplay.makeSyncHooks();
    EXPECT_FALSE(sync.wave_done());
    input.buttons = 1;
    EXPECT_TRUE(sync.skip_requested());
    sync.stop_wave();
    sync.sync_done();
    EXPECT_TRUE(sync.wave_done());

    gameplay.makeUiSystemHooks().volume(3);
    EXPECT_EQ(sounds.Level(), 3);
    EXPECT_EQ(audio.Level(), 3);
}

// A blob is set only for variant 0, so the hero frame is drawable at width 6 for variant 0, while
// variants 1 and 2 leave no drawable frame.
TEST_F(GameplayTest, HeroFrameComesFromTheModelOfTheHerosVariant) {
    HeroModel model;
    ASSERT_TRUE(
        model.SetBlob(0, velkoran::test::write_hero_blob(velkoran::test::sample_hero({2, 2, 4, 3}, 6, 9))));
    Gameplay gameplay(scene, input, &rules);
    gameplay.hero_models = &model;
    Enter(gameplay, 1, 1);

    ASSERT_TRUE(gameplay.hero_frame.frame.Drawable());
    EXPECT_EQ(gameplay.hero_frame.frame.width, 6);
    EXPECT_EQ(gameplay.hero_frame.x, gameplay.hero.x);
    EXPECT_EQ(gameplay.hero_frame.top, gameplay.hero.top);
    EXPECT_EQ(gameplay.hero_frame.flags, kHeroFrameVisible);

    gameplay.hero.variant = 1;  // no blob
    gameplay.updateHeroFrame();
    EXPECT_FALSE(gameplay.hero_frame.frame.Drawable());
    gameplay.hero.variant = 2;
    gameplay.updateHeroFrame();
    EXPECT_FALSE(gameplay.hero_frame.frame.Drawable());
}

// The panel's three extra buttons map, in order, to the main, load and save menus of the engine
// hooks; no scene needs to be entered first.
TEST_F(GameplayTest, PanelButtonsReachTheEngine) {
    Gameplay gameplay(scene, input, &rules);
    std::vector<std::string> calls;
    gameplay.engine.openMainMenu = [&] { calls.push_back("main"); };
    gameplay.engine.openLoadMenu = [&] { calls.push_back("load"); };
    gameplay.engine.openSaveMenu = [&] { calls.push_back("save"); };
    InterfacePanel::Hooks hooks = gameplay.makeUiSystemHooks();
    hooks.first_extra();
    hooks.second_extra();
    hooks.third_extra();
    EXPECT_EQ(calls, (std::vector<std::string>{"main", "load", "save"}));
}

// Scene numbers -1, 0 and 50 all enter with scene state 1 and walk level 1 after the world is made
// sure to hold 3 scenes.
TEST_F(GameplayTest, UnknownSceneNumbersHaveStateOne) {
    Gameplay gameplay(scene, input, &rules);
    gameplay.world.Ensure(3);
    for (int number : {-1, 0, 50}) {
        Enter(gameplay, 1, number);
        EXPECT_EQ(scene.scene_state, 1) << number;
        EXPECT_EQ(gameplay.walk.level, 1) << number;
    }
}

}  // namespace
}  // namespace vrlenk
