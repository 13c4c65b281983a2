/*
 * Converts event arguments to text, numbers and flags, records which bound variables changed,
 * holds named event handlers, and fills the game, toast and hint rows. Each setter writes its
 * values and then queues the names of what changed through dirty. take_dirty hands that list over
 * and empties it, so a change is reported once per take. Toast and hint rows are pooled: their
 * vectors never shrink here, and rows past the current count are reset and hidden. Game counts
 * become text with a plural form picked from the last digits.
 */
#include "gui/launcher/launcher_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "gui/launcher/toasts.h"
#include "platform/ascii.h"

namespace velkoran::gui::launcher {

namespace {

// The 32-bit bounds are widened to 64 bits, so 64-bit values can be range-checked against them
// without overflowing.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// A decimal scan as "%d" does it: blanks, an optional sign, at least one digit. `saturated` reports a
// number past the 64-bit range, which comes back clamped.
std::optional<std::int64_t> scan_decimal(std::string_view text, bool* saturated) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test runs before the multiply, so the arithmetic itself never overflows. With value
        // 922337203685477580 and digit 8, (max − 8) / 10 is 922337203685477579, which is smaller
        // than value, so this counts as overflow. Digits are still consumed after that, so the
        // scan ends at the first non-digit.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (saturated != nullptr) *saturated = overflow;
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

// Grows `rows` to at least `count` elements; the elements from `count` on become hidden defaults.
template <typename Row>
void pool_rows(std::vector<Row>& rows, std::size_t count) {
    // Rows below `count` keep their old contents; callers overwrite them.
    if (rows.size() < count) rows.resize(count);
    for (std::size_t i = count; i < rows.size(); ++i) {
        rows[i] = Row{};
        rows[i].shown = false;
    }
}

}  // namespace

std::string arg_text(const std::vector<EventArg>& args, std::size_t index) {
    if (index >= args.size()) return {};
    const EventArg& arg = args[index];
    // Flags come out as "1"/"0" and integers in decimal. Any other alternative is read as a double
    // and written in to_chars' shortest round-trip form. An index past the end gives an empty
    // string.
    if (const auto* text = std::get_if<std::string>(&arg)) return *text;
    if (const auto* flag = std::get_if<bool>(&arg)) return *flag ? "1" : "0";
    if (const auto* number = std::get_if<std::int64_t>(&arg)) return std::to_string(*number);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(arg));
    return std::string(buffer, result.ptr);
}

std::int32_t arg_int(const std::vector<EventArg>& args, std::size_t index, std::int32_t fallback) {
    // Unlike leading_int, out-of-range values are not clamped: "3000000000" or 5e9 returns the
    // fallback. So does text with no leading digits.
    if (index >= args.size()) return fallback;
    const EventArg& arg = args[index];
    std::optional<std::int64_t> value;
    if (const auto* flag = std::get_if<bool>(&arg)) {
        value = *flag ? 1 : 0;
    } else if (const auto* number = std::get_if<std::int64_t>(&arg)) {
        value = *number;
    } else if (const auto* real = std::get_if<double>(&arg)) {
        // Truncated toward zero like a cast, but only where the cast is defined.
        if (std::isfinite(*real) && *real > static_cast<double>(kInt32Min) - 1.0 &&
            *real < static_cast<double>(kInt32Max) + 1.0)
            value = static_cast<std::int64_t>(*real);
    } else {
        // Text is read like %d: " 42abc" gives 42, "-7" gives −7 and "abc" gives the fallback.
        value = scan_decimal(std::get<std::string>(arg), nullptr);
    }
    if (!value || *value < kInt32Min || *value > kInt32Max) return fallback;
    return static_cast<std::int32_t>(*value);
}

bool arg_bool(const std::vector<EventArg>& args, std::size_t index) {
    if (index >= args.size()) return false;
    const EventArg& arg = args[index];
    if (const auto* flag = std::get_if<bool>(&arg)) return *flag;
    if (const auto* number = std::get_if<std::int64_t>(&arg)) return *number != 0;
    if (const auto* real = std::get_if<double>(&arg)) return *real != 0.0;
    // Only "1" or "true", in any ASCII case, is true for text; "yes" or "2" gives false.
    const std::string word = ascii_lower(std::get<std::string>(arg));
    return word == "1" || word == "true";
}

std::int32_t leading_int(std::string_view text) {
    const std::optional<std::int64_t> value = scan_decimal(text, nullptr);
    if (!value) return 0;
    // Values are clamped to the 32-bit range: "99999999999" gives 2147483647. Text with no digits
    // gives 0.
    if (*value < kInt32Min) return static_cast<std::int32_t>(kInt32Min);
    if (*value > kInt32Max) return static_cast<std::int32_t>(kInt32Max);
    return static_cast<std::int32_t>(*value);
}

void LauncherModel::bind_setting(const std::string& key) {
    // An existing row for the key is kept as it is.
    setting_rows.try_emplace(key);
}

void LauncherModel::dirty(std::string_view name) {
    // Names are not deduplicated; the same name can appear several times before take_dirty.
    dirty_.emplace_back(name);
}

void LauncherModel::dirty_settings() {
    dirty("settings");
    // Each bound setting is also marked under its variable name: key "pad.dead-zone" becomes
    // "s_pad_dead_zone".
    for (const auto& [key, row] : setting_rows)
        dirty_.push_back(setting_var_name(key));
}

std::vector<std::string> LauncherModel::take_dirty() {
    return std::exchange(dirty_, {});
}

void LauncherModel::on(std::string name, EventHandler handler) {
    // A later registration under the same name replaces the earlier handler.
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool LauncherModel::fire(std::string_view name, UiEvent& event, const std::vector<EventArg>& args) const {
    const auto it = handlers_.find(name);
    // An entry holding an empty handler counts as not fired here, though has_handler still reports
    // it as present.
    if (it == handlers_.end() || !it->second) return false;
    it->second(event, args);
    return true;
}

bool LauncherModel::has_handler(std::string_view name) const {
    return handlers_.find(name) != handlers_.end();
}

void GameRows::assign(std::vector<Row> rows) {
    // Null rows are dropped before the rows are stored.
    std::erase(rows, nullptr);
    rows_ = std::move(rows);
}

void LauncherModel::set_games(std::vector<GameRows::Row> rows, std::int32_t library_total) {
    games.assign(std::move(rows));
    lib_total = library_total;
    // The size is clamped to the 32-bit maximum before the cast.
    games_shown = static_cast<std::int32_t>(std::min<std::size_t>(
        games.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    // A search counts the games it shows, as the grid does.
    lib_count = library_count_text(has_query ? games_shown : library_total);
    dirty("games");
    dirty("games_shown");
    dirty("lib_total");
    dirty("lib_count");
}

void LauncherModel::set_toasts(const Toasts& queue) {
    const std::vector<Toasts::Toast>& entries = queue.entries();
    pool_rows(toasts, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ToastVM& row = toasts[i];
        row.text = entries[i].text;
        // Kind 1 maps to "ok" and kind 2 to "error"; any other kind gives an empty class.
        row.kind = entries[i].kind == 1 ? "ok" : entries[i].kind == 2 ? "error" : "";
        row.serial = entries[i].serial;
        row.leaving = entries[i].leaving;
        row.shown = true;
    }
    dirty("toasts");
}

void LauncherModel::set_hints(std::vector<HintVM> rows) {
    pool_rows(hints, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        hints[i] = std::move(rows[i]);
    dirty("hints");
}

std::string setting_var_name(std::string_view key) {
    std::string name = "s_";
    name.reserve(2 + key.size());
    for (char c : key)
        name += (c == '-' || c == '.') ? '_' : c;
    return name;
}

const char* plural_form(std::int64_t count, const char* one, const char* few, const char* many) {
    // Worked cases: 21 gives `one`; 12 and 111 give `many` because last_two falls in 10–19; 24
    // gives `few`. Negative counts leave negative remainders and so fall to `many`.
    const std::int64_t last = count % 10;
    const std::int64_t last_two = count % 100;
    if (last == 1 && last_two != 11) return one;
    if (last >= 2 && last <= 4 && (last_two < 10 || last_two > 19)) return few;
    return many;
}

std::string library_count_text(std::int32_t count) {
    return std::to_string(count) + " " + plural_form(count, "игра", "игры", "игр");
}

std::string platform_label(std::string_view platform_name) {
    if (platform_name == "windows") return "Windows";
    if (platform_name == "linux") return "Linux";
    if (platform_name == "macos") return "macOS";
    if (platform_name == "android") return "Android";
    // Any platform name not listed shows as a dash.
    return "—";
}

}  // namespace velkoran::gui::launcher
