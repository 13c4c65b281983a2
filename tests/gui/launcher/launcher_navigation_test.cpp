// The navigation pieces together on one synthetic launcher tree, driven by SDL events built in memory,
// the way the launcher's event handling calls them; the view re-renders after every event.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/focus_nav.h"
#include "gui/input_mode.h"
#include "gui/launcher/settings_nav.h"
#include "gui/router.h"
#include "gui/touch_input.h"
#include "support/launcher_tree.h"
#include "support/sdl_events.h"

namespace velkoran::gui::launcher {
namespace {

namespace sdl = velkoran::test::sdl;

class LauncherNavigation : public ::testing::Test {
  protected:
    void SetUp() override {
        // A power-of-two height keeps finger fractions exact, so a 10-pixel drag is 10 pixels.
        view.height = 1024;
        for (int i = 0; i < 12; ++i)
            view.game_ids.push_back("game" + std::to_string(i));
        view.browse_rows = {{"Brenko", true}, {"readme.txt", false}, {"Vorlenk", true}};
        view.build(tree);
        router.attach(&tree, [this] {
            view.hints.clear();
            for (const Router::Hint& hint : router.hints())
                view.hints.emplace_back(hint.key, hint.label);
        });
        router.show("screen-library");
        input_mode.attach(&tree);
        settings_nav.document = &tree;
        view.build(tree);
    }

    // One event, then the next frame.
    void send(const SDL_Event& event) {
        input_mode.on_event(event, false);
        switch (event.type) {
            case SDL_KEYDOWN:
                key(event.key.keysym.sym, (event.key.keysym.mod & KMOD_SHIFT) != 0);
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION:
                touch.on_event(&tree, event);
                break;
            default:
                break;
        }
        for (const UiClick& click : tree.take_clicks()) {
            for (UiElement* e = tree.find(click.target); e != nullptr; e = e->parent()) {
                if (e->has_class("tile") && e->has_attribute("game-id")) {
                    opened_game = e->attribute_or("game-id");
                    router.open("screen-game");
                    break;
                }
            }
        }
        view.build(tree);
    }

    void key(SDL_Keycode sym, bool shift) {
        const bool settings = router.current() == "screen-settings" && !router.has_modal();
        std::int32_t direction = -1;
        switch (sym) {
            case SDLK_TAB:
                FocusNav::tab(router.active_root(), tree.focused(), !shift);
                return;
            case SDLK_ESCAPE:
                if (settings && settings_nav.handle(SettingsNav::back, tree.focused())) return;
                router.back();
                return;
            case SDLK_UP:
                direction = FocusNav::up;
                break;
            case SDLK_DOWN:
                direction = FocusNav::down;
                break;
            case SDLK_LEFT:
                direction = FocusNav::left;
                break;
            case SDLK_RIGHT:
                direction = FocusNav::right;
                break;
            default:
                return;
        }
        if (settings) {
            settings_nav.handle(direction, tree.focused());
        } else {
            FocusNav::move(router.active_root(), tree.focused(), direction);
        }
    }

    // The focused element: its id, "tile:<game>", "nav:<section>", "row:<key>", or the tag.
    std::string focused() const {
        const UiElement* e = tree.focused();
        if (e == nullptr) return "(null)";
        if (!e->id().empty()) return e->id();
        if (e->has_attribute("game-id")) return "tile:" + e->attribute_or("game-id");
        if (e->has_class("nav-item")) return "nav:" + e->attribute_or("data-section");
        if (e->has_class("setting-row")) return "row:" + e->attribute_or("data-key");
        return e->tag();
    }
    std::string hint_keys() const {
        std::string out;
        for (const auto& [key, label] : view.hints)
            out += key + " ";
        return out;
    }
    void tap(float x_px, float y_px, float to_y_px) {
        const float w = static_cast<float>(view.width);
        const float h = static_cast<float>(view.height);
        send(sdl::finger(SDL_FINGERDOWN, 1, x_px / w, y_px / h));
        send(sdl::finger(SDL_FINGERMOTION, 1, x_px / w, to_y_px / h));
        send(sdl::finger(SDL_FINGERUP, 1, x_px / w, to_y_px / h));
    }

    UiTree tree;
    velkoran::test::LauncherTreeView view;
    Router router;
    InputMode input_mode;
    TouchInput touch;
    SettingsNav settings_nav;
    std::string opened_game;
};

TEST_F(LauncherNavigation, KeysModalsSettingsAndTouch) {
    EXPECT_TRUE(tree.body().has_class("input-mouse"));
    EXPECT_EQ(hint_keys(), "Стрелки Enter P / T Esc ");
    EXPECT_FALSE(tree.get_element_by_id("hintbar")->is_visible(true));

    // Tab enters keys mode and the first stop of the library: the search field.
    send(sdl::key(SDLK_TAB));
    EXPECT_TRUE(tree.body().has_class("input-keys"));
    EXPECT_FALSE(tree.body().has_class("input-mouse"));
    EXPECT_TRUE(tree.get_element_by_id("hintbar")->is_visible(true));
    EXPECT_EQ(tree.query_selector_all("#hintbar .hint").size(), 6u);
    EXPECT_EQ(focused(), "search");
    EXPECT_TRUE(tree.focus_visible());

    // The arrows walk the grid of five columns row by row, scrolling the last row into view.
    const std::vector<std::pair<SDL_Keycode, const char*>> walk = {
        {SDLK_DOWN, "tile:game0"},   {SDLK_DOWN, "tile:game5"},  {SDLK_DOWN, "tile:game10"},
        {SDLK_RIGHT, "tile:game11"}, {SDLK_RIGHT, "tile-add"},   {SDLK_DOWN, "tile-add"},
        {SDLK_UP, "tile:game7"},     {SDLK_RIGHT, "tile:game8"}, {SDLK_RIGHT, "tile:game9"},
        {SDLK_RIGHT, "tile:game9"},  {SDLK_UP, "tile:game4"},    {SDLK_LEFT, "tile:game3"},
    };
    UiElement* screen_body = tree.query_selector("#screen-library .screen-body");
    for (const auto& [sym, expected] : walk) {
        send(sdl::key(sym));
        EXPECT_EQ(focused(), expected) << SDL_GetKeyName(sym);
        const UiRect& tile = tree.focused()->rect();
        EXPECT_GE(tile.top, screen_body->rect().top - 0.01f);
        EXPECT_LE(tile.bottom, screen_body->rect().bottom + 0.01f);
        if (std::string(expected) == "tile:game10") {
            EXPECT_GT(screen_body->scroll_top(), 0.0f);
        }
    }
    // Shift+Tab from the first stop wraps to the last one of the screen.
    send(sdl::key(SDLK_TAB));
    EXPECT_EQ(focused(), "tile:game4");
    tree.get_element_by_id("search")->focus(true);
    send(sdl::key(SDLK_TAB, true, KMOD_LSHIFT));
    EXPECT_EQ(focused(), "tile-add");

    // A modal opens over the screen: the hint rows follow it, Tab stays inside it, Escape closes it.
    router.open_modal("modal-browse");
    view.build(tree);
    EXPECT_EQ(hint_keys(), "Стрелки Enter Backspace Esc ");
    send(sdl::key(SDLK_TAB));
    EXPECT_TRUE(router.active_root()->contains(tree.focused()));
    EXPECT_EQ(focused(), "button");  // the dialog's close button
    send(sdl::key(SDLK_TAB, true, KMOD_LSHIFT));
    EXPECT_EQ(focused(), "browse-select");
    send(sdl::key(SDLK_ESCAPE));
    EXPECT_FALSE(router.has_modal());
    EXPECT_TRUE(tree.get_element_by_id("modal-browse")->has_class("hidden"));
    EXPECT_EQ(hint_keys(), "Стрелки Enter P / T Esc ");
    EXPECT_EQ(router.current(), "screen-library");

    // The settings keys: sections, rows, footer and back.
    router.open("screen-settings");
    view.build(tree);
    ASSERT_TRUE(settings_nav.focus_section(false));
    EXPECT_EQ(hint_keys(), "↑↓ ←→ Enter Esc ");
    const std::vector<std::pair<SDL_Keycode, const char*>> settings = {
        {SDLK_DOWN, "nav:paths"},       {SDLK_RIGHT, "row:system.browser"}, {SDLK_DOWN, "settings-cancel"},
        {SDLK_LEFT, "settings-reset"},  {SDLK_UP, "row:system.browser"},    {SDLK_UP, "button"},
        {SDLK_DOWN, "nav:paths"},       {SDLK_DOWN, "nav:interface"},       {SDLK_RIGHT, "row:ui.theme"},
        {SDLK_ESCAPE, "nav:interface"},
    };
    for (const auto& [sym, expected] : settings) {
        send(sdl::key(sym));
        EXPECT_EQ(focused(), expected) << SDL_GetKeyName(sym);
    }
    EXPECT_EQ(view.settings_section, "interface");
    send(sdl::key(SDLK_ESCAPE));  // on a section item: the router goes back
    EXPECT_EQ(router.current(), "screen-library");

    // A finger: touch mode, and a tap on a tile opens its game.
    UiElement* tile = tree.query_selector("#grid .tile[game-id=\"game1\"]");
    const float scroll_before = screen_body->scroll_top();
    const float x = tile->rect().left + 40.0f;
    const float y = tile->rect().top + 40.0f;
    tap(x, y, y + 9.0f);
    EXPECT_TRUE(tree.body().has_class("input-touch"));
    EXPECT_FALSE(tree.get_element_by_id("hintbar")->is_visible(true));
    EXPECT_EQ(opened_game, "game1");
    EXPECT_EQ(router.current(), "screen-game");
    EXPECT_EQ(hint_keys(), "Стрелки Enter Esc ");
    EXPECT_FLOAT_EQ(screen_body->scroll_top(), scroll_before);

    // Back in the library, 10 dp of drag scroll the grid instead of opening anything.
    router.back();
    view.build(tree);
    opened_game.clear();
    tile = tree.query_selector("#grid .tile[game-id=\"game6\"]");
    const float drag_x = tile->rect().left + 40.0f;
    const float drag_y = tile->rect().top + 40.0f;
    tap(drag_x, drag_y, drag_y + 10.0f);
    EXPECT_EQ(opened_game, "");
    EXPECT_EQ(router.current(), "screen-library");
    EXPECT_FLOAT_EQ(screen_body->scroll_top(), scroll_before - 10.0f);
}

}  // namespace
}  // namespace velkoran::gui::launcher
