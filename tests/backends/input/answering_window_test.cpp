#include "backends/input/answering_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_frame_hook.h"
#include "support/fake_graphics_backend.h"
#include "support/scripted_input_backend.h"

namespace velkoran {
namespace {

namespace input = test::input;

bool ends_on_quit(const InputEvent& event) {
    return event.type == InputEventType::Quit;
}

std::vector<std::int32_t> keys_of(const std::vector<InputEvent>& events) {
    std::vector<std::int32_t> keys;
    for (const InputEvent& event : events)
        keys.push_back(event.key);
    return keys;
}

class AnsweringWindowTest : public ::testing::Test {
  protected:
    test::ScriptedInputBackend input_;
    test::FakeGraphicsBackend graphics_;
    test::FakeFrameHook hook_;
    AnsweringWindow window_{input_, graphics_, ends_on_quit};
};

// While the game waits, its events are taken from the window and held for its loop in order; the hook
// sees each first, and what it takes is not held.
TEST_F(AnsweringWindowTest, HoldsTheGamesEventsAfterTheHookHadThem) {
    window_.set_hook(&hook_);
    input_.push({input::key_down(Key::A), input::key_up(Key::A), input::key_down(Key::Z)});
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(hook_.events.size(), 3u);
    EXPECT_EQ(keys_of(window_.take_held_events()), (std::vector<std::int32_t>{Key::A, Key::A, Key::Z}));
    EXPECT_TRUE(window_.take_held_events().empty());

    hook_.consume = true;
    input_.push_ctrl_f5();
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_TRUE(window_.take_held_events().empty()) << "the pause menu took them";
    EXPECT_TRUE(input_.empty());
}

// A close or SIGTERM (a quit event), or the hook's leave, gives the wait up; the quit stays held for the
// loop, which ends the game with it.
TEST_F(AnsweringWindowTest, AQuitOrTheHooksLeaveGivesTheWaitUp) {
    input_.push({input::key_down(Key::Space), input::quit()});
    EXPECT_FALSE(window_.keep_waiting());
    EXPECT_TRUE(window_.leaving());
    const std::vector<InputEvent> held = window_.take_held_events();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].type, InputEventType::Quit);

    AnsweringWindow other(input_, graphics_, ends_on_quit);
    other.set_hook(&hook_);
    EXPECT_TRUE(other.keep_waiting());
    hook_.leave = true;
    EXPECT_FALSE(other.keep_waiting());
}

// While the paused menu is worked, the frame on screen is drawn again with the menu over it, for a
// while after each input, and again once the menu closes; a running game is not drawn over.
TEST_F(AnsweringWindowTest, ThePausedMenuIsDrawnOverTheFrameAfterInput) {
    window_.set_hook(&hook_);
    input_.push(input::key_down(Key::Down));
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(graphics_.draws, 0) << "a running game is not drawn over";

    hook_.pause = true;
    hook_.consume = true;
    input_.push(input::key_down(Key::Down));
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(graphics_.draws, 1);
    EXPECT_EQ(hook_.renders, 1);
    input_.advance(AnsweringWindow::kRedrawAfterInputMs - 1);
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(hook_.renders, 2);
    input_.advance(1);
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(hook_.renders, 2) << "no input for a while: nothing to draw";

    hook_.pause = false;  // Esc closed it
    input_.push(input::key_down(Key::Escape));
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(graphics_.draws, 3) << "the frame without the menu";
    input_.advance(AnsweringWindow::kRedrawAfterInputMs);
    input_.push(input::key_down(Key::Down));
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(graphics_.draws, 3);
}

// A game that reads its data while it starts gets its pause menu at its first wait once its window is up:
// the hook is attached then, and takes the events from there on.
TEST_F(AnsweringWindowTest, AHookWaitingForTheWindowIsAttachedAtTheFirstWait) {
    window_.attach_hook_when_ready(&hook_);
    EXPECT_EQ(hook_.attaches, 0);
    input_.push(input::key_down(Key::F5));
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_TRUE(window_.hook_attached());
    EXPECT_EQ(hook_.attaches, 1);
    EXPECT_EQ(hook_.attached, &graphics_);
    EXPECT_EQ(hook_.events.size(), 1u);
    EXPECT_TRUE(window_.keep_waiting());
    EXPECT_EQ(hook_.attaches, 1);

    // A game whose first wait came only after its loop attached the hook itself (the window not ready
    // before): a wait later on attaches nothing again.
    test::FakeFrameHook late;
    AnsweringWindow other(input_, graphics_, ends_on_quit);
    other.attach_hook_when_ready(&late);
    late.attach(graphics_);
    other.set_hook(&late);
    EXPECT_TRUE(other.keep_waiting());
    EXPECT_EQ(late.attaches, 1);
}

// A wait inside the hook's attach (the pause menu's fonts read from a slow disk) attaches it no second
// time, whether a wait or the game's loop attached it: a second attach would drop the menu's context
// while the first still draws with it.
TEST_F(AnsweringWindowTest, AWaitInsideTheHooksAttachDoesNotAttachItAgain) {
    for (const bool at_a_wait : {true, false}) {
        SCOPED_TRACE(at_a_wait ? "attached at a wait" : "attached by the game's loop");
        test::FakeFrameHook hook;
        AnsweringWindow window(input_, graphics_, ends_on_quit);
        int waits_inside = 0;
        hook.on_attach = [&](GraphicsBackend&) {
            ++waits_inside;
            EXPECT_TRUE(window.keep_waiting());
        };
        window.attach_hook_when_ready(&hook);
        if (at_a_wait) {
            EXPECT_TRUE(window.keep_waiting());
        } else {
            window.attach_hook_now();
        }
        EXPECT_EQ(hook.attaches, 1);
        EXPECT_EQ(waits_inside, 1);
        EXPECT_TRUE(window.hook_attached());
        window.attach_hook_now();
        EXPECT_TRUE(window.keep_waiting());
        EXPECT_EQ(hook.attaches, 1);
    }
}

// A flood of events waits in a bounded queue; what ends the game is kept whatever came before it.
TEST_F(AnsweringWindowTest, HeldEventsAreBounded) {
    for (std::size_t i = 0; i < AnsweringWindow::kMaxHeldEvents + 100; ++i)
        input_.push(input::pointer(InputEventType::Move, 1, 1));
    input_.push(input::quit());
    EXPECT_FALSE(window_.keep_waiting());
    const std::vector<InputEvent> held = window_.take_held_events();
    ASSERT_EQ(held.size(), AnsweringWindow::kMaxHeldEvents + 1);
    EXPECT_EQ(held.back().type, InputEventType::Quit);
}

}  // namespace
}  // namespace velkoran
