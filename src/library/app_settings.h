#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace velkoran {

class FileSystem;

// The launcher's and the window's preferences, kept in the section "velkoran" of "velkoran.ini", a file
// the game library shares. A default-constructed value holds the defaults.
struct AppSettings {
    bool fullscreen = false;
    std::int32_t upscale = 3;  // filter kind: 0 nearest, 1 bilinear, 2 Lanczos, 3 FSR, 4 Anime4K
    bool use_system_file_browser = false;
    std::int32_t ui_theme = 0;  // 0 dark, 1 light
    bool download_covers = true;
    std::string library_sort = "recent";  // "recent" or "title"
    std::string last_browse_dir;
    // Game controllers: the pointer's speed and the sticks' dead zone in percent, and A/B swapped.
    std::int32_t pad_pointer_speed_pct = 100;
    std::int32_t pad_dead_zone_pct = 15;
    bool pad_swap_ab = false;

    // Replaces every field by what the file holds. `needs_save` (may be null) is set when the file is
    // missing, empty or unreadable, or holds a missing or unreadable value that should be written back.
    void load(FileSystem& fs, const std::filesystem::path& path, bool* needs_save);
    // Rereads the file and rewrites only the settings keys, so everything else in it (the game
    // library, unknown sections) stays (see update_settings_file). False, with a log line, when the file
    // could not be written; the previous file is then left as it was.
    bool save(FileSystem& fs, const std::filesystem::path& path) const;

    // Resets to the defaults and applies the section "velkoran"; true when the file should be written
    // back.
    bool from_ini(const IniFile& ini);
    // Sets all the settings keys.
    void to_ini(IniFile& ini) const;
    // Sets only the keys of the fields that differ from `on_file`, the settings as this program last
    // read or wrote them: a setting another writer changed meanwhile stays as that writer left it.
    void apply_changes(IniFile& ini, const AppSettings& on_file) const;

    bool operator==(const AppSettings&) const = default;
};

// The filter words "nearest", "bilinear", "lanczos", "fsr", "anime4k" in any ASCII case -> kind 0..4.
std::optional<int> parse_upscale_filter(std::string_view text);
// "nearest" for a kind outside 0..4.
const char* upscale_filter_name(int kind);
// "dark" -> 0, "light" -> 1, in any ASCII case.
std::optional<int> parse_ui_theme(std::string_view text);
// The offered controller values: pointer speed 50 to 200 and dead zone 5 to 40 percent; a value between
// two steps is taken as it is, one outside is not.
std::optional<int> parse_pad_speed(std::string_view text);
std::optional<int> parse_pad_dead_zone(std::string_view text);
// "light" for 1, "dark" for anything else.
const char* ui_theme_name(int kind);

}  // namespace velkoran
