/*
 * Converts the launcher's preferences between the fields of `AppSettings` and the keys of one INI
 * section, each stored as a word or a number. `from_ini` resets to the defaults and reads each key
 * through `read_key` or `read_new_key`, which set `needs_save` when a value is missing or cannot
 * be read. `to_ini` writes every key, while `apply_changes` writes only the keys whose fields
 * differ from a given snapshot. `load` reads the file and passes its parse to `from_ini`; `save`
 * gives `to_ini` to `update_settings_file` as its edit.
 */
#include "library/app_settings.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "library/settings_file.h"
#include "platform/ascii.h"
#include "platform/file_system.h"

namespace velkoran {

namespace {

constexpr std::string_view kSection = "velkoran";
// A name's index is the filter kind it stands for, so this order fixes the stored meaning: "fsr"
// is index 3, the default kind.
constexpr std::array<const char*, 5> kFilterNames = {"nearest", "bilinear", "lanczos", "fsr", "anime4k"};

// Present and readable: the field takes the value. Otherwise the default stays and the file is due a
// rewrite.
template <typename T, typename Parse>
void read_key(const IniFile::Section* section, std::string_view key, Parse parse, T& field,
              bool& needs_save) {
    // A missing section is treated like a missing key, so the default stays and the file is marked
    // for a rewrite.
    const IniFile::Entry* entry = section != nullptr ? IniFile::find_entry(*section, key) : nullptr;
    const auto parsed = entry != nullptr ? parse(entry->value) : std::nullopt;
    if (parsed) {
        // The parser's result is cast to the field's type, because the same template fills both
        // bool and int32 fields.
        field = static_cast<T>(*parsed);
    } else {
        needs_save = true;
    }
}

}  // namespace

std::optional<int> parse_upscale_filter(std::string_view text) {
    // Lowering first lets "FSR" give 3. Any other word, including an empty value, gives nullopt.
    const std::string lowered = ascii_lower(text);
    for (std::size_t i = 0; i < kFilterNames.size(); ++i)
        if (lowered == kFilterNames[i]) return static_cast<int>(i);
    return std::nullopt;
}

const char* upscale_filter_name(int kind) {
    // A kind outside the table, such as -1 or 5, is written as "nearest", so a bad in-memory value
    // is saved as kind 0.
    return (kind >= 0 && kind < static_cast<int>(kFilterNames.size())) ? kFilterNames[kind] : kFilterNames[0];
}

std::optional<int> parse_ui_theme(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    if (lowered == "dark") return 0;
    if (lowered == "light") return 1;
    return std::nullopt;
}

namespace {

std::optional<int> parse_percent(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and fall within the range. "120%" stops at '%' and is
    // refused, and "25" for speed (50 to 200) is refused by the range check.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Keys newer than the file: absent, the default stays and the file is not rewritten for it.
template <typename T, typename Parse>
void read_new_key(const IniFile::Section* section, std::string_view key, Parse parse, T& field,
                  bool& needs_save) {
    const IniFile::Entry* entry = section != nullptr ? IniFile::find_entry(*section, key) : nullptr;
    // Only a present key goes through `read_key`, so a present but unreadable value still marks
    // the file for a rewrite.
    if (entry != nullptr) read_key(section, key, parse, field, needs_save);
}

}  // namespace

std::optional<int> parse_pad_speed(std::string_view text) {
    return parse_percent(text, 50, 200);
}

std::optional<int> parse_pad_dead_zone(std::string_view text) {
    return parse_percent(text, 5, 40);
}

const char* ui_theme_name(int kind) {
    return kind == 1 ? "light" : "dark";
}

bool AppSettings::from_ini(const IniFile& ini) {
    *this = AppSettings{};
    bool needs_save = false;
    const IniFile::Section* section = ini.find_section(kSection);
    read_key(section, "fullscreen", parse_bool_word, fullscreen, needs_save);
    read_key(section, "upscale", parse_upscale_filter, upscale, needs_save);
    read_key(section, "use_system_file_browser", parse_bool_word, use_system_file_browser, needs_save);
    read_key(section, "ui_theme", parse_ui_theme, ui_theme, needs_save);
    read_key(section, "download_covers", parse_bool_word, download_covers, needs_save);

    // An absent sort key alone is no reason to rewrite the file.
    if (const IniFile::Entry* entry =
            section != nullptr ? IniFile::find_entry(*section, "library_sort") : nullptr) {
        const std::string lowered = ascii_lower(entry->value);
        if (lowered == "recent" || lowered == "title") {
            // The lowered word is stored, so "Title" in the file becomes "title" here.
            library_sort = lowered;
        } else {
            needs_save = true;
        }
    }
    if (const IniFile::Entry* entry =
            section != nullptr ? IniFile::find_entry(*section, "last_browse_dir") : nullptr)
        last_browse_dir = entry->value;
    read_new_key(section, "pad_pointer_speed", parse_pad_speed, pad_pointer_speed_pct, needs_save);
    read_new_key(section, "pad_dead_zone", parse_pad_dead_zone, pad_dead_zone_pct, needs_save);
    read_new_key(section, "pad_swap_ab", parse_bool_word, pad_swap_ab, needs_save);
    return needs_save;
}

void AppSettings::to_ini(IniFile& ini) const {
    ini.set_bool(kSection, "fullscreen", fullscreen);
    ini.set(kSection, "upscale", upscale_filter_name(upscale));
    ini.set_bool(kSection, "use_system_file_browser", use_system_file_browser);
    ini.set(kSection, "ui_theme", ui_theme_name(ui_theme));
    ini.set_bool(kSection, "download_covers", download_covers);
    ini.set(kSection, "library_sort", library_sort);
    ini.set(kSection, "last_browse_dir", last_browse_dir);
    ini.set(kSection, "pad_pointer_speed", std::to_string(pad_pointer_speed_pct));
    ini.set(kSection, "pad_dead_zone", std::to_string(pad_dead_zone_pct));
    ini.set_bool(kSection, "pad_swap_ab", pad_swap_ab);
}

void AppSettings::apply_changes(IniFile& ini, const AppSettings& on_file) const {
    if (fullscreen != on_file.fullscreen) ini.set_bool(kSection, "fullscreen", fullscreen);
    if (upscale != on_file.upscale) ini.set(kSection, "upscale", upscale_filter_name(upscale));
    if (use_system_file_browser != on_file.use_system_file_browser)
        ini.set_bool(kSection, "use_system_file_browser", use_system_file_browser);
    if (ui_theme != on_file.ui_theme) ini.set(kSection, "ui_theme", ui_theme_name(ui_theme));
    if (download_covers != on_file.download_covers)
        ini.set_bool(kSection, "download_covers", download_covers);
    if (library_sort != on_file.library_sort) ini.set(kSection, "library_sort", library_sort);
    if (last_browse_dir != on_file.last_browse_dir) ini.set(kSection, "last_browse_dir", last_browse_dir);
    if (pad_pointer_speed_pct != on_file.pad_pointer_speed_pct)
        ini.set(kSection, "pad_pointer_speed", std::to_string(pad_pointer_speed_pct));
    if (pad_dead_zone_pct != on_file.pad_dead_zone_pct)
        ini.set(kSection, "pad_dead_zone", std::to_string(pad_dead_zone_pct));
    if (pad_swap_ab != on_file.pad_swap_ab) ini.set_bool(kSection, "pad_swap_ab", pad_swap_ab);
}

void AppSettings::load(FileSystem& fs, const std::filesystem::path& path, bool* needs_save) {
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
    // When the read yields nothing, the settings fall back to the defaults and the file is
    // reported as due a write.
    if (!bytes) {
        *this = AppSettings{};
        if (needs_save != nullptr) *needs_save = true;
        return;
    }
    const bool rewrite = from_ini(
        IniFile::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    // `needs_save` may be null, and then the verdict from `from_ini` is dropped.
    if (needs_save != nullptr) *needs_save = rewrite;
}

bool AppSettings::save(FileSystem& fs, const std::filesystem::path& path) const {
    // The callback writes every key into the IniFile that the helper supplies; only the helper's
    // `written` flag is returned.
    return update_settings_file(fs, path, "AppSettings", [this](IniFile& ini) { to_ini(ini); }).written;
}

}  // namespace velkoran
