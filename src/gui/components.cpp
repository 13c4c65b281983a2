/*
 * Measures and paints the GUI's widgets from Theme tokens through Painter or TextMeasure: buttons,
 * a switch, a two-arrow choice, toasts, dialogs and tile covers. Button code runs in three steps
 * that share button_metrics. button_width sizes the box, and button_parts places the icon and
 * label inside it. paint_button blends the rest and hover colours by the hover amount, paints, and
 * applies the press scale. Painters that may adjust their whole drawing take a mark from
 * begin_look and pass it to end_look, so the adjustment covers everything drawn in between.
 */
#include "gui/components.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui {

namespace {

// The icon's edge in dp, used both when sizing a button and when placing its parts.
constexpr float kIconDp = 20.0f;

// One colour set per hover state. paint_button builds the rest and hovered sets and mixes them.
struct ButtonColors {
    Color fill;
    Color border;
    Color text;
    Color icon;
    float icon_opacity = 0.9f;
};

// Starts from the plain look; each kind overrides only what differs. Kinds not listed keep the
// defaults.
ButtonColors button_colors(const Theme& t, const ButtonSpec& spec, bool hovered) {
    ButtonColors c{t.surface_2, t.clear_2, t.text, t.icon, 0.9f};
    switch (spec.kind) {
        case ButtonKind::plain:
            c.fill = hovered ? t.surface_3 : t.surface_2;
            break;
        case ButtonKind::primary:
            c.fill = hovered ? t.accent_hi : t.accent;
            c.text = t.accent_ink;
            c.icon = t.icon_ink;
            c.icon_opacity = 0.85f;
            break;
        case ButtonKind::secondary:
            c.fill = hovered ? t.surface_3 : t.surface_2;
            c.border = hovered ? t.line_strong : t.line;
            break;
        case ButtonKind::ghost:
            // A hovered ghost button uses surface_3 in a light theme and surface_2 in a dark one;
            // at rest it uses clear_2.
            c.fill = hovered ? (t.kind == ThemeKind::light ? t.surface_3 : t.surface_2) : t.clear_2;
            break;
        case ButtonKind::danger:
            c.fill = hovered ? t.danger_hi : t.danger;
            c.text = kWhite;
            c.icon = kWhite;
            break;
        case ButtonKind::danger_ghost:
            c.fill = hovered ? t.danger_soft : t.clear;
            c.border = hovered ? t.danger : t.line;
            // danger_text has an effect only for danger_ghost buttons.
            if (spec.danger_text) {
                c.text = t.danger_text;
                c.icon = t.danger_text;
            }
            break;
    }
    return c;
}

}  // namespace

// The normal size is the fall-through, so a size value not listed also gets the normal metrics.
ButtonMetrics button_metrics(const Theme& tokens, ButtonSize size) {
    switch (size) {
        case ButtonSize::sm:
            return {34.0f, 12.0f, 13.0f, tokens.r_sm_dp};
        case ButtonSize::lg:
            return {52.0f, 26.0f, 16.0f, tokens.r_lg_dp};
        case ButtonSize::normal:
            break;
    }
    return {44.0f, 18.0f, 15.0f, tokens.r_md_dp};
}

// Returns pixels. Round buttons are 44dp square, and other non-label shapes are as wide as the
// size's height. A label button sums icon, gap, text width and two paddings, rounded up. Example
// at ratio 1, with an icon, gap 8, a 60-pixel label and padding P: ceil(88 + 2P).
float button_width(TextMeasure& painter, const ButtonSpec& spec) {
    // Heights, paddings and font sizes are the same in every theme; only the radii are tokens.
    const ButtonMetrics m = button_metrics(Theme::of(ThemeKind::dark, false), spec.size);
    if (spec.shape != ButtonShape::label)
        return painter.dp(spec.shape == ButtonShape::round ? 44.0f : m.height_dp);
    float content = spec.icon.empty() ? 0.0f : painter.dp(kIconDp);
    if (!spec.label.empty()) {
        if (!spec.icon.empty()) content += painter.dp(spec.gap_dp);
        content += painter.text_width({FontFace::inter_semibold, m.font_dp}, spec.label);
    }
    return std::ceil(content + painter.dp(2.0f * m.padding_dp));
}

// Centres the icon-and-label block horizontally, and limits the label to the room left after the
// icon and gap. Example: a 200-pixel rect with 18dp padding at ratio 1 gives an inner width of
// 164. An icon, an 8-pixel gap and a 100-pixel label make 128, so x starts 36 pixels in.
ButtonParts button_parts(const Theme& tokens, float dp_ratio, const UiRect& rect, const ButtonSpec& spec,
                         float label_width_px) {
    const ButtonMetrics m = button_metrics(tokens, spec.size);
    const float icon = kIconDp * dp_ratio;
    const float gap = spec.gap_dp * dp_ratio;
    const float inner = rect.width() - 2.0f * m.padding_dp * dp_ratio;
    const bool has_icon = !spec.icon.empty();
    const bool has_label = !spec.label.empty() && spec.shape == ButtonShape::label;
    const float label_room = std::max(0.0f, inner - (has_icon ? icon + gap : 0.0f));
    // A negative measured width clamps to 0; a label wider than the room is cut to the room.
    const float label_width = has_label ? std::clamp(label_width_px, 0.0f, label_room) : 0.0f;
    const float content = (has_icon ? icon : 0.0f) + (has_icon && has_label ? gap : 0.0f) + label_width;
    float x = rect.left + (rect.width() - content) * 0.5f;
    const float middle = (rect.top + rect.bottom) * 0.5f;
    ButtonParts parts;
    if (has_icon) {
        // The icon is centred vertically, and the label box takes the rect's full height.
        parts.icon = {x, middle - icon * 0.5f, x + icon, middle + icon * 0.5f};
        x += icon + gap;
    }
    if (has_label) parts.label = {x, rect.top, x + label_width, rect.bottom};
    return parts;
}

void paint_button(Painter& painter, const UiRect& rect, const ButtonSpec& spec, const Interaction& state) {
    const Theme& t = painter.theme();
    const ButtonMetrics m = button_metrics(t, spec.size);
    const float radius = spec.shape == ButtonShape::round ? t.r_pill_dp : m.radius_dp;
    // A negative amount means no animated value was given, so the boolean decides. A disabled
    // button gets 0 for both hover and press, so it has no glow and no press scale.
    const float hover =
        state.disabled ? 0.0f
                       : (state.hover_amount >= 0.0f ? state.hover_amount : (state.hovered ? 1.0f : 0.0f));
    const float press =
        state.disabled ? 0.0f
                       : (state.press_amount >= 0.0f ? state.press_amount : (state.pressed ? 1.0f : 0.0f));
    // Mixing both sets lets the hover animate smoothly; at hover 0.5, every colour is halfway
    // between rest and hovered.
    const ButtonColors rest = button_colors(t, spec, false);
    const ButtonColors hovered = button_colors(t, spec, true);
    // A button that does nothing now is grey with text that stays readable (4.5:1), not its own look faded:
    // a faded primary button put pale text on a pale accent.
    const ButtonColors c =
        state.disabled
            ? ButtonColors{t.surface_3, t.line_strong, t.text_dim, t.text_dim, rest.icon_opacity}
            : ButtonColors{mix(rest.fill, hovered.fill, hover), mix(rest.border, hovered.border, hover),
                           mix(rest.text, hovered.text, hover), mix(rest.icon, hovered.icon, hover),
                           rest.icon_opacity};

    const DrawMark start = painter.begin_look();
    if (state.focused && painter.focus_visible()) painter.focus_ring(rect, radius);
    // The glow is drawn only on primary buttons, faded by the hover amount.
    if (spec.kind == ButtonKind::primary && hover > 0.0f)
        painter.shadow(rect, radius, {0.0f, 6.0f, 20.0f, t.accent_glow.faded(hover)});
    painter.fill(rect, radius, c.fill);
    painter.stroke(rect, radius, 1.0f, c.border);

    const TextStyle label_style{FontFace::inter_semibold, m.font_dp};
    const bool has_label = !spec.label.empty() && spec.shape == ButtonShape::label;
    // Measured with the same style button_width uses, then handed to button_parts, which clamps it
    // to the room available.
    const float label_width = has_label ? painter.text_width(label_style, spec.label) : 0.0f;
    const ButtonParts parts = button_parts(t, painter.dp_ratio(), rect, spec, label_width);
    if (!spec.icon.empty()) painter.icon(spec.icon, parts.icon, c.icon.faded(c.icon_opacity));
    if (has_label) painter.text_in_box(label_style, parts.label, Align::start, c.text, spec.label);

    // Example: a pressed_scale of 0.96 at press 0.5 gives 0.98. end_look is called only when the
    // scale differs from 1.
    const float scale = 1.0f + (spec.pressed_scale - 1.0f) * press;
    if (scale != 1.0f) painter.end_look(start, {1.0f, 0.0f, scale}, rect);
}

void paint_switch(Painter& painter, float left, float top, float on_amount, const Interaction& state) {
    const Theme& t = painter.theme();
    // The amount is clamped, so an animation that overshoots still mixes within the off and on
    // colours.
    const float on = std::clamp(on_amount, 0.0f, 1.0f);
    const UiRect box{left, top, left + painter.dp(kSwitchWidthDp), top + painter.dp(kSwitchHeightDp)};
    const DrawMark start = painter.begin_look();
    painter.fill(box, t.r_pill_dp, mix(t.surface_3, t.accent, on));
    painter.stroke(box, t.r_pill_dp, 1.0f, mix(t.line_strong, t.accent, on));
    // The knob sits 3dp inside the 1dp border and travels 20dp.
    const float knob_left = left + painter.dp(4.0f + 20.0f * on);
    const float knob_top = top + painter.dp(4.0f);
    painter.fill({knob_left, knob_top, knob_left + painter.dp(20.0f), knob_top + painter.dp(20.0f)},
                 t.r_pill_dp, mix(t.text_dim, kWhite, on));
    // Only a disabled switch is adjusted after drawing.
    if (state.disabled) painter.end_look(start, {0.4f, 0.0f, 1.0f}, box);
}

// Two 38dp arrow areas and two 1dp borders surround a value at least 140dp wide, rounded up.
// Example at ratio 1 with a 100-pixel value: ceil(78 + 140) = 218.
float choice_width(TextMeasure& painter, std::string_view value) {
    const float value_width =
        std::max(painter.dp(140.0f), painter.text_width({FontFace::inter_semibold, 14.0f}, value));
    return std::ceil(painter.dp(2.0f + 2.0f * 38.0f) + value_width);
}

void paint_choice(Painter& painter, const UiRect& rect, std::string_view value, int hovered_arrow) {
    const Theme& t = painter.theme();
    painter.fill(rect, t.r_pill_dp, t.surface_2);
    painter.stroke(rect, t.r_pill_dp, 1.0f, t.line);
    const float border = painter.dp(1.0f);
    const float arrow = painter.dp(38.0f);
    const TextStyle arrow_style{FontFace::inter_regular, 22.0f, 32.0f / 22.0f};
    const UiRect left_arrow{rect.left + border, rect.top, rect.left + border + arrow, rect.bottom};
    const UiRect right_arrow{rect.right - border - arrow, rect.top, rect.right - border, rect.bottom};
    // A negative hovered_arrow highlights the left arrow, a positive one the right arrow, and 0
    // highlights neither.
    painter.text_in_box(arrow_style, left_arrow, Align::center,
                        hovered_arrow < 0 ? t.accent_text : t.text_dim, "\xE2\x80\xB9");
    painter.text_in_box(arrow_style, right_arrow, Align::center,
                        hovered_arrow > 0 ? t.accent_text : t.text_dim, "\xE2\x80\xBA");
    painter.text_in_box({FontFace::inter_semibold, 14.0f},
                        {left_arrow.right, rect.top, right_arrow.left, rect.bottom}, Align::center, t.text,
                        value);
}

// The box sits at the origin for the caller to place. Its width adds 1dp borders and 18dp insets
// on each side to the text, and is capped at max_width_px. Both sides are rounded up.
UiRect toast_box(TextMeasure& painter, std::string_view text, float max_width_px) {
    const TextStyle style{FontFace::inter_regular, 14.0f};
    const float width = painter.text_width(style, text) + painter.dp(2.0f + 36.0f);
    const float height = painter.line_height(style) + painter.dp(2.0f + 24.0f);
    return {0.0f, 0.0f, std::ceil(std::min(width, max_width_px)), std::ceil(height)};
}

void paint_toast(Painter& painter, const UiRect& rect, std::string_view text, ToastKind kind) {
    const Theme& t = painter.theme();
    Color border = t.line_strong;
    // Kinds other than ok and error keep the line_strong border.
    if (kind == ToastKind::ok) border = t.ok;
    if (kind == ToastKind::error) border = t.danger;
    painter.shadow(rect, t.r_md_dp, t.shadow);
    painter.fill(rect, t.r_md_dp, t.surface_3);
    painter.stroke(rect, t.r_md_dp, 1.0f, border);
    // The 19dp inset on each side matches the 38dp that toast_box adds to the text width.
    const float inset_x = painter.dp(1.0f + 18.0f);
    painter.text_in_box({FontFace::inter_regular, 14.0f},
                        {rect.left + inset_x, rect.top, rect.right - inset_x, rect.bottom}, Align::start,
                        t.text, text);
}

void paint_dialog(Painter& painter, const UiRect& rect) {
    const Theme& t = painter.theme();
    painter.shadow(rect, t.r_xl_dp, t.shadow_lg);
    painter.fill(rect, t.r_xl_dp, t.surface);
    painter.stroke(rect, t.r_xl_dp, 1.0f, t.line_strong);
}

// Grows the box about its centre by up to 2% and raises it by up to 4dp, both scaled by amount.
// Example: a 100 × 150 box at amount 1 and ratio 1 becomes 102 × 153, with its centre 4 pixels
// higher.
UiRect lifted_cover(const UiRect& box, float amount, float dp_ratio) {
    const float scale = 1.0f + 0.02f * amount;
    const float cx = (box.left + box.right) * 0.5f;
    const float cy = (box.top + box.bottom) * 0.5f - 4.0f * dp_ratio * amount;
    const float hw = box.width() * 0.5f * scale;
    const float hh = box.height() * 0.5f * scale;
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

bool paint_tile_cover(Painter& painter, const UiRect& cover, const TileLook& look, const Interaction& state) {
    const Theme& t = painter.theme();
    const bool ring = state.focused && painter.focus_visible();
    // A given lift of 0 or more is capped at 1. A negative lift means full lift while the tile is
    // hovered or shows its focus ring, and none otherwise.
    const float amount =
        look.lift >= 0.0f ? std::min(look.lift, 1.0f) : (state.hovered || ring ? 1.0f : 0.0f);
    const UiRect box = lifted_cover(cover, amount, painter.dp_ratio());
    // The focus ring replaces the shadow. The larger shadow is used once the lift passes 0.5.
    if (ring) {
        painter.focus_ring(box, t.r_lg_dp);
    } else {
        const Shadow& shadow = amount > 0.5f ? t.shadow : t.shadow_sm;
        if (look.settled && t.surface_2.a == 255) {
            painter.shadow_under(box, t.r_lg_dp, shadow);
        } else {
            painter.shadow(box, t.r_lg_dp, shadow);
        }
    }
    // The art, of opaque colours, hides the backing but for its edge; a cover picture may let it show.
    if (look.settled && look.cover_source.empty() && look.from.a == 255 && look.to.a == 255) {
        painter.fill_under(box, t.r_lg_dp, t.surface_2);
    } else {
        painter.fill(box, t.r_lg_dp, t.surface_2);
    }
    // Returns whether a cover picture was drawn. When there is none, or it fails, the gradient art
    // and glyph are drawn instead.
    const bool picture = !look.cover_source.empty() && painter.cover(look.cover_source, box, t.r_lg_dp);
    if (!picture) {
        painter.tile_art(box, t.r_lg_dp, look.from, look.to);
        if (!look.glyph.empty()) {
            const TextStyle glyph{FontFace::inter_extrabold, look.glyph_size_dp, 1.0f};
            // The glyph is clipped to the box, placed 8% of the width from the left with its line
            // height above the bottom.
            painter.push_clip(box);
            painter.text(glyph, box.left + box.width() * 0.08f, box.bottom - painter.line_height(glyph),
                         kCoverGlyph, look.glyph);
            painter.pop_clip();
        }
    }
    return picture;
}

}  // namespace velkoran::gui
