/*
 * Shared machinery for the launcher's views. wrap_text breaks text into measured lines.
 * CoverTextures tracks which cover textures each paint uses and rations uploads. ViewKit carries
 * the per-layout state: measurement at the tree's dp ratio, breakpoints, input mode and event
 * bindings, along with text-field editing state. begin_layout starts each pass and drops the
 * previous bindings; views then declare through button, open_modal, place and bind. paint_field
 * records where each field's text was drawn, so field_offset_at can later map a pointer x to a
 * caret offset.
 */
#include "gui/launcher/view_kit.h"

#include <algorithm>
#include <cmath>

#include "gui/gui_host.h"
#include "gui/texture_cache.h"
#include "gui/tween.h"
#include "platform/utf8.h"

namespace velkoran::gui::launcher {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The longest start of `text` (ending at a character boundary) that fits `width`; at least one character.
std::size_t fitting_prefix(TextMeasure& measure, const TextStyle& style, std::string_view text, float width) {
    // ends holds the byte offset after each character, so the search runs over character counts
    // and every candidate cut is a character boundary.
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < text.size();) {
        next_utf8(text, pos);
        ends.push_back(pos);
    }
    if (ends.empty()) return 0;
    // low starts at 1, so one character is returned even when it alone is wider than width.
    std::size_t low = 1;
    std::size_t high = ends.size();
    while (low < high) {
        // mid rounds up so low = mid always makes progress. With 5 characters, mid is first 3; a
        // fit sets low to 3, a miss sets high to 2.
        const std::size_t mid = (low + high + 1) / 2;
        if (measure.text_width(style, text.substr(0, ends[mid - 1])) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return ends[low - 1];
}

}  // namespace

std::vector<std::string> wrap_text(TextMeasure& measure, const TextStyle& style, std::string_view text,
                                   float max_width_px, int max_lines) {
    std::vector<std::string> lines;
    // Zero or fewer lines, or empty text, gives no lines.
    if (max_lines <= 0 || text.empty()) return lines;
    while (!text.empty() && static_cast<int>(lines.size()) < max_lines) {
        // Spaces left at a break are skipped, so no line after the first starts with one.
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (text.empty()) break;
        // On the last allowed line, or once the rest fits, the whole rest is handed to ellipsize
        // for the width and wrapping ends.
        if (static_cast<int>(lines.size()) == max_lines - 1 ||
            measure.text_width(style, text) <= max_width_px) {
            lines.push_back(measure.ellipsize(style, text, max_width_px));
            return lines;
        }
        // The last space inside the fitting start breaks the line; without one the word itself breaks.
        const std::size_t fits = fitting_prefix(measure, style, text, max_width_px);
        // One byte past the fit is included, so a space right after the fitting start can break
        // there. For "ab cd ef" with fits 5, the space at 5 gives "ab cd"; with fits 4, the space
        // at 2 gives "ab".
        std::size_t cut = text.substr(0, fits + 1).find_last_of(' ');
        if (cut == std::string_view::npos || cut == 0) cut = fits;
        std::string line(text.substr(0, cut));
        // Trailing spaces before the break are trimmed from the stored line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(std::move(line));
        text.remove_prefix(cut);
    }
    if (!text.empty() && !lines.empty()) {
        std::string& last = lines.back();
        last = measure.ellipsize(style, last + kEllipsis, max_width_px);
    }
    return lines;
}

// --- CoverTextures -------------------------------------------------------------------------------------

CoverTextures::~CoverTextures() {
    // Each kept cover is let go, so failed ones keep their failure record.
    for (const std::string& source : kept_)
        let_go(source);
    // Nobody will take them: the reader is not to go on decoding covers while a game runs.
    textures_.give_up_picture_loads();
}

// A cover that failed holds no texture: its failure stays with the textures, so a damaged cover scrolled
// past, or a library shown again after a game, is neither read nor logged again.
void CoverTextures::let_go(const std::string& source) {
    if (!textures_.failed_picture(source)) textures_.release(source);
}

void CoverTextures::begin_paint() {
    // One upload is allowed per paint; used_ is cleared here because end_paint sweeps against it.
    decodes_left_ = 1;
    waiting_ = false;
    used_.clear();
}

bool CoverTextures::ready(const std::string& source, bool always) {
    // An empty source is never ready and is not recorded as used.
    if (source.empty()) return false;
    // It is recorded as used before loading, so a cover still waiting is named in this paint too.
    used_.insert(source);
    if (textures_.has_picture(source)) {
        kept_.insert(source);
        return true;
    }
    // The cover is read and decoded off this thread; only its upload, at most one a paint, is done here.
    switch (textures_.load_picture(source, always || decodes_left_ > 0)) {
        case TextureCache::PictureLoad::taken:
            if (!always) --decodes_left_;
            break;
        case TextureCache::PictureLoad::there:
            break;
        case TextureCache::PictureLoad::waiting:
            // Not kept while waiting; the flag asks the caller for another paint.
            waiting_ = true;
            return false;
    }
    kept_.insert(source);
    return true;
}

void CoverTextures::end_paint(bool sweep) {
    // Without a sweep, covers unused this paint keep their textures.
    if (!sweep) return;
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (used_.contains(*it)) {
            ++it;
            continue;
        }
        let_go(*it);
        it = kept_.erase(it);
    }
}

void CoverTextures::release(const std::string& source) {
    // Dropped from kept_ too, so a later sweep or the destructor does not release it again.
    textures_.release(source);
    kept_.erase(source);
}

// --- buttons and modals --------------------------------------------------------------------------------

void ButtonView::paint(const ViewKit& kit, Painter& p) const {
    // An absent button, or one hidden with its ancestors, draws nothing.
    if (element == nullptr || !element->is_visible(true)) return;
    paint_button(p, element->rect(), spec, kit.state(*element));
}

std::vector<UiRect> row_from_right(std::initializer_list<float> widths_px, float right_px, float top_px,
                                   float height_px, float gap_px) {
    std::vector<UiRect> rects(widths_px.size());
    float right = right_px;
    std::size_t i = widths_px.size();
    // Widths are walked from the last, each box ending at the running right edge. With widths {80,
    // 100}, right 500 and gap 8, the boxes are 400–500 and 312–392.
    for (auto width = std::rbegin(widths_px); width != std::rend(widths_px); ++width) {
        rects[--i] = {right - *width, top_px, right, top_px + height_px};
        right -= *width + gap_px;
    }
    return rects;
}

ButtonView ViewKit::button(std::string_view id, std::string_view classes, const ButtonSpec& spec,
                           const UiRect& rect, std::string_view event, std::vector<EventArg> args) {
    // The button stays open until close, so the svg.icon and span.btn-label are declared as its
    // children.
    ButtonView view{&tree.open("button", id, classes), spec};
    if (!event.empty()) bind(*view.element, DomEvent::click, event, std::move(args));
    place(*view.element, rect);
    if (!spec.icon.empty()) tree.add("svg", "", "icon");
    if (spec.shape == ButtonShape::label && !spec.label.empty()) tree.add("span", "", "btn-label");
    tree.close();
    return view;
}

UiElement& ViewKit::open_modal(std::string_view id, std::string_view hints, const UiRect& area) {
    // Left open: the caller's dialog is declared inside it and the caller closes it.
    UiElement& modal = tree.open("div", id, "modal hidden");
    modal.set_attribute("data-hints", hints);
    place(modal, area);
    return modal;
}

void ViewKit::paint_modal(Painter& p, const UiElement& modal, const UiRect& dialog, double shown_s, bool flat,
                          const std::function<void()>& content) {
    const Theme& t = p.theme();
    // The scrim's mark is taken first and ended last, so its fade wraps the dialog's pop, and the
    // content drawn inside pops with the dialog.
    const DrawMark scrim = p.begin_look();
    p.scrim(modal.rect());
    const DrawMark start = p.begin_look();
    if (flat) {
        p.fill(dialog, t.r_xl_dp, t.surface);
        p.stroke(dialog, t.r_xl_dp, 1.0f, t.line_strong);
    } else {
        paint_dialog(p, dialog);
    }
    content();
    p.end_look(start, pop(shown_s, t.t_s), dialog);
    p.end_look(scrim, fade(shown_s, t.t_s), modal.rect());
}

// --- ViewKit -------------------------------------------------------------------------------------------

ViewKit::ViewKit(UiTree& document, LauncherModel& model_, GuiHost& host_)
    : tree(document), model(model_), host(host_), covers(host_.textures()), measure_(host_.fonts(), 1.0f) {}

void ViewKit::begin_layout() {
    // Rebuilt every pass at the tree's current dp ratio, so measurement follows ratio changes;
    // bindings are cleared so each layout binds anew.
    measure_ = TextMeasure(host.fonts(), tree.dp_ratio());
    breakpoints_ = Theme::breakpoints(width_dp(), height_dp());
    keys_ = tree.body().has_class("input-keys");
    touch_ = tree.body().has_class("input-touch");
    bindings_.clear();
}

float ViewKit::width_dp() const {
    // Pixels over the dp ratio; for example, 1920 px at ratio 2 is 960 dp.
    return static_cast<float>(tree.width()) / tree.dp_ratio();
}

float ViewKit::height_dp() const {
    return static_cast<float>(tree.height()) / tree.dp_ratio();
}

void ViewKit::place(UiElement& element, const UiRect& rect) {
    // An element hidden with its ancestors gets an empty rectangle, so it holds no area.
    element.set_rect(element.is_visible(true) ? rect : UiRect{});
}

void ViewKit::bind(UiElement& element, DomEvent kind, std::string_view event, std::vector<EventArg> args) {
    bindings_.push_back({element.serial(), kind, std::string(event), std::move(args)});
}

TextField& ViewKit::field(const std::string& input_id) {
    // operator[] makes a default field the first time an id is asked for.
    return fields_[input_id];
}

TextField* ViewKit::find_field(std::string_view input_id) {
    const auto it = fields_.find(input_id);
    return it != fields_.end() ? &it->second : nullptr;
}

Interaction ViewKit::state(const UiElement& element) const {
    Interaction s;
    s.hovered = element.is_hovered();
    // A press counts only while the pointer is still over the element, so a press dragged off it
    // draws unpressed.
    s.pressed = s.hovered && tree.pressed() != nullptr && element.contains(tree.pressed());
    s.focused = element.is_focused();
    s.disabled = element.has_class("disabled");
    return s;
}

void ViewKit::paint_scrollbar(Painter& p, const UiElement& container) const {
    const UiRect& view = container.rect();
    const float content = container.scroll_height();
    // No bar when the content is within half a pixel of the view's height, or when the view has no
    // height.
    if (content <= view.height() + 0.5f || view.height() <= 0.0f) return;
    const float track = view.height() - p.dp(4.0f);
    // The thumb is proportional, with 40dp at least. For view 400, content 1600 and dp 1: track
    // 396, bar 99, travel 297; at the maximum scroll the top is view.top + 2 + 297.
    const float bar = std::max(p.dp(40.0f), track * view.height() / content);
    const float travel = std::max(0.0f, track - bar);
    const float max_scroll = container.max_scroll_top();
    const float top =
        view.top + p.dp(2.0f) + (max_scroll > 0.0f ? travel * container.scroll_top() / max_scroll : 0.0f);
    const UiRect thumb{view.right - p.dp(8.0f), top, view.right - p.dp(2.0f), top + bar};
    const bool hovered = container.is_hovered() && tree.hovered() != nullptr &&
                         thumb.contains(thumb.left + 1.0f, (thumb.top + thumb.bottom) * 0.5f);
    p.fill(thumb, 3.0f, hovered ? p.theme().line_strong : p.theme().surface_3);
}

void ViewKit::paint_field(Painter& p, const UiRect& box, std::string_view input_id, const TextStyle& style,
                          std::string_view placeholder, bool focused, Color caret) {
    const TextField* field = find_field(input_id);
    // A field never made through field() draws nothing, placeholder included.
    if (field == nullptr) return;
    const Theme& t = p.theme();
    if (field->text().empty()) {
        if (!placeholder.empty()) p.text_in_box(style, box, Align::start, t.text_mute, placeholder);
    }
    const std::string_view text = field->text();
    const float caret_x = p.text_width(style, text.substr(0, field->caret()));
    // Scrolled left just enough to show the caret at the right edge.
    const float shift = std::max(0.0f, caret_x + p.dp(2.0f) - box.width());
    const float top = box.top + (box.height() - p.line_height(style)) * 0.5f;
    const float left = box.left - shift;
    // Left edge and style are recorded for field_offset_at to map pointer positions later.
    auto place = field_places_.find(input_id);
    if (place == field_places_.end())
        place = field_places_.emplace(std::string(input_id), FieldPlace{}).first;
    place->second = {left, style};
    // The clip reaches 1dp past each side and 4dp above and below, so the caret and glyph overhang
    // are not cut.
    p.push_clip(
        {box.left - p.dp(1.0f), box.top - p.dp(4.0f), box.right + p.dp(1.0f), box.bottom + p.dp(4.0f)});
    const bool selection = focused && field->has_selection();
    // Rounded to whole pixels so the highlight and the two outer clips meet at the same pixel and
    // no letter is drawn twice or lost.
    const float from =
        selection ? std::round(left + p.text_width(style, text.substr(0, field->selection_start()))) : 0.0f;
    const float to =
        selection ? std::round(left + p.text_width(style, text.substr(0, field->selection_end()))) : 0.0f;
    if (!text.empty() && !selection) p.text(style, left, top, t.text, text);
    if (!text.empty() && selection) {
        // The letters outside the selection; those in it are drawn once, over the highlight.
        p.push_clip({box.left - p.dp(1.0f), box.top - p.dp(4.0f), from, box.bottom + p.dp(4.0f)});
        p.text(style, left, top, t.text, text);
        p.pop_clip();
        p.push_clip({to, box.top - p.dp(4.0f), box.right + p.dp(1.0f), box.bottom + p.dp(4.0f)});
        p.text(style, left, top, t.text, text);
        p.pop_clip();
    }
    if (selection) {
        // A solid highlight with the selected letters drawn again over it in their own colour: a faint
        // tint left a one-letter selection invisible.
        const UiRect selected{from, top, to, top + p.line_height(style)};
        p.fill(selected, 0.0f, t.selection);
        p.push_clip(selected);
        p.text(style, left, top, t.selection_text, text);
        p.pop_clip();
    }
    if (focused) {
        // The caret is at least one pixel wide at any dp ratio.
        const float x = std::round(left + caret_x);
        p.fill({x, top, x + std::max(1.0f, std::round(p.dp(1.0f))), top + p.line_height(style)}, 0.0f, caret);
    }
    p.pop_clip();
}

std::optional<std::size_t> ViewKit::field_offset_at(std::string_view input_id, float x_px) {
    const TextField* field = find_field(input_id);
    const auto place = field_places_.find(input_id);
    if (field == nullptr || place == field_places_.end()) return std::nullopt;
    const std::string_view text = field->text();
    const TextStyle& style = place->second.style;
    const float x = x_px - place->second.left_px;
    // ends starts with 0, so the caret can go before the first character.
    std::vector<std::size_t> ends{0};
    for (std::size_t pos = 0; pos < text.size();) {
        next_utf8(text, pos);
        ends.push_back(pos);
    }
    // The first boundary at or right of the point, then whichever of it and the one before is nearer.
    std::size_t low = 0;
    // ends always has at least the 0 entry, so high cannot wrap.
    std::size_t high = ends.size() - 1;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (measure_.text_width(style, text.substr(0, ends[mid])) < x) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // A point at or before the text's start maps to offset 0.
    if (low == 0) return 0;
    const float right = measure_.text_width(style, text.substr(0, ends[low]));
    const float left = measure_.text_width(style, text.substr(0, ends[low - 1]));
    // With boundary widths 0, 10 and 22 and x 14, the search stops at 22; 14 is nearer to 10, so
    // the earlier boundary is returned.
    return x - left < right - x ? ends[low - 1] : ends[low];
}

}  // namespace velkoran::gui::launcher
