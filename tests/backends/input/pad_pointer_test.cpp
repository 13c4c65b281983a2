/*
 * Checks how PadPointer turns controller events into pointer events on a canvas: buttons click
 * where the pointer is, and the left stick and the D-pad move it through tick on the test's clock.
 * Back asks for the menu, and the right stick scrolls the view without moving the pointer. feed
 * hands one event to translate and requires that it is claimed. run advances the clock in 10 ms
 * steps, ticking at each. A translate that returns false leaves the event to go on as it is.
 */
#include "backends/input/pad_pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace velkoran {
namespace {

// The pad number keeps each controller's held state apart, as the removal test relies on.
InputEvent axis(std::int32_t pad, std::int32_t which, std::int32_t value) {
    InputEvent event;
    event.type = InputEventType::PadAxis;
    event.pad = pad;
    event.pad_control = which;
    event.pad_value = value;
    return event;
}

InputEvent button(std::int32_t pad, std::int32_t which, bool down) {
    InputEvent event;
    event.type = down ? InputEventType::PadButtonDown : InputEventType::PadButtonUp;
    event.pad = pad;
    event.pad_control = which;
    return event;
}

// A pointer on an 800 x 600 canvas, ticked on a clock of the test's own.
class PadPointerTest : public ::testing::Test {
  protected:
    // The clock does not move here; only run advances it.
    std::vector<InputEvent> feed(const InputEvent& event) {
        std::vector<InputEvent> out;
        EXPECT_TRUE(pointer_.translate(event, now_ms_, out));
        return out;
    }
    // Ticks every 10 ms for `ms`; the last Move made, if any.
    std::vector<InputEvent> run(std::uint64_t ms) {
        std::vector<InputEvent> out;
        // run(500) ticks 50 times, moving now_ms_ by 500, and returns everything the ticks
        // appended.
        for (std::uint64_t t = 0; t < ms; t += 10) {
            now_ms_ += 10;
            pointer_.tick(now_ms_, out);
        }
        return out;
    }

    PadPointer pointer_{800, 600};
    std::uint64_t now_ms_ = 1000;
};

TEST_F(PadPointerTest, TheStickMovesFasterTheFurtherItIsPushedAndNotInsideTheDeadZone) {
    struct Case {
        const char* name;
        std::int32_t canvas_width;
        std::int32_t value;
        std::int32_t speed_pct;
        bool trigger;
        double widths_moved;  // in half a second, in canvas widths
    };
    // 0.575 is 0.15 + 0.85 / 2, half the travel past a 15% dead zone; squared, that push gives
    // 0.25 of the speed above creep.
    const std::int32_t half_way = static_cast<std::int32_t>(32767 * 0.575);  // half the travel past 15%
    // 20% is 5 points into the 85 past the dead zone, so the push counts as 5/85, squared.
    const std::int32_t light = 32767 * 20 / 100;                             // just past the dead zone
    // Past the dead zone the stick moves at least as the D-pad creeps (a twelfth of full speed); the rest
    // grows with the square of the push.
    const double creep = 1.0 / 12.0;
    // 0.45 canvas widths in half a second is full speed, 0.9 widths a second. The 1600-wide case
    // shows it scales with the canvas, speed_pct 50 halves it, and a held trigger multiplies it by
    // 2.5.
    const Case cases[] = {
        {"inside the dead zone", 800, 32767 * 14 / 100, 100, false, 0.0},
        {"a light push aims slowly, but moves", 800, light, 100, false,
         0.45 * (creep + (1.0 - creep) * (5.0 / 85.0) * (5.0 / 85.0))},
        {"half way past it", 800, half_way, 100, false, 0.45 * (creep + (1.0 - creep) * 0.25)},
        {"full", 800, 32767, 100, false, 0.45},
        {"full on a canvas twice as wide", 1600, 32767, 100, false, 0.45},
        {"full at half the speed", 800, 32767, 50, false, 0.45 * 0.5},
        {"half way with a trigger held", 800, half_way, 100, true,
         0.45 * (creep + (1.0 - creep) * 0.25) * 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pointer_.set_canvas(c.canvas_width, 600);
        pointer_.set_settings(PadSettings{c.speed_pct, 15, false});
        // The trigger is set in every case so none carries over, and the stick is centred after
        // run so no tick adds to the measure.
        feed(axis(1, PadAxis::TriggerRight, c.trigger ? 32767 : 0));
        feed(axis(1, PadAxis::LeftX, c.value));
        run(500);
        feed(axis(1, PadAxis::LeftX, 0));
        EXPECT_NEAR(pointer_.x() - c.canvas_width / 2, c.widths_moved * c.canvas_width, 2.0);
        EXPECT_EQ(pointer_.y(), 300);
    }
}

TEST_F(PadPointerTest, ButtonsClickWhereThePointerIsAndAPulledControllerLetsGo) {
    std::vector<InputEvent> out;
    InputEvent move;
    move.type = InputEventType::Move;
    move.x = 120;
    move.y = 80;
    // The pointer still takes the mouse's place, since the next click lands at (120, 80).
    EXPECT_FALSE(pointer_.translate(move, now_ms_, out)) << "the mouse's move goes on as it is";
    std::vector<InputEvent> made = feed(button(1, PadButton::A, true));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, InputEventType::ButtonDown);
    EXPECT_EQ(made[0].button, MouseButton::Left);
    EXPECT_EQ(made[0].x, 120) << "the click is at the mouse's place";
    EXPECT_EQ(made[0].y, 80);
    made = feed(button(2, PadButton::B, true));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].button, MouseButton::Right) << "a second controller works at once";

    // Only the buttons pad 1 held are released.
    InputEvent removed;
    removed.type = InputEventType::PadRemoved;
    removed.pad = 1;
    made = feed(removed);
    ASSERT_EQ(made.size(), 1u) << "the held A is let go, the other controller's B is not";
    EXPECT_EQ(made[0].type, InputEventType::ButtonUp);
    EXPECT_EQ(made[0].button, MouseButton::Left);
    EXPECT_TRUE(feed(button(1, PadButton::A, false)).empty()) << "no release without its press";
    EXPECT_TRUE(feed(button(3, PadButton::A, false)).empty());
    made = feed(button(2, PadButton::B, false));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, InputEventType::ButtonUp);
}

TEST_F(PadPointerTest, TheDpadStepsAPixelAndCreepsWhileHeldAndStaysOnTheCanvas) {
    std::vector<InputEvent> made = feed(button(1, PadButton::DpadRight, true));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].type, InputEventType::Move);
    // The press steps at once from the centre, 400, to 401.
    EXPECT_EQ(made[0].x, 401);
    EXPECT_TRUE(pointer_.moving());
    run(1000);
    feed(button(1, PadButton::DpadRight, false));
    EXPECT_FALSE(pointer_.moving());
    // A twelfth of 720 px/s is 60 px/s, which is 800 * 0.075 over the second held.
    EXPECT_NEAR(pointer_.x(), 401 + 800 * 0.075, 2.0) << "a twelfth of the stick's full speed";

    feed(axis(1, PadAxis::LeftX, -32768));
    feed(axis(1, PadAxis::LeftY, -32768));
    // Three seconds at full speed goes far past 400 px, so both coordinates stop at 0.
    run(3000);
    EXPECT_EQ(pointer_.x(), 0);
    EXPECT_EQ(pointer_.y(), 0);
}

TEST_F(PadPointerTest, BackAsksForTheMenuAndTheRightStickScrolls) {
    feed(button(1, PadButton::Back, true));
    feed(button(1, PadButton::Back, false));
    // The request is reported once, then cleared.
    EXPECT_TRUE(pointer_.take_menu_request());
    EXPECT_FALSE(pointer_.take_menu_request());
    EXPECT_TRUE(feed(button(1, PadButton::Start, true)).empty()) << "Start is the pause menu's";

    feed(axis(1, PadAxis::RightX, -32768));
    run(500);
    // Full left for half a second gives minus half the full speed; taking resets the scroll to 0.
    EXPECT_NEAR(pointer_.take_view_scroll_px(), -PadPointer::full_speed_px_s(800) / 2, 2.0);
    EXPECT_EQ(pointer_.take_view_scroll_px(), 0);
    EXPECT_EQ(pointer_.x(), 400) << "the pointer stays";
}

}  // namespace
}  // namespace velkoran
