#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/launcher/view_kit.h"
#include "gui/tween.h"

namespace velkoran::gui::launcher {

// The library screen, section#screen-library: the top bar with the brand, the search box and the actions,
// the toolbar with the count and the sort button, the grid of game tiles with the add tile, and the two
// empty states. Only the tiles within a screen's height of the view are laid out (the keys move to the
// next row from them, and they keep their cover textures), and the tile in focus wherever it is; only
// those on screen are drawn.
class LibraryScreen {
  public:
    static constexpr const char* kHints = "Стрелки:Выбор|Enter:Открыть|P:Играть|/:Поиск|T:Тема|Esc:Выход";
    // While the search field takes the typing.
    static constexpr const char* kSearchHints = "↑↓:Выбор|Enter:К играм|Esc:Очистить / Выйти из поиска";
    // While it has the focus but waits for Enter to take letters.
    static constexpr const char* kSearchIdleHints =
        "Стрелки:Выбор|Enter:Искать|Esc:Очистить / Выйти из поиска";
    // Esc's label on the library while a search narrows it.
    static constexpr const char* kClearSearchLabel = "Сбросить поиск";
    // Enter's label on the library while a button, not a tile, has the focus.
    static constexpr const char* kPressLabel = "Нажать";

    void layout(ViewKit& kit, const UiRect& app);
    // `shown_s`: how long the screen has been the active one, for its entrance.
    void paint(ViewKit& kit, Painter& p, double shown_s);

    UiElement* screen() const { return screen_; }
    // The next layout declares the tile of this library id wherever it stands, so that it can take the
    // focus (which then scrolls it into view).
    void pin(std::string id) { pin_ = std::move(id); }

  private:
    struct TileSlot {
        UiElement* tile = nullptr;
        UiElement* cover = nullptr;
        UiElement* play = nullptr;  // null on the add tile
        UiElement* title = nullptr;
        UiElement* sub = nullptr;
        std::size_t game = 0;  // row of the model's games; unused on the add tile
        bool add = false;
    };
    struct TileMotion {
        Tween lift;
        Tween play;
    };

    // The bar spans `app`; what it holds keeps to the page's content `column`.
    void layout_topbar(ViewKit& kit, const UiRect& app, const UiRect& column, float& bottom);
    std::optional<std::size_t> pinned_tile(ViewKit& kit, std::size_t shown_games, bool add_tile);
    void layout_tile(ViewKit& kit, std::size_t index, const UiRect& tile);
    void layout_add_tile(ViewKit& kit, const UiRect& tile);
    float layout_empty(ViewKit& kit, float top, float left, float right);
    void paint_topbar(ViewKit& kit, Painter& p);
    void paint_tile(ViewKit& kit, Painter& p, const TileSlot& slot, const std::string& cover_source,
                    bool settled);
    void paint_add_tile(ViewKit& kit, Painter& p, const TileSlot& slot);
    void paint_empty(ViewKit& kit, Painter& p);

    UiElement* screen_ = nullptr;
    UiElement* brand_logo_ = nullptr;
    UiElement* brand_name_ = nullptr;
    UiElement* search_box_ = nullptr;
    UiElement* search_icon_ = nullptr;
    UiElement* search_ = nullptr;
    UiElement* search_clear_ = nullptr;
    ButtonView btn_add_;
    ButtonView btn_settings_;
    ButtonView btn_theme_;
    UiElement* body_ = nullptr;
    UiElement* lib_count_ = nullptr;
    UiElement* sort_ = nullptr;
    UiElement* sort_caption_ = nullptr;
    UiElement* sort_label_ = nullptr;
    UiElement* lib_empty_ = nullptr;
    UiElement* empty_icon_ = nullptr;
    UiElement* empty_title_ = nullptr;
    UiElement* empty_text_ = nullptr;
    ButtonView empty_add_;
    ButtonView empty_demos_;
    UiElement* search_empty_ = nullptr;
    UiElement* search_empty_title_ = nullptr;
    UiElement* search_empty_text_ = nullptr;
    std::vector<std::string> empty_lines_;
    std::vector<std::string> search_empty_lines_;
    float glyph_dp_ = 150.0f;
    bool phone_ = false;
    std::vector<TileSlot> tiles_;
    std::string pin_;
    std::size_t pinned_index_ = 0;  // where the pinned tile's game was found last
    std::map<std::string, TileMotion, std::less<>> motion_;
};

}  // namespace velkoran::gui::launcher
