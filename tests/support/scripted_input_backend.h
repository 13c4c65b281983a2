#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>

#include "backends/input/input_backend.h"

namespace velkoran::test {

// Input events built in memory, as the input backend hands them to the game loops.
namespace input {

inline InputEvent key(std::int32_t type, std::int32_t key_id, bool repeat = false) {
    InputEvent event;
    event.type = type;
    event.key = key_id;
    event.repeat = repeat;
    return event;
}
inline InputEvent key_down(std::int32_t key_id, bool repeat = false) {
    return key(InputEventType::KeyDown, key_id, repeat);
}
inline InputEvent key_up(std::int32_t key_id) {
    return key(InputEventType::KeyUp, key_id);
}
inline InputEvent pointer(std::int32_t type, std::int32_t x, std::int32_t y,
                          std::int32_t button = MouseButton::Left) {
    InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    if (type == InputEventType::ButtonDown || type == InputEventType::ButtonUp) event.button = button;
    return event;
}
inline InputEvent quit() {
    return InputEvent{};
}

}  // namespace input

// An input backend that plays back the events a test queues, on a clock of its own: waiting for input
// with nothing queued moves the clock on by the whole time-out instead of sleeping, so a game loop's
// pauses cost no time. Main thread only.
class ScriptedInputBackend final : public InputBackend {
  public:
    void push(const InputEvent& event) { queue_.push_back(event); }
    void push(std::initializer_list<InputEvent> events) {
        for (const InputEvent& event : events)
            queue_.push_back(event);
    }
    // Ctrl+F5 as a player presses it: Ctrl down, F5 down, F5 up, Ctrl up.
    void push_ctrl_f5() {
        push({input::key_down(Key::LeftCtrl), input::key_down(Key::F5), input::key_up(Key::F5),
              input::key_up(Key::LeftCtrl)});
    }
    // A left click at one point of the canvas: move, press, release.
    void push_click(std::int32_t x, std::int32_t y) {
        push({input::pointer(InputEventType::Move, x, y), input::pointer(InputEventType::ButtonDown, x, y),
              input::pointer(InputEventType::ButtonUp, x, y)});
    }

    void advance(std::uint64_t ms) { now_ms_ += ms; }
    bool empty() const { return queue_.empty(); }
    std::uint64_t waited_ms() const { return waited_ms_; }

    bool poll(InputEvent* out) override {
        if (queue_.empty()) return false;
        *out = queue_.front();
        queue_.pop_front();
        return true;
    }
    bool wait(int timeout_ms) override {
        if (!queue_.empty()) return true;
        const std::uint64_t step = static_cast<std::uint64_t>(std::max(timeout_ms, 0));
        now_ms_ += step;
        waited_ms_ += step;
        return false;
    }
    std::uint64_t ticks_ms() override { return now_ms_; }

  private:
    std::deque<InputEvent> queue_;
    std::uint64_t now_ms_ = 1000;
    std::uint64_t waited_ms_ = 0;
};

}  // namespace velkoran::test
