#include "app/launcher_mode.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/bootstrap.h"
#include "backends/audio/ffmpeg_audio_plugin.h"
#include "backends/backend.h"
#include "backends/graphics/gl_host_window.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/text_rasterizer_plugin.h"
#include "backends/graphics/x_error_guard.h"
#include "backends/input/input_backend.h"
#include "backends/video/ffmpeg_video_plugin.h"
#include "contracts/engine_registry.h"
#include "covers/cover_store.h"
#include "covers/http_client.h"
#include "covers/http_cover_fetcher.h"
#include "engines/tamrel/resources/tiff_plugin.h"
#include "gui/gui_host.h"
#include "gui/launcher/launcher_app.h"
#include "gui/overlay/esc_menu_overlay.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "library/settings_file.h"
#include "platform/end_lines.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "platform/program_info.h"
#include "platform/readable_text.h"
#include "platform/stop_signal.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace fs = std::filesystem;

std::string games_catalog_url(std::string_view env_value, std::string_view site) {
    if (!env_value.empty()) return std::string(env_value);
    while (!site.empty() && site.back() == '/')
        site.remove_suffix(1);
    if (site.empty()) return {};
    std::string url(site);
    if (url.find("://") == std::string::npos) url = "https://" + url;
    return url + "/api/v1/games.json";
}

namespace {

// Whether the launcher's window was closed (its close button, the window manager's close) while the library
// was up: the launcher reads the close as the player's leaving, as Esc; its end line tells them apart.
int note_window_close(void* closed, SDL_Event* event) {
    if (event->type == SDL_QUIT ||
        (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE))
        static_cast<std::atomic<bool>*>(closed)->store(true);
    return 0;
}

// Why the launcher ends when no game was chosen.
const char* launcher_end_reason(bool window_closed) {
    if (StopSignal::requested()) return "the program was asked to end";
    if (XErrorGuard::window_gone()) return "its window was destroyed by another program";
    if (window_closed) return "its window was closed";
    return "no game was chosen";
}

}  // namespace

bool let_go_of_game_plugins() {
    bool all = true;
    for (const char* plugin :
         {video::kFfmpegVideoPlugin, kFfmpegAudioPlugin, kTextRasterizerPlugin, tamrel::kTiffPlugin}) {
        all = unload_plugin_if_idle(plugin) && all;
    }
    return all;
}

int run_launcher_mode(EngineRegistry& registry, Backend& backend, const LauncherModeHooks& hooks) {
    const fs::path settings_dir = backend.system->settings_dir();
    auto ini_path = std::make_unique<fs::path>(settings_dir / "velkoran.ini");
    auto settings = std::make_unique<AppSettings>();
    auto library = std::make_unique<GameLibrary>();
    // The window and its GL context come first, alone: the GL driver they load (tens of megabytes mapped
    // and relocated) took a fifth longer with other threads of the process running beside it, under X11
    // as on the offscreen driver. Then the settings file is read, and the fonts loaded and built, on
    // threads while the interface's shaders are built and drawn once; nothing else uses the file system
    // meanwhile.
    float dp_ratio = 0.0f;
    auto window = std::make_unique<GlHostWindow>("Velkoran", 960, 600, [&](int& width, int& height) {
        const std::int32_t platform = backend.system->platform_kind();
        const gui::WindowSize size = gui::launcher::launcher_first_window_size(platform, hooks.launcher);
        if (size.width > 0 && size.height > 0) {
            width = size.width;
            height = size.height;
        }
        dp_ratio = gui::launcher::launcher_first_dp_ratio(platform, hooks.launcher, {width, height});
    });
    if (window->window() == nullptr || window->context() == nullptr) return 1;
    // The launcher's end line where it cannot write it then (its X server gone).
    const EndLines::Scope end_line("launcher: ends: ");
    const auto read_settings = [&] {
        return load_settings_file(*backend.fs, *ini_path, *settings, *library);
    };
    std::future<SettingsFileLoad> settings_read;
    try {
        settings_read = std::async(std::launch::async, read_settings);
    } catch (const std::system_error& error) {
        // No thread to be had: the file is read on this thread once the interface is up.
        log(LogLevel::Warning,
            "launcher: the settings are read on the window's thread: no thread for them (%s)", error.what());
        settings_read = std::async(std::launch::deferred, read_settings);
    }
    gui::GuiHostPrep prep(gui::GuiHost::fallback_font_candidates());
    prep.expect_dp_ratio(dp_ratio);
    backend.graphics->adopt_window(window->window(), window->context());
    // SIGTERM or Ctrl+C while a game runs ends that game as a closed window does, and then the program.
    StopSignal::watch();

    auto host = std::make_unique<gui::GuiHost>(*window, prep);
    if (!host->ok()) {
        backend.graphics->adopt_window(nullptr, nullptr);
        host.reset();
        window.reset();
        return 1;
    }
    SettingsFileLoad settings_load = settings_read.get();
    auto overlay = std::make_unique<gui::EscMenuOverlay>(backend, host.get());
    window->set_device_reset_handler([bundle = &backend, gui_host = host.get(), host_window = window.get()] {
        gui_host->rebuild_gl_objects();
        bundle->graphics->on_context_reset(host_window->context());
    });

    backend.graphics->set_fullscreen_setting(settings->fullscreen ? 1 : 0);
    backend.graphics->set_filter_setting(settings->upscale);

    auto covers = std::make_unique<CoverStore>(settings_dir / "covers");
    const std::string site = hooks.launcher.site ? *hooks.launcher.site : std::string(kProjectSite);
    const std::string catalog_url =
        games_catalog_url(backend.system->getenv("VELKORAN_GAMES_CATALOG_URL"), site);
    std::unique_ptr<HttpCoverFetcher> fetcher;
    if (catalog_url.empty()) {
        log(LogLevel::Info,
            "launcher: no games catalog (no project site built in and VELKORAN_GAMES_CATALOG_URL unset); "
            "covers come only from %s",
            loggable_name((settings_dir / "covers").string()).c_str());
    } else if (std::unique_ptr<IHttpClient> client = make_curl_http_client()) {
        fetcher = std::make_unique<HttpCoverFetcher>(
            std::move(client), *covers, HttpCoverFetcher::Config{catalog_url, 86400, 1048576, 5242880});
        covers->set_fetcher(fetcher.get());
    }
    covers->set_download_enabled(settings->download_covers);
    covers->request_missing(*backend.fs, *library);

    std::string failed_id;
    std::string failure;
    std::string played_id;
    std::int32_t input_mode = 0;
    std::shared_ptr<gui::launcher::LauncherCarry> carried;
    bool unsaved = false;
    for (;;) {
        gui::launcher::LauncherApp launcher(backend);
        launcher.set_hooks(hooks.launcher);
        launcher.set_carry(carried);
        if (std::exchange(unsaved, false)) launcher.set_library_unsaved();
        if (!played_id.empty()) launcher.set_back_from(played_id);
        if (!failed_id.empty()) launcher.set_failed_start(failed_id, failure);
        launcher.set_input_mode(input_mode);
        // Only the first run tells what the start did to the file.
        launcher.report_start_load(std::exchange(settings_load, SettingsFileLoad{}));
        std::atomic<bool> window_closed{false};
        SDL_AddEventWatch(note_window_close, &window_closed);
        const std::optional<GameCandidate> chosen =
            launcher.run(registry, *library, *settings, *ini_path, *covers, *host);
        SDL_DelEventWatch(note_window_close, &window_closed);
        input_mode = launcher.input_mode();
        carried = launcher.carry();
        if (!chosen) {
            // The launcher's last line says why it ends, as a game's does.
            log(LogLevel::Info, "launcher: ends: %s", launcher_end_reason(window_closed.load()));
            break;
        }
        overlay->set_theme(settings->ui_theme);
        backend.input->set_pad_settings(
            PadSettings{settings->pad_pointer_speed_pct, settings->pad_dead_zone_pct, settings->pad_swap_ab});
        // The window keeps the library's last picture while the game loads and takes the game's size with
        // its first picture; the game's last picture stays until the library's next one is ready.
        // The time the player pressed play, kept only when the game started.
        const std::string stamp = GameLibrary::format_play_stamp(local_time(std::time(nullptr)));
        launch_game(registry, backend, *chosen, overlay.get(), &failure);
        // The library comes back with whatever the game was left with: the keys' focus ring after a key.
        if (const std::int32_t mode = overlay->take_last_input_mode(); mode >= 0) input_mode = mode;
        played_id = launcher.chosen_id();
        bool played = false;
        if (failure.empty()) {
            failed_id.clear();
            played = library->mark_played(launcher.chosen_id(), stamp);
        } else {
            failed_id = launcher.chosen_id();
        }
        // A window another client destroyed during the game is not drawn into again: the launcher ends.
        if (overlay->quit_requested() || StopSignal::requested() || XErrorGuard::window_gone()) {
            log(LogLevel::Info, "launcher: ends: %s",
                StopSignal::requested()       ? "the program was asked to end"
                : XErrorGuard::window_gone() ? "its window was destroyed by another program"
                                             : "the player chose to quit in the pause menu");
            // Only this change goes into the file as it is now; a failed write says so in the log.
            if (played) library->save(*backend.fs, *ini_path);
            break;
        }
        // The launcher writes it on its worker: a file of tens of thousands of games takes a second to
        // write again, which the window coming back from the game does not wait for. A failed write says
        // so, and its next save tries again.
        unsaved = played;
        // What only a game uses goes with the libraries it brought (FFmpeg's alone are over a hundred).
        // The game's heap, free now, the launcher gives back to the system at its first rest: a trim here
        // would hold the window a few tens of milliseconds more before the library is back.
        let_go_of_game_plugins();
    }

    backend.graphics->adopt_window(nullptr, nullptr);
    if (fetcher) covers->set_fetcher(nullptr);
    fetcher.reset();
    covers.reset();
    library.reset();
    settings.reset();
    ini_path.reset();
    overlay.reset();
    host.reset();
    window.reset();
    return 0;
}

}  // namespace velkoran
