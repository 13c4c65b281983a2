/*
 * Tests the settings screen's key navigation by driving SettingsNav over a synthetic launcher
 * tree. Each test focuses an element, calls handle with a direction and the focused element, and
 * rebuilds the view. It then checks which element ends up focused and which steps the page was
 * asked for. The fixture's on_step records every request but claims only "upscale" and "ui.theme".
 * Left or right on any other row therefore falls through to the navigation's own moves. The dirty
 * flag changes whether moves into the footer land on cancel or save.
 */
#include "gui/launcher/settings_nav.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/router.h"
#include "support/launcher_tree.h"

namespace velkoran::gui::launcher {
namespace {

using Nav = SettingsNav;

// The settings screen of the synthetic launcher tree, a page whose choice rows take steps and whose
// other rows do not, and a re-render after every key as the launcher's loop does.
class SettingsNavTest : public ::testing::Test {
  protected:
    // The tree is built before the router attaches and again after the settings screen is shown,
    // so the pressed keys meet the screen as rendered.
    void SetUp() override {
        view.build(tree);
        router.attach(&tree, {});
        router.show("screen-settings");
        view.build(tree);
        nav.document = &tree;
        // Records "key:direction", so left on fullscreen gives "fullscreen:-1". Fullscreen is not
        // claimed, so the same press still moves focus to nav:graphics. Left on upscale is claimed
        // and focus stays on the row.
        nav.on_step = [this](const std::string& key, std::int32_t direction) {
            steps.push_back(key + ":" + std::to_string(direction));
            return key == "upscale" || key == "ui.theme";
        };
    }

    // "back", "nav:<section>", "row:<key>", an id, or "body".
    UiElement* element(const std::string& name) {
        if (name == "body") return &tree.body();
        // The top bar's first .btn in the settings screen stands for its back button.
        if (name == "back") return tree.query_selector("#screen-settings .topbar .btn");
        if (name.starts_with("nav:")) {
            // substr(4) drops the "nav:" prefix, so "nav:paths" selects the item whose
            // data-section is "paths".
            return tree.query_selector("#settings-nav .nav-item[data-section=\"" + name.substr(4) + "\"]");
        }
        if (name.starts_with("row:"))
            return tree.query_selector(".setting-row[data-key=\"" + name.substr(4) + "\"]");
        // Anything else is an id, such as "settings-cancel".
        return tree.get_element_by_id(name);
    }
    // Inverse of element, so expectations can compare readable names. Null maps to "(null)" so
    // lost focus shows up as a mismatch.
    std::string name_of(const UiElement* e) {
        if (e == nullptr) return "(null)";
        if (e == &tree.body()) return "body";
        if (e == element("back")) return "back";
        if (e->has_class("nav-item")) return "nav:" + e->attribute_or("data-section");
        if (e->has_class("setting-row")) return "row:" + e->attribute_or("data-key");
        return e->id();
    }

    // Focuses `start`, with its section shown (a section item shows its own through its focus event),
    // and presses the key.
    bool press_from(const std::string& start, std::int32_t direction) {
        UiElement* from = element(start);
        // Shows the section that contains a row before focusing it, just as navigating there
        // would.
        for (const UiElement* e = from; e != nullptr; e = e->parent()) {
            if (e->has_class("settings-section")) view.settings_section = e->attribute_or("data-section");
        }
        from->focus(true);
        // Rebuilds so a section item's focus event takes effect in the tree before the key is
        // handled.
        view.build(tree);
        return press(direction);
    }
    bool press(std::int32_t direction) {
        // The result tells whether the key was consumed. Unconsumed keys, such as back outside a
        // row, leave focus where it was.
        const bool handled = nav.handle(direction, tree.focused());
        view.build(tree);
        return handled;
    }

    UiTree tree;
    velkoran::test::LauncherTreeView view;
    Router router;
    SettingsNav nav;
    std::vector<std::string> steps;
};

// Each row gives start, key, whether it is handled, focus afterwards in both dirty states, and the
// expected step. Direction 7 is no known key and is left unhandled.
TEST_F(SettingsNavTest, KeyMatrix) {
    struct Case {
        const char* start;
        std::int32_t direction;
        bool handled;
        const char* clean;  // focus afterwards without unsaved changes
        const char* dirty;  // and with them
        const char* step;   // the step asked of the page, if any
    };
    const Case cases[] = {
        // Section list.
        {"nav:graphics", Nav::up, true, "back", "back", ""},
        {"nav:graphics", Nav::down, true, "nav:paths", "nav:paths", ""},
        {"nav:interface", Nav::up, true, "nav:paths", "nav:paths", ""},
        {"nav:about", Nav::down, true, "settings-cancel", "settings-save", ""},
        {"nav:graphics", Nav::right, true, "row:fullscreen", "row:fullscreen", ""},
        {"nav:paths", Nav::right, true, "row:system.browser", "row:system.browser", ""},
        {"nav:about", Nav::right, true, "row:about.site", "row:about.site", ""},
        {"nav:paths", Nav::left, true, "nav:paths", "nav:paths", ""},
        {"nav:paths", Nav::back, false, "nav:paths", "nav:paths", ""},
        // Rows.
        {"row:fullscreen", Nav::up, true, "back", "back", ""},
        {"row:fullscreen", Nav::down, true, "row:upscale", "row:upscale", ""},
        {"row:upscale", Nav::down, true, "settings-cancel", "settings-save", ""},
        {"row:ui.covers", Nav::down, true, "settings-cancel", "settings-save", ""},
        {"row:fullscreen", Nav::left, true, "nav:graphics", "nav:graphics", "fullscreen:-1"},
        {"row:fullscreen", Nav::right, true, "row:fullscreen", "row:fullscreen", "fullscreen:1"},
        {"row:upscale", Nav::left, true, "row:upscale", "row:upscale", "upscale:-1"},
        {"row:ui.theme", Nav::right, true, "row:ui.theme", "row:ui.theme", "ui.theme:1"},
        {"row:about.site", Nav::left, true, "nav:about", "nav:about", "about.site:-1"},
        {"row:upscale", Nav::back, true, "nav:graphics", "nav:graphics", ""},
        // Footer.
        {"settings-reset", Nav::left, true, "settings-reset", "settings-reset", ""},
        {"settings-reset", Nav::right, true, "settings-cancel", "settings-cancel", ""},
        {"settings-cancel", Nav::right, true, "settings-cancel", "settings-save", ""},
        {"settings-cancel", Nav::up, true, "row:upscale", "row:upscale", ""},
        {"settings-reset", Nav::down, true, "settings-reset", "settings-reset", ""},
        {"settings-cancel", Nav::back, false, "settings-cancel", "settings-cancel", ""},
        // The top bar's back button.
        {"back", Nav::up, true, "back", "back", ""},
        {"back", Nav::down, true, "nav:graphics", "nav:graphics", ""},
        {"back", Nav::left, true, "back", "back", ""},
        {"back", Nav::right, true, "back", "back", ""},
        // Nothing focused.
        {"body", Nav::up, true, "nav:graphics", "nav:graphics", ""},
        {"body", Nav::down, true, "nav:graphics", "nav:graphics", ""},
        {"body", Nav::left, true, "nav:graphics", "nav:graphics", ""},
        {"body", Nav::right, true, "nav:graphics", "nav:graphics", ""},
        {"body", Nav::back, false, "body", "body", ""},
        {"body", 7, false, "body", "body", ""},
    };
    // Every case runs twice, first with no unsaved changes and then with them.
    for (const bool dirty : {false, true}) {
        view.settings_dirty = dirty;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.start) + " key " + std::to_string(c.direction) +
                         (dirty ? " dirty" : " clean"));
            // Earlier cases move focus onto other section items and switch the shown section, so
            // each case starts back on graphics.
            view.settings_section = "graphics";
            steps.clear();
            EXPECT_EQ(press_from(c.start, c.direction), c.handled);
            EXPECT_EQ(name_of(tree.focused()), dirty ? c.dirty : c.clean);
            // An empty step string means the page must not be asked for any step.
            EXPECT_EQ(steps, std::string(c.step).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.step});
        }
    }
}

TEST_F(SettingsNavTest, TheSaveButtonLeadsBackLeftAndStopsRight) {
    view.settings_dirty = true;
    view.build(tree);
    // Save has to be reached with the dirty flag set, since the matrix never lands on it while
    // clean.
    EXPECT_TRUE(press_from("settings-save", Nav::left));
    EXPECT_EQ(name_of(tree.focused()), "settings-cancel");
    EXPECT_TRUE(press_from("settings-save", Nav::right));
    EXPECT_EQ(name_of(tree.focused()), "settings-save");
    // A keyboard move leaves the focus ring visible.
    EXPECT_TRUE(tree.focus_visible());
}

TEST_F(SettingsNavTest, RowsFollowTheFocusedSection) {
    element("nav:graphics")->focus(true);
    view.build(tree);
    // The first press moves from graphics to paths and the second from paths to interface, each
    // through the item's focus event.
    ASSERT_TRUE(press(Nav::down));
    ASSERT_TRUE(press(Nav::down));
    EXPECT_EQ(view.settings_section, "interface");
    ASSERT_TRUE(press(Nav::right));
    // Right enters the rows of the shown section, not those of graphics.
    EXPECT_EQ(name_of(tree.focused()), "row:ui.theme");
    ASSERT_TRUE(press(Nav::down));
    // Back from a row returns to the item of its own section.
    ASSERT_TRUE(press(Nav::back));
    EXPECT_EQ(name_of(tree.focused()), "nav:interface");
}

TEST_F(SettingsNavTest, InheritedAndHiddenRowsAreLeftOut) {
    // An override row inherited from the global settings is not a place to stop.
    element("row:upscale")->set_class("inherited", true);
    EXPECT_TRUE(press_from("row:fullscreen", Nav::down));
    EXPECT_EQ(name_of(tree.focused()), "settings-cancel");
    // Marking the row's parent inherited also removes fullscreen, leaving graphics with no row to
    // stop on.
    element("row:fullscreen")->parent()->set_class("inherited", true);
    EXPECT_TRUE(press_from("nav:graphics", Nav::right));
    // Right then has nowhere to go but still consumes the key.
    EXPECT_EQ(name_of(tree.focused()), "nav:graphics");
    EXPECT_TRUE(press_from("settings-cancel", Nav::up));
    // Up from the footer, with no row above, falls back to the active section item.
    EXPECT_EQ(name_of(tree.focused()), "nav:graphics");
    // A hidden section item is skipped.
    element("nav:paths")->set_class("hidden", true);
    EXPECT_TRUE(press_from("nav:graphics", Nav::down));
    EXPECT_EQ(name_of(tree.focused()), "nav:interface");
}

TEST_F(SettingsNavTest, WithoutAStepCallbackLeftGoesToTheSection) {
    // Without a callback every left on a row leaves for the section item, and right is consumed
    // with no move.
    nav.on_step = nullptr;
    EXPECT_TRUE(press_from("row:upscale", Nav::left));
    EXPECT_EQ(name_of(tree.focused()), "nav:graphics");
    EXPECT_TRUE(press_from("row:upscale", Nav::right));
    EXPECT_EQ(name_of(tree.focused()), "row:upscale");
}

TEST_F(SettingsNavTest, WithoutAnActiveSectionItem) {
    // No section item matches "none", so there is no active item and no row.
    view.settings_section = "none";
    view.build(tree);
    // No rows either: left on nothing in particular has nowhere to go.
    EXPECT_FALSE(press_from("body", Nav::left));
    EXPECT_FALSE(press_from("body", Nav::up));
    EXPECT_FALSE(nav.focus_section(true));
}

TEST_F(SettingsNavTest, FocusSection) {
    view.settings_section = "about";
    view.build(tree);
    // With false the active item is focused but the focus ring stays hidden.
    EXPECT_TRUE(nav.focus_section(false));
    EXPECT_EQ(name_of(tree.focused()), "nav:about");
    EXPECT_FALSE(tree.focus_visible());
    EXPECT_TRUE(nav.focus_section(true));
    EXPECT_TRUE(tree.focus_visible());
}

TEST(SettingsNav, WithoutADocument) {
    SettingsNav nav;
    // With no document set, nothing can be navigated and both calls report failure.
    EXPECT_FALSE(nav.handle(SettingsNav::up, nullptr));
    EXPECT_FALSE(nav.focus_section(true));
}

}  // namespace
}  // namespace velkoran::gui::launcher
