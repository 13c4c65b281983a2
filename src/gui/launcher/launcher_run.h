#pragma once

#include <SDL.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backends/graphics/window_resize.h"
#include "gui/display_metrics.h"
#include "gui/input_mode.h"
#include "gui/launcher/browse_dialog.h"
#include "gui/launcher/launcher_app.h"
#include "gui/launcher/launcher_model.h"
#include "gui/launcher/launcher_view.h"
#include "gui/launcher/launcher_worker.h"
#include "gui/launcher/library_view.h"
#include "gui/launcher/settings_nav.h"
#include "gui/launcher/settings_page.h"
#include "gui/launcher/toasts.h"
#include "gui/pad_nav.h"
#include "gui/router.h"
#include "gui/touch_input.h"
#include "gui/ui_tree.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "library/settings_file.h"
#include "platform/system_backend.h"

namespace velkoran {
class CoverStore;
class EngineRegistry;
}  // namespace velkoran

namespace velkoran::gui {
class GuiContext;
class GuiHost;
}  // namespace velkoran::gui

namespace velkoran::gui::launcher {

// What one run of the launcher leaves to the next of the session: the library's rows and what they were
// made of (each game's cover, the last look at its folder), so that the library is back from a game as it
// was, without making the rows of tens of thousands of games again.
struct LauncherCarry {
    // The cover a tile shows and how many new covers arrived for it during the session.
    struct CoverSource {
        std::string src;
        std::int32_t version = 0;
    };
    std::map<std::string, CoverSource> cover_sources;                         // by cover id
    std::unordered_map<std::string, GameLibrary::FolderState> folder_states;  // by library id
    LibraryRows rows;
    // The launcher's dp ratio, its font sizes kept built while a game runs; 0 for none.
    float font_ratio = 0.0f;
    // The search's text: back from a game the library is narrowed as it was.
    std::string query;
    // The window as the launcher left it for a game: back from the game, the launcher takes it again,
    // whatever size and place the game gave the window.
    struct WindowBack {
        WindowSize size;  // 0 when it was maximised, or in full screen with no size before it
        std::optional<SDL_Point> place;  // its top-left corner, when it was in a window
        bool fullscreen = false;
    };
    WindowBack window_back;
};

// One run of the launcher: every piece of its state, the set-up, the loop with its timing, the serving of
// the requests that handlers raise, and the operations the handlers and the keys share. The data-event
// handlers (launcher_actions.cpp) and the SDL event handling (launcher_input.cpp) work on this state.
// Handlers never rebuild much, block or write files themselves: they raise a request that the loop serves
// after every queued event, and what waits for the disk (the settings file's writes, the looks at game
// folders) runs on the launcher's worker.
class LauncherRun {
  public:
    LauncherRun(Backend& backend, const EngineRegistry& registry, GameLibrary& library, AppSettings& settings,
                std::filesystem::path ini_path, CoverStore& covers, GuiHost& host, const LauncherHooks& hooks,
                LauncherCarry& carry);
    ~LauncherRun();
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    std::optional<GameCandidate> run();
    // Before run: the launcher comes back from the game of that library id (played, or failed to
    // start): the library shows at once as it was, that game's tile in focus.
    void set_back_from(std::string game_id) { back_from_ = std::move(game_id); }
    // Before run: the library changed since it was written (the game played counts as played).
    void set_library_unsaved() { library_unsaved_ = true; }
    // Before run: the game played last did not start, for the reason given; the library says so.
    void set_failed_start(std::string game_id, std::string reason) {
        if (back_from_.empty()) back_from_ = game_id;
        failed_start_ = {std::move(game_id), std::move(reason)};
    }
    // The library id of the game run returned.
    const std::string& chosen_id() const { return chosen_id_; }
    // Shown as toasts once the run is up.
    void report_start_load(const SettingsFileLoad& load) { start_load_ = load; }
    // The input mode the run starts in, and the one it is in.
    void set_input_mode(std::int32_t mode) { start_input_mode_ = mode; }
    std::int32_t input_mode() const { return input_mode_.mode(); }

  private:
    // Requests raised by handlers and keys, served by the loop in this order after a batch of events.
    struct LaunchRequests {
        bool add_requested = false;             // add_game
        bool demos_requested = false;           // add_demo_games
        bool browse_confirmed = false;          // browse_add
        bool remove_confirmed = false;          // confirm_ok (confirm_for_ says what it confirms)
        bool settings_save_requested = false;   // settings_save with changes
        bool theme_toggle_requested = false;    // theme_toggle, key T
        bool quit_requested = false;            // window close, "Выйти" in the question asked before it
        bool covers_recheck_requested = false;  // the window got the focus back
    };
    struct LauncherWindow {
        SDL_Window* window = nullptr;
        GuiContext* context = nullptr;
        UiScaleLimits limits;
        float pixel_ratio = 1.0f;
        float dp_ratio = 0.0f;
        bool sized = false;
        // Sized since the last frame: drivers that learn a window's new size only at a swap put the next
        // frame into the old surface, so the frame after it is drawn too.
        bool resized = false;
        // The launcher's size, taken with the first frame; 0 when the window has it (or is in full screen).
        WindowSize size_due;
        // A switch into or out of full screen (a FullscreenMode), made with the next frame, drawn at the
        // size the switch gives (size_due).
        std::optional<int> fullscreen_due;
        // The window's size before it went full screen: what it takes again when it leaves.
        WindowSize windowed;
        // The place the window takes with size_due; none: about its centre.
        std::optional<SDL_Point> place_due;
    };
    using CoverSource = LauncherCarry::CoverSource;
    // What a folder holds for the library: 0 no game recognised, 1 a new game (`text` its title, `game`
    // what its family found), 2 a game already there (`text` the library's title of it).
    struct FolderCheck {
        std::int32_t code = 0;
        std::string text;
        GameCandidate game;
    };
    // The worker's lanes: the looks at the library's folders, which may take minutes of a slow disk; the
    // looks at a folder the player chose; the writes of the settings file, in order.
    enum WorkLane : std::size_t { library_lane = 0, folder_lane = 1, save_lane = 2, lane_count = 3 };
    // The kinds of the worker's jobs: a newer one of a kind replaces the older.
    enum WorkGroup : int { library_look = 1, folder_look = 2, browse_list = 3 };

    // launcher_run.cpp: set-up, loop, tear-down, serving, shared operations.
    bool set_up();
    void loop();
    void pass();
    void tear_down();
    // One layout pass of the views into the document.
    void update();
    void render();
    // The launcher's size, now (leaving full screen).
    void fit_window();
    // The launcher's size for the first frame, when the window has another.
    void plan_window_size();
    // The planned size, as the first frame goes in; `picture`, that frame at the new size, is what the
    // window shows until it is in. True when the window took the picture (its background then settles).
    bool take_window_size(const std::vector<std::uint32_t>* picture);
    // The switch into or out of full screen planned by toggle_fullscreen, as the frame drawn at `size`
    // goes in (`picture` that frame). True when the window took the picture.
    bool switch_fullscreen(int mode, WindowSize size, const WindowPicture* picture);
    // The frame just rendered, at the size of a window not shown yet, is what the window shows once
    // mapped. True when the window took it.
    bool show_first_picture(const GuiContext& context);
    // The launcher's window may be resized, down to its least size.
    void let_player_resize();
    // The theme's background: what the window shows where nothing is drawn.
    Color backdrop() const;
    std::uint32_t backdrop_rgb() const;
    void update_metrics();
    DisplayMetrics measure() const;
    std::uint32_t ticks() const;
    // Keeps drawing for the next 450 ms.
    void keep_drawing();
    void release_free_memory();

    void serve_requests();
    void serve_add();
    void serve_add_demos();
    void serve_browse_confirmed();
    void serve_remove();
    void serve_theme_toggle();
    void serve_settings_save();
    void serve_play();

    void show_toast(std::string text, std::int32_t kind);
    void publish_browse();
    std::string focus_selector() const;
    void open_modal(const std::string& name);
    void close_modal();
    void focus_later(std::string id);
    // Writes the settings and the library over what the file holds now, on the worker (the view then
    // follows the games other writers saved meanwhile); `then` hears whether it was written. A failed
    // write gets an error toast naming the file, a damaged file kept as "<name>.bad" one naming the copy.
    void save_settings(std::function<void(bool written)> then = {});
    // A read of the library by the worker, which fulfils the promise once it has its copy (or drops it).
    std::shared_ptr<std::promise<void>> library_read();
    // Waits for the worker's reads of the library under way: the launcher changes it only after them.
    void settle_library();
    // A write's answer, back on the launcher's thread.
    struct SaveWork;
    void take_save(SaveWork& work);
    void show_damaged_file_toast();
    void show_start_notices();
    void apply_theme(std::int32_t theme);
    void sync_settings();
    void refresh_library();
    // The rows still to be made, a slice of them.
    void make_due_rows();
    LibraryLookups library_lookups();
    // The families' detection of the folder, on the worker; `in_browser`: for the folder browser's confirm
    // (the answer shows in the browser while it still shows that folder), else for the system picker's.
    void look_for_game(const std::filesystem::path& folder, bool in_browser);
    // What the families found in a folder, as the library takes it.
    FolderCheck check_folder(const std::vector<GameCandidate>& candidates);
    void add_folder(const std::filesystem::path& folder, const FolderCheck& check);
    void browse_found(const std::filesystem::path& folder, const FolderCheck& check);
    FolderPicker& folder_picker();

    // launcher_actions.cpp: the data-event handlers and what they share.
    void register_handlers();
    bool go_back();
    void open_game_page(const std::string& id);
    void ask_remove();
    // "Назад" from settings with changes not saved: asks before they are dropped.
    void ask_leave_settings();
    // Back with nowhere to go (Esc, or a controller's Back, on the library): asks before the program ends,
    // so that a key pressed once too often never ends it.
    void ask_quit();
    // Drops the settings screen's changes and goes back from it ("Не сохранять", or the footer's "Отмена").
    void leave_settings();
    bool step_setting(const std::string& key, std::int32_t direction);
    void open_settings_screen();
    void reset_settings();
    void open_link(const std::string& url);
    void follow_typed_path(const UiEvent& event);
    void open_folder_chooser(const std::string& key);
    void hints_changed();
    void relabel_for_focus(std::vector<Router::Hint>& hints, const UiElement* focused) const;
    // What the hint bar is made of, as one number: the element in focus, whether a field takes letters,
    // whether a controller leads and the library's games and search.
    std::uint64_t hints_state();
    // The folder browser's list and rows, and the focus moves inside it.
    UiElement* browse_list_element() const;
    UiElement* browse_row_element(std::int32_t row);
    void scroll_browse_to_top();
    void enter_row(std::int32_t row, bool focus_after);
    void focus_browse_entry();
    void focus_browse_selection();
    void focus_first_folder_row();
    // The folder browser's listing, on the worker.
    void list_elsewhere(const std::filesystem::path& folder);
    // Runs the action once the folder browser has the listing it waits for (now, in the pass's deferred
    // action, when it waits for none).
    void after_listing(std::function<void()> action);
    // By cover id (CoverStore::cover_id).
    CoverSource& cover_source(const std::string& cover_id);
    // Whether the entry's game can start, as last looked (`fresh` looks again).
    GameLibrary::FolderState folder_state(const GameLibrary::Entry& entry, bool fresh);
    // Every game's folder and cover looked at on the worker (the user may have moved one meanwhile), a look
    // in hand begun again; the rows follow as the answers come.
    void recheck_folders();
    // The first of those looks, after the first frame.
    void check_folders_once();
    // The worker's looks at the folders, taken a slice a pass (take_due_states).
    void take_folder_states(std::vector<std::pair<std::string, GameLibrary::FolderState>> states);
    void take_due_states(LibraryRows::Clock::time_point until);
    // The tile of that game, declared for the purpose when it stands far from the view; null when the
    // grid does not show the game.
    UiElement* tile_element(const std::string& game_id);
    GameVM game_vm_for(const GameLibrary::Entry& entry, std::time_t now);
    // The cover a game's tile shows: its own, else the one its game's entries share; empty for none.
    std::string cover_src_of(const GameLibrary::Entry& entry);
    // The picture becomes the game's own cover, on the worker, unless it has one; its tile shows it.
    void give_own_cover(const std::string& library_id, const std::filesystem::path& picture);
    void update_covers(const std::vector<std::string>& ids, bool bump);
    // The cover file of each cover id as looked up (none: no cover); `bump` marks new pictures.
    void take_covers(const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>& found,
                     bool bump);
    // The tiles and the game page's game built anew (a cover or a folder changed).
    void refresh_rows();
    // Covers downloaded now: each is looked after until a frame has tried to show it.
    void note_arrived_covers(const std::vector<std::string>& ids);
    // A downloaded cover the program refuses (not a picture, too large) is removed, the file as the
    // download left it and no other, and its tile shows its art again.
    void remove_refused_covers();

    // launcher_input.cpp: SDL events.
    void handle_event(SDL_Event& event);
    // The key table; true when the key was used (and is not forwarded).
    bool handle_key_down(const SDL_Event& event);
    // A game controller: its device events open and close it, its buttons and stick give commands.
    void handle_pad_event(const SDL_Event& event);
    void pad_command(std::int32_t command);
    // A key press and release made by the controller, as the key table and the document take a key.
    void press_key(SDL_Keycode key);
    // With nothing in focus, a controller's press shows the focus where it can act: on the library's first
    // tile, else on the first control in front. False when something had the focus, or nothing was shown.
    bool show_pad_focus(UiElement* focused);
    // Up or down from the focused folder row to the next folder row; files are skipped.
    void move_browse_row(UiElement& focused, std::int32_t direction);
    // Backspace in the folder browser: the parent folder, with the folder just left selected.
    void browse_parent();
    void handle_text_input(const SDL_Event& event);
    // Focuses the search field, taking letters.
    void open_search();
    // Every game again: the search's text gone, the focus where it was.
    void clear_search();
    // Hands an event to the document: pointer input, keys and text for the focused field, Enter on the
    // focused element; then the clicks and focus changes it caused fire their data events.
    void forward(const SDL_Event& event);
    void fire_clicks();
    // Fires blur and focus for a change of the focused element since the last call.
    void fire_focus_changes();
    bool wants_text_input() const;
    // Starts or stops SDL's text input as the focused element wants it.
    void sync_text_input();
    // The editing state of the element when it is a text field, else null.
    TextField* field_of(UiElement* element);
    // A field reached by the keys or opened for typing has its text selected, so typing replaces it.
    void select_field_text(UiElement* element);
    // A press in the focused field puts the caret under the pointer (`extend`: the selection runs there).
    void point_into_field(UiElement* element, bool extend);
    bool focused_id_is(std::string_view id) const;
    UiElement* real_focus() const;
    bool library_idle() const;
    // A handler raised something the loop serves after the batch that may move the focus (into a text
    // field, say): the events after it wait for the next pass, so a key typed right after lands where
    // the focus went.
    bool focus_may_move() const;
    bool settings_current() const;
    void toggle_fullscreen();

    Backend& backend_;
    const EngineRegistry& registry_;
    GameLibrary& library_;
    AppSettings& settings_;
    // The file as this launcher last read or wrote it (the settings, the library's games and the game
    // played last): a save writes only what differs. Once the run began, only the writes on the worker's
    // save lane, one after the other, touch it.
    struct OnFile {
        AppSettings settings;
        std::vector<GameLibrary::Entry> entries;
        std::string last_played_id;
    };
    std::shared_ptr<OnFile> on_file_;
    // The worker's reads of the library under way (settle_library).
    std::vector<std::shared_future<void>> library_reads_;
    // The library changed since it was written (a game was played): the run writes it.
    bool library_unsaved_ = false;
    SettingsFileLoad start_load_;
    const std::filesystem::path ini_path_;
    CoverStore& covers_;
    GuiHost& host_;
    const LauncherHooks& hooks_;

    LauncherModel model_;
    SettingsPage settings_page_;
    BrowseDialog browse_;
    SettingsNav settings_nav_;
    LaunchRequests requests_;
    std::string pending_play_id_;
    std::string chosen_id_;
    std::pair<std::string, std::string> failed_start_;  // library id, reason
    std::string back_from_;                             // library id of the game the launcher is back from
    std::string pending_path_key_;
    LauncherWindow window_;
    LibrarySort sort_mode_ = LibrarySort::recent;
    // What the confirmation dialog asks.
    enum class ConfirmFor { remove_game, leave_settings, quit };
    ConfirmFor confirm_for_ = ConfirmFor::remove_game;
    std::map<std::string, CoverSource>& cover_sources_;
    // The covers folder's files while the first rows are made: a library of thousands of games looks up
    // only the covers there are.
    std::optional<std::set<std::string, std::less<>>> cover_names_;
    // A cover downloaded in this run that no frame has tried to show yet: its file as the download left it
    // (device, inode, size, modification time).
    struct ArrivedCover {
        std::string id;
        std::filesystem::path path;
        std::string stamp;
    };
    std::map<std::string, ArrivedCover, std::less<>> arrived_covers_;           // by cover source
    std::unordered_map<std::string, GameLibrary::FolderState>& folder_states_;  // by library id
    // Looks at the folders not taken yet, in the order they came.
    std::vector<std::pair<std::string, GameLibrary::FolderState>> states_due_;
    std::size_t states_taken_ = 0;  // of states_due_
    LibraryRows& rows_;
    float& font_ratio_;
    std::string& carried_query_;
    LauncherCarry::WindowBack& window_back_;
    // The folder the browser's confirm looks into, while the worker does.
    std::optional<std::filesystem::path> looking_in_;
    Router router_;
    Toasts toasts_;
    InputMode input_mode_;
    std::int32_t start_input_mode_ = InputMode::mouse;
    PadNav pad_nav_;
    TouchInput touch_;
    std::vector<std::string> focus_return_;
    std::function<void()> deferred_action_;
    // The demo games the button's writing added so far, named together in one toast once it is done.
    std::vector<std::string> demos_added_;
    std::function<void()> listed_action_;  // waits for the folder browser's listing
    bool search_typing_ = false;
    bool slash_swallow_ = false;
    // A key is down with Ctrl held (not AltGr): the text SDL makes of it is no typing.
    bool shortcut_held_ = false;
    // What the hint bar was made for (hints_state).
    std::uint64_t hints_field_ = 0;
    // The platform types through an on-screen keyboard, shown while text input is on.
    bool screen_keyboard_ = false;
    bool text_input_on_ = false;
    std::uint32_t redraw_until_ = 0;
    bool draw_again_ = false;  // the next pass draws whatever the redraw window says
    std::optional<GameCandidate> result_;
    NativeFolderPicker native_picker_;

    // The document and its view.
    UiTree document_;
    std::optional<LauncherView> view_;
    std::uint64_t focus_serial_ = 0;  // the element whose focus events fired last
    float mouse_x_ = 0.0f;
    float mouse_y_ = 0.0f;
    std::uint64_t pass_index_ = 0;
    std::int32_t waited_ms_ = -1;
    bool rendered_ = false;
    bool trimmed_ = false;
    bool folders_checked_ = false;  // every game's folder looked at once, after the first frame
    bool fonts_first_due_ = true;   // the first pass after the first frame may build the whole font atlas
    std::int32_t saves_in_flight_ = 0;
    // Counts the launcher's own changes of the library: a write's answer about a library changed since it
    // was asked for gives it only what the file holds now.
    std::uint64_t library_version_ = 0;
    // Last: it goes first, its jobs in hand stopped, while everything its jobs use is still there.
    LauncherWorker worker_{WorkLane::lane_count};
};

}  // namespace velkoran::gui::launcher
