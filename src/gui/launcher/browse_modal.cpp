/*
 * Lays out and paints the launcher's folder browser modal from LauncherModel's browse variables.
 * `layout` declares the dialog into the UiTree, with rects worked out from dp sizes and
 * breakpoints, and keeps pointers to the elements it made, plus each declared row in `rows_`.
 * `paint` draws only from those elements and the model, so it depends on the layout of the same
 * frame. The list is virtual: it declares only the rows within a screen's height of its view, plus
 * the pinned row and its neighbours, while its scroll size covers every row.
 */
#include "gui/launcher/browse_modal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace velkoran::gui::launcher {
namespace {

constexpr const char* kFolderIcon = "launcher/icons/folder.svg";
constexpr const char* kFileIcon = "launcher/icons/file.svg";

const TextStyle kTitleStyle{FontFace::inter_bold, 20.0f};
const TextStyle kSubStyle{FontFace::inter_regular, 14.0f};
const TextStyle kPathStyle{FontFace::mono_regular, 13.0f, 18.0f / 13.0f};
const TextStyle kRowStyle{FontFace::inter_regular, 15.0f};
const TextStyle kStatusStyle{FontFace::inter_regular, 13.0f};

const ButtonSpec& close_spec() {
    static const ButtonSpec spec{
        ButtonKind::plain, ButtonSize::normal, ButtonShape::icon, {}, "launcher/icons/close.svg"};
    return spec;
}

const ButtonSpec& up_spec() {
    static const ButtonSpec spec{
        ButtonKind::secondary, ButtonSize::normal, ButtonShape::icon, {}, "launcher/icons/up.svg"};
    return spec;
}

ButtonSpec confirm_spec(std::string_view label) {
    return {ButtonKind::primary, ButtonSize::normal, ButtonShape::label, label, {}};
}

}  // namespace

// The row the next layout must declare wherever it stands: the one asked for, else the one in focus.
std::optional<std::size_t> BrowseModal::pinned_row(ViewKit& kit, std::size_t count) const {
    // A pin past the current count gives no row at all; it does not fall back to the focused row.
    if (pin_) return *pin_ < count ? pin_ : std::nullopt;
    const UiElement* focused = kit.tree.focused();
    if (focused == nullptr || !focused->has_class("browse-row")) return std::nullopt;
    const std::string row = focused->attribute_or("row");
    std::size_t index = 0;
    // The whole attribute must parse as a number, so "12x" or an empty string gives no pinned row.
    const auto [end, error] = std::from_chars(row.data(), row.data() + row.size(), index);
    if (error != std::errc() || end != row.data() + row.size() || index >= count) return std::nullopt;
    return index;
}

void BrowseModal::layout(ViewKit& kit, const UiRect& area) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const LauncherModel& model = kit.model;
    const Breakpoints& bp = kit.breakpoints();
    // `short_` and `row_height_` are kept in the object because `paint` and the row math read them
    // after `layout` returns.
    short_ = bp.short_window;
    row_height_ = kit.dp(short_ ? 40.0f : 44.0f);

    // Kept so that `paint` can check whether the modal is visible.
    modal_ = &kit.open_modal("modal-browse", kHints, area);

    const float margin_x = kit.dp(short_ ? 12.0f : (bp.phone ? 12.0f : 24.0f));
    const float margin_y = kit.dp(short_ ? 8.0f : (bp.phone ? 12.0f : 24.0f));
    const float pad_x = kit.dp(short_ ? 18.0f : (bp.phone ? 18.0f : 24.0f));
    const float pad_y = kit.dp(short_ ? 14.0f : (bp.phone ? 18.0f : 24.0f));
    const float room_h = std::max(0.0f, area.height() - 2.0f * margin_y);
    // A 1000dp-wide desktop area gives min(760, 1000 - 48) = 760; a 300dp phone gives 300 - 24 =
    // 276; the width never goes below 120dp.
    const float width = std::max(kit.dp(120.0f), std::min(kit.dp(760.0f), area.width() - 2.0f * margin_x));
    // The large dialog takes 82% of the height (92% on a phone), at most 720dp; short windows give it all.
    const float height =
        short_ ? room_h : std::min({room_h, kit.dp(720.0f), area.height() * (bp.phone ? 0.92f : 0.82f)});
    const float left = (area.left + area.right - width) * 0.5f;
    const float top = (area.top + area.bottom - height) * 0.5f;
    const float right = left + width;
    const float inner_left = left + pad_x;
    const float inner_right = right - pad_x;
    const float row = kit.dp(44.0f);
    dialog_ = &tree.open("div", "", "dialog dialog-lg");
    ViewKit::place(*dialog_, {left, top, right, top + height});

    // Head: title and hint on the left, the close button on the right.
    float y = top + pad_y;
    const float title_line = m.line_height(kTitleStyle);
    const float sub_line = m.line_height(kSubStyle);
    // The head is at least one row tall so the close button fits. A short window leaves out the
    // hint line, and its gap, from the height.
    const float head_height = std::max(row, title_line + (short_ ? 0.0f : kit.dp(4.0f) + sub_line));
    ViewKit::place(tree.open("div", "", "dialog-head"), {inner_left, y, inner_right, y + head_height});
    // The title column stops 16dp before the close button.
    ViewKit::place(tree.open("div"), {inner_left, y, inner_right - row - kit.dp(16.0f), y + head_height});
    title_ = &tree.add("h2", "", "dialog-title");
    ViewKit::place(*title_, {inner_left, y, inner_right - row - kit.dp(16.0f), y + title_line});
    sub_ = &tree.add("div", "", "dialog-sub");
    // The hint is still declared in a short window but hidden; `paint` checks its visibility
    // before drawing it.
    sub_->set_displayed(!short_);
    const float sub_top = y + title_line + kit.dp(4.0f);
    ViewKit::place(*sub_, {inner_left, sub_top, inner_right - row - kit.dp(16.0f), sub_top + sub_line});
    tree.close();
    close_ =
        kit.button("", "btn btn-icon", close_spec(), {inner_right - row, y, inner_right, y + row}, "back");
    close_.element->set_attribute("title", "Закрыть");
    tree.close();  // dialog-head
    y += head_height + kit.dp(short_ ? 10.0f : 18.0f);

    // The up button and the path field.
    ViewKit::place(tree.open("div", "", "browse-nav"), {inner_left, y, inner_right, y + row});
    up_ = kit.button("browse-up", "btn btn-icon btn-secondary", up_spec(),
                     {inner_left, y, inner_left + row, y + row}, "browse_up");
    up_.element->set_attribute("title", "Вверх");
    path_ = &tree.add("input", "browse-path", "input");
    path_->set_attribute("type", "text");
    path_->set_attribute("data-hints", kPathHints);
    kit.bind(*path_, DomEvent::change, "browse_path_change");
    TextField& field = kit.field("browse-path");
    // The field's text is replaced only when it differs from the published path.
    if (field.text() != model.browse_path) field.set_text(model.browse_path);
    ViewKit::place(*path_, {inner_left + row + kit.dp(10.0f), y, inner_right, y + row});
    tree.close();  // browse-nav
    y += row + kit.dp(short_ ? 8.0f : 12.0f);

    // The footer sits at the bottom; the list takes what is left between.
    const float foot_top = top + height - pad_y - row;
    // Never above `y`, so in a cramped dialog the list's height comes out as zero rather than
    // negative.
    const float list_bottom = std::max(y, foot_top - kit.dp(short_ ? 10.0f : 20.0f));
    list_ = &tree.open("div", "browse-list", "browse-list scroll");
    const UiRect list{inner_left, y, inner_right, list_bottom};
    ViewKit::place(*list_, list);
    // A hidden list declares no rows and leaves its scroll size untouched.
    const bool shown = list_->is_visible(true);
    const float pad = kit.dp(6.0f);
    // Rows are placed from the top of the scrolled content, so the scroll moves every row rect
    // with it.
    const float origin = list.top + pad - list_->scroll_top();
    // The listing's rows are its first pooled rows.
    const std::vector<BrowseRowVM>& vms = model.browse_rows;
    // This works because `publish` puts the listing's rows first and resets every pooled row after
    // them.
    const auto count = static_cast<std::size_t>(
        std::partition_point(vms.begin(), vms.end(), [](const BrowseRowVM& vm) { return vm.shown; }) -
        vms.begin());
    const auto row_rect = [&](std::size_t i) {
        const float row_top = origin + row_height_ * static_cast<float>(i);
        return UiRect{list.left + pad, row_top, list.right - pad - kit.dp(10.0f), row_top + row_height_};
    };
    // Only the rows within a screen's height of the list's view are declared (a folder may hold a hundred
    // thousand entries), and the row in focus wherever it is; the list keeps the height of them all.
    const auto row_edge = [&](float at, bool up) {
        // Turns a y into a row index clamped to [0, count]. With origin 100 and rows 44 tall, y
        // 330 gives 5.23, which is 5 going up and 6 going down.
        if (row_height_ <= 0.0f || at <= origin) return std::size_t{0};
        const float edge = std::min((at - origin) / row_height_, static_cast<float>(count));
        return static_cast<std::size_t>(up ? std::floor(edge) : std::ceil(edge));
    };
    // For a 400dp list at top 100 with no scroll, the origin is 106. The top edge, at -300, gives
    // row 0, and the bottom edge, at 900, gives ceil(794 / 44) = 19, capped at the count.
    const std::size_t first = shown ? row_edge(list.top - list.height(), true) : 0;
    const std::size_t last = shown ? std::max(first, row_edge(list.bottom + list.height(), false)) : 0;
    const std::optional<std::size_t> pinned = shown ? pinned_row(kit, count) : std::nullopt;
    rows_.clear();
    const auto declare = [&](std::size_t i) {
        const BrowseRowVM& vm = vms[i];
        const auto index = static_cast<std::int64_t>(i);
        const std::string key = std::to_string(i);
        // Known by its place in the listing, as the row selectors find it.
        UiElement& element = tree.open_keyed("div", key, "browse-row");
        element.set_class("file", !vm.is_dir);
        // The highlight is matched by index against the published selection, so it stays on the
        // same row across frames.
        element.set_class("selected", index == model.browse_selected);
        element.set_attribute("row", key);
        const UiRect rect = row_rect(i);
        element.set_rect(rect);
        // `paint` reads each row's index and element from here; rows not declared this frame are
        // never drawn.
        rows_.push_back({i, &element});
        kit.bind(element, DomEvent::click, "browse_select", {EventArg{index}});
        kit.bind(element, DomEvent::dblclick, "browse_enter", {EventArg{index}});
        const float middle = (rect.top + rect.bottom) * 0.5f;
        const float icon_size = kit.dp(20.0f);
        const float icon_left = rect.left + kit.dp(12.0f);
        // The icon must be the first child and the name the second; `paint` reads them in that
        // order.
        tree.add("svg", "", "icon")
            .set_rect(
                {icon_left, middle - icon_size * 0.5f, icon_left + icon_size, middle + icon_size * 0.5f});
        tree.add("span", "", "browse-name")
            .set_rect(
                {icon_left + icon_size + kit.dp(12.0f), rect.top, rect.right - kit.dp(12.0f), rect.bottom});
        tree.close();
    };
    // The pinned row comes with the rows beside it, for the keys to go on from it; in document order.
    const auto declare_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            declare(i);
    };
    if (pinned) {
        // Pinned row 0 gives [0, 2); pinned row 50 of 51 gives [49, 51).
        const std::size_t from = *pinned > 0 ? *pinned - 1 : 0;
        const std::size_t to = std::min(count, *pinned + 2);
        declare_shown_and_pinned(first, last, from, to, declare_range);
    } else {
        declare_range(first, last);
    }
    // A pin asked for lasts only one layout.
    pin_.reset();
    // For example, 1000 rows 44dp tall give a scroll height of 44000dp plus the padding.
    if (shown) list_->set_scroll_size(list.width(), row_height_ * static_cast<float>(count) + pad);
    tree.close();  // browse-list

    // Footer: the status line, then cancel and confirm on the right.
    const float gap = kit.dp(10.0f);
    const ButtonSpec confirm = confirm_spec(model.browse_button);
    // `buttons[0]` is used for cancel and `buttons[1]` for confirm.
    const std::vector<UiRect> buttons = row_from_right(
        {button_width(m, kCancelButton), button_width(m, confirm)}, inner_right, foot_top, row, gap);
    ViewKit::place(tree.open("div", "", "dialog-foot"), {inner_left, foot_top, inner_right, foot_top + row});
    status_ = &tree.add("div", "browse-detect", "browse-detect");
    // The status line ends one gap before cancel, but its right edge never falls left of its own
    // left edge.
    ViewKit::place(*status_,
                   {inner_left, foot_top, std::max(inner_left, buttons[0].left - gap), foot_top + row});
    ViewKit::place(tree.add("div", "", "topbar-spacer"),
                   {status_->rect().right, foot_top, buttons[0].left, foot_top + row});
    cancel_ = kit.button("browse-cancel", "btn btn-secondary", kCancelButton, buttons[0], "back");
    // Both modes send the same action; only the label follows the mode.
    confirm_ = kit.button("browse-select", "btn btn-primary", confirm, buttons[1], "browse_add");
    tree.close();  // dialog-foot
    tree.close();  // dialog
    tree.close();  // modal
}

void BrowseModal::paint(ViewKit& kit, Painter& p, double shown_s) {
    // `modal_` is null until the first layout.
    if (modal_ == nullptr || !modal_->is_visible(true)) return;
    // A short window's dialog fills the height; a shadow would only show outside the window.
    ViewKit::paint_modal(p, *modal_, dialog_->rect(), shown_s, short_, [&] { paint_dialog_content(kit, p); });
}

void BrowseModal::paint_dialog_content(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    const LauncherModel& model = kit.model;
    p.text_in_box(kTitleStyle, title_->rect(), Align::start, t.text, model.browse_title);
    if (sub_->is_visible(true))
        p.text_in_box(kSubStyle, sub_->rect(), Align::start, t.text_dim, model.browse_sub);
    close_.paint(kit, p);
    up_.paint(kit, p);

    // The path field.
    const UiRect& path = path_->rect();
    const bool editing = path_->is_focused();
    p.fill(path, t.r_md_dp, t.bg_elev);
    p.stroke(path, t.r_md_dp, 1.0f, editing ? t.focus : t.line);
    if (editing && p.focus_visible()) p.focus_ring(path, t.r_md_dp);
    // The text is inset 14dp inside the field's drawn frame.
    const UiRect box{path.left + p.dp(14.0f), path.top, path.right - p.dp(14.0f), path.bottom};
    kit.paint_field(p, box, "browse-path", kPathStyle, {}, editing, t.text);

    // The list: only the rows in its view are drawn.
    const UiRect& list = list_->rect();
    p.fill(list, t.r_md_dp, t.bg_elev);
    p.stroke(list, t.r_md_dp, 1.0f, t.line);
    if (list_->is_focused() && p.focus_visible()) p.focus_ring(list, t.r_md_dp);
    p.push_clip(list);
    for (const auto& [index, element] : rows_) {
        const UiElement& row = *element;
        const UiRect& rect = row.rect();
        // Declared rows lie up to a screen's height beyond the view; only those that overlap it
        // are drawn.
        if (rect.bottom <= list.top || rect.top >= list.bottom) continue;
        const bool file = row.has_class("file");
        const Interaction state = kit.state(row);
        if (row.has_class("selected")) {
            p.fill(rect, t.r_sm_dp, t.accent_soft);
        } else if (state.hovered && !file) {
            p.fill(rect, t.r_sm_dp, t.surface_2);
        }
        if (state.focused && p.focus_visible()) p.focus_ring(rect, t.r_sm_dp);
        const float opacity = file ? 0.45f : 1.0f;
        // A row with fewer than two children gets its fill and focus ring, but no icon or name.
        if (row.children().size() < 2) continue;
        const UiElement* icon = row.children()[0];
        const UiElement* name = row.children()[1];
        p.icon(file ? kFileIcon : kFolderIcon, icon->rect(), t.icon.faded(0.6f * opacity));
        p.text_in_box(kRowStyle, name->rect(), Align::start, t.text.faded(opacity),
                      model.browse_rows[index].name);
    }
    // The empty-folder line shows only when no row was declared at all.
    if (rows_.empty() && !model.browse_empty.empty())
        p.text_in_box(kRowStyle, list, Align::center, t.text_dim, model.browse_empty);
    p.pop_clip();
    // The scrollbar is drawn after the clip is popped, so the list's clip does not cut it.
    kit.paint_scrollbar(p, *list_);

    p.text_in_box(kStatusStyle, status_->rect(), Align::start, t.text_dim, model.browse_status);
    cancel_.paint(kit, p);
    confirm_.paint(kit, p);
}

}  // namespace velkoran::gui::launcher
