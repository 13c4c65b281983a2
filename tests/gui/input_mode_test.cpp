/*
 * Tests the input mode switcher, which reads SDL events and tags the UiTree body with exactly one
 * "input-" class for the current mode. A table of events is run from every starting mode. Other
 * tests check that attach replaces a stale class, that switching to keys clears the hover, that a
 * null tree only changes the stored mode, and which events count as touch-made mouse events.
 */
#include "gui/input_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sdl_events.h"

namespace velkoran::gui {
namespace {

namespace sdl = velkoran::test::sdl;

// Gathers every body class starting with "input-" in class order, each followed by a space. One
// mode class gives, for example, "input-keys ", and none gives "", so a second or missing class
// shows up in the comparison.
std::string body_modes(const UiTree& tree) {
    std::string out;
    for (const std::string& name : tree.body().classes()) {
        if (name.starts_with("input-")) out += name + " ";
    }
    return out;
}

// Each case is run from each starting mode on a fresh tree. Keys such as Return, Space, keypad
// Enter and Select switch to keys only when text_input is false. Events from SDL_TOUCH_MOUSEID or
// SDL_MOUSE_TOUCHID never switch to the mouse or touch mode.
TEST(InputMode, EventTable) {
    struct Case {
        const char* name;
        SDL_Event event;
        bool text_input;
        std::int32_t mode;  // -1: no mode
    };
    const Case cases[] = {
        {"Tab", sdl::key(SDLK_TAB), false, InputMode::keys},
        {"Tab while typing", sdl::key(SDLK_TAB), true, InputMode::keys},
        {"Escape", sdl::key(SDLK_ESCAPE), true, InputMode::keys},
        {"Left", sdl::key(SDLK_LEFT), false, InputMode::keys},
        {"Right", sdl::key(SDLK_RIGHT), false, InputMode::keys},
        {"Up", sdl::key(SDLK_UP), true, InputMode::keys},
        {"Down", sdl::key(SDLK_DOWN), false, InputMode::keys},
        {"Return", sdl::key(SDLK_RETURN), false, InputMode::keys},
        {"Return while typing", sdl::key(SDLK_RETURN), true, -1},
        {"Space", sdl::key(SDLK_SPACE), false, InputMode::keys},
        {"Space while typing", sdl::key(SDLK_SPACE), true, -1},
        {"keypad Enter", sdl::key(SDLK_KP_ENTER), false, InputMode::keys},
        {"keypad Enter while typing", sdl::key(SDLK_KP_ENTER), true, -1},
        {"Select", sdl::key(SDLK_SELECT), false, InputMode::keys},
        {"Select while typing", sdl::key(SDLK_SELECT), true, -1},
        {"a letter", sdl::key(SDLK_t), false, -1},
        {"Tab released", sdl::key(SDLK_TAB, false), false, -1},
        {"mouse motion", sdl::mouse_motion(10, 10, 2, 0), false, InputMode::mouse},
        {"mouse motion up", sdl::mouse_motion(10, 10, 0, -1), false, InputMode::mouse},
        {"mouse motion without movement", sdl::mouse_motion(10, 10, 0, 0), false, -1},
        {"touch mouse motion", sdl::mouse_motion(10, 10, 5, 5, SDL_TOUCH_MOUSEID), false, -1},
        {"mouse button down", sdl::mouse_button(true, 1, 1), true, InputMode::mouse},
        {"touch mouse button down", sdl::mouse_button(true, 1, 1, SDL_TOUCH_MOUSEID), false, -1},
        {"mouse button up", sdl::mouse_button(false, 1, 1), false, -1},
        {"wheel", sdl::mouse_wheel(1), false, InputMode::mouse},
        {"touch wheel", sdl::mouse_wheel(1, SDL_TOUCH_MOUSEID), false, -1},
        {"finger down", sdl::finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f), false, InputMode::touch},
        {"mouse finger down", sdl::finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f, SDL_MOUSE_TOUCHID), false, -1},
        {"finger up", sdl::finger(SDL_FINGERUP, 1, 0.5f, 0.5f), false, -1},
        {"finger motion", sdl::finger(SDL_FINGERMOTION, 1, 0.5f, 0.5f), false, -1},
        {"window event", sdl::window(SDL_WINDOWEVENT_FOCUS_GAINED), false, -1},
    };
    // Every case runs three times. For Tab, on_event returns true from mouse and touch but false
    // from keys, since the mode is already keys.
    for (const std::int32_t start : {InputMode::mouse, InputMode::touch, InputMode::keys}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from mode " + std::to_string(start));
            UiTree tree;
            InputMode mode;
            mode.set_mode(start);
            mode.attach(&tree);
            // A switch is expected only when the case names a mode that differs from the start.
            // For example, "wheel" from mouse gives changes = false, and on_event must report no
            // change.
            const bool changes = c.mode >= 0 && c.mode != start;
            EXPECT_EQ(mode.on_event(c.event, c.text_input), changes);
            EXPECT_EQ(mode.mode(), changes ? c.mode : start);
            // This holds even when nothing switched, because attach already put the starting
            // mode's class on the body.
            EXPECT_EQ(body_modes(tree), std::string(InputMode::class_name(mode.mode())) + " ");
        }
    }
}

TEST(InputMode, AttachSetsExactlyOneClassAndSwitchesMoveIt) {
    UiTree tree;
    // A default InputMode must replace this class with input-mouse when attached, while a class
    // such as "lite" that is not a mode class stays.
    tree.body().set_class("input-keys", true);  // left over in the markup
    tree.body().set_class("lite", true);
    InputMode mode;
    mode.attach(&tree);
    EXPECT_EQ(body_modes(tree), "input-mouse ");
    EXPECT_TRUE(tree.body().has_class("lite"));

    mode.set_mode(InputMode::touch);
    EXPECT_EQ(body_modes(tree), "input-touch ");
    mode.set_mode(7);  // any other value looks like the mouse
    EXPECT_EQ(body_modes(tree), "input-mouse ");
    EXPECT_EQ(mode.mode(), 7);
    // Like 7, the value -1 maps to the mouse class; only touch and keys get their own class in
    // these checks.
    EXPECT_STREQ(InputMode::class_name(-1), "input-mouse");
    EXPECT_STREQ(InputMode::class_name(InputMode::keys), "input-keys");
}

TEST(InputMode, KeysModeClearsTheHover) {
    UiTree tree;
    tree.set_dimensions(100, 100);
    tree.begin_frame();
    UiElement& button = tree.add("button", "b", "btn");
    button.set_rect({10, 10, 50, 50});
    tree.end_frame();
    InputMode mode;
    mode.attach(&tree);
    // (20, 20) lies inside the button's rect, so the tree marks it hovered before any mode switch.
    tree.process_mouse_move(20, 20);
    ASSERT_TRUE(button.is_hovered());

    EXPECT_FALSE(mode.on_event(sdl::mouse_motion(21, 20, 1, 0), false));  // already the mouse
    EXPECT_TRUE(button.is_hovered());
    // Down switches from mouse to keys. The switch itself must drop the hover, since no mouse
    // event is sent between these lines.
    EXPECT_TRUE(mode.on_event(sdl::key(SDLK_DOWN), false));
    EXPECT_FALSE(button.is_hovered());
    EXPECT_EQ(body_modes(tree), "input-keys ");

    // Touch mode keeps whatever the tree says.
    tree.process_mouse_move(20, 20);
    // The mode goes from keys to touch, and the hover set by the fresh mouse move must survive the
    // switch.
    mode.set_mode(InputMode::touch);
    EXPECT_TRUE(button.is_hovered());
}

// With no tree attached, there is no body to tag, yet on_event still switches and reports the
// change.
TEST(InputMode, WithoutADocumentOnlyTheModeChanges) {
    InputMode mode;
    mode.attach(nullptr);
    EXPECT_TRUE(mode.on_event(sdl::key(SDLK_TAB), false));
    EXPECT_EQ(mode.mode(), InputMode::keys);
}

TEST(InputMode, TouchMouseEvents) {
    // Motion, button down, button up and wheel all count as touch-made when they carry
    // SDL_TOUCH_MOUSEID. Other mouse IDs, finger events (even with SDL_MOUSE_TOUCHID) and key
    // events do not.
    EXPECT_TRUE(InputMode::is_touch_mouse(sdl::mouse_motion(1, 1, 1, 1, SDL_TOUCH_MOUSEID)));
    EXPECT_TRUE(InputMode::is_touch_mouse(sdl::mouse_button(true, 1, 1, SDL_TOUCH_MOUSEID)));
    EXPECT_TRUE(InputMode::is_touch_mouse(sdl::mouse_button(false, 1, 1, SDL_TOUCH_MOUSEID)));
    EXPECT_TRUE(InputMode::is_touch_mouse(sdl::mouse_wheel(1, SDL_TOUCH_MOUSEID)));
    EXPECT_FALSE(InputMode::is_touch_mouse(sdl::mouse_motion(1, 1, 1, 1, 0)));
    EXPECT_FALSE(InputMode::is_touch_mouse(sdl::mouse_button(true, 1, 1, 3)));
    EXPECT_FALSE(InputMode::is_touch_mouse(sdl::finger(SDL_FINGERDOWN, 1, 0, 0, SDL_MOUSE_TOUCHID)));
    EXPECT_FALSE(InputMode::is_touch_mouse(sdl::key(SDLK_TAB)));
}

}  // namespace
}  // namespace velkoran::gui
