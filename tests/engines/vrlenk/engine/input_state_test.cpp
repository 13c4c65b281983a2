/*
 * Checks InputState, which keeps the cursor inside an 800 by 600 frame, a ring of pressed key
 * codes, held and reported button bits, arrow scrolling, the F1 panel and a pending pointer warp.
 * Events enter through KeyDown, KeyUp, MouseMove, ButtonDown and ButtonUp. MouseMove and
 * ButtonDown record a motion that ApplyMotion later adds to the cursor, clamped to the frame, and
 * LatchButtons decides which presses a step reports. The tests replace the cursor-kind query and
 * the panel action with hooks, and TakeChanged and TakeWarp each hand out their flag or request
 * once.
 */
#include "engines/vrlenk/engine/input_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrlenk {
namespace {

// Pops every queued key, checking that each carries flag 1, and returns the codes in order.
std::vector<std::int32_t> Drain(InputState& input) {
    std::vector<std::int32_t> keys;
    InputState::Key key;
    while (input.PopKey(&key)) {
        EXPECT_EQ(key.flag, 1);
        keys.push_back(key.code);
    }
    return keys;
}

TEST(InputStateTest, StartsInTheMiddleOfTheFrame) {
    const InputState input;
    // The cursor starts at the frame's middle, (400, 300), and the key ring starts empty.
    EXPECT_EQ(input.cursor_x, 400);
    EXPECT_EQ(input.cursor_y, 300);
    EXPECT_EQ(input.key_read, input.key_write);
    EXPECT_EQ(input.QueryPointer(), 0);
}

TEST(InputStateTest, KeysQueueInOrderAndAFullRingDropsTheNewKey) {
    InputState input;
    // Twenty keys go in but the ring holds fifteen; the last five are dropped, not the first.
    for (int key = 1; key <= 20; ++key)
        input.KeyDown(1000 + key);
    std::vector<std::int32_t> expected;
    for (int key = 1; key <= 15; ++key)
        expected.push_back(1000 + key);
    EXPECT_EQ(Drain(input), expected);
    // On an empty ring PopKey returns false, even when given nullptr.
    EXPECT_FALSE(input.PopKey(nullptr));

    // The ring goes on across its end.
    for (int round = 0; round < 3; ++round) {
        // Three rounds of ten, thirty keys in all, carry the indexes past the ring's end and back.
        for (int key = 0; key < 10; ++key)
            input.KeyDown(VirtualKey::Escape + key);
        EXPECT_EQ(Drain(input).size(), 10u);
    }
    // Every KeyDown set changed; TakeChanged reports it once and clears it.
    EXPECT_TRUE(input.TakeChanged());
    EXPECT_FALSE(input.TakeChanged());
}

TEST(InputStateTest, ArrowsScrollOnlyInPlayWhileTheyAreEnabled) {
    struct Case {
        bool active, arrows;
        std::int32_t key;
        std::int32_t scroll;
    };
    // Only Left and Right scroll, by -1 and 1, and only with input active and arrows enabled.
    const Case cases[] = {
        {true, true, VirtualKey::Left, -1}, {true, true, VirtualKey::Right, 1},
        {false, true, VirtualKey::Left, 0}, {true, false, VirtualKey::Right, 0},
        {true, true, VirtualKey::Up, 0},    {true, true, VirtualKey::Down, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        InputState input;
        input.active = c.active;
        input.arrows_enabled = c.arrows;
        input.KeyDown(c.key);
        EXPECT_EQ(input.scroll, c.scroll);
        EXPECT_TRUE(input.changed);
        // Left and right are never queued; up and down are.
        const bool queued = c.key == VirtualKey::Up || c.key == VirtualKey::Down;
        EXPECT_EQ(Drain(input).size(), queued ? 1u : 0u);
        // Releasing an arrow puts scroll back to 0; releasing any other key, as below, leaves it.
        input.KeyUp(c.key);
        EXPECT_EQ(input.scroll, 0);
    }
    InputState input;
    input.scroll = 1;
    input.KeyUp(VirtualKey::Escape);
    EXPECT_EQ(input.scroll, 1);
}

TEST(InputStateTest, F1TogglesThePanelAndPutsThePointerOverIt) {
    InputState input;
    int sounds = 0;
    input.pointer_hook = [] { return 77; };
    input.panel_hook = [&] { ++sounds; };
    input.cursor_x = 120;
    input.cursor_y = 100;

    input.KeyDown(VirtualKey::F1);  // not in play: nothing but the change
    EXPECT_FALSE(input.panel_flag);
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(input.TakeChanged());

    input.active = true;
    // While locked, F1 in play does not toggle the panel.
    input.locked = true;
    input.KeyDown(VirtualKey::F1);
    EXPECT_FALSE(input.panel_flag);

    input.locked = false;
    input.KeyDown(VirtualKey::F1);
    EXPECT_TRUE(input.panel_flag);
    // Opening moves the pointer down to y 552 over the panel: from y 100 the motion is 452, and
    // the warp keeps x at 120.
    EXPECT_EQ(input.motion_dy, 452);
    EXPECT_EQ(input.cursor_kind, 77);
    EXPECT_EQ(sounds, 1);
    // TakeWarp hands out the request once; a second call finds none pending.
    const InputState::Warp warp = input.TakeWarp();
    EXPECT_TRUE(warp.pending);
    EXPECT_EQ(warp.x, 120);
    EXPECT_EQ(warp.y, 552);
    EXPECT_FALSE(input.TakeWarp().pending);
    input.ApplyMotion();
    EXPECT_EQ(input.cursor_y, 552);

    input.cursor_kind = 0;
    input.KeyDown(VirtualKey::F1);  // closing: no warp, but the hooks run
    EXPECT_FALSE(input.panel_flag);
    EXPECT_FALSE(input.TakeWarp().pending);
    EXPECT_EQ(input.cursor_kind, 77);
    EXPECT_EQ(sounds, 2);
    // F1 is never queued as a key.
    EXPECT_TRUE(Drain(input).empty());
}

TEST(InputStateTest, MotionIsAppliedClampedToTheFrame) {
    struct Case {
        std::int32_t x, y;
        std::int32_t cursor_x, cursor_y;
    };
    // Coordinates clamp to 0..799 and 0..599, even at the ends of the int range.
    const Case cases[] = {
        {10, 20, 10, 20},
        {-5, 700, 0, 599},
        {900, -1, 799, 0},
        {799, 599, 799, 599},
        {2147483647, -2147483647 - 1, 799, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        InputState input;
        int queries = 0;
        input.pointer_hook = [&] { return ++queries; };
        input.MouseMove(c.x, c.y);
        EXPECT_FALSE(input.changed) << "a move alone is no input";
        input.ApplyMotion();
        EXPECT_EQ(input.cursor_x, c.cursor_x);
        EXPECT_EQ(input.cursor_y, c.cursor_y);
        EXPECT_EQ(input.motion_dx, 0);
        EXPECT_EQ(input.motion_dy, 0);
        EXPECT_EQ(queries, 0) << "the pointer hook runs only in play";
        input.active = true;
        // A second move one pixel to the right, or to 0 when already at the right edge, gives a
        // nonzero motion, so in play the hook is asked once.
        input.MouseMove(c.cursor_x + 1 > 799 ? 0 : c.cursor_x + 1, c.cursor_y);
        input.ApplyMotion();
        EXPECT_EQ(input.cursor_kind, 1);
        input.ApplyMotion();  // no motion: no query
        EXPECT_EQ(queries, 1);
    }
}

TEST(InputStateTest, ButtonsSetTheirBitsAndAskThePointerHookAlways) {
    InputState input;
    input.pointer_hook = [] { return 5; };
    // A press at (410, 290) against the cursor at (400, 300) records a motion of 10 and -10, and
    // the pointer hook runs even though input is not active.
    input.ButtonDown(0, 410, 290);
    EXPECT_EQ(input.buttons, ButtonBit::Left);
    EXPECT_EQ(input.held, ButtonBit::Left);
    EXPECT_EQ(input.cursor_kind, 5);
    EXPECT_TRUE(input.TakeChanged());
    EXPECT_EQ(input.motion_dx, 10);
    EXPECT_EQ(input.motion_dy, -10);
    input.ButtonDown(1, 410, 290);
    EXPECT_EQ(input.held, ButtonBit::Left | ButtonBit::Right);
    // A release clears only the held bit; the reported bit stays until it is latched.
    input.ButtonUp(0);
    EXPECT_TRUE(input.TakeChanged());
    EXPECT_EQ(input.held, ButtonBit::Right);
    EXPECT_EQ(input.buttons, ButtonBit::Left | ButtonBit::Right) << "an unreported press stays";

    InputState middle;
    // Button 2 sets both the left and right bits in buttons, and its release clears held.
    middle.ButtonDown(2, 400, 300);
    EXPECT_EQ(middle.buttons, ButtonBit::Left | ButtonBit::Right);
    middle.ButtonUp(2);
    EXPECT_EQ(middle.held, 0);
}

// Steps of a button script: before each step some events ('d' left down, 'u' left up, 'D' and 'U' the
// right button), then LatchButtons; the buttons reported in that step.
TEST(InputStateTest, LatchButtonsReportsEachPressForOneStep) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<int> reported;
    };
    // A release and a new press within one step while the button is held, as in "ud", make no new
    // click; a press after a later release does.
    const Case cases[] = {
        {"a press held over steps is one click", {"d", "", "", "u", ""}, {1, 0, 0, 0, 0}},
        {"press and release within one step still click", {"du", "", ""}, {1, 0, 0}},
        {"a new press after a release clicks again", {"d", "u", "d", "u"}, {1, 0, 1, 0}},
        {"released and pressed again before a step", {"d", "ud", "", "u", "d"}, {1, 0, 0, 0, 1}},
        {"two quick clicks in one step are one", {"dudu", ""}, {1, 0}},
        {"right button alike", {"D", "", "U", "D"}, {2, 0, 0, 2}},
        {"right pressed while left is held", {"d", "D", "", "uU", "d"}, {1, 2, 0, 0, 1}},
        {"both at once", {"dD", "uU", ""}, {3, 0, 0}},
        {"nothing", {"", ""}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputState input;
        std::vector<int> reported;
        for (const std::string& events : c.steps) {
            for (const char event : events) {
                if (event == 'd') input.ButtonDown(0, 400, 300);
                if (event == 'u') input.ButtonUp(0);
                if (event == 'D') input.ButtonDown(1, 400, 300);
                if (event == 'U') input.ButtonUp(1);
            }
            // Fixes what this step reports in buttons, after all of its events.
            input.LatchButtons();
            reported.push_back(input.buttons);
        }
        EXPECT_EQ(reported, c.reported);
    }
}

}  // namespace
}  // namespace vrlenk
