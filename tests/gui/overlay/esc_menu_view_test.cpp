/*
 * Checks the escape-menu layout against worked-out rectangles. For several window sizes and dp
 * scales it runs EscMenuView::layout into a fresh UiTree, looks elements up by id, and compares
 * the body, the centred panel and each button of kEscMenuButtons with the expected geometry. A
 * second test probes the tree with element_at: icon and label centres must resolve to their
 * button, while padding and scrim resolve to something else.
 */
#include "gui/overlay/esc_menu_view.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/ui_tree.h"

namespace velkoran::gui {
namespace {

// Prints a rect as (left, top)-(right, bottom), so a failed comparison shows the actual geometry.
std::string describe(const UiRect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) +
           ", " + std::to_string(r.bottom) + ")";
}

// True when inner lies wholly within outer, with shared edges allowed.
bool inside(const UiRect& inner, const UiRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

TEST(EscMenuViewTest, PanelIsCentredAndItsButtonsStackInDocumentOrder) {
    struct Case {
        int width;
        int height;
        float dp;
        UiRect panel;  // 380 by 343 dp at most, never wider than the window less 24dp on each side
    };
    // Each edge comes out rounded down. At 800x600 and 1dp, left = (800 − 380) / 2 = 210 and top =
    // (600 − 343) / 2 = 128.5, which becomes 128. At 400x300 the width is capped at 400 − 48 =
    // 352, so the panel spans 24 to 376, and top −21.5 becomes −22.
    const Case cases[] = {
        {800, 600, 1.0f, {210, 128, 590, 471}},
        {1600, 1200, 2.0f, {420, 257, 1180, 943}},
        {1920, 1080, 1.5f, {675, 282, 1245, 797}},
        {400, 300, 1.0f, {24, -22, 376, 321}},  // narrow and too short: fills the width, overflows both edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.dp));
        UiTree tree;
        EscMenuView view;
        view.layout(tree, c.width, c.height, c.dp);
        // The body spans the whole window in pixels, whatever the dp scale.
        EXPECT_EQ(tree.body().rect(),
                  (UiRect{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)}));
        const UiElement* panel = tree.get_element_by_id("panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->rect(), c.panel) << describe(panel->rect());

        // Border and padding, 25dp, around the content; the head, 20dp, then 48dp buttons 10dp apart.
        const float inset = 25.0f * c.dp;
        // The first button starts below the panel top, the 25dp inset and 71dp in all of head.
        float top = c.panel.top + inset + (51.0f + 20.0f) * c.dp;
        for (const EscMenuButton& button : kEscMenuButtons) {
            SCOPED_TRACE(std::string(button.id));
            const UiElement* element = tree.get_element_by_id(button.id);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(element->tag(), "button");
            EXPECT_TRUE(element->has_class("btn"));
            EXPECT_TRUE(panel->contains(element));
            const UiRect& r = element->rect();
            // The 1px tolerance absorbs the rounding of the panel edges.
            EXPECT_NEAR(r.left, c.panel.left + inset, 1.0f);
            EXPECT_NEAR(r.right, c.panel.right - inset, 1.0f);
            EXPECT_NEAR(r.top, top, 1.0f);
            EXPECT_NEAR(r.height(), 48.0f * c.dp, 1.0f);
            // Steps one 48dp button plus its 10dp gap.
            top += 58.0f * c.dp;
            // Without measured labels the icon and the 10dp gap after it sit in the middle.
            ASSERT_EQ(element->children().size(), 2u);
            const UiElement* icon = element->children()[0];
            EXPECT_TRUE(icon->has_class("icon"));
            EXPECT_NEAR(icon->rect().width(), 20.0f * c.dp, 0.01f);
            // The 20dp icon and its 10dp gap form a 30dp group centred in the button, so the
            // icon's centre sits 15 − 10 = 5dp left of the button's centre.
            EXPECT_NEAR((icon->rect().left + icon->rect().right) * 0.5f,
                        (r.left + r.right) * 0.5f - 5.0f * c.dp, 0.5f);
            EXPECT_TRUE(inside(icon->rect(), r)) << describe(icon->rect());
        }
        // The loop added one gap too many, so it is taken back and the bottom inset added. For
        // 343dp this holds with four buttons: 50 + 71 + 4 × 58 − 10 = 343.
        EXPECT_NEAR(top - 10.0f * c.dp + inset, c.panel.bottom, 1.0f);
    }
}

TEST(EscMenuViewTest, PointsOnAnIconOrLabelLieInsideTheirButton) {
    UiTree tree;
    EscMenuView view;
    view.layout(tree, 800, 600, 1.0f);
    for (const EscMenuButton& button : kEscMenuButtons) {
        const UiElement* element = tree.get_element_by_id(button.id);
        ASSERT_NE(element, nullptr);
        for (const UiElement* part : element->children()) {
            const UiRect& r = part->rect();
            // The hit may be the part itself or the button, as long as the button contains it.
            const UiElement* hit = tree.element_at((r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f);
            EXPECT_TRUE(element->contains(hit)) << button.id << " " << part->tag();
        }
        // The panel's padding beside a button is no button.
        const UiElement* beside = tree.element_at(element->rect().left - 4.0f, element->rect().top + 10.0f);
        EXPECT_FALSE(element->contains(beside)) << button.id;
    }
    // The point (5, 5) lies above and left of the panel, which starts at (210, 128).
    EXPECT_EQ(tree.element_at(5.0f, 5.0f), &tree.body()) << "the scrim around the panel is the body";
}

}  // namespace
}  // namespace velkoran::gui
