#include "app/launcher_mode.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/bootstrap.h"
#include "app/command_line.h"
#include "backends/backend.h"
#include "backends/input/input_backend.h"
#include "backends/input/sdl_input_backend.h"
#include "contracts/engine_registry.h"
#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "gui/display_metrics.h"
#include "gui/gui_host.h"
#include "gui/input_mode.h"
#include "gui/launcher/launcher_model.h"
#include "gui/overlay/esc_menu_overlay.h"
#include "gui/router.h"
#include "gui/theme.h"
#include "gui/ui_tree.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/stop_signal.h"
#include "platform/system_backend.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_engine_plugin.h"
#include "support/fake_game.h"
#include "support/faulty_file_system.h"
#include "support/gl_offscreen.h"
#include "support/http_test_server.h"
#include "support/json_catalog.h"
#include "support/launcher_script.h"
#include "support/library_ini.h"
#include "support/log_recorder.h"
#include "support/pause_menu_input.h"
#include "support/png_file.h"
#include "support/program_run.h"
#include "support/refused_threads.h"
#include "support/script_process_ends.h"
#include "support/script_processes.h"
#include "support/scripted_input_backend.h"
#include "support/slow_disk.h"
#include "support/slow_meadow.h"
#include "support/stdout_capture.h"
#include "support/tamrel_demo_clock.h"
#include "support/temp_dir.h"
#include "support/virtual_pad.h"
#include "support/vrlenk_log_capture.h"

// Every frame this test program shows on a GL window passes here on its way while a test looks: the look
// sees the window and the frame still in the current context's back buffer.
namespace shown_frames {
std::function<void(SDL_Window*)> look;
}  // namespace shown_frames

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    using Swap = void (*)(SDL_Window*);
    static const auto real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (shown_frames::look && window != nullptr) shown_frames::look(window);
    real(window);
}

namespace velkoran {
namespace {

TEST(LauncherModeTest, CatalogAddressComesFromTheEnvironmentElseTheProjectSite) {
    struct Case {
        const char* env;
        const char* site;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/games.json", "https://velkoran.example", "http://127.0.0.1:8080/games.json"},
        {"", "https://velkoran.example", "https://velkoran.example/api/v1/games.json"},
        {"", "https://velkoran.example/", "https://velkoran.example/api/v1/games.json"},
        {"", "velkoran.example", "https://velkoran.example/api/v1/games.json"},
        {"", "", ""},  // no catalog at all
        {"", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + " | " + c.site);
        EXPECT_EQ(games_catalog_url(c.env, c.site), c.expected);
    }
}

namespace fs = std::filesystem;

// A library of one fake game in a fresh config folder; the launcher is driven through its per-pass observer.
class LauncherModeSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        config_ = std::make_unique<test::EnvGuard>("XDG_CONFIG_HOME", (root_ / "config").string());
        catalog_ = std::make_unique<test::EnvGuard>("VELKORAN_GAMES_CATALOG_URL", "");
        const fs::path game = root_ / "games" / "fake";
        ASSERT_TRUE(test::write_fake_game(game, "Поддельная игра"));
        const GameLibrary library =
            test::make_library({{std::string(test::kFakeEngineId), std::string(test::kFakeGameId),
                                 "Поддельная игра", game, ""}});
        fs::create_directories(root_ / "config" / "Velkoran");
        std::ofstream(root_ / "config" / "Velkoran" / "velkoran.ini", std::ios::binary)
            << test::library_ini_text(AppSettings{}, library);
    }

    // The first launcher run focuses the tile and plays it; every later one is closed at once.
    LauncherModeHooks play_once_then_close() {
        LauncherModeHooks hooks;
        hooks.launcher.on_pass = [this](const gui::launcher::LauncherPass& pass) {
            SDL_Event event{};
            if (pass.index == 1) ++launcher_runs_;
            if (launcher_runs_ == 1 && !asked_to_play_) {
                asked_to_play_ = true;
                for (const auto& [sym, scancode] :
                     {std::pair{SDLK_DOWN, SDL_SCANCODE_DOWN}, std::pair{SDLK_p, SDL_SCANCODE_P}}) {
                    event = {};
                    event.type = SDL_KEYDOWN;
                    event.key.keysym.sym = sym;
                    event.key.keysym.scancode = scancode;
                    SDL_PushEvent(&event);
                    event.type = SDL_KEYUP;
                    SDL_PushEvent(&event);
                }
            } else if (launcher_runs_ > 1) {
                if (pass.index == 2) {
                    // After the deferred focus of the first pass.
                    const gui::UiElement* focused = pass.document->focused();
                    second_run_focus_ = focused != nullptr ? focused->attribute_or("game-id") : std::string();
                    second_run_keys_ = pass.document->body().has_class("input-keys");
                }
                event.type = SDL_QUIT;
                SDL_PushEvent(&event);
            }
        };
        return hooks;
    }

    test::TempDir dir_;
    fs::path root_;
    std::unique_ptr<test::EnvGuard> config_;
    std::unique_ptr<test::EnvGuard> catalog_;
    test::FakeGameRecord record_;
    bool asked_to_play_ = false;
    int launcher_runs_ = 0;
    std::string second_run_focus_;  // the game id of the tile focused early in the second run
    bool second_run_keys_ = false;
};

// A game that ends on its own leaves its window open and the presenter on the shared context; the
// launcher comes back with the game's tile in focus, closing it ends the program with 0 and nothing of the
// game is left behind.
TEST_F(LauncherModeSessionTest, AGameThatKeepsItsWindowOpenReturnsToTheLauncherAndQuitsCleanly) {
    test::FakeGameOptions options;
    options.max_rounds = 20;
    options.closes_window = false;
    EngineRegistry registry;
    registry.add(std::make_unique<test::FakeGamePlugin>(options, record_));
    Backend backend;
    backend.system->init();
    test::LogRecorder recorder;
    EXPECT_EQ(run_launcher_mode(registry, backend, play_once_then_close()), 0);
    void* pixels = nullptr;
    int pitch = 0;
    EXPECT_FALSE(backend.graphics->lock_frame(&pixels, &pitch))
        << "the game's presenter went with the window";
    backend.system->shutdown();
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(launcher_runs_, 2);
    EXPECT_EQ(record_.end, test::FakeGameEnd::round_limit);
    EXPECT_TRUE(record_.hook_given) << "the pause menu is the game's frame hook";
    EXPECT_EQ(record_.attaches, record_.detaches);
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Info, "launcher: no games catalog"), 1)
        << recorder.dump();
    // Played by the keys, the game has the focus when the launcher comes back: P plays it again.
    EXPECT_EQ(second_run_focus_, GameLibrary::make_id(test::kFakeGameId, root_ / "games" / "fake"));
    EXPECT_TRUE(second_run_keys_);
}

// SIGTERM (or Ctrl+C) while a game runs ends the game as a closed window does, and then the program: the
// launcher does not come back.
TEST_F(LauncherModeSessionTest, SigtermDuringAGameEndsTheGameAndThenTheProgram) {
    test::FakeGameOptions options;
    options.max_rounds = 100000;
    int frames = 0;
    options.on_frame = [&frames](const test::FakeFrame&) {
        if (++frames == 5) ::raise(SIGTERM);
    };
    EngineRegistry registry;
    registry.add(std::make_unique<test::FakeGamePlugin>(options, record_));
    Backend backend;
    backend.system->init();
    StopSignal::reset_for_testing();
    test::LogRecorder recorder;
    EXPECT_EQ(run_launcher_mode(registry, backend, play_once_then_close()), 0);
    const bool stopped = StopSignal::requested();
    StopSignal::reset_for_testing();
    backend.system->shutdown();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(record_.end, test::FakeGameEnd::quit);
    EXPECT_EQ(launcher_runs_, 1) << "the launcher did not come back";
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Info, "launcher: ends: the program was asked to end"), 1)
        << recorder.dump();
}

// The size of the GL surface the frames land in, as EGL (under SDL's offscreen driver) keeps it.
std::pair<int, int> surface_size() {
    using GetDisplay = void* (*)();
    using GetSurface = void* (*)(int);
    using Query = unsigned (*)(void*, void*, int, int*);
    const auto display = reinterpret_cast<GetDisplay>(SDL_GL_GetProcAddress("eglGetCurrentDisplay"));
    const auto surface = reinterpret_cast<GetSurface>(SDL_GL_GetProcAddress("eglGetCurrentSurface"));
    const auto query = reinterpret_cast<Query>(SDL_GL_GetProcAddress("eglQuerySurface"));
    if (display == nullptr || surface == nullptr || query == nullptr) return {0, 0};
    constexpr int kDraw = 0x3059, kWidth = 0x3057, kHeight = 0x3056;
    int width = 0;
    int height = 0;
    query(display(), surface(kDraw), kWidth, &width);
    query(display(), surface(kDraw), kHeight, &height);
    return {width, height};
}

// The launcher opens at 1280 by 800 but at most nine tenths of the display's usable area: 1152 by 800 on
// a 1280 by 1024 display, 1152 by 720 on a 1280 by 800 one. The window is born at that size, so the
// first frame it presents fills a surface of that size, top bar included, instead of landing in the
// surface of a window the system has yet to resize.
TEST_F(LauncherModeSessionTest, TheFirstFrameHasTheWindowsFinalSize) {
    struct Case {
        int usable_w, usable_h, width, height;
    };
    for (const Case c : {Case{1280, 1024, 1152, 800}, Case{1280, 800, 1152, 720}}) {
        SCOPED_TRACE(testing::Message() << c.usable_w << "x" << c.usable_h);
        EngineRegistry registry;
        registry.add(std::make_unique<test::FakeEnginePlugin>(std::string(test::kFakeEngineId)));
        LauncherModeHooks hooks;
        hooks.launcher.measure = [c](SDL_Window* window) {
            gui::DisplayMetrics metrics = gui::measure_display(window);
            metrics.usable_w = c.usable_w;
            metrics.usable_h = c.usable_h;
            return metrics;
        };
        bool seen = false;
        hooks.launcher.on_pass = [&](const gui::launcher::LauncherPass& pass) {
            if (!pass.rendered || seen) {
                if (seen) test::launcher_input::quit();
                return;
            }
            seen = true;
            const std::pair<int, int> surface = surface_size();
            if (surface.first == 0) GTEST_SKIP() << "no EGL surface to ask";
            EXPECT_EQ(surface, std::make_pair(c.width, c.height));
            EXPECT_EQ(pass.document->width(), c.width);
            EXPECT_EQ(pass.document->height(), c.height);
            // The top bar's search box, filled with the surface colour.
            const gui::UiElement* search = pass.document->query_selector(".topbar .search");
            ASSERT_NE(search, nullptr);
            const gui::UiRect box = search->rect();
            ASSERT_GT(box.width(), 100.0f);
            const std::vector<std::uint32_t> words = test::read_drawable(c.width, c.height);
            const gui::Color fill = gui::Theme::of(gui::ThemeKind::dark, false).surface;
            const std::uint32_t surface_word = 0xff000000u | std::uint32_t{fill.r} << 16 |
                                               std::uint32_t{fill.g} << 8 | std::uint32_t{fill.b};
            int filled = 0;
            const int y = static_cast<int>((box.top + box.bottom) * 0.5f);
            for (int x = static_cast<int>(box.left + box.width() * 0.5f);
                 x < static_cast<int>(box.right) - 20; ++x)
                filled += words[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                static_cast<std::size_t>(x)] == surface_word
                              ? 1
                              : 0;
            EXPECT_GT(filled, static_cast<int>(box.width() * 0.3f)) << "the top bar is in the first frame";
        };
        Backend backend;
        backend.system->init();
        EXPECT_EQ(run_launcher_mode(registry, backend, hooks), 0);
        backend.system->shutdown();
        EXPECT_TRUE(seen);
        if (IsSkipped()) return;
    }
}

// An engine that cannot make the game: the launcher comes back, with the focus on that game, and the
// program still ends with 0.
TEST_F(LauncherModeSessionTest, AGameThatFailsToStartBringsTheLauncherBack) {
    EngineRegistry registry;
    registry.add(std::make_unique<test::FakeEnginePlugin>(std::string(test::kFakeEngineId)));
    Backend backend;
    backend.system->init();
    test::LogRecorder recorder;
    EXPECT_EQ(run_launcher_mode(registry, backend, play_once_then_close()), 0);
    backend.system->shutdown();
    EXPECT_EQ(launcher_runs_, 2);
    EXPECT_TRUE(recorder.contains(LogLevel::Error, "engine 'fake' failed to create a game instance"))
        << recorder.dump();
    // Played by the keys, the game that failed has the focus again, shown: the keys go on from it.
    EXPECT_EQ(second_run_focus_, GameLibrary::make_id(test::kFakeGameId, root_ / "games" / "fake"));
    EXPECT_TRUE(second_run_keys_);
}

// A catalog that refuses the connection: the launcher still runs and ends, its downloader joined.
TEST_F(LauncherModeSessionTest, ARefusedCatalogLeavesTheLauncherRunning) {
    catalog_.reset();
    test::EnvGuard refused("VELKORAN_GAMES_CATALOG_URL", "http://127.0.0.1:1/api/v1/games.json");
    EngineRegistry registry;
    LauncherModeHooks hooks;
    hooks.launcher.on_pass = [](const gui::launcher::LauncherPass&) { test::launcher_input::quit(); };
    Backend backend;
    backend.system->init();
    test::LogRecorder recorder;
    EXPECT_EQ(run_launcher_mode(registry, backend, hooks), 0);
    backend.system->shutdown();
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "launcher: run on linux (1 game(s) in library)"))
        << recorder.dump();
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Info, "launcher: no games catalog"), 0);
    // The worker may not have reached the catalog before the launcher closed; when it did, one line says so.
    EXPECT_LE(recorder.count_starting_with(LogLevel::Warning, "covers: catalog http://127.0.0.1:1/"), 1)
        << recorder.dump();
}

// The launcher's last line says how it was left: its window closed (by the window manager, which SDL
// gives as a close of the window and a quit) is not the player's Escape on the library.
TEST_F(LauncherModeSessionTest, TheEndLineSaysHowTheLauncherWasLeft) {
    const struct {
        const char* name;
        void (*leave)();
        const char* line;
    } cases[] = {
        {"the window closed", [] { test::launcher_input::quit(); }, "launcher: ends: its window was closed"},
        {"the window's own close",
         [] {
             SDL_Event event{};
             event.type = SDL_WINDOWEVENT;
             event.window.event = SDL_WINDOWEVENT_CLOSE;
             SDL_PushEvent(&event);
             test::launcher_input::quit();
         },
         "launcher: ends: its window was closed"},
        {"Escape on the library", [] { test::launcher_input::key(SDLK_ESCAPE); },
         "launcher: ends: no game was chosen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRegistry registry;
        LauncherModeHooks hooks;
        bool left = false;
        hooks.launcher.on_pass = [&](const gui::launcher::LauncherPass&) {
            if (!std::exchange(left, true)) c.leave();
        };
        Backend backend;
        backend.system->init();
        test::LogRecorder recorder;
        EXPECT_EQ(run_launcher_mode(registry, backend, hooks), 0);
        backend.system->shutdown();
        EXPECT_EQ(recorder.count_starting_with(LogLevel::Info, "launcher: ends: "), 1) << recorder.dump();
        EXPECT_TRUE(recorder.contains(LogLevel::Info, c.line)) << recorder.dump();
    }
}

// Whatever is in the way of the settings file, the launcher still runs, one line says what went wrong,
// and nothing on disk is lost. The unwritable folder is a file system that refuses every write and new
// folder, as a read-only place does (the tests run as root, whom file modes do not stop).
TEST(LauncherModeBadConfigTest, TheLauncherRunsOverABrokenConfigFolderAndKeepsWhatIsThere) {
    enum class Kind { ini_is_folder, ini_is_binary, config_is_file, config_unwritable };
    const std::string binary("\x00\xff\x01[settings]\x00\nfullscreen=\x80\n", 28);
    for (const Kind kind :
         {Kind::ini_is_folder, Kind::ini_is_binary, Kind::config_is_file, Kind::config_unwritable}) {
        SCOPED_TRACE(static_cast<int>(kind));
        test::TempDir dir;
        const fs::path config = fs::canonical(dir.path()) / "config";
        const fs::path ini = config / "Velkoran" / "velkoran.ini";
        // The line says why the write failed.
        std::string expected_line = "AppSettings: cannot write " + ini.string() + ": ";
        std::int32_t expected_level = LogLevel::Error;
        switch (kind) {
            case Kind::ini_is_folder:
                fs::create_directories(ini / "inside");
                expected_line += "Is a directory";
                break;
            case Kind::ini_is_binary:
                fs::create_directories(ini.parent_path());
                std::ofstream(ini, std::ios::binary) << binary;
                expected_line =
                    "launcher: " + ini.string() + " is not a settings file; kept as " + ini.string() + ".bad";
                expected_level = LogLevel::Warning;
                break;
            case Kind::config_is_file:
                std::ofstream(config, std::ios::binary) << "not a folder";
                expected_line += "Not a directory";
                break;
            case Kind::config_unwritable:
                fs::create_directories(config);
                expected_line += "Input/output error";
                break;
        }
        test::EnvGuard env("XDG_CONFIG_HOME", config.string());
        test::EnvGuard catalog("VELKORAN_GAMES_CATALOG_URL", "");
        LauncherModeHooks hooks;
        hooks.launcher.on_pass = [](const gui::launcher::LauncherPass&) { test::launcher_input::quit(); };
        EngineRegistry registry;
        Backend backend;
        if (kind == Kind::config_unwritable) {
            auto faulty = std::make_unique<test::FaultyFileSystem>();
            faulty->fail_writes = true;
            faulty->fail_folder_creation = true;
            backend.fs = std::move(faulty);
        }
        backend.system->init();
        test::LogRecorder recorder;
        EXPECT_EQ(run_launcher_mode(registry, backend, hooks), 0);
        backend.system->shutdown();
        EXPECT_TRUE(recorder.contains(LogLevel::Info, "launcher: run on linux (0 game(s) in library)"))
            << recorder.dump();
        std::vector<std::string> problems;
        for (const auto& entry : recorder.entries()) {
            if (entry.level >= LogLevel::Warning) problems.push_back(entry.text);
        }
        EXPECT_EQ(problems, std::vector<std::string>{expected_line}) << recorder.dump();
        EXPECT_TRUE(recorder.contains(expected_level, expected_line));
        switch (kind) {
            case Kind::ini_is_folder:
                EXPECT_TRUE(fs::is_directory(ini / "inside"));
                break;
            case Kind::ini_is_binary: {
                fs::path kept = ini;
                kept += ".bad";
                std::ifstream in(kept, std::ios::binary);
                const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(now, binary)
                    << "a file that is not settings is kept before the defaults replace it";
                break;
            }
            case Kind::config_is_file:
                EXPECT_TRUE(fs::is_regular_file(config));
                break;
            case Kind::config_unwritable:
                EXPECT_TRUE(fs::is_empty(config)) << "nothing was written";
                break;
        }
    }
}

// --- The whole program as a player meets it --------------------------------------------------------------

using gui::launcher::LauncherPass;
namespace input = test::launcher_input;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string focused_id(const LauncherPass& pass) {
    const gui::UiElement* focused = pass.document->focused();
    return focused != nullptr ? focused->id() : std::string();
}

// The folder row that has the focus, by name; empty when no row has it.
std::string focused_row(const LauncherPass& pass) {
    const gui::UiElement* focused = pass.document->focused();
    if (focused == nullptr || !focused->has_class("browse-row")) return {};
    const auto row = static_cast<std::size_t>(std::stoi(focused->attribute_or("row", "-1")));
    return row < pass.model->browse_rows.size() ? pass.model->browse_rows[row].name : std::string();
}

// Down until the folder has the focus, then Enter: a key at a time, as a player presses them.
bool enter_folder(const LauncherPass& pass, const std::string& name) {
    if (focused_row(pass) == name) {
        input::key(SDLK_RETURN);
        return true;
    }
    input::key(SDLK_DOWN);
    return false;
}

// Arrows until the first game's tile has the focus, then P: a key at a time.
bool play_first_game(const LauncherPass& pass) {
    const gui::UiElement* focused = pass.document->focused();
    if (!pass.model->games.empty() && focused != nullptr &&
        focused->attribute_or("game-id", "") == pass.model->games[0].id) {
        input::key(SDLK_p, SDL_SCANCODE_P);
        return true;
    }
    input::key(focused != nullptr && focused->has_class("tile") ? SDLK_LEFT : SDLK_DOWN);
    return false;
}

bool browser_open(const LauncherPass& pass) {
    return pass.router->has_modal() && pass.router->modals().back() == "modal-browse";
}

int channel_distance(std::uint32_t a, std::uint32_t b) {
    int largest = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        largest = std::max(
            largest, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    return largest;
}

// The start-up without a game folder, on SDL's offscreen driver: an empty config folder, the fake family
// registered before both real ones, a games catalog with the fake game's cover on a loopback server at the
// built-in address of a project site. The launcher is played through its per-pass observer, the game and
// its pause menu through the game's per-frame observer, and every step's picture is written as PNG.
class LauncherModeEndToEnd : public testing::Test {
  protected:
    static constexpr std::uint32_t kCoverColour = 0xffd02890u;

    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        const std::string no_gl = test::gl_context_unavailable(test::GlProfile::Desktop);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!no_gl.empty()) GTEST_SKIP() << no_gl;
        std::string why_not;
        server_ = test::LocalHttpServer::start(false, &why_not);
        if (server_ == nullptr) GTEST_SKIP() << "no loopback HTTP server: " << why_not;

        root_ = fs::canonical(dir_.path());
        config_ = root_ / "config";
        ini_ = config_ / "Velkoran" / "velkoran.ini";
        game_ = root_ / "home" / "games" / "fake";
        fs::create_directories(config_);
        ASSERT_TRUE(test::write_fake_game(game_, "Поддельная игра"));
        env_.push_back(std::make_unique<test::EnvGuard>("XDG_CONFIG_HOME", config_.string()));
        env_.push_back(std::make_unique<test::EnvGuard>("HOME", (root_ / "home").string()));
        env_.push_back(std::make_unique<test::EnvGuard>("VELKORAN_GAME_DIR", std::nullopt));
        env_.push_back(std::make_unique<test::EnvGuard>("VELKORAN_GAMES_CATALOG_URL", ""));

        // The site's catalog address ends in /api/v1/games.json; the server answers /files/<name> from
        // its folder by the last part of the path.
        site_ = server_->url("/files");
        test::RgbaImage cover{96, 128, {}};
        for (int i = 0; i < cover.width * cover.height; ++i)
            cover.rgba.insert(cover.rgba.end(), {0xd0, 0x28, 0x90, 0xff});
        server_->put_file("fakegame.png", test::encode_png(cover));
        const std::string catalog = test::catalog_json(
            {test::CatalogGame(std::string(test::kFakeGameId), server_->url("/files/fakegame.png"))});
        server_->put_file("games.json", std::vector<std::uint8_t>(catalog.begin(), catalog.end()));

        EngineRegistry::instance().clear();
        test::FakeGameOptions options;
        options.on_frame = [this](const test::FakeFrame& frame) { on_frame(frame); };
        EngineRegistry::instance().add(std::make_unique<test::FakeGamePlugin>(options, record_));
        auto scripted = std::make_unique<test::ScriptedInputBackend>();
        game_input_ = scripted.get();
        backend_.input = std::move(scripted);
    }

    void TearDown() override { EngineRegistry::instance().clear(); }

    // The program's start without arguments, the launcher driven by `script`, the game by `game_stages`.
    int run(test::LauncherScript& script,
            std::vector<std::function<bool(const test::FakeFrame&)>> game_stages) {
        stages_ = std::move(game_stages);
        LauncherModeHooks hooks;
        clock_.install(hooks.launcher);
        hooks.launcher.site = site_;
        hooks.launcher.program = program_;
        // SDL's offscreen driver keeps a window's GL surface at the size it was made with, so the display
        // reports a usable area whose 90% (the launcher's size) is the 960 by 600 the window opened with.
        hooks.launcher.measure = [](SDL_Window* window) {
            gui::DisplayMetrics metrics = gui::measure_display(window);
            metrics.usable_w = 1067;
            metrics.usable_h = 667;
            return metrics;
        };
        hooks.launcher.on_pass = [this, &script](const LauncherPass& pass) {
            if (pass.index == 1) ++launcher_runs_;
            script.observe(pass);
            clock_.after_pass(pass);
        };
        backend_.system->init();
        const char* argv[] = {"velkoran"};
        const int result = run_bootstrap(backend_, 1, argv, &hooks);
        backend_.system->shutdown();
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(stage_, stages_.size()) << "the game's script did not get through";
        return result;
    }

    void on_frame(const test::FakeFrame& frame) {
        game_input_->advance(16);
        if (stage_ < stages_.size() && stages_[stage_](frame)) ++stage_;
    }

    // The current GL surface's pixels; asked for, written as `name`.png in the build folder.
    std::vector<std::uint32_t> shot(const std::string& name, int width, int height) {
        std::vector<std::uint32_t> words = test::read_drawable(width, height);
        if (test::review_shots_asked()) {
            EXPECT_TRUE(test::write_review_shot(fs::path(VELKORAN_LAUNCHER_MODE_SHOTS_DIR) / (name + ".png"),
                                                test::rgba_from_words(width, height, words)));
        }
        return words;
    }
    std::vector<std::uint32_t> shot(const std::string& name, const LauncherPass& pass) {
        return shot(name, pass.document->width(), pass.document->height());
    }

    // A step that writes the picture as `name` and then presses the key.
    std::function<void(const LauncherPass&)> look_then(std::string name, SDL_Keycode key) {
        return [this, name = std::move(name), key](const LauncherPass& p) {
            shot(name, p);
            input::key(key);
        };
    }

    // Each of a controller's buttons pressed and let go, as the game's input hands them on.
    void push_pad(std::initializer_list<std::int32_t> buttons) {
        for (const std::int32_t button : buttons) {
            InputEvent event{};
            event.pad_control = button;
            event.type = InputEventType::PadButtonDown;
            game_input_->push(event);
            event.type = InputEventType::PadButtonUp;
            game_input_->push(event);
        }
    }

    // SDL's virtual controller plugged in as `pad`; where SDL offers none, `pad` stays empty and the reason
    // comes back for the caller's skip.
    static std::string plug_in_pad(std::optional<test::VirtualPad>& pad) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            return std::string("no game controllers: ") + SDL_GetError();
        pad.emplace("Виртуальный контроллер");
        if (pad->plugged_in()) return {};
        pad.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return std::string("no virtual controller: ") + SDL_GetError();
    }

    static gui::EscMenuOverlay& menu(const test::FakeFrame& frame) {
        return *dynamic_cast<gui::EscMenuOverlay*>(frame.hook);
    }

    // The game's frame as drawn: its canvas at one pixel per pixel in the window.
    static int not_the_game(const std::vector<std::uint32_t>& pixels, int width, int height) {
        int count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                count +=
                    pixels[static_cast<std::size_t>(y) * width + x] != test::fake_game_pixel(x, y) ? 1 : 0;
        }
        return count;
    }

    test::TempDir dir_;
    fs::path root_;
    fs::path config_;
    fs::path ini_;
    fs::path game_;
    std::string site_;
    std::vector<std::unique_ptr<test::EnvGuard>> env_;
    std::unique_ptr<test::LocalHttpServer> server_;
    Backend backend_;
    test::ScriptedInputBackend* game_input_ = nullptr;
    test::FakeGameRecord record_;
    test::LauncherClock clock_;
    std::vector<std::function<bool(const test::FakeFrame&)>> stages_;
    std::size_t stage_ = 0;
    int launcher_runs_ = 0;
    std::optional<fs::path> program_;  // the program's path, when its demo writers are the test's
};

// Empty library, "Добавить игру", the browser by keys, the tile and its cover from the catalog, its page
// and the settings, P, the game, Ctrl+F5, "В лаунчер", the library again, Escape: 0, and the settings
// file holds the game.
TEST_F(LauncherModeEndToEnd, AddAGamePlayItPauseItAndComeBack) {
    test::LogRecorder recorder;
    std::string library_id;
    std::string first_ini;
    const fs::path old_ini = config_ / "old-velkoran.ini";
    test::LauncherScript script(600);
    script.settle("the empty library")
        .act("look at it, keep a hard link to the first settings file",
             [&](const LauncherPass& p) {
                 shot("launcher-mode-01-empty-library", p);
                 EXPECT_EQ(p.model->lib_total, 0);
                 const gui::UiElement* empty = p.document->get_element_by_id("lib-empty");
                 ASSERT_NE(empty, nullptr);
                 EXPECT_FALSE(empty->has_class("hidden")) << "\"Библиотека пуста\" is shown";
                 ASSERT_TRUE(fs::is_regular_file(ini_))
                     << "the defaults are written before the launcher opens";
                 first_ini = read_text(ini_);
                 fs::create_hard_link(ini_, old_ini);
             })
        .act("click Добавить игру", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-add")); })
        .until("the browser at HOME",
               [this](const LauncherPass& p) {
                   // The path field has the focus, so a typed path replaces the shown one.
                   return browser_open(p) && p.model->browse_path == (root_ / "home").string() &&
                          focused_id(p) == "browse-path";
               })
        .then("arrows to the games folder, Enter",
              [](const LauncherPass& p) { return enter_folder(p, "games"); })
        .until("in games",
               [this](const LauncherPass& p) { return p.model->browse_path == game_.parent_path().string(); })
        .then("to the game's folder, Enter", [](const LauncherPass& p) { return enter_folder(p, "fake"); })
        .until("in the game's folder",
               [this](const LauncherPass& p) { return p.model->browse_path == game_.string(); })
        .then("Tab to Добавить",
              [](const LauncherPass& p) {
                  if (focused_id(p) == "browse-select") return true;
                  input::key(SDLK_TAB);
                  return false;
              })
        .settle("the browser drawn")
        .act("look, Enter", look_then("launcher-mode-02-browser", SDLK_RETURN))
        .until("the tile",
               [&](const LauncherPass& p) {
                   if (browser_open(p) || p.model->games.empty()) return false;
                   library_id = p.model->games[0].id;
                   return true;
               })
        .settle("drawn")
        .act("look", [&](const LauncherPass& p) { shot("launcher-mode-03-tile", p); })
        .act("the downloader fetches the catalog and the cover on its own thread",
             [this](const LauncherPass&) {
                 const fs::path cover = ini_.parent_path() / "covers" / "fakegame.png";
                 EXPECT_TRUE(test::poll_until([&] { return fs::exists(cover); }, std::chrono::seconds(30)))
                     << cover;
             })
        .until("the tile has its cover",
               [](const LauncherPass& p) { return !p.model->games.empty() && p.model->games[0].has_cover; })
        .settle("drawn with the cover")
        .act("look: the tile shows the cover's pixels",
             [&](const LauncherPass& p) {
                 const std::vector<std::uint32_t> pixels = shot("launcher-mode-04-cover", p);
                 const gui::UiElement* cover =
                     p.document->query_selector(".tile[game-id=\"" + library_id + "\"] .tile-cover");
                 ASSERT_NE(cover, nullptr);
                 const gui::UiRect r = cover->rect();
                 const int x = static_cast<int>((r.left + r.right) * 0.5f);
                 const int y = static_cast<int>(r.top + r.height() * 0.3f);
                 ASSERT_TRUE(x >= 0 && y >= 0 && x < p.document->width() && y < p.document->height());
                 EXPECT_LE(channel_distance(pixels[static_cast<std::size_t>(y) * p.document->width() + x],
                                            kCoverColour),
                           2);
             })
        .act("click the tile",
             [&](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, (".tile[game-id=\"" + library_id + "\"]").c_str()));
             })
        .until("the game page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .settle("drawn")
        .act("look, Escape", look_then("launcher-mode-05-game-page", SDLK_ESCAPE))
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("the settings button",
             [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-settings")); })
        .until("the settings", [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .settle("drawn")
        .act("look, Escape", look_then("launcher-mode-06-settings", SDLK_ESCAPE))
        .until("the library again",
               [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .then("arrows to the tile, P plays it", [](const LauncherPass& p) { return play_first_game(p); })
        .until("the launcher again after the game",
               [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .settle("the library drawn")
        .act("look, Escape", [&](const LauncherPass& p) {
            shot("launcher-mode-09-library-again", p);
            EXPECT_EQ(p.router->current(), "screen-library");
            EXPECT_EQ(p.model->games.size(), 1u);
            input::key(SDLK_ESCAPE);
        });

    int steps_when_opened = 0;
    int frame_opened = 0;
    std::vector<std::function<bool(const test::FakeFrame&)>> game = {
        [&](const test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            EXPECT_NE(dynamic_cast<gui::EscMenuOverlay*>(frame.hook), nullptr)
                << "the pause menu is the hook";
            int window_w = 0;
            int window_h = 0;
            SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &window_w, &window_h);
            EXPECT_EQ(std::make_pair(window_w, window_h), std::make_pair(800, 600))
                << "the window has the game's size once the game draws";
            EXPECT_EQ(not_the_game(shot("launcher-mode-07-game", 800, 600), 800, 600), 0);
            game_input_->push_ctrl_f5();
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            const std::vector<std::uint32_t> pixels = shot("launcher-mode-08-pause-menu", 800, 600);
            gui::EscMenuOverlay& overlay = menu(frame);
            const gui::Theme& tokens = overlay.context()->tokens();
            const gui::UiRect panel = test::rect_of(overlay, "panel");
            EXPECT_EQ(pixels[static_cast<std::size_t>(panel.top + 4) * 800 +
                             static_cast<std::size_t>(panel.left + 12)] &
                          0xffffffu,
                      (std::uint32_t{tokens.surface.r} << 16) | (std::uint32_t{tokens.surface.g} << 8) |
                          tokens.surface.b)
                << "the panel";
            // The corner, far from the panel: the game's pixel, darker.
            const std::uint32_t corner = pixels[static_cast<std::size_t>(590) * 800 + 10];
            const std::uint32_t under = test::fake_game_pixel(10, 590);
            EXPECT_LT(((corner >> 8) & 0xff) + ((corner >> 16) & 0xff),
                      ((under >> 8) & 0xff) + ((under >> 16) & 0xff))
                << "dimmed";
            steps_when_opened = frame.steps;
            frame_opened = frame.index;
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (frame.index < frame_opened + 4) return false;
            EXPECT_EQ(frame.steps, steps_when_opened) << "the game stands still under the menu";
            test::push_click(*game_input_, menu(frame), test::rect_of(menu(frame), "launcher"));
            return true;
        },
    };
    EXPECT_EQ(run(script, std::move(game)), 0);
    EXPECT_EQ(launcher_runs_, 2);
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(record_.end, test::FakeGameEnd::leave);
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "launcher: run on linux (0 game(s) in library)"))
        << recorder.dump();

    // The catalog came from the site's built-in address.
    std::vector<std::string> paths;
    for (const auto& request : server_->requests())
        paths.push_back(request.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/files/api/v1/games.json"), paths.end());

    // The file holds the game, played; it was replaced by a rename, so the old link keeps the first text.
    GameLibrary saved;
    saved.load(*backend_.fs, ini_);
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].candidate.game_dir, game_);
    EXPECT_FALSE(saved.entries[0].last_played.empty());
    EXPECT_EQ(read_text(old_ini), first_ini);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(ini_.parent_path()))
        left.push_back(item.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"covers", "velkoran.ini"})) << "no temporary file left";
}

// "Выход" in the pause menu ends the game and then the program: the launcher does not come back.
TEST_F(LauncherModeEndToEnd, QuitInThePauseMenuEndsTheProgramAfterTheGame) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    test::LauncherScript script;
    script.settle("the library").then("arrows to the tile, P plays it", [](const LauncherPass& p) {
        return play_first_game(p);
    });
    std::vector<std::function<bool(const test::FakeFrame&)>> game = {
        [this](const test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            game_input_->push_ctrl_f5();
            return true;
        },
        [this](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            shot("launcher-mode-10-pause-menu-quit", 800, 600);
            test::push_click(*game_input_, menu(frame), test::rect_of(menu(frame), "quit"));
            return true;
        },
    };
    EXPECT_EQ(run(script, std::move(game)), 0);
    EXPECT_EQ(launcher_runs_, 1) << "no launcher after the game";
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(record_.end, test::FakeGameEnd::leave);
    GameLibrary saved;
    saved.load(*backend_.fs, ini_);
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_FALSE(saved.entries[0].last_played.empty());
}

// A controller only: SDL's virtual controller walks the library with the D-pad to the game's tile and Start
// plays it; in the game Start opens the pause menu, B closes it, Start opens it again and "Выход" ends.
TEST_F(LauncherModeEndToEnd, AControllerWalksToTheGameStartsItAndWorksThePauseMenu) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    // SDL drops a controller's input while none of the program's windows has the focus, as the offscreen
    // driver's never does.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        GTEST_SKIP() << "no game controllers: " << SDL_GetError();
    const int index = test::attach_virtual_pad("Виртуальный контроллер");
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (pad == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        GTEST_SKIP() << "no virtual controller: " << SDL_GetError();
    }
    // A button is pressed in one pass and let go in the next, so the launcher sees both.
    int held = -1;
    const auto tap = [&](int button) {
        if (held >= 0) {
            SDL_JoystickSetVirtualButton(pad, held, 0);
            held = -1;
            return;
        }
        SDL_JoystickSetVirtualButton(pad, button, 1);
        held = button;
    };

    test::LauncherScript script;
    script.settle("the library")
        .then("the D-pad to the tile",
              [&](const LauncherPass& p) {
                  const gui::UiElement* focused = p.document->focused();
                  if (held < 0 && !p.model->games.empty() && focused != nullptr &&
                      focused->attribute_or("game-id", "") == p.model->games[0].id)
                      return true;
                  tap(focused != nullptr && focused->has_class("tile") ? SDL_CONTROLLER_BUTTON_DPAD_LEFT
                                                                       : SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                  return false;
              })
        .act("Start", [&](const LauncherPass& p) {
            // The hint bar names the controller's buttons, and only those that do something here:
            // B does nothing on the library, Back leaves the program.
            std::vector<std::string> keys;
            for (const gui::launcher::HintVM& hint : p.model->hints)
                if (hint.shown) keys.push_back(hint.key);
            EXPECT_EQ(keys, (std::vector<std::string>{"Крестовина", "A", "Start", "Y", "Back"}));
            tap(SDL_CONTROLLER_BUTTON_START);
        });

    const auto pad_button = [this](std::int32_t button) { push_pad({button}); };
    int frame_closed = 0;
    std::vector<std::function<bool(const test::FakeFrame&)>> game = {
        [&](const test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            if (held >= 0) SDL_JoystickSetVirtualButton(pad, held, 0);
            held = -1;
            pad_button(PadButton::Start);
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            pad_button(PadButton::B);
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (frame.paused) return false;
            frame_closed = frame.index;
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (frame.index < frame_closed + 2) return false;
            pad_button(PadButton::Start);
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            test::push_click(*game_input_, menu(frame), test::rect_of(menu(frame), "quit"));
            return true;
        },
    };
    EXPECT_EQ(run(script, std::move(game)), 0);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    EXPECT_EQ(record_.games, 1) << "Start played the game";
    EXPECT_EQ(record_.end, test::FakeGameEnd::leave);
}

// The sizes SDL reports the window taking, in order, while the watch lives.
class WindowSizes {
  public:
    WindowSizes() { SDL_AddEventWatch(&WindowSizes::on_event, this); }
    ~WindowSizes() { SDL_DelEventWatch(&WindowSizes::on_event, this); }
    WindowSizes(const WindowSizes&) = delete;
    WindowSizes& operator=(const WindowSizes&) = delete;

    std::vector<std::pair<int, int>> taken;

  private:
    static int on_event(void* self, SDL_Event* event) {
        if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            static_cast<WindowSizes*>(self)->taken.emplace_back(event->window.data1, event->window.data2);
        return 0;
    }
};

// What a frame shown in the window was, told by its picture: the fake game's (as it drew it, or under the
// pause menu's scrim), or something else (the library); with the colour most of it has and its share.
struct ShownFrame {
    int width = 0;  // the window's drawable size when it was shown
    int height = 0;
    bool game = false;
    std::uint32_t top_colour = 0;
    double top_share = 0.0;
};

// While it lives, every frame the program shows is looked at (from `watching` on) and kept as a ShownFrame.
class ShownFrames {
  public:
    ShownFrames() {
        shown_frames::look = [this](SDL_Window* window) {
            if (watching) frames.push_back(look_at(window));
        };
    }
    ~ShownFrames() { shown_frames::look = nullptr; }
    ShownFrames(const ShownFrames&) = delete;
    ShownFrames& operator=(const ShownFrames&) = delete;

    bool watching = false;
    std::vector<ShownFrame> frames;

  private:
    static ShownFrame look_at(SDL_Window* window) {
        ShownFrame frame;
        SDL_GL_GetDrawableSize(window, &frame.width, &frame.height);
        const std::vector<std::uint32_t> pixels = test::read_drawable(frame.width, frame.height);
        std::unordered_map<std::uint32_t, std::size_t> counts;
        for (const std::uint32_t pixel : pixels)
            ++counts[pixel];
        for (const auto& [colour, count] : counts) {
            const double share = static_cast<double>(count) / static_cast<double>(pixels.size());
            if (share > frame.top_share) {
                frame.top_colour = colour;
                frame.top_share = share;
            }
        }
        // The game's corner, as drawn or under the pause menu's scrim.
        const gui::Color scrim = gui::Theme::of(gui::ThemeKind::dark, false).scrim;
        const auto under_scrim = [&scrim](std::uint32_t game, int shift, std::uint8_t tint) {
            return (tint * scrim.a + static_cast<int>((game >> shift) & 0xff) * (255 - scrim.a) + 127) / 255;
        };
        int drawn = 0;
        int dimmed = 0;
        for (int y = 0; y < 40 && y < frame.height; ++y) {
            for (int x = 0; x < 40 && x < frame.width; ++x) {
                const std::uint32_t shown = pixels[static_cast<std::size_t>(y) * frame.width + x];
                const std::uint32_t game = test::fake_game_pixel(x, y);
                drawn += shown == game ? 1 : 0;
                const int worst = std::max(
                    {std::abs(static_cast<int>((shown >> 16) & 0xff) - under_scrim(game, 16, scrim.r)),
                     std::abs(static_cast<int>((shown >> 8) & 0xff) - under_scrim(game, 8, scrim.g)),
                     std::abs(static_cast<int>(shown & 0xff) - under_scrim(game, 0, scrim.b))});
                dimmed += worst <= 2 ? 1 : 0;
            }
        }
        frame.game = drawn == 1600 || dimmed == 1600;
        return frame;
    }
};

// One letter a frame for a run of frames: G the game's, L the library's; runs of a kind counted once.
std::string kinds_in_order(const std::vector<ShownFrame>& frames) {
    std::string kinds;
    for (const ShownFrame& frame : frames) {
        const char kind = frame.game ? 'G' : 'L';
        if (kinds.empty() || kinds.back() != kind) kinds += kind;
    }
    return kinds;
}

std::string describe(const std::vector<ShownFrame>& frames) {
    std::string text;
    for (const ShownFrame& frame : frames) {
        char line[96];
        std::snprintf(line, sizeof line, "%c %dx%d #%06x %.3f\n", frame.game ? 'G' : 'L', frame.width,
                      frame.height, frame.top_colour & 0xffffffu, frame.top_share);
        text += line;
    }
    return text;
}

// A first-family game whose init.py no longer compiles, one whose init.py holds nothing to run, beside
// one whose folder was emptied (copies of the demo game): the emptied one's tile is marked and play
// refuses it; the others are started, cannot run their scripts' start or have nothing to show, and the
// library comes back at once with the reason and the focus on the game that failed, the window never
// having left the launcher's size; none counts as played.
TEST_F(LauncherModeEndToEnd, AGameThatCannotStartBringsTheLibraryBackWithItsReason) {
    const fs::path broken = root_ / "home" / "games" / "broken";
    const fs::path emptied = root_ / "home" / "games" / "emptied";
    const fs::path empty_init = root_ / "home" / "games" / "empty-init";
    std::string error;
    for (const fs::path& folder : {broken, emptied, empty_init})
        ASSERT_TRUE(test::tamrel_demo::write_demo_game(folder, &error)) << error;
    std::ofstream(broken / "init.py", std::ios::app) << "def Init(:\n";
    // The bad line is the file's last.
    const std::string broken_text = read_text(broken / "init.py");
    const std::string bad_line = std::to_string(std::count(broken_text.begin(), broken_text.end(), '\n'));
    fs::remove_all(emptied);
    fs::create_directories(emptied);
    std::ofstream(empty_init / "init.py", std::ios::trunc);
    const GameLibrary library =
        test::make_library({{"tamrel_engine", "unknown", "Сломанная игра", broken, ""},
                            {"tamrel_engine", "unknown", "Пустая папка", emptied, ""},
                            {"tamrel_engine", "unknown", "Пустой init", empty_init, ""}});
    const std::string broken_id = library.entries[0].id;
    const std::string emptied_id = library.entries[1].id;
    const std::string empty_init_id = library.entries[2].id;
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);

    const auto row = [](const LauncherPass& p, const std::string& id) -> const gui::launcher::GameVM* {
        for (const gui::launcher::GameVM& game : p.model->games)
            if (game.id == id) return &game;
        return nullptr;
    };
    const auto has_toast = [](const LauncherPass& p, const std::string& text) {
        return std::any_of(p.model->toasts.begin(), p.model->toasts.end(),
                           [&](const gui::launcher::ToastVM& toast) { return toast.text == text; });
    };
    const auto play = [](const std::string& id) {
        return [id](const LauncherPass& p) {
            EXPECT_TRUE(input::click(p, (".tile[game-id=\"" + id + "\"]").c_str()));
        };
    };
    test::LogRecorder recorder;
    ShownFrames shown;
    test::LauncherScript script(600);
    script
        .until("the emptied folder's tile is marked",
               [&](const LauncherPass& p) {
                   const gui::launcher::GameVM* game = row(p, emptied_id);
                   return game != nullptr && !game->problem.empty();
               })
        .settle("drawn")
        .act("look: the emptied one is marked, the broken one is not",
             [&](const LauncherPass& p) {
                 shot("launcher-mode-11-not-recognised", p);
                 EXPECT_EQ(row(p, emptied_id)->problem, "Игра в папке не опознана");
                 EXPECT_EQ(row(p, broken_id)->problem, "") << "its files are there: only its start can tell";
             })
        .act("open the emptied game's page", play(emptied_id))
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("play it", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-play")); })
        .until("refused with a toast",
               [&](const LauncherPass& p) {
                   return has_toast(p, "Не удалось запустить «Пустая папка»: игра в папке не опознана");
               })
        .act("back to the library", [](const LauncherPass&) { input::key(SDLK_ESCAPE); })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("open the broken game's page", play(broken_id))
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("play it",
             [&](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, "#btn-play"));
                 shown.watching = true;
             })
        .until("the launcher again, with the reason",
               [&](const LauncherPass& p) {
                   return launcher_runs_ == 2 &&
                          std::any_of(p.model->toasts.begin(), p.model->toasts.end(), [](const auto& toast) {
                              return toast.text.starts_with("Не удалось запустить «Сломанная игра»: ");
                          });
               })
        .settle("drawn")
        .act("look",
             [&](const LauncherPass& p) {
                 shot("launcher-mode-12-failed-start", p);
                 EXPECT_EQ(p.router->current(), "screen-library");
                 const auto toast =
                     std::find_if(p.model->toasts.begin(), p.model->toasts.end(), [](const auto& toast) {
                         return toast.text.starts_with("Не удалось запустить «Сломанная игра»: ");
                     });
                 ASSERT_NE(toast, p.model->toasts.end());
                 // The player's words: where the script is broken, without the interpreter's English, which
                 // the log has.
                 EXPECT_EQ(toast->text,
                           "Не удалось запустить «Сломанная игра»: init.py: не компилируется (строка " +
                               bad_line + ", столбец 10)");
                 EXPECT_EQ(toast->kind, "error");
                 const gui::UiElement* focused = p.document->focused();
                 EXPECT_EQ(focused != nullptr ? focused->attribute_or("game-id") : std::string(), broken_id)
                     << "the game that failed has the focus";
             })
        .act("open the page of the game with an empty init.py", play(empty_init_id))
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("play it", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-play")); })
        .until("the launcher again, with the reason",
               [&](const LauncherPass& p) {
                   return launcher_runs_ == 3 &&
                          has_toast(p, "Не удалось запустить «Пустой init»: в init.py нет ни Init, ни Start");
               })
        .act("Escape", [&](const LauncherPass& p) {
            EXPECT_EQ(p.router->current(), "screen-library");
            shown.watching = false;
            input::key(SDLK_ESCAPE);
        });
    WindowSizes sizes;
    EXPECT_EQ(run(script, {}), 0);
    EXPECT_EQ(sizes.taken, (std::vector<std::pair<int, int>>{})) << "the window kept its size";
    // While the games tried to start and after, the window showed the library, never a blank frame.
    ASSERT_FALSE(shown.frames.empty());
    for (const ShownFrame& frame : shown.frames) {
        SCOPED_TRACE(describe({frame}));
        EXPECT_FALSE(frame.game);
        EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(960, 600));
        EXPECT_EQ(frame.top_colour, shown.frames.front().top_colour) << "the theme's background";
        EXPECT_LT(frame.top_share, 0.9) << "the library drawn on it";
    }
    EXPECT_EQ(launcher_runs_, 3);
    EXPECT_TRUE(recorder.contains(
        LogLevel::Error, "Engine: the game cannot start: init.py: не компилируется (строка " + bad_line +
                             ", столбец 10): invalid syntax"))
        << recorder.dump();
    GameLibrary saved;
    saved.load(*backend_.fs, ini_);
    ASSERT_EQ(saved.entries.size(), 3u);
    for (const GameLibrary::Entry& entry : saved.entries)
        EXPECT_EQ(entry.last_played, "") << entry.display_title << " counts as played";
    EXPECT_EQ(saved.last_played_id, "");
}

// Back from a game the library is narrowed by the search it was left with, the game's tile in focus, and Esc
// then clears the search rather than ending the program.
TEST_F(LauncherModeEndToEnd, TheSearchIsKeptAcrossAGame) {
    const fs::path broken = root_ / "home" / "games" / "broken";
    const fs::path other = root_ / "home" / "games" / "other";
    std::string error;
    for (const fs::path& folder : {broken, other})
        ASSERT_TRUE(test::tamrel_demo::write_demo_game(folder, &error)) << error;
    std::ofstream(broken / "init.py", std::ios::app) << "def Init(:\n";
    const GameLibrary library =
        test::make_library({{"tamrel_engine", "unknown", "Сломанная игра", broken, ""},
                            {"tamrel_engine", "unknown", "Другая", other, ""}});
    const std::string broken_id = library.entries[0].id;
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);

    const auto on_broken = [&](const LauncherPass& p) {
        const gui::UiElement* focused = p.document->focused();
        return focused != nullptr && focused->attribute_or("game-id") == broken_id;
    };
    test::LauncherScript script(600);
    script.settle("drawn")
        .act("search, Enter to the result, P", [](const LauncherPass&) { input::search_and_enter("сЛОМ"); })
        .until("the result has the focus",
               [&](const LauncherPass& p) { return p.model->games_shown == 1 && on_broken(p); })
        .act("play it", [](const LauncherPass&) { input::key(SDLK_p, SDL_SCANCODE_P); })
        .until("the launcher again", [&](const LauncherPass&) { return launcher_runs_ == 2; })
        .settle("drawn")
        .act("look, Escape",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->query, "сЛОМ");
                 EXPECT_EQ(p.model->games_shown, 1);
                 EXPECT_TRUE(on_broken(p)) << "the game's tile has the focus";
                 input::key(SDLK_ESCAPE);
             })
        .until("every game again", [](const LauncherPass& p) { return p.model->games_shown == 2; })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); });
    EXPECT_EQ(run(script, {}), 0);
    EXPECT_EQ(launcher_runs_, 2);
}

// Where no thread can be had (a process or thread limit reached), the launcher comes up all the same, its
// library read and drawn; a game whose start needs a thread does not start, with its line and the
// launcher's toast, and the launcher stays until it is closed.
TEST_F(LauncherModeEndToEnd, WithoutThreadsTheLauncherRunsAndAGameThatCannotStartSaysSo) {
    const fs::path game = root_ / "home" / "games" / "demo";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
    const GameLibrary library = test::make_library({{"tamrel_engine", "unknown", "Демо", game, ""}});
    const std::string id = library.entries[0].id;
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);

    std::string told;
    const auto failed = [&told](const LauncherPass& p) {
        for (const auto& toast : p.model->toasts)
            if (toast.text.starts_with("Не удалось запустить «Демо»: ")) told = toast.text;
        return !told.empty();
    };
    test::LogRecorder recorder;
    test::LauncherScript script(600);
    script
        .until("the library with its game",
               [&](const LauncherPass& p) { return p.rendered && p.model->games_shown == 1; })
        .act("open the game's page",
             [&](const LauncherPass& p) {
                 EXPECT_TRUE(input::click(p, (".tile[game-id=\"" + id + "\"]").c_str()));
             })
        .until("its page", [](const LauncherPass& p) { return p.router->current() == "screen-game"; })
        .act("play it", [](const LauncherPass& p) { EXPECT_TRUE(input::click(p, "#btn-play")); })
        .until("the launcher again, with the reason",
               [&](const LauncherPass& p) { return launcher_runs_ == 2 && failed(p); })
        .act("close the window", [](const LauncherPass&) { input::quit(); });
    // SDL's own threads (its timer's) are there already: a program that cannot start SDL has no window to
    // show anything in, and says so (GlHostWindow's line). The software GL driver draws on this thread:
    // its own threads, refused, would leave it waiting for them for ever.
    const test::EnvGuard one_thread_gl{"LP_NUM_THREADS", "0"};
    constexpr Uint32 kSdlParts = SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_GAMECONTROLLER;
    ASSERT_EQ(SDL_InitSubSystem(kSdlParts), 0) << SDL_GetError();
    int result = -1;
    test::run_with_deadline(std::chrono::minutes(5), [&] {
        const test::RefusedThreads refused;
        result = run(script, {});
        EXPECT_GT(refused.refused(), 0);
    });
    SDL_QuitSubSystem(kSdlParts);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(launcher_runs_, 2);
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Error, "Engine: the game cannot start: "), 1)
        << recorder.dump();
    // In the player's words: the system's (English) are the log line's.
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }),
              0)
        << told;
    GameLibrary saved;
    saved.load(*backend_.fs, ini_);
    ASSERT_EQ(saved.entries.size(), 1u) << "the library is kept";
    EXPECT_EQ(saved.entries[0].last_played, "");
}

// Started from the launcher by its keys and left by the pause menu's keys, then started again from the
// tile the launcher comes back to and left by closing its window: every frame shown from the press of P
// on is a finished picture of the library or of the game, never a blank one, each at its own size; the
// window takes the game's size with the game's first picture and the launcher's with the library's first
// one, once each way; the library comes back finished, its tile in focus.
TEST_F(LauncherModeEndToEnd, EveryFrameBetweenTheLauncherAndItsGameIsAFinishedPicture) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    const std::string id = library.entries[0].id;
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    ShownFrames shown;
    std::vector<std::string> focused_when_back;
    test::LauncherScript script;
    script.settle("the library")
        .then("arrows to the tile, P plays it",
              [&](const LauncherPass& p) {
                  if (!play_first_game(p)) return false;
                  shown.watching = true;
                  return true;
              })
        .until("back from the game", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .act("P again, on the tile in focus",
             [&](const LauncherPass& p) {
                 const gui::UiElement* focused = p.document->focused();
                 focused_when_back.push_back(focused != nullptr ? focused->attribute_or("game-id") : "");
                 input::key(SDLK_p, SDL_SCANCODE_P);
             })
        .until("back from the game again", [this](const LauncherPass&) { return launcher_runs_ == 3; })
        .act("the tile in focus",
             [&](const LauncherPass& p) {
                 const gui::UiElement* focused = p.document->focused();
                 focused_when_back.push_back(focused != nullptr ? focused->attribute_or("game-id") : "");
             })
        .settle("the library drawn")
        .act("Escape", [&](const LauncherPass&) {
            shown.watching = false;
            input::key(SDLK_ESCAPE);
        });
    const auto press = [this](std::int32_t key) {
        game_input_->push({test::input::key_down(key), test::input::key_up(key)});
    };
    std::vector<std::function<bool(const test::FakeFrame&)>> games = {
        [this](const test::FakeFrame& frame) {
            if (frame.index < 3) return false;
            game_input_->push_ctrl_f5();
            return true;
        },
        // "В лаунчер" by the keys: two buttons down from "Продолжить", where the menu opens.
        [&](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            for (const std::int32_t key : {Key::Down, Key::Down, Key::Return})
                press(key);
            return true;
        },
        // The second game: its window closed.
        [this](const test::FakeFrame& frame) {
            if (record_.games < 2 || frame.index < 3) return false;
            game_input_->push(test::input::quit());
            return true;
        },
    };
    WindowSizes sizes;
    EXPECT_EQ(run(script, std::move(games)), 0);
    EXPECT_EQ(record_.games, 2);
    EXPECT_EQ(focused_when_back, (std::vector<std::string>{id, id}));
    EXPECT_EQ(sizes.taken, (std::vector<std::pair<int, int>>{{800, 600}, {960, 600}, {800, 600}, {960, 600}}))
        << "one size change each way";

    const std::vector<ShownFrame>& frames = shown.frames;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(kinds_in_order(frames), "LGLGL") << describe(frames);
    // The library once it stands still, to which its first frame back is compared.
    const ShownFrame& settled = frames.back();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ShownFrame& frame = frames[i];
        SCOPED_TRACE(testing::Message() << "frame " << i << ": " << describe({frame}));
        EXPECT_LT(frame.top_share, 0.98) << "a blank frame";
        if (frame.game) {
            EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(800, 600));
            continue;
        }
        EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(960, 600));
        EXPECT_EQ(frame.top_colour, settled.top_colour) << "the theme's background";
        if (i > 0 && frames[i - 1].game) {
            // Its tile may still be rising to its focus, but nothing of it is missing.
            EXPECT_LE(frame.top_share, settled.top_share + 0.02) << "the library comes back finished";
        }
    }
}

// The launcher comes back from a game at the size and place it had when the game was picked, ones the
// player gave it too, not at the game's: the window takes each size once, and the library is drawn at it.
TEST_F(LauncherModeEndToEnd, BackFromAGameTheLauncherHasTheSizeItHadBeforeIt) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    std::pair<int, int> back{0, 0};
    std::pair<int, int> place_before{-1, -1};
    std::pair<int, int> place_back{-1, -1};
    std::pair<int, int> drawn_back{0, 0};
    test::LauncherScript script;
    script.settle("the library")
        .act("the player makes the window larger and moves it aside",
             [](const LauncherPass& p) {
                 SDL_SetWindowSize(p.window, 1000, 640);
                 SDL_SetWindowPosition(p.window, 3, 5);
             })
        .settle("the library at its new size")
        .then("arrows to the tile, P plays it",
              [&](const LauncherPass& p) {
                  SDL_GetWindowPosition(p.window, &place_before.first, &place_before.second);
                  return play_first_game(p);
              })
        .until("back from the game", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .settle("the library drawn again")
        .act("Escape", [&](const LauncherPass& p) {
            SDL_GetWindowSize(p.window, &back.first, &back.second);
            SDL_GetWindowPosition(p.window, &place_back.first, &place_back.second);
            drawn_back = {p.document->width(), p.document->height()};
            input::key(SDLK_ESCAPE);
        });
    std::vector<std::function<bool(const test::FakeFrame&)>> games = {
        [this](const test::FakeFrame& frame) {
            if (frame.index < 3) return false;
            game_input_->push(test::input::quit());
            return true;
        },
    };
    WindowSizes sizes;
    EXPECT_EQ(run(script, std::move(games)), 0);
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(sizes.taken, (std::vector<std::pair<int, int>>{{1000, 640}, {800, 600}, {1000, 640}}));
    EXPECT_EQ(back, std::pair(1000, 640));
    EXPECT_EQ(drawn_back, std::pair(1000, 640));
    // The game's window was put about the launcher's centre; the launcher goes back to its own corner.
    EXPECT_EQ(place_back, place_before);
}

// Left in full screen for a game that plays in a window, the launcher comes back in full screen, as it
// was; F11 then gives the window the size it had before full screen.
TEST_F(LauncherModeEndToEnd, BackFromAGameTheLauncherLeftInFullScreenIsInFullScreen) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    const auto fullscreen = [](const LauncherPass& p) {
        return (SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    };
    std::pair<int, int> before{0, 0};
    std::pair<int, int> left{0, 0};
    test::LauncherScript script;
    script.settle("the library")
        .act("F11", [&](const LauncherPass& p) {
            SDL_GetWindowSize(p.window, &before.first, &before.second);
            input::key(SDLK_F11);
        })
        .until("in full screen", fullscreen)
        .settle("the library in full screen")
        .then("arrows to the tile, P plays it", [](const LauncherPass& p) { return play_first_game(p); })
        .until("back from the game", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .settle("the library drawn again")
        .then("in full screen again", [&](const LauncherPass& p) {
            EXPECT_TRUE(fullscreen(p));
            return true;
        })
        .act("F11", [](const LauncherPass&) { input::key(SDLK_F11); })
        .until("in a window", [](const LauncherPass& p) {
            return (SDL_GetWindowFlags(p.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        })
        .settle("the library in a window")
        .act("Escape", [&](const LauncherPass& p) {
            SDL_GetWindowSize(p.window, &left.first, &left.second);
            input::key(SDLK_ESCAPE);
        });
    std::vector<std::function<bool(const test::FakeFrame&)>> games = {
        [this](const test::FakeFrame& frame) {
            if (frame.index < 3) return false;
            game_input_->push(test::input::quit());
            return true;
        },
    };
    EXPECT_EQ(run(script, std::move(games)), 0);
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(left, before);
}

namespace two_demos {

// The games' input in a launcher session as a player gives it: events in the game's canvas on a clock of
// the test's own (nothing waits in real time), and before each pass of a game loop over its input a look
// by the test, which may queue what the player does next.
class PlayedInput final : public InputBackend {
  public:
    explicit PlayedInput(GraphicsBackend& graphics) : graphics_(graphics) {}

    std::function<void()> on_pass;

    void click(std::int32_t x, std::int32_t y) {
        graphics_.warp_mouse(x, y);
        events_.push_click(x, y);
    }
    // A key as SDL's input backend reports it: its id, and for a letter or the space bar what it types.
    void key(std::int32_t key, std::int32_t character = 0) {
        InputEvent down = test::input::key_down(key);
        down.character = character;
        events_.push({down, test::input::key_up(key)});
    }
    void letter(char letter) { key(Key::A + (letter - 'a'), letter); }
    void quit() { events_.push(test::input::quit()); }
    // Ctrl+F5: the pause menu.
    void ctrl_f5() { events_.push_ctrl_f5(); }
    // Each pass asks the next of `steps` whether it is done; `done` counts those that were.
    void follow(const std::vector<std::function<bool()>>& steps, std::size_t& done) {
        on_pass = [&steps, &done] {
            if (done < steps.size() && steps[done]()) ++done;
        };
    }

    bool poll(InputEvent* out) override {
        if (between_passes_) {
            between_passes_ = false;
            if (on_pass) on_pass();
        }
        if (events_.poll(out)) return true;
        between_passes_ = true;
        return false;
    }
    bool wait(int timeout_ms) override { return events_.wait(timeout_ms); }
    std::uint64_t ticks_ms() override { return events_.ticks_ms(); }

  private:
    GraphicsBackend& graphics_;
    test::ScriptedInputBackend events_;
    bool between_passes_ = true;
};

// A game's steps, one at a time: each is asked once per pass until it says it is done.
using Step = std::function<bool()>;

// The launcher's steps to a game: its tile, its page, its play button.
std::function<void(const LauncherPass&)> click_tile(const std::string& id) {
    return [id](const LauncherPass& p) {
        EXPECT_TRUE(input::click(p, (".tile[game-id=\"" + id + "\"]").c_str()));
    };
}
bool on_game_page(const LauncherPass& p) {
    return p.router->current() == "screen-game";
}
void click_play(const LauncherPass& p) {
    EXPECT_TRUE(input::click(p, "#btn-play"));
}

// A game started with the pointer and left with the keys, a controller or the pointer: the library comes
// back in the mode of that last press, with the game's tile in focus, its ring shown after a key or a
// controller's button (as P or Start plays it), none after a click. Where the pointer rests (reported as
// the window changes under it) lights nothing while the keys or a controller lead.
struct LeftBy {
    const char* name;
    std::int32_t mode;  // InputMode
};
void PrintTo(const LeftBy& way, std::ostream* out) {
    *out << way.name;
}

class LauncherAfterTheGameLeftBy : public LauncherModeEndToEnd, public testing::WithParamInterface<LeftBy> {};

TEST_P(LauncherAfterTheGameLeftBy, ShowsTheFocusOnlyWhenKeysOrAControllerLeft) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    const std::string id = library.entries[0].id;
    std::string focus_after;
    bool keys_after = false;
    bool pad_after = false;
    bool add_hovered = false;
    test::LauncherScript script;
    script.settle("the library")
        .act("click the tile", click_tile(id))
        .until("the game page", on_game_page)
        .act("click play", click_play)
        .until("the library after the game", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .settle("drawn")
        .act("the pointer resting on the add tile",
             [](const LauncherPass& p) {
                 const gui::UiRect r = p.document->get_element_by_id("tile-add")->rect();
                 SDL_Event rest{};
                 rest.type = SDL_MOUSEMOTION;
                 rest.motion.windowID = SDL_GetWindowID(p.window);
                 rest.motion.x = static_cast<Sint32>((r.left + r.right) * 0.5f / p.pixel_ratio);
                 rest.motion.y = static_cast<Sint32>((r.top + r.bottom) * 0.5f / p.pixel_ratio);
                 input::push(rest);
             })
        .settle("drawn again")
        .act("look, close the window", [&](const LauncherPass& p) {
            shot(std::string("launcher-mode-left-by-") + GetParam().name, p);
            add_hovered = p.document->get_element_by_id("tile-add")->is_hovered();
            const gui::UiElement* focused = p.document->focused();
            focus_after = focused != nullptr ? focused->attribute_or("game-id", "") : std::string();
            keys_after = p.document->body().has_class("input-keys");
            pad_after = p.document->body().has_class("input-pad");
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });

    const auto push_keys = [this](std::initializer_list<std::int32_t> keys) {
        for (const std::int32_t key : keys)
            game_input_->push({test::input::key_down(key), test::input::key_up(key)});
    };
    const std::int32_t mode = GetParam().mode;
    std::vector<std::function<bool(const test::FakeFrame&)>> game = {
        [&](const test::FakeFrame& frame) {
            if (frame.index < 1) return false;
            if (mode == gui::InputMode::pad) {
                push_pad({PadButton::Start});
            } else {
                game_input_->push_ctrl_f5();
            }
            return true;
        },
        [&](const test::FakeFrame& frame) {
            if (!frame.paused) return false;
            // "В лаунчер" is the third button.
            if (mode == gui::InputMode::pad) {
                push_pad({PadButton::DpadDown, PadButton::DpadDown, PadButton::A});
            } else if (mode == gui::InputMode::keys) {
                push_keys({Key::Down, Key::Down, Key::Return});
            } else {
                test::push_click(*game_input_, menu(frame), test::rect_of(menu(frame), "launcher"));
            }
            return true;
        },
    };
    EXPECT_EQ(run(script, std::move(game)), 0);
    EXPECT_EQ(record_.end, test::FakeGameEnd::leave);
    EXPECT_EQ(focus_after, id) << "the game's tile has the focus";
    EXPECT_EQ(keys_after, mode != gui::InputMode::mouse) << "the focus ring shows";
    EXPECT_EQ(pad_after, mode == gui::InputMode::pad) << "the hints name the controller's buttons";
    EXPECT_EQ(add_hovered, mode == gui::InputMode::mouse) << "the resting pointer lights the add tile";
}

INSTANTIATE_TEST_SUITE_P(Ways, LauncherAfterTheGameLeftBy,
                         testing::Values(LeftBy{"keys", gui::InputMode::keys},
                                         LeftBy{"pad", gui::InputMode::pad},
                                         LeftBy{"pointer", gui::InputMode::mouse}),
                         [](const testing::TestParamInfo<LeftBy>& info) {
                             return std::string(info.param.name);
                         });

// "Добавить демо-игры" pressed with the keys on the empty library: the button goes with the empty
// library, and the keys go on from a game added, its ring shown; Enter then opens that game's page instead
// of pressing the hidden button again. The writers beside the program write a fake game each.
TEST_F(LauncherModeEndToEnd, TheDemoGamesAddedByTheKeysLeaveTheFocusOnAGameShown) {
    const fs::path bin = root_ / "bin";
    for (const char* writer : {"velkoran-vrlenk-demo", "velkoran-tamrel-demo"}) {
        fs::create_directories(bin);
        std::ofstream(bin / writer) << "#!/bin/sh\necho run >> \"$0.runs\"\nmkdir -p \"$1\" && echo "
                                    << writer << " > \"$1/" << test::kFakeGameMarker << "\"\n";
        fs::permissions(bin / writer, fs::perms::owner_all);
    }
    program_ = bin / "velkoran";
    env_.push_back(std::make_unique<test::EnvGuard>("XDG_DATA_HOME", (root_ / "data").string()));
    test::LauncherScript script;
    script.settle("the empty library")
        .then("the keys to Добавить демо-игры, Enter",
              [](const LauncherPass& p) {
                  if (focused_id(p) != "empty-demos") {
                      input::key(SDLK_DOWN);
                      return false;
                  }
                  input::key(SDLK_RETURN);
                  return true;
              })
        .until("both demo games in the library",
               [](const LauncherPass& p) { return p.model->games.size() == 2; })
        .settle("drawn")
        .act("look, Enter",
             [&](const LauncherPass& p) {
                 shot("launcher-mode-demos-added", p);
                 const gui::UiElement* focused = p.document->focused();
                 ASSERT_NE(focused, nullptr);
                 EXPECT_TRUE(focused->has_class("tile") && focused->is_visible(true)) << focused->id();
                 EXPECT_TRUE(p.document->body().has_class("input-keys"));
                 input::key(SDLK_RETURN);
             })
        .until("the game page", on_game_page)
        .act("close the window", [](const LauncherPass&) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    EXPECT_EQ(run(script, {}), 0);
    for (const char* writer : {"velkoran-vrlenk-demo.runs", "velkoran-tamrel-demo.runs"})
        EXPECT_EQ(read_text(bin / writer), "run\n") << writer << " ran once";
}

// A controller alone through the launcher's screens: the D-pad to the tile, A to its page and B back, to
// the settings and a section on with RB, to the folder browser and out of it, Y into the search and B out.
// Wherever a button acts, the focus shows, on something shown.
TEST_F(LauncherModeEndToEnd, AControllerAloneWalksThePageTheSettingsAndTheBrowserWithTheFocusShown) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Поддельная игра", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    const std::string tile_id = library.entries[0].id;
    std::optional<test::VirtualPad> pad;
    if (const std::string why_not = plug_in_pad(pad); !pad) GTEST_SKIP() << why_not;
    // A button is pressed in one pass and let go in the next, so the launcher sees both.
    std::optional<SDL_GameControllerButton> held;
    const auto let_go = [&] {
        if (!held) return false;
        pad->button(*held, false);
        held.reset();
        return true;
    };
    const auto press = [&](SDL_GameControllerButton button) {
        pad->button(button, true);
        held = button;
    };
    // The D-pad until `id` has the focus: up from the tiles to the bar above them, then right along it.
    const auto walk_to = [&](const std::string& id) {
        return [&, id](const LauncherPass& p) {
            if (let_go()) return false;
            const gui::UiElement* focused = p.document->focused();
            if (focused != nullptr && focused->attribute_or("game-id", focused->id()) == id) return true;
            const bool on_tile = focused != nullptr && focused->has_class("tile");
            if (id == tile_id) {
                press(on_tile ? SDL_CONTROLLER_BUTTON_DPAD_LEFT : SDL_CONTROLLER_BUTTON_DPAD_DOWN);
            } else {
                press(on_tile ? SDL_CONTROLLER_BUTTON_DPAD_UP : SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
            }
            return false;
        };
    };
    const auto then_press = [&](SDL_GameControllerButton button) {
        return [&, button](const LauncherPass&) {
            if (let_go()) return false;
            press(button);
            return true;
        };
    };
    std::vector<std::string> unshown;
    const auto focus_shown = [&](const std::string& where) {
        return [&, where](const LauncherPass& p) {
            const gui::UiElement* focused = p.document->focused();
            // The rings are drawn while the body has the keys' class, which a controller's takes too.
            if (!p.document->body().has_class("input-pad") || !p.document->body().has_class("input-keys") ||
                focused == nullptr || !focused->is_visible(true))
                unshown.push_back(where + " (" + focused_id(p) + ")");
        };
    };
    // The buttons the hint bar names, in order: Start (the keys' P) only on a game's tile.
    const auto hints_are = [](std::string expected) {
        return [expected = std::move(expected)](const LauncherPass& p) {
            std::string keys;
            for (const gui::launcher::HintVM& hint : p.model->hints)
                if (hint.shown) keys += (keys.empty() ? "" : " ") + hint.key;
            return keys == expected;
        };
    };
    test::LauncherScript script(800);
    script.settle("the library")
        .then("the D-pad to the tile", walk_to(tile_id))
        .until("the tile's buttons, Start among them", hints_are("Крестовина A Start Y Back"))
        .then("A", then_press(SDL_CONTROLLER_BUTTON_A))
        .until("the game page", on_game_page)
        .settle("drawn")
        .act("the page's focus", focus_shown("the game page"))
        .then("B", then_press(SDL_CONTROLLER_BUTTON_B))
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .settle("drawn")
        .act("the library's focus", focus_shown("back on the library"))
        .then("the D-pad to the settings button", walk_to("btn-settings"))
        .until("a button's, without Start", hints_are("Крестовина A Y Back"))
        .then("A", then_press(SDL_CONTROLLER_BUTTON_A))
        .until("the settings", [](const LauncherPass& p) { return p.router->current() == "screen-settings"; })
        .settle("drawn")
        .act("the settings' focus", focus_shown("the settings"))
        .then("RB", then_press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER))
        .settle("the next section")
        .act("its focus", focus_shown("the next section"))
        .then("B until the library",
              [&](const LauncherPass& p) {
                  if (let_go()) return false;
                  if (p.router->current() == "screen-library") return true;
                  press(SDL_CONTROLLER_BUTTON_B);
                  return false;
              })
        .settle("drawn")
        .act("the library's focus", focus_shown("back from the settings"))
        .then("the D-pad to the add button", walk_to("btn-add"))
        .then("A", then_press(SDL_CONTROLLER_BUTTON_A))
        .until("the browser", [](const LauncherPass& p) { return browser_open(p); })
        .settle("drawn")
        .act("the browser's focus", focus_shown("the folder browser"))
        .then("B until the browser is closed, by way of its list",
              [&](const LauncherPass& p) {
                  if (let_go()) return false;
                  if (!browser_open(p)) return true;
                  focus_shown("the browser, going back")(p);
                  press(SDL_CONTROLLER_BUTTON_B);
                  return false;
              })
        .settle("drawn")
        .act("the library's focus", focus_shown("back from the browser"))
        .act("look, close the window", [&](const LauncherPass& p) {
            shot("launcher-mode-pad-walk", p);
            EXPECT_EQ(focused_id(p), "btn-add") << "the button that opened the browser";
            let_go();
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    EXPECT_EQ(run(script, {}), 0);
    pad.reset();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    EXPECT_EQ(record_.games, 0);
    EXPECT_TRUE(unshown.empty()) << testing::PrintToString(unshown);
}

// B backs out of a search as Esc does, on the tiles of its result too; with no search on the library it
// does nothing, and Back is the button that ends the program there (as Esc does), named so on the bar. In a
// search Back does nothing.
TEST_F(LauncherModeEndToEnd, ControllersBClearsASearchAndBackLeavesTheLibrary) {
    const GameLibrary library = test::make_library(
        {{std::string(test::kFakeEngineId), std::string(test::kFakeGameId), "Альфа", game_, ""}});
    fs::create_directories(ini_.parent_path());
    std::ofstream(ini_, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    std::optional<test::VirtualPad> pad;
    if (const std::string why_not = plug_in_pad(pad); !pad) GTEST_SKIP() << why_not;
    // A button pressed in one pass, let go in the next.
    bool held = false;
    const auto press = [&](SDL_GameControllerButton button) {
        return [&, button](const LauncherPass&) {
            if (held) {
                pad->button(button, false);
                held = false;
                return true;
            }
            pad->button(button, true);
            held = true;
            return false;
        };
    };
    const auto hint_for = [](const LauncherPass& p, const std::string& key) {
        for (const gui::launcher::HintVM& hint : p.model->hints)
            if (hint.shown && hint.key == key) return hint.label;
        return std::string();
    };
    test::LauncherScript script(600);
    script.settle("the library")
        .act("search with the keys, Enter to the result",
             [](const LauncherPass&) { input::search_and_enter("льф"); })
        .until("the result has the focus",
               [](const LauncherPass& p) { return p.model->query == "льф" && focused_id(p) != "search"; })
        .then("Back in the search", press(SDL_CONTROLLER_BUTTON_BACK))
        .settle("handled")
        .act("the search stays, Back unnamed",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.model->query, "льф");
                 EXPECT_EQ(p.router->current(), "screen-library");
                 EXPECT_EQ(hint_for(p, "Back"), "");
             })
        .then("B", press(SDL_CONTROLLER_BUTTON_B))
        .until("the search is gone", [](const LauncherPass& p) { return p.model->query.empty(); })
        .then("B on the library", press(SDL_CONTROLLER_BUTTON_B))
        .settle("drawn")
        .act("still the library, Back named as leaving",
             [&](const LauncherPass& p) {
                 EXPECT_EQ(p.router->current(), "screen-library");
                 EXPECT_TRUE(p.model->query.empty());
                 EXPECT_EQ(hint_for(p, "B"), "");
                 EXPECT_EQ(hint_for(p, "Back"), "Выход");
             })
        // The launcher ends as the button goes down: nothing is left to let it go for.
        .act("Back on the library", [&](const LauncherPass&) { pad->button(SDL_CONTROLLER_BUTTON_BACK, true); });
    EXPECT_EQ(run(script, {}), 0);
    pad.reset();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    EXPECT_EQ(record_.games, 0);
}

// The games' input in the player's hands for the session; the fake game's is gone.
PlayedInput& take_game_input(Backend& backend, test::ScriptedInputBackend*& fake_game_input) {
    auto input = std::make_unique<PlayedInput>(*backend.graphics);
    PlayedInput& played = *input;
    backend.input = std::move(input);
    fake_game_input = nullptr;
    return played;
}

// The settings file holding a library of these games; their ids, in order.
std::vector<std::string> write_library(const fs::path& ini, const std::vector<test::LibraryGame>& games) {
    const GameLibrary library = test::make_library(games);
    fs::create_directories(ini.parent_path());
    std::ofstream(ini, std::ios::binary) << test::library_ini_text(AppSettings{}, library);
    std::vector<std::string> ids;
    for (const GameLibrary::Entry& entry : library.entries)
        ids.push_back(entry.id);
    return ids;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::int32_t le32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

constexpr std::size_t kVrlenkSaveBytes = 22771;
constexpr std::size_t kVrlenkHeroLeft = 60 + 104;  // the hero's left edge in a slot file
// The save and load lists' first two rows on the second family's screen.
constexpr int kVrlenkRowX = 400;
constexpr int kVrlenkFirstRowY = 128;
constexpr int kVrlenkSecondRowY = 148;

}  // namespace two_demos

// Both families' demo games from the library, one after the other in one session, each as a player
// plays it: the first's scripts, in a confined script process of their own, save twice to one name and
// load the second save back; back in the launcher, the second family's game saves twice to one row, loads
// it and saves it again to another row; then the launcher closes. No file is left half-written, and the
// first game's script process went with it.
TEST_F(LauncherModeEndToEnd, BothDemoGamesOneAfterTheOtherEachSaveTwiceToOneNameAndLoadTheSecondSave) {
    using namespace two_demos;
    namespace tamrel_demo = test::tamrel_demo;
    const fs::path tamrel_game = root_ / "home" / "games" / "tamrel";
    const fs::path vrlenk_game = root_ / "home" / "games" / "vrlenk";
    std::string error;
    ASSERT_TRUE(tamrel_demo::write_demo_game(tamrel_game, &error)) << error;
    ASSERT_TRUE(test::vrlenk_demo::write_demo_game(vrlenk_game));
    const std::vector<std::string> ids =
        write_library(ini_, {{"tamrel_engine", "unknown", "Демо первой семьи", tamrel_game, ""},
                             {"gorvath_engine", "vorlenk1", "Демо второй семьи", vrlenk_game, ""}});
    const std::string& tamrel_id = ids[0];
    const std::string& vrlenk_id = ids[1];
    PlayedInput& played = take_game_input(backend_, game_input_);
    test::LogRecorder log;
    test::VrlenkLogCapture vrlenk_log;
    const auto logged = [&log](std::string_view text) { return log.find(LogLevel::Info, text) >= 0; };
    // What the first game's scripts printed, as the program writes it out.
    test::StdoutCapture output;
    const auto printed = [&output] { return output.text(); };
    const auto act = [](std::function<void()> action) -> Step {
        return [action] {
            action();
            return true;
        };
    };
    // Waits `ms` on the game's clock.
    const auto pause = [&played](std::uint64_t ms) -> Step {
        return [&played, ms, since = std::optional<std::uint64_t>()]() mutable {
            if (!since) since = played.ticks_ms();
            return played.ticks_ms() - *since >= ms;
        };
    };

    // The first family's game: the lamp lit, saved; put out, saved again over the first save; lit once
    // more; loaded: the lamp is as the second save left it (out), so the next click lights it.
    const fs::path tamrel_save = tamrel_game / tamrel_demo::kSaveName;
    std::vector<std::uint8_t> tamrel_first_save;
    std::vector<std::uint8_t> tamrel_second_save;
    ino_t tamrel_first_inode = 0;
    std::vector<pid_t> first_game_processes;
    int confined_in_first_game = -1;
    int confined_in_second_game = -1;
    // Script processes running under a filter: the game's (one started ahead for a game to come holds
    // no game and is not yet confined).
    const auto confined = [] {
        std::vector<pid_t> found = test::script_processes();
        std::erase_if(found, [](pid_t pid) { return !test::runs_filtered(pid); });
        return found;
    };
    // Each game's window is titled with the game's title in the library.
    std::string first_title;
    std::string second_title;
    const auto window_title = [] {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        return std::string(window != nullptr ? SDL_GetWindowTitle(window) : "");
    };
    const auto lamp = [&played] { played.click(tamrel_demo::kLampX, tamrel_demo::kLampY); };
    std::vector<Step> steps = {
        [&] {
            if (!logged("SceneHost: Start() for level 'level1'")) return false;
            first_game_processes = confined();
            confined_in_first_game = static_cast<int>(first_game_processes.size());
            first_title = window_title();
            return true;
        },
        act(lamp),
        [&] { return count_of(printed(), "demo: lamp 1") == 1; },
        act([&] { played.letter('s'); }),
        [&] {
            if (count_of(printed(), "demo: saved") < 1) return false;
            tamrel_first_save = file_bytes(tamrel_save);
            tamrel_first_inode = inode_of(tamrel_save);
            return true;
        },
        act(lamp),
        [&] { return count_of(printed(), "demo: lamp 0") == 1; },
        act([&] { played.letter('s'); }),
        [&] {
            if (count_of(printed(), "demo: saved") < 2) return false;
            tamrel_second_save = file_bytes(tamrel_save);
            EXPECT_NE(inode_of(tamrel_save), tamrel_first_inode) << "the second save took the first's place";
            return true;
        },
        act(lamp),
        [&] { return count_of(printed(), "demo: lamp 1") == 2; },
        act([&] { played.letter('l'); }),
        [&] { return count_of(printed(), "demo: loaded") == 1; },
        pause(500),
        act([&] { shot("launcher-mode-14-first-game-loaded", 800, 600); }),
        act(lamp),
        [&] {
            const std::string text = printed();
            if (count_of(text, "demo: lamp 1") < 3 && count_of(text, "demo: lamp 0") < 2) return false;
            EXPECT_EQ(count_of(text, "demo: lamp 1"), 3u) << "the lamp was out as saved second\n" << text;
            return true;
        },
        act([&] { played.key(Key::Escape, 27); }),
        [&] { return logged("SceneHost: Start() for level 'Menu'"); },
        act([&] { played.click(tamrel_demo::kExitX, tamrel_demo::kExitY); }),
    };
    // The second family's game: past the intro, saved in the first row; walked, saved there again; walked
    // back, the first row loaded and saved in the second row: the hero of the second save.
    const fs::path slot0 = vrlenk_game / "VRLENK.SA0";
    const fs::path slot1 = vrlenk_game / "VRLENK.SA1";
    std::vector<std::uint8_t> vrlenk_first_save;
    std::vector<std::uint8_t> vrlenk_second_save;
    ino_t vrlenk_first_inode = 0;
    const auto pick_row = [&](std::int32_t key, int row_y) {
        return std::vector<Step>{act([&played, key] { played.key(key); }), pause(600),
                                 act([&played, row_y] { played.click(kVrlenkRowX, row_y); })};
    };
    const std::vector<std::vector<Step>> vrlenk_steps = {
        {[&] {
             if (!logged("GorvathGameEngine::run: initialized")) return false;
             const std::vector<pid_t> running = test::script_processes();
             for (const pid_t pid : first_game_processes)
                 EXPECT_EQ(std::count(running.begin(), running.end(), pid), 0)
                     << "the first game's went with it";
             confined_in_second_game = static_cast<int>(confined().size());
             second_title = window_title();
             return true;
         },
         act([&] { played.key(Key::Space, ' '); }),
         [&] { return vrlenk_log.contains("[info] scene 1_1: RES catalog"); }, pause(1000)},
        pick_row(Key::F1 + 1, kVrlenkFirstRowY),
        {[&] {
             if (disk::file_size(slot0) != kVrlenkSaveBytes) return false;
             vrlenk_first_save = file_bytes(slot0);
             vrlenk_first_inode = inode_of(slot0);
             return true;
         },
         pause(600), act([&] { played.click(150, 540); }), pause(6000)},
        pick_row(Key::F1 + 1, kVrlenkFirstRowY),
        {[&] {
             if (inode_of(slot0) == vrlenk_first_inode) return false;
             vrlenk_second_save = file_bytes(slot0);
             return true;
         },
         pause(600), act([&] { played.click(650, 540); }), pause(6000)},
        pick_row(Key::F1 + 2, kVrlenkFirstRowY),
        {pause(1500)},
        pick_row(Key::F1 + 1, kVrlenkSecondRowY),
        {[&] { return disk::file_size(slot1) == kVrlenkSaveBytes; }, pause(600), act([&] {
             shot("launcher-mode-15-second-game-loaded", 800, 600);
             played.quit();
         })},
    };
    for (const std::vector<Step>& part : vrlenk_steps)
        steps.insert(steps.end(), part.begin(), part.end());
    std::size_t step = 0;
    played.follow(steps, step);
    test::LauncherScript script(600);
    script
        .until("the library of both games", [](const LauncherPass& p) { return p.model->games.size() == 2; })
        .settle("drawn")
        .act("open the first family's game", click_tile(tamrel_id))
        .until("its page", on_game_page)
        .act("play it", click_play)
        .until("the launcher after it", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .act("open the second family's game", click_tile(vrlenk_id))
        .until("its page", on_game_page)
        .act("play it", click_play)
        .until("the launcher after it", [this](const LauncherPass&) { return launcher_runs_ == 3; })
        .settle("drawn")
        .act("look, Escape", [&](const LauncherPass& p) {
            shot("launcher-mode-13-after-both-demos", p);
            input::key(SDLK_ESCAPE);
        });
    EXPECT_EQ(run(script, {}), 0);
    EXPECT_EQ(step, steps.size()) << "the games were played up to step " << step << "\n" << log.dump();
    EXPECT_EQ(first_title, "Velkoran v0.4.0 - Демо первой семьи - " + tamrel_game.string());
    EXPECT_EQ(second_title, "Velkoran v0.4.0 - Демо второй семьи - " + vrlenk_game.string()) << "one form";

    // The first game's scripts ran in one confined process (where the kernel offers a system-call
    // filter), which went with the game.
    if (test::process_status_field(::getpid(), "Seccomp")) {
        EXPECT_EQ(confined_in_first_game, 1);
        EXPECT_EQ(confined_in_second_game, 0);
    }
    EXPECT_EQ(log.find(LogLevel::Error, "engine.Save("), -1) << log.dump();
    ASSERT_FALSE(tamrel_first_save.empty());
    ASSERT_FALSE(tamrel_second_save.empty());
    EXPECT_TRUE(tamrel_first_save != tamrel_second_save);
    EXPECT_EQ(file_bytes(tamrel_save), tamrel_second_save);

    // The second game's rows: the second save replaced the first, and the game loaded from it is its hero.
    const std::vector<std::uint8_t> resaved = file_bytes(slot1);
    ASSERT_EQ(vrlenk_first_save.size(), kVrlenkSaveBytes);
    ASSERT_EQ(vrlenk_second_save.size(), kVrlenkSaveBytes);
    ASSERT_EQ(resaved.size(), kVrlenkSaveBytes);
    EXPECT_NE(le32_at(vrlenk_second_save, kVrlenkHeroLeft), le32_at(vrlenk_first_save, kVrlenkHeroLeft));
    EXPECT_EQ(le32_at(resaved, kVrlenkHeroLeft), le32_at(vrlenk_second_save, kVrlenkHeroLeft));
    EXPECT_FALSE(vrlenk_log.contains("[error] save:")) << vrlenk_log.text();
    for (const fs::path& folder : {tamrel_game, vrlenk_game}) {
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// A game whose code crashes its script process or runs it out of memory ends alone: the library comes back
// with a toast naming what happened to the game's scripts, the game's tile in focus. One whose code holds
// its process in native code keeps the game waiting until the player leaves: F12 then ends it, and the
// library comes back. One whose code reaches for what is not its own gets nothing and
// plays on until F12. Either way the next game of the session, the first family's demo, starts and plays:
// its lamp is lit by a click.
class LauncherScriptProcessEnd : public LauncherModeEndToEnd,
                                 public testing::WithParamInterface<test::ScriptProcessEnd> {};

TEST_P(LauncherScriptProcessEnd, EndsOnlyItsGameAndTheNextGameStartsAndPlays) {
    using namespace two_demos;
    namespace tamrel_demo = test::tamrel_demo;
    using Ends = test::ScriptProcessEnd::Ends;
    const test::ScriptProcessEnd& end = GetParam();
    const test::EnvGuard memory("TAMREL_SCRIPT_MEMORY_MB", std::string(end.memory_mb));
    const test::EnvGuard writes("TAMREL_SCRIPT_WRITES_MB", std::string(end.writes_mb));
    const fs::path failing = root_ / "home" / "games" / "failing";
    const fs::path next = root_ / "home" / "games" / "next";
    std::string error;
    ASSERT_TRUE(test::write_script_process_end_game(failing, end, &error)) << error;
    ASSERT_TRUE(tamrel_demo::write_demo_game(next, &error)) << error;
    const std::vector<std::string> ids =
        write_library(ini_, {{"tamrel_engine", "unknown", "Сбойная игра", failing, ""},
                             {"tamrel_engine", "unknown", "Следующая игра", next, ""}});
    const std::string& failing_id = ids[0];
    const std::string& next_id = ids[1];
    PlayedInput& played = take_game_input(backend_, game_input_);
    test::LogRecorder log;
    test::StdoutCapture output;
    const auto printed = [&output] { return output.text(); };
    const auto level_starts = [&log] {
        int starts = 0;
        for (const auto& entry : log.entries())
            starts += entry.text.starts_with("SceneHost: Start() for level 'level1'") ? 1 : 0;
        return starts;
    };
    // The time a leave takes is the benchmark's (bench/leave_bench.cpp): here the game is left, and the
    // library comes back, however busy the machine.
    bool left = false;
    std::vector<Step> steps;
    if (end.ends != Ends::Itself) {
        // The player leaves the game its code holds, or the game that played on.
        steps.push_back([&] {
            if (end.ends == Ends::KeptWaiting
                    ? log.count_starting_with(LogLevel::Warning,
                                              "ScriptThreadSync: script 'level1.Click_Clock' has kept "
                                              "the game waiting") == 0
                    : printed().find(test::kScriptProcessEndAfter) == std::string::npos)
                return false;
            left = true;
            played.key(Key::F12);
            return true;
        });
    }
    // The next game: its room, its lamp lit by a click, then its menu's exit.
    steps.push_back([&] { return level_starts() == 2; });
    steps.push_back([&] {
        played.click(tamrel_demo::kLampX, tamrel_demo::kLampY);
        return true;
    });
    steps.push_back([&] { return printed().find("demo: lamp 1") != std::string::npos; });
    steps.push_back([&] {
        played.key(Key::Escape, 27);
        return true;
    });
    steps.push_back([&] { return log.find(LogLevel::Info, "SceneHost: Start() for level 'Menu'") >= 0; });
    steps.push_back([&] {
        played.click(tamrel_demo::kExitX, tamrel_demo::kExitY);
        return true;
    });
    std::size_t step = 0;
    played.follow(steps, step);
    const std::string toast_start = "Не удалось запустить «Сбойная игра»: ";
    const auto failing_toast = [&](const LauncherPass& p) {
        return std::find_if(p.model->toasts.begin(), p.model->toasts.end(),
                            [&](const auto& toast) { return toast.text.starts_with(toast_start); });
    };
    test::LauncherScript script(3000);
    script
        .until("the library of both games", [](const LauncherPass& p) { return p.model->games.size() == 2; })
        .settle("drawn")
        .act("open the failing game", click_tile(failing_id))
        .until("its page", on_game_page)
        .act("play it", click_play)
        .until("the launcher after it", [this](const LauncherPass&) { return launcher_runs_ == 2; })
        .until("the library", [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
        .settle("drawn")
        .act("look at the toast, open the next game",
             [&](const LauncherPass& p) {
                 shot(std::string("launcher-mode-16-script-process-") + end.name, p);
                 const auto toast = failing_toast(p);
                 if (end.ends == Ends::Itself) {
                     ASSERT_NE(toast, p.model->toasts.end()) << "a toast names what happened";
                     EXPECT_NE(toast->text.find(end.told), std::string::npos) << toast->text;
                     EXPECT_EQ(toast->kind, "error");
                     const gui::UiElement* focused = p.document->focused();
                     EXPECT_EQ(focused != nullptr ? focused->attribute_or("game-id") : std::string(),
                               failing_id);
                 } else {
                     EXPECT_EQ(toast, p.model->toasts.end()) << "leaving a game is no failure";
                 }
                 EXPECT_TRUE(input::click(p, (".tile[game-id=\"" + next_id + "\"]").c_str()));
             })
        .until("its page", on_game_page)
        .act("play it", click_play)
        .until("the launcher after it", [this](const LauncherPass&) { return launcher_runs_ == 3; })
        .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); });
    EXPECT_EQ(run(script, {}), 0);
    EXPECT_EQ(step, steps.size()) << "the games were played up to step " << step << "\n" << log.dump();
    const std::string text = printed();
    EXPECT_NE(text.find(test::kScriptProcessEndGo), std::string::npos) << "the failing game's code ran";
    EXPECT_EQ(text.find(test::kScriptProcessEndAfter) != std::string::npos, end.ends == Ends::GoesOn) << text;
    EXPECT_EQ(text.find(test::kScriptProcessEndGotOut), std::string::npos) << text;
    EXPECT_EQ(text.find(test::kScriptProcessEndFailed), std::string::npos) << text << log.dump();
    EXPECT_EQ(std::getenv(test::kScriptProcessEndVariable), nullptr)
        << "the program's environment is its own";
    std::vector<std::string> errors;
    for (const auto& entry : log.entries())
        if (entry.level == LogLevel::Error) errors.push_back(entry.text);
    if (end.ends == Ends::Itself) {
        EXPECT_EQ(errors,
                  (std::vector<std::string>{
                      std::string("PythonScriptHost: the game's scripts ended: their process ") + end.what}))
            << log.dump();
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{}) << log.dump();
        EXPECT_TRUE(left) << "the player did not leave the game\n" << log.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherScriptProcessEnd, testing::ValuesIn(test::kScriptProcessEnds),
                         [](const testing::TestParamInfo<test::ScriptProcessEnd>& info) {
                             return std::string(info.param.name);
                         });

// The first family's demo from the library, its room's clock taking the player to the meadow, whose picture
// the disk takes a minute to read (a drive spinning up that never gets there): while the meadow's level
// waits for it in LoadBack, F12, or the pause menu (Ctrl+F5) and its "В лаунчер" chosen by its keys, ends
// only the game: the read is given up, the library comes back, and the log says the game waited for a slow
// read. Run by the app_slow_disk tests, with the slow disk preloaded into the test program.
class LauncherOnASlowDisk : public LauncherModeEndToEnd, public testing::WithParamInterface<const char*> {
  protected:
    // The way out the test's parameter names: F12, or the pause menu (Ctrl+F5) and its "В лаунчер" chosen
    // by its keys (it opens on "Продолжить"; Down twice to "В лаунчер", Enter).
    void leave(two_demos::PlayedInput& played) const {
        if (std::string(GetParam()) == "f12") {
            played.key(Key::F12);
            return;
        }
        played.ctrl_f5();
        for (const std::int32_t key : {Key::Down, Key::Down, Key::Return})
            played.key(key);
    }

    // The game of the library id `id` played from its tile, until the library is back and Escape ends the
    // program; the program's exit status.
    int play_from_the_library(const std::string& id) {
        using namespace two_demos;
        test::LauncherScript script(3000);
        script.until("the library", [](const LauncherPass& p) { return p.model->games.size() == 1; })
            .settle("drawn")
            .act("open the game", click_tile(id))
            .until("its page", on_game_page)
            .act("play it", click_play)
            .until("the launcher after it", [this](const LauncherPass&) { return launcher_runs_ == 2; })
            .until("the library again",
                   [](const LauncherPass& p) { return p.router->current() == "screen-library"; })
            .act("Escape", [](const LauncherPass&) { input::key(SDLK_ESCAPE); });
        return run(script, {});
    }
};

TEST_P(LauncherOnASlowDisk, LeavingWhileAnEngineCallWaitsForTheDiskEndsOnlyTheGame) {
    using namespace two_demos;
    const fs::path game = root_ / "home" / "games" / "meadow";
    std::string error;
    ASSERT_TRUE(test::write_demo_going_to_the_meadow(game, &error)) << error;
    const test::SlowDisk disk = test::slow_meadow(game, 60000, root_ / "disk.txt");
    if (!test::put_slow_disk_under_this_process(disk))
        GTEST_SKIP() << "no slow disk preloaded (the app_slow_disk tests run this with one)";
    const std::vector<std::string> ids = write_library(ini_, {{"tamrel_engine", "unknown", "Луг", game, ""}});
    PlayedInput& played = take_game_input(backend_, game_input_);
    test::LogRecorder log;
    std::vector<Step> steps = {[&] {
        if (log.find(LogLevel::Warning, "it waits for a slow read of the game's files") < 0) return false;
        leave(played);
        return true;
    }};
    std::size_t step = 0;
    played.follow(steps, step);
    EXPECT_EQ(play_from_the_library(ids[0]), 0);
    EXPECT_EQ(step, steps.size()) << "the game did not wait for the disk\n" << log.dump();
    EXPECT_EQ(log.count_starting_with(LogLevel::Error, ""), 0) << log.dump();
    // The meadow's wait is told as a slow read, never as a loop. (The room's own start may keep the game
    // waiting past the notice on a busy machine, and be asked about: that is no fault.)
    for (const test::LogRecorder::Entry& entry : log.entries()) {
        if (entry.level == LogLevel::Warning && entry.text.find("'level2.") != std::string::npos) {
            EXPECT_EQ(entry.text.find("stuck in a loop"), std::string::npos) << entry.text;
        }
    }
    EXPECT_TRUE(log.contains(LogLevel::Info, "LoadBack: Pics\\meadow.tif not read: the game is being left"))
        << log.dump();
    EXPECT_EQ(test::count_starting_with(test::slow_disk_lines(disk.log), "wait meadow.tif"), 1u)
        << "the picture was read again";
}

// The same game left as it starts, at the first of its window's passes or a few passes on (while its
// start still runs, or at its first frames, as a busy machine has it): the way out ends only the game
// there too, whether or not the meadow's read has begun, and the library comes back.
TEST_P(LauncherOnASlowDisk, LeavingAsTheGameStartsEndsOnlyTheGame) {
    using namespace two_demos;
    for (const int pass : {1, 3, 12}) {
        SCOPED_TRACE(testing::Message() << "left at pass " << pass);
        const fs::path game = root_ / "home" / "games" / ("meadow" + std::to_string(pass));
        std::string error;
        ASSERT_TRUE(test::write_demo_going_to_the_meadow(game, &error)) << error;
        const test::SlowDisk disk =
            test::slow_meadow(game, 60000, root_ / ("disk" + std::to_string(pass) + ".txt"));
        if (!test::put_slow_disk_under_this_process(disk))
            GTEST_SKIP() << "no slow disk preloaded (the app_slow_disk tests run this with one)";
        const std::vector<std::string> ids =
            write_library(ini_, {{"tamrel_engine", "unknown", "Луг", game, ""}});
        PlayedInput& played = take_game_input(backend_, game_input_);
        test::LogRecorder log;
        int passes = 0;
        std::vector<Step> steps = {[&] {
            if (++passes < pass) return false;
            leave(played);
            return true;
        }};
        std::size_t step = 0;
        played.follow(steps, step);
        launcher_runs_ = 0;
        EXPECT_EQ(play_from_the_library(ids[0]), 0);
        EXPECT_EQ(step, steps.size()) << "the game was not played";
        EXPECT_EQ(log.count_starting_with(LogLevel::Error, ""), 0) << log.dump();
        EXPECT_LE(test::count_starting_with(test::slow_disk_lines(disk.log), "wait meadow.tif"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LauncherOnASlowDisk, testing::Values("f12", "pause_menu"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// --- Playing both families' demo games with a game controller -----------------------------------------

namespace by_pad {

// The games' input as the program has it, SDL's, with the test's look before each pass of a game loop over
// its events.
class WatchedInput final : public InputBackend {
  public:
    explicit WatchedInput(std::unique_ptr<InputBackend> real) : real_(std::move(real)) {}

    std::function<void()> on_pass;

    bool poll(InputEvent* out) override {
        if (between_passes_) {
            between_passes_ = false;
            if (on_pass) on_pass();
        }
        if (real_->poll(out)) return true;
        between_passes_ = true;
        return false;
    }
    bool wait(int timeout_ms) override { return real_->wait(timeout_ms); }
    std::uint64_t ticks_ms() override { return real_->ticks_ms(); }
    void set_pad_settings(const PadSettings& settings) override {
        real_->set_pad_settings(settings);
        InputBackend::set_pad_settings(settings);
    }

  private:
    std::unique_ptr<InputBackend> real_;
    bool between_passes_ = true;
};

struct Point {
    int x = 0;
    int y = 0;
};

constexpr int kGameWidth = 800;
constexpr int kGameHeight = 600;

// The last game frame the program showed, read on its way to the window.
struct GameFrame {
    std::vector<std::uint32_t> pixels;
    int number = 0;  // frames read so far

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * kGameWidth + static_cast<std::size_t>(x)];
    }
};

// The box around the pixels `is` picks; empty (right < left) when there are none.
struct Box {
    int left = kGameWidth, top = kGameHeight, right = -1, bottom = -1;
    int count = 0;
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

template <typename Is>
Box box_of(const GameFrame& frame, Is is, int top = 0, int bottom = kGameHeight - 1) {
    Box box;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < kGameWidth; ++x) {
            if (!is(frame.at(x, y))) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
            ++box.count;
        }
    }
    return box;
}

bool near_rgb(std::uint32_t argb, int r, int g, int b, int tolerance) {
    return std::abs(static_cast<int>((argb >> 16) & 0xff) - r) <= tolerance &&
           std::abs(static_cast<int>((argb >> 8) & 0xff) - g) <= tolerance &&
           std::abs(static_cast<int>(argb & 0xff) - b) <= tolerance;
}

// The pointer where a family's game draws it: the first place whose pixels have the arrow's shape, a
// wedge of `fill` widening by `slope` per row with `edge` (or anything but the fill) on both sides.
std::optional<Point> arrow_of(const GameFrame& frame, bool (*fill)(std::uint32_t),
                              bool (*edge)(std::uint32_t), int rows, double slope, Point hot) {
    if (frame.pixels.empty()) return std::nullopt;
    for (int y = 0; y + rows < kGameHeight; ++y) {
        for (int x = 1; x + static_cast<int>(rows * slope) + 2 < kGameWidth; ++x) {
            bool arrow = true;
            for (int row = 0; row < rows && arrow; row += 2) {
                const int last = x + static_cast<int>(row * slope);
                arrow = edge(frame.at(x - 1, y + row)) && edge(frame.at(last + 1, y + row));
                for (int at = x; at <= last && arrow; ++at)
                    arrow = fill(frame.at(at, y + row));
            }
            if (arrow) return Point{x + hot.x, y + hot.y};
        }
    }
    return std::nullopt;
}

bool near_white(std::uint32_t c) {
    return near_rgb(c, 252, 252, 252, 8);
}
bool not_white(std::uint32_t c) {
    return !near_white(c);
}

// The first family's demo: a white arrow drawn from the top-left corner of a 32-pixel square whose middle
// is the pointer's place.
std::optional<Point> tamrel_pointer(const GameFrame& frame) {
    if (auto arrow = arrow_of(frame, near_white, not_white, 14, 2.0 / 3.0, {16, 16})) return arrow;
    // Over what can be clicked, a hand: its palm's top row, 18 pixels wide, 14 rows down the square.
    if (frame.pixels.empty()) return std::nullopt;
    const auto skin = [&frame](int x, int y) { return near_rgb(frame.at(x, y), 250, 220, 180, 6); };
    for (int y = 0; y < kGameHeight; ++y) {
        for (int x = 1; x + 18 < kGameWidth; ++x) {
            if (skin(x - 1, y) || skin(x + 18, y)) continue;
            bool palm = true;
            for (int at = x; at < x + 18 && palm; ++at)
                palm = skin(at, y);
            if (palm) return Point{x + 8, y};
        }
    }
    return std::nullopt;
}

// The second family's demo: a white arrow in a dark outline, its tip (the place) a dark pixel above the
// white.
std::optional<Point> vrlenk_pointer(const GameFrame& frame) {
    const auto dark = [](std::uint32_t c) { return near_rgb(c, 20, 20, 24, 20); };
    if (auto found = arrow_of(frame, near_white, dark, 12, 1.0, {-1, -1})) return found;
    // While the game is busy, a small red square: its face 9 pixels wide inside a light and a dark edge,
    // its top-left corner the place.
    if (frame.pixels.empty()) return std::nullopt;
    const auto face = [&frame](int x, int y) { return near_rgb(frame.at(x, y), 148, 24, 24, 14); };
    for (int y = 2; y + 9 < kGameHeight; ++y) {
        for (int x = 2; x + 10 < kGameWidth; ++x) {
            if (face(x - 1, y) || face(x + 9, y) || face(x, y - 1)) continue;
            bool square = true;
            for (int row = 0; row < 9 && square; row += 8)
                for (int at = x; at < x + 9 && square; ++at)
                    square = face(at, y + row);
            if (square) return Point{x - 2, y - 2};
        }
    }
    return std::nullopt;
}

// The hero's coat and the bell's brass in the second family's demo.
bool vrlenk_coat(std::uint32_t c) {
    return near_rgb(c, 60, 90, 150, 9);
}
bool vrlenk_brass(std::uint32_t c) {
    const int r = static_cast<int>((c >> 16) & 0xff);
    return r > 240 && near_rgb(c, r, 236, 150, 9);
}

double brightness(const GameFrame& frame) {
    double sum = 0.0;
    for (const std::uint32_t c : frame.pixels)
        sum += ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff);
    return frame.pixels.empty() ? 0.0 : sum / static_cast<double>(frame.pixels.size());
}

// A step of the player's, asked at each pass of the game's loop until it says it is done.
struct PadStep {
    std::string name;
    std::function<bool()> done;
};

}  // namespace by_pad

// A controller in the player's hands for a whole session of the program: SDL's virtual controller walks
// the library to a family's demo game and starts it; in the game, SDL's input backend as the program has
// it. The game is looked at through the frames it shows.
class PlayedByPad : public LauncherModeEndToEnd {
  protected:
    using Step = by_pad::PadStep;
    using Point = by_pad::Point;

    void SetUp() override {
        LauncherModeEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // SDL drops a controller's input while none of the program's windows has the focus, as the
        // offscreen driver's never does.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            GTEST_SKIP() << "no game controllers: " << SDL_GetError();
        controllers_up_ = true;
        pad_ = std::make_unique<test::VirtualPad>("Первый контроллер");
        if (!pad_->plugged_in()) GTEST_SKIP() << "no virtual controller: " << SDL_GetError();
        auto watched = std::make_unique<by_pad::WatchedInput>(
            std::make_unique<SdlInputBackend>(backend_.graphics.get(), backend_.pads.get()));
        input_ = watched.get();
        backend_.input = std::move(watched);
        game_input_ = nullptr;
        shown_frames::look = [this](SDL_Window* window) {
            int width = 0;
            int height = 0;
            SDL_GL_GetDrawableSize(window, &width, &height);
            if (width != by_pad::kGameWidth || height != by_pad::kGameHeight) return;
            frame_.pixels = test::read_drawable(width, height);
            ++frame_.number;
        };
    }

    void TearDown() override {
        shown_frames::look = nullptr;
        second_pad_.reset();
        pad_.reset();
        if (controllers_up_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        LauncherModeEndToEnd::TearDown();
    }

    // The library holds the one game; the D-pad walks to its tile and Start plays it. In the game the steps
    // run one by one; a step that does not come in a minute fails the test and ends the program.
    void play(const std::string& engine_id, const std::string& game_id, const fs::path& game,
              std::vector<Step> steps) {
        const std::vector<std::string> ids =
            two_demos::write_library(ini_, {{engine_id, game_id, "Демо", game, ""}});
        steps_ = std::move(steps);
        input_->on_pass = [this] { follow(); };
        test::LauncherScript script;
        script.settle("the library")
            .then("the D-pad to the tile",
                  [&](const LauncherPass& p) {
                      const gui::UiElement* focused = p.document->focused();
                      if (!tapping_ && focused != nullptr && focused->attribute_or("game-id", "") == ids[0])
                          return true;
                      tap(focused != nullptr && focused->has_class("tile") ? SDL_CONTROLLER_BUTTON_DPAD_LEFT
                                                                           : SDL_CONTROLLER_BUTTON_DPAD_DOWN);
                      return false;
                  })
            .then("Start", [&](const LauncherPass&) { return tap(SDL_CONTROLLER_BUTTON_START); });
        StopSignal::reset_for_testing();
        EXPECT_EQ(run(script, {}), 0);
        StopSignal::reset_for_testing();
        EXPECT_EQ(step_, steps_.size()) << "the game's steps stopped at \"" << current_name() << "\"";
    }

    std::string current_name() const { return step_ < steps_.size() ? steps_[step_].name : std::string(); }

    void follow() {
        ++passes_;
        if (step_ >= steps_.size() || gave_up_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!step_started_) step_started_ = now;
        if (steps_[step_].done()) {
            if (test::review_shots_asked() && !frame_.pixels.empty()) {
                EXPECT_TRUE(test::write_review_shot(
                    fs::path(VELKORAN_LAUNCHER_MODE_SHOTS_DIR) /
                        ("pad-" + family_ + "-" + std::to_string(step_) + ".png"),
                    test::rgba_from_words(by_pad::kGameWidth, by_pad::kGameHeight, frame_.pixels)));
            }
            ++step_;
            step_started_.reset();
            return;
        }
        if (now - *step_started_ > std::chrono::seconds(60)) {
            gave_up_ = true;
            ADD_FAILURE() << "no end to the step \"" << current_name() << "\" within a minute; " << seen_;
            if (!frame_.pixels.empty())
                test::write_png(
                    fs::path(VELKORAN_LAUNCHER_MODE_SHOTS_DIR) / ("pad-" + family_ + "-failed.png"),
                    test::rgba_from_words(by_pad::kGameWidth, by_pad::kGameHeight, frame_.pixels));
            ::raise(SIGTERM);  // ends the game and then the program
        }
    }

    // A button pressed in one call and let go in the next, so that SDL reports both: true once let go.
    bool tap(SDL_GameControllerButton button, test::VirtualPad* pad = nullptr) {
        test::VirtualPad& on = pad != nullptr ? *pad : *pad_;
        if (tapping_) {
            on.button(button, false);
            tapping_ = false;
            return true;
        }
        on.button(button, true);
        tapping_ = true;
        return false;
    }
    Step tap_step(std::string name, SDL_GameControllerButton button, test::VirtualPad** pad = nullptr) {
        return {std::move(name),
                [this, button, pad] { return tap(button, pad != nullptr ? *pad : nullptr); }};
    }
    Step act(std::string name, std::function<void()> action) {
        return {std::move(name), [action] {
                    action();
                    return true;
                }};
    }
    // Lets `count` passes of the game's loop go by (a still picture is not shown again: no frame comes).
    Step passes(std::string name, int count) {
        return {std::move(name), [this, count, until = std::optional<int>()]() mutable {
                    if (!until) until = passes_ + count;
                    return passes_ >= *until;
                }};
    }

    // The left stick moves the pointer until it rests within `near_px` of the target, pushed towards it
    // the less the nearer it is, as a player aims; the pointer is found in each new frame by its look.
    Step steer(std::string name, std::function<std::optional<Point>()> target, int near_px,
               test::VirtualPad** pad = nullptr) {
        return {std::move(name), [this, target, near_px, pad, seen = -1]() mutable {
                    test::VirtualPad& on = pad != nullptr ? **pad : *pad_;
                    if (frame_.number == seen) return false;
                    seen = frame_.number;
                    const std::optional<Point> to = target();
                    const std::optional<Point> at = find_pointer_(frame_);
                    if (!to || !at) {
                        on.left_stick(0, 0);
                        // A pointer the player cannot see is shown by a touch of the D-pad, which steps it
                        // by a pixel.
                        if (!at && frame_.number % 8 == 0) on.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
                        if (!at && frame_.number % 8 == 4) on.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
                        return false;
                    }
                    on.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
                    seen_ = "pointer at " + std::to_string(at->x) + "," + std::to_string(at->y) +
                            ", target " + std::to_string(to->x) + "," + std::to_string(to->y);
                    const double dx = to->x - at->x;
                    const double dy = to->y - at->y;
                    const double distance = std::hypot(dx, dy);
                    if (distance <= near_px) {
                        on.left_stick(0, 0);
                        return true;
                    }
                    const double push = std::clamp(distance / 250.0, 0.4, 1.0) * 32767.0;
                    on.left_stick(static_cast<std::int16_t>(push * dx / distance),
                                  static_cast<std::int16_t>(push * dy / distance));
                    return false;
                }};
    }
    Step steer_to(std::string name, Point target, int near_px, test::VirtualPad** pad = nullptr) {
        return steer(
            std::move(name), [target]() -> std::optional<Point> { return target; }, near_px, pad);
    }

    std::optional<Point> pointer() const { return find_pointer_(frame_); }

    // The pause menu: Start opens it over the game, which darkens under it and stands still: the stick
    // moves no pointer meanwhile; B closes it and the stick works again.
    std::vector<Step> pause_menu_steps() {
        auto before = std::make_shared<double>(0.0);
        auto at = std::make_shared<std::optional<Point>>();
        return {
            act("the game's brightness and pointer",
                [this, before, at] {
                    *before = by_pad::brightness(frame_);
                    *at = pointer();
                }),
            tap_step("Start", SDL_CONTROLLER_BUTTON_START),
            {"the pause menu over the game",
             [this, before, at] {
                 if (by_pad::brightness(frame_) > *before * 0.8) return false;
                 pad_->left_stick(32767, 0);
                 return true;
             }},
            passes("the stick pushed under the menu", 10),
            {"B closes the menu",
             [this] {
                 pad_->left_stick(0, 0);
                 return tap(SDL_CONTROLLER_BUTTON_B);
             }},
            {"the game again, its pointer where it was",
             [this, before, at] {
                 if (by_pad::brightness(frame_) < *before * 0.9) return false;
                 const std::optional<Point> now = pointer();
                 EXPECT_TRUE(*at && now && std::abs(now->x - (*at)->x) <= 1 &&
                             std::abs(now->y - (*at)->y) <= 1)
                     << "the stick moved the pointer under the pause menu";
                 return true;
             }},
        };
    }

    // Pulled out mid-game with its stick pushed and A held: the pointer stops where it is and the game
    // goes on; a second controller plugged in then works.
    std::vector<Step> pull_out_and_plug_in_steps() {
        auto at = std::make_shared<std::optional<Point>>();
        auto pulled_at = std::make_shared<int>(0);
        auto moved_from = std::make_shared<std::optional<Point>>();
        return {
            {"push the stick, hold A",
             [this, moved_from] {
                 *moved_from = pointer();
                 if (!*moved_from) return false;
                 pad_->left_stick(-20000, -12000);
                 pad_->button(SDL_CONTROLLER_BUTTON_A, true);
                 return true;
             }},
            {"moving",
             [this, moved_from] {
                 const std::optional<Point> now = pointer();
                 return now && std::abs(now->x - (*moved_from)->x) > 20;
             }},
            act("pull the controller out",
                [this, pulled_at] {
                    pad_->pull_out();
                    *pulled_at = frame_.number;
                }),
            // A pass that draws nothing has moved the pointer all the same: its place is read in a frame
            // drawn once the controller's going was taken in, the second after the pull.
            {"the pointer's place",
             [this, pulled_at, at] {
                 if (frame_.number < *pulled_at + 2) return false;
                 *at = pointer();
                 return true;
             }},
            passes("the game goes on", 20),
            {"the pointer stayed",
             [this, at] {
                 const std::optional<Point> now = pointer();
                 EXPECT_TRUE(*at && now && now->x == (*at)->x && now->y == (*at)->y)
                     << "the pulled-out controller's stick kept moving the pointer";
                 return true;
             }},
            act("plug in a second controller",
                [this] {
                    second_pad_ = std::make_unique<test::VirtualPad>("Второй контроллер");
                    ASSERT_TRUE(second_pad_->plugged_in()) << SDL_GetError();
                    second_ = second_pad_.get();
                }),
        };
    }

    static void append(std::vector<Step>& to, std::vector<Step> more) {
        for (Step& step : more)
            to.push_back(std::move(step));
    }

    // The pause menu's "Выход" by the controller: Start, Up from "Продолжить" to the last button, A.
    std::vector<Step> quit_steps(test::VirtualPad** pad) {
        return {tap_step("Start", SDL_CONTROLLER_BUTTON_START, pad), passes("the menu drawn", 3),
                tap_step("Up to Выход", SDL_CONTROLLER_BUTTON_DPAD_UP, pad), passes("focused", 2),
                // Its press ends the game: the program may be gone before the release.
                act("A", [pad] { (*pad)->button(SDL_CONTROLLER_BUTTON_A, true); })};
    }

    by_pad::WatchedInput* input_ = nullptr;
    bool controllers_up_ = false;
    std::unique_ptr<test::VirtualPad> pad_;
    std::unique_ptr<test::VirtualPad> second_pad_;
    test::VirtualPad* second_ = nullptr;
    bool tapping_ = false;
    by_pad::GameFrame frame_;
    std::optional<Point> (*find_pointer_)(const by_pad::GameFrame&) = nullptr;
    std::string family_;
    std::vector<Step> steps_;
    std::size_t step_ = 0;
    int passes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> step_started_;
    bool gave_up_ = false;
    std::string seen_;  // where the last aim saw the pointer, for a step that does not end
};

// The first family's room: the stick takes the pointer onto the lamp, which the game's hover notices; A
// lights it, B is the game's right click there, Back its menu, whose "Return" the stick and A choose.
TEST_F(PlayedByPad, TheFirstFamilysDemo) {
    namespace demo = test::tamrel_demo;
    family_ = "tamrel";
    find_pointer_ = by_pad::tamrel_pointer;
    const fs::path game = root_ / "home" / "games" / "tamrel";
    std::string error;
    ASSERT_TRUE(test::write_demo_with_clock_code(game, "",
                                                 "\ndef Enter_lamp():\n\tprint \"demo: over the lamp\"\n"
                                                 "\ndef Unclick(x, y):\n\tprint \"demo: unclick\", x, y\n",
                                                 &error))
        << error;
    test::LogRecorder log;
    test::StdoutCapture output;
    const auto printed = [&output](const std::string& text) {
        return two_demos::count_of(output.text(), text);
    };
    const auto logged = [&log](const char* text) { return log.count_starting_with(LogLevel::Info, text); };
    const auto lamp = Point{demo::kLampX, demo::kLampY};
    std::vector<Step> steps = {
        {"the room",
         [&] { return logged("SceneHost: Start() for level 'level1'") == 1 && printed("demo: clock") > 0; }},
        steer_to("the stick onto the lamp", lamp, 8),
        {"the game's hover is on the lamp", [&] { return printed("demo: over the lamp") == 1; }},
        tap_step("A", SDL_CONTROLLER_BUTTON_A),
        {"the lamp lit", [&] { return printed("demo: lamp 1") == 1; }},
        tap_step("B", SDL_CONTROLLER_BUTTON_B),
        {"the game's right click at the lamp",
         [&] {
             if (printed("demo: unclick") == 0) return false;
             const std::string text = output.text();
             int x = 0;
             int y = 0;
             EXPECT_EQ(std::sscanf(text.c_str() + text.find("demo: unclick"), "demo: unclick %d %d", &x, &y),
                       2);
             EXPECT_LE(std::abs(x - demo::kLampX), 8);
             EXPECT_LE(std::abs(y - demo::kLampY), 8);
             EXPECT_EQ(printed("demo: lamp"), 1) << "B clicked as A does";
             return true;
         }},
        tap_step("Back", SDL_CONTROLLER_BUTTON_BACK),
        {"the game's menu", [&] { return logged("SceneHost: Start() for level 'Menu'") == 1; }},
        steer_to("the stick onto Return", Point{demo::kReturnX, demo::kReturnY}, 8),
        tap_step("A", SDL_CONTROLLER_BUTTON_A),
        // The room starts its clock again as the game comes back to it.
        {"back in the room", [&] { return printed("demo: clock") == 2; }},
    };
    append(steps, pause_menu_steps());
    append(steps, pull_out_and_plug_in_steps());
    append(steps, {
                      steer_to("the second controller's stick onto the lamp", lamp, 8, &second_),
                      tap_step("its A", SDL_CONTROLLER_BUTTON_A, &second_),
                      {"the lamp out", [&] { return printed("demo: lamp 0") == 1; }},
                  });
    append(steps, quit_steps(&second_));
    play("tamrel_engine", "unknown", game, std::move(steps));
    EXPECT_EQ(launcher_runs_, 1) << "Выход ended the program";
}

// The second family's yard: A skips the intro; the stick and A walk the hero to the right; the pointer
// pushed to the screen's edge scrolls the yard on to the bell; the stick onto the bell and A ring it, and
// so does B, the game's right click, which runs the bell's other rule; Back opens the game's menu and
// closes it again. A second controller's A rings the bell again only if the first one's A, held as it
// was pulled out, was let go.
TEST_F(PlayedByPad, TheSecondFamilysDemo) {
    namespace demo = test::vrlenk_demo;
    family_ = "vrlenk";
    find_pointer_ = by_pad::vrlenk_pointer;
    const fs::path game = root_ / "home" / "games" / "vrlenk";
    ASSERT_TRUE(demo::write_demo_game(game));
    // The game's log names every sound it plays: the bell's by its size.
    const test::EnvGuard sound_log("VORLENK_SOUND_LOG", "1");
    test::VrlenkLogCapture game_log;
    const auto rings = [&game_log] {
        int count = 0;
        for (const std::string& message : game_log.messages())
            count += message.starts_with("[sound] PlayScriptWave") &&
                             message.find(" size=52920 -> handle=") != std::string::npos &&
                             !message.ends_with("handle=0")
                         ? 1
                         : 0;
        return count;
    };
    const auto coat = [this] { return by_pad::box_of(frame_, by_pad::vrlenk_coat); };
    const auto bell = [this]() -> std::optional<Point> {
        const by_pad::Box brass =
            by_pad::box_of(frame_, by_pad::vrlenk_brass, demo::kBellY + 10, demo::kBellY + 55);
        if (brass.empty()) return std::nullopt;
        return Point{(brass.left + brass.right) / 2, demo::kBellY + demo::kBellHeight / 2};
    };
    // A button tapped again every so many passes until the game answers: the bell's rule takes no click
    // while it runs.
    const auto tap_until = [this](std::string name, SDL_GameControllerButton button, test::VirtualPad** pad,
                                  std::function<bool()> answered) -> Step {
        return {std::move(name), [this, button, pad, answered, next = 0]() mutable {
                    if (answered()) return true;
                    if (passes_ >= next && tap(button, *pad)) next = passes_ + 60;
                    return false;
                }};
    };
    test::VirtualPad* first = pad_.get();
    // The share of the picture's middle, where the game's menu opens, that differs from before it.
    std::vector<std::uint32_t> before_menu;
    const auto changed_in_middle = [&] {
        int changed = 0;
        int all = 0;
        for (int y = 100; y < 460; y += 4) {
            for (int x = 320; x < 480; x += 4) {
                const std::size_t at = static_cast<std::size_t>(y) * by_pad::kGameWidth + x;
                changed += frame_.pixels[at] != before_menu[at] ? 1 : 0;
                ++all;
            }
        }
        return static_cast<double>(changed) / all;
    };
    int walked_from = 0;
    std::vector<Step> steps = {
        {"the intro", [&] { return game_log.contains("[video] play INTRO.AVI"); }},
        tap_step("A skips it", SDL_CONTROLLER_BUTTON_A),
        {"the yard with the hero",
         [&] {
             if (!game_log.contains("[info] scene 1_1: RES catalog") || coat().empty()) return false;
             walked_from = (coat().left + coat().right) / 2;
             return true;
         }},
        steer_to("the stick to the yard's right", Point{700, 420}, 10),
        tap_step("A walks the hero there", SDL_CONTROLLER_BUTTON_A),
        {"the hero walked",
         [&] { return !coat().empty() && (coat().left + coat().right) / 2 > walked_from + 250; }},
        {"the pointer pushed to the right edge scrolls to the bell",
         [&] {
             pad_->left_stick(32767, 0);
             const std::optional<Point> at = bell();
             return at && at->x <= 600;
         }},
        {"and back off the edge into sight",
         [&] {
             pad_->left_stick(-16000, 0);
             return pointer().has_value();
         }},
        steer("the stick onto the bell", bell, 6),
        tap_step("A", SDL_CONTROLLER_BUTTON_A),
        {"the bell rang", [&] { return rings() == 1; }},
        tap_until("B", SDL_CONTROLLER_BUTTON_B, &first, [&] { return rings() == 2; }),
        act("the picture before the game's menu", [&] { before_menu = frame_.pixels; }),
        tap_step("Back", SDL_CONTROLLER_BUTTON_BACK),
        {"the game's menu over the yard", [&] { return changed_in_middle() > 0.8; }},
        tap_step("Back again", SDL_CONTROLLER_BUTTON_BACK),
        {"the yard again", [&] { return changed_in_middle() < 0.05; }},
    };
    append(steps, pause_menu_steps());
    append(steps, pull_out_and_plug_in_steps());
    append(steps, {
                      steer("the second controller's stick onto the bell", bell, 6, &second_),
                      tap_until("its A", SDL_CONTROLLER_BUTTON_A, &second_, [&] { return rings() == 3; }),
                  });
    append(steps, quit_steps(&second_));
    play("gorvath_engine", "vorlenk1", game, std::move(steps));
    EXPECT_EQ(launcher_runs_, 1) << "Выход ended the program";
}

// The program itself, without arguments, on an empty config folder: the launcher's line, the default
// settings written, and SIGTERM (which SDL makes a quit event) ends it with 0.
TEST_F(LauncherModeEndToEnd, TheProgramWithoutArgumentsOpensTheLauncherUntilTerminated) {
    const std::vector<fs::path> exe_side{fs::path(VELKORAN_EXE).parent_path()};
    if (tamrel::find_local_dev_file(exe_side)) GTEST_SKIP() << "a velkoran.local lies above the executable";
    const fs::path output = root_ / "output.txt";
    const auto launcher_line = [&output] {
        return read_text(output).find("launcher: run on linux (0 game(s) in library)") != std::string::npos;
    };
    bool seen = false;
    const test::ProgramOutcome outcome =
        test::run_program(VELKORAN_EXE, {}, root_, output,
                          {{"XDG_CONFIG_HOME", config_.string()},
                           {"HOME", (root_ / "home").string()},
                           {"VELKORAN_GAME_DIR", std::nullopt},
                           {"SDL_VIDEODRIVER", "offscreen"}},
                          [&](pid_t pid) {
                              seen = test::poll_until(launcher_line, std::chrono::seconds(60));
                              ::kill(pid, seen ? SIGTERM : SIGKILL);
                          });
    ASSERT_TRUE(seen) << "no launcher line within 60 s";
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(ini_)) << ini_;
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(),
                        "[INF] launcher: ends: the program was asked to end"),
              outcome.lines.end())
        << testing::PrintToString(outcome.lines);
}

}  // namespace
}  // namespace velkoran
