#include "engines/tamrel/engine/frame_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamrel {
namespace {

// Runs a loop as the application does for `duration_ms` of a stepped clock whose frames take `work_ms`,
// waiting whenever the pacer asks; answers the frames drawn.
int frames_in(FramePacer& pacer, std::uint64_t start_ms, std::uint64_t duration_ms, std::uint64_t work_ms) {
    int frames = 0;
    for (std::uint64_t now = start_ms; now < start_ms + duration_ms;) {
        if (const std::uint32_t wait = pacer.wait_ms(now); wait > 0) {
            now += wait;
            continue;
        }
        pacer.frame_started(now);
        ++frames;
        now += work_ms;
    }
    return frames;
}

TEST(FramePacerTest, CapsAtTheDisplaysRateOnlyWherePresentsDoNotWait) {
    struct Case {
        const char* what;
        int refresh_hz;
        bool present_waits;
        std::uint64_t work_ms;
        int min_frames;  // in one second
        int max_frames;
    };
    const Case cases[] = {
        {"no vsync, a cheap frame: the display's rate", 60, false, 1, 59, 61},
        {"no vsync at 144 Hz", 144, false, 1, 143, 145},
        {"a frame slower than the display's: as fast as it goes, no catching up", 60, false, 25, 40, 40},
        {"no window: nothing to pace", 0, false, 1, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramePacer pacer;
        pacer.configure(c.refresh_hz, c.present_waits);
        const int frames = frames_in(pacer, 1000, 1000, c.work_ms);
        EXPECT_GE(frames, c.min_frames);
        EXPECT_LE(frames, c.max_frames);
    }
}

// A present said to wait that lets the loop run far above the display's rate is not honoured: capped
// after a second of watching. A loop at about the display's rate is left alone.
TEST(FramePacerTest, CapsAPresentThatDoesNotWaitAsItSays) {
    FramePacer unpaced;
    unpaced.configure(60, true);
    EXPECT_FALSE(unpaced.capping());
    EXPECT_GT(frames_in(unpaced, 1000, 1100, 2), 400) << "the first second runs free";
    EXPECT_TRUE(unpaced.capping());
    EXPECT_LE(frames_in(unpaced, 3000, 1000, 2), 61);
    // The same display again keeps the cap; another starts over.
    unpaced.configure(60, true);
    EXPECT_TRUE(unpaced.capping());
    unpaced.configure(75, true);
    EXPECT_FALSE(unpaced.capping());

    FramePacer paced;
    paced.configure(60, true);
    frames_in(paced, 1000, 5000, 17);
    EXPECT_FALSE(paced.capping());
}

}  // namespace
}  // namespace tamrel
