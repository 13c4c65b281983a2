/*
 * Lays out and paints three parts of the launcher chrome: the key hint bar, the toast stack and
 * the confirm dialog. Each layout opens elements in the UiTree, places them with dp-scaled rects,
 * and keeps pointers or slots. The matching paint reads those back, so layout must run before
 * paint. Hidden hints and toasts still get elements, placed at an empty rect, so the tree follows
 * every model row. Slots keep only the shown rows, with each one's index into the model, so the
 * model lists must not change between layout and paint.
 */
#include "gui/launcher/launcher_chrome.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui::launcher {
namespace {

const TextStyle kKeyStyle{FontFace::inter_bold, 12.0f, 20.0f / 12.0f};
const TextStyle kHintStyle{FontFace::inter_regular, 13.0f};
const TextStyle kDialogTitleStyle{FontFace::inter_bold, 20.0f};
const TextStyle kDialogTextStyle{FontFace::inter_regular, 15.0f, 1.5f};
// The most lines the confirm text is wrapped into, and so the most rows the dialog's text box
// grows to hold.
constexpr int kConfirmTextLines = 6;

}  // namespace

// --- HintBar -------------------------------------------------------------------------------------------

void HintBar::layout(ViewKit& kit) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const bool phone = kit.breakpoints().phone;
    const float w = static_cast<float>(tree.width());
    const float h = static_cast<float>(tree.height());
    bar_ = &tree.open("footer", "hintbar", "hintbar");
    // The bar is built in every input mode but displayed only in keys mode; paint skips it when it
    // is not visible.
    bar_->set_displayed(kit.keys_mode());
    // A 40 dp strip on the bottom edge; at dp 1 in a 720-high tree it spans 680 to 720.
    const UiRect bar{0.0f, h - kit.dp(40.0f), w, h};
    ViewKit::place(*bar_, bar);
    slots_.clear();

    const float gap = kit.dp(phone ? 12.0f : 22.0f);
    const float inner_gap = kit.dp(phone ? 5.0f : 7.0f);
    const float key_pad = kit.dp(phone ? 4.0f : 6.0f);
    const float key_min = kit.dp(phone ? 20.0f : 24.0f);
    const float key_height = kit.dp(22.0f);
    const float middle = (bar.top + bar.bottom) * 0.5f;
    std::vector<UiRect> keys;
    std::vector<UiRect> labels;
    // Widths first: the hints sit against the right edge (the left one on a phone).
    float total = 0.0f;
    std::size_t count = 0;
    for (const HintVM& hint : kit.model.hints) {
        if (!hint.shown) continue;
        // Keys never shrink below key_min. On a desktop at dp 1, a key whose text is 8 wide gets
        // max(24, 8 + 12) = 24.
        const float key_width = std::max(key_min, m.text_width(kKeyStyle, hint.key) + 2.0f * key_pad);
        const float label_width = m.text_width(kHintStyle, hint.label);
        total += (count > 0 ? gap : 0.0f) + key_width + inner_gap + label_width;
        // These rects hold only widths, with left at 0 and the width in right; the second pass
        // shifts them to x.
        keys.push_back({0.0f, middle - key_height * 0.5f, key_width, middle + key_height * 0.5f});
        labels.push_back({0.0f, bar.top, label_width, bar.bottom});
        ++count;
    }
    // On a desktop the hints end 32 dp from the right edge. At w 1280 with total 300 at dp 1, x
    // starts at 948.
    float x = phone ? kit.dp(16.0f) : w - kit.dp(32.0f) - total;
    std::size_t shown = 0;
    // Walks every hint, not just shown ones, so `shown` indexes keys and labels in the order the
    // first pass filled them.
    for (std::size_t i = 0; i < kit.model.hints.size(); ++i) {
        const HintVM& hint = kit.model.hints[i];
        Slot slot;
        slot.row = i;
        slot.hint = &tree.open("div", "", "hint");
        slot.hint->set_class("hidden", !hint.shown);
        slot.key = &tree.add("span", "", "key");
        slot.label = &tree.add("span");
        tree.close();
        if (!hint.shown) {
            ViewKit::place(*slot.hint, {});
            continue;
        }
        const UiRect& k = keys[shown];
        const UiRect& l = labels[shown];
        // k.right holds the key's width, so x + k.right is the key's absolute right edge.
        const UiRect key_rect{x, k.top, x + k.right, k.bottom};
        const UiRect label_rect{key_rect.right + inner_gap, l.top, key_rect.right + inner_gap + l.right,
                                l.bottom};
        ViewKit::place(*slot.hint, {key_rect.left, bar.top, label_rect.right, bar.bottom});
        ViewKit::place(*slot.key, key_rect);
        ViewKit::place(*slot.label, label_rect);
        x = label_rect.right + gap;
        ++shown;
        slots_.push_back(slot);
    }
    // Closes the footer opened as bar_.
    tree.close();
}

void HintBar::paint(ViewKit& kit, Painter& p) {
    if (bar_ == nullptr || !bar_->is_visible(true)) return;
    const Theme& t = p.theme();
    const UiRect& bar = bar_->rect();
    p.fill(bar, 0.0f, t.bg_elev);
    p.fill({bar.left, bar.top, bar.right, bar.top + p.dp(1.0f)}, 0.0f, t.line);
    p.push_clip(bar);
    for (const Slot& slot : slots_) {
        // slot.row is an index into the model, not into slots_.
        const HintVM& hint = kit.model.hints[slot.row];
        const UiRect& key = slot.key->rect();
        p.fill(key, 6.0f, t.surface_3);
        p.stroke(key, 6.0f, 1.0f, t.line_strong);
        p.text_in_box(kKeyStyle, key, Align::center, t.text, hint.key);
        p.text_in_box(kHintStyle, slot.label->rect(), Align::start, t.text_dim, hint.label);
    }
    p.pop_clip();
}

// --- ToastStack ----------------------------------------------------------------------------------------

void ToastStack::layout(ViewKit& kit, float bottom) {
    UiTree& tree = kit.tree;
    const float w = static_cast<float>(tree.width());
    const float gap = kit.dp(8.0f);
    UiElement& stack = tree.open("div", "toasts", "toasts");
    // Pointer events are off on the stack so it does not take input meant for what lies under the
    // toasts.
    stack.set_pointer_events(false);
    slots_.clear();

    std::vector<UiRect> boxes;
    float total = 0.0f;
    for (const ToastVM& toast : kit.model.toasts) {
        if (!toast.shown) continue;
        // Each toast is sized for at most 90% of the tree width.
        const UiRect box = toast_box(kit.measure(), toast.text, w * 0.9f);
        total += (boxes.empty() ? 0.0f : gap) + box.height();
        boxes.push_back(box);
    }
    // The stack grows upward from `bottom`. Toasts 40 and 60 high with an 8 dp gap give a total of
    // 108, so the first toast starts 108 above bottom.
    float y = bottom - total;
    ViewKit::place(stack, {0.0f, y, w, bottom});
    std::size_t shown = 0;
    for (std::size_t i = 0; i < kit.model.toasts.size(); ++i) {
        const ToastVM& toast = kit.model.toasts[i];
        UiElement& element = tree.open("div", "", "toast");
        element.set_class("ok", toast.kind == "ok");
        element.set_class("error", toast.kind == "error");
        element.set_class("leaving", toast.leaving);
        element.set_class("hidden", !toast.shown);
        tree.add("span");
        tree.close();
        if (!toast.shown) {
            ViewKit::place(element, {});
            continue;
        }
        const UiRect& box = boxes[shown++];
        const float left = (w - box.width()) * 0.5f;
        ViewKit::place(element, {left, y, left + box.width(), y + box.height()});
        y += box.height() + gap;
        slots_.push_back({&element, i});
    }
    tree.close();
}

void ToastStack::paint(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    const double now = p.time_s();
    // Drops motion entries whose serial no longer has a slot, so the map holds only toasts on
    // screen.
    for (auto it = motion_.begin(); it != motion_.end();) {
        const bool current = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& slot) {
            return kit.model.toasts[slot.row].serial == it->first;
        });
        it = current ? std::next(it) : motion_.erase(it);
    }
    for (const Slot& slot : slots_) {
        const ToastVM& toast = kit.model.toasts[slot.row];
        // Motion is keyed by serial, not row, so a toast keeps its animation when rows before it
        // go away.
        Motion& motion = motion_[toast.serial];
        if (motion.shown_at < 0.0) motion.shown_at = now;
        // leave eases toward 1 while the toast leaves. At 0.5 the pop-in opacity halves and the
        // toast sits 4 dp lower.
        motion.leave.set(toast.leaving ? 1.0f : 0.0f, now, t.t_s);
        const float leaving = motion.leave.value(now);
        EntranceLook look = pop(now - motion.shown_at, t.t_s);
        look.opacity *= 1.0f - leaving;
        look.offset_y_dp += 8.0f * leaving;
        // Any kind other than "ok" or "error" paints as plain.
        const ToastKind kind = toast.kind == "ok"
                                   ? ToastKind::ok
                                   : (toast.kind == "error" ? ToastKind::error : ToastKind::plain);
        // The draws between begin_look and end_look get the computed opacity and offset over the
        // toast's rect.
        const DrawMark start = p.begin_look();
        paint_toast(p, slot.toast->rect(), toast.text, kind);
        p.end_look(start, look, slot.toast->rect());
    }
}

// --- ConfirmDialog -------------------------------------------------------------------------------------

void ConfirmDialog::layout(ViewKit& kit, const UiRect& area) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const LauncherModel& model = kit.model;
    const Breakpoints& bp = kit.breakpoints();
    modal_ = &kit.open_modal("modal-confirm", kHints, area);
    // Lines are rewrapped only while the dialog is shown. When hidden, the last lines still size
    // the layout.
    const bool shown = modal_->is_visible(true);

    const float margin_x = kit.dp(bp.short_window ? 12.0f : (bp.phone ? 12.0f : 24.0f));
    const float pad_x = kit.dp(bp.short_window ? 18.0f : (bp.phone ? 18.0f : 24.0f));
    const float pad_y = kit.dp(bp.short_window ? 14.0f : (bp.phone ? 18.0f : 24.0f));
    // Width is clamped between 120 and 440 dp. In a 360-wide area with a 12 dp margin at dp 1, it
    // is min(440, 336) = 336.
    const float width = std::max(kit.dp(120.0f), std::min(kit.dp(440.0f), area.width() - 2.0f * margin_x));
    const float inner = width - 2.0f * pad_x;
    if (shown) {
        title_lines_ = wrap_text(m, kDialogTitleStyle, model.confirm_title, inner, 2);
        text_lines_ = wrap_text(m, kDialogTextStyle, model.confirm_text, inner, kConfirmTextLines);
    }
    // An empty title or text still reserves one line.
    const float title_height =
        m.line_height(kDialogTitleStyle) * static_cast<float>(std::max<std::size_t>(1, title_lines_.size()));
    const float text_height =
        m.line_height(kDialogTextStyle) * static_cast<float>(std::max<std::size_t>(1, text_lines_.size()));
    const float foot_gap = kit.dp(bp.short_window ? 10.0f : 20.0f);
    const float row = kit.dp(44.0f);
    // Padding, title, a 10 dp gap, text, the foot gap, a 44 dp button row and padding, matching
    // the y steps below.
    const float height = pad_y + title_height + kit.dp(10.0f) + text_height + foot_gap + row + pad_y;
    const float left = (area.left + area.right - width) * 0.5f;
    // Centred vertically but never above area.top, so a dialog taller than the area runs past its
    // bottom.
    const float top = std::max(area.top, (area.top + area.bottom - height) * 0.5f);
    dialog_ = &tree.open("div", "", "dialog dialog-sm");
    ViewKit::place(*dialog_, {left, top, left + width, top + height});
    float y = top + pad_y;
    title_ = &tree.add("h2", "confirm-title", "dialog-title");
    ViewKit::place(*title_, {left + pad_x, y, left + width - pad_x, y + title_height});
    y += title_height + kit.dp(10.0f);
    text_ = &tree.add("p", "confirm-text", "dialog-text");
    ViewKit::place(*text_, {left + pad_x, y, left + width - pad_x, y + text_height});
    y += text_height + foot_gap;

    const ButtonSpec ok_spec{
        ButtonKind::danger, ButtonSize::normal, ButtonShape::label, model.confirm_label, {}};
    const float right = left + width - pad_x;
    // Widths are given cancel first, so buttons[0] is the cancel rect and buttons[1] the ok rect.
    const std::vector<UiRect> buttons = row_from_right(
        {button_width(m, kCancelButton), button_width(m, ok_spec)}, right, y, row, kit.dp(10.0f));
    ViewKit::place(tree.open("div", "", "dialog-foot"), {left + pad_x, y, right, y + row});
    // The spacer fills the foot from the left padding to 10 dp before the cancel button.
    ViewKit::place(tree.add("div", "", "topbar-spacer"),
                   {left + pad_x, y, buttons[0].left - kit.dp(10.0f), y + row});
    // Cancel is bound to the "back" action.
    cancel_ = kit.button("confirm-cancel", "btn btn-secondary", kCancelButton, buttons[0], "back");
    ok_ = kit.button("confirm-ok", "btn btn-danger", ok_spec, buttons[1], "confirm_ok");
    tree.close();  // dialog-foot
    tree.close();  // dialog
    tree.close();  // modal
}

// Lines are drawn down from the title and text rects' tops, one painter line height apart, inside
// the modal's painting.
void ConfirmDialog::paint(ViewKit& kit, Painter& p, double shown_s) {
    if (modal_ == nullptr || !modal_->is_visible(true)) return;
    const Theme& t = p.theme();
    ViewKit::paint_modal(p, *modal_, dialog_->rect(), shown_s, false, [&] {
        float y = title_->rect().top;
        for (const std::string& line : title_lines_) {
            p.text_in_box(
                kDialogTitleStyle,
                {title_->rect().left, y, title_->rect().right, y + p.line_height(kDialogTitleStyle)},
                Align::start, t.text, line);
            y += p.line_height(kDialogTitleStyle);
        }
        y = text_->rect().top;
        for (const std::string& line : text_lines_) {
            p.text_in_box(kDialogTextStyle,
                          {text_->rect().left, y, text_->rect().right, y + p.line_height(kDialogTextStyle)},
                          Align::start, t.text_dim, line);
            y += p.line_height(kDialogTextStyle);
        }
        cancel_.paint(kit, p);
        ok_.paint(kit, p);
    });
}

}  // namespace velkoran::gui::launcher
