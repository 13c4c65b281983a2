/*
 * Checks FocusNav against a dialog built by hand in a UiTree. A table drives best_candidate, the
 * scorer that picks a rectangle in a direction. The fixture tests collect, focus_first, tab, focus
 * and move on one tree laid out in SetUp. Focus and scroll state carry over between calls within
 * each test, so the order of expectations matters: later moves and scroll offsets start from what
 * earlier calls left.
 */
#include "gui/focus_nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkoran::gui {
namespace {

TEST(FocusNavBestCandidate, Table) {
    struct Case {
        const char* name;
        UiRect from;
        std::vector<UiRect> candidates;
        // Held as a plain integer rather than a FocusNav constant, so the last case can pass 4 and
        // expect -1 for a direction that does not exist.
        std::int32_t direction;
        int expected;
    };
    // Tiles 100 by 120 in rows; the current one is the second tile of the first row.
    const UiRect tile{100, 0, 200, 120};
    // Three tiles below `tile`; only index 1 shares its columns, so a down move should choose it
    // over the diagonal neighbours.
    const std::vector<UiRect> second_row = {{0, 120, 100, 240}, {100, 120, 200, 240}, {200, 120, 300, 240}};
    // The overlap cases bound the tolerance: a candidate may overlap the current tile by up to 4
    // units along the direction and still count as beyond it, while 5 units excludes it. The
    // paired equal-score cases show that ties go to the lower index whichever rectangle comes
    // first.
    const Case cases[] = {
        {"the tile below, not a neighbouring column", tile, second_row, FocusNav::down, 1},
        {"nothing above", tile, second_row, FocusNav::up, -1},
        {"the tile to the right", tile, {{0, 0, 100, 120}, {200, 0, 300, 120}}, FocusNav::right, 1},
        {"the tile to the left", tile, {{0, 0, 100, 120}, {200, 0, 300, 120}}, FocusNav::left, 0},
        {"a 4-unit overlap still lies below", tile, {{100, 116, 200, 236}}, FocusNav::down, 0},
        {"a 5-unit overlap does not", tile, {{100, 115, 200, 235}}, FocusNav::down, -1},
        {"a 4-unit overlap to the left", tile, {{0, 0, 104, 120}}, FocusNav::left, 0},
        {"equal scores: the earlier wins",
         {100, 0, 200, 100},
         {{0, 150, 100, 250}, {200, 150, 300, 250}},
         FocusNav::down,
         0},
        {"equal scores, other order",
         {100, 0, 200, 100},
         {{200, 150, 300, 250}, {0, 150, 100, 250}},
         FocusNav::down,
         0},
        {"in line beats nearer off the axis",
         {0, 0, 100, 100},
         {{110, 200, 210, 300}, {150, 0, 250, 100}},
         FocusNav::right,
         1},
        // Overlapping across the direction counts a quarter of the leading-edge offset: 2 * 20 + 100
        // beats 2 * 100.5 + 0 off the axis (unquartered it would be 2 * 80 + 100).
        {"overlap offset quartered",
         {100, 200, 200, 300},
         {{180, 0, 280, 100}, {0, 100, 99, 200}},
         FocusNav::up,
         0},
        // Off the axis the centres count: 2 * 100.5 + 0 against 2 * 85 + 10.
        {"centre distance off the axis",
         {100, 200, 200, 300},
         {{0, 180, 99, 200}, {210, 150, 260, 190}},
         FocusNav::up,
         1},
        {"no candidates", tile, {}, FocusNav::down, -1},
        {"no such direction", tile, second_row, 4, -1},
    };
    // SCOPED_TRACE prints the case name beside any failure, since every case shares the one
    // EXPECT_EQ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FocusNav::best_candidate(c.from, c.candidates, c.direction), c.expected);
    }
}

// A dialog: a title, a row holding a button, a hidden part, a disabled button, a scrolled list.
class FocusNavTest : public ::testing::Test {
  protected:
    // The order of open, add and close sets both nesting and document order. Title, arrow, the
    // hidden part's button, disabled and collapsed are all absent from the collect string, so the
    // expected lists show what counts as a stop.
    void SetUp() override {
        tree.set_dimensions(600, 600);
        tree.begin_frame();
        root = &tree.open("div", "dialog", "dialog");
        root->set_rect({0, 0, 600, 600});
        tree.add("h2", "title").set_rect({10, 10, 300, 40});
        UiElement& row = tree.open("div", "row", "setting-row");
        row.set_rect({10, 50, 590, 110});
        tree.add("button", "in-row", "btn").set_rect({480, 60, 580, 100});
        tree.add("button", "arrow", "choice-arrow").set_rect({440, 60, 470, 100});
        tree.close();
        tree.open("div", "", "hidden");
        tree.add("button", "in-hidden").set_rect({10, 120, 100, 160});
        tree.close();
        tree.add("button", "disabled").set_attribute("disabled", "");
        tree.get_element_by_id("disabled")->set_rect({110, 120, 200, 160});
        tree.add("button", "collapsed");  // no layout: empty rectangle
        list = &tree.open("div", "list", "scroll");
        list->set_rect({10, 200, 590, 400});
        for (int i = 0; i < 6; ++i) {
            // Each item is 70 tall at an 80-unit pitch: item0 spans 200..270 and item5 spans
            // 600..670, well below the list's 200..400 view.
            const float top = 200.0f + 80.0f * static_cast<float>(i);
            tree.add("button", "item" + std::to_string(i), "btn").set_rect({20, top, 580, top + 70});
        }
        // The content height 480 is six items times 80, so the list has more to show than its
        // 200-unit view.
        list->set_scroll_size(580, 480);
        tree.close();
        tree.add("button", "cancel", "btn").set_rect({300, 540, 440, 580});
        tree.add("button", "ok", "btn").set_rect({450, 540, 590, 580});
        tree.close();
        // Added after the root is closed, so it lies outside the dialog; tab and move use it as a
        // focus that is not among the root's stops.
        tree.add("button", "outside", "btn").set_rect({0, 0, 10, 10});
        tree.end_frame();
    }

    // Each id gets a trailing space, which is why the expected strings end in one.
    std::string ids(const std::vector<UiElement*>& elements) {
        std::string out;
        for (const UiElement* element : elements)
            out += element->id() + " ";
        return out;
    }
    std::string focused() { return tree.focused() != nullptr ? tree.focused()->id() : "(null)"; }
    UiElement* by_id(const char* id) { return tree.get_element_by_id(id); }

    UiTree tree;
    UiElement* root = nullptr;
    UiElement* list = nullptr;
};

TEST_F(FocusNavTest, CollectKeepsTheVisibleEnabledLaidOutTabStopsInDocumentOrder) {
    EXPECT_EQ(ids(FocusNav::collect(*root)), "row in-row item0 item1 item2 item3 item4 item5 cancel ok ");
    EXPECT_EQ(ids(FocusNav::collect(*list)), "item0 item1 item2 item3 item4 item5 ");
    root->set_class("hidden", true);
    // Hiding the root empties the list's own collect, so a hidden ancestor removes stops even when
    // collect starts below it.
    EXPECT_TRUE(FocusNav::collect(*list).empty());
}

TEST_F(FocusNavTest, FocusFirstPrefersAutofocus) {
    EXPECT_FALSE(FocusNav::focus_first(nullptr));
    EXPECT_FALSE(FocusNav::focus_first(by_id("title")));
    EXPECT_TRUE(FocusNav::focus_first(root));
    EXPECT_EQ(focused(), "row");
    EXPECT_TRUE(tree.focus_visible());
    // in-hidden is earlier in document order than ok, yet ok wins, so the autofocus of a hidden
    // element is passed over.
    by_id("ok")->set_attribute("data-autofocus", "");
    by_id("in-hidden")->set_attribute("data-autofocus", "");
    EXPECT_TRUE(FocusNav::focus_first(root));
    EXPECT_EQ(focused(), "ok");
}

TEST_F(FocusNavTest, TabWrapsBothWays) {
    struct Case {
        const char* from;  // nullptr: nothing focused
        bool forward;
        const char* to;
    };
    // From an element that is not a stop, such as outside or title, Tab goes to the first stop and
    // Shift+Tab to the last, as if nothing were focused.
    const Case cases[] = {
        {nullptr, true, "row"},     {nullptr, false, "ok"},   {"ok", true, "row"},
        {"row", false, "ok"},       {"row", true, "in-row"},  {"item5", true, "cancel"},
        {"cancel", false, "item5"}, {"outside", true, "row"}, {"title", false, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from != nullptr ? c.from : "nothing") +
                     (c.forward ? " Tab" : " Shift+Tab"));
        UiElement* from = c.from != nullptr ? by_id(c.from) : nullptr;
        EXPECT_TRUE(FocusNav::tab(root, from, c.forward));
        EXPECT_EQ(focused(), c.to);
    }
    EXPECT_FALSE(FocusNav::tab(nullptr, nullptr, true));
    EXPECT_FALSE(FocusNav::tab(by_id("title"), nullptr, true));
}

TEST_F(FocusNavTest, FocusScrollsIntoViewWithTheLeastMovement) {
    EXPECT_FALSE(FocusNav::focus(nullptr));
    EXPECT_FALSE(FocusNav::focus(by_id("title")));  // not focusable
    // Least movement puts item4's bottom 590 at the view's bottom 400: scroll 590 - 400 = 190.
    EXPECT_TRUE(FocusNav::focus(by_id("item4")));   // 520..590 in a 200..400 view
    EXPECT_FLOAT_EQ(list->scroll_top(), 190.0f);
    EXPECT_FLOAT_EQ(by_id("item4")->rect().bottom, 400.0f);
    // item1, at 280..350 in content, shows at 90..160 after scrolling 190. Bringing its top to 200
    // needs 190 - (200 - 90) = 80.
    EXPECT_TRUE(FocusNav::focus(by_id("item1")));  // now at 90..160: above the view
    EXPECT_FLOAT_EQ(list->scroll_top(), 80.0f);
    EXPECT_FLOAT_EQ(by_id("item1")->rect().top, 200.0f);
}

TEST_F(FocusNavTest, MoveStartsFromTheFirstAndPassesOverTheCurrentFamily) {
    EXPECT_FALSE(FocusNav::move(nullptr, nullptr, FocusNav::down));
    // Nothing focused, the root itself, or something outside: the first element.
    for (UiElement* from : {static_cast<UiElement*>(nullptr), root, by_id("outside")}) {
        // Each pass first focuses the body, so the expected row must come from move and not from
        // the previous pass.
        tree.body().focus(false);
        EXPECT_TRUE(FocusNav::move(root, from, FocusNav::up));
        EXPECT_EQ(focused(), "row");
    }
    // Down from the button inside the row: not the row around it, the first list item.
    EXPECT_TRUE(FocusNav::move(root, by_id("in-row"), FocusNav::down));
    EXPECT_EQ(focused(), "item0");
    // Up from the row: nothing lies above; the focus stays.
    by_id("row")->focus(true);
    EXPECT_FALSE(FocusNav::move(root, by_id("row"), FocusNav::up));
    EXPECT_EQ(focused(), "row");
    // The only stop to the row's right is in-row, which lies inside the row and is passed over, so
    // move returns false.
    EXPECT_FALSE(FocusNav::move(root, by_id("row"), FocusNav::right));  // only its own button is there
    // Down the list and out of it, scrolling along.
    EXPECT_TRUE(FocusNav::move(root, by_id("item3"), FocusNav::down));
    EXPECT_EQ(focused(), "item4");
    // A move scrolls the list exactly as focus does, landing on the same 190 as when item4 is
    // focused directly.
    EXPECT_FLOAT_EQ(list->scroll_top(), 190.0f);
    // With the list scrolled 190, item5 sits at 410..480; cancel and ok both start at 540 below
    // it.
    EXPECT_TRUE(FocusNav::move(root, by_id("item5"), FocusNav::down));
    EXPECT_EQ(focused(), "cancel");  // both overlap the item; cancel's left edge is nearer to its own
    EXPECT_TRUE(FocusNav::move(root, by_id("cancel"), FocusNav::right));
    EXPECT_EQ(focused(), "ok");
}

}  // namespace
}  // namespace velkoran::gui
