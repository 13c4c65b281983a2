#include "backends/input/sdl_input_backend.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "backends/graphics/sdl_graphics_backend.h"
#include "support/env_guard.h"
#include "support/offscreen.h"
#include "support/temp_dir.h"
#include "support/time_allowance.h"
#include "support/virtual_pad.h"

namespace velkoran {
namespace {

TEST(KeyFromSdl, TableOfKeys) {
    struct Case {
        SDL_Keycode sym;
        std::int32_t key;
    };
    const Case cases[] = {
        {SDLK_ESCAPE, 1},
        {SDLK_RETURN, 2},
        {SDLK_SPACE, 3},
        {SDLK_BACKSPACE, 4},
        {SDLK_TAB, 5},
        {SDLK_F1, 6},
        {SDLK_F7, 12},
        {SDLK_F8, 13},
        {SDLK_F11, 16},
        {SDLK_F12, 17},
        {SDLK_F13, 18},
        {SDLK_F15, 20},
        {SDLK_LEFT, 21},
        {SDLK_RIGHT, 22},
        {SDLK_UP, 23},
        {SDLK_DOWN, 24},
        {SDLK_HOME, 25},
        {SDLK_END, 26},
        {SDLK_PAGEUP, 27},
        {SDLK_PAGEDOWN, 28},
        {SDLK_INSERT, 29},
        {SDLK_DELETE, 30},
        {SDLK_a, 31},
        {SDLK_m, 43},
        {SDLK_z, 56},
        {SDLK_0, 57},
        {SDLK_5, 62},
        {SDLK_9, 66},
        {SDLK_KP_0, 67},
        {SDLK_KP_1, 68},
        {SDLK_KP_7, 74},
        {SDLK_KP_9, 76},
        {SDLK_KP_PERIOD, 77},
        {SDLK_KP_DIVIDE, 78},
        {SDLK_KP_MULTIPLY, 79},
        {SDLK_KP_MINUS, 80},
        {SDLK_KP_PLUS, 81},
        {SDLK_KP_ENTER, 82},
        {SDLK_KP_EQUALS, 83},
        {SDLK_NUMLOCKCLEAR, 84},
        {SDLK_CAPSLOCK, 85},
        {SDLK_SCROLLLOCK, 86},
        {SDLK_LSHIFT, 87},
        {SDLK_RSHIFT, 88},
        {SDLK_LCTRL, 89},
        {SDLK_RCTRL, 90},
        {SDLK_LALT, 91},
        {SDLK_RALT, 92},
        {SDLK_AC_BACK, 93},
        // Outside the table.
        {SDLK_MINUS, 0},
        {SDLK_COMMA, 0},
        {SDLK_PRINTSCREEN, 0},
        {SDLK_PAUSE, 0},
        {SDLK_LGUI, 0},
        {SDLK_RGUI, 0},
        {SDLK_F16, 0},
        {SDLK_KP_COMMA, 0},
        {SDLK_UNKNOWN, 0},
        {SDLK_MENU, 0},
        {SDLK_AC_HOME, 0},
        {SDLK_MODE, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_from_sdl(c.sym), c.key) << SDL_GetKeyName(c.sym) << " (" << c.sym << ")";
    }
    // Every letter and digit follows its arithmetic rule.
    for (SDL_Keycode sym = SDLK_a; sym <= SDLK_z; ++sym)
        EXPECT_EQ(key_from_sdl(sym), sym - 66);
    for (SDL_Keycode sym = SDLK_0; sym <= SDLK_9; ++sym)
        EXPECT_EQ(key_from_sdl(sym), sym + 9);
}

TEST(WaitModeForVideoDriver, OnlyDesktopDriversBlockInSdl) {
    EXPECT_EQ(wait_mode_for_video_driver("x11"), 1);
    EXPECT_EQ(wait_mode_for_video_driver("wayland"), 1);
    EXPECT_EQ(wait_mode_for_video_driver("windows"), 1);
    EXPECT_EQ(wait_mode_for_video_driver("cocoa"), 1);
    EXPECT_EQ(wait_mode_for_video_driver("offscreen"), 0);
    EXPECT_EQ(wait_mode_for_video_driver("X11"), 0);
    EXPECT_EQ(wait_mode_for_video_driver("dummy"), 0);
    EXPECT_EQ(wait_mode_for_video_driver(""), 0);
    EXPECT_EQ(wait_mode_for_video_driver(nullptr), 0);
}

// A real window on the offscreen driver, a 320 x 200 canvas shown at 640 x 400, and events pushed into
// SDL's queue.
class SdlInputBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = test::window_unavailable("software")) GTEST_SKIP() << *reason;
        ASSERT_TRUE(graphics_.create_window("input", 320, 200, "software"));
        graphics_.set_window_size(640, 400);
        drain();
    }

    void drain() { poll_all(); }

    Uint32 window_id() { return SDL_GetWindowID(graphics_.window()); }

    // The key's place is the one a US keyboard gives its symbol, unless `scancode` names another.
    void push_key(SDL_Keycode sym, Uint16 mod, bool down, bool repeat = false,
                  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = window_id();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.sym = sym;
        event.key.keysym.scancode = scancode != SDL_SCANCODE_UNKNOWN ? scancode : SDL_GetScancodeFromKey(sym);
        event.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    void push_button(Uint8 button, bool down, int x, int y, Uint32 which = 0) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = window_id();
        event.button.which = which;
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    void push_motion(int x, int y, Uint32 which = 0) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = window_id();
        event.motion.which = which;
        event.motion.x = x;
        event.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    void push_type(Uint32 type) {
        SDL_Event event{};
        event.type = type;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    void push_window_events(std::initializer_list<Uint8> events) {
        for (const Uint8 what : events) {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.windowID = window_id();
            event.window.event = what;
            ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        }
    }

    std::vector<InputEvent> poll_all() {
        std::vector<InputEvent> events;
        InputEvent event;
        while (input_.poll(&event))
            events.push_back(event);
        return events;
    }

    test::EnvGuard plain_surface_{test::kPlainWindowSurface, "0"};
    SdlGraphicsBackend graphics_;
    SdlInputBackend input_{&graphics_};
};

InputEvent key_event(std::int32_t type, std::int32_t key, std::int32_t character, bool repeat = false) {
    InputEvent event;
    event.type = type;
    event.key = key;
    event.character = character;
    event.repeat = repeat;
    return event;
}

void expect_same(const InputEvent& actual, const InputEvent& expected) {
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.button, expected.button);
    EXPECT_EQ(actual.from_touch, expected.from_touch);
    EXPECT_EQ(actual.key, expected.key);
    EXPECT_EQ(actual.character, expected.character);
    EXPECT_EQ(actual.repeat, expected.repeat);
    EXPECT_EQ(actual.finger_id, expected.finger_id);
}

TEST_F(SdlInputBackendTest, KeysGiveTheirIdAndCharacter) {
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        bool down;
        bool repeat;
        InputEvent expected;
    };
    const std::int32_t down = InputEventType::KeyDown;
    const std::int32_t up = InputEventType::KeyUp;
    const Case cases[] = {
        {SDLK_a, KMOD_NONE, true, false, key_event(down, 31, 'a')},
        {SDLK_a, KMOD_LSHIFT, true, false, key_event(down, 31, 'A')},
        {SDLK_a, KMOD_RSHIFT, true, false, key_event(down, 31, 'A')},
        {SDLK_a, KMOD_CAPS, true, false, key_event(down, 31, 'A')},
        {SDLK_a, KMOD_LSHIFT | KMOD_CAPS, true, false, key_event(down, 31, 'a')},
        {SDLK_z, KMOD_LCTRL | KMOD_LALT, true, false, key_event(down, 56, 'z')},
        {SDLK_q, KMOD_CAPS | KMOD_LCTRL, false, false, key_event(up, 47, 'Q')},
        {SDLK_1, KMOD_LSHIFT, true, false, key_event(down, 58, '1')},
        {SDLK_0, KMOD_CAPS, false, false, key_event(up, 57, '0')},
        {SDLK_KP_7, KMOD_NUM, true, false, key_event(down, 74, 0)},
        {SDLK_KP_ENTER, KMOD_NONE, true, false, key_event(down, 82, 13)},
        {SDLK_RETURN, KMOD_NONE, true, false, key_event(down, 2, 13)},
        {SDLK_ESCAPE, KMOD_NONE, true, false, key_event(down, 1, 27)},
        {SDLK_BACKSPACE, KMOD_NONE, true, true, key_event(down, 4, 8, true)},
        {SDLK_TAB, KMOD_NONE, true, false, key_event(down, 5, 9)},
        {SDLK_SPACE, KMOD_NONE, true, false, key_event(down, 3, 32)},
        {SDLK_MINUS, KMOD_NONE, true, false, key_event(down, 0, 45)},
        {SDLK_SLASH, KMOD_LSHIFT, true, false, key_event(down, 0, '/')},
        {SDLK_DELETE, KMOD_NONE, true, false, key_event(down, 30, 0)},
        {SDLK_LEFT, KMOD_NONE, true, true, key_event(down, 21, 0, true)},
        {SDLK_F1, KMOD_NONE, true, false, key_event(down, 6, 0)},
        {SDLK_F7, KMOD_NONE, true, false, key_event(down, 12, 0)},
        {SDLK_F12, KMOD_NONE, true, false, key_event(down, 17, 0)},
        {SDLK_F12, KMOD_NONE, false, false, key_event(up, 17, 0)},
        {SDLK_PRINTSCREEN, KMOD_NONE, true, false, key_event(down, 0, 0)},
        // Key-up never carries the repeat flag.
        {SDLK_b, KMOD_NONE, false, true, key_event(up, 32, 'b')},
        {SDLK_b, KMOD_NONE, true, true, key_event(down, 32, 'b', true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << SDL_GetKeyName(c.sym) << " mod " << c.mod << (c.down ? " down" : " up"));
        push_key(c.sym, c.mod, c.down, c.repeat);
        const std::vector<InputEvent> events = poll_all();
        ASSERT_EQ(events.size(), 1u);
        expect_same(events[0], c.expected);
    }
    InputEvent untouched = key_event(7, 7, 7);
    EXPECT_FALSE(input_.poll(&untouched));
    EXPECT_EQ(untouched.type, 7);
    EXPECT_EQ(untouched.key, 7);
}

// A Russian player types in the Russian layout: the game's letter keys (S saves, L loads) must still
// arrive as their letters, by the key's place; a Latin layout's letters stay the layout's own.
TEST_F(SdlInputBackendTest, LettersOfANonLatinLayoutGoByTheirPlace) {
    struct Case {
        SDL_Keycode sym;  // what the layout gives the key
        SDL_Scancode place;
        Uint16 mod;
        InputEvent expected;
    };
    const std::int32_t down = InputEventType::KeyDown;
    const Case cases[] = {
        {0x44B, SDL_SCANCODE_S, KMOD_NONE, key_event(down, 's' - 66, 's')},    // ы
        {0x434, SDL_SCANCODE_L, KMOD_LSHIFT, key_event(down, 'l' - 66, 'L')},  // д
        {0x444, SDL_SCANCODE_A, KMOD_CAPS, key_event(down, 'a' - 66, 'A')},    // ф
        {0x44F, SDL_SCANCODE_Z, KMOD_NONE, key_event(down, 'z' - 66, 'z')},    // я
        {0x451, SDL_SCANCODE_GRAVE, KMOD_NONE, key_event(down, 0, 0)},         // ё is no letter's place
        {0x445, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, key_event(down, 0, 0)},   // х neither
        {SDLK_a, SDL_SCANCODE_Q, KMOD_NONE, key_event(down, 'a' - 66, 'a')},   // French AZERTY's A
        {SDLK_z, SDL_SCANCODE_Y, KMOD_NONE, key_event(down, 'z' - 66, 'z')},   // German QWERTZ's Z
        {SDLK_SEMICOLON, SDL_SCANCODE_M, KMOD_NONE, key_event(down, 0, ';')},  // a mark on a letter's place
        {SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, key_event(down, 6, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "symbol " << c.sym << " at " << SDL_GetScancodeName(c.place));
        push_key(c.sym, c.mod, true, false, c.place);
        const std::vector<InputEvent> events = poll_all();
        ASSERT_EQ(events.size(), 1u);
        expect_same(events[0], c.expected);
    }
}

TEST_F(SdlInputBackendTest, FunctionKeysEightToElevenGoToTheGraphicsBackend) {
    const std::uint64_t before = SDL_GetTicks64();
    push_key(SDLK_F9, KMOD_NONE, true);
    push_key(SDLK_F9, KMOD_NONE, false);
    push_key(SDLK_x, KMOD_NONE, true);
    std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 1u);
    expect_same(events[0], key_event(InputEventType::KeyDown, 54, 'x'));
    EXPECT_EQ(graphics_.filter_kind(), 1);
    EXPECT_EQ(graphics_.toast().text(), "Фильтр: Билинейный");
    EXPECT_GE(graphics_.toast().expires_ms(), before + 1500);

    struct Step {
        SDL_Keycode sym;
        const char* toast;
        int fullscreen_mode;
    };
    const Step steps[] = {
        {SDLK_F11, "Полный экран", 1},
        {SDLK_F11, "В окне", 0},
        {SDLK_F8, "Полный экран: монопольный", 2},
        {SDLK_F8, "В окне", 0},
        {SDLK_F10, "Целый масштаб: вкл.", 0},
        {SDLK_F10, "Целый масштаб: выкл.", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.toast);
        push_key(step.sym, KMOD_NONE, true);
        push_key(step.sym, KMOD_NONE, false);
        EXPECT_TRUE(poll_all().empty());
        EXPECT_EQ(graphics_.toast().text(), step.toast);
        EXPECT_EQ(graphics_.fullscreen_mode(), step.fullscreen_mode);
    }
}

// Holding a switch key sends auto-repeated key-downs; only the press switches, and the repeats stay
// away from the game as well.
TEST_F(SdlInputBackendTest, HeldFunctionKeysSwitchOnce) {
    struct Held {
        SDL_Keycode sym;
        const char* toast;
    };
    const Held keys[] = {{SDLK_F8, "Полный экран: монопольный"},
                         {SDLK_F9, "Фильтр: Билинейный"},
                         {SDLK_F10, "Целый масштаб: вкл."},
                         {SDLK_F11, "Полный экран"}};
    for (const Held& key : keys) {
        SCOPED_TRACE(SDL_GetKeyName(key.sym));
        push_key(key.sym, KMOD_NONE, true);
        for (int i = 0; i < 5; ++i)
            push_key(key.sym, KMOD_NONE, true, /*repeat=*/true);
        push_key(key.sym, KMOD_NONE, false);
        EXPECT_TRUE(poll_all().empty());
        EXPECT_EQ(graphics_.toast().text(), key.toast);
        // Back to where the next key starts from.
        push_key(key.sym, KMOD_NONE, true);
        push_key(key.sym, KMOD_NONE, false);
        poll_all();
    }
    EXPECT_EQ(graphics_.fullscreen_mode(), 0);
    EXPECT_EQ(graphics_.filter_kind(), 0);
}

TEST_F(SdlInputBackendTest, MouseButtonsAndMovesArriveOnTheCanvas) {
    push_motion(200, 100);
    push_button(SDL_BUTTON_LEFT, true, 2, 4);
    push_button(SDL_BUTTON_RIGHT, false, 640 - 1, 400 - 1);
    push_button(SDL_BUTTON_MIDDLE, true, 100, 300, SDL_TOUCH_MOUSEID);
    push_motion(10, 20, SDL_TOUCH_MOUSEID);
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 5u);

    InputEvent move;
    move.type = InputEventType::Move;
    move.x = 100;
    move.y = 50;
    expect_same(events[0], move);

    InputEvent left;
    left.type = InputEventType::ButtonDown;
    left.x = 1;
    left.y = 2;
    left.button = MouseButton::Left;
    expect_same(events[1], left);

    InputEvent right;
    right.type = InputEventType::ButtonUp;
    right.x = 319;
    right.y = 199;
    right.button = MouseButton::Right;
    expect_same(events[2], right);

    InputEvent middle;
    middle.type = InputEventType::ButtonDown;
    middle.x = 50;
    middle.y = 150;
    middle.button = MouseButton::Middle;
    middle.from_touch = true;
    expect_same(events[3], middle);

    InputEvent touch_move;
    touch_move.type = InputEventType::Move;
    touch_move.x = 5;
    touch_move.y = 10;
    touch_move.from_touch = true;
    expect_same(events[4], touch_move);
}

TEST_F(SdlInputBackendTest, MovesAgreeWithTheMousePosition) {
    graphics_.warp_mouse(123, 45);
    drain();
    int window_x = 0;
    int window_y = 0;
    SDL_GetMouseState(&window_x, &window_y);
    push_motion(window_x, window_y);
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 1u);
    int x = -1;
    int y = -1;
    graphics_.mouse_position(&x, &y);
    EXPECT_EQ(events[0].x, x);
    EXPECT_EQ(events[0].y, y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
}

TEST_F(SdlInputBackendTest, EventsWithoutMeaningAreDropped) {
    push_button(SDL_BUTTON_X1, true, 5, 5);
    push_button(SDL_BUTTON_X2, false, 5, 5);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "a");
    ASSERT_EQ(SDL_PushEvent(&text), 1);
    SDL_Event finger_motion{};
    finger_motion.type = SDL_FINGERMOTION;
    ASSERT_EQ(SDL_PushEvent(&finger_motion), 1);
    push_type(SDL_KEYMAPCHANGED);
    push_type(SDL_CONTROLLERDEVICEADDED);
    push_type(SDL_USEREVENT);
    EXPECT_TRUE(poll_all().empty());
    EXPECT_FALSE(input_.wait(0));
}

TEST_F(SdlInputBackendTest, FingersCarryOnlyTheLowBitsOfTheirId) {
    for (Uint32 type : {SDL_FINGERDOWN, SDL_FINGERUP}) {
        SDL_Event finger{};
        finger.type = type;
        finger.tfinger.touchId = 3;
        finger.tfinger.fingerId = static_cast<SDL_FingerID>(0x00000005fffffffeLL);
        finger.tfinger.x = 0.5f;
        finger.tfinger.y = 0.25f;
        ASSERT_EQ(SDL_PushEvent(&finger), 1);
    }
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 2u);
    InputEvent expected;
    expected.type = InputEventType::FingerDown;
    expected.finger_id = -2;
    expect_same(events[0], expected);
    expected.type = InputEventType::FingerUp;
    expect_same(events[1], expected);
}

// The pointer's leaving the window is an event (the games then draw no cursor); the window's other news
// is not (its coming back: below).
TEST_F(SdlInputBackendTest, ThePointerLeavingTheWindowIsAnEvent) {
    push_window_events({SDL_WINDOWEVENT_LEAVE, SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_MOVED});
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 1u);
    InputEvent expected;
    expected.type = InputEventType::Leave;
    expect_same(events[0], expected);
}

// A full-screen switch under a resting pointer: the window manager has it leave the window and come back
// with no move. Back, it is a move to where it rests in the window's new size, or the games would draw no
// cursor until the mouse is touched.
TEST_F(SdlInputBackendTest, ThePointerBackWithoutAMoveIsAMoveToWhereItRests) {
    graphics_.warp_mouse(123, 45);
    drain();
    graphics_.set_window_size(960, 600);
    drain();
    push_window_events({SDL_WINDOWEVENT_LEAVE, SDL_WINDOWEVENT_ENTER});
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 2u);
    InputEvent leave;
    leave.type = InputEventType::Leave;
    expect_same(events[0], leave);
    // The pointer stays at its place in the window, (246, 90), which is (82, 30) on the canvas at three
    // times its size.
    InputEvent back;
    back.type = InputEventType::Move;
    back.x = 82;
    back.y = 30;
    expect_same(events[1], back);
}

TEST_F(SdlInputBackendTest, QuitIsAnEvent) {
    push_type(SDL_QUIT);
    const std::vector<InputEvent> events = poll_all();
    ASSERT_EQ(events.size(), 1u);
    expect_same(events[0], InputEvent{});
}

// A wait of no time, or of less, looks at the queue and returns, rather than waiting for an event that
// does not come. How soon it returns is measured by sdl_input_bench.
TEST_F(SdlInputBackendTest, WaitWithoutTimeOutOnlyLooks) {
    using Clock = std::chrono::steady_clock;
    for (int timeout_ms : {0, -5}) {
        const auto start = Clock::now();
        EXPECT_FALSE(input_.wait(timeout_ms));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(test::kHangMs));
    }
    push_key(SDLK_a, KMOD_NONE, true);
    EXPECT_TRUE(input_.wait(0));
    // The event stays queued for poll.
    EXPECT_EQ(poll_all().size(), 1u);
}

TEST_F(SdlInputBackendTest, WaitSleepsUntilTheTimeOutWithoutInput) {
    using Clock = std::chrono::steady_clock;
    // A loaded machine can deliver a late window event from the offscreen driver during the wait; such a
    // wake-up is correct behaviour, so drain the queue and try again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        const std::uint64_t start_ticks = input_.ticks_ms();
        const auto start = Clock::now();
        if (input_.wait(25)) continue;
        // The deadline is on SDL's millisecond clock, which may be almost a millisecond into its tick.
        EXPECT_GE(input_.ticks_ms(), start_ticks + 25);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(24));
        return;
    }
    ADD_FAILURE() << "wait(25) kept reporting events although none was pushed";
}

TEST_F(SdlInputBackendTest, WaitReturnsAtOnceForAQueuedEvent) {
    using Clock = std::chrono::steady_clock;
    push_button(SDL_BUTTON_LEFT, true, 1, 1);
    const auto start = Clock::now();
    // A wait that did not see the event queued would still be waiting long after a busy machine's slowest
    // return.
    EXPECT_TRUE(input_.wait(static_cast<int>(3 * test::kHangMs)));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(test::kHangMs));
    EXPECT_EQ(poll_all().size(), 1u);
}

// A stick SDL knows no mapping for is a controller once the player's mapping file names it: read as the
// controllers start, its lines give the stick's buttons their controller names.
// Held, the controllers wait through every poll; let go, the next poll starts them.
TEST_F(SdlInputBackendTest, HeldControllersStartAtTheFirstPollAfterTheyAreLetGo) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        GTEST_SKIP() << "SDL has no game controllers here: " << SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    PadDevices pads([] { return std::filesystem::path(); });
    SdlInputBackend input(&graphics_, &pads);
    InputEvent event;
    pads.hold(true);
    for (int pass = 0; pass < 3; ++pass) {
        while (input.poll(&event)) {
        }
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
    pads.hold(false);
    while (input.poll(&event)) {
    }
    EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

TEST_F(SdlInputBackendTest, TheMappingFileMakesAStickAController) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) GTEST_SKIP() << "no joysticks: " << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.name = "velkoran mapped stick";
    // Plugged in once to learn the identity SDL gives it; the same stick comes back after the file is read.
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    const bool known = SDL_IsGameController(index);
    // As the community's database writes it: without the checksum of the name.
    guid[4] = guid[5] = guid[6] = guid[7] = '0';
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    if (known) GTEST_SKIP() << "SDL maps the stick itself";

    const test::TempDir config("velkoran-pad-mapping");
    const std::filesystem::path file =
        config.write(kPadMappingsFile,
                     std::string("# mappings\n") + guid +
                         ",velkoran mapped stick,a:b2,b:b3,x:b0,y:b1,leftx:a0,lefty:a1,platform:Linux,\n");
    PadDevices pads([&file] { return file; });
    SdlInputBackend input(&graphics_, &pads);
    InputEvent event;
    while (input.poll(&event)) {
    }
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) GTEST_SKIP() << "SDL has no game controllers here";

    index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::allowed(5000));
    while (pads.open_count() < 1 && std::chrono::steady_clock::now() < deadline) {
        while (input.poll(&event)) {
        }
        SDL_Delay(1);
    }
    ASSERT_EQ(pads.open_count(), 1u) << "the stick opened as a controller";

    // Its third button is the controller's A.
    SDL_JoystickSetVirtualButton(stick, 2, 1);
    bool pressed = false;
    while (!pressed && std::chrono::steady_clock::now() < deadline) {
        while (!pressed && input.poll(&event))
            pressed = event.type == InputEventType::PadButtonDown;
        if (!pressed) SDL_Delay(1);
    }
    ASSERT_TRUE(pressed);
    EXPECT_EQ(event.pad_control, PadButton::A);
    SDL_JoystickClose(stick);
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
        if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
}

// SDL's virtual controllers plugged into the real backend: opened as they come, their buttons and axes
// as pad events, A and B swapped by the settings, and pulled out as a PadRemoved event.
class SdlInputBackendPadTest : public SdlInputBackendTest {
  protected:
    void SetUp() override {
        SdlInputBackendTest::SetUp();
        if (IsSkipped()) return;
        // SDL drops a controller's input while none of the program's windows has the focus, as the
        // offscreen driver's never does.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Controllers are started by the first poll, as in a game.
        poll_all();
        if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) GTEST_SKIP() << "SDL has no game controllers here";
    }
    void TearDown() override {
        for (int index = SDL_NumJoysticks() - 1; index >= 0; --index)
            if (SDL_JoystickIsVirtual(index)) SDL_JoystickDetachVirtual(index);
    }

    // A controller with every standard button and axis; its joystick, opened for the test to work it.
    SDL_Joystick* plug(const char* name) {
        const int index = test::attach_virtual_pad(name);
        if (index < 0) return nullptr;
        return SDL_JoystickOpen(index);
    }

    // Polls until the program has opened the one controller plugged in, then once more; false if it never did.
    bool wait_until_open() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(test::allowed(5000));
        while (pads_.open_count() < 1 && std::chrono::steady_clock::now() < deadline)
            poll_all();
        if (pads_.open_count() != 1u) return false;
        poll_all();
        return true;
    }

    // Polls until an event of the type comes (SDL updates virtual controllers as it pumps its events).
    std::vector<InputEvent> poll_until(std::int32_t type) {
        std::vector<InputEvent> events;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(test::allowed(5000));
        while (std::chrono::steady_clock::now() < deadline) {
            for (const InputEvent& event : poll_all()) {
                events.push_back(event);
                if (event.type == type) return events;
            }
            SDL_Delay(1);
        }
        return events;
    }

    static bool has(const std::vector<InputEvent>& events, std::int32_t type, std::int32_t control) {
        for (const InputEvent& event : events)
            if (event.type == type && event.pad_control == control) return true;
        return false;
    }

    PadDevices pads_{[] { return std::filesystem::path(); }};
    SdlInputBackend pad_input_{&graphics_, &pads_};

    std::vector<InputEvent> poll_all() {
        std::vector<InputEvent> events;
        InputEvent event;
        while (pad_input_.poll(&event))
            events.push_back(event);
        return events;
    }
};

TEST_F(SdlInputBackendPadTest, TwoControllersPluggedInWorkAndOnePulledOutIsAnEvent) {
    SDL_Joystick* first = plug("first pad");
    SDL_Joystick* second = plug("second pad");
    if (first == nullptr || second == nullptr) GTEST_SKIP() << "no virtual controllers: " << SDL_GetError();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::allowed(5000));
    while (pads_.open_count() < 2 && std::chrono::steady_clock::now() < deadline)
        poll_all();
    ASSERT_EQ(pads_.open_count(), 2u) << "both opened as they came";

    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, 1);
    std::vector<InputEvent> events = poll_until(InputEventType::PadButtonDown);
    ASSERT_TRUE(has(events, InputEventType::PadButtonDown, PadButton::A));
    EXPECT_EQ(events.back().pad, SDL_JoystickInstanceID(first));
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_TRUE(has(poll_until(InputEventType::PadButtonUp), InputEventType::PadButtonUp, PadButton::A));

    pad_input_.set_pad_settings(PadSettings{100, 15, true});
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 1);
    events = poll_until(InputEventType::PadButtonDown);
    EXPECT_TRUE(has(events, InputEventType::PadButtonDown, PadButton::B)) << "A and B swapped";
    EXPECT_EQ(events.back().pad, SDL_JoystickInstanceID(second));

    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTX, -20000);
    events = poll_until(InputEventType::PadAxis);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().pad_control, PadAxis::LeftX);
    EXPECT_EQ(events.back().pad_value, -20000);

    const SDL_JoystickID pulled = SDL_JoystickInstanceID(first);
    SDL_JoystickClose(first);
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == pulled) SDL_JoystickDetachVirtual(index);
    events = poll_until(InputEventType::PadRemoved);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, InputEventType::PadRemoved);
    EXPECT_EQ(events.back().pad, pulled);
    EXPECT_EQ(pads_.open_count(), 1u);
    SDL_JoystickClose(second);
}

// With a controller plugged in, a wait reads it every few milliseconds, not at every millisecond as SDL's
// own wait does (a tenth of a core on a still picture); a press during the wait still ends it, and after
// the wait the program's polls read the controllers as before.
TEST_F(SdlInputBackendPadTest, AWaitReadsAControllerEveryFewMillisecondsAndWakesForItsPress) {
    struct Reads {
        int count = 0;
        int press_at = -1;
        SDL_Joystick* joystick = nullptr;
    } reads;
    const auto on_read = [](void* userdata) {
        auto* r = static_cast<Reads*>(userdata);
        if (++r->count == r->press_at) SDL_JoystickSetVirtualButton(r->joystick, SDL_CONTROLLER_BUTTON_A, 1);
    };
    const int index = test::attach_virtual_pad("read pad", on_read, &reads);
    if (index < 0) GTEST_SKIP() << "no virtual controllers: " << SDL_GetError();
    reads.joystick = SDL_JoystickOpen(index);
    ASSERT_NE(reads.joystick, nullptr) << SDL_GetError();
    ASSERT_TRUE(wait_until_open());

    // A quiet wait: at most one read a slice, and one more at each return a late window event causes.
    SDL_Event event;
    int returns = 0;
    reads.count = 0;
    const Uint64 start = SDL_GetTicks64();
    for (Uint64 now = start; now < start + 200; now = SDL_GetTicks64()) {
        ++returns;
        wait_event_reading_pads(&event, static_cast<int>(start + 200 - now));
    }
    const Uint64 waited_ms = SDL_GetTicks64() - start;
    EXPECT_LE(reads.count, 2 * returns + static_cast<int>(waited_ms / (kPadReadIntervalMs - 1)))
        << "controller read " << reads.count << " times in " << waited_ms << " ms";

    // A press that comes during a wait ends it.
    reads.press_at = reads.count + 3;
    bool pressed = false;
    const auto press_deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test::allowed(5000));
    while (!pressed && std::chrono::steady_clock::now() < press_deadline) {
        if (wait_event_reading_pads(&event, static_cast<int>(test::kHangMs)) != 0)
            pressed =
                event.type == SDL_CONTROLLERBUTTONDOWN && event.cbutton.button == SDL_CONTROLLER_BUTTON_A;
    }
    EXPECT_TRUE(pressed);

    // Afterwards SDL's own pumps read the controllers again: the release comes through the backend.
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_AUTO_UPDATE_JOYSTICKS, SDL_TRUE));
    SDL_JoystickSetVirtualButton(reads.joystick, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_TRUE(has(poll_until(InputEventType::PadButtonUp), InputEventType::PadButtonUp, PadButton::A));
    SDL_JoystickClose(reads.joystick);
}

// A press while the frame loop sleeps in its wait ends the wait, and the loop's next turn takes it: the
// first drain of the backend's queue after the wait returns holds the press, for a button and for a stick
// pushed, the controller untouched before (no read finds anything) and pressed at the reader's third read.
TEST_F(SdlInputBackendPadTest, APressDuringTheWaitIsTakenAtTheLoopsNextTurn) {
    struct Reads {
        std::atomic<int> count{0};
        std::atomic<int> press_at{-1};
        std::atomic<bool> stick{false};
        SDL_Joystick* joystick = nullptr;
    } reads;
    const auto on_read = [](void* userdata) {
        auto* r = static_cast<Reads*>(userdata);
        if (++r->count != r->press_at) return;
        if (r->stick) {
            SDL_JoystickSetVirtualAxis(r->joystick, SDL_CONTROLLER_AXIS_LEFTX, 30000);
        } else {
            SDL_JoystickSetVirtualButton(r->joystick, SDL_CONTROLLER_BUTTON_START, 1);
        }
    };
    const int index = test::attach_virtual_pad("turn pad", on_read, &reads);
    if (index < 0) GTEST_SKIP() << "no virtual controllers: " << SDL_GetError();
    reads.joystick = SDL_JoystickOpen(index);
    ASSERT_NE(reads.joystick, nullptr) << SDL_GetError();
    ASSERT_TRUE(wait_until_open());

    struct Case {
        const char* what;
        bool stick;
        std::int32_t type;
        std::int32_t control;
    };
    for (const Case& c : {Case{"button", false, InputEventType::PadButtonDown, PadButton::Start},
                          Case{"stick", true, InputEventType::PadAxis, PadAxis::LeftX}}) {
        SCOPED_TRACE(c.what);
        reads.stick = c.stick;
        reads.press_at = reads.count + 3;
        // As the games' loops wait: with the event left queued, for longer than the test may take.
        const auto started = std::chrono::steady_clock::now();
        const bool woke = pad_input_.wait(static_cast<int>(test::kHangMs));
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(woke);
        EXPECT_LT(waited, std::chrono::milliseconds(test::kHangMs)) << "the wait ran out";
        EXPECT_GE(reads.count, reads.press_at.load());
        EXPECT_TRUE(has(poll_all(), c.type, c.control)) << "not in the first drain after the wait";
    }
    SDL_JoystickClose(reads.joystick);
}

// The same with the program's own wait, as the launcher and the games on X11 wait: SDL's wait sleeps on the
// window while the controllers are read beside it, and a press wakes it.
TEST_F(SdlInputBackendPadTest, APressWakesTheWaitThatSleepsOnTheWindow) {
    struct Reads {
        std::atomic<int> count{0};
        std::atomic<int> press_at{-1};
        SDL_Joystick* joystick = nullptr;
    } reads;
    const auto on_read = [](void* userdata) {
        auto* r = static_cast<Reads*>(userdata);
        if (++r->count == r->press_at) SDL_JoystickSetVirtualButton(r->joystick, SDL_CONTROLLER_BUTTON_B, 1);
    };
    const int index = test::attach_virtual_pad("wake pad", on_read, &reads);
    if (index < 0) GTEST_SKIP() << "no virtual controllers: " << SDL_GetError();
    reads.joystick = SDL_JoystickOpen(index);
    ASSERT_NE(reads.joystick, nullptr) << SDL_GetError();
    ASSERT_TRUE(wait_until_open());

    reads.press_at = reads.count + 3;
    EXPECT_NE(wait_event_reading_pads(nullptr, static_cast<int>(test::kHangMs)), 0);
    EXPECT_GE(reads.count, reads.press_at.load());
    // The press, left queued, is the backend's next.
    EXPECT_TRUE(has(poll_all(), InputEventType::PadButtonDown, PadButton::B));
    // While nobody waits, nothing reads the controller but the program's own pumps.
    const int after = reads.count;
    SDL_Delay(static_cast<Uint32>(3 * kPadReadIntervalMs));
    EXPECT_EQ(reads.count, after) << "the controller was read outside the wait";
    SDL_JoystickClose(reads.joystick);
}

}  // namespace
}  // namespace velkoran
