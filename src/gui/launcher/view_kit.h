#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/components.h"
#include "gui/launcher/launcher_model.h"
#include "gui/painter.h"
#include "gui/text_field.h"
#include "gui/theme.h"
#include "gui/ui_tree.h"

namespace velkoran::gui {
class GuiHost;
class TextureCache;
}  // namespace velkoran::gui

namespace velkoran::gui::launcher {

// The document events a data event can be bound to, as the markup's `data-event-*` attributes name them.
enum class DomEvent { click, dblclick, change, focus, blur };

// One data event bound on one element for the current layout: the element, the document event, the
// handler's name and the arguments of its expression.
struct EventBinding {
    std::uint64_t serial = 0;
    DomEvent kind = DomEvent::click;
    std::string event;
    std::vector<EventArg> args;
};

// Up to `max_lines` lines of `text` broken at spaces (a word longer than a line is broken between its
// characters); when the text does not fit, the last line ends with "…".
std::vector<std::string> wrap_text(TextMeasure& measure, const TextStyle& style, std::string_view text,
                                   float max_width_px, int max_lines);

// The cover pictures of the views, read and decoded lazily on the texture cache's reader thread: at most
// one new cover is uploaded per pass, and only the pictures drawn lately keep their textures (the library
// grid draws the tiles on screen and a margin around them).
class CoverTextures {
  public:
    explicit CoverTextures(TextureCache& textures) : textures_(textures) {}
    ~CoverTextures();
    CoverTextures(const CoverTextures&) = delete;
    CoverTextures& operator=(const CoverTextures&) = delete;

    // A new paint: one upload allowed again.
    void begin_paint();
    // Whether the picture can be drawn now: loaded (or failed) before, or its decoding done and uploaded
    // now when this paint still may upload (`always` uploads regardless: the one cover of the game page).
    // False: draw the tile art for now; `waiting` then asks for another paint.
    bool ready(const std::string& source, bool always = false);
    // Ends the paint; with `sweep`, the textures of covers this paint did not use are released (a cover
    // that failed stays failed).
    void end_paint(bool sweep);
    // Releases the texture of a source that will not be drawn again (an older version of a cover).
    void release(const std::string& source);
    bool waiting() const { return waiting_; }
    std::size_t kept() const { return kept_.size(); }

  private:
    // Releases the texture of a cover no longer drawn.
    void let_go(const std::string& source);

    TextureCache& textures_;
    std::set<std::string, std::less<>> kept_;
    std::set<std::string, std::less<>> used_;
    int decodes_left_ = 1;
    bool waiting_ = false;
};

class ViewKit;

// A button of the launcher document as its views declare and draw it: the element and its look. The
// look may name a model text, which lives as long as the layout it was declared in.
struct ButtonView {
    UiElement* element = nullptr;
    ButtonSpec spec;

    // In its state (hover, press, focus, class "disabled"); nothing while it is not displayed.
    void paint(const ViewKit& kit, Painter& p) const;
};

// The cancel button of the dialogs and the settings footer.
inline constexpr ButtonSpec kCancelButton{
    ButtonKind::secondary, ButtonSize::normal, ButtonShape::label, "Отмена", {}};

// Rectangles for boxes of these widths side by side, `gap_px` apart, the last ending at `right_px`; left
// to right.
std::vector<UiRect> row_from_right(std::initializer_list<float> widths_px, float right_px, float top_px,
                                   float height_px, float gap_px);

// What every view of the launcher document works with. During a layout pass: the tree it declares into,
// the model it shows, text measurement at the tree's dp ratio, the media rules at the tree's size, the
// input mode of the body, and the data events it binds. During a paint: the elements' states and the
// shared drawing of fields and scroll bars.
class ViewKit {
  public:
    ViewKit(UiTree& document, LauncherModel& model, GuiHost& host);

    UiTree& tree;
    LauncherModel& model;
    GuiHost& host;
    CoverTextures covers;

    // Starts a layout pass: measurement, breakpoints and modes from the tree; no bindings yet.
    void begin_layout();

    TextMeasure& measure() { return measure_; }
    float dp(float length_dp) const { return measure_.dp(length_dp); }
    float width_dp() const;
    float height_dp() const;
    const Breakpoints& breakpoints() const { return breakpoints_; }
    bool keys_mode() const { return keys_; }
    bool touch_mode() const { return touch_; }

    // Sets the rectangle, or an empty one for an element that is not displayed with its ancestors.
    static void place(UiElement& element, const UiRect& rect);

    // Declares a button at `rect`: button#id with the markup's classes, an svg.icon when its look has an
    // icon and a span.btn-label when it shows a label, its click bound to `event` when one is named.
    ButtonView button(std::string_view id, std::string_view classes, const ButtonSpec& spec,
                      const UiRect& rect, std::string_view event, std::vector<EventArg> args = {});
    // Opens a modal of the document over `area`: div#id.modal, hidden until the router shows it, with the
    // key hints the bar shows for it. The caller declares its dialog and closes it.
    UiElement& open_modal(std::string_view id, std::string_view hints, const UiRect& area);
    // Draws an open modal: the scrim, the dialog's frame (with its shadow unless `flat`: a dialog as tall as
    // the window would cast it outside), then `content`; the scrim fades in and the dialog pops up.
    static void paint_modal(Painter& p, const UiElement& modal, const UiRect& dialog, double shown_s,
                            bool flat, const std::function<void()>& content);
    void bind(UiElement& element, DomEvent kind, std::string_view event, std::vector<EventArg> args = {});
    const std::vector<EventBinding>& bindings() const { return bindings_; }

    // The editing state of the text input with that id, made on first use.
    TextField& field(const std::string& input_id);
    TextField* find_field(std::string_view input_id);

    // Hover, press and focus of an element as the components draw them.
    Interaction state(const UiElement& element) const;

    // A vertical scroll bar for a scroll container whose content is taller than it: 6dp wide, inside the
    // 10dp gutter on its right.
    void paint_scrollbar(Painter& p, const UiElement& container) const;
    // The text field of that input (its text or its placeholder) left-aligned in `box`, scrolled so the
    // caret stays in view; the caret and the selection are drawn while the field has focus.
    void paint_field(Painter& p, const UiRect& box, std::string_view input_id, const TextStyle& style,
                     std::string_view placeholder, bool focused, Color caret);
    // The caret position in that field's text nearest to `x_px`, as the field was last drawn; none for a
    // field not drawn yet.
    std::optional<std::size_t> field_offset_at(std::string_view input_id, float x_px);

  private:
    TextMeasure measure_;
    Breakpoints breakpoints_;
    bool keys_ = false;
    bool touch_ = false;
    std::vector<EventBinding> bindings_;
    std::map<std::string, TextField, std::less<>> fields_;
    // Where each field's text was last drawn, for the pointer.
    struct FieldPlace {
        float left_px = 0.0f;  // where the text's first byte sits (scrolled)
        TextStyle style;
    };
    std::map<std::string, FieldPlace, std::less<>> field_places_;
};

// A model colour written 0xRRGGBB, opaque.
inline Color from_rgb(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
}

// Rectangle helpers in pixels.
inline UiRect rect_xywh(float x, float y, float w, float h) {
    return {x, y, x + w, y + h};
}
inline bool overlaps(const UiRect& a, const UiRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A long list declares only the items [first, last) on screen and, off it, the pinned ones [from, to)
// the keys go on from: each range once, in document order, so Tab goes from item to item as they stand.
template <typename Declare>
void declare_shown_and_pinned(std::size_t first, std::size_t last, std::size_t from, std::size_t to,
                              Declare&& declare) {
    if (to < first) {
        declare(from, to);
        declare(first, last);
    } else if (from > last) {
        declare(first, last);
        declare(from, to);
    } else {
        declare(std::min(from, first), std::max(to, last));
    }
}

}  // namespace velkoran::gui::launcher
