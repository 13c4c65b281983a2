// The data events of the launcher document and the operations they share with the keys.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "backends/backend.h"
#include "contracts/engine_registry.h"
#include "covers/cover_store.h"
#include "gui/focus_nav.h"
#include "gui/gui_host.h"
#include "gui/launcher/browse_modal.h"
#include "gui/launcher/game_screen.h"
#include "gui/launcher/launcher_chrome.h"
#include "gui/launcher/launcher_run.h"
#include "gui/launcher/library_screen.h"
#include "gui/texture_cache.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace velkoran::gui::launcher {
namespace {

std::string tile_selector(const std::string& game_id) {
    return ".tile[game-id=\"" + game_id + "\"]";
}

}  // namespace

void LauncherRun::register_handlers() {
    model_.on("back", [this](UiEvent&, const std::vector<EventArg>&) {
        if (!go_back()) ask_quit();
    });
    // The settings footer's "Отмена" drops the changes it names, unasked.
    model_.on("settings_cancel", [this](UiEvent&, const std::vector<EventArg>&) { leave_settings(); });
    // The library is as the last refresh saw it: a search only filters its rows.
    model_.on("search_changed", [this](UiEvent& event, const std::vector<EventArg>&) {
        model_.query = event.value;
        rows_.filter(model_);
    });
    model_.on("search_clear", [this](UiEvent& event, const std::vector<EventArg>&) {
        event.stop_propagation();
        model_.query.clear();
        model_.dirty("query");
        rows_.filter(model_);
        if (UiElement* search = document_.get_element_by_id("search")) {
            search->focus(false);
            search_typing_ = true;
        }
    });
    model_.on("search_box_click", [this](UiEvent& event, const std::vector<EventArg>&) {
        UiElement* search = document_.get_element_by_id("search");
        if (search == nullptr || event.target == "search") return;
        search->focus(false);
        search_typing_ = true;
    });
    model_.on("search_focus", [this](UiEvent&, const std::vector<EventArg>& args) {
        const bool focused = arg_bool(args, 0);
        model_.search_focused = focused;
        if (!focused) search_typing_ = false;
        model_.dirty("search_focused");
    });
    model_.on("sort_toggle", [this](UiEvent&, const std::vector<EventArg>&) {
        sort_mode_ = toggle_sort_mode(sort_mode_);
        settings_.library_sort = sort_setting_value(sort_mode_);
        save_settings();
        refresh_library();
    });
    model_.on("open_game",
              [this](UiEvent&, const std::vector<EventArg>& args) { open_game_page(arg_text(args)); });
    model_.on("play_game", [this](UiEvent& event, const std::vector<EventArg>& args) {
        event.stop_propagation();
        pending_play_id_ = arg_text(args);
    });
    model_.on("add_game", [this](UiEvent& event, const std::vector<EventArg>&) {
        event.stop_propagation();
        requests_.add_requested = true;
    });
    model_.on("add_demo_games", [this](UiEvent& event, const std::vector<EventArg>&) {
        event.stop_propagation();
        if (!model_.demos_writing) requests_.demos_requested = true;
    });
    model_.on("remove_game", [this](UiEvent&, const std::vector<EventArg>&) { ask_remove(); });
    model_.on("confirm_ok",
              [this](UiEvent&, const std::vector<EventArg>&) { requests_.remove_confirmed = true; });
    model_.on("theme_toggle",
              [this](UiEvent&, const std::vector<EventArg>&) { requests_.theme_toggle_requested = true; });
    model_.on("open_settings", [this](UiEvent&, const std::vector<EventArg>&) { open_settings_screen(); });
    model_.on("setting_activate", [this](UiEvent&, const std::vector<EventArg>& args) {
        const std::string key = arg_text(args);
        const std::int32_t result = settings_page_.activate(key);
        if (result == 1) sync_settings();
        if (result == 2) open_folder_chooser(key);
    });
    model_.on("setting_step", [this](UiEvent& event, const std::vector<EventArg>& args) {
        event.stop_propagation();
        const std::int32_t direction = args.size() < 2 ? 1 : arg_int(args, 1, 1);
        if (settings_page_.step(arg_text(args), direction) == 1) sync_settings();
    });
    model_.on("setting_range", [this](UiEvent& event, const std::vector<EventArg>& args) {
        if (settings_page_.set_range(arg_text(args), leading_int(event.value)) == 1) sync_settings();
    });
    model_.on("settings_reset", [this](UiEvent&, const std::vector<EventArg>&) { reset_settings(); });
    model_.on("open_url", [this](UiEvent&, const std::vector<EventArg>& args) { open_link(arg_text(args)); });
    model_.on("settings_save", [this](UiEvent&, const std::vector<EventArg>&) {
        if (settings_differ(settings_page_.working, settings_)) requests_.settings_save_requested = true;
    });
    model_.on("browse_select", [this](UiEvent&, const std::vector<EventArg>& args) {
        const std::int32_t row = arg_int(args, 0, -1);
        // A tap enters the folder: touch has no double tap here.
        if (input_mode_.mode() == InputMode::touch) {
            if (!browse_.enter(row)) return;
            publish_browse();
            scroll_browse_to_top();
            return;
        }
        browse_.select(row);
        publish_browse();
    });
    model_.on("browse_enter", [this](UiEvent&, const std::vector<EventArg>& args) {
        if (input_mode_.mode() == InputMode::touch) return;
        if (!browse_.enter(arg_int(args, 0, -1))) return;
        publish_browse();
        scroll_browse_to_top();
    });
    model_.on("browse_up", [this](UiEvent&, const std::vector<EventArg>&) {
        browse_.up();
        scroll_browse_to_top();
        publish_browse();
    });
    model_.on("browse_path_change",
              [this](UiEvent& event, const std::vector<EventArg>&) { follow_typed_path(event); });
    model_.on("browse_add",
              [this](UiEvent&, const std::vector<EventArg>&) { requests_.browse_confirmed = true; });
}

bool LauncherRun::go_back() {
    if (router_.has_modal()) {
        close_modal();
        return true;
    }
    if (router_.current() == "screen-settings" && model_.settings.dirty) {
        ask_leave_settings();
        return true;
    }
    const std::string previous = router_.current();
    const bool result = router_.back();
    if (result && previous == "screen-game" && router_.current() == "screen-library") {
        deferred_action_ = [this, id = model_.game.id] { FocusNav::focus(tile_element(id)); };
    }
    return result;
}

void LauncherRun::open_game_page(const std::string& id) {
    const GameLibrary::Entry* entry = library_.find(id);
    if (entry == nullptr) return;
    model_.game = game_vm_for(*entry, std::time(nullptr));
    model_.dirty("game");
    router_.open("screen-game");
    focus_later("btn-play");
}

void LauncherRun::ask_remove() {
    confirm_for_ = ConfirmFor::remove_game;
    model_.confirm_title = "Удалить игру из библиотеки?";
    model_.confirm_text = "«" + model_.game.title + "» пропадёт из списка. Файлы игры на диске останутся.";
    model_.confirm_label = "Удалить";
    model_.dirty("confirm_title");
    model_.dirty("confirm_text");
    model_.dirty("confirm_label");
    open_modal("modal-confirm");
    focus_later("confirm-cancel");
}

void LauncherRun::ask_leave_settings() {
    confirm_for_ = ConfirmFor::leave_settings;
    model_.confirm_title = "Выйти без сохранения?";
    model_.confirm_text = "Изменения настроек не сохранены и пропадут.";
    model_.confirm_label = "Не сохранять";
    model_.dirty("confirm_title");
    model_.dirty("confirm_text");
    model_.dirty("confirm_label");
    open_modal("modal-confirm");
    focus_later("confirm-cancel");
}

void LauncherRun::ask_quit() {
    confirm_for_ = ConfirmFor::quit;
    model_.confirm_title = "Выйти из Velkoran?";
    model_.confirm_text = "Библиотека и настройки сохранятся.";
    model_.confirm_label = "Выйти";
    model_.dirty("confirm_title");
    model_.dirty("confirm_text");
    model_.dirty("confirm_label");
    open_modal("modal-confirm");
    // Leaving loses nothing: the question opens on "Выйти", so Esc and then Enter (Back and then A) end the
    // program, and a second Esc (B) stays.
    focus_later("confirm-ok");
}

void LauncherRun::leave_settings() {
    if (router_.has_modal()) {
        router_.close_modal();
        focus_return_.clear();
    }
    settings_page_.working = settings_;
    sync_settings();
    router_.back();
}

bool LauncherRun::step_setting(const std::string& key, std::int32_t direction) {
    const std::int32_t changed = settings_page_.step(key, direction);
    if (changed == 1) sync_settings();
    return changed != 0;
}

void LauncherRun::open_settings_screen() {
    settings_page_.working = settings_;
    sync_settings();
    router_.open("screen-settings");
    deferred_action_ = [this] { settings_nav_.focus_section(false); };
}

void LauncherRun::reset_settings() {
    settings_page_.reset();
    sync_settings();
    show_toast("Настройки сброшены (не сохранено)", 0);
}

void LauncherRun::open_link(const std::string& url) {
    if (url.empty()) return;
    const int failed = hooks_.open_url ? hooks_.open_url(url.c_str()) : SDL_OpenURL(url.c_str());
    if (failed == 0) return;
    log(LogLevel::Error, "launcher: не удалось открыть %s: %s", url.c_str(), SDL_GetError());
    show_toast("Не удалось открыть браузер", 2);
}

// While a path is typed or pasted the list follows it to each folder the text names, so the rows the keys
// reach are those of the typed place; the field keeps the text as typed. Enter goes to the typed folder,
// or says it is missing.
void LauncherRun::follow_typed_path(const UiEvent& event) {
    // The field shows a folder named in another code page than UTF-8 as its words, and one whose name
    // holds line breaks on one line: the text shown stands for the folder's bytes.
    const DirectoryBrowser& shown = browse_.browser();
    const std::string text =
        !shown.at_roots() && event.value == browse_.shown_path() ? shown.current().string() : event.value;
    if (!event.linebreak) {
        std::filesystem::path typed = std::filesystem::path(text).lexically_normal();
        if (!typed.is_absolute()) return;
        if (!typed.has_filename() && typed.has_relative_path()) typed = typed.parent_path();
        const DirectoryBrowser& browser = browse_.browser();
        if (!browser.at_roots() && browser.current().lexically_normal() == typed) return;
        if (!browse_.go_to(typed)) return;
        scroll_browse_to_top();
        publish_browse();
        model_.browse_path = text;
        return;
    }
    if (browse_.go_to(std::filesystem::path(text))) {
        scroll_browse_to_top();
    } else {
        show_toast("Папка не найдена: " + text, 2);
    }
    publish_browse();
}

void LauncherRun::open_folder_chooser(const std::string& key) {
    pending_path_key_ = key;
    browse_.open(BrowseDialog::Mode::choose_folder, settings_.last_browse_dir);
    publish_browse();
    open_modal("modal-browse");
    after_listing([this] { focus_browse_entry(); });
}

namespace {

// What the library's Enter and P act on: nothing, a game's tile, or another control.
enum class LibraryFocus : std::uint64_t { none = 0, game = 1, control = 2 };

LibraryFocus library_focus(const UiElement* focused) {
    if (focused == nullptr) return LibraryFocus::none;
    return focused->attribute_or("game-id").empty() ? LibraryFocus::control : LibraryFocus::game;
}

}  // namespace

std::uint64_t LauncherRun::hints_state() {
    // Whether there are games shown and a search to clear change the library's keys too; the element in
    // focus, whether a field takes the typing and whether a controller leads (with its A and B as they are
    // set) change them everywhere.
    const UiElement* focused = real_focus();
    const std::uint64_t bar = (model_.games_shown > 0 ? 1 : 0) + (model_.query.empty() ? 0 : 2) +
                              (input_mode_.mode() == InputMode::pad ? 4 : 0) +
                              (settings_.pad_swap_ab ? 8 : 0) + (wants_text_input() ? 16 : 0) +
                              (model_.demos_writing ? 32 : 0);
    return (focused != nullptr ? focused->serial() : 0) * 64 + bar;
}

// --- the folder browser's focus ------------------------------------------------------------------------

UiElement* LauncherRun::browse_list_element() const {
    return document_.get_element_by_id("browse-list");
}

// The rows far from the list's view are not declared: the one asked for is, for this purpose, by one
// layout.
UiElement* LauncherRun::browse_row_element(std::int32_t row) {
    if (row < 0) return nullptr;
    const std::string selector = "#browse-list .browse-row[row=\"" + std::to_string(row) + "\"]";
    if (UiElement* element = document_.query_selector(selector)) return element;
    if (!view_) return nullptr;
    view_->pin_browse_row(static_cast<std::size_t>(row));
    update();
    return document_.query_selector(selector);
}

void LauncherRun::scroll_browse_to_top() {
    if (UiElement* list = browse_list_element()) list->set_scroll_offset(list->scroll_left(), 0.0f);
}

void LauncherRun::enter_row(std::int32_t row, bool focus_after) {
    if (!browse_.enter(row)) return;
    publish_browse();
    scroll_browse_to_top();
    if (focus_after) after_listing([this] { focus_first_folder_row(); });
}

namespace {

// The first folder row; with `shown_only`, the first one shown.
std::int32_t first_folder_row(const std::vector<BrowseRowVM>& rows, bool shown_only) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].is_dir && (rows[i].shown || !shown_only)) return static_cast<std::int32_t>(i);
    }
    return -1;
}

}  // namespace

void LauncherRun::focus_first_folder_row() {
    UiElement* row = browse_row_element(first_folder_row(model_.browse_rows, true));
    FocusNav::focus(row != nullptr ? row : browse_list_element());
}

void LauncherRun::focus_browse_selection() {
    std::int32_t row = browse_.selected();
    if (row < 0) row = first_folder_row(model_.browse_rows, true);
    UiElement* element = browse_row_element(row);
    FocusNav::focus(element != nullptr ? element : browse_list_element());
}

// With a keyboard (or a mouse) the path field takes the focus with its text selected, so a typed path
// replaces the shown one and Down goes on into the rows; a controller, which types nothing, walks the rows;
// a touch screen gets no keyboard popping up unasked.
void LauncherRun::focus_browse_entry() {
    if (input_mode_.mode() == InputMode::keys || input_mode_.mode() == InputMode::mouse) {
        UiElement* path = document_.get_element_by_id("browse-path");
        if (path != nullptr && path->focus(input_mode_.mode() == InputMode::keys)) {
            select_field_text(path);
            return;
        }
    }
    if (!input_mode_.focus_driven()) {
        document_.body().focus(false);
        return;
    }
    std::int32_t row = browse_.selected();
    if (row < 0) row = first_folder_row(model_.browse_rows, false);
    if (row < 0) {
        FocusNav::focus(document_.get_element_by_id("browse-up"));
        return;
    }
    FocusNav::focus(browse_row_element(row));
}

void LauncherRun::after_listing(std::function<void()> action) {
    if (browse_.listing()) {
        listed_action_ = std::move(action);
    } else {
        deferred_action_ = std::move(action);
    }
}

// A folder of a hundred thousand entries takes a second or more to list and sort: the browser shows it
// empty meanwhile, and the keys typed wait for its rows (focus_may_move).
void LauncherRun::list_elsewhere(const std::filesystem::path& folder) {
    FileSystem& fs = *backend_.fs;
    worker_.post(
        WorkLane::folder_lane,
        [this, &fs, folder](const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) {
            std::vector<DirectoryBrowser::Entry> entries = DirectoryBrowser::read_listing(fs, folder);
            deliver([this, folder, entries = std::move(entries)]() mutable {
                if (!browse_.take_listing(folder, std::move(entries))) return;
                publish_browse();
                keep_drawing();
                if (listed_action_) deferred_action_ = std::exchange(listed_action_, nullptr);
            });
        },
        WorkGroup::browse_list);
}

// While a text field takes the typing, its letters and "/" type instead of acting: the bar shows the
// field's own keys (its "data-hints"), else the screen's without the keys that type.
// Enter and Esc of the folder browser, the confirmation and the game page say what they do with the
// element in focus: a button is pressed, whatever the screen's Enter does without one.
void LauncherRun::relabel_for_focus(std::vector<Router::Hint>& hints, const UiElement* focused) const {
    const auto label = [&hints](std::string_view key, std::string_view text) {
        for (Router::Hint& hint : hints) {
            if (hint.key == key) hint.label = text;
        }
    };
    // The confirmation opens on its cancel button: Enter presses the button in focus, and with none (the
    // pointer took it away) does nothing.
    if (router_.has_modal() && router_.modals().back() == "modal-confirm") {
        if (focused != nullptr && focused->id() == "confirm-ok") {
            label("Enter", model_.confirm_label);
        } else if (focused != nullptr && focused->id() == "confirm-cancel") {
            label("Enter", ConfirmDialog::kCancelLabel);
        } else {
            std::erase_if(hints, [](const Router::Hint& hint) { return hint.key == "Enter"; });
        }
        return;
    }
    if (router_.has_modal() && router_.modals().back() == "modal-browse") {
        const bool row = focused != nullptr && focused->has_class("browse-row");
        if (focused == nullptr || row) {
            label("Enter", BrowseModal::kOpenFolderLabel);
        } else if (focused->id() == "browse-list") {
            label("Enter", BrowseModal::kIntoListLabel);
        } else {
            label("Enter", LibraryScreen::kPressLabel);
        }
        label("Esc", row ? BrowseModal::kOutOfListLabel : BrowseModal::kCancelLabel);
        return;
    }
    if (router_.current() == "screen-game" && !router_.has_modal() && focused != nullptr &&
        focused->id() != "btn-play") {
        label("Enter", focused->id() == "btn-remove" ? GameScreen::kRemoveLabel : LibraryScreen::kPressLabel);
    }
}

void LauncherRun::hints_changed() {
    UiElement* focused = real_focus();
    const UiElement* field = field_of(focused) != nullptr ? focused : nullptr;
    hints_field_ = hints_state();
    std::vector<Router::Hint> hints;
    if (field != nullptr && field->id() == "search" && !search_typing_) {
        // Reached by the keys: the field waits for Enter before it takes letters.
        hints = Router::parse_hints(LibraryScreen::kSearchIdleHints);
    } else if (field != nullptr && field->attribute("data-hints") != nullptr) {
        hints = Router::parse_hints(*field->attribute("data-hints"));
        // Enter in the search goes to the first game found: none found, it does nothing.
        if (field->id() == "search" && model_.games_shown <= 0)
            std::erase_if(hints, [](const Router::Hint& hint) { return hint.key == "Enter"; });
    } else {
        hints = router_.hints();
        if (field != nullptr) {
            std::erase_if(hints, [](const Router::Hint& hint) {
                return hint.key.size() == 1 && hint.key[0] > ' ' && hint.key[0] < 0x7F;
            });
        }
        if (library_idle()) {
            // P plays the game of the tile in focus, and only that; Enter presses what has the focus, opening
            // a tile and pressing a button, and with nothing in focus does nothing. With a search shown, Esc
            // clears it before it asks to end the program.
            const LibraryFocus on = library_focus(focused);
            std::erase_if(hints, [on](const Router::Hint& hint) {
                return (hint.key == "P" && on != LibraryFocus::game) ||
                       (hint.key == "Enter" && on == LibraryFocus::none);
            });
            if (on == LibraryFocus::control && !focused->has_class("tile")) {
                for (Router::Hint& hint : hints) {
                    if (hint.key == "Enter") hint.label = LibraryScreen::kPressLabel;
                }
                // A button busy with what it started presses nothing until it is done.
                if (focused->has_class("disabled"))
                    std::erase_if(hints, [](const Router::Hint& hint) { return hint.key == "Enter"; });
            }
            if (!model_.query.empty()) {
                for (Router::Hint& hint : hints) {
                    if (hint.key == "Esc") hint.label = LibraryScreen::kClearSearchLabel;
                }
            }
        } else {
            relabel_for_focus(hints, focused);
        }
    }
    std::vector<HintVM> rows;
    const bool pad = input_mode_.mode() == InputMode::pad;
    for (const Router::Hint& hint : hints) {
        if (!pad) {
            rows.push_back({hint.key, hint.label, true});
            continue;
        }
        // B only goes back: on the library, where Esc asks to leave the program, Back does that.
        if (hint.key == "Esc" && library_idle() && !focused_id_is("search") && model_.query.empty()) {
            rows.push_back({"Back", hint.label, true});
            continue;
        }
        std::string button = PadNav::hint_key(hint.key, settings_.pad_swap_ab);
        if (!button.empty()) rows.push_back({std::move(button), hint.label, true});
    }
    if (pad && settings_current()) rows.push_back({"LB/RB", "Раздел", true});
    // X goes up in the folder browser wherever the focus is, its path field included (whose own keys
    // have no Backspace to name): named before B.
    if (pad && router_.has_modal() && router_.modals().back() == "modal-browse") {
        const std::string up = PadNav::hint_key("Backspace", settings_.pad_swap_ab);
        if (std::none_of(rows.begin(), rows.end(), [&up](const HintVM& row) { return row.key == up; })) {
            const std::string back = PadNav::hint_key("Esc", settings_.pad_swap_ab);
            const auto before_b = std::find_if(rows.begin(), rows.end(),
                                               [&back](const HintVM& row) { return row.key == back; });
            rows.insert(before_b, {up, BrowseModal::kUpLabel, true});
        }
    }
    // Start plays the game of the page whatever has the focus (A presses the button in focus).
    if (pad && router_.current() == "screen-game" && !router_.has_modal()) {
        const std::string confirm = PadNav::hint_key("Enter", settings_.pad_swap_ab);
        const auto after_a = std::find_if(rows.begin(), rows.end(),
                                          [&confirm](const HintVM& row) { return row.key == confirm; });
        rows.insert(after_a == rows.end() ? rows.end() : after_a + 1,
                    {PadNav::hint_key("P", false), GameScreen::kPlayLabel, true});
    }
    model_.set_hints(std::move(rows));
    keep_drawing();
}

LauncherRun::CoverSource& LauncherRun::cover_source(const std::string& cover_id) {
    auto found = cover_sources_.find(cover_id);
    if (found == cover_sources_.end()) {
        CoverSource source;
        const std::optional<std::filesystem::path> path =
            cover_names_ ? covers_.find_cover(*backend_.fs, cover_id, *cover_names_)
                         : covers_.find_cover(*backend_.fs, cover_id);
        if (path) source.src = cover_src_for(*path, 0);
        found = cover_sources_.emplace(cover_id, std::move(source)).first;
    }
    return found->second;
}

std::string LauncherRun::cover_src_of(const GameLibrary::Entry& entry) {
    const std::string& own = cover_source(CoverStore::own_cover_id(entry)).src;
    return !own.empty() ? own : cover_source(CoverStore::cover_id(entry)).src;
}

void LauncherRun::give_own_cover(const std::string& library_id, const std::filesystem::path& picture) {
    FileSystem& fs = *backend_.fs;
    worker_.post(WorkLane::folder_lane, [this, &fs, library_id, picture](
                                            const LauncherWorker::Stop&,
                                            const LauncherWorker::Deliver& deliver) {
        if (!covers_.install_own_cover(fs, library_id, picture)) return;
        std::optional<std::filesystem::path> found = covers_.find_cover(fs, library_id);
        deliver([this, library_id, found = std::move(found)] { take_covers({{library_id, found}}, true); });
    });
}

GameVM LauncherRun::game_vm_for(const GameLibrary::Entry& entry, std::time_t now) {
    const std::string src = cover_src_of(entry);
    const IEnginePlugin* plugin = registry_.find(entry.candidate.engine_id);
    const std::string engine = plugin != nullptr ? plugin->display_name() : entry.candidate.engine_id;
    GameVM row = make_game_vm(entry, now, engine, src);
    set_problem(row, folder_problem_text(folder_state(entry, false)));
    return row;
}

// A game not looked at yet shows no mark: its look comes from the worker.
GameLibrary::FolderState LauncherRun::folder_state(const GameLibrary::Entry& entry, bool fresh) {
    if (!fresh) {
        const auto found = folder_states_.find(entry.id);
        return found != folder_states_.end() ? found->second : GameLibrary::FolderState::present;
    }
    const GameLibrary::FolderState state = GameLibrary::folder_state(entry, *backend_.fs, registry_);
    // An older look still waiting would undo this one.
    for (std::size_t i = states_taken_; i < states_due_.size(); ++i)
        if (states_due_[i].first == entry.id) states_due_[i].first.clear();
    states_due_.emplace_back(entry.id, state);
    take_due_states(LibraryRows::Clock::time_point::max());
    return state;
}

void LauncherRun::take_folder_states(std::vector<std::pair<std::string, GameLibrary::FolderState>> states) {
    if (states_due_.empty()) {
        states_due_ = std::move(states);
    } else {
        states_due_.insert(states_due_.end(), std::make_move_iterator(states.begin()),
                           std::make_move_iterator(states.end()));
    }
}

// A library's looks come in batches of tens of thousands: each pass takes a slice of them.
void LauncherRun::take_due_states(LibraryRows::Clock::time_point until) {
    bool changed = false;
    bool page_changed = false;
    for (; states_taken_ < states_due_.size(); ++states_taken_) {
        if (states_taken_ % 64 == 0 && LibraryRows::Clock::now() >= until) break;
        const auto& [id, state] = states_due_[states_taken_];
        if (id.empty()) continue;
        const auto slot = folder_states_.try_emplace(id, GameLibrary::FolderState::present).first;
        if (slot->second == state) continue;
        slot->second = state;
        rows_.forget(id);
        page_changed = page_changed || id == model_.game.id;
        changed = true;
    }
    if (states_taken_ == states_due_.size()) {
        states_due_.clear();
        states_taken_ = 0;
    }
    if (!changed) return;
    // The rows forgotten are made by the pass's slice of rows.
    if (until == LibraryRows::Clock::time_point::max() || page_changed) {
        refresh_rows();
    } else {
        keep_drawing();
    }
}

void LauncherRun::check_folders_once() {
    if (std::exchange(folders_checked_, true)) return;
    recheck_folders();
}

// Each game's folder is looked into by its engine's detection, and each cover looked up: seconds of the
// disk for a library of thousands of games, which the window does not wait for. The answers come in
// batches, a tenth of a second's worth each, and the rows follow them. The worker copies what the looks
// need of the library itself (a library of tens of thousands takes a while), and the launcher changes
// the library only once it has (settle_library).
void LauncherRun::recheck_folders() {
    if (!folders_checked_) return;
    std::vector<std::string> cover_ids;
    cover_ids.reserve(cover_sources_.size());
    for (const auto& [id, source] : cover_sources_)
        cover_ids.push_back(id);
    const std::shared_ptr<std::promise<void>> copied = library_read();
    FileSystem& fs = *backend_.fs;
    worker_.post(
        WorkLane::library_lane,
        [this, &fs, copied, cover_ids = std::move(cover_ids)](const LauncherWorker::Stop& stop,
                                                              const LauncherWorker::Deliver& deliver) {
            struct Look {
                std::string id;
                std::string engine_id;
                std::string game_id;
                std::string folder;
            };
            std::vector<Look> looks;
            looks.reserve(library_.entries.size());
            for (const GameLibrary::Entry& entry : library_.entries)
                looks.push_back({entry.id, entry.candidate.engine_id, entry.candidate.game_id,
                                 entry.candidate.game_dir.native()});
            copied->set_value();
            using Clock = std::chrono::steady_clock;
            constexpr auto kBatch = std::chrono::milliseconds(100);
            std::vector<std::pair<std::string, GameLibrary::FolderState>> states;
            Clock::time_point since = Clock::now();
            const auto send_states = [&] {
                if (states.empty()) return;
                deliver([this, batch = std::exchange(states, {})]() mutable {
                    take_folder_states(std::move(batch));
                });
                since = Clock::now();
            };
            GameLibrary::Entry entry;
            for (const Look& look : looks) {
                if (stop()) return;
                entry.id = look.id;
                entry.candidate.engine_id = look.engine_id;
                entry.candidate.game_id = look.game_id;
                entry.candidate.game_dir = look.folder;
                states.emplace_back(look.id, GameLibrary::folder_state(entry, fs, registry_));
                if (Clock::now() - since >= kBatch) send_states();
            }
            send_states();
            std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> covers;
            for (const std::string& id : cover_ids) {
                if (stop()) return;
                covers.emplace_back(id, covers_.find_cover(fs, id));
                if (Clock::now() - since < kBatch) continue;
                deliver([this, batch = std::exchange(covers, {})] { take_covers(batch, false); });
                since = Clock::now();
            }
            if (!covers.empty()) deliver([this, batch = std::move(covers)] { take_covers(batch, false); });
        },
        WorkGroup::library_look);
}

// The tiles far from the view are not declared: the one asked for is, for this purpose, by one layout.
UiElement* LauncherRun::tile_element(const std::string& game_id) {
    const std::string selector = tile_selector(game_id);
    if (UiElement* tile = document_.query_selector(selector)) return tile;
    if (!view_) return nullptr;
    view_->pin_tile(game_id);
    update();
    return document_.query_selector(selector);
}

void LauncherRun::refresh_rows() {
    make_due_rows();
    if (const GameLibrary::Entry* entry = library_.find(model_.game.id)) {
        model_.game = game_vm_for(*entry, std::time(nullptr));
        model_.dirty("game");
    }
    keep_drawing();
}

void LauncherRun::update_covers(const std::vector<std::string>& ids, bool bump) {
    std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> found;
    for (const std::string& id : ids) {
        if (cover_sources_.contains(id)) found.emplace_back(id, covers_.find_cover(*backend_.fs, id));
    }
    take_covers(found, bump);
}

namespace {

// A regular file's device, inode, size and modification time; empty for anything else.
std::string cover_file_stamp(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':' +
           std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) + '.' +
           std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace

void LauncherRun::note_arrived_covers(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        const auto cached = cover_sources_.find(id);
        if (cached == cover_sources_.end() || cached->second.src.empty()) continue;
        const std::optional<std::filesystem::path> path = covers_.find_cover(*backend_.fs, id);
        if (!path) continue;
        std::string stamp = cover_file_stamp(*path);
        if (stamp.empty()) continue;
        arrived_covers_[cached->second.src] = ArrivedCover{id, *path, std::move(stamp)};
    }
}

void LauncherRun::remove_refused_covers() {
    if (arrived_covers_.empty()) return;
    const TextureCache& textures = host_.textures();
    std::vector<std::string> removed;
    for (auto it = arrived_covers_.begin(); it != arrived_covers_.end();) {
        const auto& [source, arrived] = *it;
        const auto cached = cover_sources_.find(arrived.id);
        const bool current = cached != cover_sources_.end() && cached->second.src == source;
        if (current && !textures.has_picture(source)) {
            ++it;
            continue;
        }
        if (current && textures.failed_picture(source) && cover_file_stamp(arrived.path) == arrived.stamp) {
            std::error_code error;
            if (std::filesystem::remove(arrived.path, error)) {
                log(LogLevel::Warning, "launcher: the downloaded cover %s cannot be shown: removed",
                    loggable_name(arrived.path.native()).c_str());
                removed.push_back(arrived.id);
                // Not downloaded again at the next start, as long as the catalog offers the same.
                covers_.refuse(arrived.id);
            }
        }
        it = arrived_covers_.erase(it);
    }
    if (!removed.empty()) update_covers(removed, false);
}

void LauncherRun::take_covers(
    const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>& found, bool bump) {
    std::set<std::string, std::less<>> changed;
    for (const auto& [id, path] : found) {
        const auto cached = cover_sources_.find(id);
        if (cached == cover_sources_.end()) continue;
        CoverSource& cache = cached->second;
        const std::int32_t version = bump ? cache.version + 1 : cache.version;
        std::string src = path ? cover_src_for(*path, version) : std::string();
        if (!bump && src == cache.src) continue;
        if (!cache.src.empty() && view_) view_->release_cover(cache.src);
        log(LogLevel::Info, "launcher: cover for %s %s", id.c_str(),
            src.empty() ? "removed" : loggable_name(src).c_str());
        cache.src = std::move(src);
        cache.version = version;
        changed.insert(id);
    }
    if (changed.empty()) return;
    for (const GameLibrary::Entry& entry : library_.entries) {
        if (changed.contains(CoverStore::cover_id(entry)) ||
            changed.contains(CoverStore::own_cover_id(entry)))
            rows_.forget(entry.id);
    }
    refresh_rows();
}

}  // namespace velkoran::gui::launcher
