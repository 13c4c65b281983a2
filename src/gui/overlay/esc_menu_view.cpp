/*
 * Lays out and paints the pause menu's page. `measure` caches each label's width in dp from the
 * painter's fonts. `layout` computes the panel's geometry from the dp constants, declares the
 * elements into the tree between `begin_frame` and `end_frame`, and keeps the logo, title and hint
 * rectangles for painting. `paint` reads the panel and button rectangles back from the tree and
 * the rest from those members. So `layout` must run before `paint`, and `measure` before `layout`
 * if the icons are to sit beside real label widths.
 */
#include "gui/overlay/esc_menu_view.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui {

namespace {

// The overlay's style rules, in dp.
constexpr float kBodyPaddingDp = 24.0f;
constexpr float kPanelMaxWidthDp = 380.0f;
constexpr float kPanelPaddingDp = 24.0f;
constexpr float kBorderDp = 1.0f;
constexpr float kLogoDp = 44.0f;
constexpr float kHeadGapDp = 14.0f;
constexpr float kHeadMarginDp = 20.0f;
constexpr float kSubMarginDp = 2.0f;
constexpr float kButtonHeightDp = 48.0f;
constexpr float kButtonGapDp = 10.0f;
constexpr float kIconGapDp = 10.0f;
constexpr float kPressedScale = 0.98f;

constexpr TextStyle kTitleStyle{FontFace::inter_bold, 22.0f};
constexpr TextStyle kHintStyle{FontFace::inter_regular, 13.0f};
constexpr TextStyle kLabelStyle{FontFace::inter_semibold, 15.0f};

// Each edge is rounded to a whole pixel on its own: left 12.5 and right 99.4 become 13 and 99.
// Neighbouring boxes that share an edge value therefore still meet.
UiRect snapped(float left, float top, float right, float bottom) {
    return {std::round(left), std::round(top), std::round(right), std::round(bottom)};
}

// Both `layout` (through `button_parts`) and `paint` (through `paint_button`) build their spec
// here. The icon and label rectangles in the tree then match what is drawn.
ButtonSpec spec_of(const EscMenuButton& button) {
    ButtonSpec spec;
    spec.kind = button.kind;
    spec.label = button.label;
    spec.icon = button.icon;
    spec.danger_text = true;
    spec.gap_dp = kIconGapDp;
    spec.pressed_scale = kPressedScale;
    return spec;
}

}  // namespace

// The width is stored in dp so a later `layout` at another ratio can scale it. A label 150 px wide
// at ratio 1.5 is kept as 100 dp.
void EscMenuView::measure(Painter& painter) {
    for (std::size_t i = 0; i < kEscMenuButtons.size(); ++i)
        label_width_dp_[i] = painter.text_width(kLabelStyle, kEscMenuButtons[i].label) / painter.dp_ratio();
}

void EscMenuView::layout(UiTree& tree, int width_px, int height_px, float dp_ratio) {
    // A zero or negative ratio falls back to 1, so the page never collapses to nothing. Negative
    // sizes count as 0 for the geometry, though the tree is still given the raw values.
    const float dp = dp_ratio > 0.0f ? dp_ratio : 1.0f;
    const float width = static_cast<float>(std::max(width_px, 0));
    const float height = static_cast<float>(std::max(height_px, 0));
    tree.set_dimensions(width_px, height_px);
    tree.set_dp_ratio(dp);

    // The body centres the panel in its padded box; a window too short for it lets it overflow both
    // edges alike.
    const float title_height = kTitleStyle.size_dp * kTitleStyle.line_height;
    const float hint_height = kHintStyle.size_dp * kHintStyle.line_height;
    const float head_height = std::max(kLogoDp, title_height + kSubMarginDp + hint_height);
    // With the four buttons this is 48·4 + 10·3 = 222 dp.
    const float menu_height =
        kButtonHeightDp * kEscMenuButtons.size() + kButtonGapDp * (kEscMenuButtons.size() - 1);
    const float inset_dp = kBorderDp + kPanelPaddingDp;
    // The panel is 380 dp wide but leaves 24 dp of body padding on each side. At ratio 1, a 1280
    // px window gives 380, a 300 px window gives 252, and a 40 px window gives max(0, −8) = 0.
    const float panel_w = std::max(0.0f, std::min(kPanelMaxWidthDp * dp, width - 2.0f * kBodyPaddingDp * dp));
    const float panel_h = (2.0f * inset_dp + head_height + kHeadMarginDp + menu_height) * dp;
    // When the panel is taller than the window, `panel_top` goes negative by half the excess, so
    // the panel overflows top and bottom alike.
    const float panel_left = std::floor((width - panel_w) * 0.5f);
    const float panel_top = std::floor((height - panel_h) * 0.5f);
    const float inner_left = panel_left + inset_dp * dp;
    const float inner_right = panel_left + panel_w - inset_dp * dp;
    const float head_top = panel_top + inset_dp * dp;

    tree.begin_frame();
    UiElement& panel = tree.open("div", "panel", "dialog");
    panel.set_rect(snapped(panel_left, panel_top, panel_left + panel_w, panel_top + panel_h));

    UiElement& head = tree.open("div", {}, "dialog-head");
    head.set_rect(snapped(inner_left, head_top, inner_right, head_top + head_height * dp));
    // The logo is centred vertically in the head, which is at least as tall as the logo.
    const float logo_top = head_top + (head_height - kLogoDp) * 0.5f * dp;
    logo_ = snapped(inner_left, logo_top, inner_left + kLogoDp * dp, logo_top + kLogoDp * dp);
    tree.add("svg", {}, "logo").set_rect(logo_);
    const float text_left = inner_left + (kLogoDp + kHeadGapDp) * dp;
    UiElement& text = tree.open("div", {}, "dialog-head-text");
    text.set_rect(snapped(text_left, head_top, inner_right, head_top + head_height * dp));
    title_ = snapped(text_left, head_top, inner_right, head_top + title_height * dp);
    tree.add("h1", {}, "dialog-title").set_rect(title_);
    const float hint_top = head_top + (title_height + kSubMarginDp) * dp;
    hint_ = snapped(text_left, hint_top, inner_right, hint_top + hint_height * dp);
    tree.add("div", {}, "dialog-sub").set_rect(hint_);
    tree.close();  // dialog-head-text
    tree.close();  // dialog-head

    const float menu_top = head_top + (head_height + kHeadMarginDp) * dp;
    UiElement& menu = tree.open("div", {}, "menu");
    menu.set_rect(snapped(inner_left, menu_top, inner_right, menu_top + menu_height * dp));
    const Theme& tokens =
        Theme::of(ThemeKind::dark, false);  // the buttons' sizes are the same in every theme
    for (std::size_t i = 0; i < kEscMenuButtons.size(); ++i) {
        const EscMenuButton& button = kEscMenuButtons[i];
        // Buttons are 58 dp apart. At ratio 1 the third button (i = 2) starts 116 px below
        // `menu_top`.
        const float top = menu_top + (kButtonHeightDp + kButtonGapDp) * static_cast<float>(i) * dp;
        UiElement& element = tree.open("button", button.id, button.classes);
        element.set_rect(snapped(inner_left, top, inner_right, top + kButtonHeightDp * dp));
        // The cached dp width is scaled back to pixels here. It is 0 until `measure` has run.
        const ButtonParts parts =
            button_parts(tokens, dp, element.rect(), spec_of(button), label_width_dp_[i] * dp);
        tree.add("svg", {}, "icon").set_rect(parts.icon);
        tree.add("span").set_rect(parts.label);
        tree.close();
    }
    tree.close();  // menu
    tree.close();  // panel
    tree.end_frame();
}

// The scrim covers the whole tree body before anything else, so it lies under the panel.
void EscMenuView::paint(Painter& painter, const UiTree& tree, std::string_view hint) {
    const Theme& t = painter.theme();
    const double now_s = painter.time_s();
    painter.scrim(tree.body().rect());

    const UiElement* panel = tree.get_element_by_id("panel");
    // With no panel element in the tree, only the scrim is drawn.
    if (panel == nullptr) return;
    paint_dialog(painter, panel->rect());
    painter.drawing("launcher/icons/logo.svg", logo_);
    painter.text_in_box(kTitleStyle, title_, Align::start, t.text, kEscMenuTitle);
    painter.text_in_box(kHintStyle, hint_, Align::start, t.text_dim, hint);

    const UiElement* pressed = tree.pressed();
    for (std::size_t i = 0; i < kEscMenuButtons.size(); ++i) {
        const UiElement* element = tree.get_element_by_id(kEscMenuButtons[i].id);
        if (element == nullptr) continue;
        Interaction state;
        state.hovered = element->is_hovered();
        // `contains` also counts a press that landed on the button's icon or span.
        state.pressed = element->contains(pressed);
        state.focused = element->is_focused();
        // Each tween is given a new target of 1 or 0 every frame and eased over the theme's fast
        // time. The value read at `now_s` is what fades the hover and press looks.
        hover_[i].set(state.hovered ? 1.0f : 0.0f, now_s, t.t_fast_s);
        press_[i].set(state.pressed ? 1.0f : 0.0f, now_s, t.t_fast_s);
        state.hover_amount = hover_[i].value(now_s);
        state.press_amount = press_[i].value(now_s);
        paint_button(painter, element->rect(), spec_of(kEscMenuButtons[i]), state);
    }
}

}  // namespace velkoran::gui
