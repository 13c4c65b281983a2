#pragma once

#include <array>
#include <string_view>

#include "gui/components.h"
#include "gui/painter.h"
#include "gui/tween.h"
#include "gui/ui_tree.h"

namespace velkoran::gui {

// One button of the pause menu: its element id, its look and its text.
struct EscMenuButton {
    std::string_view id;
    std::string_view classes;
    ButtonKind kind;
    std::string_view icon;
    std::string_view label;
};

// In document order.
inline constexpr std::array<EscMenuButton, 4> kEscMenuButtons = {{
    {"resume", "btn btn-primary", ButtonKind::primary, "launcher/icons/play.svg", "Продолжить"},
    {"game-menu", "btn btn-secondary", ButtonKind::secondary, "launcher/icons/gamepad.svg", "Меню игры"},
    {"launcher", "btn btn-secondary", ButtonKind::secondary, "launcher/icons/back.svg", "В лаунчер"},
    {"quit", "btn btn-danger-ghost", ButtonKind::danger_ghost, "launcher/icons/close.svg", "Выход"},
}};

inline constexpr std::string_view kEscMenuTitle = "Пауза";
inline constexpr std::string_view kEscMenuHint = "Ctrl+F5 или Esc — продолжить игру";
// Opened by a game controller, the hint names its buttons: B goes back, or A where the two are swapped.
inline constexpr std::string_view kEscMenuPadHint = "Start или B — продолжить игру";
inline constexpr std::string_view kEscMenuSwappedPadHint = "Start или A — продолжить игру";

// The pause menu's page: the scrim over the whole game frame and, centred on it, the panel with the logo,
// the title, the hint and the four buttons, laid out and painted by the overlay's style rules (lengths in
// dp). `layout` declares the elements into the menu's tree with their rectangles, so pointer input finds
// the buttons (a click on a button's icon or label lands on the button); `paint` draws what was laid out.
class EscMenuView {
  public:
    // Declares the page for a context of `width_px` by `height_px` pixels at `dp_ratio`. The labels'
    // widths come from the last `measure` (none yet: the icons sit as if the labels were empty).
    void layout(UiTree& tree, int width_px, int height_px, float dp_ratio);
    // Takes the labels' widths from the painter's fonts.
    void measure(Painter& painter);
    // Draws the laid-out page; hover and press fade in and out over the fast transition time, from the
    // tree's hovered and pressed elements.
    void paint(Painter& painter, const UiTree& tree, std::string_view hint = kEscMenuHint);

  private:
    std::array<float, kEscMenuButtons.size()> label_width_dp_{};
    UiRect logo_;
    UiRect title_;
    UiRect hint_;
    std::array<Tween, kEscMenuButtons.size()> hover_;
    std::array<Tween, kEscMenuButtons.size()> press_;
};

}  // namespace velkoran::gui
