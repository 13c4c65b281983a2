#pragma once

#include <cstdint>

namespace tamrel {

// The game clock: milliseconds since the engine's first tick, on the times the application passes in.
// A start time of 0 counts as unset, so the clock keeps restarting until a tick brings a time above 0.
class FrameClock {
  public:
    // Start and last become now; the clock and the step become 0.
    void reset(std::uint64_t now_ms);
    void update(std::uint64_t now_ms);

    std::uint64_t start_ms = 0;
    std::uint64_t last_ms = 0;
    std::int32_t clock_ms = 0;  // since the first tick
    std::int32_t delta_ms = 0;  // since the previous tick
};

}  // namespace tamrel
