#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace vrlenk {

// Windows virtual-key codes, as the engine takes keys.
struct VirtualKey {
    static constexpr std::int32_t Escape = 27;
    static constexpr std::int32_t Left = 37;
    static constexpr std::int32_t Up = 38;
    static constexpr std::int32_t Right = 39;
    static constexpr std::int32_t Down = 40;
    static constexpr std::int32_t F1 = 112;
    static constexpr std::int32_t F2 = 113;
    static constexpr std::int32_t F3 = 114;
};

// Bits of InputState::buttons, held and latched.
struct ButtonBit {
    static constexpr std::uint8_t Left = 1;
    static constexpr std::uint8_t Right = 2;
};

// The pointer and key state gathered from input events between two engine steps, read once per step.
// The input dispatch writes it; the mode machine and the gameplay read it. Main thread only.
struct InputState {
    static constexpr int kKeySlots = 16;
    static constexpr std::int32_t kWidth = 800;
    static constexpr std::int32_t kHeight = 600;
    static constexpr std::int32_t kPanelPointerY = 552;  // where F1 puts the pointer over the opened panel

    struct Key {
        std::int32_t code = 0;
        std::uint8_t flag = 0;
    };
    struct Warp {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool pending = false;
    };

    bool active = false;                         // the pointer hook may run: the game is in play
    bool locked = false;                         // a scene plug-in is active: F1 is ignored
    bool arrows_enabled = false;                 // the left and right arrows scroll
    std::function<std::int32_t()> pointer_hook;  // what lies under the pointer
    std::function<void()> panel_hook;            // the panel's sound
    std::array<std::int32_t, kKeySlots> keys{};
    std::array<std::uint8_t, kKeySlots> key_flags{};
    std::int32_t key_read = 0;
    std::int32_t key_write = 0;
    std::int32_t scroll = 0;  // -1 while the left arrow is held, +1 while the right one is
    bool panel_flag = false;  // the bottom panel is open
    std::int32_t motion_dx = 0;
    std::int32_t motion_dy = 0;
    std::int32_t cursor_x = kWidth / 2;
    std::int32_t cursor_y = kHeight / 2;
    std::uint8_t buttons = 0;  // ButtonBit: pressed, reported for one step
    std::uint8_t held = 0;     // ButtonBit: down
    std::uint8_t latched = 0;  // ButtonBit: the press has been reported
    std::int32_t cursor_kind = 0;
    // False from the pointer's leaving the window to its next move or click there: the cursor is not
    // drawn meanwhile (it would stay at the edge it left by).
    bool pointer_inside = true;
    std::int32_t warp_x = 0;
    std::int32_t warp_y = 0;
    bool warp_pending = false;
    bool changed = false;  // input arrived since TakeChanged

    // Arrows set `scroll`, F1 opens or closes the panel, any other key is queued. A full queue keeps its
    // 15 keys and drops the new one.
    void KeyDown(std::int32_t key);
    void KeyUp(std::int32_t key);
    void MouseMove(std::int32_t x, std::int32_t y);
    // 0 left, 1 right, 2 middle (both bits).
    void ButtonDown(std::int32_t button, std::int32_t x, std::int32_t y);
    // The button is up; a press not yet reported still is, by the next LatchButtons.
    void ButtonUp(std::int32_t button);
    // The oldest queued key; false when the queue is empty.
    bool PopKey(Key* out);
    // Moves the pointer by the motion gathered, kept inside the 800 by 600 frame.
    void ApplyMotion();
    // Turns presses into clicks: a press shows in `buttons` for exactly one step, a held button does not
    // repeat, and a new press counts after a release.
    void LatchButtons();
    Warp TakeWarp();
    bool TakeChanged();
    // The pointer hook's answer without keeping it; 0 without the hook.
    std::int32_t QueryPointer() const;

  private:
    std::int32_t PointerKind() const { return pointer_hook ? pointer_hook() : 0; }
};

}  // namespace vrlenk
