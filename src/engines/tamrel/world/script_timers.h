#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

// The scripts' named repeating timers; a due timer calls the script function "Click_" + its name. Changes
// made by the scripts are queued and take effect at the next tick.
class ScriptTimers {
  public:
    // Calls the script function of that name without arguments.
    using Fire = std::function<void(std::string_view function)>;

    struct Timer {
        std::int32_t interval_ms = 0;
        std::int32_t next_ms = 0;  // game-clock time after which it is due
    };
    // A queued change: a value of 0 or more sets the timer's interval, a negative one removes it.
    struct Change {
        std::string name;
        std::int32_t value = 0;
    };

    // Queues a change: an interval of 0 or more sets (and restarts) the timer, a negative one removes it.
    void set_timer(std::string_view name, std::int32_t value);
    void kill_timer(std::string_view name);
    // One step at the game clock's time: the queued changes are applied in order (an empty name drops
    // the rest of the batch), then every due timer fires once, in name order.
    void tick(std::int32_t clock_ms, const Fire& fire);
    // Forgets every timer and every queued change (a scene change).
    void clear();

    const std::map<std::string, Timer, std::less<>>& timers() const { return timers_; }
    const std::vector<Change>& pending() const { return pending_; }
    // The bytes of the names the timers and the queued changes hold, each its own copy.
    std::uint64_t name_bytes() const { return timer_name_bytes_ + pending_name_bytes_; }

  private:
    std::map<std::string, Timer, std::less<>> timers_;
    std::vector<Change> pending_;
    std::uint64_t timer_name_bytes_ = 0;
    std::uint64_t pending_name_bytes_ = 0;
};

}  // namespace tamrel
