#include "gui/launcher/library_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"
#include "platform/utf8.h"

namespace velkoran::gui::launcher {

namespace {

struct KnownArt {
    std::string_view game_id;
    std::string_view colour1;
    std::string_view colour2;
    std::string_view glyph;
};

constexpr std::array<KnownArt, 11> kKnownArt = {{
    {"brenko4", "#e8743b", "#7a2f6b", "4"},
    {"brenko3", "#3aa8c9", "#1f3f8a", "3"},
    {"brenko5", "#c9443a", "#3b1e52", "5"},
    {"vorlenk1", "#4f7d4a", "#1d2f2a", "В"},
    {"vorlenk2", "#7a8a3a", "#2b2f1a", "В2"},
    {"orvastel", "#b58a3c", "#4a2a17", "ОС"},
    {"dremlin", "#5b6bd6", "#1a1f4a", "К"},
    {"kavset", "#2f8f8a", "#0f2b33", "С"},
    {"mirloh", "#c03c8c", "#3a1440", "П"},
    {"tressig", "#d96b3f", "#40201a", "К"},
    {"vulmora", "#8a5bd9", "#24163f", "Т"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFallbackColours = {{
    {"#5b8def", "#1c2c5e"},
    {"#e0763a", "#5a1d1a"},
    {"#3fb67c", "#11413a"},
    {"#9b6bd6", "#2a1a52"},
    {"#d9534f", "#4a1414"},
    {"#2fa8c9", "#0e2f47"},
}};

constexpr std::array<const char*, 12> kMonthsGenitive = {"января",   "февраля", "марта",  "апреля",
                                                         "мая",      "июня",    "июля",   "августа",
                                                         "сентября", "октября", "ноября", "декабря"};

constexpr std::uint32_t kCyrCapitalA = 0x410, kCyrSmallA = 0x430, kCyrSmallYa = 0x44F;
constexpr std::uint32_t kCyrCapitalYo = 0x401, kCyrSmallYo = 0x451;

// Collation key of one character: class first, then value.
std::pair<int, std::uint32_t> collation_key(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return {3, c - 'A' + 'a'};
    if (c >= 'a' && c <= 'z') return {3, c};
    if (c < 0x80) return {0, c};
    if (c >= kCyrCapitalA && c <= kCyrSmallYa) {
        const std::uint32_t lower = c < kCyrSmallA ? c + 32 : c;
        return {2, 2 * (lower - kCyrSmallA)};
    }
    if (c == kCyrCapitalYo || c == kCyrSmallYo) return {2, 11};  // between е (10) and ж (12)
    return {4, c};
}

// One "%d" of a scan: optional blanks, an optional sign, at least one digit. A number that does not fit
// an int fails the scan instead of overflowing.
std::optional<int> scan_int(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > std::int64_t{std::numeric_limits<int>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

// The five numbers of "%d-%d-%dT%d:%d"; none when any is missing or too large.
std::optional<std::array<int, 5>> scan_stamp(std::string_view stamp) {
    static constexpr char kSeparators[4] = {'-', '-', 'T', ':'};
    std::array<int, 5> numbers{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (pos >= stamp.size() || stamp[pos] != kSeparators[i - 1]) return std::nullopt;
            ++pos;
        }
        const std::optional<int> number = scan_int(stamp, pos);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

// The days from 1970-01-01 to a date of the proleptic Gregorian calendar; a day past its month's end counts
// on into the next month, as the system's conversion takes it.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// Noon of a local calendar day; none when the date is outside what the system can convert.
std::optional<std::time_t> local_noon(std::int64_t year, int month, int day) {
    const std::int64_t tm_year = year - 1900;
    if (tm_year < std::numeric_limits<int>::min() || tm_year > std::numeric_limits<int>::max())
        return std::nullopt;
    std::tm date{};
    date.tm_year = static_cast<int>(tm_year);
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&date);
    // Noon never converts to -1 (that is 23:59:59), so -1 is always the failure.
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return seconds;
}

std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 0x811c9dc5u;
    for (char c : bytes)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return hash;
}

// "%02d" without the printf machinery: at least two characters, a leading zero for 0 to 9.
std::string two_digits(int value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(text.begin(), '0');
    return text;
}

// The local "today" that the last-launch texts count from, converted once for every row of a refresh.
class PlayDates {
  public:
    explicit PlayDates(std::time_t now) {
        const std::tm today = local_time(now);
        year_ = std::int64_t{today.tm_year} + 1900;
        today_noon_ = local_noon(year_, today.tm_mon + 1, today.tm_mday);
        today_days_ = days_from_civil(year_, today.tm_mon + 1, today.tm_mday);
    }

    // Noon of today; none when the system cannot tell.
    const std::optional<std::time_t>& today() const { return today_noon_; }

    // Empty for a stamp that cannot be read.
    std::string text(std::string_view stamp) const {
        if (stamp.empty() || !today_noon_) return {};
        const std::optional<std::array<int, 5>> numbers = scan_stamp(stamp);
        if (!numbers) return {};
        const auto [year, month, day, hour, minute] = *numbers;
        if (month < 1 || month > 12 || day < 1 || day > 31) return {};
        // Calendar days, so a change of clocks in between does not move the count; without the system's
        // conversion, which reads the time zone's file anew for each row. A year the conversion could not
        // take (beyond its int) is unreadable as it would be there.
        if (year - std::int64_t{1900} < std::numeric_limits<int>::min() ||
            year - std::int64_t{1900} > std::numeric_limits<int>::max())
            return {};
        const std::int64_t days = today_days_ - days_from_civil(year, month, day);

        std::string clock = two_digits(hour) + ":" + two_digits(minute);
        if (clock.size() > 7) clock.resize(7);
        if (days == 0) return "Сегодня, " + clock;
        if (days == 1) return "Вчера, " + clock;
        if (days >= 2 && days <= 4) return std::to_string(static_cast<int>(days)) + " дня назад";
        if (days >= 5 && days <= 6) return std::to_string(static_cast<int>(days)) + " дней назад";
        std::string text = std::to_string(day) + " " + kMonthsGenitive[static_cast<std::size_t>(month - 1)];
        if (year != year_) text += " " + std::to_string(year);
        return text;
    }

  private:
    std::int64_t year_ = 0;
    std::optional<std::time_t> today_noon_;
    std::int64_t today_days_ = 0;
};

// The first byte and the run of continuation bytes after it: the first character of well-formed text.
std::string first_character(std::string_view text) {
    if (text.empty()) return {};
    std::size_t end = 1;
    while (end < text.size() && is_utf8_continuation(text[end]))
        ++end;
    return std::string(text.substr(0, end));
}

bool is_blank(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000 || c == 0xFEFF;
}

// Letters and digits of any script, as far as a title's first one goes: everything but ASCII's other
// characters, the Latin-1 punctuation and signs (quotes such as « included), the combining marks, and
// the punctuation and symbol blocks (general punctuation, arrows, shapes, CJK and full-width marks,
// pictographs).
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x300 && c <= 0x36F) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (c >= 0xFE10 && c <= 0xFE6F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if ((c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
        return false;
    if (c >= 0xFFF0 && c <= 0xFFFF) return false;
    return c < 0x1F000 || c > 0x1FAFF;
}

// The capital of a Latin, Latin-1, Greek or Cyrillic small letter; anything else as it is.
char32_t to_capital(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= kCyrSmallA && c <= kCyrSmallYa) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;  // ѐ to џ, ё among them
    return c;
}

// The letter a tile shows for a title: its first letter or digit, a capital. Blanks, quotes and other
// marks before it are passed over; a title of marks alone shows its first one, an empty or blank one "?".
std::string title_letter(std::string_view title) {
    std::optional<char32_t> first_mark;
    for (std::size_t pos = 0; pos < title.size();) {
        const Utf8Char c = decode_utf8(title, pos);
        pos += c.size_bytes;
        if (!c.valid || is_blank(c.code_point)) continue;
        if (is_letter_or_digit(c.code_point)) {
            std::string letter;
            append_utf8(letter, to_capital(c.code_point));
            return letter;
        }
        if (!first_mark) first_mark = c.code_point;
    }
    if (!first_mark) return "?";
    std::string mark;
    append_utf8(mark, *first_mark);
    return mark;
}

// A part number fits a title that holds it; initials fit a title whose letter is their first.
bool glyph_fits(std::string_view glyph, std::string_view title) {
    if (glyph.empty()) return false;
    if (glyph[0] >= '0' && glyph[0] <= '9') return title.find(glyph) != std::string_view::npos;
    return fold_case(first_character(glyph)) == fold_case(title_letter(title));
}

// A stable sort of indices by the keys `key_of` gives them, in the mode's order; `title_less` orders two
// indices' titles as compare_titles does.
template <typename KeyOf, typename TitleLess>
auto mode_less(const KeyOf& key_of, const TitleLess& title_less, LibrarySort mode) {
    return [&key_of, &title_less, mode](std::size_t x, std::size_t y) {
        // std::string compares bytes as unsigned, and a prefix first, as the stamps need.
        if (mode == LibrarySort::recent) {
            const std::string& a = key_of(x).last_played;
            const std::string& b = key_of(y).last_played;
            if (a != b) return a > b;
        }
        return title_less(x, y);
    };
}

template <typename KeyOf, typename TitleLess>
void sort_indices(std::vector<std::size_t>& indices, const KeyOf& key_of, const TitleLess& title_less,
                  LibrarySort mode) {
    std::stable_sort(indices.begin(), indices.end(), mode_less(key_of, title_less, mode));
}

// The title as bytes that compare (as std::string does) the way compare_titles compares titles: four
// bytes a character, its collation class, then its value big-end first. A library of tens of thousands
// of games is sorted on these, not by decoding both titles at every comparison.
std::string collation_bytes(std::string_view title) {
    std::string bytes;
    bytes.reserve(title.size() * 4);
    for (std::size_t pos = 0; pos < title.size();) {
        const auto [kind, value] = collation_key(next_utf8(title, pos, Utf8Malformed::byte_value));
        bytes += static_cast<char>(kind);
        bytes += static_cast<char>((value >> 16) & 0xFF);
        bytes += static_cast<char>((value >> 8) & 0xFF);
        bytes += static_cast<char>(value & 0xFF);
    }
    return bytes;
}

GameVM make_row(const GameLibrary::Entry& entry, const PlayDates& dates, std::string_view engine_text,
                std::string_view cover_src) {
    GameVM row;
    row.id = entry.id;
    row.title = entry_title(entry);
    const TileArt art = art_for(entry.candidate.game_id, row.title);
    row.glyph = art.glyph;
    row.art = tile_background(art, cover_src);
    row.colour1 = parse_hex_colour(art.colour1);
    row.colour2 = parse_hex_colour(art.colour2);
    row.has_cover = !cover_src.empty();
    row.cover_src = cover_src;
    row.engine = engine_text.empty() ? entry.candidate.engine_id : std::string(engine_text);
    row.path = readable_text(entry.candidate.game_dir.string());
    const std::string when = dates.text(entry.last_played);
    row.sub = when.empty() ? std::string("Не запускалась") : when;
    row.last = when.empty() ? std::string("—") : when;
    row.shown = true;
    return row;
}

}  // namespace

// Blanks around a title would only indent it on its tile.
std::string entry_title(const GameLibrary::Entry& entry) {
    const std::string own(ascii_trim(one_line(entry.display_title), " "));
    return own.empty() ? std::string(ascii_trim(one_line(entry.candidate.title), " ")) : own;
}

const char* sort_mode_label(LibrarySort mode) {
    return mode == LibrarySort::title ? "По названию" : "Недавние";
}

const char* sort_setting_value(LibrarySort mode) {
    return mode == LibrarySort::title ? "title" : "recent";
}

LibrarySort sort_mode_from_setting(std::string_view value) {
    return value == "title" ? LibrarySort::title : LibrarySort::recent;
}

LibrarySort toggle_sort_mode(LibrarySort mode) {
    return mode == LibrarySort::title ? LibrarySort::recent : LibrarySort::title;
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t c = next_utf8(text, pos, Utf8Malformed::byte_value);
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        } else if (c >= kCyrCapitalA && c < kCyrSmallA) {
            c += 32;
        } else if (c == kCyrCapitalYo) {
            c = kCyrSmallYo;
        }
        append_utf8(out, c);
    }
    return out;
}

bool title_matches(std::string_view title, std::string_view query) {
    const std::string_view stripped = ascii_trim(query, " \t");
    if (stripped.empty()) return true;
    return fold_case(title).find(fold_case(stripped)) != std::string::npos;
}

int compare_titles(std::string_view a, std::string_view b) {
    std::size_t pa = 0, pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const auto ka = collation_key(next_utf8(a, pa, Utf8Malformed::byte_value));
        const auto kb = collation_key(next_utf8(b, pb, Utf8Malformed::byte_value));
        if (ka != kb) return ka < kb ? -1 : 1;
    }
    if (pa < a.size()) return 1;
    if (pb < b.size()) return -1;
    return 0;
}

std::vector<std::size_t> filter_and_sort(const std::vector<LibrarySortKey>& keys, std::string_view query,
                                         LibrarySort mode) {
    std::vector<std::size_t> indices;
    indices.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (title_matches(keys[i].title, query)) indices.push_back(i);
    sort_indices(
        indices, [&](std::size_t i) -> const LibrarySortKey& { return keys[i]; },
        [&](std::size_t x, std::size_t y) { return compare_titles(keys[x].title, keys[y].title) < 0; }, mode);
    return indices;
}

std::string last_played_text(std::string_view stamp, std::time_t now, std::string_view fallback) {
    const std::string text = PlayDates(now).text(stamp);
    return text.empty() ? std::string(fallback) : text;
}

TileArt art_for(std::string_view game_id, std::string_view title) {
    for (const KnownArt& known : kKnownArt) {
        if (known.game_id != game_id) continue;
        TileArt art{std::string(known.colour1), std::string(known.colour2), std::string(known.glyph)};
        if (!title.empty() && !glyph_fits(known.glyph, title)) art.glyph = title_letter(title);
        return art;
    }
    const auto& [colour1, colour2] = kFallbackColours[fnv1a(game_id) % kFallbackColours.size()];
    return TileArt{std::string(colour1), std::string(colour2), title_letter(title)};
}

std::string tile_background(const TileArt& art, std::string_view cover_src) {
    if (!cover_src.empty()) return "image(\"" + std::string(cover_src) + "\" cover)";
    return "radial-gradient(circle at 78% 18%, #ffffff38, #ffffff00 50%), linear-gradient(135deg, " +
           art.colour1 + ", " + art.colour2 + ")";
}

std::string cover_src_for(const std::filesystem::path& cover_path, std::int32_t version) {
    std::string text = cover_path.string();
    if (text.find('"') != std::string::npos) return {};
    std::replace(text.begin(), text.end(), '\\', '/');
    if (version > 0) text += "?v=" + std::to_string(version);
    return text;
}

std::uint32_t parse_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return 0;
    std::uint32_t value = 0;
    for (char c : text.substr(1)) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = (value << 4) | digit;
    }
    return value;
}

GameVM make_game_vm(const GameLibrary::Entry& entry, std::time_t now, std::string_view engine_text,
                    std::string_view cover_src) {
    return make_row(entry, PlayDates(now), engine_text, cover_src);
}

const char* folder_problem_text(GameLibrary::FolderState state) {
    switch (state) {
        case GameLibrary::FolderState::missing:
            return "Папка игры не найдена";
        case GameLibrary::FolderState::unrecognized:
            return "Игра в папке не опознана";
        case GameLibrary::FolderState::present:
            break;
    }
    return "";
}

void set_problem(GameVM& row, std::string problem) {
    if (problem.empty()) return;
    row.sub = problem;
    row.problem = std::move(problem);
}

namespace {

// An entry's row with what the lookups answer for it.
GameRows::Row looked_up_row(const GameLibrary::Entry& entry, const PlayDates& dates,
                            const LibraryLookups& lookups) {
    const std::string engine =
        lookups.engine_name ? lookups.engine_name(entry.candidate.engine_id) : std::string();
    const std::string cover = lookups.cover_source ? lookups.cover_source(entry) : std::string();
    auto row = std::make_shared<GameVM>(make_row(entry, dates, engine, cover));
    if (lookups.folder_problem) set_problem(*row, lookups.folder_problem(entry));
    return row;
}

}  // namespace

void LibraryRows::forget(std::string_view id) {
    const auto found = cache_.find(std::string(id));
    if (found == cache_.end() || found->second.stale) return;
    Cached& cached = found->second;
    if (!cached.row || cached.id == nullptr) {
        cached.row.reset();
        return;
    }
    cached.stale = true;
    due_.push_back(&cached);
}

bool LibraryRows::make_rows(const GameLibrary& library, const LibraryLookups& lookups, std::time_t now,
                            Clock::time_point until, std::string_view through) {
    const Cached* needed = nullptr;
    if (!through.empty()) {
        const auto found = cache_.find(std::string(through));
        if (found != cache_.end() && found->second.stale) needed = &found->second;
    }
    // Rows forgotten in any order (the looks at a library's folders) are made from the top of the grid.
    if (due_in_order_ < due_.size()) {
        const auto lower = [](const Cached* a, const Cached* b) { return a->place > b->place; };
        const auto tail = due_.begin() + static_cast<std::ptrdiff_t>(due_in_order_);
        std::sort(tail, due_.end(), lower);
        std::inplace_merge(due_.begin(), tail, due_.end(), lower);
        due_in_order_ = due_.size();
    }
    const PlayDates dates(now);
    bool made = false;
    std::size_t done = 0;
    for (; done < due_.size(); ++done) {
        if (made && (needed == nullptr || !needed->stale) && Clock::now() >= until) break;
        Cached& cached = *due_[due_.size() - 1 - done];
        if (!cached.stale) continue;
        // A row whose entry is no longer where the last refresh found it waits for the next refresh.
        if (cached.index >= library.entries.size() || library.entries[cached.index].id != *cached.id)
            continue;
        const GameLibrary::Entry& entry = library.entries[cached.index];
        cached.row = looked_up_row(entry, dates, lookups);
        cached.stale = false;
        if (cached.place < sorted_rows_.size()) sorted_rows_[cached.place] = cached.row;
        made = true;
    }
    due_.resize(due_.size() - done);
    due_in_order_ = due_.size();
    return made;
}

void LibraryRows::make_due(const GameLibrary& library, LauncherModel& model, const LibraryLookups& lookups,
                           std::time_t now, Clock::time_point until) {
    if (make_rows(library, lookups, now, until)) publish(model, false);
}

void LibraryRows::refresh(const GameLibrary& library, LauncherModel& model, LibrarySort mode,
                          const LibraryLookups& lookups, std::time_t now, Clock::time_point until,
                          std::string_view through) {
    const PlayDates dates(now);
    const std::uint64_t pass = ++refreshes_;
    const bool new_day = dated_ != dates.today();
    dated_ = dates.today();
    const std::vector<GameLibrary::Entry>& entries = library.entries;
    bool reordered = sorted_for_ != mode || ids_.size() != entries.size();
    std::vector<std::size_t> rekeyed;  // entries whose title or last launch changed
    std::vector<Cached*> slots(entries.size(), nullptr);
    cache_.reserve(entries.size());
    due_.clear();
    // A second entry of one id (no file gives one) gets a row of its own, made for this refresh alone.
    std::vector<std::unique_ptr<Cached>> doubles;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GameLibrary::Entry& entry = entries[i];
        Cached* cached = nullptr;
        bool added = false;
        // The library as it was last time: its rows by place, without a look-up.
        if (!reordered && ids_[i] == entry.id && i < slots_.size()) {
            cached = slots_[i];
        } else {
            reordered = true;
            const auto found = cache_.try_emplace(entry.id);
            cached = &found.first->second;
            added = found.second;
            cached->id = &found.first->first;
        }
        if (!added && cached->seen == pass) {
            doubles.push_back(std::make_unique<Cached>());
            cached = doubles.back().get();
            added = true;
        }
        cached->seen = pass;
        cached->index = i;
        if (added || cached->display_title != entry.display_title ||
            cached->candidate_title != entry.candidate.title ||
            cached->key.last_played != entry.last_played) {
            cached->display_title = entry.display_title;
            cached->candidate_title = entry.candidate.title;
            cached->key = LibrarySortKey{entry_title(entry), entry.last_played};
            cached->folded_title = fold_case(cached->key.title);
            cached->collation = collation_bytes(cached->key.title);
            cached->row.reset();
            rekeyed.push_back(i);
        }
        if (cached->engine_id != entry.candidate.engine_id || cached->game_id != entry.candidate.game_id ||
            cached->game_dir.native() != entry.candidate.game_dir.native()) {
            cached->engine_id = entry.candidate.engine_id;
            cached->game_id = entry.candidate.game_id;
            cached->game_dir = entry.candidate.game_dir;
            cached->row.reset();
        }
        // A double's row goes with this refresh: it is made now, as the others are due.
        if (added && cached->id == nullptr) {
            cached->row = looked_up_row(entry, dates, lookups);
        } else {
            cached->stale = new_day || !cached->row || cached->stale;
        }
        slots[i] = cached;
    }
    // The rows of games no longer in the library go.
    if (cache_.size() > entries.size() - doubles.size())
        std::erase_if(cache_, [pass](const auto& item) { return item.second.seen != pass; });

    const auto key_of = [&slots](std::size_t i) -> const LibrarySortKey& { return slots[i]->key; };
    const auto title_less = [&slots](std::size_t x, std::size_t y) {
        return slots[x]->collation < slots[y]->collation;
    };
    // A few keys changed (a game played, one renamed) in a library otherwise as it was: only those
    // move, to where the sort would put them (the sort is stable, so ties go by library order).
    constexpr std::size_t kFewMoves = 64;
    const bool few_moves = !reordered && doubles.empty() && !rekeyed.empty() && rekeyed.size() <= kFewMoves;
    if (few_moves) {
        const auto less = mode_less(key_of, title_less, mode);
        const auto before = [&less](std::size_t x, std::size_t y) {
            return less(x, y) || (!less(y, x) && x < y);
        };
        // `rekeyed` runs in library order.
        std::erase_if(order_, [&rekeyed](std::size_t i) {
            return std::binary_search(rekeyed.begin(), rekeyed.end(), i);
        });
        for (const std::size_t i : rekeyed)
            order_.insert(std::lower_bound(order_.begin(), order_.end(), i, before), i);
    } else if (reordered || !rekeyed.empty() || !doubles.empty()) {
        ids_.clear();
        ids_.reserve(entries.size());
        for (const GameLibrary::Entry& entry : entries)
            ids_.push_back(entry.id);
        order_.resize(entries.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        sort_indices(order_, key_of, title_less, mode);
        sorted_for_ = mode;
    }
    if (reordered || !rekeyed.empty() || !doubles.empty()) {
        // The titles in the grid's order, one after the other, for the search to run through.
        folded_.clear();
        folded_ends_.clear();
        folded_ends_.reserve(order_.size());
        for (std::size_t index : order_) {
            folded_ += slots[index]->folded_title;
            folded_ends_.push_back(folded_.size());
            folded_ += '\n';
        }
    }
    sorted_rows_.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
        Cached& cached = *slots[order_[i]];
        cached.place = i;
        sorted_rows_[i] = cached.row;
    }
    // The rows due, the top of the grid first.
    for (std::size_t i = order_.size(); i-- > 0;)
        if (slots[order_[i]]->stale) due_.push_back(slots[order_[i]]);
    due_in_order_ = due_.size();
    make_rows(library, lookups, now, until, through);
    // Sorted with rows of their own, which go with this refresh: the next one sorts again.
    if (!doubles.empty()) sorted_for_.reset();
    slots_ = doubles.empty() ? std::move(slots) : std::vector<Cached*>();

    model.sort_label = sort_mode_label(mode);
    total_ = std::min<std::size_t>(entries.size(), std::numeric_limits<std::int32_t>::max());
    publish(model, true);
}

void LibraryRows::filter(LauncherModel& model) const {
    publish(model, false);
}

// A title matches when the folded query occurs within it: the titles hold no line feed (nor any other
// control character), so a match across two titles ends past the first one's end and does not count.
void LibraryRows::publish(LauncherModel& model, bool sort_label) const {
    const std::string query = fold_case(ascii_trim(model.query, " \t"));
    std::vector<GameRows::Row> rows;
    if (query.empty()) {
        rows = sorted_rows_;
    } else {
        std::size_t title = 0;
        std::size_t at = folded_.find(query);
        while (at != std::string::npos) {
            while (title < folded_ends_.size() && folded_ends_[title] <= at)
                ++title;
            if (title >= folded_ends_.size()) break;
            if (at + query.size() <= folded_ends_[title]) {
                rows.push_back(sorted_rows_[title]);
                at = folded_ends_[title];
            } else {
                ++at;
            }
            at = folded_.find(query, at);
        }
    }
    model.has_query = !model.query.empty();
    model.dirty("has_query");
    if (sort_label) model.dirty("sort_label");
    model.set_games(std::move(rows), static_cast<std::int32_t>(total_));
}

void refresh_library(const GameLibrary& library, LauncherModel& model, LibrarySort mode,
                     const LibraryLookups& lookups, std::time_t now) {
    LibraryRows().refresh(library, model, mode, lookups, now);
}

}  // namespace velkoran::gui::launcher
