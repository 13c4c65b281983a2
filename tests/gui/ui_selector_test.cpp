/*
 * Checks the selector subset that UiSelector accepts and how UiTree and UiElement run it. A
 * selector is built from compound parts of tag, id, classes and attribute presence or equality,
 * joined only by the descendant combinator. Matches come back in document order, each element
 * once. query_selector returns the first of query_selector_all. Any other syntax gives no parse
 * and no matches, and a warning is logged.
 */
#include "gui/ui_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/ui_tree.h"
#include "support/log_capture.h"

namespace velkoran::gui {
namespace {

// Ids of the matches in document order; elements without an id are named by tag and "row"/"game-id".
std::string names(const std::vector<UiElement*>& elements) {
    std::string out;
    for (const UiElement* element : elements) {
        if (!out.empty()) out += ' ';
        if (!element->id().empty()) {
            out += element->id();
        } else {
            // Rows and tiles have no id, so they are named by their tag and their row or game-id
            // attribute.
            out +=
                element->tag() + "[" + element->attribute_or("row", element->attribute_or("game-id")) + "]";
        }
    }
    return out;
}

class UiSelectorTest : public ::testing::Test {
  protected:
    // screen-settings holds an unnamed settings-section that wraps graphics with two rows, then
    // paths with one row beside it. grid, a sibling of the screen, holds three tiles. The second
    // close after graphics ends the unnamed section, not the screen.
    void SetUp() override {
        tree.begin_frame();
        tree.open("section", "screen-settings", "screen active");
        tree.open("div", "", "settings-section");
        tree.open("div", "graphics", "settings-section active").set_attribute("data-section", "graphics");
        tree.add("div", "", "setting-row").set_attribute("row", "fullscreen");
        tree.add("div", "", "setting-row inherited").set_attribute("row", "upscale");
        tree.close();
        tree.close();
        tree.open("div", "paths", "settings-section").set_attribute("data-section", "paths");
        tree.add("div", "", "setting-row").set_attribute("row", "browser");
        tree.close();
        tree.close();
        tree.open("div", "grid", "grid");
        tree.add("div", "", "tile").set_attribute("game-id", "brenko4-0a1b2c3d");
        tree.add("div", "", "tile hidden").set_attribute("game-id", "vorlenk1-00000001");
        // A bracket inside the value checks that a quoted value ends at its closing quote and not
        // at the bracket.
        tree.add("span", "", "tile").set_attribute("game-id", "odd]id");
        tree.close();
        tree.end_frame();
    }

    UiTree tree;
};

TEST_F(UiSelectorTest, TheFormsTheLogicBuilds) {
    struct Case {
        const char* selector;
        const char* expected;
    };
    // Hidden tiles still match, because selectors test classes and not visibility. An element with
    // two matching ancestors, such as fullscreen, still appears only once.
    const Case cases[] = {
        {"#grid", "grid"},
        {"#grid .tile", "div[brenko4-0a1b2c3d] div[vorlenk1-00000001] span[odd]id]"},
        {"div.tile", "div[brenko4-0a1b2c3d] div[vorlenk1-00000001]"},
        {".tile[game-id=\"vorlenk1-00000001\"]", "div[vorlenk1-00000001]"},
        {".tile[game-id='brenko4-0a1b2c3d']", "div[brenko4-0a1b2c3d]"},
        {".tile[game-id=\"odd]id\"]", "span[odd]id]"},
        {".tile[game-id=\"nobody\"]", ""},
        {".tile.hidden", "div[vorlenk1-00000001]"},
        {".settings-section[data-section=graphics] .setting-row", "div[fullscreen] div[upscale]"},
        {".settings-section[data-section=\"paths\"] .setting-row", "div[browser]"},
        // Every ancestor counts, so the outer section matches all its rows.
        {".settings-section .setting-row", "div[fullscreen] div[upscale] div[browser]"},
        {"  #screen-settings   .setting-row.inherited ", "div[upscale]"},
        {".screen.active", "screen-settings"},
        {"[data-section]", "graphics paths"},
        {"* #paths *", "div[browser]"},
        {"#grid #paths .setting-row", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(names(tree.query_selector_all(c.selector)), c.expected);
        // The first match must be the head of the full list, or null when the list is empty.
        UiElement* first = tree.query_selector(c.selector);
        const auto all = tree.query_selector_all(c.selector);
        EXPECT_EQ(first, all.empty() ? nullptr : all.front());
    }
}

TEST_F(UiSelectorTest, AnElementSearchesOnlyBelowItself) {
    UiElement* graphics = tree.get_element_by_id("graphics");
    EXPECT_EQ(names(graphics->query_selector_all(".setting-row")), "div[fullscreen] div[upscale]");
    // The element itself is not a candidate, even though it carries settings-section.
    EXPECT_EQ(graphics->query_selector(".settings-section"), nullptr);
    // Ancestors above the element still take part in matching.
    EXPECT_EQ(names(graphics->query_selector_all("#screen-settings .setting-row")),
              "div[fullscreen] div[upscale]");
}

TEST_F(UiSelectorTest, OtherSyntaxIsRefusedWithALogLine) {
    const char* const refused[] = {
        "",  "   ",  "#grid > .tile",    ".tile:focus", ".a, .b", "#",
        ".", "[=x]", "[game-id=\"open]", "[a=b",        "div..x", "a+b",
    };
    // The refused forms are an empty or blank string, the child and sibling combinators, a
    // pseudo-class, a group, an id or class with no name, an attribute with no name, an unclosed
    // quote or bracket, and an empty class between dots.
    for (const char* selector : refused) {
        SCOPED_TRACE(selector);
        EXPECT_FALSE(UiSelector::parse(selector).has_value());
        // The capture starts after parse, so the two warnings counted come from the two queries,
        // one each.
        velkoran::test::LogCapture log;
        EXPECT_TRUE(tree.query_selector_all(selector).empty());
        EXPECT_EQ(tree.query_selector(selector), nullptr);
        EXPECT_EQ(log.count(LogLevel::Warning), 2u);
        EXPECT_TRUE(log.contains(LogLevel::Warning, "gui-host: unsupported selector"));
    }
}

}  // namespace
}  // namespace velkoran::gui
