#include "engines/tamrel/world/script_timers.h"

#include <string>
#include <utility>

namespace tamrel {

namespace {

// A timer this far behind missed its moment (a video, a long script, a paused loop): firing it now
// would bunch up, so it waits for the next tick instead.
constexpr std::int32_t kOverdueLimitMs = 10000;

// The clocks are int32 and wrap like the games' own.
std::int32_t clock_diff(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t clock_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

void ScriptTimers::set_timer(std::string_view name, std::int32_t value) {
    // A change of the timer the last change was for replaces that one: a loop of changes to one timer
    // queues one.
    if (!pending_.empty() && pending_.back().name == name) {
        pending_.back().value = value;
        return;
    }
    pending_.push_back({std::string(name), value});
    pending_name_bytes_ += name.size();
}

void ScriptTimers::kill_timer(std::string_view name) {
    set_timer(name, -1);
}

void ScriptTimers::tick(std::int32_t clock_ms, const Fire& fire) {
    // Handlers fired below queue their changes for the next tick.
    std::vector<Change> taken = std::exchange(pending_, {});
    pending_name_bytes_ = 0;
    for (Change& change : taken) {
        if (change.name.empty()) break;  // the rest of this batch is dropped with it
        const std::size_t length = change.name.size();
        if (change.value < 0) {
            if (timers_.erase(change.name) != 0) timer_name_bytes_ -= length;
            continue;
        }
        // The change's name becomes the timer's: a million changes are not held twice while they apply.
        const auto [slot, made] = timers_.try_emplace(std::move(change.name));
        if (made) timer_name_bytes_ += length;
        Timer& timer = slot->second;
        timer.interval_ms = change.value;
        timer.next_ms = clock_add(clock_ms, change.value);
    }
    for (auto& [name, timer] : timers_) {
        const std::int32_t late_ms = clock_diff(clock_ms, timer.next_ms);
        if (late_ms <= 0) continue;
        if (late_ms > kOverdueLimitMs) {
            timer.next_ms = clock_ms;
            continue;
        }
        if (fire) fire("Click_" + name);
        timer.next_ms = clock_add(clock_ms, timer.interval_ms);
    }
}

void ScriptTimers::clear() {
    timers_.clear();
    pending_.clear();
    timer_name_bytes_ = 0;
    pending_name_bytes_ = 0;
}

}  // namespace tamrel
