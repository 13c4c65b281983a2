/*
 * Tests TamrelEnginePlugin: its identity, the single GameCandidate its detect returns for a
 * folder, and the engine its create builds. A table of marker files and folders checks the game
 * id, title, window size and confidence that detect chooses, along with the one Info line it logs.
 * A fake backend bundle shows that a game whose window is refused returns 1 before touching input.
 * RealGameTest runs games on the real backend: it detects the built game folder, creates the
 * engine, attaches a FakeFrameHook and runs it under a 60-second deadline. Parameterised tests
 * then end a waiting game in three ways.
 */
#include "engines/tamrel/tamrel_engine_plugin.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>

#include "backends/backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "format_writers/game_folder_builder.h"
#include "platform/file_system.h"
#include "platform/program_info.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/sdl_events.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::GameCandidate;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

TEST(TamrelEnginePluginTest, AnyFolderGivesOneLaunchableCandidate) {
    TempDir dir;
    velkoran::CliOptions options;
    options.renderer = "software";
    TamrelEnginePlugin plugin(options);
    EXPECT_EQ(plugin.id(), "tamrel_engine");
    EXPECT_EQ(plugin.display_name(), "Движок Тамрел");
    EXPECT_EQ(plugin.options().renderer, "software");

    velkoran::StdFileSystem fs;
    // An existing folder, a missing one and an empty path all get the same fallback candidate, so
    // detect returns exactly one entry even when there is nothing to read.
    for (const fs::path& folder : {dir.path(), dir.path() / "missing", fs::path()}) {
        SCOPED_TRACE(folder.string());
        // A fresh recorder for each folder, so each iteration looks for its own log line.
        LogRecorder recorder;
        const std::vector<GameCandidate> candidates = plugin.detect(folder, fs);
        ASSERT_EQ(candidates.size(), 1u);
        const GameCandidate& c = candidates[0];
        EXPECT_EQ(c.engine_id, plugin.id());
        EXPECT_EQ(c.game_id, "unknown");
        EXPECT_EQ(c.title, "Unknown game");
        // The candidate keeps the folder exactly as given, the empty path included.
        EXPECT_EQ(c.game_dir, folder);
        EXPECT_EQ(c.width, 800);
        EXPECT_EQ(c.height, 600);
        EXPECT_EQ(c.confidence, 10);
        EXPECT_TRUE(recorder.contains(LogLevel::Info, "TamrelEnginePlugin::detect: " + folder.string() +
                                                          " → game_id=unknown confidence=10 (Unknown game)"));
    }
}

TEST(TamrelEnginePluginTest, ScoresFoldersByProfileThenArchiveMarkers) {
    struct Case {
        const char* label;
        std::vector<const char*> files;
        std::vector<const char*> folders;
        const char* game_id;
        const char* title;
        std::int32_t width;
        std::int32_t height;
        std::int32_t confidence;
    };
    // A known game's marker executable gives confidence 100 with that game's title and size, even
    // when block0.rss is also present. A block0.rss in any letter case, or a Resources folder,
    // gives 40 as the unknown game. Anything else, such as block1.rss beside game.exe, falls back
    // to 10.
    const Case cases[] = {
        {"profile by marker",
         {"Brenko4W.EXE", "block0.rss"},
         {},
         "brenko4",
         "Бренько 4: Долгий вечер",
         800,
         600,
         100},
        {"bigger canvas", {"dremlin.exe"}, {}, "dremlin", "Кленовая 38 ½", 1024, 768, 100},
        {"archive only", {"Block0.RSS"}, {}, "unknown", "Unknown game", 800, 600, 40},
        {"unpacked resources folder", {}, {"Resources"}, "unknown", "Unknown game", 800, 600, 40},
        {"later block only", {"block1.rss", "game.exe"}, {}, "unknown", "Unknown game", 800, 600, 10},
    };
    TamrelEnginePlugin plugin({});
    velkoran::StdFileSystem fs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own empty temporary folder, so markers from one case cannot affect
        // the next.
        TempDir dir;
        for (const char* name : c.files)
            dir.write(name, "x");
        for (const char* name : c.folders)
            fs::create_directories(dir / name);
        LogRecorder recorder;
        const std::vector<GameCandidate> candidates = plugin.detect(dir.path(), fs);
        ASSERT_EQ(candidates.size(), 1u);
        const GameCandidate& got = candidates[0];
        EXPECT_EQ(got.game_id, c.game_id);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.confidence, c.confidence);
        EXPECT_TRUE(recorder.contains(
            LogLevel::Info, "TamrelEnginePlugin::detect: " + dir.path().string() + " → game_id=" + c.game_id +
                                " confidence=" + std::to_string(c.confidence) + " (" + c.title + ")"));
    }
}

TEST(TamrelEnginePluginTest, AGameWhoseWindowCannotOpenFailsWithoutTouchingInput) {
    TempDir dir;
    TamrelEnginePlugin plugin({});
    velkoran::test::FakeBackendBundle bundle;
    bundle.graphics->refuse_window = true;
    // A candidate carrying only the engine id and folder is enough for create here.
    GameCandidate candidate;
    candidate.engine_id = "tamrel_engine";
    candidate.game_dir = dir.path();
    std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, bundle.backend);
    ASSERT_NE(engine, nullptr);
    engine->set_frame_hook(nullptr);
    // With the window refused, run returns 1.
    EXPECT_EQ(engine->run(), 1);
    // Zero polls, zero tick reads and no waits show that the failure is reported before any input
    // call.
    EXPECT_EQ(bundle.input->polls, 0);
    EXPECT_EQ(bundle.input->tick_reads, 0);
    EXPECT_TRUE(bundle.input->waits.empty());
}

// Games run through the real backend bundle: offscreen video, SDL's dummy audio, the embedded
// interpreter, Python 1.5 scripts translated at the start.
class RealGameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips the test with the reported reason when no window can be opened in this
        // environment.
        if (auto reason = velkoran::test::window_unavailable(nullptr)) GTEST_SKIP() << *reason;
    }

    // Detects the folder and runs the game it is, with the hook.
    int run_game(const velkoran::CliOptions& options = {}) {
        TamrelEnginePlugin plugin(options);
        const std::vector<GameCandidate> candidates = plugin.detect(game_.dir(), *backend_.fs);
        // at(0) takes the first candidate and throws if detect returned none.
        std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidates.at(0), backend_);
        engine->set_frame_hook(&hook_);
        int result = -1;
        // Bounds the run at 60 seconds, so a game that never leaves cannot hang the suite; result
        // stays -1 unless run returns.
        velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { result = engine->run(); });
        return result;
    }

    TempDir dir_{"velkoran-real-game"};
    // Built from dir_.path(), so dir_ must stay declared before game_: members are initialised in
    // declaration order.
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::Backend backend_;
    velkoran::test::FakeFrameHook hook_;
};

TEST_F(RealGameTest, APython15GameStartsInItsWindowAndLeavesFromItsScript) {
    // The script uses Python 1.5 syntax, a print statement and backticks, so it runs only once
    // translated. Init prints and Start asks the engine to exit.
    game_.init_script(
        "import engine\n\ndef Init():\n\tprint \"Init:\", `7 * 6`\n\n"
        "def Start():\n\tengine.Exit()\n");
    std::string title;
    int width = 0;
    int height = 0;
    // Records the window's title and size when the hook is attached to the graphics backend.
    hook_.on_attach = [&](velkoran::GraphicsBackend& graphics) {
        // The reference dynamic_cast throws std::bad_cast if the backend is not the SDL one.
        SDL_Window* window = dynamic_cast<velkoran::SdlGraphicsBackend&>(graphics).window();
        ASSERT_NE(window, nullptr);
        title = SDL_GetWindowTitle(window);
        SDL_GetWindowSize(window, &width, &height);
    };
    // Stdout is captured so the script's print can be compared.
    testing::internal::CaptureStdout();
    const int result = run_game();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // Backticks around 7 * 6 give the repr of 42, so Init prints "Init: 42".
    EXPECT_EQ(printed, "Init: 42\n");
    // The translation is written as ScriptsPy3/init.py inside the game folder.
    EXPECT_TRUE(fs::is_regular_file(game_.dir() / "ScriptsPy3" / "init.py"));
    EXPECT_EQ(title, std::string("Velkoran v") + velkoran::kProgramVersion + " - Unknown game - " +
                         game_.dir().string());
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(hook_.renders, 1) << "the exit is carried out in the first tick";
    EXPECT_EQ(hook_.detaches, 1);
}

// One way to end a running game: name labels the test, and arrange sets up the hook before the
// run.
struct Ending {
    const char* name;
    std::function<void(velkoran::test::FakeFrameHook&)> arrange;
};

// Lets gtest print the parameter by its name instead of its bytes.
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class GameEndingTest : public RealGameTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(GameEndingTest, EndsWithZero) {
    // A game that waits for its timer before its first scene: it runs until it is left.
    game_.init_script("import engine\n\ndef Start():\n\tengine.SetTimer(\"Later\", 1000000)\n");
    // Arranges this ending on the hook before the game starts.
    GetParam().arrange(hook_);
    EXPECT_EQ(run_game(), 0);
    // Every ending acts at or after the second render, so at least two frames were drawn.
    EXPECT_GE(hook_.renders, 2);
    EXPECT_EQ(hook_.detaches, 1);
}

// Pushed into SDL's queue once a few frames were drawn, as the window or the keyboard would.
void push_after_frames(velkoran::test::FakeFrameHook& hook, SDL_Event event) {
    // The event is copied into the lambda and the mutable frame counter lives in it, so the event
    // is pushed once, on the second render, and never again.
    hook.on_render = [event, frames = 0](velkoran::GraphicsBackend&) mutable {
        if (++frames == 2) SDL_PushEvent(&event);
    };
}

// Test names come from each Ending's name, giving WindowClosed, F12 and HookLeaves.
INSTANTIATE_TEST_SUITE_P(
    Endings, GameEndingTest,
    ::testing::Values(Ending{"WindowClosed",
                             [](velkoran::test::FakeFrameHook& hook) {
                                 // Zero-initialised, so only the type is set.
                                 SDL_Event quit{};
                                 quit.type = SDL_QUIT;
                                 push_after_frames(hook, quit);
                             }},
                      Ending{"F12",
                             [](velkoran::test::FakeFrameHook& hook) {
                                 push_after_frames(hook, velkoran::test::sdl::key(SDLK_F12));
                             }},
                      Ending{"HookLeaves",
                             [](velkoran::test::FakeFrameHook& hook) { hook.leave_after_renders = 3; }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel
