/*
 * Lays out and paints the settings screen: a top bar with a back button and title, the list of
 * sections, a scrolling panel with the active section's cards, and a footer holding the
 * unsaved-changes note and the reset, cancel and save buttons. The section list is a vertical
 * column on wider windows and a sideways-scrolling strip on a phone. Each layout pass rebuilds the
 * UI tree and stores pointers to the elements it made (nav items, row slots, cards, about and
 * footer parts). Paint reads those pointers and their rects, so it needs a layout pass first. Row
 * values come from the model's setting_rows by key, and user actions are bound as named events
 * that carry the setting key or section name. Every section is laid out on each pass, but only the
 * active one adds row slots, cards and scroll height.
 */
#include "gui/launcher/settings_screen.h"

#include <algorithm>
#include <cmath>

#include "gui/launcher/launcher_chrome.h"
#include "platform/program_info.h"

namespace velkoran::gui::launcher {
namespace {

constexpr const char* kSettingsBackIcon = "launcher/icons/back.svg";
constexpr const char* kLogo = "launcher/icons/logo.svg";
// Caps on wrapped lines: a row description and the about blurb are each cut to three lines, which
// keeps row and card heights bounded.
constexpr int kDescLines = 3;
constexpr int kAboutLines = 3;

// A nav entry. `name` is both the `data-section` value and the string compared with the model's
// settings_section, and `global_only` adds the global-only class to its nav button.
struct Section {
    const char* name;
    const char* icon;
    const char* label;
    bool global_only;
};
// Array position is the section index. kSettings refers to sections by position, and kAboutSection
// must stay the index of the about entry, which is laid out by layout_about instead of from rows.
constexpr Section kSections[] = {
    {"graphics", "launcher/icons/display.svg", "Графика", false},
    {"paths", "launcher/icons/paths.svg", "Пути", true},
    {"interface", "launcher/icons/interface.svg", "Интерфейс", true},
    {"controller", "launcher/icons/gamepad.svg", "Контроллер", true},
    {"about", "launcher/icons/info.svg", "О программе", true},
};
// Index of the about entry in kSections. layout_section switches to layout_about on it, and
// layout_about reads that entry's name to decide whether it is active.
constexpr std::size_t kAboutSection = 4;

// A row's fixed description. `key` looks up its live value in model.setting_rows and is sent with
// its events, and `type` becomes the row's data-type attribute and picks either a choice control
// or a switch.
struct Setting {
    std::size_t section;
    const char* key;
    const char* type;  // "toggle" or "choice"
    const char* label;
    const char* desc;  // null: made from the site (the covers row)
};
// Rows appear in this order inside their section's card, and the first field of each must be a
// kSections index.
constexpr Setting kSettings[] = {
    {0, "fullscreen", "toggle", "Полноэкранный режим", "F11 переключает во время игры."},
    {0, "upscale", "choice", "Фильтр масштабирования",
     "Как растягивать картинку до размера экрана. F9 переключает во время игры."},
    {1, "system.browser", "toggle", "Системный диалог выбора папки",
     "Вместо встроенного браузера файлов (где доступно)."},
    {2, "ui.theme", "choice", "Тема", "Также переключается кнопкой в верхней панели библиотеки."},
    {2, "ui.covers", "toggle", "Загружать обложки", nullptr},
    {3, "pad.speed", "choice", "Скорость указателя", "Как быстро левый стик ведёт указатель в игре."},
    {3, "pad.dead_zone", "choice", "Мёртвая зона стиков",
     "Доля хода стика, которая ещё не двигает указатель: больше — если указатель ползёт сам."},
    {3, "pad.swap_ab", "toggle", "Поменять A и B местами",
     "Для контроллеров, где кнопка подтверждения справа."},
};

// Layout measures with these styles and paint draws with them, so a size change here moves row
// heights and drawn text together.
const TextStyle kSettingsTitleStyle{FontFace::inter_bold, 22.0f};
const TextStyle kNavStyle{FontFace::inter_semibold, 15.0f};
const TextStyle kSectionTitleStyle{FontFace::inter_bold, 24.0f};
const TextStyle kLabelStyle{FontFace::inter_semibold, 15.0f};
const TextStyle kDescStyle{FontFace::inter_regular, 13.0f};
const TextStyle kSmallStyle{FontFace::inter_regular, 14.0f};
const TextStyle kAboutNameStyle{FontFace::inter_extrabold, 24.0f};
const TextStyle kAboutStyle{FontFace::inter_regular, 15.0f};

// Builds the covers row description from the catalogue host. An empty host falls back to a generic
// sentence, and the note about the user's own pictures is appended in both cases.
std::string covers_desc(std::string_view host) {
    std::string desc = host.empty() ? std::string("Недостающие обложки скачиваются из каталога игр.")
                                    : "Недостающие обложки скачиваются с " + std::string(host) + ".";
    return desc + " Свои картинки в папке обложек не заменяются.";
}

// Uses the fixed description when there is one, otherwise the covers text built from
// model.site_host.
std::string desc_of(const Setting& setting, const LauncherModel& model) {
    return setting.desc != nullptr ? std::string(setting.desc) : covers_desc(model.site_host);
}

// On a phone the back button shows only its icon; elsewhere it shows its label, with the same
// icon.
ButtonSpec back_spec(bool phone) {
    return {ButtonKind::ghost, ButtonSize::normal, phone ? ButtonShape::icon : ButtonShape::label, "Назад",
            kSettingsBackIcon};
}

// Footer buttons are plain labelled buttons with no icon.
ButtonSpec footer_spec(ButtonKind kind, std::string_view label) {
    return {kind, ButtonSize::normal, ButtonShape::label, label, {}};
}

// Finds a row's published value by key. A key the model has not published yields a
// default-constructed value, which is static so the returned reference stays valid.
const SettingRowVM& row_value(const LauncherModel& model, const char* key) {
    static const SettingRowVM none;
    const auto found = model.setting_rows.find(key);
    return found != model.setting_rows.end() ? found->second : none;
}

}  // namespace

// Builds the whole screen on each pass: the top bar, then the section list and the scrolling panel
// inside the page column, then the footer. The breakpoint flags are stored first because every
// helper and paint read them.
void SettingsScreen::layout(ViewKit& kit, const UiRect& app) {
    UiTree& tree = kit.tree;
    const Breakpoints& bp = kit.breakpoints();
    tablet_ = bp.tablet;
    phone_ = bp.phone;
    short_ = bp.short_landscape;

    // Kept so that paint can skip drawing when the screen is absent or hidden.
    screen_ = &tree.open("section", "screen-settings", "screen scope-global");
    screen_->set_attribute("data-hints", kHints);
    ViewKit::place(*screen_, app);

    const float top = layout_topbar(kit, app);
    // The footer's height is two paddings plus a 44dp button row. On a desktop at 1dp per pixel
    // that is 14 + 14 + 44 = 72, so the footer starts 72 above the app's bottom, but never above
    // the top bar's bottom.
    const float foot_pad = kit.dp(short_ ? 8.0f : (phone_ ? 10.0f : (tablet_ ? 12.0f : 14.0f)));
    const float footer_top = std::max(top, app.bottom - 2.0f * foot_pad - kit.dp(44.0f));

    UiElement& layout = tree.open("div", "", "settings-layout");
    const float pad_x = kit.dp(tablet_ ? 20.0f : 32.0f);
    const UiRect column = page_column(kit, app);
    const float width = column.width();
    const float left = column.left;
    ViewKit::place(layout, {left, top, left + width, footer_top});

    UiRect panel_box;
    // A phone puts the sections in a 52dp strip spanning the full window width, with 40dp items,
    // and puts the panel below it, also across the full width. Other sizes put a nav column at the
    // page's left and the panel beside it.
    if (phone_) {
        const UiRect strip{app.left, top, app.right, top + kit.dp(40.0f + 12.0f)};
        layout_nav(kit, strip, true);
        panel_box = {app.left, strip.bottom, app.right, footer_top};
    } else {
        // A tablet's 58dp column fits icons alone, with its labels not displayed; a desktop gets
        // 220dp for icon and label.
        const float nav_width = kit.dp(tablet_ ? 58.0f : 220.0f);
        const float gap = kit.dp(tablet_ ? 16.0f : 28.0f);
        const float inner_top = top + kit.dp(4.0f);
        layout_nav(kit, {left + pad_x, inner_top, left + pad_x + nav_width, footer_top}, false);
        panel_box = {left + pad_x + nav_width + gap, inner_top, left + width - pad_x, footer_top};
    }

    panel_ = &tree.open("div", "", "settings-panel scroll");
    ViewKit::place(*panel_, panel_box);
    const float content_left = panel_box.left + (phone_ ? kit.dp(16.0f) : 0.0f);
    // Room for the scroll bar's gutter.
    const float content_right = panel_box.right - kit.dp(phone_ ? 16.0f : 14.0f);
    // Content is laid out in unscrolled coordinates shifted up by the scroll offset, so each
    // element's rect is where it shows on screen.
    const float origin = panel_box.top - panel_->scroll_top();
    // rows_ and cards_ are rebuilt on every pass and only ever hold the active section's entries,
    // which are all that paint draws.
    rows_.clear();
    cards_.clear();
    float bottom = origin;
    // Every section is laid out from the same origin. Only the active one's end sets `bottom`, so
    // the scroll height follows the visible section alone.
    for (std::size_t i = 0; i < std::size(kSections); ++i) {
        const float end = layout_section(kit, i, content_left, content_right, origin);
        if (kSections[i].name == kit.model.settings_section) bottom = end;
    }
    // The scroll size is the content height plus a 24dp tail, measured from the origin, and it is
    // set only while the panel is visible.
    if (panel_->is_visible(true)) panel_->set_scroll_size(panel_box.width(), bottom + kit.dp(24.0f) - origin);
    tree.close();  // panel
    tree.close();  // layout

    layout_footer(kit, app, footer_top);
    tree.close();  // screen
}

// The page keeps to a column of at most 1200 dp in the middle; the top bar's and the footer's contents keep
// to it too, over the sections' list and the panel, not at the screen's edges.
UiRect SettingsScreen::page_column(ViewKit& kit, const UiRect& app) {
    // Example: a 1600-wide app at 1dp per pixel gives a width of 1200 and a left edge 200 in from
    // the app's left. A narrower app keeps its full width and left edge.
    const float width = std::min(app.width(), kit.dp(1200.0f));
    const float left = app.left + (app.width() - width) * 0.5f;
    return {left, app.top, left + width, app.bottom};
}

// Lays out the header across the full app width but keeps the back button and title inside the
// page column. It returns the bar's bottom, which is where the settings layout starts.
float SettingsScreen::layout_topbar(ViewKit& kit, const UiRect& app) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const float pad_x = kit.dp(tablet_ ? 20.0f : 32.0f);
    const float pad_y = kit.dp(short_ ? 8.0f : (tablet_ ? 14.0f : 18.0f));
    const float row = kit.dp(44.0f);
    // The bar's height is the 44dp row plus padding above and below it.
    const UiRect bar{app.left, app.top, app.right, app.top + 2.0f * pad_y + row};
    ViewKit::place(tree.open("header", "", "topbar"), bar);
    const UiRect column = page_column(kit, app);
    const float back_width = button_width(m, back_spec(phone_));
    back_ = kit.button(
        "", "btn btn-ghost", back_spec(phone_),
        {column.left + pad_x, bar.top + pad_y, column.left + pad_x + back_width, bar.top + pad_y + row}, "back");
    // The title fills from the back button's right edge plus a gap to the column's right padding;
    // paint draws its text.
    title_ = &tree.add("h1", "", "topbar-title");
    const float gap = kit.dp(tablet_ ? 12.0f : 16.0f);
    ViewKit::place(*title_, {back_.element->rect().right + gap, bar.top + pad_y, column.right - pad_x,
                             bar.top + pad_y + row});
    tree.close();
    return bar.bottom;
}

// Lays out the section buttons in `box`, either as a sideways-scrolling strip (`strip`) or as a
// vertical column, and fills nav_items_ for paint.
void SettingsScreen::layout_nav(ViewKit& kit, const UiRect& box, bool strip) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    nav_ = &tree.open("nav", "settings-nav", "settings-nav");
    ViewKit::place(*nav_, box);
    nav_items_.clear();
    const float icon = kit.dp(20.0f);
    // Labels show in the strip and in the desktop column; the tablet column shows centered icons
    // only.
    const bool labels = strip || !tablet_;
    // The strip of a narrow window scrolls sideways; it keeps the focused section whole in view with room
    // for its focus ring, so the last one is not cut at the window's edge.
    nav_->set_scroll_container(strip);
    // The first pass walks the items' content positions to bring the focused one into view, so the
    // scroll offset is adjusted before the second pass places the items.
    if (strip) {
        const float margin = kit.dp(16.0f);
        float left = margin;
        for (const Section& section : kSections) {
            // An item's width is 14dp padding, the 20dp icon, a 10dp gap and 14dp padding, plus
            // its label. The second loop computes the same width, and the two must agree.
            const float width =
                kit.dp(14.0f + 20.0f + 10.0f + 14.0f) + m.text_width(kNavStyle, section.label);
            const UiElement* focused = tree.focused();
            if (focused != nullptr && focused->has_class("nav-item") &&
                focused->attribute_or("data-section") == section.name) {
                const float scroll = nav_->scroll_left();
                // Its right edge in view, then its left edge (which wins when it is wider than the strip).
                const float shown =
                    std::min(std::max(scroll, left + width + margin - box.width()), left - margin);
                // Example: strip width 360, item at content left 300 with width 120, margin 16,
                // scroll 0. max(0, 300 + 120 + 16 − 360 = 76) gives 76, and min(76, 284) gives 76,
                // so the strip scrolls by 76.
                if (shown != scroll) nav_->set_scroll_offset(shown, 0.0f);
            }
            left += width + kit.dp(6.0f);
        }
    }
    // Strip items start 16dp in and shift left by the scroll offset; the column does not scroll
    // sideways.
    float x = box.left + kit.dp(16.0f) - (strip ? nav_->scroll_left() : 0.0f);
    float y = box.top;
    for (std::size_t i = 0; i < std::size(kSections); ++i) {
        const Section& section = kSections[i];
        NavSlot slot;
        slot.section = i;
        slot.item = &tree.open("button", "", section.global_only ? "nav-item global-only" : "nav-item");
        slot.item->set_attribute("data-section", section.name);
        slot.item->set_class("active", kit.model.settings_section == section.name);
        // Both click and focus select the section, so moving focus through the list with keys also
        // switches the panel.
        kit.bind(*slot.item, DomEvent::click, "=settings_section", {EventArg{std::string(section.name)}});
        kit.bind(*slot.item, DomEvent::focus, "=settings_section", {EventArg{std::string(section.name)}});
        UiRect rect;
        // Strip items are 40dp tall with 6dp between them; column items are 46dp tall with 4dp
        // between them.
        if (strip) {
            const float width =
                kit.dp(14.0f + 20.0f + 10.0f + 14.0f) + m.text_width(kNavStyle, section.label);
            rect = {x, box.top, x + width, box.top + kit.dp(40.0f)};
            x = rect.right + kit.dp(6.0f);
        } else {
            rect = {box.left, y, box.right, y + kit.dp(46.0f)};
            y = rect.bottom + kit.dp(4.0f);
        }
        ViewKit::place(*slot.item, rect);
        const float middle = (rect.top + rect.bottom) * 0.5f;
        // The icon sits 14dp in when a label follows it; otherwise it is centered horizontally in
        // the item.
        const float icon_left = labels ? rect.left + kit.dp(14.0f) : (rect.left + rect.right - icon) * 0.5f;
        slot.icon = &tree.add("svg", "", "icon");
        slot.icon->set_attribute("src", section.icon);
        ViewKit::place(*slot.icon, {icon_left, middle - icon * 0.5f, icon_left + icon, middle + icon * 0.5f});
        slot.label = &tree.add("span");
        slot.label->set_displayed(labels);
        ViewKit::place(*slot.label,
                       {icon_left + icon + kit.dp(10.0f), rect.top, rect.right - kit.dp(14.0f), rect.bottom});
        tree.close();
        nav_items_.push_back(slot);
    }
    // Content width is the last item's right edge plus the 16dp margin, moved back to unscrolled
    // coordinates. It works out to 16 + item widths + 6 per gap + 16.
    if (strip && nav_->is_visible(true))
        nav_->set_scroll_size(x - kit.dp(6.0f) + kit.dp(16.0f) + nav_->scroll_left() - box.left,
                              box.height());
    tree.close();
}

// Lays out one section starting at `top` and returns its bottom. All sections are laid out, and
// the active class decides which one shows.
float SettingsScreen::layout_section(ViewKit& kit, std::size_t index, float left, float right, float top) {
    UiTree& tree = kit.tree;
    const Section& section = kSections[index];
    const bool active = kit.model.settings_section == section.name;
    UiElement& element = tree.open("div", "", "settings-section");
    element.set_attribute("data-section", section.name);
    element.set_class("active", active);
    float y = top;
    UiElement& title = tree.add("h2", "", "section-title");
    // Phones show no section heading and reserve no room for one. Elsewhere the title line gets
    // 4dp above it and 16dp below it.
    title.set_displayed(!phone_);
    if (!phone_) {
        y += kit.dp(4.0f);
        const float line = kit.measure().line_height(kSectionTitleStyle);
        ViewKit::place(title, {left, y, right, y + line});
        y += line + kit.dp(16.0f);
    }
    // Kept for paint, which draws the active section's name into this box.
    if (active) section_title_ = &title;
    y = index == kAboutSection ? layout_about(kit, left, right, y) : layout_rows(kit, index, left, right, y);
    ViewKit::place(element, {left, top, right, y});
    tree.close();
    return y;
}

// Lays out one card holding every kSettings entry of `section` and returns its bottom plus a 16dp
// gap. Row slots are kept only when the section is active.
float SettingsScreen::layout_rows(ViewKit& kit, std::size_t section, float left, float right, float top) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const LauncherModel& model = kit.model;
    const bool active = model.settings_section == kSections[section].name;
    UiElement& card = tree.open("div", "", "card");
    const float pad_x = kit.dp(phone_ ? 16.0f : 20.0f);
    const float pad_y = kit.dp(short_ ? 8.0f : 12.0f);
    const float min_height = kit.dp(short_ ? 54.0f : 66.0f);
    const float label_line = m.line_height(kLabelStyle);
    const float desc_line = m.line_height(kDescStyle);
    float y = top;
    // The slot count before this card, so that only a row added here can be marked as last.
    const std::size_t first = rows_.size();
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        const Setting& setting = kSettings[i];
        if (setting.section != section) continue;
        const SettingRowVM& value = row_value(model, setting.key);
        const bool choice = std::string_view(setting.type) == "choice";
        RowSlot slot;
        slot.setting = i;
        slot.row = &tree.open("div", "", "setting-row");
        slot.row->set_attribute("data-type", setting.type);
        slot.row->set_attribute("data-key", setting.key);
        // Clicking anywhere on the row sends setting_activate with the row's key.
        kit.bind(*slot.row, DomEvent::click, "setting_activate", {EventArg{std::string(setting.key)}});

        // A choice is as wide as its current value text needs; a toggle uses the fixed switch
        // size.
        const float control_width = choice ? choice_width(m, value.value) : kit.dp(kSwitchWidthDp);
        const float control_height = kit.dp(choice ? 38.0f : kSwitchHeightDp);
        // On a phone the control goes under the text when both do not fit one line.
        const float text_right = phone_ ? right - pad_x : right - pad_x - control_width - kit.dp(24.0f);
        // Text gets at least 40dp of width, even when the control leaves less room.
        const float text_width = std::max(kit.dp(40.0f), text_right - left - pad_x);
        // Descriptions are wrapped only for the active section. Other sections keep empty lines
        // and are sized for one description line.
        if (active)
            slot.desc_lines = wrap_text(m, kDescStyle, desc_of(setting, model), text_width, kDescLines);
        // Example: with a 20 label line, a 17 description line and two wrapped lines, the text
        // height is 20 + 2 + 34 = 56. With 12dp padding above and below that is 80, above the 66dp
        // minimum, so the row is 80 tall and the control is centered in it.
        const float text_height =
            label_line + kit.dp(2.0f) +
            desc_line * static_cast<float>(std::max<std::size_t>(1, slot.desc_lines.size()));
        float height = std::max(min_height, text_height + 2.0f * pad_y);
        float control_top = y + (height - control_height) * 0.5f;
        // On a phone the control sits under the text with a 10dp gap, and the row grows to fit
        // both.
        if (phone_) {
            height = pad_y + text_height + kit.dp(10.0f) + control_height + pad_y;
            control_top = y + pad_y + text_height + kit.dp(10.0f);
        }
        const UiRect row{left, y, right, y + height};
        ViewKit::place(*slot.row, row);
        const float text_top = phone_ ? y + pad_y : y + (height - text_height) * 0.5f;
        ViewKit::place(tree.open("div", "", "setting-text"),
                       {left + pad_x, text_top, left + pad_x + text_width, text_top + text_height});
        slot.label = &tree.add("div", "", "setting-label");
        ViewKit::place(*slot.label,
                       {left + pad_x, text_top, left + pad_x + text_width, text_top + label_line});
        // Paint starts drawing description lines at desc_top.
        slot.desc_top = text_top + label_line + kit.dp(2.0f);
        ViewKit::place(tree.add("div", "", "setting-desc"),
                       {left + pad_x, slot.desc_top, left + pad_x + text_width, text_top + text_height});
        tree.close();
        const float control_left = phone_ ? left + pad_x : right - pad_x - control_width;
        const UiRect control{control_left, control_top, control_left + control_width,
                             control_top + control_height};
        ViewKit::place(tree.open("div", "", "setting-control"), control);
        // A choice is two 38dp arrow buttons around the value. Each arrow sends setting_step with
        // the key and −1 or 1.
        if (choice) {
            slot.control = &tree.open("div", "", "choice");
            ViewKit::place(*slot.control, control);
            const float arrow = kit.dp(38.0f);
            slot.left_arrow = &tree.add("button", "", "choice-arrow");
            slot.left_arrow->set_attribute("data-dir", "-1");
            kit.bind(*slot.left_arrow, DomEvent::click, "setting_step",
                     {EventArg{std::string(setting.key)}, EventArg{std::int64_t{-1}}});
            ViewKit::place(*slot.left_arrow,
                           {control.left, control.top, control.left + arrow, control.bottom});
            ViewKit::place(tree.add("span", "", "choice-value"),
                           {control.left + arrow, control.top, control.right - arrow, control.bottom});
            slot.right_arrow = &tree.add("button", "", "choice-arrow");
            slot.right_arrow->set_attribute("data-dir", "1");
            kit.bind(*slot.right_arrow, DomEvent::click, "setting_step",
                     {EventArg{std::string(setting.key)}, EventArg{std::int64_t{1}}});
            ViewKit::place(*slot.right_arrow,
                           {control.right - arrow, control.top, control.right, control.bottom});
            tree.close();
        } else {
            // A toggle is a switch whose on class mirrors the value; its knob shares the switch's
            // rect.
            slot.control = &tree.open("span", "", "switch");
            slot.control->set_class("on", value.on);
            ViewKit::place(*slot.control, control);
            ViewKit::place(tree.add("span", "", "switch-knob"), control);
            tree.close();
        }
        tree.close();  // setting-control
        tree.close();  // setting-row
        y = row.bottom;
        if (active) rows_.push_back(std::move(slot));
    }
    // The last row of the card draws no separator below it.
    if (rows_.size() > first) rows_.back().last_in_card = true;
    ViewKit::place(card, {left, top, right, y});
    tree.close();
    // Paint fills and strokes only the active section's cards.
    if (active) cards_.push_back(&card);
    return y + kit.dp(16.0f);
}

// Lays out the about card (logo, name, version, blurb) and a links card with the site and platform
// rows. It returns the bottom plus a 16dp gap.
float SettingsScreen::layout_about(ViewKit& kit, float left, float right, float top) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const LauncherModel& model = kit.model;
    const bool active = model.settings_section == kSections[kAboutSection].name;
    const float pad = kit.dp(24.0f);
    const float logo = kit.dp(64.0f);
    const float text_left = left + pad + logo + kit.dp(20.0f);
    const float text_width = std::max(kit.dp(40.0f), right - pad - text_left);
    // The blurb is rewrapped only while the about section is active. Otherwise the height uses
    // about_lines_ from its last wrap, counted as at least one line.
    if (active)
        about_lines_ =
            wrap_text(m, kAboutStyle, "Свободная кроссплатформенная среда для запуска классических квестов.",
                      text_width, kAboutLines);
    const float name_line = m.line_height(kAboutNameStyle);
    const float line = m.line_height(kAboutStyle);
    const float text_height = name_line + line + kit.dp(8.0f) +
                              line * static_cast<float>(std::max<std::size_t>(1, about_lines_.size()));
    // The card's height is the taller of the 64dp logo and the text column, plus 24dp padding
    // above and below.
    const float card_height = 2.0f * pad + std::max(logo, text_height);

    UiElement& card = tree.open("div", "", "card about-card");
    ViewKit::place(card, {left, top, right, top + card_height});
    about_logo_ = &tree.add("svg", "", "about-logo");
    about_logo_->set_attribute("src", "icons/logo.svg");
    ViewKit::place(*about_logo_, {left + pad, top + pad, left + pad + logo, top + pad + logo});
    UiElement& text = tree.open("div");
    ViewKit::place(text, {text_left, top + pad, text_left + text_width, top + pad + text_height});
    float y = top + pad;
    about_name_ = &tree.open("div", "", "about-name");
    ViewKit::place(*about_name_, {text_left, y, text_left + text_width, y + name_line});
    // The accent span gets an empty rect, because paint draws the whole name itself from the name
    // box.
    ViewKit::place(tree.add("span", "", "brand-accent"), {});
    tree.close();
    y += name_line;
    UiElement& version_line = tree.open("div", "", "muted");
    ViewKit::place(version_line, {text_left, y, text_left + text_width, y + line});
    about_version_ = &tree.add("span", "about-version");
    // The version value starts after the measured width of the prefix, which paint draws
    // separately at the name's left.
    ViewKit::place(*about_version_,
                   {text_left + m.text_width(kAboutStyle, "Версия "), y, text_left + text_width, y + line});
    tree.close();
    y += line + kit.dp(8.0f);
    about_text_ = &tree.add("div", "", "about-text");
    ViewKit::place(*about_text_, {text_left, y, text_left + text_width, top + pad + text_height});
    tree.close();  // text
    tree.close();  // about-card
    if (active) cards_.push_back(&card);
    y = top + card_height + kit.dp(16.0f);

    // Each link row is one small-text line with 14dp above and below it.
    const float row_height = kit.dp(14.0f * 2.0f) + m.line_height(kSmallStyle);
    UiElement& links = tree.open("div", "", "card");
    const float links_top = y;
    // Cleared on every pass so that paint skips the site row whenever the model has no site.
    site_row_ = nullptr;
    site_host_ = nullptr;
    // Without a site there is nothing to open.
    if (!model.site.empty()) {
        site_row_ = &tree.open("div", "", "setting-row about-link");
        site_row_->set_attribute("data-key", "about.site");
        // Clicking the row sends open_url with the full site, while only the host is shown.
        kit.bind(*site_row_, DomEvent::click, "open_url", {EventArg{model.site}});
        ViewKit::place(*site_row_, {left, y, right, y + row_height});
        ViewKit::place(tree.add("span", "", "muted"), {left + kit.dp(20.0f), y, right, y + row_height});
        site_host_ = &tree.add("span", "", "link-text");
        // The host is right-aligned 20dp from the edge and capped to the row width less 40dp, so a
        // long host cannot run past the left inset.
        const float host_width =
            std::min(right - left - kit.dp(40.0f), m.text_width(kSmallStyle, model.site_host));
        ViewKit::place(*site_host_,
                       {right - kit.dp(20.0f) - host_width, y, right - kit.dp(20.0f), y + row_height});
        tree.close();
        y += row_height;
    }
    // The platform row is always present. Its label and value share one box, one start-aligned and
    // the other end-aligned.
    platform_row_ = &tree.open("div", "", "info-row");
    ViewKit::place(*platform_row_, {left, y, right, y + row_height});
    ViewKit::place(tree.add("span", "", "muted"), {left + kit.dp(20.0f), y, right, y + row_height});
    ViewKit::place(tree.add("span", "about-platform"),
                   {left + kit.dp(20.0f), y, right - kit.dp(20.0f), y + row_height});
    tree.close();
    y += row_height;
    ViewKit::place(links, {left, links_top, right, y});
    tree.close();
    if (active) cards_.push_back(&links);
    return y + kit.dp(16.0f);
}

// Lays out the footer bar from `top` to the app's bottom. The unsaved-changes note sits on the
// left, and reset, cancel and save are packed in from the column's right edge.
void SettingsScreen::layout_footer(ViewKit& kit, const UiRect& app, float top) {
    UiTree& tree = kit.tree;
    TextMeasure& m = kit.measure();
    const LauncherModel& model = kit.model;
    const float pad_x = kit.dp(phone_ ? 16.0f : (tablet_ ? 20.0f : 32.0f));
    const UiRect bar{app.left, top, app.right, app.bottom};
    const UiRect column = page_column(kit, app);
    footer_ = &tree.open("footer", "", "settings-footer");
    ViewKit::place(*footer_, bar);
    const float row = kit.dp(44.0f);
    // The buttons are centered vertically in the bar.
    const float button_top = (bar.top + bar.bottom - row) * 0.5f;
    const float gap = kit.dp(10.0f);
    const ButtonSpec reset_spec = footer_spec(ButtonKind::ghost, "Сбросить");
    const ButtonSpec save_spec = footer_spec(ButtonKind::primary, "Сохранить");
    // The rects come back in the order of the widths given, so [0] is reset, [1] is cancel and [2]
    // is save.
    const std::vector<UiRect> buttons = row_from_right(
        {button_width(m, reset_spec), button_width(m, kCancelButton), button_width(m, save_spec)},
        column.right - pad_x, button_top, row, gap);
    const UiRect& reset = buttons[0];
    dirty_ = &tree.add("span", "settings-dirty", "muted");
    dirty_->set_class("hidden", !model.settings.dirty);
    dirty_->set_displayed(!phone_);
    // The note runs from the left padding to just before reset, clamped so its width never goes
    // negative.
    ViewKit::place(*dirty_, {column.left + pad_x, button_top, std::max(column.left + pad_x, reset.left - gap),
                             button_top + row});
    ViewKit::place(tree.add("div", "", "topbar-spacer"),
                   {dirty_->rect().right, button_top, reset.left - gap, button_top + row});
    reset_ = kit.button("settings-reset", "btn btn-ghost", reset_spec, reset, "settings_reset");
    reset_.element->set_displayed(!phone_);
    // No room for it on a phone: placed again, empty, once hidden.
    ViewKit::place(*reset_.element, reset);
    cancel_ =
        kit.button("settings-cancel", "btn btn-secondary", kCancelButton, buttons[1], "settings_cancel");
    save_ = kit.button("settings-save", "btn btn-primary", save_spec, buttons[2], "settings_save");
    // Save is marked disabled while there are no unsaved changes.
    save_.element->set_class("disabled", !model.settings.dirty);
    tree.close();  // footer
}

// --- painting ------------------------------------------------------------------------------------------

void SettingsScreen::paint(ViewKit& kit, Painter& p, double shown_s) {
    // Paint relies on the pointers that layout stored, so it stops when the screen was not laid
    // out or is hidden.
    if (screen_ == nullptr || !screen_->is_visible(true)) return;
    const Theme& t = p.theme();
    back_.paint(kit, p);
    TextStyle title = kSettingsTitleStyle;
    if (phone_) title.size_dp = 18.0f;
    p.text_in_box(title, title_->rect(), Align::start, t.text, "Настройки");

    // Everything drawn between this mark and end_look, meaning the section list and the panel, is
    // passed to end_look with rise of shown_s over the panel rect. The top bar, scrollbar and
    // footer are drawn outside this span.
    const DrawMark start = p.begin_look();
    // The section list.
    // The strip clips sideways only: a focused section's ring reaches above and below it.
    if (phone_) {
        const UiRect& strip = nav_->rect();
        p.push_clip({strip.left, strip.top - p.dp(12.0f), strip.right, strip.bottom + p.dp(12.0f)});
    }
    for (const NavSlot& slot : nav_items_) {
        const UiRect& rect = slot.item->rect();
        const Interaction state = kit.state(*slot.item);
        const bool active = slot.item->has_class("active");
        // Fill precedence is active, then hovered, then the default fill.
        Color fill = t.clear_2;
        if (state.hovered) fill = t.surface;
        if (active) fill = t.surface_2;
        p.fill(rect, t.r_md_dp, fill);
        if (active) {
            // The active marker is a 3dp bar along the bottom on a phone and along the left edge
            // elsewhere, clipped to the item's rect.
            const UiRect bar = phone_ ? UiRect{rect.left, rect.bottom - p.dp(3.0f), rect.right, rect.bottom}
                                      : UiRect{rect.left, rect.top, rect.left + p.dp(3.0f), rect.bottom};
            p.push_clip(rect);
            p.fill(bar, 0.0f, t.accent);
            p.pop_clip();
        }
        if (state.focused && p.focus_visible()) p.focus_ring(rect, t.r_md_dp);
        // Inactive icons are drawn at 0.6 opacity.
        p.icon(kSections[slot.section].icon, slot.icon->rect(), t.icon.faded(active ? 1.0f : 0.6f));
        if (slot.label->is_visible(true))
            p.text_in_box(kNavStyle, slot.label->rect(), Align::start,
                          active || state.hovered ? t.text : t.text_dim, kSections[slot.section].label);
    }
    if (phone_) p.pop_clip();

    // The panel's rect clips all section content, so scrolled rows are cut off at its edges.
    const UiRect view = panel_->rect();
    p.push_clip(view);
    // The heading box is shared by all sections; its text is the label of whichever section
    // matches the model.
    if (section_title_ != nullptr && section_title_->is_visible(true)) {
        for (const Section& section : kSections) {
            if (kit.model.settings_section == section.name)
                p.text_in_box(kSectionTitleStyle, section_title_->rect(), Align::start, t.text,
                              section.label);
        }
    }
    // Card fills go first and strokes last, so row hover fills sit between them and cannot cover
    // the card borders.
    for (const UiElement* card : cards_) {
        p.fill(card->rect(), t.r_lg_dp, t.surface);
    }
    paint_rows(kit, p);
    paint_about(kit, p);
    for (const UiElement* card : cards_) {
        p.stroke(card->rect(), t.r_lg_dp, 1.0f, t.line);
    }
    p.pop_clip();
    p.end_look(start, rise(shown_s, t.t_slow_s), view);
    // The scrollbar is drawn outside the panel clip and outside the look span.
    kit.paint_scrollbar(p, *panel_);
    paint_footer(kit, p);
}

// Draws each active row: hover or focus background, separator, label, wrapped description, and its
// control from the model's current value.
void SettingsScreen::paint_rows(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    for (const RowSlot& slot : rows_) {
        const Setting& setting = kSettings[slot.setting];
        const UiRect& row = slot.row->rect();
        const Interaction state = kit.state(*slot.row);
        const bool keys_focus = state.focused && p.focus_visible();
        // The card's corners clip the row's background.
        p.push_clip(row);
        // Hover and visible keyboard focus both tint the row, and focus also adds a 4dp bar at the
        // left edge.
        if (state.hovered || keys_focus) p.fill(row, 0.0f, t.surface_2);
        if (keys_focus) p.fill({row.left, row.top, row.left + p.dp(4.0f), row.bottom}, 0.0f, t.focus);
        p.pop_clip();
        if (!slot.last_in_card)
            p.fill({row.left, row.bottom - p.dp(1.0f), row.right, row.bottom}, 0.0f, t.line);
        p.text_in_box(kLabelStyle, slot.label->rect(), Align::start, t.text, setting.label);
        float y = slot.desc_top;
        const float line = p.line_height(kDescStyle);
        for (const std::string& text : slot.desc_lines) {
            p.text_in_box(kDescStyle, {slot.label->rect().left, y, slot.label->rect().right, y + line},
                          Align::start, t.text_mute, text);
            y += line;
        }
        const SettingRowVM& value = row_value(kit.model, setting.key);
        const UiRect& control = slot.control->rect();
        // Only choice rows get arrows in layout_rows, so a non-null left arrow marks a choice. The
        // hovered arrow is passed as −1 or 1, or 0 for neither.
        if (slot.left_arrow != nullptr) {
            const int hovered = slot.left_arrow->is_hovered() ? -1 : (slot.right_arrow->is_hovered() ? 1 : 0);
            paint_choice(p, control, value.value, hovered);
        } else {
            paint_switch(p, control.left, control.top, value.on ? 1.0f : 0.0f, state);
        }
    }
}

// Draws the about and links cards, and stops when the about logo was not laid out or is hidden.
void SettingsScreen::paint_about(ViewKit& kit, Painter& p) {
    if (about_logo_ == nullptr || !about_logo_->is_visible(true)) return;
    const Theme& t = p.theme();
    const LauncherModel& model = kit.model;
    p.drawing(kLogo, about_logo_->rect());
    const UiRect& name = about_name_->rect();
    // The name is drawn in two runs: the head in the text color, then the accent part starting at
    // the head's measured width.
    p.text(kAboutNameStyle, name.left, name.top, t.text, kBrandHead);
    p.text(kAboutNameStyle, name.left + p.text_width(kAboutNameStyle, kBrandHead), name.top, t.accent_text,
           kBrandAccent);
    const UiRect& version = about_version_->rect();
    p.text(kAboutStyle, name.left, version.top, t.text_mute, "Версия ");
    p.text_in_box(kAboutStyle, version, Align::start, t.text_mute, model.version);
    float y = about_text_->rect().top;
    const float line = p.line_height(kAboutStyle);
    for (const std::string& text : about_lines_) {
        p.text_in_box(kAboutStyle, {name.left, y, name.right, y + line}, Align::start, t.text_dim, text);
        y += line;
    }
    const float pad = p.dp(20.0f);
    if (site_row_ != nullptr) {
        const UiRect& row = site_row_->rect();
        const Interaction state = kit.state(*site_row_);
        const bool keys_focus = state.focused && p.focus_visible();
        p.push_clip(row);
        if (state.hovered || keys_focus) p.fill(row, 0.0f, t.surface_2);
        if (keys_focus) p.fill({row.left, row.top, row.left + p.dp(4.0f), row.bottom}, 0.0f, t.focus);
        p.pop_clip();
        p.fill({row.left, row.bottom - p.dp(1.0f), row.right, row.bottom}, 0.0f, t.line);
        p.text_in_box(kSmallStyle, {row.left + pad, row.top, row.right - pad, row.bottom}, Align::start,
                      t.text_mute, "Сайт");
        const UiRect& host = site_host_->rect();
        p.text_in_box(kSmallStyle, host, Align::end, t.accent_text, model.site_host);
        if (state.hovered) {
            // The underline sits 0.35 of a line below the host box's middle, near the text
            // baseline, and shows only on hover.
            const float base = (host.top + host.bottom) * 0.5f + p.line_height(kSmallStyle) * 0.35f;
            p.fill({host.left, base, host.right, base + p.dp(1.0f)}, 0.0f, t.accent_text);
        }
    }
    const UiRect& row = platform_row_->rect();
    p.text_in_box(kSmallStyle, {row.left + pad, row.top, row.right - pad, row.bottom}, Align::start,
                  t.text_mute, "Платформа");
    p.text_in_box(kSmallStyle, {row.left + pad, row.top, row.right - pad, row.bottom}, Align::end, t.text,
                  model.platform);
}

// Draws the footer background and a 1dp top rule, then the note only when it is displayed, then
// the three buttons.
void SettingsScreen::paint_footer(ViewKit& kit, Painter& p) {
    const Theme& t = p.theme();
    const UiRect& bar = footer_->rect();
    p.fill(bar, 0.0f, t.bg_elev);
    p.fill({bar.left, bar.top, bar.right, bar.top + p.dp(1.0f)}, 0.0f, t.line);
    if (dirty_->is_visible(true))
        p.text_in_box(kSmallStyle, dirty_->rect(), Align::start, t.text_mute, "Есть несохранённые изменения");
    reset_.paint(kit, p);
    cancel_.paint(kit, p);
    save_.paint(kit, p);
}

}  // namespace velkoran::gui::launcher
