#pragma once

#include <cstdint>

namespace velkoran {

struct InputEventType {
    static constexpr std::int32_t Quit = 0;
    static constexpr std::int32_t ButtonDown = 1;
    static constexpr std::int32_t ButtonUp = 2;
    static constexpr std::int32_t Move = 3;
    static constexpr std::int32_t KeyDown = 4;
    static constexpr std::int32_t KeyUp = 5;
    static constexpr std::int32_t FingerDown = 6;
    static constexpr std::int32_t FingerUp = 7;
    // The pointer left the window; the next Move or button event brings it back.
    static constexpr std::int32_t Leave = 8;
    // A game controller's button (InputEvent::pad_control is a PadButton) and axis (a PadAxis, with
    // pad_value from -32768 to 32767; the triggers from 0).
    static constexpr std::int32_t PadButtonDown = 9;
    static constexpr std::int32_t PadButtonUp = 10;
    static constexpr std::int32_t PadAxis = 11;
    // A controller was pulled out: whatever of it was held counts as let go.
    static constexpr std::int32_t PadRemoved = 12;
};

// Buttons of a game controller, by their place on an Xbox-style pad ("A" is the lower face button).
struct PadButton {
    static constexpr std::int32_t A = 0;
    static constexpr std::int32_t B = 1;
    static constexpr std::int32_t X = 2;
    static constexpr std::int32_t Y = 3;
    static constexpr std::int32_t Back = 4;
    static constexpr std::int32_t Guide = 5;
    static constexpr std::int32_t Start = 6;
    static constexpr std::int32_t LeftStick = 7;
    static constexpr std::int32_t RightStick = 8;
    static constexpr std::int32_t LeftShoulder = 9;
    static constexpr std::int32_t RightShoulder = 10;
    static constexpr std::int32_t DpadUp = 11;
    static constexpr std::int32_t DpadDown = 12;
    static constexpr std::int32_t DpadLeft = 13;
    static constexpr std::int32_t DpadRight = 14;
    static constexpr std::int32_t Count = 15;
};

struct PadAxis {
    static constexpr std::int32_t LeftX = 0;
    static constexpr std::int32_t LeftY = 1;
    static constexpr std::int32_t RightX = 2;
    static constexpr std::int32_t RightY = 3;
    static constexpr std::int32_t TriggerLeft = 4;
    static constexpr std::int32_t TriggerRight = 5;
    static constexpr std::int32_t Count = 6;
};

// The player's controller preferences.
struct PadSettings {
    std::int32_t pointer_speed_pct = 100;  // of the pointer's base speed
    std::int32_t dead_zone_pct = 15;       // of a stick's travel that moves nothing
    bool swap_ab = false;                  // the confirm button is the right one (B), back the lower (A)
};

// Mouse buttons of InputEvent::button.
struct MouseButton {
    static constexpr std::int32_t Left = 0;
    static constexpr std::int32_t Right = 1;
    static constexpr std::int32_t Middle = 2;
};

// Key ids of InputEvent::key; 0 is a key outside the table (punctuation, Print Screen, Pause, ...).
struct Key {
    static constexpr std::int32_t None = 0;
    static constexpr std::int32_t Escape = 1;
    static constexpr std::int32_t Return = 2;
    static constexpr std::int32_t Space = 3;
    static constexpr std::int32_t Backspace = 4;
    static constexpr std::int32_t Tab = 5;
    static constexpr std::int32_t F1 = 6;  // F1 to F12 are 6 to 17
    static constexpr std::int32_t F5 = 10;
    static constexpr std::int32_t F8 = 13;
    static constexpr std::int32_t F9 = 14;
    static constexpr std::int32_t F10 = 15;
    static constexpr std::int32_t F11 = 16;
    static constexpr std::int32_t F12 = 17;
    static constexpr std::int32_t F13 = 18;  // F13 to F15 are 18 to 20
    static constexpr std::int32_t F15 = 20;
    static constexpr std::int32_t Left = 21;
    static constexpr std::int32_t Right = 22;
    static constexpr std::int32_t Up = 23;
    static constexpr std::int32_t Down = 24;
    static constexpr std::int32_t Home = 25;
    static constexpr std::int32_t End = 26;
    static constexpr std::int32_t PageUp = 27;
    static constexpr std::int32_t PageDown = 28;
    static constexpr std::int32_t Insert = 29;
    static constexpr std::int32_t Delete = 30;
    static constexpr std::int32_t A = 31;  // A to Z are 31 to 56
    static constexpr std::int32_t Z = 56;
    static constexpr std::int32_t Digit0 = 57;  // 0 to 9 are 57 to 66
    static constexpr std::int32_t Digit9 = 66;
    static constexpr std::int32_t Keypad0 = 67;  // keypad 0 to 9 are 67 to 76
    static constexpr std::int32_t Keypad9 = 76;
    static constexpr std::int32_t KeypadPeriod = 77;
    static constexpr std::int32_t KeypadDivide = 78;
    static constexpr std::int32_t KeypadMultiply = 79;
    static constexpr std::int32_t KeypadMinus = 80;
    static constexpr std::int32_t KeypadPlus = 81;
    static constexpr std::int32_t KeypadEnter = 82;
    static constexpr std::int32_t KeypadEquals = 83;
    static constexpr std::int32_t NumLock = 84;
    static constexpr std::int32_t CapsLock = 85;
    static constexpr std::int32_t ScrollLock = 86;
    static constexpr std::int32_t LeftShift = 87;
    static constexpr std::int32_t RightShift = 88;
    static constexpr std::int32_t LeftCtrl = 89;
    static constexpr std::int32_t RightCtrl = 90;
    static constexpr std::int32_t LeftAlt = 91;
    static constexpr std::int32_t RightAlt = 92;
    static constexpr std::int32_t Back = 93;  // Android's back button
};

// One input event. Fields that the type does not use are always 0 or false.
struct InputEvent {
    std::int32_t type = InputEventType::Quit;
    std::int32_t x = 0;  // pointer position on the logical canvas (button and move events)
    std::int32_t y = 0;
    std::int32_t button = 0;       // MouseButton (button events)
    bool from_touch = false;       // the mouse event was synthesised from a touch
    std::int32_t key = 0;          // Key id (key events)
    std::int32_t character = 0;    // character code of the key, 0 when it has none (key events)
    bool repeat = false;           // key-down produced by auto-repeat
    std::int32_t finger_id = 0;    // low 32 bits of the touch finger id (finger events)
    std::int32_t pad = 0;          // the controller's id while it is connected (pad events)
    std::int32_t pad_control = 0;  // PadButton or PadAxis (pad events)
    std::int32_t pad_value = 0;    // axis position (PadAxis events)
    bool window_gone = false;      // another client of the window system destroyed the window (Quit)
};

// Input for every main loop: polled or awaited events and the loops' millisecond clock.
class InputBackend {
  public:
    virtual ~InputBackend() = default;
    // Takes queued events until one translates into an input event; false, leaving `out` untouched,
    // once the queue is empty. Never blocks.
    virtual bool poll(InputEvent* out) = 0;
    // Blocks until an event is queued (it stays queued for poll) or the time-out passes. A time-out of
    // 0 or less does not wait.
    virtual bool wait(int timeout_ms) = 0;
    virtual std::uint64_t ticks_ms() = 0;
    // The controller preferences a game's pointer follows.
    virtual void set_pad_settings(const PadSettings& settings) { pad_settings_ = settings; }
    const PadSettings& pad_settings() const { return pad_settings_; }

  private:
    PadSettings pad_settings_;
};

}  // namespace velkoran
