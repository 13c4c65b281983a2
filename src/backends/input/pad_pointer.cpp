/*
 * Turns game controller input into one game pointer and into clicks and key presses at it.
 * translate records each controller's stick axes and held buttons by its id and emits button and
 * key events at once, while tick, called each loop pass, turns the held sticks and D-pad into
 * movement over the time elapsed since the last pass. The place is kept as doubles and a Move goes
 * out only when the rounded pixel changes from the last one shown. Mouse events overwrite both the
 * place and the shown pixel, so mouse and pads share one pointer. The right stick's scroll builds
 * up as a fraction and is handed out in whole pixels.
 */
#include "backends/input/pad_pointer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkoran {
namespace {

constexpr double kAxisFull = 32767.0;
// Full push crosses the canvas's width in about 1.1 s; the D-pad creeps at a twelfth of that.
constexpr double kFullSpeedWidthsPerS = 0.9;
constexpr double kDpadSpeedWidthsPerS = 0.075;
// The response curve: just past the dead zone the stick creeps as the D-pad does, so a light push aims by
// a pixel or two a frame; the rest of the speed grows with the square of the push, up to full speed.
constexpr double kCurveFloor = kDpadSpeedWidthsPerS / kFullSpeedWidthsPerS;
// The trigger boost multiplies the stick's speed; a trigger counts as held past a third of its
// travel (10922).
constexpr double kTriggerBoost = 2.5;
constexpr std::int32_t kTriggerHeld = 32767 / 3;
// A pass that came late (a slow frame, the pause menu) moves the pointer no further than this.
constexpr std::uint64_t kLongestTickMs = 50;

}  // namespace

PadPointer::PadPointer(std::int32_t canvas_width, std::int32_t canvas_height) {
    set_canvas(canvas_width, canvas_height);
}

void PadPointer::set_canvas(std::int32_t width, std::int32_t height) {
    // At least one pixel each way, so step's upper bound width_ - 1 never goes below 0.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    x_ = width_ / 2;
    y_ = height_ / 2;
    // The shown pixel matches the new centre, so the next tick emits no Move unless the pointer
    // really moved.
    shown_x_ = x();
    shown_y_ = y();
}

std::int32_t PadPointer::x() const {
    // lround rounds halves away from zero: x_ 319.5 shows as pixel 320.
    return static_cast<std::int32_t>(std::lround(x_));
}
std::int32_t PadPointer::y() const {
    return static_cast<std::int32_t>(std::lround(y_));
}

double PadPointer::full_speed_px_s(std::int32_t canvas_width) {
    return canvas_width * kFullSpeedWidthsPerS;
}

double PadPointer::push(std::int32_t axis_x, std::int32_t axis_y, std::int32_t dead_zone_pct) {
    // A diagonal full push (32767, 32767) has a hypot of about 1.41 full, capped here at 1.
    const double length = std::min(1.0, std::hypot(axis_x, axis_y) / kAxisFull);
    const double dead = std::clamp(dead_zone_pct, 0, 90) / 100.0;
    if (length <= dead) return 0.0;
    // With the dead zone clamped to at most 90 the divisor stays at least 0.1; e.g. axis (16384,
    // 0) with 10%: length 0.5, push (0.5 - 0.1) / 0.9 = 0.44.
    return (length - dead) / (1.0 - dead);
}

double PadPointer::response(double pushed) {
    if (pushed <= 0.0) return 0.0;
    const double p = std::min(pushed, 1.0);
    // E.g. a push of 0.5 gives 1/12 + (11/12) * 0.25 = 0.3125 of full speed.
    return kCurveFloor + (1.0 - kCurveFloor) * p * p;
}

void PadPointer::emit_button(std::int32_t mouse_button, bool down, std::vector<InputEvent>& out) const {
    InputEvent click{};
    click.type = down ? InputEventType::ButtonDown : InputEventType::ButtonUp;
    click.button = mouse_button;
    click.x = x();
    click.y = y();
    out.push_back(click);
}

bool PadPointer::translate(const InputEvent& event, std::uint64_t now_ms, std::vector<InputEvent>& out) {
    switch (event.type) {
        case InputEventType::Move:
        case InputEventType::ButtonDown:
        case InputEventType::ButtonUp:
            // The shown pixel is reset as well, so the next tick does not send a Move back to the
            // pad's old place.
            x_ = event.x;
            y_ = event.y;
            shown_x_ = event.x;
            shown_y_ = event.y;
            return false;
        case InputEventType::PadAxis:
            if (event.pad_control >= 0 && event.pad_control < PadAxis::Count) {
                // A stick that starts moving counts its time from now, not from the last still pass.
                if (!moving()) {
                    last_tick_ms_ = now_ms;
                    ticked_ = true;
                }
                // operator[] adds a pad first seen here; that is how a controller starts taking
                // part.
                pads_[event.pad].axes[static_cast<std::size_t>(event.pad_control)] = event.pad_value;
            }
            return true;
        case InputEventType::PadRemoved: {
            const auto found = pads_.find(event.pad);
            if (found == pads_.end()) return true;
            // Releasing what the removed pad held keeps the game from being left with a mouse
            // button down.
            if (found->second.held[PadButton::A]) emit_button(MouseButton::Left, false, out);
            if (found->second.held[PadButton::B]) emit_button(MouseButton::Right, false, out);
            pads_.erase(found);
            return true;
        }
        case InputEventType::PadButtonDown:
        case InputEventType::PadButtonUp: {
            const bool down = event.type == InputEventType::PadButtonDown;
            const std::int32_t button = event.pad_control;
            if (button < 0 || button >= PadButton::Count) return true;
            // A button event also adds the pad if it is new.
            Pad& pad = pads_[event.pad];
            bool& held = pad.held[static_cast<std::size_t>(button)];
            // A release without its press (held over from the pause menu or the launcher) is no click.
            if (!down && !held) return true;
            held = down;
            switch (button) {
                case PadButton::A:
                    emit_button(MouseButton::Left, down, out);
                    break;
                case PadButton::B:
                    emit_button(MouseButton::Right, down, out);
                    break;
                case PadButton::Back:
                    if (down) menu_requested_ = true;
                    break;
                case PadButton::DpadUp:
                case PadButton::DpadDown:
                case PadButton::DpadLeft:
                case PadButton::DpadRight:
                    if (down) {
                        if (!moving()) {
                            last_tick_ms_ = now_ms;
                            ticked_ = true;
                        }
                        // A tap moves by one pixel, for the finest aim.
                        step(button == PadButton::DpadLeft    ? -1.0
                             : button == PadButton::DpadRight ? 1.0
                                                              : 0.0,
                             button == PadButton::DpadUp     ? -1.0
                             : button == PadButton::DpadDown ? 1.0
                                                             : 0.0);
                        // At the canvas edge the clamp leaves the pixel unchanged, so no Move is
                        // sent.
                        if (x() != shown_x_ || y() != shown_y_) {
                            InputEvent move{};
                            move.type = InputEventType::Move;
                            move.x = shown_x_ = x();
                            move.y = shown_y_ = y();
                            out.push_back(move);
                        }
                    }
                    break;
                default:
                    // Only the press counts: it gives the key's press and release together, and
                    // the button's release gives nothing.
                    if (down && keys_[static_cast<std::size_t>(button)] != Key::None) {
                        InputEvent key{};
                        key.type = InputEventType::KeyDown;
                        key.key = keys_[static_cast<std::size_t>(button)];
                        out.push_back(key);
                        key.type = InputEventType::KeyUp;
                        out.push_back(key);
                    }
                    break;
            }
            return true;
        }
        default:
            return false;
    }
}

void PadPointer::step(double dx, double dy) {
    // Keeps the pointer within pixels 0 to width - 1 and 0 to height - 1.
    x_ = std::clamp(x_ + dx, 0.0, static_cast<double>(width_ - 1));
    y_ = std::clamp(y_ + dy, 0.0, static_cast<double>(height_ - 1));
}

void PadPointer::tick(std::uint64_t now_ms, std::vector<InputEvent>& out) {
    // Zero on the first call or when the clock has not advanced.
    const std::uint64_t elapsed_ms = ticked_ && now_ms > last_tick_ms_ ? now_ms - last_tick_ms_ : 0;
    last_tick_ms_ = now_ms;
    ticked_ = true;
    // The time is recorded before this return, so a still spell is not counted as movement at the
    // next pass.
    if (elapsed_ms == 0 || pads_.empty()) return;
    // A 200 ms pass moves only as far as a 50 ms one.
    const double seconds = static_cast<double>(std::min(elapsed_ms, kLongestTickMs)) / 1000.0;
    // The player's speed is clamped to 10 to 400 percent; a 640-wide canvas at 100 gives 576 px/s.
    const double full = full_speed_px_s(width_) * std::clamp(settings_.pointer_speed_pct, 10, 400) / 100.0;

    double dx = 0.0;
    double dy = 0.0;
    for (const auto& [id, pad] : pads_) {
        const std::int32_t ax = pad.axes[PadAxis::LeftX];
        const std::int32_t ay = pad.axes[PadAxis::LeftY];
        const double pushed = push(ax, ay, settings_.dead_zone_pct);
        if (pushed > 0.0) {
            const bool boost = pad.axes[PadAxis::TriggerLeft] > kTriggerHeld ||
                               pad.axes[PadAxis::TriggerRight] > kTriggerHeld;
            const double speed = full * response(pushed) * (boost ? kTriggerBoost : 1.0);
            const double length = std::hypot(ax, ay);
            // ax / length and ay / length form the stick's unit direction; length is nonzero
            // because the push is past the dead zone.
            dx += speed * seconds * ax / length;
            dy += speed * seconds * ay / length;
        }
        // D-pad creep is a twelfth of the base full speed, so the speed setting does not scale it:
        // 48 px/s on a 640-wide canvas, under a pixel per 16 ms pass.
        const double creep = full_speed_px_s(width_) * kDpadSpeedWidthsPerS / kFullSpeedWidthsPerS * seconds;
        dx += creep * ((pad.held[PadButton::DpadRight] ? 1 : 0) - (pad.held[PadButton::DpadLeft] ? 1 : 0));
        dy += creep * ((pad.held[PadButton::DpadDown] ? 1 : 0) - (pad.held[PadButton::DpadUp] ? 1 : 0));

        const std::int32_t rx = pad.axes[PadAxis::RightX];
        const double scroll = push(rx, 0, settings_.dead_zone_pct);
        // Scroll grows with the square of the right stick's push, without the creep floor, and its
        // sign follows rx; several pads add up.
        if (scroll > 0.0) scroll_ += (rx > 0 ? 1.0 : -1.0) * full * scroll * scroll * seconds;
    }
    step(dx, dy);
    if (x() == shown_x_ && y() == shown_y_) return;
    InputEvent move{};
    move.type = InputEventType::Move;
    move.x = shown_x_ = x();
    move.y = shown_y_ = y();
    out.push_back(move);
}

void PadPointer::bind_key(std::int32_t pad_button, std::int32_t key) {
    if (pad_button < 0 || pad_button >= PadButton::Count) return;
    keys_[static_cast<std::size_t>(pad_button)] = key;
}

bool PadPointer::take_menu_request() {
    return std::exchange(menu_requested_, false);
}

std::array<InputEvent, 2> PadPointer::menu_key_press() {
    InputEvent key{};
    key.type = InputEventType::KeyDown;
    key.key = Key::Escape;
    // Character 27 is the one other_key_character gives a real Escape key.
    key.character = 27;
    InputEvent release = key;
    release.type = InputEventType::KeyUp;
    return {key, release};
}

std::int32_t PadPointer::take_view_scroll_px() {
    // trunc keeps the remainder's sign: -2.7 hands out -2 and keeps -0.7 for later.
    const double whole = std::trunc(scroll_);
    scroll_ -= whole;
    return static_cast<std::int32_t>(whole);
}

bool PadPointer::moving() const {
    // Triggers alone do not count: they only boost a stick that is already pushed.
    for (const auto& [id, pad] : pads_) {
        if (push(pad.axes[PadAxis::LeftX], pad.axes[PadAxis::LeftY], settings_.dead_zone_pct) > 0.0)
            return true;
        if (push(pad.axes[PadAxis::RightX], 0, settings_.dead_zone_pct) > 0.0) return true;
        for (std::int32_t b = PadButton::DpadUp; b <= PadButton::DpadRight; ++b)
            if (pad.held[static_cast<std::size_t>(b)]) return true;
    }
    return false;
}

}  // namespace velkoran
