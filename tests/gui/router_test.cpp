/*
 * Tests a router that keeps one screen section of a UI tree active, a history for going back, a
 * stack of modals, and the key hints parsed from the active root's data-hints attribute. The
 * fixture builds three screens, two hidden modals and a toasts div, then attaches the router with
 * a callback that counts its reports. Each test drives open, show, back, open_modal, close_modal
 * or activate and checks classes, history, hints and that count. With no tree attached, state
 * changes are dropped but open still reports.
 */
#include "gui/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkoran::gui {
namespace {

using Hints = std::vector<Router::Hint>;

// Entries split on '|', and each splits into key and label at its first colon after the key's
// first character. So "k:a:b" keeps "a:b" as its label, and "::" has the key ":". ":x", with no
// later colon, is dropped, as are entries with no colon and empty entries. Spaces are kept as they
// are.
TEST(RouterParseHints, Table) {
    struct Case {
        const char* text;
        Hints hints;
    };
    const Case cases[] = {
        {"Стрелки:Выбор|Enter:Открыть|P:Играть|/:Поиск|T:Тема|Esc:Выход",
         {{"Стрелки", "Выбор"},
          {"Enter", "Открыть"},
          {"P", "Играть"},
          {"/", "Поиск"},
          {"T", "Тема"},
          {"Esc", "Выход"}}},
        {"/:Поиск", {{"/", "Поиск"}}},
        {":x", {}},
        {"::", {{":", ""}}},
        {"a:", {{"a", ""}}},
        {"Enter:В список / Открыть папку", {{"Enter", "В список / Открыть папку"}}},
        {"k:a:b", {{"k", "a:b"}}},
        {"", {}},
        {"|", {}},
        {"a:b|", {{"a", "b"}}},
        {"x|no colon|ab:c", {{"ab", "c"}}},
        {" a : b ", {{" a ", " b "}}},
        {"↑↓:Выбор|←→:Значение", {{"↑↓", "Выбор"}, {"←→", "Значение"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Router::parse_hints(c.text), c.hints);
    }
}

// Three screens and two modals, declared as the launcher's view declares them.
class RouterTest : public ::testing::Test {
  protected:
    // Only screen-library carries "active". attach runs once the tree is built and takes that
    // screen as current without calling back.
    void SetUp() override {
        tree.begin_frame();
        tree.add("section", "screen-library", "screen active")
            .set_attribute("data-hints", "Enter:Открыть|Esc:Выход");
        tree.add("section", "screen-game", "screen").set_attribute("data-hints", "Enter:Запустить|Esc:Назад");
        tree.add("section", "screen-settings", "screen");  // no hints
        tree.add("div", "modal-browse", "modal hidden").set_attribute("data-hints", "Backspace:Вверх");
        tree.add("div", "modal-confirm", "modal hidden").set_attribute("data-hints", "Enter:Подтвердить");
        tree.add("div", "toasts", "toasts");
        tree.end_frame();
        router.attach(&tree, [this] { ++changes; });
    }

    // Each id is followed by a space, so an empty string means no screen is active.
    std::string active_screens() {
        std::string out;
        for (UiElement* screen : tree.query_selector_all(".screen.active"))
            out += screen->id() + " ";
        return out;
    }
    // Dereferences the lookup directly, so callers pass only ids that exist in the fixture's tree.
    bool hidden(const char* id) { return tree.get_element_by_id(id)->has_class("hidden"); }

    UiTree tree;
    Router router;
    // Counts the attach callback's calls, the one measure of which calls report a change.
    int changes = 0;
};

TEST_F(RouterTest, AttachTakesTheActiveScreenWithoutACallback) {
    EXPECT_EQ(router.current(), "screen-library");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(router.active_root(), tree.get_element_by_id("screen-library"));
    EXPECT_EQ(router.hints(), (Hints{{"Enter", "Открыть"}, {"Esc", "Выход"}}));
}

// Two opens and two successful backs give 4. The back that finds an empty history returns false
// and does not report.
TEST_F(RouterTest, OpenOpenThenBackThreeTimes) {
    router.open("screen-game");
    router.open("screen-settings");
    EXPECT_EQ(active_screens(), "screen-settings ");
    EXPECT_EQ(router.history(), (std::vector<std::string>{"screen-library", "screen-game"}));
    EXPECT_TRUE(router.hints().empty());
    EXPECT_TRUE(router.back());
    EXPECT_EQ(active_screens(), "screen-game ");
    EXPECT_EQ(router.hints(), (Hints{{"Enter", "Запустить"}, {"Esc", "Назад"}}));
    EXPECT_TRUE(router.back());
    EXPECT_EQ(active_screens(), "screen-library ");
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(router.back());
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(router.current(), "screen-library");

    // Opening the current screen again adds nothing to the history but still reports.
    router.open("screen-library");
    EXPECT_TRUE(router.history().empty());
    EXPECT_EQ(changes, 5);
}

// open, open, show gives 3 reports, and show leaves nothing to go back to.
TEST_F(RouterTest, ShowForgetsTheHistory) {
    router.open("screen-game");
    router.open("screen-settings");
    router.show("screen-library");
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(router.history().empty());
    EXPECT_FALSE(router.back());
}

// The open modal becomes the active root, and its hints replace the screen's. back then closes
// only the modal, reporting once, and leaves the screen history as it was.
TEST_F(RouterTest, BackWithAModalOpenClosesOnlyTheModal) {
    router.open("screen-game");
    router.open_modal("modal-confirm");
    EXPECT_FALSE(hidden("modal-confirm"));
    EXPECT_EQ(router.active_root(), tree.get_element_by_id("modal-confirm"));
    EXPECT_EQ(router.hints(), (Hints{{"Enter", "Подтвердить"}}));
    EXPECT_EQ(changes, 2);

    EXPECT_TRUE(router.back());
    EXPECT_TRUE(hidden("modal-confirm"));
    EXPECT_FALSE(router.has_modal());
    EXPECT_EQ(router.current(), "screen-game");
    EXPECT_EQ(router.history(), (std::vector<std::string>{"screen-library"}));
    EXPECT_EQ(router.hints(), (Hints{{"Enter", "Запустить"}, {"Esc", "Назад"}}));
    EXPECT_EQ(changes, 3);
}

// Reopening a stacked modal and closing with none open both do nothing. So 2 opens plus 2
// effective closes give 4, and the unknown modal makes 5.
TEST_F(RouterTest, ModalsStackAndOpenOnlyOnce) {
    router.open_modal("modal-browse");
    router.open_modal("modal-confirm");
    router.open_modal("modal-browse");  // already open: nothing
    EXPECT_EQ(router.modals(), (std::vector<std::string>{"modal-browse", "modal-confirm"}));
    EXPECT_EQ(changes, 2);
    router.close_modal();
    EXPECT_TRUE(hidden("modal-confirm"));
    EXPECT_FALSE(hidden("modal-browse"));
    EXPECT_EQ(router.hints(), (Hints{{"Backspace", "Вверх"}}));
    router.close_modal();
    router.close_modal();  // none open: nothing
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(hidden("modal-browse"));

    // A modal without an element is still stacked; the root is then missing.
    router.open_modal("modal-missing");
    EXPECT_EQ(router.active_root(), nullptr);
    EXPECT_TRUE(router.hints().empty());
    EXPECT_EQ(changes, 5);
}

// activate sets current even for an id with no element and does not call back.
TEST_F(RouterTest, ActivatingAnUnknownScreenLeavesNoneActive) {
    router.activate("screen-nowhere");
    EXPECT_EQ(active_screens(), "");
    EXPECT_EQ(router.current(), "screen-nowhere");
    EXPECT_EQ(router.active_root(), nullptr);
    EXPECT_TRUE(router.hints().empty());
    EXPECT_EQ(changes, 0);
    // The router never touches other elements' classes.
    EXPECT_TRUE(hidden("modal-browse"));
    EXPECT_EQ(tree.get_element_by_id("toasts")->classes(), (std::vector<std::string>{"toasts"}));
}

// With a null tree, activate and open_modal change nothing and stay silent. open alone still
// reports.
TEST(Router, WithoutADocument) {
    Router router;
    int changes = 0;
    router.attach(nullptr, [&] { ++changes; });
    EXPECT_EQ(router.current(), "");
    router.activate("screen-game");
    EXPECT_EQ(router.current(), "");
    router.open_modal("modal-browse");
    EXPECT_FALSE(router.has_modal());
    EXPECT_EQ(changes, 0);
    router.open("screen-game");  // still reports
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(router.active_root(), nullptr);
    EXPECT_TRUE(router.hints().empty());
}

}  // namespace
}  // namespace velkoran::gui
