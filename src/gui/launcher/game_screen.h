#pragma once

#include <string>
#include <vector>

#include "gui/launcher/view_kit.h"

namespace velkoran::gui::launcher {

// The game page, section#screen-game: the game's cover as a dimmed backdrop under a shade, the back
// button, the cover, the title, the engine chip, the play and remove buttons, the last launch and the
// game folder.
class GameScreen {
  public:
    static constexpr const char* kHints = "Стрелки:Выбор|Enter:Запустить|Esc:Назад";
    // Enter's label with the focus on the remove button, which asks whether to remove the game.
    static constexpr const char* kRemoveLabel = "Удалить";
    // A controller's Start, which plays the game whatever has the focus.
    static constexpr const char* kPlayLabel = "Играть";

    void layout(ViewKit& kit, const UiRect& app);
    void paint(ViewKit& kit, Painter& p, double shown_s);

    UiElement* screen() const { return screen_; }

  private:
    UiElement* screen_ = nullptr;
    UiElement* backdrop_ = nullptr;
    ButtonView back_;
    UiElement* body_ = nullptr;
    UiElement* cover_ = nullptr;
    UiElement* title_ = nullptr;
    UiElement* chip_ = nullptr;
    UiElement* problem_ = nullptr;
    ButtonView play_;
    ButtonView remove_;
    UiElement* stats_ = nullptr;
    UiElement* stat_icon_ = nullptr;
    UiElement* stat_label_ = nullptr;
    UiElement* stat_value_ = nullptr;
    UiElement* path_ = nullptr;
    std::vector<std::string> title_lines_;
    float title_dp_ = 44.0f;
    float glyph_dp_ = 240.0f;
    bool phone_ = false;
};

}  // namespace velkoran::gui::launcher
