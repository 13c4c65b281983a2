/*
 * Checks TouchInput, which turns SDL finger events into focus, clicks and scrolling on a UiTree.
 * Each test drives a TouchList, a frame 512 by 256 holding one scrolling list of ten rows. Only
 * the first real finger counts. A touch that moves less than ten dp is a tap on the element where
 * it began. Ten dp or more becomes a drag that scrolls the list and clicks nothing, and cancel
 * forgets the touch.
 */
#include "gui/touch_input.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sdl_events.h"

namespace velkoran::gui {
namespace {

namespace sdl = velkoran::test::sdl;

// 512 by 256 pixels, so finger fractions in 1/256 steps are exact: a list 128 high of ten rows 32 high.
struct TouchList {
    // The dp ratio scales the tap threshold that the tests measure in dp. The ten rows make
    // content 320 high in a list 128 high, so the list can scroll by up to 192 pixels.
    explicit TouchList(float dp_ratio = 1.0f) {
        tree.set_dimensions(512, 256);
        tree.set_dp_ratio(dp_ratio);
        tree.begin_frame();
        list = &tree.open("div", "list", "browse-list scroll");
        list->set_rect({0, 64, 512, 192});
        for (int i = 0; i < 10; ++i) {
            // Rows are placed against the list's current offset, as a view would place them; on
            // this first frame the offset is still zero.
            const float top = 64.0f + 32.0f * static_cast<float>(i) - list->scroll_top();
            UiElement& row = tree.add("div", "", "browse-row");
            row.set_attribute("row", std::to_string(i));
            row.set_rect({0, top, 512, top + 32});
        }
        list->set_scroll_size(512, 320);
        tree.close();
        tree.end_frame();
    }

    // Pixels become fractions of 512 by 256, so 448, 112 turns into 0.875, 0.4375. Touch id 1
    // keeps the event off SDL_MOUSE_TOUCHID, which the input refuses.
    void finger(Uint32 type, SDL_FingerID id, float x_px, float y_px, Uint32 ms = 0, SDL_TouchID touch = 1) {
        touch_input.on_event(&tree, sdl::finger(type, id, x_px / 512.0f, y_px / 256.0f, touch, ms));
    }

    // Rows are the list's children in declaration order, so row(1) spans y 96 to 128.
    UiElement* row(int i) { return list->children()[static_cast<std::size_t>(i)]; }

    UiTree tree;
    UiElement* list = nullptr;
    TouchInput touch_input;
};

class TouchInputTest : public ::testing::Test, protected TouchList {};

TEST(TouchInput, BelowTenDpATouchIsATapWhereItBegan) {
    for (const float dp : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(dp);
        TouchList t(dp);
        auto& tree = t.tree;
        auto& touch_input = t.touch_input;
        auto* list = t.list;
        const auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y) { t.finger(type, id, x, y); };
        const auto row = [&](int i) { return t.row(i); };

        // 9 dp up, then lifted there: nothing scrolls, the row where it began is clicked.
        finger(SDL_FINGERDOWN, 5, 448, 112);
        EXPECT_TRUE(touch_input.active());
        EXPECT_EQ(tree.focused(), row(1));
        // At dp 2 this moves 18 pixels to y 94, which is over row 0, yet the click below still
        // goes to row 1 at the touch-down point.
        finger(SDL_FINGERMOTION, 5, 448, 112 - 9 * dp);
        EXPECT_FALSE(touch_input.moved());
        finger(SDL_FINGERUP, 5, 448, 112 - 9 * dp);
        EXPECT_FALSE(touch_input.active());
        EXPECT_FLOAT_EQ(list->scroll_top(), 0.0f);
        auto clicks = tree.take_clicks();
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].target, row(1)->serial());
        EXPECT_FLOAT_EQ(clicks[0].x, 448.0f);
        EXPECT_FLOAT_EQ(clicks[0].y, 112.0f);

        // 10 dp: the list follows the finger from there on, and nothing is clicked.
        finger(SDL_FINGERDOWN, 6, 448, 112);
        // The list scrolls by the whole travel, threshold included, and not just by the part
        // beyond it.
        finger(SDL_FINGERMOTION, 6, 448, 112 - 10 * dp);
        EXPECT_TRUE(touch_input.moved());
        EXPECT_FLOAT_EQ(list->scroll_top(), 10 * dp);
        finger(SDL_FINGERMOTION, 6, 448, 112 - 10 * dp - 5);
        EXPECT_FLOAT_EQ(list->scroll_top(), 10 * dp + 5);
        // Lifting ends the drag without a click and clears moved for the next touch.
        finger(SDL_FINGERUP, 6, 448, 100);
        EXPECT_TRUE(tree.take_clicks().empty());
        EXPECT_FALSE(touch_input.moved());
    }
}

TEST_F(TouchInputTest, ASecondFingerIsIgnoredEntirely) {
    // Finger 1 is tracked first. Finger 2 lands on row 3 and drags far past the threshold, but it
    // neither scrolls nor clicks.
    finger(SDL_FINGERDOWN, 1, 448, 112);
    finger(SDL_FINGERDOWN, 2, 448, 176);
    finger(SDL_FINGERMOTION, 2, 448, 70);
    finger(SDL_FINGERUP, 2, 448, 70);
    EXPECT_TRUE(touch_input.active());
    EXPECT_FLOAT_EQ(list->scroll_top(), 0.0f);
    EXPECT_TRUE(tree.take_clicks().empty());
    EXPECT_EQ(tree.focused(), row(1));
    finger(SDL_FINGERUP, 1, 448, 112);
    EXPECT_EQ(tree.take_clicks().size(), 1u);
}

TEST_F(TouchInputTest, MouseTouchesOtherEventsAndUnknownFingersAreIgnored) {
    // Touches synthesized from the mouse are refused outright, so nothing becomes active.
    finger(SDL_FINGERDOWN, 1, 448, 112, 0, SDL_MOUSE_TOUCHID);
    EXPECT_FALSE(touch_input.active());
    // Finger 9 was never put down, so its motion and lift are dropped.
    finger(SDL_FINGERMOTION, 9, 448, 10);
    finger(SDL_FINGERUP, 9, 448, 10);
    touch_input.on_event(&tree, sdl::mouse_button(true, 448, 112));
    touch_input.on_event(&tree, sdl::key(SDLK_RETURN));
    // A null tree is refused even for a real touch-down.
    touch_input.on_event(nullptr, sdl::finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
    EXPECT_FALSE(touch_input.active());
    EXPECT_TRUE(tree.take_clicks().empty());
    EXPECT_EQ(tree.focused(), &tree.body());
}

TEST_F(TouchInputTest, CancelDropsTheTouch) {
    // Cancelling with nothing tracked must not fail.
    touch_input.cancel(&tree);  // nothing tracked
    finger(SDL_FINGERDOWN, 1, 448, 112);
    finger(SDL_FINGERMOTION, 1, 448, 90);
    // Cancel in mid-drag also clears the tree's pressed element, so the later lift finds nothing
    // to click.
    touch_input.cancel(&tree);
    EXPECT_FALSE(touch_input.active());
    EXPECT_FALSE(touch_input.moved());
    EXPECT_EQ(tree.pressed(), nullptr);
    finger(SDL_FINGERUP, 1, 448, 90);
    EXPECT_TRUE(tree.take_clicks().empty());
    // Without a context the state is still forgotten.
    finger(SDL_FINGERDOWN, 1, 448, 112);
    touch_input.cancel(nullptr);
    EXPECT_FALSE(touch_input.active());
}

TEST_F(TouchInputTest, TwoQuickTapsAreADoubleClick) {
    // The two lifts are 200 ms and one pixel apart, and the second click comes out flagged as a
    // double click.
    finger(SDL_FINGERDOWN, 1, 448, 112, 1000);
    finger(SDL_FINGERUP, 1, 448, 112, 1050);
    finger(SDL_FINGERDOWN, 2, 449, 113, 1200);
    finger(SDL_FINGERUP, 2, 449, 113, 1250);
    const auto clicks = tree.take_clicks();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(clicks[0].double_click);
    EXPECT_TRUE(clicks[1].double_click);
}

}  // namespace
}  // namespace velkoran::gui
