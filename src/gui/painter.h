#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui_fonts.h"
#include "gui/theme.h"
#include "gui/tween.h"
#include "gui/ui_tree.h"

struct ImDrawList;
struct ImFont;

namespace velkoran::gui {

class GuiHost;
struct GuiTexture;

// How a view draws. Each frame it declares its UiTree (ids, classes, rectangles from its own layout in
// drawable pixels), then paints from back to front with the Painter that `GuiContext::begin_frame`
// gives: lengths of the style rules in dp through `painter.dp()`, colours from `painter.theme()`, the
// shared components of components.h, and these helpers for everything else. For example a card
// with a title and a dialog that pops in:
//
//     const Theme& t = p.theme();
//     p.shadow(card, t.r_lg_dp, t.shadow_sm);
//     p.fill(card, t.r_lg_dp, t.surface);
//     p.stroke(card, t.r_lg_dp, 1, t.line);
//     p.text_in_box({FontFace::inter_semibold, 15}, title_box, Align::start, t.text, title);
//     const DrawMark start = p.begin_look();
//     paint_dialog(p, dialog);
//     ...
//     p.end_look(start, pop(p.time_s() - opened_s, t.t_s), dialog);
//
// Transitions between states (a hover fill, a switch knob) keep a Tween per element in the view and
// draw with its value. The theme switch and the dp ratio are the context's; text asked for at a size
// or with characters the fonts lack shows a stand-in for one frame (`GuiContext::wants_redraw`).
//
// The free functions below work on any ImGui draw list in pixels. Rectangles are border boxes
// (UiRect), colours straight alpha. Borders are drawn inside the box, as style sheets draw them; radii
// are clamped to half the shorter side, so a huge radius gives a pill.

// Rounded rectangles.
void fill_rounded(ImDrawList& list, const UiRect& rect, float radius_px, Color color);
void stroke_rounded(ImDrawList& list, const UiRect& rect, float radius_px, float width_px, Color color);
// A rounded rectangle whose colour is worked out at the points of a mesh of spokes from the focus to
// the outline, each with a point where it crosses the ring around the focus: exact for colours linear
// along the spokes inside and outside the ring (a linear gradient under a cone-shaped highlight centred
// at the focus that is gone at the ring), close for any colour that changes slowly across the spokes.
// A focus outside the rectangle counts as its middle, with no ring.
using ShadeFunction = Color (*)(const void* context, float x, float y);
struct ShadeFocus {
    float x = 0.0f;
    float y = 0.0f;
    float ring_radius = 0.0f;  // 0: no ring
};
void fill_rounded_shaded(ImDrawList& list, const UiRect& rect, float radius_px, ShadeFunction shade,
                         const void* context, const ShadeFocus& focus);
// The tile art without a cover: a 135° linear gradient from `from` (top left) to `to` (bottom right)
// under a white radial highlight (#ffffff38 fading out at half the way to the farthest corner) centred
// at 78% across and 18% down.
void fill_tile_art(ImDrawList& list, const UiRect& rect, float radius_px, Color from, Color to);
// Top-to-bottom gradient through colour stops at fractions 0 to 1 of the height (the game page shade).
struct GradientStop {
    float at = 0.0f;
    Color color;
};
void fill_vertical_gradient(ImDrawList& list, const UiRect& rect, const GradientStop* stops, int count);

// An opaque rounded box drawn next, over what is drawn now.
struct OpaqueCover {
    UiRect rect;
    float radius_px = 0.0f;
};
// A box shadow approximated by layered translucent rounded rectangles across the blur (no real blur).
// What `cover` hides of it (none by default) is left open: every other pixel is the same.
void draw_shadow(ImDrawList& list, const UiRect& rect, float radius_px, const Shadow& shadow, float dp_ratio,
                 const OpaqueCover* cover = nullptr);
// The keys-mode focus ring: 2dp off the box, a 3dp ring of the focus colour and an accent glow 5dp wide
// around it.
void draw_focus_ring(ImDrawList& list, const UiRect& rect, float radius_px, const Theme& tokens,
                     float dp_ratio);

// Where a piece of the draw list starts, for `apply_look`.
struct DrawMark {
    int vertex_start = 0;
};
DrawMark mark(const ImDrawList& list);
// Applies an entrance look or a transition to everything drawn since `from`: alpha times `opacity`,
// moved down by `offset_y_px` and scaled by `scale` about `pivot` (clip rectangles stay).
void apply_look(ImDrawList& list, DrawMark from, float opacity, float offset_y_px, float scale, float pivot_x,
                float pivot_y);

// The sub-rectangle of a picture (as UV coordinates) that covers a box keeping the picture's aspect
// and centred, as background-size: cover crops it.
struct UvRect {
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
};
UvRect cover_crop(float picture_width, float picture_height, float box_width, float box_height);

// A text style: face and em size in dp, line height as a multiple of the size (1.4 for body text).
struct TextStyle {
    FontFace face = FontFace::inter_regular;
    float size_dp = 15.0f;
    float line_height = 1.4f;
};

enum class Align { start, center, end };

// A text as a frame drew it, for a look at what the frame shows (the contrast of every text on what lies
// under it): its colour and face, its size in pixels, and its box as far as the clipping showed it.
struct TracedText {
    std::string text;
    Color color;
    FontFace face = FontFace::inter_regular;
    float em_px = 0.0f;
    UiRect box;
};

// Text measurement at a dp ratio, with the answers a painter of that ratio gives: the views' layout passes
// measure with it outside a frame (font pointers stay valid until the next frame starts). Lengths given in
// dp are named so; everything else is in pixels.
class TextMeasure {
  public:
    TextMeasure(GuiFonts& fonts, float dp_ratio) : fonts_(&fonts), dp_ratio_(dp_ratio) {}

    float dp_ratio() const { return dp_ratio_; }
    // Density-independent pixels to pixels.
    float dp(float length_dp) const { return length_dp * dp_ratio_; }

    // `font` asks for the size (and the characters of `text`) so the next build has them.
    FontRef font(const TextStyle& style, std::string_view text = {});
    float text_width(const TextStyle& style, std::string_view text);
    // The line box height in pixels.
    float line_height(const TextStyle& style) const { return dp(style.size_dp * style.line_height); }
    // The longest start of `text` that fits `max_width_px` with "…" after it, or the whole text when it fits.
    std::string ellipsize(const TextStyle& style, std::string_view text, float max_width_px);

  private:
    GuiFonts* fonts_;
    float dp_ratio_;
};

// One frame of drawing for a view: the draw list, the theme in force, the dp ratio, the clock and the
// host's fonts and textures. Made by `GuiContext::begin_frame`; valid until `GuiContext::render`.
// Lengths given in dp are named so; everything else is in pixels.
class Painter : public TextMeasure {
  public:
    Painter(ImDrawList& list, GuiHost& host, const Theme& tokens, float dp_ratio, double time_s);

    ImDrawList& list() { return *list_; }
    GuiHost& host() { return *host_; }
    const Theme& theme() const { return *tokens_; }
    double time_s() const { return time_s_; }
    // Whether focused elements show their ring: keys mode only.
    bool focus_visible() const { return focus_visible_; }
    void set_focus_visible(bool on) { focus_visible_ = on; }

    // Shapes with radii and widths in dp.
    void fill(const UiRect& rect, float radius_dp, Color color);
    void stroke(const UiRect& rect, float radius_dp, float width_dp, Color color);
    void shadow(const UiRect& rect, float radius_dp, const Shadow& shadow);
    // The shadow, and the fill, of a box that something opaque covers next, as it stays (no look moves
    // or fades it): what the cover hides of them is not drawn, the rest is the same pixels.
    void shadow_under(const UiRect& rect, float radius_dp, const Shadow& shadow);
    void fill_under(const UiRect& rect, float radius_dp, Color color);
    void focus_ring(const UiRect& rect, float radius_dp);
    void tile_art(const UiRect& rect, float radius_dp, Color from, Color to);
    // The scrim over the whole context.
    void scrim(const UiRect& whole);

    // One line whose line box starts at (x, top).
    void text(const TextStyle& style, float x, float top, Color color, std::string_view text);
    // One line in a box: aligned horizontally, centred vertically, cut with "…" when it does not fit.
    // Answers whether it was cut.
    bool text_in_box(const TextStyle& style, const UiRect& box, Align align, Color color,
                     std::string_view text);

    // Pictures. `cover` draws the picture at `source` cropped to fill the box with rounded corners;
    // false (and nothing drawn) when it cannot be loaded.
    bool cover(std::string_view source, const UiRect& box, float radius_dp, float opacity = 1.0f);
    void image(const GuiTexture& texture, const UiRect& box, Color tint);
    // An SVG icon drawn as a mask in `color`, at whole pixels so its edges stay sharp.
    void icon(std::string_view source, const UiRect& box, Color color);
    // An SVG drawing in its own colours (the logo).
    void drawing(std::string_view source, const UiRect& box, float opacity = 1.0f);

    // Clipping, nested.
    void push_clip(const UiRect& rect);
    void pop_clip();

    // Everything drawn between `begin_look` and `end_look` gets the look (an entrance or a transition).
    DrawMark begin_look() const { return mark(*list_); }
    void end_look(DrawMark from, const EntranceLook& look, const UiRect& pivot_box);

    // The texts drawn from now on are noted there (the scrim takes back those it covers); none: nothing.
    void trace_texts(std::vector<TracedText>* into) { traced_ = into; }

  private:
    void draw_svg(std::string_view source, const UiRect& box, bool mask, Color tint);

    std::vector<TracedText>* traced_ = nullptr;
    ImDrawList* list_;
    GuiHost* host_;
    const Theme* tokens_;
    double time_s_;
    bool focus_visible_ = false;
};

}  // namespace velkoran::gui
