/*
 * Describes each settings row as closures over one field of an AppSettings, so one table drives
 * display, stepping and toggling of the page's working copy. build_rows makes the rows once, in
 * screen order, limiting upscale choices to the filters the mask offers. view turns a row into its
 * view model; step, activate, set_range and apply_path edit working and return 0 when nothing
 * happened. with_page_fields is the single list of fields the page owns, and comparing, resetting
 * and applying all go through it.
 */
#include "gui/launcher/settings_page.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace velkoran::gui::launcher {

namespace {

// Indexed by filter id; bit id of the supported mask offers the filter with that label.
constexpr std::array<const char*, 5> kFilterLabels = {"Чёткие пиксели", "Билинейный", "Ланцош", "Адаптивный",
                                                      "Anime4K"};

std::int32_t clamp_to(const SettingRow& row, std::int64_t value) {
    // Clamps in 64 bits before narrowing, so a sum past the int32 range still lands on min or max;
    // max 100 and value 250 give 100.
    if (value < row.min) return row.min;
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, row.max));
}

SettingRow toggle_row(std::string key, bool AppSettings::*field) {
    SettingRow row;
    row.key = std::move(key);
    row.kind = SettingKind::toggle;
    // The closures hold a member pointer, so the row reads and writes that field of whichever
    // AppSettings it is handed.
    row.get_on = [field](const AppSettings& s) { return s.*field; };
    row.set_on = [field](AppSettings& s, bool on) { s.*field = on; };
    return row;
}

// A choice among percent values; a value of the file between them shows as it is.
SettingRow percent_row(std::string key, std::vector<std::int32_t> values, std::int32_t AppSettings::*field) {
    SettingRow row;
    row.key = std::move(key);
    row.kind = SettingKind::choice;
    for (const std::int32_t value : values)
        row.options.push_back(std::to_string(value) + " %");
    // A stored value outside the list gives -1; view then shows value_text, so 120 in pad.speed
    // shows "120 %", and a step moves it to 50 or to 200.
    row.get_index = [values, field](const AppSettings& s) {
        const auto it = std::find(values.begin(), values.end(), s.*field);
        return it == values.end() ? -1 : static_cast<std::int32_t>(it - values.begin());
    };
    row.set_index = [values, field](AppSettings& s, std::int32_t index) {
        // An index out of range leaves the field unchanged.
        if (index >= 0 && index < static_cast<std::int32_t>(values.size()))
            s.*field = values[static_cast<std::size_t>(index)];
    };
    row.value_text = [field](const AppSettings& s) { return std::to_string(s.*field) + " %"; };
    return row;
}

// `base` with the fields that have rows taken from `page`.
AppSettings with_page_fields(AppSettings base, const AppSettings& page) {
    // Each row's field must be listed here; a field left out is never compared, reset or applied.
    base.fullscreen = page.fullscreen;
    base.upscale = page.upscale;
    base.use_system_file_browser = page.use_system_file_browser;
    base.ui_theme = page.ui_theme;
    base.download_covers = page.download_covers;
    base.pad_pointer_speed_pct = page.pad_pointer_speed_pct;
    base.pad_dead_zone_pct = page.pad_dead_zone_pct;
    base.pad_swap_ab = page.pad_swap_ab;
    return base;
}

}  // namespace

std::string upscale_filter_label(std::int32_t filter_id) {
    // Ids outside the table give empty text.
    if (filter_id < 0 || filter_id >= static_cast<std::int32_t>(kFilterLabels.size())) return {};
    return kFilterLabels[static_cast<std::size_t>(filter_id)];
}

bool settings_differ(const AppSettings& working, const AppSettings& live) {
    // Only page fields can count: live with working's page fields laid over it equals live unless
    // one of them differs.
    return with_page_fields(live, working) != live;
}

SettingsPage::SettingsPage(std::uint32_t supported_filters) : rows_(build_rows(supported_filters)) {}

std::vector<SettingRow> SettingsPage::build_rows(std::uint32_t supported_filters) {
    std::vector<std::int32_t> offered;
    // Only bits 0 to 4 are read; mask 0b10101 offers ids 0, 2 and 4, so a stored upscale of 2
    // shows as option 1, "Ланцош".
    for (std::int32_t id = 0; id < static_cast<std::int32_t>(kFilterLabels.size()); ++id)
        if ((supported_filters >> id) & 1u) offered.push_back(id);

    std::vector<SettingRow> rows;
    rows.push_back(toggle_row("fullscreen", &AppSettings::fullscreen));

    SettingRow upscale;
    upscale.key = "upscale";
    upscale.kind = SettingKind::choice;
    for (std::int32_t id : offered)
        upscale.options.push_back(upscale_filter_label(id));
    // An upscale the mask does not offer gives -1, and view falls back to its label by id.
    upscale.get_index = [offered](const AppSettings& s) {
        const auto it = std::find(offered.begin(), offered.end(), s.upscale);
        return it == offered.end() ? -1 : static_cast<std::int32_t>(it - offered.begin());
    };
    upscale.set_index = [offered](AppSettings& s, std::int32_t index) {
        if (index >= 0 && index < static_cast<std::int32_t>(offered.size()))
            s.upscale = offered[static_cast<std::size_t>(index)];
    };
    upscale.value_text = [](const AppSettings& s) { return upscale_filter_label(s.upscale); };
    rows.push_back(std::move(upscale));

    rows.push_back(toggle_row("system.browser", &AppSettings::use_system_file_browser));

    SettingRow theme;
    theme.key = "ui.theme";
    theme.kind = SettingKind::choice;
    theme.options = {"Тёмная", "Светлая"};
    theme.get_index = [](const AppSettings& s) {
        // Any other stored value gives -1; view shows it as "Тёмная", and a step lands on the
        // first or last option.
        return s.ui_theme == 0 || s.ui_theme == 1 ? s.ui_theme : -1;
    };
    theme.set_index = [](AppSettings& s, std::int32_t index) { s.ui_theme = index; };
    theme.value_text = [](const AppSettings& s) {
        return std::string(s.ui_theme == 1 ? "Светлая" : "Тёмная");
    };
    rows.push_back(std::move(theme));

    rows.push_back(toggle_row("ui.covers", &AppSettings::download_covers));
    rows.push_back(percent_row("pad.speed", {50, 75, 100, 150, 200}, &AppSettings::pad_pointer_speed_pct));
    rows.push_back(percent_row("pad.dead_zone", {5, 10, 15, 20, 30, 40}, &AppSettings::pad_dead_zone_pct));
    rows.push_back(toggle_row("pad.swap_ab", &AppSettings::pad_swap_ab));
    return rows;
}

std::vector<std::string> SettingsPage::keys() const {
    std::vector<std::string> keys;
    keys.reserve(rows_.size());
    for (const SettingRow& row : rows_)
        keys.push_back(row.key);
    return keys;
}

const SettingRow* SettingsPage::find(std::string_view key) const {
    for (const SettingRow& row : rows_)
        if (row.key == key) return &row;
    return nullptr;
}

bool SettingsPage::view(std::string_view key, SettingRowVM& out) const {
    const SettingRow* row = find(key);
    if (row == nullptr) return false;
    // Cleared first, so a member the row's kind does not set keeps its default.
    out = SettingRowVM{};
    switch (row->kind) {
        case SettingKind::toggle:
            if (row->get_on) out.on = row->get_on(working);
            break;
        case SettingKind::choice:
            out.num = row->get_index ? row->get_index(working) : -1;
            if (out.num >= 0 && out.num < static_cast<std::int32_t>(row->options.size())) {
                out.value = row->options[static_cast<std::size_t>(out.num)];
            } else {
                // An em dash when a value outside the options has no text of its own.
                out.value = row->value_text ? row->value_text(working) : "—";
            }
            break;
        case SettingKind::range: {
            const std::int32_t v = row->get_num ? row->get_num(working) : 0;
            out.num = v;
            out.value = std::to_string(v) + row->suffix;
            const std::int64_t span = std::int64_t{row->max} - row->min;
            // Percent of the span, computed in 64 bits; min 0, max 200 and value 50 give 25; an
            // empty span gives 0.
            out.fill = span > 0 ? static_cast<std::int32_t>((std::int64_t{v} - row->min) * 100 / span) : 0;
            break;
        }
        case SettingKind::path:
            if (row->path_text) out.value = row->path_text(working);
            break;
    }
    return true;
}

std::int32_t SettingsPage::step(std::string_view key, std::int32_t direction) {
    const SettingRow* row = find(key);
    if (row == nullptr) return 0;
    // Any direction that is not negative, zero included, counts as +1.
    const std::int32_t d = direction < 0 ? -1 : 1;
    if (row->kind == SettingKind::choice) {
        const auto n = static_cast<std::int32_t>(row->options.size());
        if (n == 0 || !row->get_index || !row->set_index) return 0;
        const std::int32_t current = row->get_index(working);
        // Wraps both ways: at option 4 of 5, +1 gives 0; at 0, -1 gives ((-1 % 5) + 5) % 5 = 4. A
        // value outside the options goes to the first for +1, the last for -1.
        const std::int32_t next = current < 0 ? (d > 0 ? 0 : n - 1) : ((current + d) % n + n) % n;
        row->set_index(working, next);
        return 1;
    }
    if (row->kind == SettingKind::range) {
        if (!row->get_num || !row->set_num) return 0;
        // The step is added in 64 bits and the sum is clamped to the row's range.
        row->set_num(working,
                     clamp_to(*row, std::int64_t{row->get_num(working)} + std::int64_t{row->step} * d));
        return 1;
    }
    // Toggle and path rows have nothing to step.
    return 0;
}

std::int32_t SettingsPage::activate(std::string_view key) {
    const SettingRow* row = find(key);
    if (row == nullptr) return 0;
    switch (row->kind) {
        case SettingKind::toggle:
            if (!row->get_on || !row->set_on) return 0;
            row->set_on(working, !row->get_on(working));
            return 1;
        case SettingKind::choice:
            return step(key, +1);
        case SettingKind::path:
            // A path row changes nothing here and answers 2, not the 1 of an edit; the folder
            // itself is stored by apply_path.
            return 2;
        case SettingKind::range:
            break;
    }
    return 0;
}

std::int32_t SettingsPage::set_range(std::string_view key, std::int32_t value) {
    const SettingRow* row = find(key);
    if (row == nullptr || row->kind != SettingKind::range || !row->set_num) return 0;
    row->set_num(working, clamp_to(*row, value));
    return 1;
}

std::int32_t SettingsPage::apply_path(std::string_view key, const std::filesystem::path& folder) {
    const SettingRow* row = find(key);
    if (row == nullptr || row->kind != SettingKind::path || !row->set_path) return 0;
    row->set_path(working, folder);
    return 1;
}

void SettingsPage::refresh(LauncherModel& model, const AppSettings& live) const {
    // Only rows already in the model are updated; for an unknown key view returns false before
    // writing, leaving that view model as it was.
    for (auto& [key, row_vm] : model.setting_rows)
        view(key, row_vm);
    // The dirty flag compares page fields only, and dirty_settings is called on every refresh,
    // changed or not.
    model.settings.dirty = settings_differ(working, live);
    model.dirty_settings();
}

void SettingsPage::reset() {
    // Page fields go back to the AppSettings defaults; every other field of working is kept.
    working = with_page_fields(working, AppSettings{});
}

void SettingsPage::apply_to(AppSettings& live) const {
    // Only page fields reach live; the rest of live stays as it was.
    live = with_page_fields(live, working);
}

}  // namespace velkoran::gui::launcher
