#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "library/app_settings.h"

namespace velkoran::gui::launcher {

// The row kinds; their names are the `data-type` values of the row elements.
enum class SettingKind : std::int32_t { toggle = 0, choice = 1, range = 2, path = 3 };

// One row of the settings screen: its key and the functions of its kind over a settings value.
struct SettingRow {
    std::string key;
    SettingKind kind = SettingKind::toggle;
    // toggle
    std::function<bool(const AppSettings&)> get_on;
    std::function<void(AppSettings&, bool)> set_on;
    // choice
    std::vector<std::string> options;
    std::function<std::int32_t(const AppSettings&)> get_index;  // -1 when the value is no option
    std::function<void(AppSettings&, std::int32_t)> set_index;
    std::function<std::string(const AppSettings&)> value_text;  // label for a value that is no option
    // range
    std::int32_t min = 0;
    std::int32_t max = 100;
    std::int32_t step = 1;
    std::string suffix;
    std::function<std::int32_t(const AppSettings&)> get_num;
    std::function<void(AppSettings&, std::int32_t)> set_num;
    // path
    std::function<std::string(const AppSettings&)> path_text;
    std::function<void(AppSettings&, const std::filesystem::path&)> set_path;
};

// "Чёткие пиксели", "Билинейный", "Ланцош", "Адаптивный", "Anime4K" for filters 0 to 4; empty otherwise.
std::string upscale_filter_label(std::int32_t filter_id);

// The settings that have rows differ; `library_sort` and `last_browse_dir` are not compared.
bool settings_differ(const AppSettings& working, const AppSettings& live);

// The settings screen: a working copy of the settings and the rows that edit it. Nothing reaches the
// stored settings before the user saves. Operations answer 0 (nothing changed), 1 (changed) or 2 (a
// folder must be chosen first); a key without a row changes nothing.
class SettingsPage {
  public:
    // `supported_filters`: bit n set when the graphics backend offers upscale filter n.
    explicit SettingsPage(std::uint32_t supported_filters);
    // A page over rows made elsewhere.
    explicit SettingsPage(std::vector<SettingRow> rows) : rows_(std::move(rows)) {}

    static std::vector<SettingRow> build_rows(std::uint32_t supported_filters);

    std::vector<std::string> keys() const;
    const SettingRow* find(std::string_view key) const;

    // Publishes one row into `out`; false, with `out` untouched, for a key without a row.
    bool view(std::string_view key, SettingRowVM& out) const;
    // Moves a choice (wrapping at both ends) or a range (clamped) one step; a direction below 0 goes
    // back, anything else forward.
    std::int32_t step(std::string_view key, std::int32_t direction);
    // Flips a toggle, steps a choice forward, asks for a folder on a path row.
    std::int32_t activate(std::string_view key);
    std::int32_t set_range(std::string_view key, std::int32_t value);
    std::int32_t apply_path(std::string_view key, const std::filesystem::path& folder);

    // Every bound row of the model republished, the unsaved-changes flag against `live`, then
    // everything marked dirty.
    void refresh(LauncherModel& model, const AppSettings& live) const;
    // The settings that have rows back to their defaults in the working copy.
    void reset();
    // Saving: the settings that have rows go from the working copy into `live`; the sort mode and
    // the last browsed folder stay as `live` has them.
    void apply_to(AppSettings& live) const;

    const std::vector<SettingRow>& rows() const { return rows_; }

    AppSettings working;

  private:
    std::vector<SettingRow> rows_;
};

}  // namespace velkoran::gui::launcher
