/*
 * Keeps the launcher's on-screen toasts and a bounded queue of waiting ones. push refreshes a
 * matching toast on screen, shows a new one, or queues it. tick moves drawn toasts into their fade
 * and then out, and refills the screen from the queue. drawn restarts each new toast's clock at
 * the first frame that shows it, and next_deadline tells the caller when the next tick matters.
 * Every removal time is its fade-out time plus the fixed gap kRemoveMs - kShowMs, so a longer
 * reading time never shortens the fade.
 */
#include "gui/launcher/toasts.h"

#include <algorithm>
#include <utility>

namespace velkoran::gui::launcher {

std::uint32_t Toasts::show_ms(std::string_view text) {
    return ReadingTime::show_ms(text);
}

void Toasts::push(std::string text, std::int32_t kind, std::uint32_t now_ms) {
    for (Toast& shown : entries_) {
        if (!shown.leaving && shown.kind == kind && shown.text == text) {
            // Not drawn yet, its time starts with its first frame all the same.
            if (shown.drawn) {
                // A toast not yet drawn keeps its push-based times, since drawn() will reckon them
                // again at its first frame.
                shown.leave_at = now_ms + show_ms(shown.text);
                shown.remove_at = shown.leave_at + (kRemoveMs - kShowMs);
            }
            return;
        }
    }
    // A duplicate of a waiting toast is dropped, not queued twice.
    for (const Toast& queued : waiting_)
        if (queued.kind == kind && queued.text == text) return;  // it is shown in full when its turn comes
    Toast toast{std::move(text), kind, next_serial_++};
    // Showing at once only when nothing waits keeps the order: a new toast never overtakes queued
    // ones.
    if (entries_.size() < kMaxShown && waiting_.empty()) {
        show(std::move(toast), now_ms);
        return;
    }
    // The queue is full, so the oldest waiting toast is given up to make room.
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(toast));
}

void Toasts::show(Toast toast, std::uint32_t now_ms) {
    toast.leaving = false;
    toast.drawn = false;
    toast.leave_at = now_ms + show_ms(toast.text);
    toast.remove_at = toast.leave_at + (kRemoveMs - kShowMs);
    entries_.push_back(std::move(toast));
}

bool Toasts::tick(std::uint32_t now_ms) {
    bool changed = false;
    for (Toast& toast : entries_) {
        // Undrawn toasts are skipped: their times were reckoned from the push and must not run out
        // before anyone saw them.
        if (toast.drawn && !toast.leaving && tick_reached(toast.leave_at, now_ms)) {
            toast.leaving = true;
            changed = true;
        }
    }
    // remove_if keeps the survivors in their order, so entries stay oldest first.
    const auto gone = std::remove_if(entries_.begin(), entries_.end(), [now_ms](const Toast& t) {
        return t.drawn && tick_reached(t.remove_at, now_ms);
    });
    if (gone != entries_.end()) {
        entries_.erase(gone, entries_.end());
        changed = true;
    }
    // Each queued toast's time starts now, not when it was queued, so it is shown for its whole
    // time.
    while (entries_.size() < kMaxShown && !waiting_.empty()) {
        show(std::move(waiting_.front()), now_ms);
        waiting_.pop_front();
        changed = true;
    }
    return changed;
}

void Toasts::drawn(std::uint32_t now_ms) {
    for (Toast& toast : entries_) {
        if (toast.drawn) continue;
        toast.drawn = true;
        toast.leave_at = now_ms + show_ms(toast.text);
        toast.remove_at = toast.leave_at + (kRemoveMs - kShowMs);
    }
}

std::optional<std::uint32_t> Toasts::next_deadline() const {
    std::optional<std::uint32_t> earliest;
    for (const Toast& toast : entries_) {
        if (!toast.drawn) continue;
        const std::uint32_t next = toast.leaving ? toast.remove_at : toast.leave_at;
        // Compared by signed difference so the order survives the counter's wrap: with earliest
        // 0xFFFFFF00 and next 0x00000010, next - earliest is 0x110, positive, so earliest stays.
        if (!earliest || static_cast<std::int32_t>(next - *earliest) < 0) earliest = next;
    }
    return earliest;
}

}  // namespace velkoran::gui::launcher
