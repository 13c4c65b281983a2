#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "backends/input/input_backend.h"

namespace velkoran::test {

// An input backend on a manual clock: events are queued for a time and come out of poll once the clock
// has reached it; wait advances the clock to the next such event, or by the time-out when none comes
// sooner. It counts what it was asked.
class FakeInputBackend final : public InputBackend {
  public:
    std::uint64_t now_ms = 0;

    // Run at every poll, before it looks at the queue: a test may push what the moment calls for.
    std::function<void()> on_poll;

    // What was asked of it.
    int polls = 0;
    int tick_reads = 0;
    std::vector<int> waits;  // the time-out of every wait

    // Queued for now, or for a later time of the clock.
    void push(const InputEvent& event) { push_at(now_ms, event); }
    void push_at(std::uint64_t at_ms, const InputEvent& event) {
        // After every event due at the same time, so events keep their order.
        const auto later =
            std::upper_bound(queue_.begin(), queue_.end(), at_ms,
                             [](std::uint64_t at, const Entry& entry) { return at < entry.first; });
        queue_.insert(later, Entry{at_ms, event});
    }
    void advance(std::uint64_t ms) { now_ms += ms; }
    std::size_t queued() const { return queue_.size(); }

    bool poll(InputEvent* out) override {
        ++polls;
        if (on_poll) on_poll();
        if (!due()) return false;
        *out = queue_.front().second;
        queue_.erase(queue_.begin());
        return true;
    }
    bool wait(int timeout_ms) override {
        waits.push_back(timeout_ms);
        if (due() || timeout_ms <= 0) return due();
        const std::uint64_t until = now_ms + static_cast<std::uint64_t>(timeout_ms);
        now_ms = queue_.empty() ? until : std::min(until, queue_.front().first);
        return due();
    }
    std::uint64_t ticks_ms() override {
        ++tick_reads;
        return now_ms;
    }

    static InputEvent quit() { return InputEvent{}; }
    // The quit of a window another client destroyed.
    static InputEvent window_gone() {
        InputEvent event;
        event.window_gone = true;
        return event;
    }
    static InputEvent key_down(std::int32_t key, std::int32_t character = 0, bool repeat = false) {
        InputEvent event;
        event.type = InputEventType::KeyDown;
        event.key = key;
        event.character = character;
        event.repeat = repeat;
        return event;
    }
    static InputEvent move(std::int32_t x, std::int32_t y) {
        InputEvent event;
        event.type = InputEventType::Move;
        event.x = x;
        event.y = y;
        return event;
    }
    static InputEvent button(bool down, std::int32_t x, std::int32_t y,
                             std::int32_t button = MouseButton::Left, bool from_touch = false) {
        InputEvent event;
        event.type = down ? InputEventType::ButtonDown : InputEventType::ButtonUp;
        event.x = x;
        event.y = y;
        event.button = button;
        event.from_touch = from_touch;
        return event;
    }

  private:
    using Entry = std::pair<std::uint64_t, InputEvent>;

    bool due() const { return !queue_.empty() && queue_.front().first <= now_ms; }

    std::vector<Entry> queue_;
};

}  // namespace velkoran::test
