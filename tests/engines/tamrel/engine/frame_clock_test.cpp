// The game clock on the times the frame loop passes in.
#include "engines/tamrel/engine/frame_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tamrel {
namespace {

// The game clock is expected to measure clock_ms from the first update time above zero, with
// clock_ms and delta_ms held in 32 bits.
TEST(FrameClockTest, RunsFromTheFirstTimeAboveZeroInThirtyTwoBits) {
    struct Step {
        std::uint64_t now_ms;
        std::uint64_t start_ms;
        std::int32_t clock_ms;
        std::int32_t delta_ms;
    };
    struct Case {
        const char* name;
        std::uint64_t first_ms;  // the reset of the first tick
        std::vector<Step> steps;
    };
    // In the second case a reset at 0 leaves the start unset: updates at 0 keep everything at 0,
    // the first later time, 100, becomes start_ms with clock and delta 0, and 150 then gives clock
    // 50 and delta 50. The third shows clock_ms as the int32 wrap of now minus start: 0x80000000
    // ms past start 5 reads INT32_MIN while delta_ms stays 1.
    const Case cases[] = {
        {"an ordinary start", 1000, {{1016, 1000, 16, 16}, {1050, 1000, 50, 34}, {1050, 1000, 50, 0}}},
        {"a start at 0 keeps restarting until the time moves",
         0,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {100, 100, 0, 0}, {150, 100, 50, 50}}},
        {"the clock wraps after 2^31 ms",
         5,
         {{5 + 0x7fffffffull, 5, 0x7fffffff, 0x7fffffff}, {5 + 0x80000000ull, 5, INT32_MIN, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock;
        clock.reset(c.first_ms);
        EXPECT_EQ(clock.clock_ms, 0);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.now_ms);
            clock.update(step.now_ms);
            EXPECT_EQ(clock.start_ms, step.start_ms);
            EXPECT_EQ(clock.clock_ms, step.clock_ms);
            EXPECT_EQ(clock.delta_ms, step.delta_ms);
            // last_ms follows every update, including those that restart the clock or repeat a
            // time.
            EXPECT_EQ(clock.last_ms, step.now_ms);
        }
    }
}

}  // namespace
}  // namespace tamrel
