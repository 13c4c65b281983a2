/*
 * Tests ModeMachine, which moves GameState's mode between play, the menus, the slot screens, game
 * over, chapter start and scene entry, driven by InputState and calling out through optional
 * hooks. The fixture's hooks each append a numbered tag, so a test checks both the resulting mode
 * and the exact order of hook calls. Branches that a hook decides read fixture fields at call
 * time, so a test flips those fields between steps. Most tests call Step, while some call
 * HandleKey, ModeStep or PlayStep alone to reach one part of a step.
 */
#include "engines/vrlenk/engine/mode_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/input_state.h"

namespace vrlenk {
namespace {

// A machine whose hooks record their calls by number.
class ModeMachineTest : public ::testing::Test {
  protected:
    // Starting in Play lets a bare Step run the play path, as APlayStepRunsItsHooksInOrder relies
    // on.
    ModeMachineTest() { state_.mode = GameMode::Play; }

    // Each comma expression records the tag first and then returns the fixture field, read at call
    // time. resolvePointer always gives 1400, which later checks expect in input_.cursor_kind.
    void InstallRecordingHooks() {
        ModeHooks& h = machine_.hooks;
        h.endGame = [this] { return Record("1"), end_game_; };
        h.startChapter = [this](std::int32_t chapter) { Record("2:" + std::to_string(chapter)); };
        h.loadScene = [this] { return Record("3"), scene_loads_; };
        h.showError = [this](const char* text) { Record(std::string("4:") + text); };
        h.slotScreen = [this](bool save) { Record(save ? "5:save" : "5:load"); };
        h.openLoadMenu = [this] { Record("6"); };
        h.openSaveMenu = [this] { Record("7"); };
        h.newGame = [this] { Record("8"); };
        h.updateScroll = [this] { Record("9"); };
        h.tickLayers = [this] { Record("10"); };
        h.updateGameplay = [this] { Record("11"); };
        h.refreshGameplay = [this] { Record("12"); };
        h.pollSync = [this] { Record("13"); };
        h.resolvePointer = [this] { return Record("14"), 1400; };
        h.idleCondition = [this] { return Record("15"), idle_; };
        h.idleSuppressed = [this] { return Record("16"), suppressed_; };
        h.playAmbient = [this] { Record("17"); };
    }
    void Record(std::string call) { calls_.push_back(std::move(call)); }
    // std::exchange hands back the calls and leaves the list empty, so each check sees only the
    // calls made since the last take.
    std::vector<std::string> TakeCalls() { return std::exchange(calls_, {}); }

    GameState state_;
    InputState input_;
    // Declared after state_ and input_, so both exist before the machine is built from their
    // addresses.
    ModeMachine machine_{&state_, &input_};
    std::vector<std::string> calls_;
    bool end_game_ = true;
    bool scene_loads_ = true;
    bool idle_ = false;
    bool suppressed_ = false;
};

// For each mode, active is true only in Play, locked mirrors plugin_active and arrows_enabled
// mirrors hook_flag.
TEST_F(ModeMachineTest, InputFlagsFollowTheGameState) {
    for (const std::int32_t mode : {GameMode::Play, GameMode::MainMenu}) {
        state_.mode = mode;
        state_.plugin_active = mode == GameMode::Play;
        state_.hook_flag = mode != GameMode::Play;
        machine_.SyncInputFlags();
        EXPECT_EQ(input_.active, mode == GameMode::Play);
        EXPECT_EQ(input_.locked, state_.plugin_active);
        EXPECT_EQ(input_.arrows_enabled, state_.hook_flag);
    }
}

// Two queued Escapes are taken one per Step: MainMenu goes to Play, then back to MainMenu. The
// third Step finds no key, so the mode stays.
TEST_F(ModeMachineTest, OneKeyIsHandledPerStep) {
    state_.mode = GameMode::MainMenu;
    input_.KeyDown(VirtualKey::Escape);
    input_.KeyDown(VirtualKey::Escape);
    machine_.Step();
    EXPECT_EQ(state_.mode, GameMode::Play);
    machine_.Step();
    EXPECT_EQ(state_.mode, GameMode::MainMenu);
    machine_.Step();
    EXPECT_EQ(state_.mode, GameMode::MainMenu);
}

TEST_F(ModeMachineTest, EscapeByMode) {
    InstallRecordingHooks();
    struct Case {
        std::int32_t mode;
        bool plugin;
        std::int32_t mode_after;
        bool panel_after;
        std::int32_t cursor_kind;
    };
    // Escape returns MainMenu, LoadMenu and SaveMenu to Play. In Play without the plug-in it opens
    // MainMenu and clears the panel flag. With the plug-in active it stays in Play and sets
    // cursor_kind to resolvePointer's 1400. Every other mode is left as it is. In every case the
    // request drops to 0.
    const Case cases[] = {
        {GameMode::MainMenu, false, GameMode::Play, true, 0},
        {GameMode::Play, false, GameMode::MainMenu, false, 0},
        {GameMode::Play, true, GameMode::Play, true, 1400},
        {GameMode::LoadMenu, false, GameMode::Play, true, 0},
        {GameMode::SaveMenu, true, GameMode::Play, true, 0},
        {GameMode::GameOver, false, GameMode::GameOver, true, 0},
        {GameMode::BeforeIntro, false, GameMode::BeforeIntro, true, 0},
        {GameMode::EnterScene, false, GameMode::EnterScene, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.plugin ? " with plug-in" : ""));
        state_.mode = c.mode;
        state_.plugin_active = c.plugin;
        state_.request = 9;
        input_.panel_flag = true;
        input_.cursor_kind = 0;
        input_.KeyDown(VirtualKey::Escape);
        machine_.HandleKey();
        EXPECT_EQ(state_.mode, c.mode_after);
        EXPECT_EQ(input_.panel_flag, c.panel_after);
        EXPECT_EQ(input_.cursor_kind, c.cursor_kind);
        EXPECT_EQ(state_.request, 0);
    }
}

TEST_F(ModeMachineTest, F2AndF3OpenTheMenusOnlyInPlay) {
    struct Case {
        std::int32_t mode;
        bool plugin;
        std::int32_t key;
        bool hooks;
        std::int32_t mode_after;
        std::vector<std::string> calls;
    };
    // Without hooks, F2 sets SaveMenu and F3 sets LoadMenu. With hooks, openSaveMenu ("7") or
    // openLoadMenu ("6") runs instead and the mode stays Play. An active plug-in or any mode other
    // than Play blocks both keys.
    const Case cases[] = {
        {GameMode::Play, false, VirtualKey::F2, false, GameMode::SaveMenu, {}},
        {GameMode::Play, false, VirtualKey::F3, false, GameMode::LoadMenu, {}},
        {GameMode::Play, false, VirtualKey::F2, true, GameMode::Play, {"7"}},
        {GameMode::Play, false, VirtualKey::F3, true, GameMode::Play, {"6"}},
        {GameMode::Play, true, VirtualKey::F2, false, GameMode::Play, {}},
        {GameMode::MainMenu, false, VirtualKey::F3, true, GameMode::MainMenu, {}},
        {GameMode::SaveMenu, false, VirtualKey::F2, false, GameMode::SaveMenu, {}},
        {GameMode::Play, false, VirtualKey::F1, true, GameMode::Play, {}},  // never queued
        {GameMode::Play, false, VirtualKey::Up, true, GameMode::Play, {}},  // queued, then dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " key " << c.key);
        // Clearing the hooks each case keeps hooks installed by an earlier case from leaking into
        // a hookless one.
        machine_.hooks = {};
        if (c.hooks) InstallRecordingHooks();
        state_.mode = c.mode;
        state_.plugin_active = c.plugin;
        state_.request = 3;
        input_.KeyDown(c.key);
        machine_.HandleKey();
        EXPECT_EQ(state_.mode, c.mode_after);
        EXPECT_EQ(TakeCalls(), c.calls);
        const bool opened =
            c.mode == GameMode::Play && !c.plugin && (c.key == VirtualKey::F2 || c.key == VirtualKey::F3);
        // The request is cleared only when a menu actually opened.
        EXPECT_EQ(state_.request, opened ? 0 : 3);
        // The queue is empty afterwards in every case, so HandleKey took the key even when it did
        // nothing with it.
        EXPECT_FALSE(input_.PopKey(nullptr));
    }
}

TEST_F(ModeMachineTest, MainMenuClicks) {
    InstallRecordingHooks();
    struct Case {
        int game;
        std::int32_t x, y;
        bool click;
        std::int32_t mode_after;
        std::vector<std::string> calls;
    };
    // Game 1's play zone includes its edges: (364,220) and (448,301) play, while (449,301) is
    // outside and does nothing. Game 2's zones call newGame, openSaveMenu or openLoadMenu and stay
    // in MainMenu, and a click outside every zone resumes Play. A right button is not a click.
    const Case cases[] = {
        {1, 400, 250, true, GameMode::Play, {}},
        {1, 364, 220, true, GameMode::Play, {}},  // edges belong to the zone
        {1, 448, 301, true, GameMode::Play, {}},
        {1, 449, 301, true, GameMode::MainMenu, {}},  // outside: game 1 does nothing
        {1, 400, 450, true, GameMode::Exit, {}},
        {1, 400, 250, false, GameMode::MainMenu, {}},  // no click
        {2, 300, 160, true, GameMode::MainMenu, {"8"}},
        {2, 519, 237, true, GameMode::MainMenu, {"7"}},
        {2, 292, 254, true, GameMode::MainMenu, {"6"}},
        {2, 400, 320, true, GameMode::Exit, {}},
        {2, 10, 10, true, GameMode::Play, {}},  // outside: game 2 resumes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "game " << c.game << " at " << c.x << "," << c.y);
        // The menu's zones are reloaded from each case's game profile, so game 1 and game 2 cases
        // do not share zones.
        machine_.SetMenu(MakeGameProfile(c.game));
        state_.mode = GameMode::MainMenu;
        input_.cursor_x = c.x;
        input_.cursor_y = c.y;
        input_.buttons = c.click ? ButtonBit::Left : ButtonBit::Right;
        machine_.ModeStep();
        EXPECT_EQ(state_.mode, c.mode_after);
        EXPECT_EQ(TakeCalls(), c.calls);
    }

    // Without zones any click plays; without hooks their actions do nothing.
    machine_.menu_zones.clear();
    machine_.hooks = {};
    state_.mode = GameMode::MainMenu;
    input_.buttons = ButtonBit::Left;
    machine_.ModeStep();
    EXPECT_EQ(state_.mode, GameMode::Play);
    // One zone covers the whole 800 by 600 screen; with no hooks installed its action leaves the
    // mode at MainMenu.
    machine_.menu_zones = {{0, 0, 799, 599, 2}};
    state_.mode = GameMode::MainMenu;
    machine_.ModeStep();
    EXPECT_EQ(state_.mode, GameMode::MainMenu);
}

TEST_F(ModeMachineTest, EndOfGameLoadAndSaveScreens) {
    // With no endGame hook, GameOver goes straight to Exit.
    state_.mode = GameMode::GameOver;
    machine_.ModeStep();
    EXPECT_EQ(state_.mode, GameMode::Exit) << "no hook ends the game";

    InstallRecordingHooks();
    // With the hook, its result picks the way out: true exits, false returns to MainMenu.
    for (const bool ends : {true, false}) {
        end_game_ = ends;
        state_.mode = GameMode::GameOver;
        machine_.ModeStep();
        EXPECT_EQ(state_.mode, ends ? GameMode::Exit : GameMode::MainMenu);
    }
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"1", "1"}));

    // Each ModeStep in a slot screen calls slotScreen with save true only for SaveMenu, even when
    // no click comes; only a left click returns to Play.
    for (const std::int32_t mode : {GameMode::LoadMenu, GameMode::SaveMenu}) {
        state_.mode = mode;
        input_.buttons = ButtonBit::Right;
        machine_.ModeStep();
        EXPECT_EQ(state_.mode, mode);
        input_.buttons = ButtonBit::Left;
        machine_.ModeStep();
        EXPECT_EQ(state_.mode, GameMode::Play);
    }
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"5:load", "5:load", "5:save", "5:save"}));

    // BeforeIntro, Exit and the out-of-range values 8 and -7 are left untouched and call no hook.
    for (const std::int32_t mode : {GameMode::BeforeIntro, GameMode::Exit, 8, -7}) {
        state_.mode = mode;
        machine_.ModeStep();
        EXPECT_EQ(state_.mode, mode);
    }
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ModeMachineTest, ChapterStartAndSceneLoad) {
    // ChapterStart and EnterScene both zero the step and idle counts, hook_flag, the panel flag
    // and the scroll.
    const auto dirty = [this] {
        state_.step_count = 5;
        state_.idle_steps = 6;
        state_.hook_flag = true;
        input_.panel_flag = true;
        input_.scroll = -1;
    };
    const auto expect_reset = [this] {
        EXPECT_EQ(state_.step_count, 0);
        EXPECT_EQ(state_.idle_steps, 0);
        EXPECT_FALSE(state_.hook_flag);
        EXPECT_FALSE(input_.panel_flag);
        EXPECT_EQ(input_.scroll, 0);
    };

    // Without a startChapter hook, ChapterStart goes to EnterScene and mode_after_video becomes
    // EnterScene too. Without loadScene, EnterScene falls back to MainMenu.
    dirty();
    state_.mode = GameMode::ChapterStart;
    state_.mode_after_video = GameMode::MainMenu;
    machine_.ModeStep();
    expect_reset();
    EXPECT_EQ(state_.mode, GameMode::EnterScene) << "without a video hook the scene comes at once";
    EXPECT_EQ(state_.mode_after_video, GameMode::EnterScene);
    machine_.ModeStep();
    EXPECT_EQ(state_.mode, GameMode::MainMenu) << "no scene loader";

    InstallRecordingHooks();
    dirty();
    // With the hook, startChapter receives the chapter number (3 gives "2:3") and the mode waits
    // in ChapterStart.
    state_.chapter = 3;
    state_.mode = GameMode::ChapterStart;
    machine_.ModeStep();
    expect_reset();
    EXPECT_EQ(state_.mode, GameMode::ChapterStart) << "the chapter's video sets the next mode";
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"2:3"}));

    dirty();
    state_.mode = GameMode::EnterScene;
    machine_.ModeStep();
    expect_reset();
    EXPECT_EQ(state_.mode, GameMode::Play);
    EXPECT_EQ(input_.cursor_kind, 1400);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"3", "14"}));

    // A failed load shows "Scene not found!" and falls back to MainMenu, without asking
    // resolvePointer.
    scene_loads_ = false;
    state_.mode = GameMode::EnterScene;
    machine_.ModeStep();
    EXPECT_EQ(state_.mode, GameMode::MainMenu);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"3", "4:Scene not found!"}));
}

TEST_F(ModeMachineTest, APlayStepRunsItsHooksInOrder) {
    InstallRecordingHooks();
    machine_.Step();
    // idleSuppressed is asked before idleCondition. Each step raises step_count by one.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"17", "9", "16", "15", "10", "11", "12", "13"}));
    EXPECT_EQ(state_.step_count, 1);
    suppressed_ = true;
    machine_.PlayStep();
    // When suppressed, idleCondition is never asked.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"17", "9", "16", "10", "11", "12", "13"}));
    EXPECT_EQ(state_.step_count, 2);
}

TEST_F(ModeMachineTest, TheIdleClickComesInThe642ndQuietStep) {
    InstallRecordingHooks();
    idle_ = true;
    int clicks = 0;
    std::int32_t clicked_step = 0;
    // This replaces refreshGameplay to see the idle click, which is a left button set for just one
    // refresh with the idle cursor kind.
    machine_.hooks.refreshGameplay = [&] {
        if (input_.buttons == ButtonBit::Left) {
            ++clicks;
            clicked_step = state_.step_count;
            EXPECT_EQ(input_.cursor_kind, ModeMachine::kIdleClickCursorKind);
        }
    };
    for (int step = 1; step <= 700; ++step) {
        machine_.Step();
        // A mouse move at step 300 neither resets nor stops the count.
        if (step == 300) input_.MouseMove(10, 10);  // a move is no input
    }
    EXPECT_EQ(clicks, 1);
    // The count clears at the click, so 58 more quiet steps follow, from 643 to 700. The button is
    // released afterwards, and cursor_kind ends at 1400, the value resolvePointer returns.
    EXPECT_EQ(clicked_step, 642);
    EXPECT_EQ(input_.buttons, 0);
    EXPECT_EQ(input_.cursor_kind, 1400);
    EXPECT_EQ(state_.idle_steps, 700 - 642);

    // Any input starts the count again.
    state_.idle_steps = 641;
    input_.KeyDown(VirtualKey::Up);
    machine_.Step();
    // A key clears the count, and that same step then counts as 1.
    EXPECT_EQ(state_.idle_steps, 1);
    // Suppressed steps and steps outside the idle condition do not count.
    state_.idle_steps = 641;
    suppressed_ = true;
    machine_.Step();
    // A suppressed step neither counts nor clears, so the count stays at 641 and step 642 is never
    // reached.
    EXPECT_EQ(state_.idle_steps, 641);
    suppressed_ = false;
    idle_ = false;
    machine_.Step();
    EXPECT_EQ(state_.idle_steps, 641);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ModeMachineTest, ThePanelOpensAtTheBottomRowAndClosesHighUp) {
    struct Case {
        std::int32_t y;
        bool open;
    };
    // The panel opens only on the bottom row (y 599) and stays open down to y 367. It closes at
    // 366 or higher: 598 from closed stays shut, and 0 closes it.
    const Case path[] = {{598, false}, {599, true}, {500, true}, {367, true},
                         {366, false}, {599, true}, {0, false},  {599, true}};
    for (const Case& c : path) {
        SCOPED_TRACE(c.y);
        input_.MouseMove(400, c.y);
        machine_.Step();
        EXPECT_EQ(input_.cursor_y, c.y);
        EXPECT_EQ(input_.panel_flag, c.open);
    }
}

TEST_F(ModeMachineTest, AClickLastsOneStepInTheSlotScreens) {
    state_.mode = GameMode::LoadMenu;
    // No hooks are installed. A press and release queued before the same Step still count as a
    // click, which leaves LoadMenu for Play.
    input_.ButtonDown(0, 100, 100);
    input_.ButtonUp(0);
    machine_.Step();
    EXPECT_EQ(state_.mode, GameMode::Play) << "a press and release within one step";
}

}  // namespace
}  // namespace vrlenk
