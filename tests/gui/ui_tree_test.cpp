/*
 * Checks UiTree, which is declared afresh each frame between begin_frame and end_frame with open,
 * add and close. Each new frame is matched against the previous one, so an element keeps its
 * serial, focus, hover, press, scroll offset and runtime classes. Matching goes by id and tag, by
 * the key from open_keyed, or else by position among siblings. Elements not declared again are
 * removed, along with any focus, hover or press they held. The same tree answers hit tests, turns
 * mouse and touch input into focus, hover, clicks and scrolling, and decides visibility, tab stops
 * and scroll offsets.
 */
#include "gui/ui_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkoran::gui {
namespace {

// A list of rows under a scroll container, declared as a view would: the rows have no ids, so they are
// known by their position.
struct ListView {
    // By default there are three rows of 40, so the content is 120 high, already taller than the
    // list's view of 100.
    int rows = 3;
    float row_height = 40.0f;

    UiElement* list = nullptr;

    // The list lives at y 100 to 200. Each row's top subtracts the list's retained offset, so a
    // rebuild keeps the rows where the scroll left them. Each row's span is inset 10 on the left
    // and 5 at the top and bottom. The ok button lies outside the list, at x 300 to 390 and y 250
    // to 290.
    void build(UiTree& tree) {
        tree.set_dimensions(400, 300);
        tree.begin_frame();
        list = &tree.open("div", "list", "browse-list scroll");
        list->set_rect({0, 100, 400, 200});
        for (int i = 0; i < rows; ++i) {
            UiElement& row = tree.open("div", "", "browse-row");
            row.set_attribute("row", std::to_string(i));
            const float top = 100 + row_height * static_cast<float>(i) - list->scroll_top();
            row.set_rect({0, top, 400, top + row_height});
            tree.add("span", "", "browse-name").set_rect({10, top + 5, 300, top + row_height - 5});
            tree.close();
        }
        // The content size is set after the rows, once their total height, rows times row_height,
        // is known.
        list->set_scroll_size(400, row_height * static_cast<float>(rows));
        tree.close();
        tree.add("button", "ok", "btn").set_rect({300, 250, 390, 290});
        tree.end_frame();
    }

    // Rows are found by attribute, so this returns null once the row is no longer declared.
    UiElement* row(UiTree& tree, int i) {
        return tree.query_selector(".browse-row[row=\"" + std::to_string(i) + "\"]");
    }
};

TEST(UiTree, ElementsKeepTheirIdentityAcrossFrames) {
    UiTree tree;
    ListView view;
    view.build(tree);
    const std::uint64_t list_serial = view.list->serial();
    const std::uint64_t row1 = view.row(tree, 1)->serial();
    const std::uint64_t ok = tree.get_element_by_id("ok")->serial();

    view.build(tree);
    EXPECT_EQ(view.list->serial(), list_serial);
    EXPECT_EQ(view.row(tree, 1)->serial(), row1);
    EXPECT_EQ(tree.get_element_by_id("ok")->serial(), ok);
    // The count is body, list, three rows with a span each, and the ok button, which makes 9.
    EXPECT_EQ(tree.element_count(), 1u + 1u + 3u * 2u + 1u);

    // Fewer rows: the last goes, the others stay themselves.
    const std::uint64_t row2 = view.row(tree, 2)->serial();
    // Rows match by position, so lowering the count removes only row 2 and its span.
    view.rows = 2;
    view.build(tree);
    EXPECT_EQ(view.row(tree, 1)->serial(), row1);
    // find by serial shows the removed element is gone from the tree, not merely hidden.
    EXPECT_EQ(tree.find(row2), nullptr);
    EXPECT_EQ(view.row(tree, 2), nullptr);
    EXPECT_EQ(tree.element_count(), 1u + 1u + 2u * 2u + 1u);
}

TEST(UiTree, AnElementWithAnIdFollowsItsIdWherever) {
    UiTree tree;
    tree.begin_frame();
    tree.open("div", "a");
    tree.add("button", "moving", "btn");
    tree.close();
    tree.add("div", "b");
    tree.end_frame();
    const std::uint64_t serial = tree.get_element_by_id("moving")->serial();

    // Moved under another parent and declared before an element without id: still the same element.
    tree.begin_frame();
    // a is now empty, and an id-less span takes the first place under b. The button is still
    // matched by its id, not by its position.
    tree.add("div", "a");
    tree.open("div", "b");
    tree.add("span");
    tree.add("button", "moving", "btn");
    tree.close();
    tree.end_frame();
    UiElement* moved = tree.get_element_by_id("moving");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->serial(), serial);
    EXPECT_EQ(moved->parent(), tree.get_element_by_id("b"));
    EXPECT_TRUE(tree.get_element_by_id("a")->children().empty());

    // Another tag under the same id is another element.
    tree.begin_frame();
    // Same id with a new tag: the old button is removed and its serial is no longer found.
    tree.add("input", "moving");
    tree.end_frame();
    EXPECT_NE(tree.get_element_by_id("moving")->serial(), serial);
    EXPECT_EQ(tree.find(serial), nullptr);
}

// A window of keyed rows sliding over a long list, as a scrolled view declares it: each row stays the
// element it was, with its focus and hover, while rows before it go and rows after it come; the rows
// without a key beside them keep going by their position.
TEST(UiTree, AKeyedElementStaysItselfWhileItsNeighboursComeAndGo) {
    UiTree tree;
    tree.set_dimensions(400, 300);
    // One frame holds the window first to last: a before span, then one keyed row with a name span
    // for each index, then an after span.
    const auto declare = [&](int first, int last) {
        tree.begin_frame();
        tree.open("div", "list", "scroll").set_rect({0, 0, 400, 300});
        tree.add("span", "", "before");
        for (int i = first; i < last; ++i) {
            UiElement& row = tree.open_keyed("div", "row" + std::to_string(i), "tile");
            row.set_attribute("row", std::to_string(i));
            const float top = 40.0f * static_cast<float>(i - first);
            row.set_rect({0, top, 400, top + 40});
            tree.add("span", "", "name").set_rect({10, top, 300, top + 40});
            tree.close();
        }
        tree.add("span", "", "after");
        tree.close();
        tree.end_frame();
    };
    const auto row = [&](int i) { return tree.query_selector(".tile[row=\"" + std::to_string(i) + "\"]"); };

    declare(0, 5);
    const std::uint64_t before = tree.query_selector(".before")->serial();
    const std::uint64_t row3 = row(3)->serial();
    const std::uint64_t name3 = row(3)->children()[0]->serial();
    ASSERT_TRUE(row(3)->focus(true));
    // In window 0 to 5, row 3 spans y 120 to 160, and its name span starts at x 10, so this point
    // falls on the span.
    tree.process_mouse_move(20, 130);
    ASSERT_EQ(tree.hovered(), row(3)->children()[0]);

    // These windows shift, shrink and grow around row 3. Row 3 keeps its serial, its child's
    // serial, its key and its focus, while the rows at each position change.
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{{2, 7}, {3, 4}, {1, 9}, {0, 5}}) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        declare(first, last);
        ASSERT_NE(row(3), nullptr);
        EXPECT_EQ(row(3)->serial(), row3);
        EXPECT_EQ(row(3)->children()[0]->serial(), name3);
        EXPECT_EQ(row(3)->key(), "row3");
        EXPECT_TRUE(row(3)->is_focused());
        EXPECT_EQ(tree.query_selector(".before")->serial(), before);
        // The count is body, list, before and after, plus two elements for each row in the window.
        EXPECT_EQ(tree.element_count(), 1u + 1u + 2u + 2u * static_cast<std::size_t>(last - first));
    }
    EXPECT_TRUE(row(3)->is_hovered()) << "the hovered element inside it stays hovered";

    // Out of the window it goes, and its focus with it; back, it is a new element.
    declare(4, 8);
    EXPECT_EQ(row(3), nullptr);
    EXPECT_EQ(tree.find(row3), nullptr);
    EXPECT_FALSE(tree.has_real_focus());
    declare(0, 5);
    EXPECT_NE(row(3)->serial(), row3);
}

TEST(UiTree, MarkupClassesApplyOnceAndLaterChangesStay) {
    UiTree tree;
    const auto build = [&](bool bound) {
        tree.begin_frame();
        // The class string is applied only when the element is created; later frames leave markup
        // classes alone.
        UiElement& modal = tree.add("div", "modal", "modal hidden");
        modal.set_class("busy", bound);
        tree.end_frame();
        return &modal;
    };
    UiElement* modal = build(false);
    EXPECT_TRUE(modal->has_class("modal"));
    EXPECT_TRUE(modal->has_class("hidden"));
    modal->set_class("hidden", false);  // as the router opens it
    // The rebuild does not put hidden back, while busy follows set_class on every frame.
    modal = build(true);
    EXPECT_FALSE(modal->has_class("hidden"));
    EXPECT_TRUE(modal->has_class("busy"));
    modal = build(false);
    EXPECT_FALSE(modal->has_class("busy"));
    // busy is removed when set to false rather than left behind, and hidden stays gone.
    EXPECT_EQ(modal->classes(), (std::vector<std::string>{"modal"}));
}

TEST(UiTree, RemovedElementsLeaveNoFocusHoverOrPress) {
    UiTree tree;
    ListView view;
    view.build(tree);
    UiElement* row = view.row(tree, 2);
    ASSERT_TRUE(row->focus(true));
    // Row 2 sits at y 180 to 220, its span starting at 185, and the list clips at 200. This point
    // therefore hovers and presses the span inside the focused row.
    tree.process_mouse_move(50, 185);
    tree.process_mouse_down(50, 185);
    EXPECT_EQ(tree.focused(), row);
    EXPECT_TRUE(row->is_hovered());
    ASSERT_NE(tree.pressed(), nullptr);

    view.rows = 2;
    // The rebuild removes row 2 and its span.
    view.build(tree);
    EXPECT_EQ(tree.focused(), &tree.body());
    EXPECT_FALSE(tree.has_real_focus());
    EXPECT_FALSE(tree.focus_visible());
    EXPECT_EQ(tree.hovered(), nullptr);
    EXPECT_EQ(tree.pressed(), nullptr);
    // The release finds no pressed element, so no click comes out.
    tree.process_mouse_up(50, 185, 0);
    EXPECT_TRUE(tree.take_clicks().empty());
}

TEST(UiTree, VisibilityFollowsTheClassRulesAndTheAncestors) {
    UiTree tree;
    tree.begin_frame();
    UiElement& screen = tree.open("section", "screen", "screen");
    UiElement& button = tree.add("button", "in-screen");
    tree.close();
    UiElement& section = tree.add("div", "section", "settings-section active");
    UiElement& hidden = tree.open("div", "hidden", "hidden");
    UiElement& inside_hidden = tree.add("button");
    tree.close();
    UiElement& plain = tree.add("div", "plain");
    tree.end_frame();

    // A screen is not displayed without the active class.
    EXPECT_FALSE(screen.is_displayed());
    EXPECT_TRUE(button.is_displayed());
    // With true, the undisplayed screen above hides the button; with false, the screen does not
    // count.
    EXPECT_FALSE(button.is_visible(true));
    EXPECT_TRUE(button.is_visible(false));
    screen.set_class("active", true);
    EXPECT_TRUE(button.is_visible(true));
    EXPECT_TRUE(section.is_displayed());
    // A settings-section is displayed only while it has active.
    section.set_class("active", false);
    EXPECT_FALSE(section.is_displayed());
    EXPECT_FALSE(hidden.is_displayed());
    EXPECT_FALSE(inside_hidden.is_visible(true));
    EXPECT_TRUE(plain.is_visible(true));
    // set_displayed hides an element that no class rule hides.
    plain.set_displayed(false);
    EXPECT_FALSE(plain.is_visible(true));
}

TEST(UiTree, TabStopsAndClickFocusFollowTheBaseSheet) {
    struct Case {
        const char* tag;
        const char* classes;
        bool tab_stop;
        bool click_focus;
    };
    // Tab stops and click focus depend on class as well as tag. A div.btn takes neither. A
    // browse-row takes click focus but is no tab stop, and adding file to a browse-row takes click
    // focus away too.
    const Case cases[] = {
        {"button", "btn", true, true},
        {"input", "", true, true},
        {"div", "tile", true, true},
        {"div", "save", true, true},
        {"div", "setting-row", true, true},
        {"div", "browse-list scroll", true, true},
        {"div", "segment", true, true},
        {"button", "nav-item active", true, true},
        {"button", "choice-arrow", false, true},
        {"button", "search-clear", false, true},
        {"div", "browse-row", false, true},
        {"div", "browse-row file", false, false},
        {"div", "tile-play btn btn-primary", false, true},
        {"div", "btn", false, false},
        {"span", "", false, false},
        {"div", "tile-cover cover", false, false},
    };
    UiTree tree;
    tree.begin_frame();
    for (const Case& c : cases)
        tree.add(c.tag, "", c.classes);
    tree.end_frame();
    ASSERT_EQ(tree.body().children().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        UiElement& element = *tree.body().children()[i];
        SCOPED_TRACE(std::string(cases[i].tag) + "." + cases[i].classes);
        EXPECT_EQ(element.is_tab_stop(), cases[i].tab_stop);
        EXPECT_EQ(element.accepts_focus(), cases[i].click_focus);
        // focus(true) succeeds exactly where the element accepts focus.
        EXPECT_EQ(element.focus(true), cases[i].click_focus);
    }
    // The body can take focus, but that does not count as real focus.
    EXPECT_TRUE(tree.body().focus(false));
    EXPECT_FALSE(tree.has_real_focus());
}

TEST(UiTree, ScrollOffsetsClampAndMoveTheRectanglesInside) {
    UiTree tree;
    ListView view;
    view.rows = 10;  // 400 high in a 100 high list
    view.build(tree);
    UiElement* list = view.list;
    // Content 400 high in a view 100 high leaves 300 to scroll.
    EXPECT_FLOAT_EQ(list->max_scroll_top(), 300.0f);
    // Offsets are clamped into 0 to 300, and the return value shows whether the offset changed.
    EXPECT_TRUE(list->set_scroll_offset(0, 1000));
    EXPECT_FLOAT_EQ(list->scroll_top(), 300.0f);
    // Rectangles move with the offset at once: row 9 goes from y 460 to 160, and its span from 465
    // to 165.
    EXPECT_FLOAT_EQ(view.row(tree, 9)->rect().top, 100.0f + 360.0f - 300.0f);
    EXPECT_FLOAT_EQ(view.row(tree, 9)->children()[0]->rect().top, 165.0f);
    // The list is already at the bottom, so nothing changes and false comes back.
    EXPECT_FALSE(list->scroll_by(0, 50));
    EXPECT_TRUE(list->set_scroll_offset(0, -5));
    EXPECT_FLOAT_EQ(list->scroll_top(), 0.0f);

    // The next layout reads the offset back.
    list->set_scroll_offset(0, 120);
    // The rebuild places the rows against 120, so row 3, at content y 120, sits at the list's top,
    // y 100.
    view.build(tree);
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 120.0f);
    EXPECT_FLOAT_EQ(view.row(tree, 3)->rect().top, 100.0f);
    // Content that shrinks pulls the offset back.
    view.rows = 4;
    view.build(tree);
    // Four rows make content 160 high, so the offset 120 is clamped to 60. Row 3 then ends at 100
    // + 160 - 60 = 200.
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 60.0f);
    EXPECT_FLOAT_EQ(view.row(tree, 3)->rect().bottom, 200.0f);
}

TEST(UiTree, ScrollIntoViewMovesTheLeastOrAligns) {
    struct Case {
        const char* name;
        float start_offset;
        int row;
        ScrollAlign align;
        float offset;
    };
    // Rows of 40 in a list 100 high: row i spans [40i, 40i + 40) of the content.
    const Case cases[] = {
        {"below, nearest: its bottom to the bottom", 0, 4, ScrollAlign::nearest, 100},
        {"above, nearest: its top to the top", 200, 2, ScrollAlign::nearest, 80},
        {"inside, nearest: nothing", 50, 2, ScrollAlign::nearest, 50},
        {"start", 0, 3, ScrollAlign::start, 120},
        {"end", 0, 5, ScrollAlign::end, 140},
        {"center", 0, 4, ScrollAlign::center, 130},
        {"clamped", 0, 9, ScrollAlign::start, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiTree tree;
        ListView view;
        view.rows = 10;
        view.build(tree);
        view.list->set_scroll_offset(0, c.start_offset);
        // The first alignment drives the vertical offset here. Row 4 spans 160 to 200: nearest
        // from 0 puts its bottom at the view's bottom, 200 - 100 = 100, and center puts its
        // middle, 180, at 50, giving 130.
        view.row(tree, c.row)->scroll_into_view(c.align, ScrollAlign::nearest);
        EXPECT_FLOAT_EQ(view.list->scroll_top(), c.offset);
    }

    // A row taller than the list aligns its top; "false" aligns bottoms.
    UiTree tree;
    ListView tall;
    tall.rows = 4;
    tall.row_height = 150;
    tall.build(tree);
    // Row 1 spans 150 to 300, taller than the view, so nearest aligns its top and gives 150.
    tall.row(tree, 1)->scroll_into_view(ScrollAlign::nearest, ScrollAlign::nearest);
    EXPECT_FLOAT_EQ(tall.list->scroll_top(), 150.0f);
    // With bottoms aligned, row 2 ends at 450, and 450 - 100 = 350.
    tall.row(tree, 2)->scroll_into_view(false);
    EXPECT_FLOAT_EQ(tall.list->scroll_top(), 350.0f);
    tall.row(tree, 0)->scroll_into_view(true);
    EXPECT_FLOAT_EQ(tall.list->scroll_top(), 0.0f);
}

TEST(UiTree, ScrollIntoViewGoesThroughEveryScrollingAncestor) {
    UiTree tree;
    tree.set_dimensions(400, 400);
    tree.begin_frame();
    // outer shows 0 to 200 of content 600. inner sits at 300 to 400 of outer's content and shows
    // 100 of its own 400. target lies at 250 to 290 of inner's content.
    UiElement& outer = tree.open("div", "outer", "scroll");
    outer.set_rect({0, 0, 400, 200});
    UiElement& inner = tree.open("div", "inner", "scroll");
    inner.set_rect({0, 300, 400, 400});  // below the outer view
    UiElement& target = tree.add("button", "target");
    target.set_rect({0, 550, 400, 590});  // below the inner view
    inner.set_scroll_size(400, 400);
    tree.close();
    outer.set_scroll_size(400, 600);
    tree.close();
    tree.end_frame();

    // inner scrolls first and brings the target's bottom to its own, 290 - 100 = 190. outer then
    // brings inner, at 300 to 400 of its content, to its bottom with 200. Every rectangle below
    // moves with both offsets.
    target.scroll_into_view(ScrollAlign::nearest, ScrollAlign::nearest);
    EXPECT_FLOAT_EQ(inner.scroll_top(), 190.0f);
    EXPECT_FLOAT_EQ(outer.scroll_top(), 200.0f);
    EXPECT_EQ(target.rect(), (UiRect{0, 160, 400, 200}));
    EXPECT_EQ(inner.rect(), (UiRect{0, 100, 400, 200}));
}

class PointerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.rows = 10;
        view.build(tree);
    }

    UiTree tree;
    ListView view;
};

TEST_F(PointerTest, HitTestsTakeTheTopmostAndRespectClippingAndPointerEvents) {
    // The ok button lies outside the list, so the list's clipping does not apply to it.
    EXPECT_EQ(tree.element_at(320, 260), tree.get_element_by_id("ok"));
    EXPECT_EQ(tree.element_at(50, 125), view.row(tree, 0)->children()[0]);  // the name inside the row
    // x 350 is past the span's right edge at 300, so the row itself is hit.
    EXPECT_EQ(tree.element_at(350, 125), view.row(tree, 0));
    // Row 3 lies below the list's view: clipped.
    EXPECT_EQ(tree.element_at(350, 225), &tree.body());
    // A point off the window hits nothing, not even the body.
    EXPECT_EQ(tree.element_at(-1, 10), nullptr);
    // With pointer events off on the list, its rows drop out of hit testing as well.
    view.list->set_pointer_events(false);
    EXPECT_EQ(tree.element_at(350, 125), &tree.body());
    view.list->set_pointer_events(true);
    // A hidden list is skipped the same way.
    view.list->set_class("hidden", true);
    EXPECT_EQ(tree.element_at(350, 125), &tree.body());
}

TEST_F(PointerTest, PressFocusesTheNearestFocusableAndReleaseClicks) {
    tree.process_mouse_down(50, 125);  // on the name span: its row takes the focus
    EXPECT_EQ(tree.focused(), view.row(tree, 0));
    // Focus taken by a mouse press is not shown as visible focus.
    EXPECT_FALSE(tree.focus_visible());
    // A release two pixels away still clicks. The click targets the span under the press, not the
    // row that took the focus.
    tree.process_mouse_up(52, 126, 1000);
    auto clicks = tree.take_clicks();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].target, view.row(tree, 0)->children()[0]->serial());
    EXPECT_FALSE(clicks[0].double_click);
    EXPECT_TRUE(tree.take_clicks().empty());

    // Pressed on the span, released on the row's padding: the row gets the click.
    tree.process_mouse_down(50, 165);
    tree.process_mouse_up(350, 165, 3000);
    clicks = tree.take_clicks();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].target, view.row(tree, 1)->serial());

    // A press on empty space gives the focus back to the document.
    tree.process_mouse_down(100, 260);
    EXPECT_EQ(tree.focused(), &tree.body());
    tree.process_mouse_up(100, 260, 4000);
    // The release over empty space still produces one click.
    EXPECT_EQ(tree.take_clicks().size(), 1u);
}

TEST_F(PointerTest, ASecondClickOnTheSameElementSoonAndNearIsADoubleClick) {
    struct Case {
        const char* name;
        std::uint32_t second_ms;
        float second_x;
        bool rebuild_between;
        bool double_click;
    };
    // Both clicks land on row 1's padding. The second counts as a double click up to 500 ms after
    // the first release; 2 pixels away passes and 4 fails. A rebuild in between keeps the target's
    // serial, so the pair still matches.
    const Case cases[] = {
        {"quick", 1400, 352, false, true},      {"after a re-render", 1400, 350, true, true},
        {"500 ms", 1500, 350, false, true},     {"501 ms", 1501, 350, false, false},
        {"4 dp away", 1100, 354, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiTree tree;
        ListView view;
        view.build(tree);
        tree.process_mouse_down(350, 165);
        tree.process_mouse_up(350, 165, 1000);
        if (c.rebuild_between) view.build(tree);
        tree.process_mouse_down(c.second_x, 165);
        tree.process_mouse_up(c.second_x, 165, c.second_ms);
        const auto clicks = tree.take_clicks();
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[1].target, clicks[0].target);
        EXPECT_EQ(clicks[1].double_click, c.double_click);
    }
}

TEST_F(PointerTest, HoverFollowsTheMouseUntilItLeaves) {
    // Hover covers the element under the pointer and its ancestors, here row 0 and the list, but
    // no sibling row.
    tree.process_mouse_move(350, 125);
    EXPECT_TRUE(view.row(tree, 0)->is_hovered());
    EXPECT_TRUE(view.list->is_hovered());
    EXPECT_FALSE(view.row(tree, 1)->is_hovered());
    tree.process_mouse_leave();
    EXPECT_EQ(tree.hovered(), nullptr);
    EXPECT_FALSE(view.list->is_hovered());
}

TEST_F(PointerTest, TheWheelScrollsTheContainerUnderThePointer) {
    // The wheel delta is added to the offset in pixels, and the offset is clamped at 0.
    tree.process_mouse_wheel(350, 125, 0, 90);
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 90.0f);
    tree.process_mouse_wheel(350, 260, 0, 90);  // not over the list
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 90.0f);
    tree.process_mouse_wheel(350, 125, 0, -500);
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 0.0f);
}

TEST_F(PointerTest, ATouchClicksUnlessItDrags) {
    // A touch-down focuses row 1 at once, before any lift.
    tree.process_touch_start(7, 350, 165);
    EXPECT_EQ(tree.focused(), view.row(tree, 1));
    tree.process_touch_start(8, 320, 260);  // a second finger
    tree.process_touch_end(8, 320, 260, 10);
    tree.process_touch_end(7, 350, 165, 20);
    auto clicks = tree.take_clicks();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].target, view.row(tree, 1)->serial());
    // A touch leaves no hover behind.
    EXPECT_EQ(tree.hovered(), nullptr);

    tree.process_touch_start(9, 350, 190);
    // Dragging from y 190 to 150 and then to 130 scrolls by the 60 pixels travelled.
    tree.process_touch_move(9, 350, 150);
    tree.process_touch_move(4, 350, 100);  // not the tracked finger
    tree.process_touch_move(9, 350, 130);
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 60.0f);
    tree.process_touch_end(9, 350, 130, 40);
    EXPECT_TRUE(tree.take_clicks().empty());

    tree.process_touch_start(3, 350, 165);
    // After cancel, the lift clicks nothing and the press is cleared.
    tree.process_touch_cancel(3, 350, 165);
    tree.process_touch_end(3, 350, 165, 60);
    EXPECT_TRUE(tree.take_clicks().empty());
    EXPECT_EQ(tree.pressed(), nullptr);
}

TEST(UiTree, ATouchOutlivesTheElementsItStartedOn) {
    UiTree tree;
    ListView view;
    view.rows = 10;
    view.build(tree);
    tree.process_touch_start(1, 350, 165);
    // 15 pixels of travel scroll the list by 15.
    tree.process_touch_move(1, 350, 150);
    EXPECT_FLOAT_EQ(view.list->scroll_top(), 15.0f);

    // The list goes away under the finger: the drag scrolls nothing and nothing is clicked.
    tree.begin_frame();
    tree.add("div", "other", "scroll").set_rect({0, 0, 400, 300});
    tree.end_frame();
    // The drag does not pass to other, even though other now lies under the finger.
    tree.process_touch_move(1, 350, 100);
    tree.process_touch_end(1, 350, 100, 10);
    EXPECT_TRUE(tree.take_clicks().empty());
    EXPECT_EQ(tree.get_element_by_id("other")->scroll_top(), 0.0f);
    EXPECT_EQ(tree.focused(), &tree.body());
}

TEST(UiTree, RepeatedIdsAndUnbalancedDeclarationsStaySafe) {
    UiTree tree;
    tree.begin_frame();
    // Both elements with id same are created, and lookup by id returns the first.
    UiElement& first = tree.add("div", "same");
    UiElement& second = tree.add("div", "same");
    tree.open("div", "left-open");
    tree.close();
    tree.close();  // one too many
    // end_frame closes whatever is still open.
    tree.open("div", "never-closed");
    tree.end_frame();
    EXPECT_NE(&first, &second);
    EXPECT_EQ(tree.get_element_by_id("same"), &first);
    // same, same, left-open and never-closed all sit under the body, and the extra close has been
    // ignored.
    EXPECT_EQ(tree.body().children().size(), 4u);

    // Declared once again: one of the two lives on under the id.
    const std::uint64_t first_serial = first.serial();
    tree.begin_frame();
    tree.add("span");
    // The span has no id and the div goes by its id, so the div matches the first same. Everything
    // else is removed, which leaves body, span and div.
    tree.add("div", "same");
    tree.end_frame();
    ASSERT_NE(tree.get_element_by_id("same"), nullptr);
    EXPECT_EQ(tree.get_element_by_id("same")->serial(), first_serial);
    EXPECT_EQ(tree.element_count(), 3u);
}

}  // namespace
}  // namespace velkoran::gui
