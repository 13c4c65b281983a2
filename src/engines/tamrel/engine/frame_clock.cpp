#include "engines/tamrel/engine/frame_clock.h"

namespace tamrel {

void FrameClock::reset(std::uint64_t now_ms) {
    start_ms = now_ms;
    last_ms = now_ms;
    clock_ms = 0;
    delta_ms = 0;
}

void FrameClock::update(std::uint64_t now_ms) {
    if (start_ms == 0) {
        reset(now_ms);
        return;
    }
    // Differences in 32 bits: the game clock wraps after 24 days, as the scripts' timers expect.
    clock_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(now_ms - start_ms));
    delta_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(now_ms - last_ms));
    last_ms = now_ms;
}

}  // namespace tamrel
