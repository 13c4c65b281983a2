#include "engines/tamrel/engine/application.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "backends/input/answering_window.h"
#include "backends/input/pad_devices.h"
#include "contracts/cli_options.h"
#include "contracts/frame_hook.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/engine/start_notice.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/script/host/script_thread_sync.h"
#include "engines/tamrel/world/toolbar.h"
#include "platform/heap_pages.h"
#include "platform/log.h"
#include "platform/stop_signal.h"
#include "platform/system_backend.h"
#include "platform/wait_keeper.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// While the window opens, the files it reads itself (a shader preset, its shaders and what they include)
// are read by a helper, as the game's files are: this thread takes the window's events aside meanwhile,
// as the start's own wait does, and gives the read up once the player left.
class StartWaits final : public velkoran::WaitKeeper {
  public:
    explicit StartWaits(Engine& engine) : engine_(engine) {}
    bool keep_waiting() override {
        engine_.poll_events();
        return !engine_.leaving();
    }

  private:
    Engine& engine_;
};

// The keeper of the waits for the disk of a game's start off the window's thread.
class GivenUpOnLeave final : public velkoran::WaitKeeper {
  public:
    explicit GivenUpOnLeave(const Engine& engine) : engine_(engine) {}
    bool keep_waiting() override { return !engine_.leaving(); }

  private:
    const Engine& engine_;
};

}  // namespace

Application::Application(velkoran::Backend& backend)
    : backend_(backend),
      engine_(config_, backend),
      overlay_(engine_, *this, *backend.graphics),
      input_(engine_, *this, *backend.graphics, *backend.input, overlay_),
      pad_(800, 600) {}

Application::~Application() {
    if (pads_held_) hold_pads(false);
    shutdown();
}

bool Application::init(const std::filesystem::path& game_dir, const velkoran::CliOptions& options) {
    if (!configure(game_dir, options)) return false;
    if (!open_window()) return false;
    write_pending_options();
    if (!engine_.init()) warn_archives_incomplete();
    // As on the other way of starting: a start that has failed looks for no font.
    if (!engine_.start_failure().empty()) return false;
    init_text_renderer(make_text_parts(config_.game_dir));
    return true;
}

// What both ways of starting do before the window: the settings, and Python started on its own thread.
bool Application::configure(const std::filesystem::path& game_dir, const velkoran::CliOptions& options) {
    if (!configure_runtime(config_, game_dir, options)) return false;
    overlay_.set_show_status_bar(config_.debug_tools);
    background_.set_rgb565_parity(config_.rgb565_parity);
    engine_.start_scripting_early();
    AviPlayer::instance().set_game_dir(config_.game_dir);
    return true;
}

bool Application::start(const std::filesystem::path& game_dir, const velkoran::CliOptions& options) {
    if (!configure(game_dir, options)) return false;
    // The plugins the game's part uses (its pictures' decoder, its texts' rasterizer) are loaded now, after
    // the script process's spawning thread is made (made during a load, it waits for it), and before the
    // window's libraries: loaded once the window had begun to load its GL driver, they waited for the end
    // of that load (the dynamic loader's lock, held for 20-30 ms), and the game's part with them. The
    // threads the game's part takes are made on the same thread once the plugins are in: made here
    // meanwhile, each waited for the loads.
    const auto reserve_threads = [] {
        // The game's part would wait for the window's library loads to make its script worker and the
        // threads its reads wait on.
        script::ScriptWorkerThread::reserve();
        // One for the game's part's reads, one for its font's.
        velkoran::reserve_wait_helper();
        velkoran::reserve_wait_helper();
        // The first background's diffusion shares its rows with a second thread.
        BackgroundLayer::reserve_thread();
    };
    std::future<void> plugins;
    try {
        plugins = std::async(std::launch::async, [reserve_threads] {
            tamrel::load_tiff_decoder();
            velkoran::load_text_rasterizer();
            reserve_threads();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the font's thread loads them.
    }
    // The window's events are taken from here on (the waits for the window's files and for the game's
    // part, the game's loop); the game controllers start once the first picture is out. A start that
    // fails lets them go at once: whoever shows a picture next starts them.
    hold_pads(true);
    struct LetGoUnlessStarted {
        Application& app;
        bool started = false;
        ~LetGoUnlessStarted() {
            if (!started) app.hold_pads(false);
        }
    } pads_held{*this};
    // Nothing is written into the game folder (its options, its translated scripts) before it is known
    // that the game can be shown.
    if (!graphics().open_display()) return false;
    // SIGTERM or Ctrl+C leaves the game at once in every stage of its start, even before the window can
    // take the quit event the window system makes of it.
    velkoran::StopSignal::watch();
    write_pending_options();
    const bool archives_open = engine_.init_archives_and_audio();
    // The scripts' start makes the game folder the working folder, maybe before the window reads the
    // shader preset: a path given relative to where the program started must not move with it.
    if (!config_.shader_pack.empty()) {
        std::error_code error;
        const std::filesystem::path preset = std::filesystem::absolute(config_.shader_pack, error);
        if (!error) config_.shader_pack = preset.string();
    }
    // The game's own start overlaps the window's; the window's events stay on this thread, taken aside
    // for a script that keeps the game waiting meanwhile.
    engine_.set_off_main_thread(true);
    window_refused_ = false;
    // The game's part and its font's thread are made once the plugins and the reserved threads are (a
    // thread made during a load waits for it anyway); a load that takes long (a slow disk) is not waited
    // for past a moment.
    if (plugins.valid()) {
        plugins.wait_for(kPluginsWait);
    } else {
        reserve_threads();
    }
    // The GL driver takes its context's memory, the window's buffer and the frame's texture from this
    // thread's heap, and wrote each of their pages a first time on the way to the first picture: the
    // heap's pages are made here in one call instead, before the other threads of the start are made
    // (a thread made meanwhile waits for the call) and before the driver's load.
    velkoran::make_heap_pages_ahead(kHeapAhead);
    // The game's font is read and opened while the scripts start, which mostly waits for their process.
    std::future<TextParts> text_parts;
    try {
        text_parts = std::async(std::launch::async, [this] {
            GivenUpOnLeave keeper(engine_);
            const velkoran::WaitKeeperScope kept(keeper);
            // The game's part decodes pictures (libtiff, in a plugin) once its scripts have started; the
            // plugin is loaded here where the plugins' thread could not be made, as the text rasterizer's
            // is, and not on the window's way.
            tamrel::load_tiff_decoder();
            return make_text_parts(config_.game_dir);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the game's part makes them after the scripts' start.
    }
    std::promise<velkoran::ZeroedPages> frame_pages;
    std::future<velkoran::ZeroedPages> first_frame_pages = frame_pages.get_future();
    // The window takes the first frame's memory once it is made (the game's part makes it first thing).
    const auto take_frame_pages = [this, &first_frame_pages] {
        if (!first_frame_pages.valid() ||
            first_frame_pages.wait_for(std::chrono::milliseconds{0}) != std::future_status::ready)
            return;
        graphics().give_frame_ahead(first_frame_pages.get(), config_.profile.canvas_width,
                                    config_.profile.canvas_height);
    };
    std::future<void> game;
    try {
        game = std::async(std::launch::async, [this, archives_open, &text_parts, &frame_pages] {
            // What the game's part reads (its fonts, pictures, scripts) is given up once a close or F12
            // was seen: the start ends at once, whatever the disk still makes it wait for.
            GivenUpOnLeave keeper(engine_);
            const velkoran::WaitKeeperScope kept(keeper);
            // The first frame's memory is made here, where the wait for the script process follows, not
            // on the window's way; page by page, so that the window's library loads beside it do not
            // wait for the process's memory map.
            frame_pages.set_value(
                velkoran::ZeroedPages(static_cast<std::size_t>(config_.profile.canvas_width) *
                                          static_cast<std::size_t>(config_.profile.canvas_height) * 4,
                                      velkoran::ZeroedPages::Making::PageByPage));
            prepare_first_frame(archives_open, std::move(text_parts));
        });
    } catch (const std::system_error& error) {
        // Without a thread for its part the game does not start; the program goes on.
        engine_.set_off_main_thread(false);
        engine_.fail_start("нет потока для запуска игры",
                           std::string("нет потока для запуска игры: ") + error.what());
        return false;
    }
    const bool window = [this] {
        StartWaits waits(engine_);
        const velkoran::WaitKeeperScope kept(waits);
        return open_window();
    }();
    if (!window) {
        // The start ends here: the game's part stops at its next step, and a script still starting is
        // left as when the window closes.
        window_refused_ = true;
        engine_.request_leave();
    }
    // While the game's part still runs, the first frame's draw is prepared: it then costs the first
    // picture nothing. Nothing is shown.
    if (window && game.wait_for(std::chrono::milliseconds{0}) != std::future_status::ready) {
        take_frame_pages();
        graphics().warm_up_frame(config_.profile.canvas_width, config_.profile.canvas_height);
    }
    // A start that takes long (a large script translated and checked) says on the window what it does.
    constexpr std::chrono::milliseconds kEventPoll{5};
    // A window that did not open is left alone: no event and no time is asked of it.
    const std::uint64_t waiting_since_ms = window ? backend_.input->ticks_ms() : 0;
    StartNotice notice;
    while (game.wait_for(kEventPoll) != std::future_status::ready) {
        if (!window) continue;
        engine_.poll_events();
        notice.tick(graphics(), engine_.start_stage(), waiting_since_ms, backend_.input->ticks_ms());
    }
    if (window) notice.end(graphics());
    engine_.set_off_main_thread(false);
    engine_.report_held_memory();
    // What the game's part threw goes on from here, the lock back with this thread.
    game.get();
    if (window) take_frame_pages();
    // A game that cannot run its scripts' start would show an empty frame for ever: the start ends here.
    pads_held.started = window && engine_.start_failure().empty();
    return pads_held.started;
}

void Application::hold_pads(bool held) {
    if (backend_.pads) backend_.pads->hold(held);
    pads_held_ = held;
}

void Application::warn_archives_incomplete() {
    // Only while the game may still start without them: after the line saying it cannot (or as it is
    // left) the hope of loose files would contradict the log.
    if (!engine_.start_failure().empty() || engine_.leaving()) return;
    velkoran::log(LogLevel::Warning, "%s", "Engine RSS init incomplete — loose files may still work");
}

void Application::write_pending_options() {
    if (std::exchange(config_.options_to_write, false)) config_.options.save(config_.options_cfg_path());
}

void Application::prepare_first_frame(bool archives_open, std::future<TextParts> text_parts) {
    if (window_refused_) return;
    if (archives_open) {
        engine_.init_world();
    } else {
        warn_archives_incomplete();
    }
    // Left meanwhile: nothing more is read or run for a game that will not be shown.
    if (engine_.leaving()) return;
    // A start that has failed draws no text: its fonts are not looked for, nor missed in the log after
    // the line that ended it.
    if (!engine_.start_failure().empty()) return;
    TextParts text = text_parts.valid() ? text_parts.get() : make_text_parts(config_.game_dir);
    // Left while the font was read: its read was given up, and is not started again here.
    if (engine_.leaving()) return;
    init_text_renderer(std::move(text));
    // A video draws through the window: its tick waits for the frame loop.
    if (!window_refused_ && !engine_.hero_scene().video_playing()) {
        // At game time 0 whatever the time: the clock starts again at the first frame.
        engine_.tick(0);
        // The first background's copy for the screen (and its dithering) needs no window either.
        take_background();
        first_tick_done_ = true;
    }
}

bool Application::open_window() {
    velkoran::GraphicsBackend& graphics = this->graphics();
    const std::string title = make_window_title(config_, game_title_);
    if (!graphics.create_window(title.c_str(), config_.profile.canvas_width, config_.profile.canvas_height,
                                config_.renderer.c_str())) {
        return false;
    }
    if (!config_.shader_pack.empty()) graphics.load_shader_pack(config_.shader_pack.c_str());
    overlay_.attach();
    pad_.set_canvas(config_.profile.canvas_width, config_.profile.canvas_height);
    compositor_.reset();
    changes_.forget();
    compositor_.set_graphics(&graphics);
    AviPlayer::instance().set_graphics(&graphics);
    compositor_.set_rgb565_parity(config_.rgb565_parity);
    // The game draws its own cursor; debug platforms keep the system one while the status bar shows.
    graphics.show_cursor(velkoran::platform_forces_debug() ? overlay_.show_status_bar() : false);
    if (frame_hook_ != nullptr) frame_hook_->attach(graphics);
    window_open_ = true;
    return true;
}

Application::TextParts Application::make_text_parts(const std::filesystem::path& game_dir) {
    TextParts parts;
    parts.rasterizer = velkoran::create_text_rasterizer();
    if (!parts.rasterizer) return parts;
    parts.renderer = std::make_unique<ComposeTextRenderer>(parts.rasterizer.get());
    parts.font = text_font_path(game_dir).string();
    for (const int points : SceneTexts::font_sizes())
        parts.renderer->open_ahead(parts.font, points);
    return parts;
}

void Application::init_text_renderer(TextParts parts) {
    // Without a rasterizer the text boxes stay as they are: unconfigured, or on the renderer they have.
    if (!parts.rasterizer || !parts.renderer) return;
    engine_.scene_registry().texts.set_text_renderer(parts.renderer.get(), parts.font);
    // The boxes have let go of the old renderer's layouts and fonts; it and its rasterizer can go now.
    text_renderer_ = std::move(parts.renderer);
    rasterizer_ = std::move(parts.rasterizer);
}

void Application::set_frame_hook(velkoran::IFrameHook* hook) {
    // A hook that is let go must not keep an action into this game.
    if (frame_hook_ != nullptr && frame_hook_ != hook) frame_hook_->set_game_menu_action({});
    frame_hook_ = hook;
    // A game with a frame hook runs from the launcher, which may start another one after it.
    engine_.set_game_may_follow(frame_hook_ != nullptr);
    if (frame_hook_ != nullptr) {
        frame_hook_->set_game_menu_action([this] {
            // Chosen while a script holds the world (the menu answers then too): asked for by the loop,
            // once the script has let go of it.
            if (engine_.script_holds_world()) {
                game_menu_asked_ = true;
            } else {
                engine_.scene_host().request_menu();
            }
        });
    }
}

int Application::run() {
    velkoran::InputBackend& input = *backend_.input;
    // However long a read of the game's data waits (a scene's archive, a sound, a video), the window
    // answers; a close or F12 meanwhile leaves the game at once.
    velkoran::AnsweringWindow window(input, graphics(), [](const velkoran::InputEvent& event) {
        return event.type == velkoran::InputEventType::Quit ||
               (event.type == velkoran::InputEventType::KeyDown && event.key == velkoran::Key::F12);
    });
    window.set_hook(frame_hook_);
    const velkoran::WaitKeeperScope kept(window);
    std::uint64_t redraw_until_ms = 0;
    while (window_open_) {
        // An exit from a first tick run ahead comes after the frame it belongs to.
        // Whichever way the game ends, the log says why: a game gone back to the library (or a program
        // ended) with nothing in its log cannot be told from a fault.
        if (input_.quit_requested()) {
            velkoran::log(LogLevel::Info, "Application: the game ends: %s", input_.quit_reason());
            break;
        }
        // The first scene, asked for after a video, did not load, or the scripts' process was lost (which
        // asks for the end too, though no script did).
        if (!engine_.start_failure().empty()) {
            velkoran::log(LogLevel::Info, "Application: the game ends: it cannot go on (%s)",
                          engine_.start_failure().c_str());
            shutdown();
            return 1;
        }
        if (engine_.exit_requested() && !first_tick_done_) {
            velkoran::log(LogLevel::Info, "%s",
                          "Application: the game ends: its scripts asked for its end (Exit)");
            break;
        }
        if (frame_hook_ != nullptr && frame_hook_->leave_requested()) {
            velkoran::log(LogLevel::Info, "%s",
                          "Application: the game ends: the player left it from the pause menu");
            break;
        }
        if (std::exchange(game_menu_asked_, false)) engine_.scene_host().request_menu();
        const std::uint64_t now_ms = input.ticks_ms();
        input_.tick(now_ms);
        if (frame_hook_ == nullptr || !frame_hook_->paused()) tick_pad(now_ms);
        apply_window_size();
        // What the program logs about the game's data as it draws the game's frames is the game's to pay
        // for, as what its scripts cause is.
        script::IScriptHost* const scripts = engine_.script_host();
        const velkoran::ScopedLogMeter metered(scripts != nullptr ? scripts->game_log_meter() : nullptr);
        if (frame_hook_ != nullptr && frame_hook_->paused()) {
            // The game stands still; the menu over it is redrawn only while the player works it, or when
            // the window wants a picture (exposed, resized, a toast showing or going: then a display frame
            // apart at most).
            if (now_ms < redraw_until_ms) {
                if (scripts != nullptr) scripts->start_frame();
                render();
            } else if (graphics().needs_present()) {
                if (scripts != nullptr) scripts->start_frame();
                render();
                input.wait(kPausedPictureWaitMs);
            } else {
                input.wait(kPausedWaitMs);
            }
        } else if (const std::uint32_t wait_ms = pace(now_ms); wait_ms > 0) {
            // Ahead of the display: wait for the next frame's time, or for input, which is handled now.
            input.wait(static_cast<int>(wait_ms));
        } else {
            pacer_.frame_started(now_ms);
            if (scripts != nullptr) scripts->start_frame();
            update(now_ms);
            const bool shown = render();
            const std::uint32_t rest = rest_ms();
            rest_until_ms_ = now_ms + rest;
            // A frame not presented waits for no display: the next is due a display frame later, or when
            // the world at rest is next due.
            if (!shown && rest == 0) pacer_.frame_not_shown(now_ms);
        }
        engine_.tick_audio();

        bool polled = false;
        for (const velkoran::InputEvent& event : window.take_held_events()) {
            dispatch(event);
            polled = true;
        }
        for (const velkoran::InputEvent& event : engine_.take_held_events()) {
            dispatch(event);
            polled = true;
        }
        velkoran::InputEvent event;
        while (input.poll(&event)) {
            dispatch(event);
            polled = true;
        }
        if (polled) {
            redraw_until_ms = input.ticks_ms() + kRedrawAfterInputMs;
            // Input is answered at the next display frame.
            rest_until_ms_ = 0;
        }
    }
    shutdown();
    // A game whose scripts' process was lost asked for its end too: it ends as a failed one.
    return engine_.start_failure().empty() ? 0 : 1;
}

std::uint32_t Application::pace(std::uint64_t now_ms) {
    velkoran::GraphicsBackend& g = graphics();
    pacer_.configure(g.display_refresh_hz(), g.present_waits_for_display());
    const std::uint32_t wait_ms = pacer_.wait_ms(now_ms);
    if (rest_until_ms_ <= now_ms) return wait_ms;
    // What the window wants drawn does not wait for the world.
    const bool hook_draws = frame_hook_ != nullptr && frame_hook_->wants_frame();
    if (hook_draws || hook_drew_ || debug_drawn() || g.needs_present()) return wait_ms;
    return std::max(wait_ms, static_cast<std::uint32_t>(rest_until_ms_ - now_ms));
}

std::uint32_t Application::rest_ms() const {
    // A scene request carried out after the frame's capture shows at the next frame.
    if (draw_list_stale_ || input_.click_pending() || pad_.moving() || debug_drawn()) return 0;
    return engine_.rest_ms(kMaxRestMs);
}

void Application::dispatch(const velkoran::InputEvent& event) {
    if (frame_hook_ != nullptr && frame_hook_->event(event)) return;
    if (!pad_.translate(event, backend_.input->ticks_ms(), pad_events_)) {
        // The mouse or a touch moved the pointer: the game's cursor follows the system pointer again.
        if (event.type == velkoran::InputEventType::Move ||
            event.type == velkoran::InputEventType::ButtonDown ||
            event.type == velkoran::InputEventType::ButtonUp ||
            event.type == velkoran::InputEventType::FingerDown)
            input_.follow_system_pointer();
        input_.handle_event(event);
        return;
    }
    handle_pad_events();
}

void Application::tick_pad(std::uint64_t now_ms) {
    pad_.set_settings(backend_.input->pad_settings());
    pad_.tick(now_ms, pad_events_);
    if (const std::int32_t scroll_px = pad_.take_view_scroll_px(); scroll_px != 0)
        engine_.scene_registry().camera.look(scroll_px);
    handle_pad_events();
}

void Application::handle_pad_events() {
    for (const velkoran::InputEvent& event : pad_events_) {
        // The controllers' pointer is the game's own: the system pointer stays where the mouse left it.
        input_.point_at(event.x, event.y);
        input_.handle_event(event);
    }
    pad_events_.clear();
    if (!pad_.take_menu_request()) return;
    // The game's own menu key is Esc, which its key handler answers; a game without one would take Esc
    // as the way out, so its menu is asked for directly.
    script::IScriptHost* host = engine_.script_host();
    if (host != nullptr && host->has_callable("Click_Keypress")) {
        for (const velkoran::InputEvent& key : velkoran::PadPointer::menu_key_press())
            input_.handle_event(key);
    } else {
        game_menu_asked_ = true;
    }
}

void Application::update(std::uint64_t now_ms) {
    if (first_tick_done_) {
        // The tick, and the background it brought, were taken before the window was up.
        engine_.restart_clock(now_ms);
        first_tick_done_ = false;
    } else {
        engine_.tick(now_ms);
        take_background();
    }
    SceneRegistry& registry = engine_.scene_registry();
    if (registry.mask_changed) overlay_.note_mask_changed();
    input_.hover();
    registry.texts.titres_refresh();
    // The tools follow the toolbar's current frame.
    if (registry.cursor_toolbars.active_toolbar != nullptr)
        registry.cursor_toolbars.active_toolbar->relayout();
    refresh_draw_list();
}

void Application::take_background() {
    SceneRegistry& registry = engine_.scene_registry();
    // While a fade darkens the picture the old background stays; the new one comes when it has ended.
    if (!registry.background_loaded || registry.camera.gamma_from > registry.camera.gamma_to) return;
    if (registry.has_background()) {
        if (!background_.upload(registry.background)) {
            velkoran::log(LogLevel::Error, "%s", "failed to upload background texture");
        }
    } else {
        background_.clear();
    }
    ++background_uploads_;
    registry.background_loaded = false;
}

void Application::refresh_draw_list() {
    SceneRegistry& registry = engine_.scene_registry();
    registry.collect_draw_list(engine_.resources());
    draw_list_.assign(registry.published_draw_list.begin(), registry.published_draw_list.end());
    if (!input_.pointer_inside() && registry.cursor_toolbars.cursor_object != nullptr) {
        std::erase_if(draw_list_, [cursor = registry.cursor_toolbars.cursor_object](const DrawEntry& entry) {
            return entry.object == cursor;
        });
    }
    for (DrawEntry& entry : draw_list_)
        entry.marked = false;
    // Over an object of a wide cursor number, the named cursor (a tool held) is drawn marked.
    const std::optional<PickResult>& hovered = input_.hover_pick();
    if (hovered && hovered->cursor > 4 && registry.cursor_toolbars.cursor_index == -1) {
        for (DrawEntry& entry : draw_list_) {
            if (entry.z == 0) entry.marked = true;
        }
    }
    draw_list_stale_ = false;
}

bool Application::render() {
    velkoran::GraphicsBackend& graphics = this->graphics();
    if (engine_.video_frame()) {
        // The video player has drawn its picture; only the hook goes over it. The scene after it is
        // composed whole.
        changes_.forget();
        if (frame_hook_ != nullptr) frame_hook_->render(graphics);
        debug_drew_ = false;
        graphics.present();
        count_frame();
        return true;
    }
    SceneRegistry& registry = engine_.scene_registry();
    const bool hook_draws = frame_hook_ != nullptr && frame_hook_->wants_frame();
    if (registry.take_capture_request()) {
        const CanvasSize size = canvas_size();
        const std::int32_t pitch = size.width * 4;
        capture_buffer_.assign(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(size.height), 0);
        graphics.set_frame_source(capture_buffer_.data(), pitch);
        // Composed whole, and so is the frame after it.
        changes_.forget();
        compose_frame();
        registry.capture_thumbnail(capture_buffer_.data(), pitch);
        graphics.set_frame_source(nullptr, 0);
    } else {
        if (draw_list_stale_) refresh_draw_list();
        const CanvasSize canvas = canvas_size();
        const ComposedScene scene{background_uploads_, registry.camera.scroll_x, registry.camera.scroll_y,
                                  registry.camera.gamma, draw_list_};
        const std::span<const velkoran::Rect> parts = changes_.take(scene, canvas.width, canvas.height);
        const bool whole = parts.size() == 1 && parts[0].x == 0 && parts[0].y == 0 &&
                           parts[0].w == canvas.width && parts[0].h == canvas.height;
        // What went over the last picture must go from the window as well.
        if (parts.empty() && !hook_draws && !hook_drew_ && !debug_drawn() && !debug_drew_ &&
            !graphics.needs_present()) {
            // Nothing on screen changed: the window keeps its picture.
            if (engine_.process_deferred_request()) draw_list_stale_ = true;
            return false;
        }
        compose_frame(parts, whole || debug_drawn());
    }
    // A request held back for the capture goes now, so the thumbnail shows the scene it leaves. It may
    // destroy or unload the objects the copied list points into: the list is built again before it is
    // composed again, also by a paused redraw that runs no update.
    if (engine_.process_deferred_request()) draw_list_stale_ = true;
    if (frame_hook_ != nullptr) frame_hook_->render(graphics);
    hook_drew_ = hook_draws;
    debug_drew_ = debug_drawn();
    graphics.present();
    count_frame();
    return true;
}

bool Application::debug_drawn() const {
    return overlay_.show_status_bar() || overlay_.show_mask() || overlay_.show_hotspots() ||
           overlay_.show_heroes();
}

void Application::count_frame() {
    // The first picture is out: the controllers may start (at the next look at the window's events).
    if (pads_held_) hold_pads(false);
    ++frame_count_;
    const std::uint64_t now_ms = backend_.input->ticks_ms();
    if (fps_since_ms_ == 0) {
        fps_since_ms_ = now_ms;
        return;
    }
    const std::uint64_t span_ms = now_ms - fps_since_ms_;
    if (span_ms < kFpsIntervalMs) return;
    fps_ = static_cast<std::int32_t>(frame_count_ / (static_cast<double>(span_ms) / 1000.0) + 0.5);
    frame_count_ = 0;
    fps_since_ms_ = now_ms;
}

void Application::compose_frame(std::span<const velkoran::Rect> parts, bool whole) {
    if (draw_list_stale_) refresh_draw_list();
    velkoran::GraphicsBackend& graphics = this->graphics();
    SceneRegistry& registry = engine_.scene_registry();
    const std::int32_t scroll_x = registry.camera.scroll_x;
    const std::int32_t scroll_y = registry.camera.scroll_y;
    const bool has_background = registry.has_background();
    const bool framed = has_background || !draw_list_.empty() || engine_.hero_scene().hero_count() > 0;
    // A frame that covers the whole window needs no clear under it.
    const CanvasSize canvas = canvas_size();
    if (!framed || !graphics.frame_fills_window(canvas.width, canvas.height)) graphics.clear(kClearColor);
    if (framed) {
        const BackgroundLayer* background = has_background ? &background_ : nullptr;
        if (whole) {
            compositor_.compose(background, draw_list_, scroll_x, scroll_y, registry.camera.gamma);
        } else {
            // No part at all: the frame as it was, drawn again for the window.
            compositor_.compose_parts(background, draw_list_, scroll_x, scroll_y, registry.camera.gamma,
                                      parts);
        }
        overlay_.draw(scroll_x, scroll_y);
    } else {
        // The outline is drawn over the window, not into the frame: the next scene is composed whole.
        changes_.forget();
        overlay_.draw(scroll_x, scroll_y);
        graphics.set_draw_color(kPlaceholderColor);
        graphics.draw_rect(velkoran::Rect{kPlaceholderInsetPx, kPlaceholderInsetPx,
                                          canvas.width - 2 * kPlaceholderInsetPx,
                                          canvas.height - 2 * kPlaceholderInsetPx});
    }
    std::string status = engine_.scene_host().current_level_name();
    if (!status.empty()) status += " | ";
    status += input_.hover_text();
    status += " | fps=" + std::to_string(fps_);
    overlay_.draw_status_bar(status);
}

void Application::apply_window_size() {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!engine_.scene_host().take_pending_window_size(width, height)) return;
    velkoran::GraphicsBackend& graphics = this->graphics();
    if (!graphics.is_ready() || width <= 0 || height <= 0) return;
    if (graphics.fullscreen_mode() != 0) {
        velkoran::log(LogLevel::Info, "SetWindowSize(%d, %d) отложен: игнорируется в fullscreen-режиме",
                      width, height);
        return;
    }
    // A window larger than the screen shows nothing more, and costs what its size costs.
    graphics.fit_window_size(width, height);
    graphics.set_window_size(width, height);
    velkoran::log(LogLevel::Info, "SetWindowSize: окно %d×%d (логический холст без изменений)", width,
                  height);
}

void Application::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (frame_hook_ != nullptr) {
        frame_hook_->set_game_menu_action({});
        frame_hook_->detach();
    }
    AviPlayer& player = AviPlayer::instance();
    player.stop();
    player.set_graphics(nullptr);
    background_.clear();
    overlay_.detach();
    compositor_.reset();
    compositor_.set_graphics(nullptr);
    graphics().destroy_window();
}

}  // namespace tamrel
