#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reading_time.h"

namespace velkoran::gui::launcher {

// The launcher's queue of short status messages ("Настройки сохранены" and the like), oldest first. At most
// four are on screen; the ones pushed while four are there wait their turn and are shown, each for its
// whole time, as the earlier ones go. A toast's time runs from the first frame that drew it: a launcher
// busy for seconds between the push and its next frame (a big folder's scan, a stall) does not let it
// go unseen. Times are the 32-bit millisecond tick count; every comparison survives the counter's wrap.
class Toasts {
  public:
    // shown to the start of the fade-out, at the least
    static constexpr std::uint32_t kShowMs = ReadingTime::kShortestMs;
    static constexpr std::uint32_t kRemoveMs = 2900;  // shown to removal; the fade itself takes 220 ms
    static constexpr std::size_t kMaxShown = 4;
    // Beyond this many waiting, the oldest waiting one is given up: a burst of messages never grows
    // without bound.
    static constexpr std::size_t kMaxWaiting = 16;
    // A longer text stays as long as it takes to read: a glance and then so long per character, up to a
    // bound; short texts keep kShowMs.
    static constexpr std::uint32_t kGlanceMs = ReadingTime::kGlanceMs;
    static constexpr std::uint32_t kPerCharacterMs = ReadingTime::kPerCharacterMs;
    static constexpr std::uint32_t kMaxShowMs = ReadingTime::kLongestMs;

    // From the first frame that shows `text` (UTF-8) to the start of its fade-out.
    static std::uint32_t show_ms(std::string_view text);

    struct Toast {
        std::string text;
        std::int32_t kind = 0;     // 0 plain, 1 ok, 2 error
        std::uint64_t serial = 0;  // one per toast pushed, so two of one text are told apart
        bool leaving = false;
        // Not drawn yet: the times below are reckoned from the push and are reckoned again from the first
        // frame that draws it; until then it neither fades nor goes.
        bool drawn = false;
        std::uint32_t leave_at = 0;
        std::uint32_t remove_at = 0;
    };

    // Shows the toast at once when fewer than four are on screen, else it waits its turn. The same text
    // and kind as a toast on screen and not yet leaving is that toast again: its time starts anew.
    void push(std::string text, std::int32_t kind, std::uint32_t now_ms);
    // Starts the fade-out of drawn toasts whose time has come, then removes those whose fade is over, then
    // shows the waiting ones there is room for; true when anything changed. A late tick may do both to one
    // toast.
    bool tick(std::uint32_t now_ms);
    // A frame with the toasts on screen went out at `now_ms`: the times of those it drew first start now.
    void drawn(std::uint32_t now_ms);
    // The earliest next time of any drawn toast (removal when leaving, else the fade-out); none when no
    // toast is drawn.
    std::optional<std::uint32_t> next_deadline() const;

    // The toasts on screen, oldest first.
    const std::vector<Toast>& entries() const { return entries_; }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    void show(Toast toast, std::uint32_t now_ms);

    std::vector<Toast> entries_;
    std::deque<Toast> waiting_;
    std::uint64_t next_serial_ = 1;
};

// Whether the tick time `at_ms` has come at `now_ms`, on the signed difference of the two.
constexpr bool tick_reached(std::uint32_t at_ms, std::uint32_t now_ms) {
    return static_cast<std::int32_t>(now_ms - at_ms) >= 0;
}

}  // namespace velkoran::gui::launcher
