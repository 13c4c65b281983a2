#pragma once

#include <cstdint>
#include <string_view>

#include "gui/painter.h"

namespace velkoran::gui {

// The interface's shared components drawn to the launcher's style rules: sizes in dp, colours from the
// painter's theme. Views lay them out (the rectangles) and keep their state (hover, focus, transitions);
// these only draw. The focus ring shows only while the painter's `focus_visible` is on (keys mode).

// What the user is doing with an element.
struct Interaction {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool disabled = false;
    // How far the hover and press transitions have gone, 0 to 1, for a view that animates them; below 0
    // they follow `hovered` and `pressed`.
    float hover_amount = -1.0f;
    float press_amount = -1.0f;
};

enum class ButtonKind { plain, primary, secondary, ghost, danger, danger_ghost };
enum class ButtonSize { normal, sm, lg };
enum class ButtonShape { label, icon, round };  // icon: square; round: a 44dp circle

struct ButtonSpec {
    ButtonKind kind = ButtonKind::plain;
    ButtonSize size = ButtonSize::normal;
    ButtonShape shape = ButtonShape::label;
    std::string_view label;
    std::string_view icon;        // SVG source, or empty
    bool danger_text = false;     // the pause menu writes its danger ghost in the danger colour
    float gap_dp = 8.0f;          // between icon and label (the pause menu's buttons: 10)
    float pressed_scale = 0.97f;  // the pause menu's buttons: 0.98
};

// Height, horizontal padding, font size and corner radius of a button size, in dp.
struct ButtonMetrics {
    float height_dp;
    float padding_dp;
    float font_dp;
    float radius_dp;
};
ButtonMetrics button_metrics(const Theme& tokens, ButtonSize size);
// The width the button wants, in pixels: padding, icon, gap and label, or the height for icon shapes.
float button_width(TextMeasure& measure, const ButtonSpec& spec);
void paint_button(Painter& painter, const UiRect& rect, const ButtonSpec& spec, const Interaction& state);
// Where a label button puts its icon and its label (`label_width_px` wide at most): centred together in
// the box. A part the button lacks is an empty rectangle.
struct ButtonParts {
    UiRect icon;
    UiRect label;
};
ButtonParts button_parts(const Theme& tokens, float dp_ratio, const UiRect& rect, const ButtonSpec& spec,
                         float label_width_px);

// A toggle, 48 by 28 dp from its top-left corner; `on_amount` runs from 0 (off) to 1 (on) so a view can
// animate the knob with a Tween.
inline constexpr float kSwitchWidthDp = 48.0f;
inline constexpr float kSwitchHeightDp = 28.0f;
void paint_switch(Painter& painter, float left, float top, float on_amount, const Interaction& state);

// A value stepper "‹ value ›": 38dp high, arrows 38dp wide, the value at least 140dp. `hovered_arrow` is
// -1 or 1 for the arrow under the pointer, 0 for none.
float choice_width(TextMeasure& measure, std::string_view value);
void paint_choice(Painter& painter, const UiRect& rect, std::string_view value, int hovered_arrow);

// Toasts: 0 plain, 1 ok (green border), 2 error (red border), as the launcher's toast kinds count.
enum class ToastKind : std::int32_t { plain = 0, ok = 1, error = 2 };
// The toast's size in pixels for its text, at most `max_width_px` wide (90% of the window).
UiRect toast_box(TextMeasure& measure, std::string_view text, float max_width_px);
void paint_toast(Painter& painter, const UiRect& rect, std::string_view text, ToastKind kind);

// A dialog's frame: large shadow, surface, strong border, the largest radius. The content is the view's.
void paint_dialog(Painter& painter, const UiRect& rect);

// A library tile's cover: the picture at `cover_source` cropped to fill, or the art gradient with the
// title's glyph when there is none or it cannot be loaded. Hovered (or focused in keys mode) it rises
// 4dp, grows 2% and casts the larger shadow. Answers whether the picture was drawn.
struct TileLook {
    Color from;
    Color to;
    std::string_view glyph;
    std::string_view cover_source;
    float glyph_size_dp = 150.0f;
    // How far the hover rise has gone, 0 to 1, for a view that animates it; below 0 it follows `state`.
    float lift = -1.0f;
    // Drawn as it stays, no look fading or moving it: its shadow need not be drawn where the cover hides it.
    bool settled = false;
};
bool paint_tile_cover(Painter& painter, const UiRect& cover, const TileLook& look, const Interaction& state);
// Where a tile cover is drawn at `amount` (0 to 1) of its hover rise: 4dp up and 2% larger at full lift.
UiRect lifted_cover(const UiRect& box, float amount, float dp_ratio);

}  // namespace velkoran::gui
