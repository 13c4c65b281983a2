/*
 * Turns SDL game controller events into launcher commands. Button presses map straight to
 * commands. The D-pad and the left stick are tracked apart, and `held_` is whichever direction
 * should repeat. After feeding each event to `on_event`, the caller polls `repeat` with the same
 * millisecond clock, and can use `next_repeat_in` to know how long to wait. `release` drops every
 * held state.
 */
#include "gui/pad_nav.h"

#include <algorithm>
#include <cstdlib>

namespace velkoran::gui {
namespace {

// A stick steers the focus once it is pushed past half its travel (or past the dead zone, if that is
// larger), and lets go below a little less, so a push at the edge does not flicker.
constexpr std::int32_t kStickOnPct = 50;
// Because `kStickOnPct` is 50 or more, a held stick always lets go at 40 %, whatever the dead
// zone.
constexpr std::int32_t kStickOffPct = 40;

// The signed difference survives the 32-bit clock wrapping. With due 0xFFFFFFF0 and now 5, the
// difference is 21, so the time has been reached.
bool time_reached(std::uint32_t now_ms, std::uint32_t due_ms) {
    return static_cast<std::int32_t>(now_ms - due_ms) >= 0;
}

}  // namespace

bool PadNav::is_pad_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
        case SDL_CONTROLLERAXISMOTION:
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            return true;
        default:
            return false;
    }
}

// The A/B swap mirrors `on_event`, so the hint names the same button that acts.
std::string PadNav::hint_key(std::string_view key, bool swap_ab) {
    if (key == "Enter") return swap_ab ? "B" : "A";
    if (key == "Esc") return swap_ab ? "A" : "B";
    if (key == "Backspace") return "X";
    if (key == "/") return "Y";
    if (key == "P") return "Start";
    // The D-pad is named by its arrows everywhere, all four where the arrow keys all act.
    if (key == "Стрелки") return "↑↓←→";
    // The arrows are the D-pad's; any other key has no button.
    if (key.starts_with("↑") || key.starts_with("↓") || key.starts_with("←") || key.starts_with("→"))
        return std::string(key);
    return {};
}

// The first repeat comes 400 ms after the press, and later ones come from `repeat`.
std::int32_t PadNav::hold(std::int32_t direction, std::uint32_t now_ms) {
    held_ = direction;
    next_repeat_ms_ = now_ms + kFirstRepeatMs;
    return direction;
}

std::int32_t PadNav::stick_direction() const {
    // The larger axis decides, so the thresholds form a square. The check is done in 64 bits. Off
    // a held state at dead zone 15, the stick engages at 50 %, so travel must be at least 16384.
    // Once held, it stays held down to 40 %, which is 13107.
    const std::int32_t travel = std::max(std::abs(stick_x_), std::abs(stick_y_));
    const std::int32_t on_pct = std::max(kStickOnPct, dead_zone_pct_);
    const std::int32_t threshold_pct = stick_held_ == none ? on_pct : std::min(on_pct, kStickOffPct);
    if (static_cast<std::int64_t>(travel) * 100 < static_cast<std::int64_t>(threshold_pct) * 32767)
        return none;
    // When both axes are equal, the stick counts as vertical.
    if (std::abs(stick_x_) > std::abs(stick_y_)) return stick_x_ < 0 ? left : right;
    return stick_y_ < 0 ? up : down;
}

std::int32_t PadNav::on_event(const SDL_Event& event, std::uint32_t now_ms) {
    switch (event.type) {
        case SDL_CONTROLLERBUTTONDOWN:
            switch (event.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_DPAD_UP:
                    // The D-pad direction is kept so that letting the stick go can fall back to
                    // it.
                    return hold(dpad_held_ = up, now_ms);
                case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
                    return hold(dpad_held_ = down, now_ms);
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                    return hold(dpad_held_ = left, now_ms);
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
                    return hold(dpad_held_ = right, now_ms);
                case SDL_CONTROLLER_BUTTON_A:
                    return swap_ab_ ? back : confirm;
                case SDL_CONTROLLER_BUTTON_B:
                    return swap_ab_ ? confirm : back;
                case SDL_CONTROLLER_BUTTON_X:
                    return parent;
                case SDL_CONTROLLER_BUTTON_Y:
                    return search;
                case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
                    return previous_section;
                case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
                    return next_section;
                case SDL_CONTROLLER_BUTTON_START:
                    return play;
                case SDL_CONTROLLER_BUTTON_BACK:
                    return quit;
                default:
                    return none;
            }
        case SDL_CONTROLLERBUTTONUP:
            // SDL numbers the four D-pad buttons in a row, up to right. Releasing any one of them
            // clears the D-pad, even if another is still down.
            if (event.cbutton.button >= SDL_CONTROLLER_BUTTON_DPAD_UP &&
                event.cbutton.button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
                dpad_held_ = none;
                held_ = stick_held_;
                // The stick's direction restarts the first-repeat delay, so it does not fire at
                // once.
                if (held_ != none) next_repeat_ms_ = now_ms + kFirstRepeatMs;
            }
            return none;
        case SDL_CONTROLLERAXISMOTION: {
            if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
                stick_x_ = event.caxis.value;
            } else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                stick_y_ = event.caxis.value;
            } else {
                return none;
            }
            const std::int32_t direction = stick_direction();
            // Further motion in the same direction gives nothing, so a stick moving within a
            // direction does not re-fire.
            if (direction == stick_held_) return none;
            stick_held_ = direction;
            if (direction == none) {
                // The stick is back inside the threshold, so repeating falls back to the D-pad or
                // stops.
                held_ = dpad_held_;
                return none;
            }
            return hold(direction, now_ms);
        }
        case SDL_CONTROLLERDEVICEREMOVED:
            // Pulling the controller out drops every held state. A controller being added falls to
            // the default and gives nothing.
            release();
            return none;
        default:
            return none;
    }
}

// The next repeat is counted from the poll time, not from the due time, so late polls give no
// burst. A press at 1000 repeats at 1400, and then at 1510 if that poll is on time.
std::int32_t PadNav::repeat(std::uint32_t now_ms) {
    if (held_ == none || !time_reached(now_ms, next_repeat_ms_)) return none;
    next_repeat_ms_ = now_ms + kRepeatMs;
    return held_;
}

// Returns 0 once a repeat is overdue, so the caller need not wait.
std::int32_t PadNav::next_repeat_in(std::uint32_t now_ms) const {
    if (held_ == none) return -1;
    if (time_reached(now_ms, next_repeat_ms_)) return 0;
    return static_cast<std::int32_t>(next_repeat_ms_ - now_ms);
}

void PadNav::release() {
    stick_x_ = stick_y_ = 0;
    stick_held_ = dpad_held_ = held_ = none;
}

}  // namespace velkoran::gui
