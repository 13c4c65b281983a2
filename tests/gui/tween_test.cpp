/*
 * Checks the cubic-out easing curve and the Tween that carries a value toward a target over a
 * duration in seconds. It also checks the rise, fade and pop entrance looks built on the same
 * curve. A Tween starts at zero and restarts only when the target changes, beginning from the
 * value it shows at that moment.
 */
#include "gui/tween.h"

#include <gtest/gtest.h>

namespace velkoran::gui {
namespace {

TEST(Tween, CubicOutEasesIntoTheEnd) {
    // Inputs below zero or above one are clamped to the ends of the curve.
    EXPECT_FLOAT_EQ(ease_cubic_out(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(ease_cubic_out(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ease_cubic_out(0.5f), 0.875f);
    EXPECT_FLOAT_EQ(ease_cubic_out(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ease_cubic_out(2.0f), 1.0f);
}

TEST(Tween, MovesFromWhereItIsAndIgnoresTheSameTarget) {
    Tween knob;
    EXPECT_FALSE(knob.running(0.0));
    knob.set(1.0f, 10.0, 0.22f);
    // 10.11 is half of 0.22 s after the start, so the value has gone 87.5% of the way.
    EXPECT_FLOAT_EQ(knob.value(10.0), 0.0f);
    EXPECT_FLOAT_EQ(knob.value(10.11), 0.875f);
    EXPECT_TRUE(knob.running(10.11));
    EXPECT_FLOAT_EQ(knob.value(10.22), 1.0f);

    // The same target again changes nothing, so views may set it every frame.
    knob.set(1.0f, 10.2, 0.22f);
    EXPECT_FLOAT_EQ(knob.value(10.22), 1.0f);
    EXPECT_FALSE(knob.running(10.3));

    // Reversing half way starts from where the knob is.
    knob.set(0.0f, 11.0, 0.22f);
    // Half way down from 1 to 0 the knob shows 0.125. The new run to 1 starts from there and ends
    // 0.22 s later, at 11.33.
    knob.set(1.0f, 11.11, 0.22f);
    EXPECT_FLOAT_EQ(knob.value(11.11), 0.125f);
    EXPECT_FLOAT_EQ(knob.value(11.33), 1.0f);

    knob.snap(0.25f);
    EXPECT_FLOAT_EQ(knob.value(0.0), 0.25f);
    EXPECT_FALSE(knob.running(0.0));
    Tween instant;
    // A zero duration lands on the target at once.
    instant.set(5.0f, 1.0, 0.0f);
    EXPECT_FLOAT_EQ(instant.value(1.0), 5.0f);
}

TEST(Tween, EntranceAnimations) {
    struct Row {
        const char* name;
        EntranceLook (*look)(double, float);
        EntranceLook start;
        EntranceLook middle;  // half the time: cubic-out has gone 87.5% of the way
    };
    // The middles follow from 87.5% progress: rise's 12 dp offset keeps 12 × 0.125 = 1.5, and
    // pop's scale goes from 0.96 to 0.96 + 0.04 × 0.875 = 0.995.
    const Row rows[] = {
        {"rise", &rise, {0.0f, 12.0f, 1.0f}, {0.875f, 1.5f, 1.0f}},
        {"fade", &fade, {0.0f, 0.0f, 1.0f}, {0.875f, 0.0f, 1.0f}},
        {"pop", &pop, {0.0f, 0.0f, 0.96f}, {0.875f, 0.0f, 0.995f}},
    };
    for (const Row& row : rows) {
        const EntranceLook at_start = row.look(0.0, 0.22f);
        const EntranceLook at_middle = row.look(0.11, 0.22f);
        // 0.3 s is past the 0.22 s duration, so every look has settled at full opacity, no offset
        // and scale 1.
        const EntranceLook at_end = row.look(0.3, 0.22f);
        EXPECT_FLOAT_EQ(at_start.opacity, row.start.opacity) << row.name;
        EXPECT_FLOAT_EQ(at_start.offset_y_dp, row.start.offset_y_dp) << row.name;
        EXPECT_FLOAT_EQ(at_start.scale, row.start.scale) << row.name;
        EXPECT_FLOAT_EQ(at_middle.opacity, row.middle.opacity) << row.name;
        EXPECT_FLOAT_EQ(at_middle.offset_y_dp, row.middle.offset_y_dp) << row.name;
        EXPECT_FLOAT_EQ(at_middle.scale, row.middle.scale) << row.name;
        EXPECT_FLOAT_EQ(at_end.opacity, 1.0f) << row.name;
        EXPECT_FLOAT_EQ(at_end.offset_y_dp, 0.0f) << row.name;
        EXPECT_FLOAT_EQ(at_end.scale, 1.0f) << row.name;
    }
}

}  // namespace
}  // namespace velkoran::gui
