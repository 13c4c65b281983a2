#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkoran::gui::launcher {

class Toasts;

// One tile of the library grid, or the game shown on the game page.
struct GameVM {
    std::string id;  // library entry id
    std::string title;
    std::string glyph;          // one or two characters drawn on a tile without a cover
    std::string art;            // the tile's background: the cover image or the gradient, as decorator text
    std::uint32_t colour1 = 0;  // the gradient's two colours as 0xRRGGBB, so views need not parse `art`
    std::uint32_t colour2 = 0;
    bool has_cover = false;
    std::string cover_src;  // empty without a cover
    std::string engine;     // engine name shown on the game page
    std::string path;       // game folder
    std::string sub;        // caption under the tile title
    std::string last;       // last launch on the game page
    std::string
        problem;  // why the game cannot start (its folder is gone or holds no game); empty when it can
    bool shown = true;

    GameVM() : art("none") {}
};

// The rows of the library grid that passed the filter, in the grid's order. The rows are shared with the
// launcher's cache of them (LibraryRows): a search or a sort hands a library's worth of rows over without
// copying their texts, and the views read only those on screen.
class GameRows {
  public:
    using Row = std::shared_ptr<const GameVM>;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = GameVM;
        using difference_type = std::ptrdiff_t;
        using pointer = const GameVM*;
        using reference = const GameVM&;

        explicit const_iterator(std::vector<Row>::const_iterator at) : at_(at) {}
        const GameVM& operator*() const { return **at_; }
        const GameVM* operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

      private:
        std::vector<Row>::const_iterator at_;
    };

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const GameVM& operator[](std::size_t index) const { return *rows_[index]; }
    const_iterator begin() const { return const_iterator(rows_.begin()); }
    const_iterator end() const { return const_iterator(rows_.end()); }
    // Null rows are left out.
    void assign(std::vector<Row> rows);

  private:
    std::vector<Row> rows_;
};

struct BrowseRowVM {
    std::string name;
    bool is_dir = false;
    bool shown = false;
};

struct ToastVM {
    std::string text;
    std::string kind;  // "ok", "error" or empty
    std::uint64_t serial = 0;  // the toast's own, so the view animates two of one text apart
    bool leaving = false;
    bool shown = false;
};

struct HintVM {
    std::string key;
    std::string label;
    bool shown = false;
};

struct SettingsVM {
    bool dirty = false;  // the settings page has unsaved changes
};

struct SettingRowVM {
    bool on = false;        // toggle state
    std::string value;      // text shown for the value
    std::int32_t num = 0;   // choice index or range number
    std::int32_t fill = 0;  // range position in percent
};

// A value written in a data-event expression of the document: `open_game(g.id)` passes one string.
using EventArg = std::variant<bool, std::int64_t, double, std::string>;

// What a handler learns of the event that fired it.
struct UiEvent {
    std::string target;      // id of the element the event happened on; empty when it has none
    std::string value;       // the "value" parameter: the text of a field or a slider
    bool linebreak = false;  // the "linebreak" parameter: Enter ended the change
    bool propagation_stopped = false;

    // Keeps a click on a button inside a tile from reaching the tile.
    void stop_propagation() { propagation_stopped = true; }
};

using EventHandler = std::function<void(UiEvent&, const std::vector<EventArg>&)>;

// Argument conversions of the handlers. Text: numbers in decimal, booleans as "1" or "0"; empty when
// the argument is missing. Integer: text read with a decimal scan (blanks, a sign, digits; what follows is
// ignored); the default when the argument is missing, holds no number or a number outside int32. Bool:
// "1" and "true" (any case) or a non-zero number; false otherwise and when missing.
std::string arg_text(const std::vector<EventArg>& args, std::size_t index = 0);
std::int32_t arg_int(const std::vector<EventArg>& args, std::size_t index, std::int32_t fallback);
bool arg_bool(const std::vector<EventArg>& args, std::size_t index = 0);
// The base-10 number a text starts with (after blanks and a sign), 0 when it starts with none; beyond
// int32 it saturates.
std::int32_t leading_int(std::string_view text);

// Every value the launcher's views show. Handlers write the members and then name what they changed
// with `dirty`; views read the members each frame. The other lists are pooled: an array only grows, and
// rows past the current list are reset and hidden, so a view keeps one widget per row for the whole run.
class LauncherModel {
  public:
    GameRows games;
    std::int32_t games_shown = 0;  // the size of `games`
    std::int32_t lib_total = 0;    // games in the library
    std::string lib_count;         // library_count_text of lib_total, or of games_shown under a query
    std::string query;
    bool has_query = false;
    bool search_focused = false;
    std::string sort_label;
    GameVM game;
    bool theme_light = false;
    std::string settings_section = "graphics";
    SettingsVM settings;
    // One row per settings key, in byte order of the keys; entries are never erased.
    std::map<std::string, SettingRowVM> setting_rows;
    std::vector<BrowseRowVM> browse_rows;
    std::int32_t browse_selected = -1;
    std::string browse_path;
    std::string browse_status;
    std::string browse_title;
    std::string browse_sub;
    std::string browse_button;
    // What the list says when the folder shown holds nothing; empty while it lists something.
    std::string browse_empty;
    // The demo games are being written: their button is busy until the writers are done.
    bool demos_writing = false;
    std::string confirm_title;
    std::string confirm_text;
    std::string confirm_label;
    std::vector<ToastVM> toasts;
    std::vector<HintVM> hints;
    std::string version;
    std::string platform;
    std::string site;       // the project's site address; empty when the build has none
    std::string site_host;  // its host name

    // Makes sure the key has a row; an existing row keeps its values.
    void bind_setting(const std::string& key);

    // Records that a variable changed; views redraw while names are pending.
    void dirty(std::string_view name);
    // "settings", then the variable of every settings row in key order.
    void dirty_settings();
    // The names recorded since the last call, in the order they were marked.
    std::vector<std::string> take_dirty();
    const std::vector<std::string>& pending_dirty() const { return dirty_; }

    // Binds a handler to a data event; a second handler for the name replaces the first.
    void on(std::string name, EventHandler handler);
    // Calls the handler of that event; false when none is bound.
    bool fire(std::string_view name, UiEvent& event, const std::vector<EventArg>& args) const;
    bool has_handler(std::string_view name) const;

    // `set_games` takes the rows that passed the filter and counts the whole library in `lib_total` (set
    // `has_query` first: `lib_count` follows it). The pooled updates: `set_toasts`; `set_hints` keeps each
    // row's own `shown`.
    void set_games(std::vector<GameRows::Row> rows, std::int32_t library_total);
    void set_toasts(const Toasts& queue);
    void set_hints(std::vector<HintVM> rows);

  private:
    std::map<std::string, EventHandler, std::less<>> handlers_;
    std::vector<std::string> dirty_;
};

// "s_" and the key with every '-' and '.' turned into '_': "ui.theme" gives "s_ui_theme".
std::string setting_var_name(std::string_view key);
// "1 игра", "3 игры", "11 игр".
std::string library_count_text(std::int32_t count);
// The Russian word form for a count: `one` for 1, 21, 101; `few` for 2-4, 22-24; `many` otherwise.
const char* plural_form(std::int64_t count, const char* one, const char* few, const char* many);
// "Linux", "Windows", "macOS", "Android" for the platform's own name; "—" for any other.
std::string platform_label(std::string_view platform_name);

}  // namespace velkoran::gui::launcher
