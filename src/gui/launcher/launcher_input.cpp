// Keyboard, pointer and touch input of the launcher: the launcher's own keys first, everything else to
// the document.

#include <charconv>
#include <cstring>
#include <optional>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/input/pad_devices.h"
#include "gui/focus_nav.h"
#include "gui/gui_host.h"
#include "gui/launcher/launcher_run.h"

namespace velkoran::gui::launcher {
namespace {

constexpr Uint32 kFullscreenWindowFlags = 0x1001;
constexpr float kWheelStepDp = 60.0f;

std::int32_t arrow_direction(SDL_Keycode key) {
    switch (key) {
        case SDLK_UP:
            return FocusNav::up;
        case SDLK_DOWN:
            return FocusNav::down;
        case SDLK_LEFT:
            return FocusNav::left;
        case SDLK_RIGHT:
            return FocusNav::right;
        default:
            return -1;
    }
}

bool is_enter(SDL_Keycode key) {
    return key == SDLK_RETURN || key == SDLK_KP_ENTER;
}

// A row index attribute: the whole text a decimal number, else the fallback.
std::int32_t leading_int_or(const std::string& text, std::int32_t fallback) {
    if (text.empty()) return fallback;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace

UiElement* LauncherRun::real_focus() const {
    UiElement* focused = document_.focused();
    return focused == nullptr || focused == &document_.body() ? nullptr : focused;
}

bool LauncherRun::focused_id_is(std::string_view id) const {
    const UiElement* focused = document_.focused();
    return focused != nullptr && focused->id() == id;
}

bool LauncherRun::wants_text_input() const {
    const UiElement* focused = real_focus();
    if (focused == nullptr || focused->tag() != "input") return false;
    if (focused->attribute_or("type", "text") != "text") return false;
    return focused->id() == "search" ? search_typing_ : true;
}

bool LauncherRun::library_idle() const {
    return router_.current() == "screen-library" && !router_.has_modal();
}

bool LauncherRun::settings_current() const {
    return router_.current() == "screen-settings" && !router_.has_modal();
}

void LauncherRun::handle_event(SDL_Event& event) {
    // Touches arrive as finger events; SDL's mouse copies of them would click twice.
    if (InputMode::is_touch_mouse(event)) return;
    if (PadNav::is_pad_event(event)) {
        handle_pad_event(event);
        return;
    }
    // The document works in drawable pixels.
    if (window_.pixel_ratio != 1.0f) {
        const float ratio = window_.pixel_ratio;
        if (event.type == SDL_MOUSEMOTION) {
            event.motion.x = static_cast<Sint32>(static_cast<float>(event.motion.x) * ratio);
            event.motion.y = static_cast<Sint32>(static_cast<float>(event.motion.y) * ratio);
        } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
            event.button.x = static_cast<Sint32>(static_cast<float>(event.button.x) * ratio);
            event.button.y = static_cast<Sint32>(static_cast<float>(event.button.y) * ratio);
        }
    }
    if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.keysym.sym == SDLK_SELECT) {
        event.key.keysym.scancode = SDL_SCANCODE_RETURN;
        event.key.keysym.sym = SDLK_RETURN;
    }
    // The hint bar names the keys again once they take over from a controller.
    const bool was_pad = input_mode_.mode() == InputMode::pad;
    if (input_mode_.on_event(event, wants_text_input()) && was_pad) hints_changed();

    // Where the pointer rests, reported as the window moves or comes back under it, lights nothing while
    // the keys or a controller lead: the focus ring alone shows where they act.
    if (event.type == SDL_MOUSEMOTION && event.motion.xrel == 0 && event.motion.yrel == 0 &&
        input_mode_.focus_driven()) {
        mouse_x_ = static_cast<float>(event.motion.x);
        mouse_y_ = static_cast<float>(event.motion.y);
        return;
    }
    switch (event.type) {
        case SDL_QUIT:
            requests_.quit_requested = true;
            return;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    update_metrics();
                    return;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    touch_.cancel(&document_);
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    requests_.covers_recheck_requested = true;
                    break;
                default:
                    break;
            }
            forward(event);
            return;
        case SDL_KEYDOWN:
            // SDL makes text of a Ctrl chord in layouts whose letters are not Latin (Ctrl+A gives "ф"):
            // a shortcut types nothing.
            shortcut_held_ = is_shortcut_chord(event.key.keysym.mod);
            if (!handle_key_down(event)) forward(event);
            return;
        case SDL_KEYUP:
            // The text of a key comes between its press and its release.
            shortcut_held_ = false;
            forward(event);
            return;
        case SDL_TEXTINPUT:
            handle_text_input(event);
            return;
        case SDL_MOUSEBUTTONDOWN:
            forward(event);
            if (focused_id_is("search")) search_typing_ = true;
            return;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            touch_.on_event(&document_, event);
            fire_clicks();
            fire_focus_changes();
            return;
        default:
            forward(event);
            return;
    }
}

void LauncherRun::handle_pad_event(const SDL_Event& event) {
    if (backend_.pads) backend_.pads->on_event(event);
    pad_nav_.set_dead_zone_pct(settings_.pad_dead_zone_pct);
    pad_nav_.set_swap_ab(settings_.pad_swap_ab);
    pad_command(pad_nav_.on_event(event, ticks()));
}

void LauncherRun::pad_command(std::int32_t command) {
    if (command == PadNav::none) return;
    if (input_mode_.mode() != InputMode::pad) {
        input_mode_.set_mode(InputMode::pad);
        hints_changed();
    }
    UiElement* focused = real_focus();
    switch (command) {
        case PadNav::up:
            press_key(SDLK_UP);
            break;
        case PadNav::down:
            press_key(SDLK_DOWN);
            break;
        case PadNav::left:
            press_key(SDLK_LEFT);
            break;
        case PadNav::right:
            press_key(SDLK_RIGHT);
            break;
        case PadNav::confirm:
            // With nothing in focus (the mouse led last) A would press nothing: it shows where it acts.
            if (show_pad_focus(focused)) break;
            press_key(SDLK_RETURN);
            break;
        case PadNav::back: {
            // Escape on the library asks to leave the program; B only goes back, out of the search first.
            if (library_idle() && !focused_id_is("search") && model_.query.empty()) break;
            const bool leaves_search = focused_id_is("search") && model_.query.empty();
            press_key(SDLK_ESCAPE);
            // Out of the search the focus goes on among the games, not nowhere: a controller has no
            // pointer to pick it up again.
            if (leaves_search && real_focus() == nullptr) show_pad_focus(nullptr);
            break;
        }
        case PadNav::quit:
            // Back asks to leave the program where Esc does and B does not; anywhere else B goes back.
            if (library_idle() && !focused_id_is("search") && model_.query.empty()) press_key(SDLK_ESCAPE);
            break;
        case PadNav::search:
            if (library_idle()) open_search();
            break;
        case PadNav::parent:
            // Backspace of the folder browser, also from its path field, where the key would delete.
            if (router_.has_modal() && router_.modals().back() == "modal-browse") {
                browse_parent();
                fire_focus_changes();
            }
            break;
        case PadNav::previous_section:
        case PadNav::next_section:
            if (settings_current()) {
                settings_nav_.step_section(command == PadNav::next_section ? 1 : -1);
                fire_focus_changes();
            }
            break;
        case PadNav::play:
            if (router_.current() == "screen-game" && !router_.has_modal()) {
                pending_play_id_ = model_.game.id;
            } else if (library_idle() && focused == nullptr) {
                // No game in focus to play: the first press shows the focus on a tile.
                show_pad_focus(nullptr);
            } else if (library_idle()) {
                const std::string game_id = focused->attribute_or("game-id");
                if (!game_id.empty()) pending_play_id_ = game_id;
            }
            break;
        default:
            break;
    }
}

bool LauncherRun::show_pad_focus(UiElement* focused) {
    if (focused != nullptr) return false;
    // The game page plays and the folder browser enters its selected folder with nothing in focus.
    if (router_.current() == "screen-game" && !router_.has_modal()) return false;
    if (router_.has_modal() && router_.modals().back() == "modal-browse") return false;
    bool shown = false;
    if (library_idle() && !model_.games.empty()) shown = FocusNav::focus(tile_element(model_.games[0].id));
    if (!shown) shown = FocusNav::focus_first(router_.active_root());
    fire_focus_changes();
    return shown;
}

void LauncherRun::press_key(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.timestamp = SDL_GetTicks();
    shortcut_held_ = false;
    if (!handle_key_down(event)) forward(event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    forward(event);
}

void LauncherRun::toggle_fullscreen() {
    SDL_Window* window = window_.window;
    const bool leaving = (SDL_GetWindowFlags(window) & kFullscreenWindowFlags) != 0;
    if (!leaving) SDL_GetWindowSize(window, &window_.windowed.width, &window_.windowed.height);
    // The switch goes with the next frame, made at the size it gives: the window shows that frame from the
    // moment it has the size, not the old picture in its corner or a part of it. A size not known ahead
    // (a drawable of more pixels than window units, no display bounds) switches now.
    WindowSize coming;
    const DisplayMetrics metrics = measure();
    SDL_Rect bounds{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (leaving) {
        coming = window_.sized && window_.windowed.width > 0 ? window_.windowed
                                                             : metrics.launcher_window_size(window_.limits);
    } else if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
        coming = WindowSize{bounds.w, bounds.h};
    }
    const bool ahead = coming.width > 0 && coming.height > 0 && window_.size_due.width == 0 &&
                       metrics.drawable_w == metrics.window_w && metrics.drawable_h == metrics.window_h;
    if (ahead) {
        window_.fullscreen_due = leaving ? FullscreenMode::Windowed : FullscreenMode::Desktop;
        window_.size_due = coming;
        update_metrics();
        update();
        keep_drawing();
    } else if (leaving) {
        SDL_SetWindowFullscreen(window, 0);
        let_player_resize();
        if (!window_.sized) fit_window();
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
}

bool LauncherRun::handle_key_down(const SDL_Event& event) {
    const SDL_Keycode key = event.key.keysym.sym;
    const SDL_Scancode scancode = event.key.keysym.scancode;
    UiElement* focused = real_focus();
    UiElement* root = router_.active_root();
    const std::int32_t direction = arrow_direction(key);
    const bool browser_on_top = router_.has_modal() && router_.modals().back() == "modal-browse";

    if (key == SDLK_F11) {
        toggle_fullscreen();
        return true;
    }
    if (key == SDLK_F12) {
        host_.toggle_debugger();
        return true;
    }
    // Esc backs out of the search before it asks to leave the library (and with it the program): in the
    // field, taking letters or not, it clears the text, then leaves the field; on a tile of a search's result
    // it clears the search and the keys go on from that tile among all the games.
    if (key == SDLK_ESCAPE && focused_id_is("search")) {
        if (!model_.query.empty()) {
            clear_search();
        } else {
            document_.body().focus(false);
            fire_focus_changes();
        }
        return true;
    }
    if (key == SDLK_ESCAPE && library_idle() && !model_.query.empty() && field_of(focused) == nullptr) {
        clear_search();
        return true;
    }
    const bool row_focused = browser_on_top && focused != nullptr && focused->has_class("browse-row");
    const bool list_focused = browser_on_top && focused != nullptr && focused->id() == "browse-list";
    if (key == SDLK_ESCAPE || key == SDLK_AC_BACK) {
        if (row_focused) {
            // Out of the rows to the list; a second Escape closes the browser.
            FocusNav::focus(browse_list_element());
        } else if (!(settings_current() && settings_nav_.handle(SettingsNav::back, focused)) && !go_back()) {
            ask_quit();
        }
        fire_focus_changes();
        return true;
    }
    if (key == SDLK_TAB) {
        FocusNav::tab(root, row_focused ? browse_list_element() : focused,
                      (event.key.keysym.mod & KMOD_SHIFT) == 0);
        select_field_text(real_focus());
        fire_focus_changes();
        return true;
    }
    if (is_enter(key) && focused_id_is("search")) {
        if (search_typing_) {
            // A search that found nothing has no game to go to: the field keeps the typing.
            if (model_.games_shown <= 0) return true;
            // The keys lead from here: the tile they reach shows its ring (Enter in a field that types
            // leaves the input mode as it was).
            if (input_mode_.mode() != InputMode::pad && input_mode_.mode() != InputMode::keys) {
                input_mode_.set_mode(InputMode::keys);
                hints_changed();
            }
            FocusNav::focus(model_.games.empty() ? nullptr : tile_element(model_.games[0].id));
            fire_focus_changes();
        } else {
            search_typing_ = true;
        }
        return true;
    }
    if (wants_text_input()) {
        if (key != SDLK_UP && key != SDLK_DOWN) return false;
        // Down from the browser's path field goes into its rows, as from the list.
        if (browser_on_top && key == SDLK_DOWN && focused_id_is("browse-path")) {
            focus_browse_selection();
            fire_focus_changes();
            return true;
        }
        FocusNav::move(root, focused, direction);
        select_field_text(real_focus());
        fire_focus_changes();
        return true;
    }
    if (key == SDLK_BACKSPACE) {
        if (browser_on_top) {
            browse_parent();
        } else {
            go_back();
        }
        fire_focus_changes();
        return true;
    }
    if (row_focused && (key == SDLK_UP || key == SDLK_DOWN)) {
        move_browse_row(*focused, direction);
        fire_focus_changes();
        return true;
    }
    if (row_focused && (key == SDLK_LEFT || key == SDLK_RIGHT)) {
        UiElement* list = browse_list_element();
        FocusNav::focus(list);
        FocusNav::move(root, list, direction);
        fire_focus_changes();
        return true;
    }
    if (row_focused && is_enter(key)) {
        enter_row(leading_int_or(focused->attribute_or("row"), -1), true);
        return true;
    }
    if (browser_on_top && focused == nullptr && (key == SDLK_UP || key == SDLK_DOWN)) {
        focus_browse_selection();
        fire_focus_changes();
        return true;
    }
    if (browser_on_top && focused == nullptr && is_enter(key)) {
        enter_row(browse_.selected(), true);
        return true;
    }
    if (list_focused && is_enter(key)) {
        focus_browse_selection();
        fire_focus_changes();
        return true;
    }
    if (direction >= 0) {
        if (settings_current()) {
            settings_nav_.handle(direction, focused);
        } else {
            FocusNav::move(root, focused, direction);
            select_field_text(real_focus());
        }
        fire_focus_changes();
        return true;
    }
    if (is_enter(key) && router_.current() == "screen-game" && !router_.has_modal() && focused == nullptr) {
        pending_play_id_ = model_.game.id;
        return true;
    }
    // The keys that act on the screen are letters and a slash a text field may want; while a dialog is
    // open they do not reach the screen behind it.
    if (field_of(focused) != nullptr || router_.has_modal()) return false;
    // T and P as the layout names them, as the Ctrl letters of the fields go.
    const SDL_Keycode letter = shortcut_letter(key, scancode);
    if (letter == SDLK_t) {
        requests_.theme_toggle_requested = true;
        return true;
    }
    // "/" is the character, whatever key of the layout types it: it comes as text. Only where no text
    // comes (an on-screen keyboard's platform) is it told by the key.
    if ((key == SDLK_SLASH || key == SDLK_KP_DIVIDE) && library_idle() && !text_input_on_) {
        open_search();
        slash_swallow_ = true;
        return true;
    }
    if (letter == SDLK_p && library_idle()) {
        if (focused != nullptr) {
            const std::string game_id = focused->attribute_or("game-id");
            if (!game_id.empty()) pending_play_id_ = game_id;
        }
        return true;
    }
    return false;
}

void LauncherRun::move_browse_row(UiElement& focused, std::int32_t direction) {
    const auto& entries = browse_.browser().entries();
    const std::int32_t count = static_cast<std::int32_t>(entries.size());
    const std::int32_t step = direction == FocusNav::up ? -1 : 1;
    std::int32_t row = leading_int_or(focused.attribute_or("row"), -1) + step;
    if (row < 0 || row >= count) return;
    while (!entries[static_cast<std::size_t>(row)].is_dir) {
        row += step;
        if (row < 0 || row >= count) return;
    }
    browse_.select(row);
    publish_browse();
    UiElement* element = browse_row_element(row);
    FocusNav::focus(element != nullptr ? element : browse_list_element());
}

void LauncherRun::browse_parent() {
    const std::filesystem::path left = browse_.browser().current();
    browse_.up();
    publish_browse();
    after_listing([this, left] {
        const std::int32_t row = browse_.index_of(left);
        browse_.select(row);
        publish_browse();
        UiElement* element = browse_row_element(row);
        FocusNav::focus(element != nullptr ? element : browse_list_element());
    });
}

void LauncherRun::handle_text_input(const SDL_Event& event) {
    if (shortcut_held_) return;
    const bool slash = std::strcmp(event.text.text, "/") == 0;
    if (slash_swallow_ && slash) {
        slash_swallow_ = false;
        return;
    }
    slash_swallow_ = false;
    // The slash that opens the search does not land in it.
    if (slash && library_idle() && field_of(real_focus()) == nullptr) {
        open_search();
        return;
    }
    if (focused_id_is("search") && !search_typing_) return;
    forward(event);
}

void LauncherRun::clear_search() {
    model_.query.clear();
    model_.dirty("query");
    rows_.filter(model_);
    hints_changed();
}

// The text a search was left with is selected, as the keys that reach the field select it: what is typed
// next is a new search.
void LauncherRun::open_search() {
    if (UiElement* search = document_.get_element_by_id("search")) {
        search->focus(true);
        fire_focus_changes();
        select_field_text(search);
    }
    search_typing_ = true;
}

void LauncherRun::forward(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            mouse_x_ = static_cast<float>(event.motion.x);
            mouse_y_ = static_cast<float>(event.motion.y);
            document_.process_mouse_move(mouse_x_, mouse_y_);
            // A drag that began in a text field selects up to the pointer.
            if ((event.motion.state & SDL_BUTTON_LMASK) != 0) point_into_field(document_.pressed(), true);
            break;
        case SDL_MOUSEBUTTONDOWN:
            mouse_x_ = static_cast<float>(event.button.x);
            mouse_y_ = static_cast<float>(event.button.y);
            if (event.button.button == SDL_BUTTON_LEFT) {
                document_.process_mouse_down(mouse_x_, mouse_y_);
                point_into_field(document_.pressed(), (SDL_GetModState() & KMOD_SHIFT) != 0);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            mouse_x_ = static_cast<float>(event.button.x);
            mouse_y_ = static_cast<float>(event.button.y);
            if (event.button.button == SDL_BUTTON_LEFT)
                document_.process_mouse_up(mouse_x_, mouse_y_, event.button.timestamp);
            break;
        case SDL_MOUSEWHEEL: {
            const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            const float step = kWheelStepDp * document_.dp_ratio() * flip;
            document_.process_mouse_wheel(mouse_x_, mouse_y_, -event.wheel.preciseX * step,
                                          -event.wheel.preciseY * step);
            break;
        }
        case SDL_KEYDOWN: {
            UiElement* focused = real_focus();
            if (focused == nullptr) break;
            if (TextField* field = view_->field_of(*focused)) {
                const TextField::KeyResult result =
                    field->on_key(event.key.keysym.sym, event.key.keysym.mod, event.key.keysym.scancode);
                if (result == TextField::KeyResult::changed) view_->field_changed(*focused, false);
                if (result == TextField::KeyResult::submitted) view_->field_changed(*focused, true);
            } else if (is_enter(event.key.keysym.sym) || event.key.keysym.sym == SDLK_SPACE) {
                // Enter (or Space) on a focused control clicks it.
                view_->dispatch(DomEvent::click, *focused);
            }
            break;
        }
        case SDL_TEXTINPUT: {
            UiElement* focused = real_focus();
            TextField* field = focused != nullptr ? view_->field_of(*focused) : nullptr;
            if (field != nullptr && field->insert(event.text.text)) view_->field_changed(*focused, false);
            break;
        }
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) document_.process_mouse_leave();
            break;
        default:
            break;
    }
    fire_clicks();
    fire_focus_changes();
}

TextField* LauncherRun::field_of(UiElement* element) {
    return element != nullptr && view_ ? view_->field_of(*element) : nullptr;
}

void LauncherRun::select_field_text(UiElement* element) {
    if (TextField* field = field_of(element)) field->select_all();
}

void LauncherRun::point_into_field(UiElement* element, bool extend) {
    TextField* field = field_of(element);
    if (field == nullptr || !element->is_focused()) return;
    if (const std::optional<std::size_t> offset = view_->kit().field_offset_at(element->id(), mouse_x_))
        field->place_caret(*offset, extend);
}

// Where typing needs no on-screen keyboard, text input stays on for the whole run: SDL makes no text for
// a key pressed while it is off, so the letters typed right after a key that focuses a field (queued
// before the loop could turn it on) would be lost. Text that no field wants is dropped on arrival.
void LauncherRun::sync_text_input() {
    const bool wanted = wants_text_input() || !screen_keyboard_;
    if (wanted == text_input_on_) return;
    if (wanted) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
    text_input_on_ = wanted;
}

void LauncherRun::fire_clicks() {
    for (const UiClick& click : document_.take_clicks()) {
        if (UiElement* target = document_.find(click.target)) view_->dispatch(DomEvent::click, *target);
        if (!click.double_click) continue;
        if (UiElement* target = document_.find(click.target)) view_->dispatch(DomEvent::dblclick, *target);
    }
}

void LauncherRun::fire_focus_changes() {
    // A handler may move the focus again; a few rounds settle any sane chain.
    for (int round = 0; round < 4; ++round) {
        UiElement* now = document_.focused();
        const std::uint64_t serial = now != nullptr ? now->serial() : 0;
        if (serial == focus_serial_) return;
        UiElement* before = document_.find(focus_serial_);
        focus_serial_ = serial;
        if (before != nullptr && before != &document_.body()) view_->dispatch(DomEvent::blur, *before);
        if (now != nullptr && now != &document_.body()) view_->dispatch(DomEvent::focus, *now);
    }
}

}  // namespace velkoran::gui::launcher
