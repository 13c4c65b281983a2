#include "engines/tamrel/world/script_timers.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace tamrel {

namespace {

// A timer this far behind missed its moment (a video, a long script, a paused loop): firing it now
// would bunch up, so it waits for the next tick instead.
constexpr std::int64_t kOverdueLimitMs = 10000;
constexpr std::size_t kFirstIndexSize = 16;
// Dead bytes of the names' text and out-of-date due entries are swept once they outnumber the live ones
// and pass these.
constexpr std::uint64_t kDeadNameBytes = 64 << 10;
constexpr std::size_t kStaleDueEntries = 1024;

// The clocks are int32 and wrap like the games' own.
std::int32_t clock_diff(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// The heap keeps the earliest due entry at its front.
struct LaterFirst {
    template <class Due>
    bool operator()(const Due& a, const Due& b) const {
        return a.at > b.at;
    }
};

}  // namespace

ScriptTimers::ScriptTimers() : index_(kFirstIndexSize, kEmpty) {}

std::pair<std::size_t, bool> ScriptTimers::place_of(std::string_view name) const {
    const std::size_t mask = index_.size() - 1;
    std::size_t at = std::hash<std::string_view>{}(name)&mask;
    std::size_t removed = index_.size();
    for (;;) {
        const std::uint32_t entry = index_[at];
        if (entry == kEmpty) return {removed < index_.size() ? removed : at, false};
        if (entry == kRemoved) {
            if (removed == index_.size()) removed = at;
        } else if (name_of(slots_[entry - 1]) == name) {
            return {at, true};
        }
        at = (at + 1) & mask;
    }
}

void ScriptTimers::index_grow() {
    std::size_t size = kFirstIndexSize;
    while (size < 4 * (live_ + 1))
        size *= 2;
    index_.assign(size, kEmpty);
    index_used_ = 0;
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].live) continue;
        index_[place_of(name_of(slots_[i])).first] = i + 1;
        ++index_used_;
    }
}

void ScriptTimers::schedule(std::uint32_t slot) {
    Slot& timer = slots_[slot];
    ++timer.generation;
    due_.push_back({timer.next, slot, timer.generation});
    std::push_heap(due_.begin(), due_.end(), LaterFirst{});
}

void ScriptTimers::set_timer(std::string_view name, std::int32_t value) {
    // A change of the timer the last change was for replaces that one: a loop of changes to one timer
    // queues one.
    if (!pending_.empty() && name_of(pending_.back().name_at, pending_.back().name_size) == name) {
        pending_.back().value = value;
        return;
    }
    if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) return;
    pending_.push_back(
        {static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()), value});
    names_.append(name);
    pending_name_bytes_ += name.size();
}

void ScriptTimers::kill_timer(std::string_view name) {
    set_timer(name, -1);
}

void ScriptTimers::apply(const Change& change) {
    const std::string_view name = name_of(change.name_at, change.name_size);
    const auto [at, found] = place_of(name);
    if (change.value < 0) {
        dead_name_bytes_ += change.name_size;
        if (!found) return;
        const std::uint32_t slot = index_[at] - 1;
        Slot& timer = slots_[slot];
        timer.live = false;
        ++timer.generation;
        dead_name_bytes_ += timer.name_size;
        timer_name_bytes_ -= timer.name_size;
        index_[at] = kRemoved;
        free_slots_.push_back(slot);
        --live_;
        return;
    }
    if (found) {
        dead_name_bytes_ += change.name_size;
        Slot& timer = slots_[index_[at] - 1];
        timer.interval_ms = change.value;
        timer.next = now_ + change.value;
        schedule(index_[at] - 1);
        return;
    }
    // The change's name becomes the timer's: a million changes are not held twice while they apply.
    std::size_t place = at;
    if (2 * (index_used_ + 1) > index_.size()) {
        index_grow();
        place = place_of(name).first;
    }
    std::uint32_t slot = 0;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& timer = slots_[slot];
    timer.name_at = change.name_at;
    timer.name_size = change.name_size;
    timer.interval_ms = change.value;
    timer.next = now_ + change.value;
    timer.live = true;
    ++live_;
    timer_name_bytes_ += change.name_size;
    schedule(slot);
    if (index_[place] == kEmpty) ++index_used_;
    index_[place] = slot + 1;
}

void ScriptTimers::tick(std::int32_t clock_ms, const Fire& fire) {
    now_ = clock_started_ ? now_ + clock_diff(clock_ms, last_clock_ms_) : clock_ms;
    last_clock_ms_ = clock_ms;
    clock_started_ = true;
    // Handlers fired below queue their changes for the next tick.
    const std::vector<Change> taken = std::exchange(pending_, {});
    pending_name_bytes_ = 0;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i].name_size == 0) {
            // The rest of this batch is dropped with it.
            for (; i < taken.size(); ++i)
                dead_name_bytes_ += taken[i].name_size;
            break;
        }
        apply(taken[i]);
    }

    // The due timers, each once, in name order.
    std::vector<std::uint32_t> ready;
    while (!due_.empty() && due_.front().at < now_) {
        std::pop_heap(due_.begin(), due_.end(), LaterFirst{});
        const Due entry = due_.back();
        due_.pop_back();
        const Slot& timer = slots_[entry.slot];
        if (timer.live && timer.generation == entry.generation) ready.push_back(entry.slot);
    }
    std::sort(ready.begin(), ready.end(),
              [this](std::uint32_t a, std::uint32_t b) { return name_of(slots_[a]) < name_of(slots_[b]); });
    for (const std::uint32_t slot : ready) {
        if (now_ - slots_[slot].next > kOverdueLimitMs) {
            slots_[slot].next = now_;
        } else {
            // The handler may queue changes, which may move the names' text: the name is copied first.
            if (fire) fire("Click_" + std::string(name_of(slots_[slot])));
            slots_[slot].next = now_ + slots_[slot].interval_ms;
        }
        due_.push_back({slots_[slot].next, slot, slots_[slot].generation});
        std::push_heap(due_.begin(), due_.end(), LaterFirst{});
    }

    if (dead_name_bytes_ > kDeadNameBytes && dead_name_bytes_ > names_.size() / 2) compact_names();
    if (due_.size() > kStaleDueEntries && due_.size() > 2 * live_) rebuild_due();
}

void ScriptTimers::compact_names() {
    std::string kept;
    kept.reserve(names_.size() - dead_name_bytes_);
    const auto keep = [&](std::uint32_t& at, std::uint32_t size) {
        const std::uint32_t moved = static_cast<std::uint32_t>(kept.size());
        kept.append(names_, at, size);
        at = moved;
    };
    for (Slot& timer : slots_)
        if (timer.live) keep(timer.name_at, timer.name_size);
    for (Change& change : pending_)
        keep(change.name_at, change.name_size);
    names_ = std::move(kept);
    dead_name_bytes_ = 0;
}

void ScriptTimers::rebuild_due() {
    due_.clear();
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].live) due_.push_back({slots_[i].next, i, slots_[i].generation});
    std::make_heap(due_.begin(), due_.end(), LaterFirst{});
    due_.shrink_to_fit();
}

void ScriptTimers::clear() {
    // Whole blocks go, however many timers they held.
    std::string().swap(names_);
    std::vector<Slot>().swap(slots_);
    std::vector<std::uint32_t>().swap(free_slots_);
    std::vector<std::uint32_t>(kFirstIndexSize, kEmpty).swap(index_);
    std::vector<Due>().swap(due_);
    std::vector<Change>().swap(pending_);
    index_used_ = 0;
    live_ = 0;
    dead_name_bytes_ = 0;
    timer_name_bytes_ = 0;
    pending_name_bytes_ = 0;
}

ScriptTimers::Mark ScriptTimers::mark() const {
    return {pending_.size(), names_.size(), pending_.empty() ? 0 : pending_.back().value};
}

void ScriptTimers::roll_back(const Mark& mark) {
    // Changes taken by a tick since the mark stay taken.
    if (pending_.size() < mark.changes || names_.size() < mark.name_bytes) return;
    for (std::size_t i = mark.changes; i < pending_.size(); ++i)
        pending_name_bytes_ -= pending_[i].name_size;
    pending_.resize(mark.changes);
    if (!pending_.empty()) pending_.back().value = mark.last_value;
    names_.resize(mark.name_bytes);
}

std::vector<ScriptTimers::QueuedChange> ScriptTimers::queued_changes() const {
    std::vector<QueuedChange> changes;
    changes.reserve(pending_.size());
    for (const Change& change : pending_)
        changes.push_back({std::string(name_of(change.name_at, change.name_size)), change.value});
    return changes;
}

std::optional<ScriptTimers::Timer> ScriptTimers::find(std::string_view name) const {
    const auto [at, found] = place_of(name);
    if (!found) return std::nullopt;
    const Slot& timer = slots_[index_[at] - 1];
    return Timer{timer.interval_ms, low32(timer.next)};
}

std::optional<std::uint32_t> ScriptTimers::ms_to_next_due(std::int32_t clock_ms) const {
    if (live_ == 0 || due_.empty()) return std::nullopt;
    const std::int64_t now = clock_started_ ? now_ + clock_diff(clock_ms, last_clock_ms_) : clock_ms;
    // It fires at the first tick past its time.
    const std::int64_t until = due_.front().at - now + 1;
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(until, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t ScriptTimers::held_bytes() const {
    return names_.capacity() + slots_.capacity() * sizeof(Slot) +
           (free_slots_.capacity() + index_.capacity()) * sizeof(std::uint32_t) +
           due_.capacity() * sizeof(Due) + pending_.capacity() * sizeof(Change);
}

}  // namespace tamrel
