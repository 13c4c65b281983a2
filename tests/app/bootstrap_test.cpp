/*
 * Checks the program's start: how the renderer name is picked from arguments and the environment;
 * how launch_game creates, hooks, runs and destroys one engine with a single log line per outcome;
 * and whole runs of run_bootstrap. Those runs cover the usage text, registering both engine
 * families, choosing among candidates for a folder, the window's title, escaping folder names in
 * the log, unloading game-only plugins after a video, and one error line for each unusable game
 * folder. Fake plugins and engines append what happens to them to a shared Journal, which each
 * case compares with the order it expects.
 */
#include "app/bootstrap.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/launcher_mode.h"
#include "backends/backend.h"
#include "contracts/engine_plugin.h"
#include "contracts/engine_registry.h"
#include "contracts/frame_hook.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "engines/vrlenk/gorvath_engine_plugin.h"
#include "format_writers/avi_writer.h"
#include "format_writers/game_folder_builder.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/folder_bytes.h"
#include "support/launcher_script.h"
#include "support/loaded_libraries.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::LogRecorder;
using test::TempDir;

// The program's name goes first, as in a real argv. The strings' pointers stay valid for the whole
// call because `args` is owned by this function until run_bootstrap returns.
int run_with(Backend& backend, std::vector<std::string> args) {
    std::vector<const char*> argv{"velkoran"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return run_bootstrap(backend, static_cast<int>(argv.size()), argv.data());
}

// The first occurrence of the option wins even when a later one exists ("first" over "last"). An
// empty or missing value does not fall through to a later option; it falls back to the
// environment, then to "auto". "--rendererx" is not the option, and "--game-dir" does not take the
// following "--renderer" as its value in this scan.
TEST(BootstrapTest, RendererNameIsTheFirstRendererArgumentElseTheEnvironmentElseAuto) {
    struct Case {
        std::vector<const char*> args;
        std::optional<std::string> env;
        std::string expected;
    };
    const Case cases[] = {
        {{}, std::nullopt, "auto"},
        {{}, "", "auto"},
        {{}, "software", "software"},
        {{"--renderer", "gl"}, "software", "gl"},
        {{"--renderer=gl"}, std::nullopt, "gl"},
        {{"--renderer", "first", "--renderer=last"}, std::nullopt, "first"},
        {{"--renderer=first", "--renderer", "last"}, std::nullopt, "first"},
        // The first occurrence decides even when its value is empty or missing.
        {{"--renderer=", "--renderer", "late"}, "software", "software"},
        {{"--renderer="}, std::nullopt, "auto"},
        {{"--renderer"}, "env", "env"},
        {{"--renderer", ""}, std::nullopt, "auto"},
        {{"--rendererx", "gl"}, std::nullopt, "auto"},
        {{"--game-dir", "--renderer", "gl"}, std::nullopt, "gl"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"velkoran"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char* arg : c.args)
            joined += std::string("[") + arg + "]";
        // Each argument is bracketed so an empty one shows as "[]" in a failure's trace.
        SCOPED_TRACE("args " + joined + " env " + c.env.value_or("<unset>"));
        // Set per case and restored at the end of each iteration, so cases do not leak into one
        // another.
        EnvGuard env("VELKORAN_RENDERER", c.env);
        EXPECT_EQ(renderer_name_from_args(static_cast<int>(argv.size()), argv.data()), c.expected);
    }
    // The program's own name is never scanned.
    const char* only_renderer[] = {"--renderer=gl"};
    // With argc 1 the only entry is taken as the program's name, so the option in it is ignored.
    EXPECT_EQ(renderer_name_from_args(1, only_renderer), "auto");
    // argc 0 with no argv at all still answers "auto" without reading anything.
    EXPECT_EQ(renderer_name_from_args(0, nullptr), "auto");
}

// What happened to the fake game engines, in order.
struct Journal {
    std::vector<std::string> events;
};

// Overrides nothing; only whether its address or null is passed matters.
class FakeHook final : public IFrameHook {};

class FakeEngine final : public IGameEngine {
  public:
    FakeEngine(Journal& journal, int result) : journal_(journal), result_(result) {}
    // Records its destruction, so a case can see that the engine is destroyed after run returns.
    ~FakeEngine() override { journal_.events.push_back("destroyed"); }
    int run() override {
        journal_.events.push_back("run");
        // This value is what launch_game returns (7 in the "runs" cases).
        return result_;
    }
    void set_frame_hook(IFrameHook* hook) override {
        // The case with a null hook expects no hook event at all, so launch_game does not call
        // this when it has no hook.
        journal_.events.push_back(hook != nullptr ? "hook" : "null hook");
    }

  private:
    Journal& journal_;
    int result_;
};

class FakePlugin final : public IEnginePlugin {
  public:
    FakePlugin(std::string id, Journal& journal, bool makes_engine, int result)
        : id_(std::move(id)), journal_(journal), makes_engine_(makes_engine), result_(result) {}
    std::string id() const override { return id_; }
    std::string display_name() const override { return id_; }
    // Finds nothing: these plugins are reached only through launch_game's engine id, never through
    // detection.
    std::vector<GameCandidate> detect(const fs::path&, FileSystem&) override { return {}; }
    std::unique_ptr<IGameEngine> create(const GameCandidate& candidate, Backend&) override {
        journal_.events.push_back("create " + candidate.game_id);
        // Lets a case see launch_game's answer to a plugin that makes no engine.
        if (!makes_engine_) return nullptr;
        return std::make_unique<FakeEngine>(journal_, result_);
    }

  private:
    std::string id_;
    Journal& journal_;
    bool makes_engine_;
    int result_;
};

TEST(BootstrapTest, LaunchGameRunsTheCandidatesEngineOnceAndReportsFailures) {
    Backend backend;
    Journal journal;
    EngineRegistry registry;
    // A registry of its own, not the global instance that run_bootstrap fills.
    registry.add(std::make_unique<FakePlugin>("runs", journal, true, 7));
    registry.add(std::make_unique<FakePlugin>("refuses", journal, false, 0));
    FakeHook hook;

    GameCandidate candidate;
    candidate.game_id = "g";
    struct Case {
        std::string engine_id;
        IFrameHook* hook;
        int expected_result;
        std::vector<std::string> expected_events;
        std::string expected_error;  // empty: none
    };
    // A plugin that makes no engine gives 1 after its create call alone. An unknown id gives 1
    // with nothing created, and the lookup is case-sensitive ("RUNS" finds no "runs").
    const Case cases[] = {
        {"runs", &hook, 7, {"create g", "hook", "run", "destroyed"}, ""},
        {"runs", nullptr, 7, {"create g", "run", "destroyed"}, ""},
        {"refuses", &hook, 1, {"create g"}, "engine 'refuses' failed to create a game instance"},
        {"RUNS", nullptr, 1, {}, "no plugin for engine id 'RUNS'"},
        {"", nullptr, 1, {}, "no plugin for engine id ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("engine id '" + c.engine_id + "'");
        journal.events.clear();
        // A fresh recorder per case, so each case counts only its own log lines.
        LogRecorder recorder;
        candidate.engine_id = c.engine_id;
        EXPECT_EQ(launch_game(registry, backend, candidate, c.hook), c.expected_result);
        EXPECT_EQ(journal.events, c.expected_events);
        if (c.expected_error.empty()) {
            // A game that ran says so as it ends, with what its end gave back.
            ASSERT_EQ(recorder.entries().size(), 1u);
            EXPECT_EQ(recorder.entries()[0].level, LogLevel::Info);
            // Only the start and end of the line are checked; what comes between them is not.
            EXPECT_TRUE(recorder.entries()[0].text.starts_with("game ")) << recorder.entries()[0].text;
            EXPECT_TRUE(recorder.entries()[0].text.ends_with(" ended with code 7: игра не запустилась"))
                << recorder.entries()[0].text;
        } else {
            ASSERT_EQ(recorder.entries().size(), 1u);
            EXPECT_EQ(recorder.entries()[0].level, LogLevel::Error);
            EXPECT_EQ(recorder.entries()[0].text, c.expected_error);
        }
    }
}

// run_bootstrap registers its plugins into the global registry, so that registry is emptied before
// each test (tests count its plugins) and after it.
class RunBootstrapTest : public testing::Test {
  protected:
    void SetUp() override { EngineRegistry::instance().clear(); }
    void TearDown() override { EngineRegistry::instance().clear(); }

    // Both variables are held with no value during each test, so only a test's own arguments or
    // guards pick the folder and the renderer.
    EnvGuard game_dir_env_{"VELKORAN_GAME_DIR", std::nullopt};
    EnvGuard renderer_env_{"VELKORAN_RENDERER", std::nullopt};
    Backend backend_;
};

TEST_F(RunBootstrapTest, UsageTextEndsTheRunBeforeAnythingIsRegistered) {
    LogRecorder recorder;
    testing::internal::CaptureStdout();
    // "-h" ends the run with 0 even after "-v" and before "--game-dir": the folder is never looked
    // at, nothing is registered, and nothing is logged.
    EXPECT_EQ(run_with(backend_, {"-v", "-h", "--game-dir", "/velkoran-nx"}), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed.starts_with("Usage: velkoran [OPTION]...")) << printed;
    EXPECT_EQ(EngineRegistry::instance().size(), 0u);
    EXPECT_TRUE(recorder.entries().empty());
}

TEST_F(RunBootstrapTest, RegistersBothFamiliesWithTheirRendererNames) {
    LogRecorder recorder;
    TempDir dir;
    // Paths are built under the canonical temporary folder, so they match the paths the run prints
    // and stores.
    const fs::path missing = fs::canonical(dir.path()) / "missing";
    EXPECT_EQ(
        run_with(backend_, {"--renderer", "first", "--renderer=last", "-v", "--game-dir", missing.string()}),
        1);
    // "-v" leaves the process's log level at Debug after the run.
    EXPECT_EQ(log_level(), LogLevel::Debug);
    EXPECT_TRUE(recorder.contains(LogLevel::Error, "game directory does not exist: " + missing.string()));

    const auto& plugins = EngineRegistry::instance().plugins();
    ASSERT_EQ(plugins.size(), 2u);
    // Registration order is fixed: the first family's plugin comes first, the second family's
    // after it.
    auto* tamrel_plugin = dynamic_cast<tamrel::TamrelEnginePlugin*>(plugins[0].get());
    auto* gorvath_plugin = dynamic_cast<gorvath::GorvathEnginePlugin*>(plugins[1].get());
    ASSERT_NE(tamrel_plugin, nullptr);
    ASSERT_NE(gorvath_plugin, nullptr);
    // The two families see different renderers from the same arguments: the first family's options
    // hold the last value, while the second family gets the first value, as
    // renderer_name_from_args picks it.
    EXPECT_EQ(tamrel_plugin->options().renderer, "last");
    EXPECT_EQ(tamrel_plugin->options().verbose, true);
    EXPECT_EQ(tamrel_plugin->options().game_dir, missing);
    EXPECT_EQ(gorvath_plugin->renderer(), "first");
}

TEST_F(RunBootstrapTest, AnUnrecognisedFolderIsOfferedToBothFamiliesAndTheFirstRunsIt) {
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path()) / "game";
    // Only a first-family script that leaves at once.
    dir.write("game/init.py", "import engine\n\ndef Start():\n\tengine.Exit()\n");
    LogRecorder recorder;
    // The window's title as it first shows: the game named as the launcher names it, after its folder, once.
    std::string title;
    // A lambda without captures converts to SDL's plain function pointer. It records the title of
    // the first window event that has a window, and later events leave it as it is.
    const SDL_EventFilter first_title = [](void* out, SDL_Event* event) {
        auto& seen = *static_cast<std::string*>(out);
        SDL_Window* window =
            event->type == SDL_WINDOWEVENT ? SDL_GetWindowFromID(event->window.windowID) : nullptr;
        if (seen.empty() && window != nullptr) seen = SDL_GetWindowTitle(window);
        return 1;
    };
    // The watch is removed right after the run, because it writes to a local string.
    SDL_AddEventWatch(first_title, &title);
    EXPECT_EQ(run_with(backend_, {"--game-dir=" + folder.string()}), 0) << "the game's script ends it";
    SDL_DelEventWatch(first_title, &title);
    // The folder's name "game" appears once after the program's name and version.
    EXPECT_EQ(title, std::string("Velkoran v") + kProgramVersion + " - game");

    std::vector<std::string> lines;
    for (const auto& entry : recorder.entries())
        lines.push_back(entry.text);
    const std::string f = folder.string();
    const std::vector<std::string> expected = {
        "TamrelEnginePlugin::detect: " + f + " → game_id=unknown confidence=10 (Unknown game)",
        "GorvathEnginePlugin::detect: " + f + " → game_id=unknown confidence=10 (Vorlenk (unrecognized))",
        "2 candidates for " + f + " — picking 'Unknown game' (engine tamrel_engine, confidence 10)",
    };
    ASSERT_GE(lines.size(), expected.size()) << recorder.dump();
    // Only the first three lines are compared; the game's own lines follow them.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "game dir: " + f)) << "the first family started the game";
    EXPECT_FALSE(fs::exists(folder / "options.cfg")) << "the game changed no option";
}

// A game named after a folder named in Windows-1251 (an old disc's "Игра старая") bears the folder's name
// as it reads: the window's title says it once, as for any folder, and not again in the folder's path.
TEST_F(RunBootstrapTest, AGameNamedAfterAFolderInWindows1251IsNamedOnceInTheTitle) {
    TempDir dir;
    // The folder's name is given as raw bytes rather than UTF-8, while the title is expected in
    // UTF-8, so the run converts the name before showing it.
    const fs::path folder = fs::canonical(dir.path()) / "\xC8\xE3\xF0\xE0 \xF1\xF2\xE0\xF0\xE0\xFF";
    fs::create_directories(folder);
    // The same script as before ends the game at once, so the run returns 0.
    std::ofstream(folder / "init.py") << "import engine\n\ndef Start():\n\tengine.Exit()\n";
    std::string title;
    const SDL_EventFilter first_title = [](void* out, SDL_Event* event) {
        auto& seen = *static_cast<std::string*>(out);
        SDL_Window* window =
            event->type == SDL_WINDOWEVENT ? SDL_GetWindowFromID(event->window.windowID) : nullptr;
        if (seen.empty() && window != nullptr) seen = SDL_GetWindowTitle(window);
        return 1;
    };
    SDL_AddEventWatch(first_title, &title);
    EXPECT_EQ(run_with(backend_, {"--game-dir=" + folder.string()}), 0) << "the game's script ends it";
    SDL_DelEventWatch(first_title, &title);
    EXPECT_EQ(title, std::string("Velkoran v") + kProgramVersion + " - Игра старая");
}

// A folder no family knows anything of (the player's home, read-only media) is offered as any other,
// and left as it was: no options file, no folder of translated scripts, nothing else.
TEST_F(RunBootstrapTest, AFolderNoFamilyKnowsIsLeftAsItWas) {
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path()) / "home";
    dir.write("home/notes.txt", "a letter");
    dir.write("home/Documents/list.txt", "bread, milk");
    // Every path in the folder is listed, so any file or folder the run adds shows up as a
    // difference.
    const std::set<std::string> before = test::folder_listing(folder);
    LogRecorder recorder;
    // The run's result is not checked: only what it leaves behind in the folder matters here.
    run_with(backend_, {"--game-dir", folder.string()});
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "TamrelEnginePlugin::detect: " + folder.string() +
                                                      " → game_id=unknown confidence=10 (Unknown game)"))
        << recorder.dump();
    EXPECT_EQ(test::folder_listing(folder), before) << recorder.dump();
}

// A game folder's name is outside text: a line break or a control character in it is shown escaped, and
// every line that names the folder stays one line.
TEST_F(RunBootstrapTest, AFolderNameWithALineBreakKeepsEachLogLineOneLine) {
    TempDir dir;
    // Holds both a line break and an escape character (0x1b).
    const fs::path folder = fs::canonical(dir.path()) / "bad\nname\x1b";
    dir.write("bad\nname\x1b/init.py", "import engine\n\ndef Start():\n\tengine.Exit()\n");
    LogRecorder recorder;
    EXPECT_EQ(run_with(backend_, {"--game-dir=" + folder.string()}), 0) << recorder.dump();
    // The shown form has the line break as "\n" and the escape character as "\x1b", as two hex
    // digits.
    const std::string shown = fs::canonical(dir.path()).string() + "/bad\\nname\\x1b";
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "TamrelEnginePlugin::detect: " + shown +
                                                      " → game_id=unknown confidence=10 (Unknown game)"))
        << recorder.dump();
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "game dir: " + shown)) << recorder.dump();
    std::size_t naming = 0;
    for (const auto& entry : recorder.entries()) {
        // No log line may contain a raw line break, whatever it names.
        EXPECT_EQ(entry.text.find('\n'), std::string::npos) << entry.text;
        if (entry.text.find(shown) != std::string::npos) ++naming;
    }
    EXPECT_GE(naming, 4u) << "the folder is named by both families' looks, the choice and the game's start";
}

// A first-family game that played a video leaves nothing of the plugins only games use behind: back in the
// launcher every one of them goes (the video player is the process's, the decoder was only the video's).
TEST_F(RunBootstrapTest, AfterAFirstFamilyGameThatPlayedAVideoTheGameOnlyPluginsGo) {
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path()) / "game";
    test::GameFolderBuilder game(folder);
    game.init_script(
        "import engine\n\ndef Start():\n\tengine.StartAvi('intro.avi', 'intro.wav')\n\tengine.Exit()\n");
    test::AviSpec video;
    // With 10 frames a second and 3 frames, the video lasts 0.3 s.
    video.fps = 10;
    video.frames = 3;
    fs::create_directories(folder / "Data");
    ASSERT_TRUE(test::write_avi(folder / "Data" / "intro.avi", video));
    const std::vector<std::int16_t> silence(2205, 0);
    game.sound("intro.wav", silence, {}, test::Stored::loose);
    // "-v" leaves the level at Debug for the whole process; the level is put back only after
    // let_go_of_game_plugins, so that call's Debug lines are still recorded.
    const int level = log_level();
    LogRecorder recorder;
    // A run that hangs fails the test after 60 s instead of blocking the suite.
    test::run_with_deadline(std::chrono::seconds(60), [&] {
        EXPECT_EQ(run_with(backend_, {"-v", "--game-dir=" + folder.string()}), 0) << recorder.dump();
    });
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Info,
                                           "AviPlayer: start '" + (folder / "Data" / "intro.avi").string()),
              1)
        << recorder.dump();
    // Only the lines of the unloading that follows are kept.
    recorder.clear();
    const bool all_went = let_go_of_game_plugins();
    set_log_level(level);
    EXPECT_TRUE(all_went) << recorder.dump();
    EXPECT_TRUE(recorder.contains(LogLevel::Debug, "plugins: velkoran-ffmpeg-video unloaded"))
        << recorder.dump();
#if !VELKORAN_DLCLOSE_KEEPS_LIBRARIES
    for (const char* plugin :
         {"velkoran-ffmpeg-video.so", "velkoran-ffmpeg-audio.so", "velkoran-ttf.so", "velkoran-tiff.so"})
        EXPECT_FALSE(test::library_mapped(plugin)) << plugin;
#endif
}

// Whatever is wrong with the game folder given, nothing is offered to the families, the run ends with 1
// and one error line says what is wrong: a missing folder, something that is no folder (a game's .exe, a
// link to one, a pipe), and a path the system cannot follow (a file on the way, a name too long for it,
// a loop of links) with the system's own words.
TEST_F(RunBootstrapTest, AGameFolderThatCannotBeUsedIsNamedForWhatIsWrong) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path file = dir.write("Game.exe", "MZ not a folder");
    // This link's error line names the file it points to, not the link: the path is resolved
    // before it is judged.
    fs::create_symlink(file, root / "game-link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root / "loop-b", root / "loop-a");
    fs::create_symlink(root / "loop-a", root / "loop-b");
    // 300 characters is more than the 255 that Linux filesystems allow for one name.
    const std::string long_name(300, 'x');
    struct Case {
        const char* name;
        fs::path given;
        std::string line;  // the whole error line
    };
    const std::vector<Case> cases = {
        {"missing", root / "missing", "game directory does not exist: " + (root / "missing").string()},
        {"a file", file, "game directory is not a directory: " + file.string()},
        {"a link to a file", root / "game-link", "game directory is not a directory: " + file.string()},
        {"a pipe", root / "pipe", "game directory is not a directory: " + (root / "pipe").string()},
        {"a file on the way", file / "game",
         "game directory cannot be reached: " + (file / "game").string() + " (Not a directory)"},
        {"a name too long", root / long_name,
         "game directory cannot be reached: " + (root / long_name).string() + " (File name too long)"},
        {"a loop of links", root / "loop-a" / "game",
         "game directory cannot be reached: " + (root / "loop-a" / "game").string() +
             " (Too many levels of symbolic links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run registers both families, so the registry is emptied for each case, as the
        // fixture does for each test.
        EngineRegistry::instance().clear();
        LogRecorder recorder;
        EXPECT_EQ(run_with(backend_, {"--game-dir", c.given.string()}), 1);
        // Exactly one line: nothing else is logged before or after the error.
        ASSERT_EQ(recorder.entries().size(), 1u) << recorder.dump();
        EXPECT_EQ(recorder.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(recorder.entries()[0].text, c.line);
    }
}

TEST_F(RunBootstrapTest, AnEmptyGameDirOptionSelectsTheLauncherWithoutLookingFurther) {
    TempDir dir;
    EnvGuard env("VELKORAN_GAME_DIR", "/velkoran-nx/from-env");
    // The configuration points at an empty folder, so the launcher finds no games.
    EnvGuard config("XDG_CONFIG_HOME", dir.path().string());
    LauncherModeHooks hooks;
    // The launcher's first pass asks it to quit, so the run ends with 0 instead of waiting for
    // input.
    hooks.launcher.on_pass = [](const gui::launcher::LauncherPass&) { test::launcher_input::quit(); };
    LogRecorder recorder;
    std::vector<const char*> argv{"velkoran", "--game-dir="};
    EXPECT_EQ(run_bootstrap(backend_, static_cast<int>(argv.size()), argv.data(), &hooks), 0);
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "launcher: run on linux (0 game(s) in library)"))
        << recorder.dump();
    // The folder set in the environment is not checked at all once the empty option has chosen the
    // launcher.
    EXPECT_EQ(recorder.count_starting_with(LogLevel::Error, "game directory"), 0) << recorder.dump();
}

// A folder the user may not reach (below a folder they may not search) or may not read is named so.
TEST_F(RunBootstrapTest, AFolderTheUserMayNotReachOrReadSaysPermissionDenied) {
    // Root may search and read every folder, so neither refusal can happen under root.
    if (::geteuid() == 0) GTEST_SKIP() << "root searches and reads every folder; the refusal cannot be made";
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "locked" / "game");
    fs::create_directories(root / "closed");
    // "locked" cannot be searched, so a folder below it cannot be reached; "closed" cannot be
    // listed, so it cannot be read.
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(root / "closed", fs::perms::none);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {root / "locked" / "game", "game directory cannot be reached: "},
        {root / "closed", "game directory cannot be read: "},
    };
    for (const auto& [given, start] : cases) {
        SCOPED_TRACE(given.string());
        EngineRegistry::instance().clear();
        LogRecorder recorder;
        EXPECT_EQ(run_with(backend_, {"--game-dir", given.string()}), 1);
        EXPECT_TRUE(recorder.contains(LogLevel::Error, start + given.string() + " (Permission denied)"))
            << recorder.dump();
    }
    // Owner permissions come back so the folders can be removed afterwards.
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "closed", fs::perms::owner_all);
}

}  // namespace
}  // namespace velkoran
