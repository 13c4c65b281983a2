#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "library/game_library.h"

namespace velkoran::gui::launcher {

// Order of the library grid; kept in the setting `library_sort`.
enum class LibrarySort : std::int32_t { recent = 0, title = 1 };

// What the filter and the sort need of one library entry.
struct LibrarySortKey {
    std::string title;
    std::string last_played;  // "YYYY-MM-DDTHH:MM:SS" local, empty when never launched
};

// The look of a tile without a cover.
struct TileArt {
    std::string colour1;  // "#rrggbb"
    std::string colour2;
    std::string glyph;
};

// The display title when the user set one, else the detected title; on one line, as every place that
// shows it has room for one: a line break (and the blanks around it) or another control character
// becomes one blank.
std::string entry_title(const GameLibrary::Entry& entry);

const char* sort_mode_label(LibrarySort mode);
const char* sort_setting_value(LibrarySort mode);
// Exactly "title" gives title order; anything else, the empty text too, gives recent.
LibrarySort sort_mode_from_setting(std::string_view value);
LibrarySort toggle_sort_mode(LibrarySort mode);

// Folds A-Z, А-Я and Ё to lower case, character by character, leaving everything else (ё included) as
// it is; each byte of an ill-formed UTF-8 sequence comes out as the character of its byte value.
std::string fold_case(std::string_view text);
// The query, stripped of blanks and tabs at both ends, occurs in the title ignoring case; an empty query
// matches everything.
bool title_matches(std::string_view title, std::string_view query);
// -1, 0 or 1. Digits and punctuation first, then Cyrillic (Ё after Е), then Latin, then other
// characters; letter case is ignored.
int compare_titles(std::string_view a, std::string_view b);
// Indices of the keys that match the query, ordered by the mode; a stable sort, so ties keep the library
// order.
std::vector<std::size_t> filter_and_sort(const std::vector<LibrarySortKey>& keys, std::string_view query,
                                         LibrarySort mode);

// "Сегодня, 09:05", "Вчера, 23:59", "3 дня назад", "8 марта", "31 декабря 2023"; the fallback for a
// stamp that cannot be read.
std::string last_played_text(std::string_view stamp, std::time_t now, std::string_view fallback);

// The colours and glyph of a known game, else a colour pair picked by a hash of the id and the title's
// first character. A known game's glyph stands for its own title (its initials or its part number): a
// title it does not fit, one the player gave the game, gets its own first character.
TileArt art_for(std::string_view game_id, std::string_view title);
// The cover image when there is one, else the gradient of the art, as decorator text.
std::string tile_background(const TileArt& art, std::string_view cover_src);
// The cover file's path with '/' separators and "?v=N" once new covers arrived; empty for a path with a
// double quote, which the decorator text could not hold.
std::string cover_src_for(const std::filesystem::path& cover_path, std::int32_t version);
// "#rrggbb" as 0xRRGGBB; 0 for anything else.
std::uint32_t parse_hex_colour(std::string_view text);

GameVM make_game_vm(const GameLibrary::Entry& entry, std::time_t now, std::string_view engine_text,
                    std::string_view cover_src);
// What a tile and the game page say of a game that cannot start; empty for a present one.
const char* folder_problem_text(GameLibrary::FolderState state);
// A row of a game that cannot start shows why in place of its last launch.
void set_problem(GameVM& row, std::string problem);

// What the launcher supplies for a row: the display name of the engine registered under an engine id
// (empty when none is), the cover source of a game id (empty without a cover) and what keeps the game
// from starting. Empty functions answer empty.
struct LibraryLookups {
    std::function<std::string(std::string_view engine_id)> engine_name;
    std::function<std::string(const GameLibrary::Entry& entry)> cover_source;
    // Why the entry's game cannot start, empty when it can.
    std::function<std::string(const GameLibrary::Entry& entry)> folder_problem;
};

// The library's rows as the grid shows them, kept from one refresh to the next, so that a library of tens
// of thousands of games refreshes (a search filters it, a game's cover arrives) within a frame. A row is
// made again only when its entry changed (its titles, engine, folder or last launch), when `forget` named
// it (what the lookups answer for it changed: its cover, its folder's state) and, every row, when the
// day changed (their dates say "Сегодня" and "Вчера"); the order is sorted again only when a title, a
// last launch or the entries' order changed, and a search filters the sorted rows.
// Rows are made in the grid's order up to a moment given (a slice of a frame): the rest are due, and
// `make_due` goes on with them. Until then a row made before stays as it was, and a game without one
// yet is not in the model's rows (the count says the whole library).
class LibraryRows {
  public:
    using Clock = std::chrono::steady_clock;
    // The rows of the model from the library, the model's query and the sort mode; the rows to be made
    // are made until `until`, and past it on until the row of the library id `through` is made.
    void refresh(const GameLibrary& library, LauncherModel& model, LibrarySort mode,
                 const LibraryLookups& lookups, std::time_t now,
                 Clock::time_point until = Clock::time_point::max(), std::string_view through = {});
    // The rows of the last refresh again, filtered by the model's query as it is now: for a search, when
    // nothing but the query changed since that refresh.
    void filter(LauncherModel& model) const;
    // The row of that library id is made again, by `make_due` or the next refresh.
    void forget(std::string_view id);
    // Rows wait to be made (again).
    bool due() const { return !due_.empty(); }
    // Makes the rows due until `until`, from the library as the last refresh saw it (a row whose entry
    // moved since waits for the next refresh), and gives the model the rows.
    void make_due(const GameLibrary& library, LauncherModel& model, const LibraryLookups& lookups,
                  std::time_t now, Clock::time_point until);

  private:
    // One entry's row and what it was made of.
    struct Cached {
        std::string display_title;
        std::string candidate_title;
        std::string engine_id;
        std::string game_id;
        std::filesystem::path game_dir;
        LibrarySortKey key;  // the title as shown, the last launch
        std::string folded_title;
        std::string collation;            // the title's bytes for the sort
        GameRows::Row row;                // null: to be made
        std::uint64_t seen = 0;           // the refresh that last found its entry
        bool stale = false;               // the row is to be made again (it is due)
        const std::string* id = nullptr;  // its key in the cache
        std::size_t index = 0;            // its entry's place in the library at the last refresh
        std::size_t place = 0;            // its place in the grid's order
    };

    // The model's rows: the sorted ones the query lets through.
    void publish(LauncherModel& model, bool sort_label) const;
    // Makes the due rows until `until`; whether any was made.
    bool make_rows(const GameLibrary& library, const LibraryLookups& lookups, std::time_t now,
                   Clock::time_point until, std::string_view through = {});

    std::unordered_map<std::string, Cached> cache_;
    std::vector<Cached*> slots_;              // the rows by library index, as of the last refresh
    std::vector<std::string> ids_;            // the library's ids in order, as last sorted
    std::vector<std::size_t> order_;          // library indices in the grid's order
    std::vector<GameRows::Row> sorted_rows_;  // the rows in that order
    std::string folded_;                      // the folded titles in that order, each ended by a line feed
    std::vector<std::size_t> folded_ends_;    // where each title ends in `folded_`
    std::size_t total_ = 0;                   // the games in the library
    std::optional<LibrarySort> sorted_for_;
    std::optional<std::time_t> dated_;  // the day the rows' dates count from
    std::uint64_t refreshes_ = 0;
    std::vector<Cached*> due_;      // the rows to be made, the next last
    std::size_t due_in_order_ = 0;  // how many of due_ run from the bottom of the grid up
};

// The library's rows made afresh (a LibraryRows of its own).
void refresh_library(const GameLibrary& library, LauncherModel& model, LibrarySort mode,
                     const LibraryLookups& lookups, std::time_t now);

}  // namespace velkoran::gui::launcher
