// The input controller: the codes keys get, clicks and taps (deferred, turned into right clicks by a
// second finger), clicks while the scripts block input, picking between heroes and objects, the hover's
// "Enter_"/"Leave_" order and its inspector line, the ways out of a game; over a recording script host
// on a manual clock.
#include "engines/tamrel/engine/input_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/media/sound_manager.h"
#include "format_writers/audio_signals.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_script_host.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::InputEvent;
using velkoran::InputEventType;
using velkoran::Key;
using velkoran::MouseButton;
using velkoran::test::FakeInputBackend;
using velkoran::test::FakeScriptHost;
using Calls = std::vector<std::string>;

// Only the type is set, with no position. The controller uses these events only to count fingers
// down, and the counted fingers decide whether a pending tap becomes a right click.
InputEvent finger(bool down) {
    InputEvent event;
    event.type = down ? InputEventType::FingerDown : InputEventType::FingerUp;
    return event;
}

// A button event with its last flag set, which the controller handles as a touch. A left tap is
// held back 120 ms before it becomes a click, while a right tap goes out at once.
InputEvent tap(std::int32_t x, std::int32_t y, std::int32_t button = MouseButton::Left) {
    return FakeInputBackend::button(true, x, y, button, true);
}

// keypress_code gives letter and digit keys their lowercase or digit code whatever was typed, so
// Shift+B gives 98 and Shift+1 gives 49. Keypad, arrow, function and modifier keys get codes from
// 256 up. Without a known key, only printable ASCII 32 to 126 falls back to its character, with
// capitals lowered ('Q' gives 113). A key outside the table, such as 200 or -5, also falls back to
// its character.
TEST(KeypressCode, KeysGetTheOriginalKeySymbols) {
    struct Row {
        const char* name;
        std::int32_t key;
        std::int32_t character;
        std::int32_t code;
    };
    const Row rows[] = {
        {"b", Key::A + 1, 'b', 98},
        {"Shift+B", Key::A + 1, 'B', 98},
        {"a", Key::A, 'a', 97},
        {"z", Key::Z, 'z', 122},
        {"0", Key::Digit0, '0', 48},
        {"9", Key::Digit9, '9', 57},
        {"Shift+1 types '!' but is the digit key", Key::Digit0 + 1, '!', 49},
        {"keypad 0", Key::Keypad0, '0', 256},
        {"keypad 9", Key::Keypad9, 0, 265},
        {"F1", Key::F1, 0, 282},
        {"F12", Key::F12, 0, 293},
        {"F15", Key::F15, 0, 296},
        {"Esc", Key::Escape, 27, 27},
        {"Return", Key::Return, 13, 13},
        {"Space", Key::Space, ' ', 32},
        {"Backspace", Key::Backspace, 8, 8},
        {"Tab", Key::Tab, 9, 9},
        {"Left", Key::Left, 0, 276},
        {"Right", Key::Right, 0, 275},
        {"Up", Key::Up, 0, 273},
        {"Down", Key::Down, 0, 274},
        {"Home", Key::Home, 0, 278},
        {"End", Key::End, 0, 279},
        {"Page Up", Key::PageUp, 0, 280},
        {"Page Down", Key::PageDown, 0, 281},
        {"Insert", Key::Insert, 0, 277},
        {"Delete", Key::Delete, 127, 127},
        {"keypad period", Key::KeypadPeriod, '.', 266},
        {"keypad divide", Key::KeypadDivide, '/', 267},
        {"keypad multiply", Key::KeypadMultiply, '*', 268},
        {"keypad minus", Key::KeypadMinus, '-', 269},
        {"keypad plus", Key::KeypadPlus, '+', 270},
        {"keypad Enter", Key::KeypadEnter, 13, 271},
        {"keypad equals", Key::KeypadEquals, '=', 272},
        {"Num Lock", Key::NumLock, 0, 300},
        {"Caps Lock", Key::CapsLock, 0, 301},
        {"Scroll Lock", Key::ScrollLock, 0, 302},
        {"left Shift", Key::LeftShift, 0, 304},
        {"right Shift", Key::RightShift, 0, 303},
        {"left Ctrl", Key::LeftCtrl, 0, 306},
        {"right Ctrl", Key::RightCtrl, 0, 305},
        {"left Alt", Key::LeftAlt, 0, 308},
        {"right Alt", Key::RightAlt, 0, 307},
        {"punctuation by its character", Key::None, ',', 44},
        {"a capital without a key of its own", Key::None, 'Q', 113},
        {"tilde, the last printable", Key::None, '~', 126},
        {"DEL as a character", Key::None, 127, 0},
        {"a Cyrillic letter", Key::None, 0x0439, 0},
        {"a control character", Key::None, 31, 0},
        {"nothing typed", Key::None, 0, 0},
        {"a key past the table", 200, '%', 37},
        {"a negative key", -5, 'x', 120},
    };
    // Each row is checked on its own with no state between calls, so the table order does not
    // matter.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keypress_code(row.key, row.character), row.code);
    }
}

// An application over fake backends whose scripts are a recording host. The scene holds the hotspot
// "door" (z 5) and the sprite-less hotspots "well" and "rug"; the camera stands 30 px to the right.
class InputControllerTest : public ::testing::Test {
  protected:
    // World x is canvas x plus this scroll. For example, a ground click at canvas 100 reaches the
    // scripts as world x 130, while hotspot clicks keep canvas coordinates.
    static constexpr std::int32_t kCameraX = 30;

    // Builds a game folder before init: a hero animation with one 40 x 100 sprite, full-size and
    // small masks each filled with one byte value, and one second of tone for the dialog test. The
    // archives are written before the application reads them.
    void SetUp() override {
        velkoran::test::MultFileWriter stop;
        stop.set_color(1, 10, 20, 30, 255);
        stop.add_entry(stop.add_chunk(), velkoran::test::MultEntrySpec::sprite("stand", 40, 100));
        game_.mult("Heroes\\stop.mult", stop);
        game_.mask("Masks\\room.tif", 800, 600, std::vector<std::uint8_t>(800 * 600, 0x40));
        game_.mask("Masks\\small\\room.tif", 200, 150, std::vector<std::uint8_t>(200 * 150, 0x40));
        const std::vector<std::int16_t> tone =
            velkoran::test::to_s16(velkoran::test::sine_wave(44100, 1, 44100, 441.0));
        game_.sound("Sound\\hello.wav", tone);
        game_.write_archives();
        // The fake host stands for its scripts; the translation of one is the start's first step.
        game_.init_script("import engine\n");
        // The engine owns the host it builds. host_ only borrows it, and the pointer stays valid
        // while app_ lives.
        app_.engine().set_script_host_factory(
            [this](const std::filesystem::path&, bool) -> std::unique_ptr<script::IScriptHost> {
                auto host = std::make_unique<FakeScriptHost>();
                // The game's entry imports: a game without it ends its start.
                host->importable.insert("init");
                host_ = host.get();
                return host;
            });
        // init must both succeed and have built its script host through the factory, or host_
        // would still be null.
        ASSERT_TRUE(app_.init(game_.dir(), {}));
        ASSERT_NE(host_, nullptr);
        SceneRegistry& scene = registry();
        // The door's rectangle is in world coordinates, 200 to 400 by 150 to 400. On the canvas it
        // therefore starts at x 170 once the 30 px scroll is taken off.
        ASSERT_TRUE(scene.add_active("door", 200, 150, 400, 400, 3, 5, true));
        ASSERT_TRUE(scene.add_active("well", 500, 150, 600, 400, 4, 5, true));
        const std::int32_t rug[] = {600, 450, 700, 450, 700, 550, 600, 550};
        // The rug's polygon is also in world coordinates. A pointer at canvas 600,480 is world
        // 630,480, which lies inside it.
        ASSERT_TRUE(scene.add_passive("rug", rug, 0, 6, true));
        scene.camera.scroll_x = kCameraX;
        // Starting the input clock at 1000 lines it up with the times in the tap table. Clearing
        // the calls drops anything the start itself called.
        bundle_.input->now_ms = 1000;
        host_->calls.clear();
    }

    // Each test or row gets a new controller, so finger counts, deferred taps, the hovered hotspot
    // and a quit request never carry over.
    std::unique_ptr<InputController> fresh_controller() {
        return std::make_unique<InputController>(app_.engine(), app_, *bundle_.graphics, *bundle_.input,
                                                 app_.overlay());
    }
    SceneRegistry& registry() { return app_.engine().scene_registry(); }
    HeroScene& heroes() { return app_.engine().hero_scene(); }

    // The hero "Ivan", primary, standing 40 x 100 with its feet at canvas (x, y).
    Hero& add_hero(std::int32_t z, std::int32_t x, std::int32_t y) {
        Engine& engine = app_.engine();
        Hero* hero = heroes().add_hero(engine.resources(), &registry(), "Ivan", "Heroes", 60, {}, {});
        EXPECT_NE(hero, nullptr);
        // The hero is put in the current scene so that picking and hover consider it.
        hero->scene = heroes().current_scene();
        // move_to takes a world x, so adding the scroll puts the feet at the requested canvas x.
        hero->move_to(engine.resources(), z, x + kCameraX, y, 1.0f);
        EXPECT_TRUE(heroes().set_primary("Ivan"));
        return *hero;
    }

    // Members are built in declaration order. dir_ must exist before game_ uses its path, and
    // bundle_ before app_ takes its backend. app_ is destroyed before the fakes it uses.
    velkoran::test::TempDir dir_{"velkoran-input"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
    // A non-owning pointer to the engine's host, set by the factory in SetUp.
    FakeScriptHost* host_ = nullptr;
};

// This fixture never makes Click_Keypress callable. Without it, the window closing, F12, Esc and
// the back button all end the game, even as held repeats.
TEST_F(InputControllerTest, TheWindowF12AndEscEndTheGameWithoutAKeyHandler) {
    struct Row {
        const char* name;
        InputEvent event;
        bool quits;
    };
    const Row rows[] = {
        {"window closed", FakeInputBackend::quit(), true},
        {"F12", FakeInputBackend::key_down(Key::F12), true},
        {"F12 held", FakeInputBackend::key_down(Key::F12, 0, true), true},
        {"Esc", FakeInputBackend::key_down(Key::Escape, 27), true},
        {"Esc held", FakeInputBackend::key_down(Key::Escape, 27, true), true},
        {"the back button", FakeInputBackend::key_down(Key::Back), true},
        {"a letter", FakeInputBackend::key_down(Key::A, 'a'), false},
        {"F5", FakeInputBackend::key_down(Key::F1 + 4), false},
        {"a click", FakeInputBackend::button(true, 10, 20), false},
        {"a release", FakeInputBackend::button(false, 10, 20), false},
        {"a move", FakeInputBackend::move(3, 4), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<InputController> input = fresh_controller();
        input->handle_event(row.event);
        EXPECT_EQ(input->quit_requested(), row.quits);
        // A later ordinary key must leave the quit state as the row set it.
        input->handle_event(FakeInputBackend::key_down(Key::A, 'a'));
        EXPECT_EQ(input->quit_requested(), row.quits) << "a quit is never taken back";
    }
}

// With Click_Keypress callable, Esc and the back button become the key 27 27 instead of quitting,
// while F12 quits even while blocked. A call reads "keypress" followed by the character typed and
// then the code; Shift+B gives 66 98. Held repeats and keys while blocked reach no script.
TEST_F(InputControllerTest, KeysReachClickKeypressUnlessHeldBlockedOrTakenForLeaving) {
    struct Row {
        const char* name;
        InputEvent event;
        bool blocked;
        Calls calls;
        bool quits;
    };
    const Row rows[] = {
        {"Shift+B", FakeInputBackend::key_down(Key::A + 1, 'B'), false, {"keypress 66 98"}, false},
        {"Esc is a key like any other",
         FakeInputBackend::key_down(Key::Escape, 27),
         false,
         {"keypress 27 27"},
         false},
        {"the back button is Esc", FakeInputBackend::key_down(Key::Back), false, {"keypress 27 27"}, false},
        {"a comma", FakeInputBackend::key_down(Key::None, ','), false, {"keypress 44 44"}, false},
        {"a held key", FakeInputBackend::key_down(Key::A, 'a', true), false, {}, false},
        {"a key while blocked", FakeInputBackend::key_down(Key::A, 'a'), true, {}, false},
        {"Esc while blocked", FakeInputBackend::key_down(Key::Escape, 27), true, {}, false},
        {"F12 with a key handler", FakeInputBackend::key_down(Key::F12), false, {}, true},
        {"F12 while blocked", FakeInputBackend::key_down(Key::F12), true, {}, true},
    };
    host_->callables.insert("Click_Keypress");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_->calls.clear();
        // The block is lifted again after the row, so later rows start unblocked.
        if (row.blocked) heroes().block(true, &registry());
        std::unique_ptr<InputController> input = fresh_controller();
        input->handle_event(row.event);
        EXPECT_EQ(host_->calls, row.calls);
        EXPECT_EQ(input->quit_requested(), row.quits);
        if (row.blocked) heroes().block(false, &registry());
    }
}

// run_on_worker starts a script that yields until done is set, so a call is in flight while the
// key arrives. The first key is dropped rather than queued: after the resume, only the second
// key's call appears.
TEST_F(InputControllerTest, AKeyWhileAScriptCallIsUnderWayIsDropped) {
    host_->callables.insert("Click_Keypress");
    bool done = false;
    FakeScriptHost& host = *host_;
    host.run_on_worker([&] {
        while (!done)
            host.yield();
    });
    ASSERT_TRUE(host.in_flight()) << "the script waits in a yield";
    std::unique_ptr<InputController> input = fresh_controller();
    input->handle_event(FakeInputBackend::key_down(Key::A, 'a'));
    EXPECT_TRUE(host.calls.empty());
    done = true;
    host.resume_script();
    ASSERT_FALSE(host.in_flight());
    input->handle_event(FakeInputBackend::key_down(Key::A, 'a'));
    EXPECT_EQ(host.calls, (Calls{"keypress 97 97"}));
}

// Before each step the clock and tick move to the step's time. A final tick at until_ms releases
// any deferred tap. A left tap waits 120 ms: at 1119 there is no call, and at 1120 the click
// arrives. A finger lifted at 1060 does not cancel it.
TEST_F(InputControllerTest, ClicksAndTapsReachTheScriptsAtTheirTimes) {
    struct Step {
        std::uint64_t at_ms;
        std::optional<InputEvent> event;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t until_ms;  // the last tick
        Calls calls;
    };
    // The "third finger" row has two fingers down before the tap, so a finger at 1010 is not
    // counted as the second. In the last row two lifts leave the count at zero, not below, so the
    // finger at 1010 is the second and turns the tap into an unclick.
    const Row rows[] = {
        {"a mouse click on the door, in canvas coordinates",
         {{1000, FakeInputBackend::button(true, 300, 250)}},
         1000,
         {"click door 300 250"}},
        {"a mouse click on the ground asks GotoHeroes at the world point",
         {{1000, FakeInputBackend::button(true, 100, 500)}},
         1000,
         {"goto_heroes 130 500"}},
        {"a right click is Unclick at the world point, with no pick",
         {{1000, FakeInputBackend::button(true, 300, 250, MouseButton::Right)}},
         1000,
         {"unclick 330 250"}},
        {"the middle button and releases do nothing",
         {{1000, FakeInputBackend::button(true, 300, 250, MouseButton::Middle)},
          {1000, FakeInputBackend::button(false, 300, 250)}},
         2000,
         {}},
        {"a tap is not a click yet after 119 ms", {{1000, finger(true)}, {1000, tap(300, 250)}}, 1119, {}},
        {"a tap is a click 120 ms later",
         {{1000, finger(true)}, {1000, tap(300, 250)}, {1060, finger(false)}},
         1120,
         {"click door 300 250"}},
        {"a tap of the right button is a right click at once",
         {{1000, tap(300, 250, MouseButton::Right)}},
         1000,
         {"unclick 330 250"}},
        {"a second finger within 120 ms makes the tap a right click where the first one was",
         {{1000, finger(true)}, {1000, tap(300, 250)}, {1119, finger(true)}},
         2000,
         {"unclick 330 250"}},
        {"a second finger after the click came is only a finger",
         {{1000, finger(true)}, {1000, tap(300, 250)}, {1120, std::nullopt}, {1130, finger(true)}},
         2000,
         {"click door 300 250"}},
        {"a third finger does not turn a later tap",
         {{1000, finger(true)}, {1000, finger(true)}, {1000, tap(100, 500)}, {1010, finger(true)}},
         2000,
         {"goto_heroes 130 500"}},
        {"lifting more fingers than were down counts nothing below none",
         {{1000, finger(false)},
          {1000, finger(false)},
          {1000, finger(true)},
          {1000, tap(300, 250)},
          {1010, finger(true)}},
         2000,
         {"unclick 330 250"}},
    };
    // With GotoHeroes callable, ground clicks go to the scripts rather than walking the party.
    host_->callables.insert("GotoHeroes");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_->calls.clear();
        std::unique_ptr<InputController> input = fresh_controller();
        for (const Step& step : row.steps) {
            // The backend's clock and the tick time move together, so the controller sees one
            // consistent time.
            bundle_.input->now_ms = step.at_ms;
            input->tick(step.at_ms);
            if (step.event) input->handle_event(*step.event);
        }
        bundle_.input->now_ms = row.until_ms;
        input->tick(row.until_ms);
        EXPECT_EQ(host_->calls, row.calls);
    }
}

// Without GotoHeroes, a ground click walks the primary hero itself. The room mask is loaded so a
// walk can be found; walk_failure explains the failure when none starts.
TEST_F(InputControllerTest, AClickOnTheGroundWithoutGotoHeroesWalksTheParty) {
    Engine& engine = app_.engine();
    // The full-size room mask is loaded into the scene registry before the hero is added.
    ASSERT_TRUE(registry().load_mask(engine.resources(), engine.config(), "Masks\\room.tif"));
    Hero& ivan = add_hero(5, 100, 500);
    std::unique_ptr<InputController> input = fresh_controller();
    input->handle_event(FakeInputBackend::button(true, 700, 300));
    EXPECT_TRUE(ivan.walking()) << heroes().walk_failure();
    EXPECT_TRUE(host_->calls.empty());
}

// A running, skippable dialog animation plays Ivan's line from hello.wav. Each row restarts the
// sound, applies its block count, video state and answer cursor, and undoes all of them afterwards
// so rows stay independent.
TEST_F(InputControllerTest, WhileBlockedAClickAnswersTheDialogSkipsTheVideoOrCutsTheLine) {
    SoundManager& sounds = SoundManager::instance();
    auto speech = std::make_shared<DialogScript>();
    speech->cues.push_back(FrameCue{1, 0, "Ivan", "Sound\\hello.wav", 0});
    auto talk = std::make_unique<AnimObject>("talk");
    talk->script = speech;
    talk->running = true;
    talk->skippable = true;
    talk->frame_interval = 100;
    talk->speaker = "Ivan";
    heroes().anims().add(std::move(talk));

    struct Row {
        const char* name;
        std::int32_t blocks;
        bool video;
        bool answers_shown;
        InputEvent click;
        bool line_goes_on;
        Calls calls;
    };
    const InputEvent left = FakeInputBackend::button(true, 300, 250);
    const InputEvent right = FakeInputBackend::button(true, 300, 250, MouseButton::Right);
    // With a video playing the click skips it and the line goes on. When answers are shown that
    // takes precedence over the video, and even a right click leaves the line playing.
    const Row rows[] = {
        {"a click while blocked cuts the line", 1, false, false, left, false, {}},
        {"so does a right click", 1, false, false, right, false, {}},
        {"and a tap", 2, false, false, tap(300, 250), false, {}},
        {"a video is skipped instead", 1, true, false, left, true, {}},
        {"an answer block takes the click first", 1, true, true, right, true, {}},
        {"not blocked, the click goes to the door", 0, false, false, left, true, {"click door 300 250"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_->calls.clear();
        sounds.play("Sound\\hello.wav", false);
        ASSERT_TRUE(sounds.is_playing("Sound\\hello.wav"));
        for (std::int32_t i = 0; i < row.blocks; ++i)
            heroes().block(true, &registry());
        heroes().set_video_playing(row.video);
        heroes().set_cursor_visible(row.answers_shown, &registry());

        std::unique_ptr<InputController> input = fresh_controller();
        input->handle_event(row.click);
        // Ticking a second later lets the deferred tap in the third row fire before the sound is
        // checked.
        input->tick(bundle_.input->now_ms + 1000);
        EXPECT_EQ(sounds.is_playing("Sound\\hello.wav"), row.line_goes_on);
        EXPECT_EQ(host_->calls, row.calls);

        for (std::int32_t i = 0; i < row.blocks; ++i)
            heroes().block(false, &registry());
        heroes().set_video_playing(false);
        heroes().set_cursor_visible(false, &registry());
        sounds.stop("Sound\\hello.wav");
    }
}

// Ivan's sprite covers canvas x 160 to 200 and y 200 to 300. Over the door, Ivan is picked only at
// z 4, below the door's 5; a tie at 5 goes to the door. At x 165, left of the door's canvas edge
// at 170, Ivan is picked even at z 6.
TEST_F(InputControllerTest, AHeroIsPickedOverAnObjectOnlyWhenNearer) {
    struct Row {
        std::int32_t hero_z;
        std::int32_t x;
        std::int32_t y;
        std::optional<std::string> picked;
    };
    // Ivan covers canvas x 160 to 200, y 200 to 300; the door starts at x 200 - 30.
    const Row rows[] = {
        {4, 190, 250, "Ivan"}, {5, 190, 250, "door"},       {6, 190, 250, "door"},
        {6, 165, 250, "Ivan"}, {6, 100, 100, std::nullopt},
    };
    Hero& ivan = add_hero(5, 180, 300);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.hero_z) + " at " + std::to_string(row.x));
        ivan.z = row.hero_z;
        const std::optional<PickResult> picked = fresh_controller()->pick(row.x, row.y);
        EXPECT_EQ(picked ? std::optional<std::string>(picked->name) : std::nullopt, row.picked);
    }
    // Clicks use the same picking: at z 5 the click names the door, and at z 4 it names Ivan.
    host_->callables.insert("GotoHeroes");
    ivan.z = 5;
    fresh_controller()->handle_event(FakeInputBackend::button(true, 190, 250));
    ivan.z = 4;
    fresh_controller()->handle_event(FakeInputBackend::button(true, 190, 250));
    EXPECT_EQ(host_->calls, (Calls{"click door 190 250", "click Ivan 190 250"}));
}

// One controller sees all the steps, so the hovered hotspot carries from step to step. Moving
// straight between hotspots sends "leave" before "enter". A scene change makes the controller
// forget the hotspot without a leave and clear scene_changed. A hotspot is not entered while
// blocked, so the next unblocked move at the same point enters it.
TEST_F(InputControllerTest, HoverEntersAndLeavesHotspotsInOrderAndForgetsThemWithTheScene) {
    struct Step {
        const char* name;
        std::int32_t x;
        std::int32_t y;
        bool scene_changes;
        bool blocked;
        Calls calls;
    };
    const Step steps[] = {
        {"onto the door", 300, 250, false, false, {"enter door"}},
        {"within the door", 310, 260, false, false, {}},
        {"straight onto the well", 500, 250, false, false, {"leave door", "enter well"}},
        {"off everything", 100, 100, false, false, {"leave well"}},
        {"onto the well again", 500, 250, false, false, {"enter well"}},
        {"a scene change forgets the well", 500, 250, true, false, {"enter well"}},
        {"leaving it after the change", 100, 100, true, false, {}},
        {"blocked, the door is not entered", 300, 250, false, true, {}},
        {"unblocked without moving it is", 300, 250, false, false, {"enter door"}},
        {"onto the rug", 600, 480, false, false, {"leave door", "enter rug"}},
    };
    std::unique_ptr<InputController> input = fresh_controller();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        host_->calls.clear();
        // The pointer is set on the graphics fake as well as in the move event, matching the
        // position hover() reads when called directly.
        bundle_.graphics->mouse_x = step.x;
        bundle_.graphics->mouse_y = step.y;
        registry().scene_changed = step.scene_changes;
        if (step.blocked) heroes().block(true, &registry());
        input->handle_event(FakeInputBackend::move(step.x, step.y));
        if (step.blocked) heroes().block(false, &registry());
        EXPECT_EQ(host_->calls, step.calls);
        EXPECT_FALSE(registry().scene_changed);
    }
}

// The line names the kind and name of what is picked, the canvas and world points, and the
// hotspot's x, y, z and scale. An active hotspot also shows its rectangle's corner, while the rug
// shows no x or y. Over nothing it reads "hover: - @ x,y". Before any hover, and when graphics is
// not ready, it reads just "hover: -".
TEST_F(InputControllerTest, TheHoverLineNamesWhatIsUnderThePointer) {
    std::unique_ptr<InputController> input = fresh_controller();
    EXPECT_EQ(input->hover_text(), "hover: -");
    struct Row {
        std::int32_t x;
        std::int32_t y;
        const char* line;
    };
    const Row rows[] = {
        {300, 250, "hover: active:door @ 300,250 world 330,250 x=200 y=150 z=5 scale=1.000000"},
        {600, 480, "hover: passive:rug @ 600,480 world 630,480 z=6 scale=1.000000"},
        {-3, 599, "hover: - @ -3,599"},
    };
    for (const Row& row : rows) {
        bundle_.graphics->mouse_x = row.x;
        bundle_.graphics->mouse_y = row.y;
        input->hover();
        EXPECT_EQ(input->hover_text(), row.line);
    }
    // The hero's rectangle depends on its scale of 0.5, so the expected line takes x and y from
    // the hero's rect rather than fixed numbers.
    Hero& ivan = add_hero(2, 100, 500);
    ivan.scale = 0.5f;
    bundle_.graphics->mouse_x = 100;
    bundle_.graphics->mouse_y = 480;
    input->hover();
    ASSERT_TRUE(input->hover_pick());
    EXPECT_EQ(input->hover_pick()->name, "Ivan");
    EXPECT_EQ(input->hover_text(),
              "hover: hero:Ivan @ 100,480 world 130,480 x=" + std::to_string(ivan.rect.left) +
                  " y=" + std::to_string(ivan.rect.top) + " z=2 scale=0.500000");

    bundle_.graphics->ready = false;
    input->hover();
    EXPECT_EQ(input->hover_text(), "hover: -");
}

// A scripted cursor position is applied at the next hover as one warp and then cleared. Hover runs
// at the new point, so the door is entered. A second hover warps no more.
TEST_F(InputControllerTest, AScriptedCursorPositionMovesThePointerOnce) {
    std::unique_ptr<InputController> input = fresh_controller();
    bundle_.graphics->mouse_x = 10;
    bundle_.graphics->mouse_y = 10;
    registry().cursor_toolbars.pending_cursor_pos = std::array<std::int32_t, 2>{300, 250};
    input->hover();
    EXPECT_EQ(bundle_.graphics->warps, (std::vector<std::pair<int, int>>{{300, 250}}));
    EXPECT_FALSE(registry().cursor_toolbars.pending_cursor_pos);
    EXPECT_EQ(host_->calls, (Calls{"enter door"}));
    input->hover();
    EXPECT_EQ(bundle_.graphics->warps.size(), 1u);
}

}  // namespace
}  // namespace tamrel
