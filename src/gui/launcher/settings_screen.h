#pragma once

#include <string>
#include <vector>

#include "gui/launcher/view_kit.h"

namespace velkoran::gui::launcher {

// The settings screen, section#screen-settings: the top bar with the back button and the title, the
// section list, the active section's cards of setting rows (toggles and choices) or the about cards, and
// the footer with the unsaved-changes note, reset, cancel and save. At 960dp and below the section list
// shows icons only; at 640dp and below it becomes a scrolling strip above the rows, and the dirty note,
// reset, the section titles and the back button's label hide.
class SettingsScreen {
  public:
    static constexpr const char* kHints = "↑↓:Выбор|←→:Значение|Enter:Изменить|Esc:Назад";

    void layout(ViewKit& kit, const UiRect& app);
    void paint(ViewKit& kit, Painter& p, double shown_s);

    UiElement* screen() const { return screen_; }
    UiElement* footer() const { return footer_; }

  private:
    struct NavSlot {
        UiElement* item = nullptr;
        UiElement* icon = nullptr;
        UiElement* label = nullptr;
        std::size_t section = 0;
    };
    struct RowSlot {
        UiElement* row = nullptr;
        UiElement* label = nullptr;
        UiElement* control = nullptr;
        UiElement* left_arrow = nullptr;  // choices only
        UiElement* right_arrow = nullptr;
        std::size_t setting = 0;  // into the row table
        std::vector<std::string> desc_lines;
        float desc_top = 0.0f;
        bool last_in_card = false;
    };

    static UiRect page_column(ViewKit& kit, const UiRect& app);
    float layout_topbar(ViewKit& kit, const UiRect& app);
    void layout_nav(ViewKit& kit, const UiRect& box, bool strip);
    float layout_section(ViewKit& kit, std::size_t section, float left, float right, float top);
    float layout_rows(ViewKit& kit, std::size_t section, float left, float right, float top);
    float layout_about(ViewKit& kit, float left, float right, float top);
    void layout_footer(ViewKit& kit, const UiRect& app, float top);
    void paint_rows(ViewKit& kit, Painter& p);
    void paint_about(ViewKit& kit, Painter& p);
    void paint_footer(ViewKit& kit, Painter& p);

    UiElement* screen_ = nullptr;
    ButtonView back_;
    UiElement* title_ = nullptr;
    UiElement* nav_ = nullptr;
    UiElement* panel_ = nullptr;
    UiElement* section_title_ = nullptr;  // of the active section
    std::vector<NavSlot> nav_items_;
    std::vector<UiElement*> cards_;  // of the active section
    std::vector<RowSlot> rows_;      // of the active section
    // About.
    UiElement* about_logo_ = nullptr;
    UiElement* about_name_ = nullptr;
    UiElement* about_version_ = nullptr;
    UiElement* about_text_ = nullptr;
    UiElement* site_row_ = nullptr;
    UiElement* site_host_ = nullptr;
    UiElement* platform_row_ = nullptr;
    std::vector<std::string> about_lines_;
    // Footer.
    UiElement* footer_ = nullptr;
    UiElement* dirty_ = nullptr;
    ButtonView reset_;
    ButtonView cancel_;
    ButtonView save_;
    bool tablet_ = false;
    bool phone_ = false;
    bool short_ = false;
};

}  // namespace velkoran::gui::launcher
