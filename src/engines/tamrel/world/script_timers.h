#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

// The scripts' named repeating timers; a due timer calls the script function "Click_" + its name. Changes
// made by the scripts are queued and take effect at the next tick.
//
// A game may keep a million timers: what a tick, a look at the next due time, a scene change's undo and
// the end of a game cost grows with the timers due or the changes made, not with the timers there are.
// Everything lies in a few flat blocks (the names in one text, the timers in one array, an index into it
// by name, the due times in a heap), which the end of a game gives back in a few frees.
class ScriptTimers {
  public:
    // Calls the script function of that name without arguments.
    using Fire = std::function<void(std::string_view function)>;

    struct Timer {
        std::int32_t interval_ms = 0;
        std::int32_t next_ms = 0;  // game-clock time after which it is due
    };
    // The queued changes as they stood, to go back to (a scene that was not entered).
    struct Mark {
        std::size_t changes = 0;
        std::size_t name_bytes = 0;
        std::int32_t last_value = 0;
    };

    ScriptTimers();

    // Queues a change: an interval of 0 or more sets (and restarts) the timer, a negative one removes it.
    void set_timer(std::string_view name, std::int32_t value);
    void kill_timer(std::string_view name);
    // One step at the game clock's time: the queued changes are applied in order (an empty name drops
    // the rest of the batch), then every due timer fires once, in name order.
    void tick(std::int32_t clock_ms, const Fire& fire);
    // Forgets every timer and every queued change (a scene change).
    void clear();

    Mark mark() const;
    // The queued changes as at `mark`: those queued since are dropped.
    void roll_back(const Mark& mark);

    // The queued changes, in order (a look for tests and reports: a copy of each).
    struct QueuedChange {
        std::string name;
        std::int32_t value = 0;
    };
    std::vector<QueuedChange> queued_changes() const;

    std::size_t timer_count() const { return live_; }
    std::size_t pending_count() const { return pending_.size(); }
    bool empty() const { return live_ == 0 && pending_.empty(); }
    std::optional<Timer> find(std::string_view name) const;
    // Game time from `clock_ms` to the first tick at which a timer may be due (0 when one is due now);
    // none without timers.
    std::optional<std::uint32_t> ms_to_next_due(std::int32_t clock_ms) const;
    // The bytes of the names the timers and the queued changes hold, each copy once.
    std::uint64_t name_bytes() const { return timer_name_bytes_ + pending_name_bytes_; }
    // What the timers and the queued changes hold in all.
    std::uint64_t held_bytes() const;

  private:
    struct Slot {
        std::uint32_t name_at = 0;
        std::uint32_t name_size = 0;
        std::int64_t next = 0;  // on the unwrapped clock
        std::int32_t interval_ms = 0;
        std::uint32_t generation = 0;  // a due entry of another generation is out of date
        bool live = false;
    };
    struct Change {
        std::uint32_t name_at = 0;
        std::uint32_t name_size = 0;
        std::int32_t value = 0;
    };
    struct Due {
        std::int64_t at = 0;
        std::uint32_t slot = 0;
        std::uint32_t generation = 0;
    };
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kRemoved = UINT32_MAX;

    std::string_view name_of(std::uint32_t at, std::uint32_t size) const {
        return {names_.data() + at, size};
    }
    std::string_view name_of(const Slot& slot) const { return name_of(slot.name_at, slot.name_size); }
    // The index's place of a name: where it is, or where it would go; the second is whether it is there.
    std::pair<std::size_t, bool> place_of(std::string_view name) const;
    void index_grow();
    void schedule(std::uint32_t slot);
    void apply(const Change& change);
    // The names' text without the bytes nothing refers to any more, once those are the larger part.
    void compact_names();
    void rebuild_due();

    std::string names_;  // every name a timer or a queued change refers to
    std::uint64_t dead_name_bytes_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::vector<std::uint32_t> index_;  // slot + 1 by name, open addressing; kEmpty, kRemoved
    std::size_t index_used_ = 0;        // places taken, removed ones included
    std::vector<Due> due_;              // a heap, the earliest first
    std::vector<Change> pending_;
    std::size_t live_ = 0;
    std::uint64_t timer_name_bytes_ = 0;
    std::uint64_t pending_name_bytes_ = 0;
    // The game clock unwrapped: its 32 bits wrap like the games' own, the timers' times do not.
    std::int64_t now_ = 0;
    std::int32_t last_clock_ms_ = 0;
    bool clock_started_ = false;
};

}  // namespace tamrel
