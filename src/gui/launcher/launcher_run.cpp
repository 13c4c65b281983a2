#include "gui/launcher/launcher_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/window_fullscreen.h"
#include "backends/graphics/window_resize.h"
#include "backends/graphics/x_error_guard.h"
#include "backends/input/pad_devices.h"
#include "contracts/engine_registry.h"
#include "covers/cover_store.h"
#include "gui/focus_nav.h"
#include "gui/gui_fonts.h"
#include "gui/gui_host.h"
#include "gui/launcher/demo_games.h"
#include "library/settings_file.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"

namespace velkoran::gui::launcher {
namespace {

constexpr std::uint32_t kRedrawWindowMs = 450;
constexpr std::int32_t kIdleWaitMs = 250;
// SDL_WINDOW_FULLSCREEN_DESKTOP: either fullscreen bit.
constexpr Uint32 kFullscreenFlags = 0x1001;
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 360;
// The folder browser's status while the families look into the folder to add.
constexpr const char* kLookingForGame = "Ищем игру в папке…";

// How long a pass takes the worker's looks at the library's folders.
constexpr std::chrono::milliseconds kStatesSlice{3};

// Signed distance from `from` to `to` on the 32-bit tick counter, which wraps.
std::int32_t ticks_until(std::uint32_t to, std::uint32_t from) {
    return static_cast<std::int32_t>(to - from);
}

}  // namespace

LauncherRun::LauncherRun(Backend& backend, const EngineRegistry& registry, GameLibrary& library,
                         AppSettings& settings, std::filesystem::path ini_path, CoverStore& covers,
                         GuiHost& host, const LauncherHooks& hooks, LauncherCarry& carry)
    : backend_(backend),
      registry_(registry),
      library_(library),
      settings_(settings),
      // The library's idea of the file goes to the run for its length, and comes back at its end.
      on_file_(std::make_shared<OnFile>(
          OnFile{settings, std::move(library.entries_on_file), std::move(library.last_played_id_on_file)})),
      ini_path_(std::move(ini_path)),
      covers_(covers),
      host_(host),
      hooks_(hooks),
      settings_page_(static_cast<std::uint32_t>(backend.graphics->supported_filters())),
      browse_(*backend.fs),
      cover_sources_(carry.cover_sources),
      folder_states_(carry.folder_states),
      rows_(carry.rows),
      font_ratio_(carry.font_ratio),
      carried_query_(carry.query),
      window_back_(carry.window_back) {}

// The view goes before the document it points into; the context is removed in tear-down.
LauncherRun::~LauncherRun() {
    view_.reset();
}

std::uint32_t LauncherRun::ticks() const {
    return hooks_.ticks ? hooks_.ticks() : SDL_GetTicks();
}

DisplayMetrics LauncherRun::measure() const {
    DisplayMetrics metrics =
        hooks_.measure ? hooks_.measure(window_.window) : measure_display(window_.window);
    // Until the window takes the launcher's size, the picture is made for that size.
    if (window_.size_due.width > 0 && window_.size_due.height > 0) {
        const float ratio = metrics.pixel_ratio();
        metrics.window_w = window_.size_due.width;
        metrics.window_h = window_.size_due.height;
        metrics.drawable_w =
            static_cast<std::int32_t>(std::lround(static_cast<float>(metrics.window_w) * ratio));
        metrics.drawable_h =
            static_cast<std::int32_t>(std::lround(static_cast<float>(metrics.window_h) * ratio));
    }
    return metrics;
}

void LauncherRun::keep_drawing() {
    redraw_until_ = ticks() + kRedrawWindowMs;
}

std::optional<GameCandidate> LauncherRun::run() {
    // What changed while a game ran (it counts as played) is written with the rest, on the worker.
    if (library_unsaved_) save_settings();
    if (set_up()) {
        if (!failed_start_.first.empty()) {
            const GameLibrary::Entry* entry = library_.find(failed_start_.first);
            const std::string title = entry != nullptr ? entry_title(*entry) : failed_start_.first;
            show_toast("Не удалось запустить «" + title + "»: " + failed_start_.second, 2);
        }
        if (!back_from_.empty()) {
            // The keys go on from the game played (or the one that failed), not from the first tile.
            deferred_action_ = [this] { FocusNav::focus(tile_element(back_from_)); };
        }
        loop();
        SDL_StopTextInput();
        carried_query_ = model_.query;
    }
    // The writes asked for go to their end: the caller goes on from the library as written.
    worker_.finish(WorkLane::save_lane);
    worker_.run_delivered();
    settle_library();
    library_.entries_on_file = std::move(on_file_->entries);
    library_.last_played_id_on_file = std::move(on_file_->last_played_id);
    tear_down();
    return result_;
}

bool LauncherRun::set_up() {
    SystemBackend& system = *backend_.system;
    const char* platform = system.platform_name();
    log(LogLevel::Info, "launcher: run on %s (%zu game(s) in library)", platform != nullptr ? platform : "",
        library_.entries.size());
    backend_.graphics->show_cursor(true);
    window_.limits = ui_scale_limits(system.platform_kind());

    std::string title = kProgramName;
    if (std::string_view(kProgramVersion).size() > 0) title += std::string(" v") + kProgramVersion;

    if (host_.ok()) {
        window_.window = host_.window();
        SDL_SetWindowTitle(window_.window, title.c_str());
        const Uint32 flags = SDL_GetWindowFlags(window_.window);
        // The window keeps what it shows (nothing yet, the game's last picture, or the library's when a
        // game failed to start) until the first frame is ready: then it takes the launcher's size.
        // Left in full screen for the game, leaving it later gives the size the launcher had before.
        if (window_back_.fullscreen) window_.windowed = window_back_.size;
        if ((flags & kFullscreenFlags) == 0) plan_window_size();
        // A window manager holds a window that may not be resized at its size: it may be before it
        // takes the launcher's. The least size comes with it, or a smaller game's window would grow now.
        SDL_SetWindowResizable(window_.window, SDL_TRUE);
        if (window_.size_due.width == 0) let_player_resize();
        const DisplayMetrics metrics = measure();
        window_.context = host_.create_context("launcher", metrics.drawable_w, metrics.drawable_h);
        update_metrics();
        if (font_ratio_ > 0.0f) host_.fonts().unpin_ratio(std::exchange(font_ratio_, 0.0f));
        host_.attach_debugger();
    } else {
        log(LogLevel::Error, "%s", "launcher: RmlHost не поднялся — окно лаунчера недоступно");
    }
    if (window_.context == nullptr) return false;

    sort_mode_ = sort_mode_from_setting(settings_.library_sort);
    for (const std::string& key : settings_page_.keys())
        model_.bind_setting(key);
    register_handlers();
    browse_.set_lister([this](const std::filesystem::path& folder) { list_elsewhere(folder); });
    cover_names_ = covers_.cover_names(*backend_.fs);
    model_.query = carried_query_;
    refresh_library();
    cover_names_.reset();
    model_.version = kProgramVersion;
    model_.platform = platform_label(platform != nullptr ? platform : "");
    model_.site = hooks_.site ? *hooks_.site : std::string(kProjectSite);
    model_.site_host = std::string(site_host(model_.site));
    apply_theme(settings_.ui_theme);

    view_.emplace(document_, model_, host_);
    // The library is there at once in the first picture, with its tiles, and back from a game as it was
    // left: it does not enter.
    view_->show_at_once();
    update();
    // The mode first: the bar the router makes names the keys or the controller's buttons as they lead.
    input_mode_.attach(&document_);
    input_mode_.set_mode(start_input_mode_);
    router_.attach(&document_, [this] { hints_changed(); });
    router_.show("screen-library");
    const bool lite = system.platform_kind() == 3;
    document_.body().set_class("lite", lite);
    window_.context->set_lite(lite);
    settings_nav_.document = &document_;
    settings_nav_.on_step = [this](const std::string& key, std::int32_t direction) {
        return step_setting(key, direction);
    };
    screen_keyboard_ = SDL_HasScreenKeyboardSupport() == SDL_TRUE;
    text_input_on_ = SDL_IsTextInputActive() == SDL_TRUE;
    sync_text_input();
    show_start_notices();
    keep_drawing();
    return true;
}

void LauncherRun::tear_down() {
    if (window_.context != nullptr) {
        // The launcher's font sizes stay built for its next run: built again, its first frame back from
        // a game would wait for the whole atlas.
        if (font_ratio_ == 0.0f && window_.dp_ratio > 0.0f) {
            font_ratio_ = window_.dp_ratio;
            host_.fonts().pin_ratio(font_ratio_);
        }
        view_.reset();
        host_.remove_context(window_.context);
        window_.context = nullptr;
    }
    if (window_.window != nullptr) {
        // The size and place to come back to from the game: the ones the window has, or is about to
        // take; full screen as full screen, with the size it leaves it for.
        window_back_ = {};
        const Uint32 flags = SDL_GetWindowFlags(window_.window);
        if (result_ && (flags & kFullscreenFlags) != 0) {
            window_back_.fullscreen = true;
            window_back_.size = window_.windowed;
        } else if (result_ && (flags & SDL_WINDOW_MAXIMIZED) == 0) {
            window_back_.size = window_.size_due;
            if (window_back_.size.width <= 0 || window_back_.size.height <= 0)
                SDL_GetWindowSize(window_.window, &window_back_.size.width, &window_back_.size.height);
            // A size still due moves the window about its centre when it comes: not a place it has had.
            if (window_.size_due.width <= 0) {
                SDL_Point place{};
                SDL_GetWindowPosition(window_.window, &place.x, &place.y);
                window_back_.place = place;
            }
        }
        // The game may size the window freely.
        SDL_SetWindowMinimumSize(window_.window, 1, 1);
    }
}

void LauncherRun::loop() {
    while (true) {
        pass();
        if (result_ || requests_.quit_requested) return;
    }
}

void LauncherRun::pass() {
    ++pass_index_;
    waited_ms_ = -1;
    rendered_ = false;
    bool handled = false;
    SDL_Event event;

    const std::uint32_t now = ticks();
    if (ticks_until(redraw_until_, now) < 1 && !draw_again_) {
        std::int32_t wait_ms = kIdleWaitMs;
        if (const std::optional<std::uint32_t> deadline = toasts_.next_deadline()) {
            const std::int32_t ahead = ticks_until(*deadline, now);
            wait_ms = ahead > 0 ? std::min(ahead, kIdleWaitMs) : 0;
        }
        // A direction held on a controller repeats.
        if (const std::int32_t repeat_ms = pad_nav_.next_repeat_in(now); repeat_ms >= 0)
            wait_ms = std::min(wait_ms, repeat_ms);
        if (wait_ms > 0) {
            if (!trimmed_) release_free_memory();
            waited_ms_ = wait_ms;
            // While the worker looks at the disk, its answer or the player's input, whichever comes first;
            // while the input waits for the folder browser's rows, only a close is taken.
            const bool looking = worker_.busy();
            const bool held = focus_may_move();
            if (looking) {
                worker_.wait(std::chrono::milliseconds(wait_ms), [held] {
                    SDL_PumpEvents();
                    return held ? SDL_HasEvent(SDL_QUIT) == SDL_TRUE
                                : SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
                });
            }
            const int got = held                ? 0
                            : looking           ? SDL_PollEvent(&event)
                            : hooks_.wait_event ? hooks_.wait_event(&event, wait_ms)
                                                : wait_event_reading_pads(&event, wait_ms);
            if (got != 0) {
                handle_event(event);
                handled = true;
            }
        }
    }
    while (!focus_may_move() && SDL_PollEvent(&event) != 0) {
        handle_event(event);
        handled = true;
    }
    // The input typed while the browser's rows are read waits for them, but a close does not.
    if (browse_.listing() && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0) {
        handle_event(event);
        handled = true;
    }
    // A window another client of the X server destroyed is closed, as by its close button.
    if (!requests_.quit_requested && XErrorGuard::window_gone()) {
        requests_.quit_requested = true;
        handled = true;
    }

    if (const std::int32_t repeated = pad_nav_.repeat(ticks()); repeated != PadNav::none) {
        pad_command(repeated);
        handled = true;
    }
    if (handled) {
        keep_drawing();
        sync_text_input();
        slash_swallow_ = false;
    }

    worker_.run_delivered();
    // The frame after the first builds the whole font atlas, a pass's worth of work of its own: the
    // library's slices wait for the pass after it.
    if (folders_checked_ && std::exchange(fonts_first_due_, false) && host_.fonts().pending()) {
        keep_drawing();
    } else {
        take_due_states(LibraryRows::Clock::now() + kStatesSlice);
        make_due_rows();
    }
    const std::vector<std::string> downloaded = covers_.take_downloaded();
    if (!downloaded.empty()) {
        update_covers(downloaded, true);
        note_arrived_covers(downloaded);
    }
    remove_refused_covers();
    if (std::exchange(requests_.covers_recheck_requested, false)) recheck_folders();
    if (toasts_.tick(ticks())) {
        model_.set_toasts(toasts_);
        keep_drawing();
    }

    serve_requests();

    update();
    if (deferred_action_) {
        std::function<void()> action = std::move(deferred_action_);
        deferred_action_ = nullptr;
        action();
        deferred_action_ = nullptr;
        fire_focus_changes();
        update();
    }

    // Focus left behind on a screen or modal that is no longer in front.
    UiElement* focused = document_.focused();
    UiElement* root = router_.active_root();
    if (focused != nullptr && focused != &document_.body() && root != nullptr && !root->contains(focused)) {
        const bool moved = input_mode_.focus_driven() && FocusNav::focus_first(root);
        if (!moved) document_.body().focus(false);
        fire_focus_changes();
        update();
    }

    // A field focused by the loop's own work (the folder browser opening) takes the very next key.
    sync_text_input();
    // The focus the pass moved (the tile of the game just left, in the first pass back) changes what the bar
    // names: it is laid out again for this frame, or the new hints would be drawn in the old ones' boxes.
    if (hints_state() != hints_field_) {
        hints_changed();
        update();
    }

    if (ticks_until(redraw_until_, ticks()) > 0 || std::exchange(draw_again_, false)) render();
    if (rendered_) {
        check_folders_once();
        // The controllers, once the first picture is out (starting them takes milliseconds): those
        // connected now come as device events.
        if (backend_.pads) backend_.pads->start();
    }

    if (hooks_.on_pass) {
        LauncherPass info;
        info.index = pass_index_;
        info.ticks_ms = ticks();
        info.waited_ms = waited_ms_;
        info.rendered = rendered_;
        info.saving = saves_in_flight_ > 0;
        info.window = window_.window;
        info.pixel_ratio = window_.pixel_ratio;
        info.document = &document_;
        info.model = &model_;
        info.router = &router_;
        hooks_.on_pass(info);
    }
}

// At the first rest of a run the heap holds what the start, or the game just left, freed meanwhile (the
// font builds, the game's last objects, the GL driver's deferred frees): it goes back to the system, or
// the launcher would keep it for the rest of the run.
void LauncherRun::release_free_memory() {
    trimmed_ = true;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void LauncherRun::update() {
    model_.take_dirty();
    view_->layout();
}

void LauncherRun::render() {
    GuiContext& context = *window_.context;
    Painter& painter = context.begin_frame(static_cast<double>(ticks()) / 1000.0);
    view_->paint(painter);
    // The picture is made; the window changes (sized, shown) only now, right before it goes in, so it
    // shows no empty frame in between: the window system shows this very picture from the moment the
    // window has its new size.
    bool pictured = false;
    const bool size_due = window_.size_due.width > 0 && window_.size_due.height > 0;
    if (size_due) {
        std::vector<std::uint32_t> picture;
        const bool drawn = context.render_to_picture(backdrop(), picture);
        pictured = take_window_size(drawn ? &picture : nullptr);
    }
    context.clear(backdrop());
    context.render();
    // A window born at its size shows this picture from the moment it is mapped, not an empty frame until
    // the first one goes in.
    if (!size_due && (SDL_GetWindowFlags(window_.window) & SDL_WINDOW_SHOWN) == 0)
        pictured = show_first_picture(context);
    if ((SDL_GetWindowFlags(window_.window) & SDL_WINDOW_SHOWN) == 0) SDL_ShowWindow(window_.window);
    host_.swap();
    // The toasts in this picture are seen from now on: their time runs from here.
    toasts_.drawn(ticks());
    if (pictured) settle_window_background(window_.window, backdrop_rgb());
    rendered_ = true;
    if (std::exchange(window_.resized, false)) draw_again_ = true;
    // A cover still to decode, or fonts still to build, change the picture again.
    if (view_->wants_frame() || context.wants_redraw()) keep_drawing();
}

bool LauncherRun::show_first_picture(const GuiContext& context) {
    // Where the window system takes no picture, none is read back.
    if (!window_takes_pictures(window_.window)) return false;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_.window, &width, &height);
    // The picture is in drawable pixels: the window system's, where they are its units.
    if (context.width() != width || context.height() != height) return false;
    // The frame just drawn, read back from the window's buffer before it is shown: it is not drawn twice.
    std::vector<std::uint32_t> picture;
    if (!context.read_rendered_picture(picture)) return false;
    return show_picture_on_resize(window_.window, WindowPicture{picture.data(), width, height});
}

Color LauncherRun::backdrop() const {
    return Theme::of(settings_.ui_theme == 1 ? ThemeKind::light : ThemeKind::dark, false).bg;
}

std::uint32_t LauncherRun::backdrop_rgb() const {
    const Color fill = backdrop();
    return std::uint32_t{fill.r} << 16 | std::uint32_t{fill.g} << 8 | fill.b;
}

void LauncherRun::fit_window() {
    window_.size_due = {};
    const WindowSize size = measure().launcher_window_size(window_.limits);
    resize_window_about_centre(window_.window, size.width, size.height);
    window_.sized = true;
    window_.resized = true;
}

void LauncherRun::plan_window_size() {
    window_.size_due = {};
    window_.place_due.reset();
    WindowSize size = measure().launcher_window_size(window_.limits);
    const WindowSize back = window_back_.size;
    if (back.width > 0 && back.height > 0) {
        size.width = std::max(back.width, kMinWidth);
        size.height = std::max(back.height, kMinHeight);
        keep_within_display(window_.window, size.width, size.height);
    }
    // Left in full screen, the launcher comes back in full screen, as F11 enters it; leaving it gives the
    // size it had before.
    SDL_Rect bounds{};
    const int display = SDL_GetWindowDisplayIndex(window_.window);
    const DisplayMetrics metrics = measure();
    const bool same_units = metrics.drawable_w == metrics.window_w && metrics.drawable_h == metrics.window_h;
    if (window_back_.fullscreen && same_units && display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0 &&
        bounds.w > 0 && bounds.h > 0) {
        window_.windowed = size;
        window_.fullscreen_due = FullscreenMode::Desktop;
        window_.size_due = WindowSize{bounds.w, bounds.h};
        window_.sized = true;
        return;
    }
    // Back from a game, the size the launcher had before it (one the player chose too), as much of it as
    // the display shows, at the place it had (the game's window was put about the launcher's centre).
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_.window, &width, &height);
    // A window born at that size (or a game that failed to start before it took its own) is left alone.
    if (width != size.width || height != size.height) {
        window_.size_due = size;
        window_.place_due = window_back_.place;
    }
    window_.sized = true;
}

bool LauncherRun::take_window_size(const std::vector<std::uint32_t>* picture) {
    const WindowSize size = std::exchange(window_.size_due, WindowSize{});
    WindowPicture shown;
    // The picture is in drawable pixels: the window system's, where they are its units.
    if (picture != nullptr && window_.context->width() == size.width &&
        window_.context->height() == size.height)
        shown = WindowPicture{picture->data(), size.width, size.height};
    const WindowPicture* taken = shown.pixels != nullptr ? &shown : nullptr;
    bool pictured = false;
    if (const std::optional<int> mode = std::exchange(window_.fullscreen_due, std::nullopt)) {
        pictured = switch_fullscreen(*mode, size, taken);
    } else {
        pictured = resize_window_about_centre(window_.window, size.width, size.height, backdrop_rgb(), taken,
                                              std::exchange(window_.place_due, std::nullopt));
        let_player_resize();
    }
    window_.resized = true;
    // The frame in hand was made for this size; a window system that gave another has the next one.
    const DisplayMetrics metrics = measure();
    if (metrics.drawable_w != window_.context->width() || metrics.drawable_h != window_.context->height())
        draw_again_ = true;
    return pictured;
}

bool LauncherRun::switch_fullscreen(int mode, WindowSize size, const WindowPicture* picture) {
    SDL_Window* window = window_.window;
    bool pictured = picture != nullptr && show_picture_on_resize(window, *picture);
    if (!switch_window_fullscreen(window, mode, size.width, size.height, "launcher", "",
                                  pictured ? picture->width : 0, pictured ? picture->height : 0))
        return pictured;
    await_window_size(window, size.width, size.height);
    if (mode != FullscreenMode::Windowed) return pictured;
    let_player_resize();
    // The window system does not always give back the size the window had: it has it now.
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (width != size.width || height != size.height)
        pictured =
            resize_window_about_centre(window, size.width, size.height, backdrop_rgb(), picture) || pictured;
    window_.sized = true;
    return pictured;
}

void LauncherRun::let_player_resize() {
    SDL_SetWindowMinimumSize(window_.window, kMinWidth, kMinHeight);
    SDL_SetWindowResizable(window_.window, SDL_TRUE);
}

void LauncherRun::update_metrics() {
    const DisplayMetrics metrics = measure();
    window_.pixel_ratio = metrics.pixel_ratio();
    if (window_.context == nullptr) return;
    window_.context->set_dimensions(metrics.drawable_w, metrics.drawable_h);
    document_.set_dimensions(metrics.drawable_w, metrics.drawable_h);
    const float dp = metrics.dp_ratio(window_.limits, 1.0f);
    if (dp == window_.dp_ratio) return;
    window_.dp_ratio = dp;
    window_.context->set_dp_ratio(dp);
    document_.set_dp_ratio(dp);
    log(LogLevel::Info, "launcher: dp-ratio %.3f (окно %dx%d, drawable %dx%d, dpi %.0f) → %.0fx%.0f dp",
        static_cast<double>(dp), metrics.window_w, metrics.window_h, metrics.drawable_w, metrics.drawable_h,
        static_cast<double>(metrics.dpi), static_cast<double>(metrics.drawable_w) / dp,
        static_cast<double>(metrics.drawable_h) / dp);
}

bool LauncherRun::focus_may_move() const {
    const LaunchRequests& r = requests_;
    return deferred_action_ != nullptr || browse_.listing() || r.add_requested || r.demos_requested ||
           r.browse_confirmed || r.remove_confirmed || r.settings_save_requested ||
           r.theme_toggle_requested || !pending_play_id_.empty();
}

// --- serving the requests ------------------------------------------------------------------------------

void LauncherRun::serve_requests() {
    if (std::exchange(requests_.add_requested, false)) serve_add();
    if (std::exchange(requests_.demos_requested, false)) serve_add_demos();
    if (std::exchange(requests_.browse_confirmed, false)) serve_browse_confirmed();
    if (std::exchange(requests_.remove_confirmed, false)) {
        if (confirm_for_ == ConfirmFor::leave_settings) {
            leave_settings();
        } else if (confirm_for_ == ConfirmFor::quit) {
            requests_.quit_requested = true;
        } else {
            serve_remove();
        }
    }
    if (std::exchange(requests_.theme_toggle_requested, false)) serve_theme_toggle();
    if (std::exchange(requests_.settings_save_requested, false)) serve_settings_save();
    serve_play();
    // quit_requested ends the loop after this pass; a play served above still gives its result.
}

FolderPicker& LauncherRun::folder_picker() {
    return hooks_.folder_picker != nullptr ? *hooks_.folder_picker : native_picker_;
}

// With the system picker chosen but none on this platform, the built-in browser opens instead: the
// setting's own text promises the picker only where one exists.
void LauncherRun::serve_add() {
    FolderPicker& picker = folder_picker();
    if (settings_.use_system_file_browser && picker.available()) {
        SDL_Window* window = window_.window;
        const bool fullscreen = (SDL_GetWindowFlags(window) & kFullscreenFlags) != 0;
        if (fullscreen) {
            // A system dialog cannot show over a fullscreen window.
            SDL_SetWindowFullscreen(window, 0);
            fit_window();
            SDL_PumpEvents();
            update_metrics();
            update();
            render();
        }
        const std::optional<std::filesystem::path> folder =
            picker.pick_folder("Выберите папку с установленной игрой");
        if (fullscreen) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        if (folder) look_for_game(*folder, false);
    } else {
        browse_.open(BrowseDialog::Mode::add_game, settings_.last_browse_dir);
        publish_browse();
        open_modal("modal-browse");
        after_listing([this] { focus_browse_entry(); });
    }
    keep_drawing();
}

// Both demo games are written into the player's data folder by their writer programs, off the window's
// thread, then added to the library under their own titles; a demo already there stays as it is. The
// button is busy until both writers are done, so pressing it again starts no second writing.
void LauncherRun::serve_add_demos() {
    if (model_.demos_writing) return;
    const std::filesystem::path folder = demo_games_folder(backend_.system->saves_dir());
    FileSystem& fs = *backend_.fs;
    model_.demos_writing = true;
    model_.dirty("demos_writing");
    demos_added_.clear();
    show_toast("Демо-игры записываются…", 0);
    const std::filesystem::path exe = hooks_.program ? *hooks_.program : executable_path();
    worker_.post(WorkLane::folder_lane, [this, &fs, folder, exe](const LauncherWorker::Stop&,
                                                                 const LauncherWorker::Deliver& deliver) {
        for (const DemoGame& demo : kDemoGames) {
            const std::filesystem::path game = folder / demo.folder;
            const std::filesystem::path writer = demo_writer_program(exe, demo.writer);
            std::string failure = writer.empty()
                                      ? std::string("no velkoran-") + demo.writer + " beside the program"
                                      : run_demo_writer(writer, game);
            std::vector<GameCandidate> found;
            if (failure.empty()) found = registry_.detect(game, fs);
            deliver([this, game, demo, failure = std::move(failure), found = std::move(found)] {
                if (!failure.empty()) {
                    log(LogLevel::Error, "launcher: the demo game %s was not written: %s", demo.folder,
                        failure.c_str());
                    show_toast(std::string("Демо-игра не записана: ") + demo.title, 2);
                    return;
                }
                const FolderCheck check = check_folder(found);
                if (check.code != 1) {
                    add_folder(game, check);
                    return;
                }
                settle_library();
                const GameLibrary::AddResult result = library_.add(check.game);
                if (!result.added) return;
                // A title the family knows is a real game's: the demo keeps its own. Any other is the
                // folder's name, which is the demo's.
                if (check.game.confidence >= GameLibrary::kKnownGameConfidence)
                    library_.rename(result.id, demo.title);
                ++library_version_;
                refresh_library();
                give_own_cover(result.id, game / demo.cover);
                demos_added_.emplace_back(demo.title);
                // The button that asked for the demos goes with the empty library: the keys go on from the
                // game added, not from a button no longer shown.
                deferred_action_ = [this, id = result.id] {
                    const UiElement* focused = real_focus();
                    if (focused == nullptr || !focused->is_visible(true)) FocusNav::focus(tile_element(id));
                };
                save_settings();
            });
        }
        deliver([this] {
            // One toast, once both writers are done, names every game added: the player sees them all at
            // once, however the two additions fall in time.
            if (!demos_added_.empty()) {
                std::string text = demos_added_.size() == 1 ? "Добавлена игра: " : "Добавлены игры: ";
                for (std::size_t i = 0; i < demos_added_.size(); ++i)
                    text += (i == 0 ? "" : ", ") + demos_added_[i];
                demos_added_.clear();
                show_toast(std::move(text), 1);
            }
            model_.demos_writing = false;
            model_.dirty("demos_writing");
            keep_drawing();
        });
    });
    keep_drawing();
}

// The confirm button takes the folder shown, not the highlighted row; a path typed or pasted into the
// field (without Enter) is the folder the player means, and the browser goes there first.
void LauncherRun::serve_browse_confirmed() {
    const TextField* field = view_ ? view_->kit().find_field("browse-path") : nullptr;
    if (field != nullptr && !field->text().empty() && field->text() != browse_.shown_path()) {
        const std::string typed(field->text());
        if (!browse_.go_to(std::filesystem::path(typed))) {
            browse_.status = "Папка не найдена: " + typed;
            publish_browse();
            keep_drawing();
            return;
        }
        scroll_browse_to_top();
        publish_browse();
    }
    const DirectoryBrowser& browser = browse_.browser();
    const std::filesystem::path folder = browser.at_roots() ? std::filesystem::path() : browser.current();
    if (!folder.empty()) {
        if (browse_.mode() == BrowseDialog::Mode::choose_folder) {
            close_modal();
            if (settings_page_.apply_path(pending_path_key_, folder) == 1) sync_settings();
        } else if (looking_in_ != folder) {
            browse_.status = kLookingForGame;
            publish_browse();
            look_for_game(folder, true);
        }
    }
    keep_drawing();
}

void LauncherRun::serve_settings_save() {
    settings_page_.apply_to(settings_);
    // A failed write has said so; the settings still apply for this run.
    save_settings([this](bool written) {
        if (written) show_toast("Настройки сохранены", 1);
    });
    GraphicsBackend& graphics = *backend_.graphics;
    graphics.set_fullscreen_setting(settings_.fullscreen ? 1 : 0);
    graphics.set_filter_setting(settings_.upscale);
    apply_theme(settings_.ui_theme);
    if (settings_.download_covers != covers_.download_enabled()) {
        covers_.set_download_enabled(settings_.download_covers);
        covers_.request_missing(*backend_.fs, library_);
    }
    refresh_library();
    sync_settings();
}

void LauncherRun::serve_remove() {
    // Where the game's tile stood among the tiles shown.
    std::size_t place = 0;
    while (place < model_.games.size() && model_.games[place].id != model_.game.id)
        ++place;
    settle_library();
    library_.remove(model_.game.id);
    ++library_version_;
    save_settings();
    refresh_library();
    router_.close_modal();
    focus_return_.clear();
    router_.show("screen-library");
    show_toast("Игра удалена из библиотеки", 0);
    // The keys go on from the tile that took its place; with a search that now shows nothing, from the
    // search field, taking letters (left idle there, it took none and Esc closed the launcher).
    deferred_action_ = [this, place] {
        if (!input_mode_.focus_driven()) return;
        const std::size_t count = model_.games.size();
        if (count > 0) {
            FocusNav::focus(tile_element(model_.games[std::min(place, count - 1)].id));
        } else if (UiElement* search =
                       model_.query.empty() ? nullptr : document_.get_element_by_id("search")) {
            FocusNav::focus(search);
            search_typing_ = true;
        } else {
            FocusNav::focus_first(router_.active_root());
        }
    };
}

void LauncherRun::serve_theme_toggle() {
    settings_.ui_theme = settings_.ui_theme == 0 ? 1 : 0;
    apply_theme(settings_.ui_theme);
    save_settings();
    if (router_.current() == "screen-settings") sync_settings();
    keep_drawing();
}

// A game whose folder is gone or holds no game any more is not started: the engine would show nothing
// but an empty scene, and the game would count as played.
void LauncherRun::serve_play() {
    if (pending_play_id_.empty()) return;
    const std::string id = std::exchange(pending_play_id_, std::string());
    const GameLibrary::Entry* entry = library_.find(id);
    if (entry == nullptr) return;
    const GameLibrary::FolderState state = folder_state(*entry, true);
    if (state != GameLibrary::FolderState::present) {
        log(LogLevel::Warning, "launcher: %s cannot start: %s (%s)", id.c_str(), folder_problem_text(state),
            loggable_name(entry->candidate.game_dir.string()).c_str());
        const char* reason =
            state == GameLibrary::FolderState::missing ? "папка игры не найдена" : "игра в папке не опознана";
        show_toast("Не удалось запустить «" + entry_title(*entry) + "»: " + reason, 2);
        refresh_rows();
        return;
    }
    // It counts as played once it has started (the caller marks it): one that cannot start comes back.
    // The game's window is titled as its tile.
    result_ = entry->candidate;
    result_->title = entry_title(*entry);
    chosen_id_ = id;
}

// --- shared operations ---------------------------------------------------------------------------------

void LauncherRun::show_toast(std::string text, std::int32_t kind) {
    toasts_.push(std::move(text), kind, ticks());
    model_.set_toasts(toasts_);
    keep_drawing();
}

void LauncherRun::publish_browse() {
    browse_.publish(model_);
    for (const char* name : {"browse_rows", "browse_selected", "browse_path", "browse_status", "browse_title",
                             "browse_sub", "browse_button", "browse_empty"})
        model_.dirty(name);
}

std::string LauncherRun::focus_selector() const {
    const UiElement* focused = real_focus();
    if (focused == nullptr) return {};
    if (!focused->id().empty()) return "#" + focused->id();
    const std::string game_id = focused->attribute_or("game-id");
    if (!game_id.empty()) return ".tile[game-id=\"" + game_id + "\"]";
    return {};
}

void LauncherRun::open_modal(const std::string& name) {
    focus_return_.push_back(focus_selector());
    router_.open_modal(name);
}

void LauncherRun::close_modal() {
    if (!router_.has_modal()) return;
    if (router_.modals().back() == "modal-browse") {
        const std::string folder = browse_.browser().current().string();
        if (!folder.empty() && folder != settings_.last_browse_dir) {
            settings_.last_browse_dir = folder;
            save_settings();
        }
    }
    router_.close_modal();
    std::string selector;
    if (!focus_return_.empty()) {
        selector = std::move(focus_return_.back());
        focus_return_.pop_back();
    }
    deferred_action_ = [this, selector] {
        if (!selector.empty()) FocusNav::focus(document_.query_selector(selector));
    };
}

void LauncherRun::focus_later(std::string id) {
    deferred_action_ = [this, id = std::move(id)] { FocusNav::focus(document_.get_element_by_id(id)); };
}

// What a write of the settings file works on: the launcher's settings and games when it was asked for,
// brought up to date with the file by the write.
struct LauncherRun::SaveWork {
    AppSettings settings;
    GameLibrary library;
    std::uint64_t library_version = 0;
    std::function<void(bool)> then;
    LauncherSave result;
};

// The settings and the library share the file with other writers; a save changes in it only what this
// launcher changed since it last read or wrote it, so a write that failed once is made good by the next.
// A file of tens of thousands of games takes a second or more to read and write again: the write runs
// on the worker, on a copy of what it writes, and the launcher goes on meanwhile. Writes run in the order
// asked for, each from what the one before left in the file.
void LauncherRun::save_settings(std::function<void(bool)> then) {
    auto work = std::make_shared<SaveWork>();
    work->settings = settings_;
    work->library_version = library_version_;
    work->then = std::move(then);
    // A copy of tens of thousands of games holds the window for a tenth of a second: with no write under
    // way the worker makes it at once, and the launcher changes the library only once it has
    // (settle_library); behind a write under way, it is made here.
    std::shared_ptr<std::promise<void>> copied;
    if (saves_in_flight_ > 0) {
        work->library.entries = library_.entries;
        work->library.last_played_id = library_.last_played_id;
    } else {
        copied = library_read();
    }
    ++saves_in_flight_;
    FileSystem& fs = *backend_.fs;
    worker_.post(
        WorkLane::save_lane, [this, &fs, work, copied, on_file = on_file_](
                                 const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) {
            if (copied) {
                work->library.entries = library_.entries;
                work->library.last_played_id = library_.last_played_id;
                copied->set_value();
            }
            work->library.entries_on_file = on_file->entries;
            work->library.last_played_id_on_file = on_file->last_played_id;
            AppSettings settings_on_file = on_file->settings;
            work->result = save_settings_file(fs, ini_path_, work->settings, settings_on_file, work->library);
            if (work->result.written) {
                on_file->settings = std::move(settings_on_file);
                on_file->entries = work->library.entries_on_file;
                on_file->last_played_id = work->library.last_played_id_on_file;
            }
            deliver([this, work] { take_save(*work); });
        });
}

std::shared_ptr<std::promise<void>> LauncherRun::library_read() {
    std::erase_if(library_reads_, [](const std::shared_future<void>& read) {
        return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto read = std::make_shared<std::promise<void>>();
    library_reads_.push_back(read->get_future().share());
    return read;
}

void LauncherRun::settle_library() {
    for (const std::shared_future<void>& read : library_reads_)
        read.wait();
    library_reads_.clear();
}

void LauncherRun::take_save(SaveWork& work) {
    --saves_in_flight_;
    const LauncherSave& save = work.result;
    if (save.set_aside) show_damaged_file_toast();
    if (save.written) {
        settle_library();
        if (work.library_version == library_version_) {
            // Just as written, with what other writers saved meanwhile. The games it held go on the
            // worker: tens of thousands take a while to free.
            auto old = std::make_shared<GameLibrary>(std::move(library_));
            library_ = std::move(work.library);
            worker_.post(WorkLane::save_lane,
                         [old](const LauncherWorker::Stop&, const LauncherWorker::Deliver&) {});
            if (save.library_changed) {
                ++library_version_;
                refresh_library();
            }
        } else {
            // Changed since: the next write, which that change asked for, takes the rest.
            library_.entries_on_file = std::move(work.library.entries_on_file);
            library_.last_played_id_on_file = std::move(work.library.last_played_id_on_file);
        }
    } else {
        show_toast("Не удалось записать " + ini_path_.string(), 2);
    }
    if (work.then) work.then(save.written);
}

void LauncherRun::show_damaged_file_toast() {
    show_toast("Файл настроек был повреждён: его копия сохранена как " + ini_path_.string() + ".bad", 2);
}

void LauncherRun::show_start_notices() {
    if (start_load_.damaged) {
        if (start_load_.set_aside) {
            show_damaged_file_toast();
        } else {
            show_toast("Файл настроек повреждён и оставлен как есть: " + ini_path_.string(), 2);
        }
    }
    if (start_load_.write_failed) show_toast("Не удалось записать " + ini_path_.string(), 2);
}

void LauncherRun::apply_theme(std::int32_t theme) {
    if (window_.context != nullptr)
        window_.context->set_theme(theme == 1 ? ThemeKind::light : ThemeKind::dark);
    model_.theme_light = theme == 1;
    model_.dirty("theme_light");
}

void LauncherRun::sync_settings() {
    settings_page_.refresh(model_, settings_);
}

// The rows of a big library are made a slice a pass, the top of the grid first, so the window answers
// while they are made.
constexpr std::chrono::milliseconds kRowsSlice{6};

void LauncherRun::refresh_library() {
    // Back from a game, its tile takes the focus in the first frame: its row is there for it, and so are
    // those above it in the grid.
    rows_.refresh(library_, model_, sort_mode_, library_lookups(), std::time(nullptr),
                  LibraryRows::Clock::now() + kRowsSlice, pass_index_ > 0 ? std::string() : back_from_);
    if (rows_.due()) keep_drawing();
}

void LauncherRun::make_due_rows() {
    if (!rows_.due()) return;
    rows_.make_due(library_, model_, library_lookups(), std::time(nullptr),
                   LibraryRows::Clock::now() + kRowsSlice);
    keep_drawing();
}

LibraryLookups LauncherRun::library_lookups() {
    LibraryLookups lookups;
    lookups.engine_name = [this](std::string_view engine_id) {
        const IEnginePlugin* plugin = registry_.find(engine_id);
        return plugin != nullptr ? plugin->display_name() : std::string();
    };
    lookups.cover_source = [this](const GameLibrary::Entry& entry) { return cover_src_of(entry); };
    lookups.folder_problem = [this](const GameLibrary::Entry& entry) {
        return std::string(folder_problem_text(folder_state(entry, false)));
    };
    return lookups;
}

// A look at a folder reads its whole listing, once for each family: a folder of a hundred thousand
// entries takes seconds of a slow disk, which the window does not wait for.
void LauncherRun::look_for_game(const std::filesystem::path& folder, bool in_browser) {
    if (in_browser) looking_in_ = folder;
    FileSystem& fs = *backend_.fs;
    worker_.post(
        WorkLane::folder_lane,
        [this, &fs, folder, in_browser](const LauncherWorker::Stop&, const LauncherWorker::Deliver& deliver) {
            std::vector<GameCandidate> found = registry_.detect(folder, fs);
            deliver([this, folder, in_browser, found = std::move(found)] {
                const FolderCheck check = check_folder(found);
                if (!in_browser) {
                    add_folder(folder, check);
                    return;
                }
                if (looking_in_ != folder) return;
                looking_in_.reset();
                browse_found(folder, check);
            });
        },
        WorkGroup::folder_look);
}

// The answer shows only while the browser still shows the folder looked into; a player who went on
// meanwhile asked for something else.
void LauncherRun::browse_found(const std::filesystem::path& folder, const FolderCheck& check) {
    const bool open = router_.has_modal() && router_.modals().back() == "modal-browse";
    if (!open || browse_.browser().at_roots() || browse_.browser().current() != folder) return;
    if (check.code == 1) {
        close_modal();
        add_folder(folder, check);
    } else {
        browse_.status =
            check.code == 2 ? "«" + check.text + "» уже в библиотеке" : "Игра в этой папке не найдена";
        publish_browse();
    }
    keep_drawing();
}

// A game whose title its family does not know is still a game when the family's files are there (the
// first family's demo is one): it plays as it does from --game-dir, and is named after its folder.
LauncherRun::FolderCheck LauncherRun::check_folder(const std::vector<GameCandidate>& candidates) {
    if (candidates.empty() || !GameLibrary::holds_game(candidates.front())) return {};
    const GameCandidate& best = candidates.front();
    const std::string id = GameLibrary::make_id(best.game_id, best.game_dir);
    if (const GameLibrary::Entry* entry = library_.find(id)) return {2, entry_title(*entry), best};
    return {1, GameLibrary::title_for(best), best};
}

void LauncherRun::add_folder(const std::filesystem::path& folder, const FolderCheck& check) {
    if (check.code == 0) {
        log(LogLevel::Warning, "launcher: no engine recognized %s", loggable_name(folder.string()).c_str());
        show_toast("В этой папке игра не опознана", 2);
        return;
    }
    if (check.code == 2) {
        show_toast("«" + check.text + "» уже в библиотеке", 0);
        return;
    }
    FileSystem& fs = *backend_.fs;
    settle_library();
    const GameLibrary::AddResult result = library_.add(check.game);
    if (!result.added) return;
    ++library_version_;
    if (const GameLibrary::Entry* entry = library_.find(result.id))
        covers_.request(fs, entry->candidate.game_id);
    refresh_library();
    show_toast("Добавлена игра: " + check.text, 1);
    // The keys go on from the game just added (the folder browser, closing, would give the focus back to
    // the button that opened it); its ring shows where they act, also after an add made with the pointer,
    // until the pointer moves again.
    deferred_action_ = [this, id = result.id] {
        if (!FocusNav::focus(document_.query_selector(".tile[game-id=\"" + id + "\"]")))
            FocusNav::focus_first(router_.active_root());
        input_mode_.set_mode(InputMode::keys);
    };
    // The game stays in the library while the launcher runs even when the file cannot take it.
    save_settings();
}

}  // namespace velkoran::gui::launcher
