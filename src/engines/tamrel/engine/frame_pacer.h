#pragma once

#include <cstdint>

namespace tamrel {

// Keeps the frame loop at the display's rate when presenting a frame does not wait for the display: no
// vsync was asked for (the SDL software renderer never asks), or the driver does not honour it. Without
// it such a loop draws hundreds of frames a second nobody sees and keeps a core busy. Where the present
// is said to wait, the pacer watches the rate: a loop that still runs well above the display's rate for
// a second is capped from then on.
class FramePacer {
  public:
    // Presents run this much faster than the display before they count as not waiting.
    static constexpr double kUnpacedFactor = 1.5;
    static constexpr std::uint64_t kWatchMs = 1000;
    static constexpr int kNoDisplayHz = 60;

    // The display's rate (0 or less: no display, nothing is capped) and whether the present waits for it.
    // The same values again change nothing; others start over.
    void configure(int refresh_hz, bool present_waits);
    bool capping() const { return capping_; }
    int refresh_hz() const { return refresh_hz_; }

    // Milliseconds until the next frame is due at `now_ms`; 0 when it is due.
    std::uint32_t wait_ms(std::uint64_t now_ms) const;
    // A frame is drawn at `now_ms`.
    void frame_started(std::uint64_t now_ms);
    // The frame started at `now_ms` was not presented (nothing on screen changed): no present waited for
    // the display, so the next frame is due a display frame later (at 60 a second without a display).
    void frame_not_shown(std::uint64_t now_ms);

  private:
    int refresh_hz_ = 0;
    bool present_waits_ = false;
    bool capping_ = false;
    double interval_ms_ = 0.0;
    double next_due_ms_ = 0.0;       // 0: the next frame is due at once
    double not_shown_due_ms_ = 0.0;  // the next frame's time after one not presented; 0: none
    std::uint64_t watch_since_ms_ = 0;
    std::uint32_t watched_frames_ = 0;
};

}  // namespace tamrel
