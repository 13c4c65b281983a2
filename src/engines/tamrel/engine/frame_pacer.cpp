#include "engines/tamrel/engine/frame_pacer.h"

#include <cmath>

#include "platform/log.h"

namespace tamrel {

void FramePacer::configure(int refresh_hz, bool present_waits) {
    if (refresh_hz < 0) refresh_hz = 0;
    if (refresh_hz == refresh_hz_ && present_waits == present_waits_) return;
    refresh_hz_ = refresh_hz;
    present_waits_ = present_waits;
    capping_ = refresh_hz_ > 0 && !present_waits_;
    interval_ms_ = refresh_hz_ > 0 ? 1000.0 / refresh_hz_ : 0.0;
    next_due_ms_ = 0.0;
    not_shown_due_ms_ = 0.0;
    watch_since_ms_ = 0;
    watched_frames_ = 0;
}

std::uint32_t FramePacer::wait_ms(std::uint64_t now_ms) const {
    const double ahead = (capping_ ? next_due_ms_ : not_shown_due_ms_) - static_cast<double>(now_ms);
    return ahead >= 1.0 ? static_cast<std::uint32_t>(ahead) : 0;
}

void FramePacer::frame_not_shown(std::uint64_t now_ms) {
    // A capped loop keeps its own schedule.
    if (capping_) return;
    not_shown_due_ms_ =
        static_cast<double>(now_ms) + (refresh_hz_ > 0 ? interval_ms_ : 1000.0 / kNoDisplayHz);
}

void FramePacer::frame_started(std::uint64_t now_ms) {
    const auto now = static_cast<double>(now_ms);
    not_shown_due_ms_ = 0.0;
    if (capping_) {
        // On time, the next frame is due one interval after this one was; a frame late by a whole
        // interval or more starts the schedule again from now, so no burst follows a slow frame.
        next_due_ms_ = now - next_due_ms_ >= interval_ms_ ? now + interval_ms_ : next_due_ms_ + interval_ms_;
        return;
    }
    if (refresh_hz_ <= 0) return;
    if (watch_since_ms_ == 0 || now_ms < watch_since_ms_) {
        watch_since_ms_ = now_ms;
        watched_frames_ = 0;
        return;
    }
    ++watched_frames_;
    const std::uint64_t span_ms = now_ms - watch_since_ms_;
    if (span_ms < kWatchMs) return;
    const double rate = watched_frames_ * 1000.0 / static_cast<double>(span_ms);
    watch_since_ms_ = now_ms;
    watched_frames_ = 0;
    if (rate <= refresh_hz_ * kUnpacedFactor) return;
    velkoran::log(velkoran::LogLevel::Info,
                  "frame loop: presents are not paced by the display (%d fps), capped at %d",
                  static_cast<int>(std::lround(rate)), refresh_hz_);
    capping_ = true;
    next_due_ms_ = now + interval_ms_;
}

}  // namespace tamrel
