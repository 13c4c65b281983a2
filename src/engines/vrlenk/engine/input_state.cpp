/*
 * Collects pointer and key input between engine steps into plain fields that the mode machine
 * reads once per step. Events only record: keys fill a 16-slot queue or set the scroll and panel,
 * and moves and presses store a motion relative to the cursor and button bits. The step's PopKey,
 * LatchButtons and ApplyMotion turn that record into one key, one-step clicks and a clamped
 * cursor.
 */
#include "engines/vrlenk/engine/input_state.h"

#include <algorithm>

namespace vrlenk {

namespace {

std::uint8_t ButtonBits(std::int32_t button) {
    // Adding one turns 0 into Left, 1 into Right and 2 into both bits.
    return static_cast<std::uint8_t>((button + 1) & (ButtonBit::Left | ButtonBit::Right));
}

// The way from the pointer to a position; any position far outside the frame ends at its edge alike, and
// no event's coordinates can overflow the sum.
std::int32_t Motion(std::int32_t to, std::int32_t from) {
    // Example: a move to x 900 from cursor 400 gives 500, and ApplyMotion then clamps the cursor
    // to 799.
    constexpr std::int64_t kFar = 1 << 20;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{to} - from, -kFar, kFar));
}

}  // namespace

void InputState::KeyDown(std::int32_t key) {
    changed = true;
    if (key == VirtualKey::Left || key == VirtualKey::Right) {
        // Arrows never reach the queue; when arrows are off or play is not active they are
        // dropped.
        if (active && arrows_enabled) scroll = key == VirtualKey::Left ? -1 : 1;
        return;
    }
    if (key == VirtualKey::F1) {
        if (!active || locked) return;
        panel_flag = !panel_flag;
        if (panel_flag) {
            // The vertical motion is replaced, not added, so the next ApplyMotion lands the cursor
            // on row 552 whatever moves came before.
            motion_dy = kPanelPointerY - cursor_y;
            warp_x = cursor_x;
            warp_y = kPanelPointerY;
            warp_pending = true;
        }
        cursor_kind = PointerKind();
        if (panel_hook) panel_hook();
        return;
    }
    const std::int32_t next = (key_write + 1) % kKeySlots;
    // One slot always stays empty so that equal indices mean an empty queue, which is why 16 slots
    // hold 15 keys.
    if (next == key_read) return;  // full: the keys already waiting matter more
    keys[static_cast<std::size_t>(key_write)] = key;
    key_flags[static_cast<std::size_t>(key_write)] = 1;
    key_write = next;
}

void InputState::KeyUp(std::int32_t key) {
    if (key == VirtualKey::Left || key == VirtualKey::Right) scroll = 0;
}

void InputState::MouseMove(std::int32_t x, std::int32_t y) {
    motion_dx = Motion(x, cursor_x);
    motion_dy = Motion(y, cursor_y);
}

void InputState::ButtonDown(std::int32_t button, std::int32_t x, std::int32_t y) {
    cursor_kind = PointerKind();
    changed = true;
    const std::uint8_t bits = ButtonBits(button);
    buttons |= bits;
    held |= bits;
    // The motion points at the click position, so the next ApplyMotion puts the cursor where the
    // press happened before the mode hit-tests it.
    motion_dx = Motion(x, cursor_x);
    motion_dy = Motion(y, cursor_y);
}

void InputState::ButtonUp(std::int32_t button) {
    changed = true;
    held &= static_cast<std::uint8_t>(~ButtonBits(button));
}

bool InputState::PopKey(Key* out) {
    if (key_read == key_write) return false;
    if (out != nullptr) {
        out->code = keys[static_cast<std::size_t>(key_read)];
        out->flag = key_flags[static_cast<std::size_t>(key_read)];
    }
    key_read = (key_read + 1) % kKeySlots;
    return true;
}

void InputState::ApplyMotion() {
    if (motion_dx == 0 && motion_dy == 0) return;
    cursor_x = std::clamp(cursor_x + motion_dx, 0, kWidth - 1);
    cursor_y = std::clamp(cursor_y + motion_dy, 0, kHeight - 1);
    motion_dx = 0;
    motion_dy = 0;
    if (active) cursor_kind = PointerKind();
}

void InputState::LatchButtons() {
    // Trace: a press sets buttons and held to Left; the first latch copies it to latched and
    // leaves it visible; the next clears it from buttons but keeps latched while held; after
    // release a latch clears latched, so a new press counts.
    if (latched == 0) {
        latched = buttons;
        return;
    }
    for (const std::uint8_t bit : {ButtonBit::Left, ButtonBit::Right}) {
        if ((latched & bit) != 0) {
            buttons &= static_cast<std::uint8_t>(~bit);
            if ((held & bit) == 0) latched &= static_cast<std::uint8_t>(~bit);
        } else {
            latched |= buttons & bit;
        }
    }
}

InputState::Warp InputState::TakeWarp() {
    const Warp warp{warp_x, warp_y, warp_pending};
    warp_pending = false;
    return warp;
}

bool InputState::TakeChanged() {
    const bool was = changed;
    changed = false;
    return was;
}

std::int32_t InputState::QueryPointer() const {
    return PointerKind();
}

}  // namespace vrlenk
