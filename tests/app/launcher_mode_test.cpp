#include "app/launcher_mode.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/core/app_settings.h"
#include "app/core/engine_registry.h"
#include "app/core/game_library.h"
#include "backends/backend.h"
#include "platform/log.h"
#include "platform/system_backend.h"
#include "support/env_guard.h"
#include "support/fake_engine_plugin.h"
#include "support/fake_game.h"
#include "support/launcher_script.h"
#include "support/library_ini.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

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
};

// A game that ends on its own leaves its window open and the presenter on the shared context; the
// launcher comes back, closing it ends the program with 0 and nothing of the game is left behind.
TEST_F(LauncherModeSessionTest, AGameThatKeepsItsWindowOpenReturnsToTheLauncherAndQuitsCleanly) {
    test::FakeGameOptions options;
    options.max_rounds = 20;
    EngineRegistry registry;
    registry.add(std::make_unique<test::FakeGamePlugin>(options, record_));
    Backend backend;
    backend.system->init();
    test::LogRecorder recorder;
    EXPECT_EQ(run_launcher_mode(registry, backend, play_once_then_close()), 0);
    backend.system->shutdown();
    EXPECT_EQ(record_.games, 1);
    EXPECT_EQ(launcher_runs_, 2);
    EXPECT_EQ(record_.end, test::FakeGameEnd::round_limit);
    EXPECT_TRUE(record_.hook_given) << "the pause menu is the game's frame hook";
    EXPECT_EQ(record_.attaches, record_.detaches);
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Info, "launcher: no games catalog"), 1)
        << recorder.dump();
}

// An engine that cannot make the game: the launcher comes back and the program still ends with 0.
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

// Whatever is in the way of the settings file, the launcher still runs, and nothing on disk is lost.
TEST(LauncherModeBadConfigTest, TheLauncherRunsOverABrokenConfigFolderAndKeepsWhatIsThere) {
    enum class Kind { ini_is_folder, ini_is_binary, config_is_file };
    const std::string binary("\x00\xff\x01[settings]\x00\nfullscreen=\x80\n", 28);
    for (const Kind kind : {Kind::ini_is_folder, Kind::ini_is_binary, Kind::config_is_file}) {
        SCOPED_TRACE(static_cast<int>(kind));
        test::TempDir dir;
        const fs::path config = fs::canonical(dir.path()) / "config";
        const fs::path ini = config / "Velkoran" / "velkoran.ini";
        switch (kind) {
            case Kind::ini_is_folder:
                fs::create_directories(ini / "inside");
                break;
            case Kind::ini_is_binary:
                fs::create_directories(ini.parent_path());
                std::ofstream(ini, std::ios::binary) << binary;
                break;
            case Kind::config_is_file:
                std::ofstream(config, std::ios::binary) << "not a folder";
                break;
        }
        test::EnvGuard env("XDG_CONFIG_HOME", config.string());
        test::EnvGuard catalog("VELKORAN_GAMES_CATALOG_URL", "");
        LauncherModeHooks hooks;
        hooks.launcher.on_pass = [](const gui::launcher::LauncherPass&) { test::launcher_input::quit(); };
        EngineRegistry registry;
        Backend backend;
        backend.system->init();
        test::LogRecorder recorder;
        EXPECT_EQ(run_launcher_mode(registry, backend, hooks), 0);
        backend.system->shutdown();
        EXPECT_TRUE(recorder.contains(LogLevel::Info, "launcher: run on linux (0 game(s) in library)"))
            << recorder.dump();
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
        }
    }
}

}  // namespace
}  // namespace velkoran
