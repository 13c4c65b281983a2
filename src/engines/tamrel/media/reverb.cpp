/*
 * Rebuilds the scripts' echo taps and hands each one to the audio backend by address. Each tap is
 * its own heap object, so its address stays put however the vector grows. Without a backend the
 * taps are only built.
 */
#include "engines/tamrel/media/reverb.h"

#include <algorithm>
#include <cstdint>

namespace tamrel {

Reverb& Reverb::instance() {
    static Reverb reverb;
    return reverb;
}

void Reverb::set_taps(std::span<const int> delays_ms, std::span<const int> gains, std::span<const int> pans) {
    // Every old tap is disabled before any is removed, and all are freed only after the backend
    // has let go of them.
    if (backend_ != nullptr) {
        for (auto& tap : taps_)
            backend_->set_reverb_enabled(tap.get(), false);
        for (auto& tap : taps_)
            backend_->remove_reverb_tap(tap.get());
    }
    taps_.clear();

    const std::size_t count =
        std::min({delays_ms.size(), gains.size(), pans.size(), static_cast<std::size_t>(kMaxTaps)});
    if (count == 0) return;
    const int min_delay = backend_ != nullptr ? backend_->min_reverb_delay() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto tap = std::make_unique<velkoran::ReverbTap>();
        tap->delay_ms = std::clamp(delays_ms[i], 0, kMaxDelayMs);
        tap->gain = gains[i];
        tap->pan = pans[i];
        tap->position = 0;
        // A delay of 250 ms becomes 11025 samples, raised to the backend's minimum delay. A buffer
        // is made only for a positive count.
        tap->delay_samples = std::max(tap->delay_ms * kTapSampleRate / 1000, min_delay);
        if (tap->delay_samples > 0)
            tap->delay_buffer.assign(static_cast<std::size_t>(tap->delay_samples), 0u);
        if (backend_ != nullptr) backend_->add_reverb_tap(tap.get(), static_cast<int>(i));
        taps_.push_back(std::move(tap));
    }
}

}  // namespace tamrel
