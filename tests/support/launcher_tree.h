/*
 * Builds the launcher document for tests into a UiTree, one frame per call to build. build first
 * lets a focused settings nav item pick the settings section, then sets the tree's size, begins
 * the frame and opens the library, game and settings screens inside the app, the hint bar, the
 * toast layer and the browse and confirm modals, and ends the frame. The public fields are the
 * state a test changes between frames; each build reads them again, so a change shows in the next
 * frame. Every rectangle goes through place, and scroll containers shift their children by their
 * scroll offset and get their scroll size after them.
 */
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gui/ui_tree.h"

namespace velkoran::test {

// A stand-in for the launcher's view code: declares the launcher document's elements (the ids, classes
// and attributes the navigation logic looks up) with a plain fixed layout in drawable pixels, the way
// the real view does each frame. Elements the logic hid (screens, modals) get empty rectangles.
class LauncherTreeView {
  public:
    // Drawable pixels; every rectangle below is laid out against this width and height.
    int width = 1280;
    int height = 800;
    // Tiles per grid row; also the divisor of tile_width.
    int columns = 5;
    // One tile per id, in this order, each carrying the id as its game-id attribute.
    std::vector<std::string> game_ids;
    // True hides the add tile and shows the search clear button; false hides the clear button.
    bool has_query = false;
    // Follows a focused section item, as the items' focus event does in the launcher.
    std::string settings_section = "graphics";
    // Shows the unsaved-changes label and enables the save button; false hides the label and marks
    // save disabled.
    bool settings_dirty = false;
    // Rows of the browse modal's list, top to bottom; a row that is not a folder gets the file
    // class.
    std::vector<std::pair<std::string, bool>> browse_rows;  // name, is a folder
    // Index into browse_rows of the row marked selected; -1, or any index past the end, marks
    // none.
    int browse_selected = -1;
    // Only the number of hints shapes the hint bar here; their text is not written into the tree.
    std::vector<std::pair<std::string, std::string>> hints;

    // Height of every screen's top bar; the library's scroll body and the settings layout start
    // right below it.
    static constexpr float kTopbarHeight = 76.0f;
    // Caption strip added under each square tile cover.
    static constexpr float kTileCaption = 60.0f;
    // Offset of the grid from the top of the library content, leaving room for the sort toolbar.
    static constexpr float kGridTop = 48.0f;
    static constexpr float kRowHeight = 66.0f;
    static constexpr float kBrowseRowHeight = 44.0f;

    // 32 px margin on each side, the rest split evenly: 1280 px and 5 columns give (1280 - 64) / 5
    // = 243.2 px.
    float tile_width() const { return (static_cast<float>(width) - 64.0f) / static_cast<float>(columns); }
    // A square cover plus the caption: 243.2 + 60 = 303.2 px with the defaults.
    float tile_height() const { return tile_width() + kTileCaption; }

    // The focused element is read before begin_frame, so it is the one focused in the previous
    // frame; a focused nav item without data-section keeps the current section.
    void build(gui::UiTree& tree) {
        const gui::UiElement* focused = tree.focused();
        if (focused != nullptr && focused->has_class("nav-item")) {
            settings_section = focused->attribute_or("data-section", settings_section);
        }
        tree.set_dimensions(width, height);
        tree.begin_frame();
        // Keyboard input shows the hint bar and takes 40 px off the bottom of the app: 800 px high
        // gives an app ending at 760.
        const bool keys = tree.body().has_class("input-keys");
        const float w = static_cast<float>(width);
        const float app_bottom = static_cast<float>(height) - (keys ? 40.0f : 0.0f);

        gui::UiElement& app = tree.open("div", "app");
        place(app, {0, 0, w, app_bottom});
        build_library(tree, w, app_bottom);
        build_game(tree, w, app_bottom);
        build_settings(tree, w, app_bottom);
        tree.close();

        gui::UiElement& hintbar = tree.open("footer", "hintbar", "hintbar");
        hintbar.set_displayed(keys);
        place(hintbar, {0, app_bottom, w, static_cast<float>(height)});
        for (std::size_t i = 0; i < hints.size(); ++i) {
            // Hint i spans from w - 200 * (count - i) to the right edge: three hints at w = 1280
            // start at 680, 880 and 1080 and all end at 1280.
            place(tree.add("div", "", "hint"), {w - 200.0f * static_cast<float>(hints.size() - i), app_bottom,
                                                w, static_cast<float>(height)});
        }
        tree.close();
        // The toast layer takes no pointer events, so clicks reach what lies under it.
        tree.add("div", "toasts", "toasts").set_pointer_events(false);

        // The modals come after the app, the hint bar and the toasts, closed directly under the
        // tree's root.
        build_browse(tree, w, app_bottom);
        build_confirm(tree, w, app_bottom);
        tree.end_frame();
    }

  private:
    static void place(gui::UiElement& element, const gui::UiRect& rect) {
        // An element the tree reports as not visible gets an empty rectangle, which the script's
        // click and tap reject.
        element.set_rect(element.is_visible(true) ? rect : gui::UiRect{});
    }

    static void button(gui::UiTree& tree, const char* id, const char* classes, const gui::UiRect& rect) {
        place(tree.add("button", id, classes), rect);
    }

    void build_library(gui::UiTree& tree, float w, float bottom) {
        gui::UiElement& screen = tree.open("section", "screen-library", "screen active");
        screen.set_attribute("data-hints", "Стрелки:Выбор|Enter:Открыть|P:Играть|/:Поиск|T:Тема|Esc:Выход");
        place(screen, {0, 0, w, bottom});

        place(tree.open("header", "", "topbar"), {0, 0, w, kTopbarHeight});
        place(tree.open("div", "", "search"), {40, 16, 480, 60});
        place(tree.add("input", "search"), {56, 27, 440, 49});
        gui::UiElement& clear = tree.add("button", "search-clear", "search-clear");
        clear.set_class("hidden", !has_query);
        place(clear, {446, 23, 476, 53});
        tree.close();
        place(tree.open("div", "", "topbar-actions"), {w - 270, 16, w - 14, 60});
        button(tree, "btn-add", "btn btn-ghost", {w - 270, 16, w - 120, 60});
        button(tree, "btn-settings", "btn btn-icon", {w - 110, 16, w - 66, 60});
        button(tree, "btn-theme", "btn btn-icon", {w - 58, 16, w - 14, 60});
        tree.close();
        tree.close();

        gui::UiElement& body = tree.open("div", "", "screen-body scroll");
        place(body, {0, kTopbarHeight, w, bottom});
        // The body's scroll offset moves the whole content up: at scroll 100 the content starts at
        // 76 - 100 = -24.
        const float top = kTopbarHeight - body.scroll_top();
        place(tree.open("div", "", "content"), {0, top, w, top + content_height()});
        place(tree.open("div", "", "toolbar"), {32, top + 4, w - 32, top + 38});
        button(tree, "sort", "btn btn-ghost btn-sm", {w - 200, top + 4, w - 32, top + 38});
        tree.close();
        place(tree.open("div", "grid", "grid size-m"), {22, top + kGridTop, w - 22, top + content_height()});
        for (std::size_t i = 0; i < game_ids.size(); ++i)
            tile(tree, &game_ids[i], i, top);
        // The add tile follows the last game tile and is left out while the library is empty or a
        // query is typed.
        if (!game_ids.empty() && !has_query) tile(tree, nullptr, game_ids.size(), top);
        tree.close();
        gui::UiElement& empty = tree.open("div", "lib-empty", "empty");
        // The empty state shows only with no games; its add button carries data-autofocus, as game
        // tiles do.
        empty.set_class("hidden", !game_ids.empty());
        place(empty, {0, top + kGridTop, w, top + kGridTop + 300});
        gui::UiElement& empty_add = tree.add("button", "empty-add", "btn btn-primary");
        empty_add.set_attribute("data-autofocus", "");
        place(empty_add, {w / 2 - 90, top + kGridTop + 220, w / 2 + 90, top + kGridTop + 264});
        tree.close();
        tree.add("div", "search-empty", "empty hidden");
        tree.close();
        // Set after the children, from the same content_height the content rectangle used.
        body.set_scroll_size(w, content_height());
        tree.close();

        tree.close();
    }

    float content_height() const {
        // Same rule as the add tile in build_library: 7 games without a query give 8 tiles, 2 rows
        // of 5, and 48 + 2 * 303.2 + 40 = 694.4 px.
        const std::size_t tiles = game_ids.size() + (game_ids.empty() || has_query ? 0 : 1);
        const std::size_t rows =
            (tiles + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
        return kGridTop + static_cast<float>(rows) * tile_height() + 40.0f;
    }

    // A game's tile, or the add tile without an id.
    void tile(gui::UiTree& tree, const std::string* game_id, std::size_t index, float top) {
        const float tw = tile_width();
        // Column and row come from the index: index 6 of 5 columns is column 1, row 1, so left =
        // 32 + 243.2 = 275.2 and y = top + 48 + 303.2.
        const float left = 32.0f + static_cast<float>(index % static_cast<std::size_t>(columns)) * tw;
        const float y =
            top + kGridTop + static_cast<float>(index / static_cast<std::size_t>(columns)) * tile_height();
        // Game tiles have no id and are found by game-id; the add tile alone has the id tile-add.
        gui::UiElement& element =
            game_id != nullptr ? tree.open("div", "", "tile") : tree.open("div", "tile-add", "tile tile-add");
        if (game_id != nullptr) {
            element.set_attribute("game-id", *game_id);
            element.set_attribute("data-autofocus", "");
        }
        place(element, {left, y, left + tw, y + tile_height()});
        // The cover is a square inset by 10 px, with the play button 44 px across near its
        // bottom-right corner, for game tiles only.
        place(tree.open("div", "", "tile-cover cover"), {left + 10, y + 10, left + tw - 10, y + tw - 10});
        if (game_id != nullptr) {
            place(tree.add("div", "", "tile-play btn btn-primary btn-round"),
                  {left + tw - 66, y + tw - 66, left + tw - 22, y + tw - 22});
        }
        tree.close();
        // The caption starts where the cover ends and runs to the bottom of the tile.
        place(tree.add("div", "", "tile-caption"),
              {left + 10, y + tw - 10, left + tw - 10, y + tile_height()});
        tree.close();
    }

    void build_game(gui::UiTree& tree, float w, float bottom) {
        gui::UiElement& screen = tree.open("section", "screen-game", "screen");
        screen.set_attribute("data-hints", "Стрелки:Выбор|Enter:Запустить|Esc:Назад");
        place(screen, {0, 0, w, bottom});
        place(tree.open("header", "", "topbar topbar-transparent"), {0, 0, w, kTopbarHeight});
        // The back button has no id, unlike the play and remove buttons.
        button(tree, "", "btn btn-ghost", {32, 16, 180, 60});
        tree.close();
        place(tree.open("div", "", "screen-body scroll"), {0, kTopbarHeight, w, bottom});
        place(tree.open("div", "", "game-actions"), {360, 400, 700, 452});
        button(tree, "btn-play", "btn btn-primary btn-lg", {360, 400, 520, 452});
        button(tree, "btn-remove", "btn btn-icon btn-lg btn-danger-ghost", {532, 400, 584, 452});
        tree.close();
        tree.close();
        tree.close();
    }

    // y is the running top of the next row and advances by kRowHeight; a null type leaves out
    // data-type and adds no arrows.
    void setting_row(gui::UiTree& tree, const char* key, const char* type, float& y, float left,
                     float right) {
        gui::UiElement& row = tree.open("div", "", "setting-row");
        row.set_attribute("data-key", key);
        if (type != nullptr) row.set_attribute("data-type", type);
        place(row, {left, y, right, y + kRowHeight});
        // A choice row gets two choice-arrow buttons at its right end: data-dir -1 on the left, 1
        // on the right.
        if (type != nullptr && std::string_view(type) == "choice") {
            gui::UiElement& less = tree.add("button", "", "choice-arrow");
            less.set_attribute("data-dir", "-1");
            place(less, {right - 240, y + 14, right - 202, y + 52});
            gui::UiElement& more = tree.add("button", "", "choice-arrow");
            more.set_attribute("data-dir", "1");
            place(more, {right - 58, y + 14, right - 20, y + 52});
        }
        tree.close();
        y += kRowHeight;
    }

    void build_settings(gui::UiTree& tree, float w, float bottom) {
        static const char* const kSections[] = {"graphics", "paths", "interface", "about"};
        gui::UiElement& screen = tree.open("section", "screen-settings", "screen scope-global");
        screen.set_attribute("data-hints", "↑↓:Выбор|←→:Значение|Enter:Изменить|Esc:Назад");
        place(screen, {0, 0, w, bottom});
        place(tree.open("header", "", "topbar"), {0, 0, w, kTopbarHeight});
        button(tree, "", "btn btn-ghost", {32, 16, 150, 60});
        place(tree.add("h1", "", "topbar-title"), {170, 16, 400, 60});
        tree.close();

        const float footer_top = bottom - 72.0f;
        place(tree.open("div", "", "settings-layout"), {0, kTopbarHeight, w, footer_top});
        place(tree.open("nav", "settings-nav", "settings-nav"), {32, kTopbarHeight, 252, footer_top});
        for (int i = 0; i < 4; ++i) {
            // Only the first section's item lacks the global-only class.
            gui::UiElement& item = tree.add("button", "", i == 0 ? "nav-item" : "nav-item global-only");
            item.set_attribute("data-section", kSections[i]);
            item.set_class("active", settings_section == kSections[i]);
            // Items stack 50 px apart below the top bar: item 2 spans 180 to 226.
            const float y = kTopbarHeight + 4.0f + 50.0f * static_cast<float>(i);
            place(item, {32, y, 252, y + 46});
        }
        tree.close();
        gui::UiElement& panel = tree.open("div", "", "settings-panel scroll");
        place(panel, {280, kTopbarHeight, w - 32, footer_top});
        const float left = 280.0f;
        const float right = w - 32.0f;
        for (const char* section : kSections) {
            gui::UiElement& element = tree.open("div", "", "settings-section");
            element.set_attribute("data-section", section);
            element.set_class("active", settings_section == section);
            // Every section gets the same rectangle; the active class marks which matches
            // settings_section, and place empties the ones the tree reports hidden.
            place(element, {left, kTopbarHeight - panel.scroll_top(), right, footer_top});
            float y = kTopbarHeight + 50.0f - panel.scroll_top();
            // The card is two rows high whatever the section holds, including paths and about with
            // one row.
            place(tree.open("div", "", "card"), {left, y, right, y + 2 * kRowHeight});
            const std::string_view name = section;
            if (name == "graphics") {
                setting_row(tree, "fullscreen", "toggle", y, left, right);
                setting_row(tree, "upscale", "choice", y, left, right);
            } else if (name == "paths") {
                setting_row(tree, "system.browser", "toggle", y, left, right);
            } else if (name == "interface") {
                setting_row(tree, "ui.theme", "choice", y, left, right);
                setting_row(tree, "ui.covers", "toggle", y, left, right);
            } else {
                setting_row(tree, "about.site", nullptr, y, left, right);
            }
            tree.close();
            tree.close();
        }
        // A fixed scroll size of 2 * 66 + 50 = 182 px, the same for every section.
        panel.set_scroll_size(right - left, 2 * kRowHeight + 50.0f);
        tree.close();
        tree.close();

        place(tree.open("footer", "", "settings-footer"), {0, footer_top, w, bottom});
        gui::UiElement& dirty = tree.add("span", "settings-dirty", "muted");
        dirty.set_class("hidden", !settings_dirty);
        place(dirty, {32, footer_top + 14, 300, footer_top + 58});
        button(tree, "settings-reset", "btn btn-ghost", {w - 420, footer_top + 14, w - 300, footer_top + 58});
        button(tree, "settings-cancel", "btn btn-secondary",
               {w - 290, footer_top + 14, w - 170, footer_top + 58});
        gui::UiElement& save = tree.add("button", "settings-save", "btn btn-primary");
        // Not dirty marks save disabled and hides the dirty label, so both follow the one flag.
        save.set_class("disabled", !settings_dirty);
        place(save, {w - 160, footer_top + 14, w - 32, footer_top + 58});
        tree.close();
        tree.close();
    }

    void build_browse(gui::UiTree& tree, float w, float bottom) {
        gui::UiElement& modal = tree.open("div", "modal-browse", "modal hidden");
        modal.set_attribute(
            "data-hints",
            "Стрелки:Выбор|Enter:В список / Открыть папку|Backspace:Вверх|Esc:Из списка / Отмена");
        place(modal, {0, 0, w, bottom});
        // The dialog is 760 px wide, centred on the window.
        const float left = w / 2 - 380;
        const float right = w / 2 + 380;
        place(tree.open("div", "", "dialog dialog-lg"), {left, 60, right, bottom - 60});
        button(tree, "", "btn btn-icon", {right - 68, 84, right - 24, 128});
        button(tree, "browse-up", "btn btn-icon btn-secondary", {left + 24, 146, left + 68, 190});
        place(tree.add("input", "browse-path", "input"), {left + 78, 146, right - 24, 190});
        gui::UiElement& list = tree.open("div", "browse-list", "browse-list scroll");
        const float list_top = 202.0f;
        const float list_bottom = bottom - 150.0f;
        place(list, {left + 24, list_top, right - 24, list_bottom});
        for (std::size_t i = 0; i < browse_rows.size(); ++i) {
            gui::UiElement& row = tree.add("div", "", "browse-row");
            row.set_attribute("row", std::to_string(i));
            row.set_class("file", !browse_rows[i].second);
            row.set_class("selected", static_cast<int>(i) == browse_selected);
            // Rows start 6 px below the list top and move with its scroll offset: row 3 at scroll
            // 0 sits at 202 + 6 + 132 = 340.
            const float y = list_top + 6 + kBrowseRowHeight * static_cast<float>(i) - list.scroll_top();
            place(row, {left + 30, y, right - 30, y + kBrowseRowHeight});
        }
        // 6 px of padding above and below the rows: 5 rows give 12 + 220 = 232 px.
        list.set_scroll_size(right - left - 48,
                             12 + kBrowseRowHeight * static_cast<float>(browse_rows.size()));
        tree.close();
        button(tree, "browse-cancel", "btn btn-secondary",
               {right - 300, bottom - 124, right - 180, bottom - 80});
        button(tree, "browse-select", "btn btn-primary",
               {right - 170, bottom - 124, right - 24, bottom - 80});
        tree.close();
        tree.close();
    }

    void build_confirm(gui::UiTree& tree, float w, float bottom) {
        // Built with the hidden class on every frame, like the browse modal.
        gui::UiElement& modal = tree.open("div", "modal-confirm", "modal hidden");
        modal.set_attribute("data-hints", "←→:Выбор|Enter:Подтвердить|Esc:Отмена");
        place(modal, {0, 0, w, bottom});
        place(tree.open("div", "", "dialog dialog-sm"), {w / 2 - 220, 300, w / 2 + 220, 500});
        button(tree, "confirm-cancel", "btn btn-secondary", {w / 2 - 20, 430, w / 2 + 90, 474});
        button(tree, "confirm-ok", "btn btn-danger", {w / 2 + 100, 430, w / 2 + 196, 474});
        tree.close();
        tree.close();
    }
};

}  // namespace velkoran::test
