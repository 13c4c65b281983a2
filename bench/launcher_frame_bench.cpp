// The launcher's library screen at 1920x1080 as the launcher loop draws it: one layout pass of the views
// into the UI tree, the paint and the GL submission, then the swap. CPU time of the main thread per frame
// with 500 games and their covers, beside the empty library in the same run; the target is under 4 ms, a
// quarter of a 60 Hz frame (Mesa's llvmpipe rasterises on threads of its own, which this time leaves
// out, as a GPU would). Then the whole grid scrolled through screen by screen, every cover on the way
// loaded, and the resident memory after it (target under 300 MB). Then the folder browser on a folder of
// 10,000 entries: its listing beside a plain directory walk, and a frame with the list on screen. Last,
// the program's start without a game folder up to the launcher's first frame (wall time: the window and
// its GL context, the interface host, the settings and the library read, the first layout and drawing),
// with 500 games and their covers beside the empty library; the target is under 500 ms on llvmpipe. Runs
// on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_mode.h"
#include "backends/backend.h"
#include "backends/graphics/gl_host_window.h"
#include "contracts/engine_registry.h"
#include "gui/gui_host.h"
#include "gui/launcher/browse_dialog.h"
#include "gui/launcher/launcher_view.h"
#include "gui/launcher/library_view.h"
#include "gui/router.h"
#include "gui/texture_cache.h"
#include "gui/ui_tree.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_backend.h"
#include "support/env_guard.h"
#include "support/fake_game.h"
#include "support/launcher_script.h"
#include "support/library_ini.h"
#include "support/png_file.h"
#include "support/sdl_events.h"
#include "support/temp_dir.h"
#include "thread_cpu_clock.h"
#include "timed_rounds.h"

namespace {

namespace gui = velkoran::gui;
namespace launcher = velkoran::gui::launcher;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCoverSide = 512;

class NullSink : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

// `games` games of the first family, the first `covered` of them (all by default) with a 512x512 cover
// "<id>.png" in the folder's `covers`.
velkoran::GameLibrary library_with_covers(const velkoran::test::TempDir& dir, int games,
                                          const std::string& covers, int covered = -1) {
    const std::vector<std::uint8_t> cover =
        velkoran::test::encode_png(velkoran::test::gradient_image(kCoverSide, kCoverSide, 3));
    std::vector<velkoran::test::LibraryGame> entries;
    for (int i = 0; i < games; ++i) {
        const std::string id = "game" + std::to_string(i);
        entries.push_back({"tamrel", id, "Игра номер " + std::to_string(i), dir / "games" / id, {}});
        if (covered < 0 || i < covered)
            dir.write(covers + "/" + id + ".png", std::string(cover.begin(), cover.end()));
    }
    return velkoran::test::make_library(entries);
}

// The launcher's library screen over `games` games, the first `covered` of them (all by default) with a
// 512x512 cover on disk.
class LibraryScreenRig {
  public:
    explicit LibraryScreenRig(int games, int covered = -1)
        : window_("bench", kWidth, kHeight), host_(window_) {
        if (!host_.ok()) return;
        context_ = host_.create_context("launcher", kWidth, kHeight);
        document_.set_dimensions(kWidth, kHeight);
        document_.set_dp_ratio(1.0f);
        document_.body().set_class("input-mouse", true);

        library_ = library_with_covers(dir_, games, "covers", covered);
        lookups_.cover_source = [this, covered](const velkoran::GameLibrary::Entry& entry) {
            const std::filesystem::path path = dir_ / "covers" / (entry.id + ".png");
            return covered < 0 || std::filesystem::exists(path) ? launcher::cover_src_for(path, 0)
                                                                : std::string();
        };
        refresh();
        view_ = std::make_unique<launcher::LauncherView>(document_, model_, host_);
        view_->layout();
    }

    bool ok() const { return context_ != nullptr; }

    // The rows again, as the launcher makes them for each key typed in the search field.
    void search(const std::string& query) {
        model_.query = query;
        rows_.filter(model_);
    }

    // Opens the folder browser over the screen, listing `folder`.
    void open_browser(const std::filesystem::path& folder) {
        browse_ = std::make_unique<launcher::BrowseDialog>(files_);
        browse_->open(launcher::BrowseDialog::Mode::add_game, folder);
        browse_->publish(model_);
        router_.attach(&document_, {});
        router_.show("screen-library");
        router_.open_modal("modal-browse");
        view_->layout();
    }

    // CPU nanoseconds of the layout, the paint, the GL submission and the swap, summed over the frames.
    double phase_ns[4] = {0.0, 0.0, 0.0, 0.0};

    void frame() {
        const double start = thread_cpu_ns();
        view_->layout();
        const double laid_out = thread_cpu_ns();
        context_->clear({0, 0, 0, 255});
        gui::Painter& painter = context_->begin_frame(time_s_);
        view_->paint(painter);
        const double painted = thread_cpu_ns();
        context_->render();
        const double submitted = thread_cpu_ns();
        host_.swap();
        phase_ns[0] += laid_out - start;
        phase_ns[1] += painted - laid_out;
        phase_ns[2] += submitted - painted;
        phase_ns[3] += thread_cpu_ns() - submitted;
        time_s_ += 1.0 / 60.0;
    }

    // The benchmark's frames after the picture settled, with the CPU time of each phase as counters.
    void measure_frames(benchmark::State& state) {
        settle();
        for (double& phase : phase_ns)
            phase = 0.0;
        for (auto _ : state)
            frame();
        const char* const names[4] = {"layout_ms", "paint_ms", "submit_ms", "swap_ms"};
        for (int i = 0; i < 4; ++i)
            state.counters[names[i]] = phase_ns[i] / 1e6 / static_cast<double>(state.iterations());
    }

    // Draws until no cover waits for its decode.
    void settle() {
        for (int i = 0; i < 400; ++i) {
            frame();
            if (!view_->wants_frame() && !context_->wants_redraw()) return;
        }
    }

    // One screen further down; false at the end.
    bool scroll_down() {
        gui::UiElement* body = document_.query_selector("#screen-library .screen-body");
        return body != nullptr && body->scroll_by(0.0f, body->rect().height());
    }

    std::size_t textures() { return host_.textures().size(); }

    // Back to the top of the grid.
    void scroll_to_top() {
        if (gui::UiElement* body = document_.query_selector("#screen-library .screen-body"))
            body->set_scroll_offset(0.0f, 0.0f);
    }

  private:
    void refresh() {
        rows_.refresh(library_, model_, launcher::LibrarySort::recent, lookups_, std::time(nullptr));
    }

    velkoran::test::TempDir dir_;
    velkoran::GlHostWindow window_;
    gui::GuiHost host_;
    gui::GuiContext* context_ = nullptr;
    gui::UiTree document_;
    velkoran::GameLibrary library_;
    launcher::LibraryLookups lookups_;
    launcher::LibraryRows rows_;
    launcher::LauncherModel model_;
    std::unique_ptr<launcher::LauncherView> view_;
    velkoran::StdFileSystem files_;
    gui::Router router_;
    std::unique_ptr<launcher::BrowseDialog> browse_;
    double time_s_ = 0.0;
};

void BM_LibraryFrame(benchmark::State& state) {
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    {
        LibraryScreenRig rig(static_cast<int>(state.range(0)));
        if (!rig.ok()) {
            state.SkipWithError("no GUI host here");
        } else {
            rig.measure_frames(state);
            state.SetLabel(std::to_string(state.range(0)) + " games, " + std::to_string(rig.textures()) +
                           " textures");
        }
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_LibraryFrame)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ScrollWholeGrid(benchmark::State& state) {
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    velkoran::NativeSystemBackend system;
    {
        LibraryScreenRig rig(500);
        if (!rig.ok()) {
            state.SkipWithError("no GUI host here");
        } else {
            std::size_t most_textures = 0;
            int screens = 0;
            for (auto _ : state) {
                do {
                    rig.settle();
                    most_textures = std::max(most_textures, rig.textures());
                    ++screens;
                } while (rig.scroll_down());
            }
            state.counters["resident_MB"] =
                static_cast<double>(system.resident_memory_bytes()) / (1024.0 * 1024.0);
            state.counters["most_textures"] = static_cast<double>(most_textures);
            state.counters["screens"] = screens;
        }
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_ScrollWholeGrid)->Iterations(1)->Unit(benchmark::kMillisecond);

// A library of 60,000 games (the first 500 with covers): what a frame costs follows what is on screen,
// not the library's size. At rest; then a search typed key by key (the rows filtered again and a frame
// drawn for each key, as the launcher does); then the grid scrolled a screen a frame.
constexpr int kBigLibrary = 60000;

void BM_BigLibrary(benchmark::State& state) {
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    {
        LibraryScreenRig rig(kBigLibrary, 500);
        if (!rig.ok()) {
            state.SkipWithError("no GUI host here");
        } else if (state.range(0) == 0) {
            rig.measure_frames(state);
        } else if (state.range(0) == 1) {
            // "Игра номер 12345" typed and erased again, one key a frame.
            const std::string query = "номер 12345";
            std::vector<std::string> steps;
            for (std::size_t length = 1; length <= query.size(); ++length)
                if ((static_cast<unsigned char>(query[length - 1]) & 0xC0) != 0x80 &&
                    (length == query.size() || (static_cast<unsigned char>(query[length]) & 0xC0) != 0x80))
                    steps.push_back(query.substr(0, length));
            for (std::size_t i = steps.size(); i-- > 0;)
                steps.push_back(i == 0 ? std::string() : steps[i - 1]);
            rig.settle();
            std::size_t step = 0;
            double search_ns = 0.0;
            for (auto _ : state) {
                const double start = thread_cpu_ns();
                rig.search(steps[step++ % steps.size()]);
                search_ns += thread_cpu_ns() - start;
                rig.frame();
            }
            state.counters["search_ms"] = search_ns / 1e6 / static_cast<double>(state.iterations());
        } else {
            rig.settle();
            for (auto _ : state) {
                if (!rig.scroll_down()) rig.scroll_to_top();
                rig.frame();
            }
        }
        state.SetLabel(std::to_string(kBigLibrary) + " games");
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_BigLibrary)
    ->ArgName("rest_search_scroll")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// A folder of `entries` entries, a fifth of them folders, made once for the run.
const std::filesystem::path& big_folder(int entries) {
    static velkoran::test::TempDir dir;
    static std::map<int, std::filesystem::path> made;
    const auto found = made.find(entries);
    if (found != made.end()) return found->second;
    const std::filesystem::path path = dir / ("big-" + std::to_string(entries));
    for (int i = 0; i < entries; ++i) {
        const std::string name = "entry-" + std::to_string(i);
        if (i % 5 == 0) {
            std::filesystem::create_directories(path / name);
        } else {
            dir.write(path.filename().string() + "/" + name + ".dat", "x");
        }
    }
    return made.emplace(entries, path).first->second;
}

// The folder browser's listing of the folder (read, sorted, published into the model) beside a plain
// directory_iterator walk that reads each entry's name and kind; the listing should stay within 3x.
void BM_BrowserListing(benchmark::State& state) {
    const std::filesystem::path& folder = big_folder(static_cast<int>(state.range(0)));
    velkoran::StdFileSystem files;
    launcher::LauncherModel model;
    for (auto _ : state) {
        launcher::BrowseDialog dialog(files);
        dialog.open(launcher::BrowseDialog::Mode::add_game, folder);
        dialog.publish(model);
        benchmark::DoNotOptimize(model.browse_rows.data());
    }
    state.SetLabel(std::to_string(model.browse_rows.size()) + " rows");
}
BENCHMARK(BM_BrowserListing)->Arg(10000)->Arg(105000)->Unit(benchmark::kMillisecond);

void BM_DirectoryIteratorWalk(benchmark::State& state) {
    const std::filesystem::path& folder = big_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::pair<std::string, bool>> entries;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
            entries.emplace_back(entry.path().filename().string(), entry.is_directory());
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_DirectoryIteratorWalk)->Arg(10000)->Arg(105000)->Unit(benchmark::kMillisecond);

// A frame with the browser open on the folder at 1920x1080: the rows near the view laid out, those in it
// drawn; its cost follows the screen, not the folder.
void BM_BrowserFrame(benchmark::State& state) {
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    {
        LibraryScreenRig rig(0);
        if (!rig.ok()) {
            state.SkipWithError("no GUI host here");
        } else {
            rig.open_browser(big_folder(static_cast<int>(state.range(0))));
            rig.measure_frames(state);
        }
    }
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_BrowserFrame)->Arg(10000)->Arg(105000)->Unit(benchmark::kMillisecond);

// A config folder whose "velkoran.ini" lists `games` games, each with a 512x512 cover in "covers".
class ConfigFolder {
  public:
    explicit ConfigFolder(int games) {
        dir_.write("Velkoran/velkoran.ini",
                   velkoran::test::library_ini_text(velkoran::AppSettings{},
                                                    library_with_covers(dir_, games, "Velkoran/covers")));
    }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    velkoran::test::TempDir dir_;
};

// Wall time from the start (the backend bundle made) to the end of the launcher's first drawn pass; the
// launcher is closed there. `settled_ms`: to the first pass after that with nothing left to draw (the
// covers in view decoded).
void BM_StartToFirstLauncherFrame(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    const ConfigFolder config(static_cast<int>(state.range(0)));
    velkoran::test::EnvGuard config_home("XDG_CONFIG_HOME", config.path().string());
    velkoran::test::EnvGuard catalog("VELKORAN_GAMES_CATALOG_URL", "");
    velkoran::EngineRegistry registry;
    double settled_ms = 0.0;
    bool failed = false;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::optional<Clock::time_point> first_frame;
        std::optional<Clock::time_point> settled;
        velkoran::LauncherModeHooks hooks;
        hooks.launcher.site = "";
        hooks.launcher.on_pass = [&](const launcher::LauncherPass& pass) {
            if (!first_frame) {
                if (pass.rendered) first_frame = Clock::now();
            } else if (!settled && !pass.rendered) {
                settled = Clock::now();
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        };
        {
            velkoran::Backend backend;
            backend.system->init();
            failed = velkoran::run_launcher_mode(registry, backend, hooks) != 0 || !first_frame || !settled;
            backend.system->shutdown();
        }
        if (failed) break;
        state.SetIterationTime(std::chrono::duration<double>(*first_frame - start).count());
        settled_ms += std::chrono::duration<double, std::milli>(*settled - start).count();
    }
    velkoran::set_log_sink(nullptr);
    if (failed) {
        state.SkipWithError("the launcher did not come up here");
        return;
    }
    state.counters["settled_ms"] = settled_ms / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(state.range(0)) + " games with covers");
}
BENCHMARK(BM_StartToFirstLauncherFrame)
    ->Arg(0)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// How long the window keeps a player's input waiting while the launcher works through a big library or
// a big folder: a probe thread pushes an event whenever none is pending, and each pass that finds the
// queue emptied answers it. The longest wait of a run is its stall; the target is a tenth of a second.
// Case 0: the start over `games` games whose folders are gone (every game's look changes its tile), from
// the first frame until every tile says so. Case 1: "Добавить игру" in an empty library, the browser
// opening on a folder of 105,000 entries, then "Добавить" there, until the browser answers. Case 2: back
// from a game played from such a library (a game of the tests' own family at its top, played last, which
// ends itself after a few frames), from its last frame until every other tile says its folder is gone.
class InputProbe {
  public:
    using Clock = std::chrono::steady_clock;
    InputProbe()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (armed_ && pending_since_.load() == Clock::time_point{}) {
                      pending_since_ = Clock::now();
                      SDL_Event event{};
                      event.type = SDL_USEREVENT;
                      SDL_PushEvent(&event);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    void arm(bool on) {
        armed_ = on;
        if (!on) {
            SDL_FlushEvent(SDL_USEREVENT);
            pending_since_ = Clock::time_point{};
        }
    }
    // At the end of each pass: the probe's event taken, how long it waited counts.
    void answer() {
        const Clock::time_point since = pending_since_.load();
        if (since == Clock::time_point{} || SDL_HasEvent(SDL_USEREVENT) == SDL_TRUE) return;
        worst_ms =
            std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - since).count());
        pending_since_ = Clock::time_point{};
    }
    double worst_ms = 0.0;

  private:
    std::atomic<bool> armed_{false};
    std::atomic<Clock::time_point> pending_since_{Clock::time_point{}};
    std::jthread thread_;
};

void BM_LauncherStalls(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int games = static_cast<int>(state.range(0));
    const bool browse = state.range(1) == 1;
    const bool back = state.range(1) == 2;
    NullSink quiet;
    velkoran::set_log_sink(&quiet);
    velkoran::test::TempDir config;
    const std::filesystem::path played = config / "played";
    const std::string played_id = velkoran::GameLibrary::make_id(velkoran::test::kFakeGameId, played);
    {
        velkoran::AppSettings settings;
        if (browse) settings.last_browse_dir = big_folder(105000).string();
        std::vector<velkoran::test::LibraryGame> entries;
        for (int i = 0; i < games; ++i) {
            const std::string id = "game" + std::to_string(i);
            entries.push_back({"tamrel", id, "Игра номер " + std::to_string(i), config / "gone" / id, {}});
        }
        if (back) {
            velkoran::test::write_fake_game(played, "Сыгранная игра");
            entries.push_back({std::string(velkoran::test::kFakeEngineId),
                               std::string(velkoran::test::kFakeGameId), "Сыгранная игра", played,
                               "2026-01-01T12:00:00"});
        }
        config.write("Velkoran/velkoran.ini",
                     velkoran::test::library_ini_text(settings, velkoran::test::make_library(entries)));
    }
    velkoran::test::EnvGuard config_home("XDG_CONFIG_HOME", config.path().string());
    velkoran::test::EnvGuard catalog("VELKORAN_GAMES_CATALOG_URL", "");
    std::vector<double> stalls;
    double busy_ms = 0.0;
    for (auto _ : state) {
        InputProbe probe;
        int step = 0;
        Clock::time_point began{};
        std::optional<Clock::time_point> done;
        // The game ends itself after kRounds frames; its last one arms the probe.
        constexpr int kRounds = 20;
        velkoran::test::FakeGameRecord record;
        velkoran::test::FakeGameOptions options;
        options.max_rounds = kRounds;
        options.on_frame = [&](const velkoran::test::FakeFrame& frame) {
            if (frame.index != kRounds - 1) return;
            began = Clock::now();
            probe.arm(true);
            step = 5;
        };
        velkoran::EngineRegistry registry;
        registry.add(std::make_unique<velkoran::test::FakeGamePlugin>(options, record));
        velkoran::LauncherModeHooks hooks;
        hooks.launcher.site = "";
        hooks.launcher.on_pass = [&](const launcher::LauncherPass& pass) {
            probe.answer();
            const launcher::LauncherModel& model = *pass.model;
            if (step == 0) {
                if (!pass.rendered) return;
                if (back) {
                    // Into the grid, onto the game played last, and play it.
                    for (const SDL_Keycode key : {SDLK_DOWN, SDLK_p}) {
                        for (const bool down : {true, false}) {
                            SDL_Event event = velkoran::test::sdl::key(key, down);
                            event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
                            SDL_PushEvent(&event);
                        }
                    }
                    step = 6;
                    return;
                }
                began = Clock::now();
                probe.arm(true);
                step = browse && velkoran::test::launcher_input::click(pass, "#btn-add") ? 1 : 2;
            } else if (step == 5) {
                // Back in the library: every tile but the game's own says its folder is gone.
                if (model.games_shown < games + 1) return;
                for (const velkoran::gui::launcher::GameVM& row : model.games)
                    if (row.problem.empty() && row.id != played_id) return;
                step = 4;
            } else if (step == 1) {
                // The listing in, then "Добавить" in the folder itself.
                if (model.browse_rows.size() < 105000 || model.browse_path != big_folder(105000).string())
                    return;
                if (velkoran::test::launcher_input::click(pass, "#browse-select")) step = 3;
            } else if (step == 2) {
                if (model.games_shown < games) return;
                for (const velkoran::gui::launcher::GameVM& row : model.games)
                    if (row.problem.empty()) return;
                step = 4;
            } else if (step == 3) {
                if (model.browse_status.empty()) return;
                step = 4;
            }
            if (step != 4) return;
            if (!done) done = Clock::now();
            if (Clock::now() - *done < std::chrono::milliseconds(300)) return;
            probe.arm(false);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        };
        bool failed = false;
        {
            velkoran::Backend backend;
            backend.system->init();
            failed = velkoran::run_launcher_mode(registry, backend, hooks) != 0 || !done ||
                     (back && record.games != 1);
            backend.system->shutdown();
        }
        if (failed) break;
        busy_ms += std::chrono::duration<double, std::milli>(*done - began).count();
        stalls.push_back(probe.worst_ms);
        state.SetIterationTime(probe.worst_ms / 1000.0);
    }
    velkoran::set_log_sink(nullptr);
    state.counters["to_done_ms"] = busy_ms / static_cast<double>(std::max<std::size_t>(stalls.size(), 1));
    velkoran::bench::report_times(state, stalls, 100, "the launcher did not get there here");
}
BENCHMARK(BM_LauncherStalls)
    ->ArgNames({"games", "start_browse_back"})
    ->Args({30000, 0})
    ->Args({60000, 0})
    ->Args({0, 1})
    ->Args({30000, 2})
    ->Args({60000, 2})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
