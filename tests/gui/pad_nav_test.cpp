/*
 * Drives PadNav with hand-built SDL controller events and a millisecond clock passed in by the
 * caller, checking the command each call returns. Presses map buttons to commands, set_swap_ab
 * exchanges confirm and back, and releases return none. A held direction, from the D-pad or the
 * left stick, comes back from repeat() on a timer that next_repeat_in() reports. The repeats stop
 * once the direction is let go: by release, by the stick falling back, or by the controller being
 * removed. hint_key is checked on its own as a static mapping from keyboard hint labels to
 * controller button names.
 */
#include "gui/pad_nav.h"

#include <gtest/gtest.h>

namespace velkoran::gui {
namespace {

// Zero-initialised, so every field other than type and button stays 0.
SDL_Event button(SDL_GameControllerButton which, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = static_cast<Uint8>(which);
    return event;
}

// The value spans Sint16, about ±32767 at full travel.
SDL_Event axis(SDL_GameControllerAxis which, Sint16 value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = static_cast<Uint8>(which);
    event.caxis.value = value;
    return event;
}

TEST(PadNav, ButtonsGiveTheirCommandsAndSwapConfirmAndBack) {
    struct Case {
        SDL_GameControllerButton button;
        bool swap;
        std::int32_t command;
    };
    // Swapping touches only A and B, as the D-pad row with swap set shows; GUIDE yields no
    // command.
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, false, PadNav::confirm},
        {SDL_CONTROLLER_BUTTON_B, false, PadNav::back},
        {SDL_CONTROLLER_BUTTON_A, true, PadNav::back},
        {SDL_CONTROLLER_BUTTON_B, true, PadNav::confirm},
        {SDL_CONTROLLER_BUTTON_Y, false, PadNav::search},
        {SDL_CONTROLLER_BUTTON_X, false, PadNav::parent},
        {SDL_CONTROLLER_BUTTON_BACK, false, PadNav::quit},
        {SDL_CONTROLLER_BUTTON_GUIDE, false, PadNav::none},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false, PadNav::previous_section},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false, PadNav::next_section},
        {SDL_CONTROLLER_BUTTON_START, false, PadNav::play},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, false, PadNav::left},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, true, PadNav::down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
        PadNav nav;
        nav.set_swap_ab(c.swap);
        // A press at time 0 gives the command; its release at 10ms must give none.
        EXPECT_EQ(nav.on_event(button(c.button, true), 0), c.command);
        EXPECT_EQ(nav.on_event(button(c.button, false), 10), PadNav::none);
    }
}

TEST(PadNav, AHeldDirectionRepeatsUntilLetGo) {
    PadNav nav;
    // With nothing held, no repeat is pending and the result is −1.
    EXPECT_EQ(nav.next_repeat_in(0), -1);
    EXPECT_EQ(nav.on_event(button(SDL_CONTROLLER_BUTTON_DPAD_UP, true), 1000), PadNav::up);
    // The delay counts from the given time: pressed at 1000 and asked at 1000, the whole first
    // delay remains.
    EXPECT_EQ(nav.next_repeat_in(1000), static_cast<std::int32_t>(PadNav::kFirstRepeatMs));
    // One millisecond early gives nothing; after the first repeat, each later one follows
    // kRepeatMs on.
    EXPECT_EQ(nav.repeat(1000 + PadNav::kFirstRepeatMs - 1), PadNav::none);
    EXPECT_EQ(nav.repeat(1000 + PadNav::kFirstRepeatMs), PadNav::up);
    EXPECT_EQ(nav.repeat(1000 + PadNav::kFirstRepeatMs + PadNav::kRepeatMs), PadNav::up);
    nav.on_event(button(SDL_CONTROLLER_BUTTON_DPAD_UP, false), 2000);
    // After release, no later time produces a repeat.
    EXPECT_EQ(nav.repeat(5000), PadNav::none);
    EXPECT_EQ(nav.next_repeat_in(5000), -1);
}

TEST(PadNav, TheStickSteersPastHalfItsTravelWithoutFlickerAtTheEdge) {
    PadNav nav;
    // 15000 is under half of 32767 (about 16384) and 20000 is over it, so only the second event
    // steers right.
    EXPECT_EQ(nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTX, 15000), 0), PadNav::none) << "under half";
    EXPECT_EQ(nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTX, 20000), 10), PadNav::right);
    // 15000 lies between 40% (about 13107) and half, so the direction stays held without a new
    // command, and the repeat from the 10ms press still fires.
    EXPECT_EQ(nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTX, 15000), 20), PadNav::none) << "still held";
    EXPECT_EQ(nav.repeat(10 + PadNav::kFirstRepeatMs), PadNav::right);
    // 10000 is under 40%, which lets the direction go.
    EXPECT_EQ(nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTX, 10000), 30), PadNav::none);
    EXPECT_EQ(nav.next_repeat_in(40), -1) << "let go below 40%";
    nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTX, 0), 50);
    // Negative Y travel steers up.
    EXPECT_EQ(nav.on_event(axis(SDL_CONTROLLER_AXIS_LEFTY, -30000), 60), PadNav::up);
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    // Removal lets go of the held direction even though the stick never returned.
    nav.on_event(removed, 70);
    EXPECT_EQ(nav.next_repeat_in(70), -1) << "a controller pulled out lets go";
}

TEST(PadNav, HintKeysNameTheControllersButtons) {
    // Enter and Esc follow the A/B swap just as the button commands do.
    EXPECT_EQ(PadNav::hint_key("Enter", false), "A");
    EXPECT_EQ(PadNav::hint_key("Esc", false), "B");
    EXPECT_EQ(PadNav::hint_key("Enter", true), "B");
    EXPECT_EQ(PadNav::hint_key("Esc", true), "A");
    EXPECT_EQ(PadNav::hint_key("Backspace", true), "X");
    EXPECT_EQ(PadNav::hint_key("/", false), "Y");
    EXPECT_EQ(PadNav::hint_key("P", false), "Start");
    // The D-pad in one style wherever the bar names it: by its arrows, all four for "Стрелки".
    EXPECT_EQ(PadNav::hint_key("Стрелки", false), "↑↓←→");
    EXPECT_EQ(PadNav::hint_key("↑↓", false), "↑↓");
    EXPECT_EQ(PadNav::hint_key("←→", true), "←→");
    EXPECT_EQ(PadNav::hint_key("↓", false), "↓");
    // Keys with no controller counterpart give an empty string.
    EXPECT_EQ(PadNav::hint_key("T", false), "");
    EXPECT_EQ(PadNav::hint_key("Tab", false), "");
}

}  // namespace
}  // namespace velkoran::gui
