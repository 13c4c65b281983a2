/*
 * Tests GorvathEnginePlugin, which names its engine family, scores a folder in detect and builds a
 * game engine in create. In these tests detect returns one 800 by 600 candidate and logs one info
 * line. The score is 100 for a known executable, 40 for a sounds archive plus a quest file, and 10
 * otherwise, including folders that cannot be read. The engine from create logs its game profile
 * at once. Its run opens a window on fake backends, attaches the frame hook, loops until a quit
 * event or a failure, and then shuts down. run returns 0 after a quit and 1 when the window cannot
 * open or the game floods its log.
 */
#include "engines/vrlenk/gorvath_engine_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/backend.h"
#include "platform/file_system.h"
#include "platform/program_info.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_log_capture.h"

namespace gorvath {
namespace {

namespace fs = std::filesystem;
using velkoran::GameCandidate;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

// The title of the "unknown" candidate, used at both 40 and 10.
constexpr const char* kUnrecognized = "Vorlenk (unrecognized)";
constexpr const char* kTitle1 = "Ворленк: Дело о ветре";
constexpr const char* kTitle2 = "Ворленк 2: Дальний путь";

TEST(GorvathEnginePluginTest, NamesTheFamily) {
    GorvathEnginePlugin plugin("software");
    EXPECT_EQ(plugin.id(), "gorvath_engine");
    EXPECT_EQ(plugin.display_name(), "Движок Ворленк");
    EXPECT_EQ(plugin.renderer(), "software");
}

TEST(GorvathEnginePluginTest, DetectScoresTheFolderByItsFileNames) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // a trailing "/" makes a folder
        const char* game_id;
        const char* title;
        int confidence;
    };
    // Names match regardless of letter case, but only as whole names: "old_vrlenk.exe" and
    // "vrlenk.exe.bak" do not count. With both executables present the first game wins. A quest
    // file is any name ending in ".qst", even ".qst" alone, but not ".qsts".
    const Case cases[] = {
        {"empty folder", {}, "unknown", kUnrecognized, 10},
        {"first game", {"vrlenk.exe"}, "vorlenk1", kTitle1, 100},
        {"first game in capitals", {"VRLENK.EXE", "readme.txt"}, "vorlenk1", kTitle1, 100},
        {"second game", {"Vk_Cd.Exe"}, "vorlenk2", kTitle2, 100},
        {"both executables: the first game", {"vk_cd.exe", "vrlenk.exe"}, "vorlenk1", kTitle1, 100},
        {"an executable's name as a folder counts", {"vrlenk.exe/"}, "vorlenk1", kTitle1, 100},
        {"key files", {"SOUNDS.RES", "CH1.QST"}, "unknown", kUnrecognized, 40},
        {"key files, lower case", {"sounds.res", "a.qst", "graph.res"}, "unknown", kUnrecognized, 40},
        {"a quest name of exactly four bytes", {"sounds.res", ".qst"}, "unknown", kUnrecognized, 40},
        {"no quest file", {"SOUNDS.RES", "GRAPH.RES"}, "unknown", kUnrecognized, 10},
        {"no sounds archive", {"GRAPH.RES", "CH1.QST"}, "unknown", kUnrecognized, 10},
        {"quest only as a longer extension", {"sounds.res", "ch1.qsts"}, "unknown", kUnrecognized, 10},
        {"executable name inside another name",
         {"old_vrlenk.exe", "vrlenk.exe.bak"},
         "unknown",
         kUnrecognized,
         10},
    };
    velkoran::StdFileSystem fs;
    GorvathEnginePlugin plugin("auto");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& file : c.files) {
            // A trailing "/" makes a directory, so a folder named like an executable can be
            // tested.
            if (file.ends_with('/')) {
                fs::create_directories(dir / file);
            } else {
                dir.write(file, "x");
            }
        }
        // Created before detect so that detect's info line is captured.
        LogRecorder recorder;
        const std::vector<GameCandidate> candidates = plugin.detect(dir.path(), fs);
        ASSERT_EQ(candidates.size(), 1u);
        const GameCandidate& got = candidates[0];
        EXPECT_EQ(got.engine_id, "gorvath_engine");
        EXPECT_EQ(got.game_id, c.game_id);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.game_dir, dir.path());
        EXPECT_EQ(got.width, 800);
        EXPECT_EQ(got.height, 600);
        EXPECT_EQ(got.confidence, c.confidence);
        // The separator is the literal "→" character, and the title follows in parentheses.
        const std::string expected_line =
            "GorvathEnginePlugin::detect: " + dir.path().string() + " → game_id=" + c.game_id +
            " confidence=" + std::to_string(c.confidence) + " (" + c.title + ")";
        EXPECT_TRUE(recorder.contains(LogLevel::Info, expected_line)) << expected_line;
    }
}

TEST(GorvathEnginePluginTest, AnUnreadableFolderStillGivesTheLowCandidate) {
    velkoran::StdFileSystem fs;
    GorvathEnginePlugin plugin("auto");
    TempDir dir;
    const fs::path file = dir.write("plain-file", "x");
    // A missing path, a plain file and an empty path each still give the one low candidate, with
    // game_dir echoing the path as passed.
    for (const fs::path& folder : {dir / "missing", file, fs::path()}) {
        SCOPED_TRACE(folder.string());
        LogRecorder recorder;
        const std::vector<GameCandidate> candidates = plugin.detect(folder, fs);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates[0].confidence, 10);
        EXPECT_EQ(candidates[0].title, kUnrecognized);
        EXPECT_EQ(candidates[0].game_dir, folder);
    }
}

// A launch on the fake platform: the window's title, the profile the game id names, the hook's part and a
// quit event ending the run.
TEST(GorvathEnginePluginTest, CreateMakesAGameThatRunsUntilAQuitEvent) {
    const struct {
        const char* game_id;
        const char* title;
        const char* folder;
        const char* window_title_after_version;  // what follows "Velkoran v<version>"
        const char* profile_line;
    } cases[] = {
        {"vorlenk2", "Ворленк 2: Дальний путь", "/games/v2", " - Ворленк 2: Дальний путь - /games/v2",
         "[info] engine game profile: Ворленк 2: Дальний путь (id=vorlenk2)"},
        {"vorlenk9", "", "", "", "[info] engine game profile: Unknown game (id=unknown)"},
    };
    for (const auto& c : cases) {
        const std::string window_title =
            std::string("Velkoran v") + velkoran::kProgramVersion + c.window_title_after_version;
        GorvathEnginePlugin plugin("software");
        velkoran::test::FakeBackendBundle platform;
        GameCandidate candidate;
        candidate.engine_id = "gorvath_engine";
        candidate.game_id = c.game_id;
        candidate.title = c.title;
        candidate.game_dir = c.folder;
        // Both logs are opened before create, because create itself writes the profile line.
        velkoran::test::VrlenkLogCapture game_log;
        LogRecorder recorder;
        std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, platform.backend);
        ASSERT_NE(engine, nullptr);
        EXPECT_TRUE(game_log.contains(c.profile_line)) << game_log.text();

        velkoran::test::FakeFrameHook hook;
        engine->set_frame_hook(&hook);
        // The hook receives the game-menu action as soon as it is set, before run.
        EXPECT_TRUE(hook.game_menu_action) << "the hook was handed the game-menu action";
        EXPECT_TRUE(hook.pick_game_menu()) << "outside play it does nothing";
        // A few steps, then the player closes the window.
        hook.on_leave_query = [&] {
            // Leave queries are counted per main-loop pass, and the quit is pushed on the 20th.
            // The check below shows that the same pass takes the quit and ends the loop.
            if (hook.leave_queries == 20) platform.input->push(velkoran::test::FakeInputBackend::quit());
        };
        EXPECT_EQ(engine->run(), 0) << c.game_id;
        EXPECT_EQ(platform.graphics->window_title, window_title);
        EXPECT_EQ(platform.graphics->window_renderer, "software");
        // Exactly one attach and one detach across the run.
        EXPECT_EQ(hook.attaches, 1);
        EXPECT_EQ(hook.detaches, 1);
        EXPECT_EQ(hook.leave_queries, 20) << "the pass that took the quit event was the last";
        EXPECT_FALSE(platform.graphics->window_open) << "Shutdown closed the window";
        EXPECT_TRUE(recorder.contains(LogLevel::Info, std::string("GorvathGameEngine::run: initialized (") +
                                                          window_title + "), game_dir=" + c.folder));
        EXPECT_TRUE(recorder.contains(LogLevel::Info, "GorvathGameEngine::run: main loop exited"));
    }
}

TEST(GorvathEnginePluginTest, AWindowThatCannotOpenEndsTheRunWithOne) {
    GorvathEnginePlugin plugin("auto");
    velkoran::test::FakeBackendBundle platform;
    // With the window refused, run fails before the hook is attached, and no shutdown runs, so
    // destroy is never called.
    platform.graphics->refuse_window = true;
    GameCandidate candidate;
    candidate.game_id = "vorlenk1";
    candidate.game_dir = "/games/vorlenk1";
    std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, platform.backend);
    velkoran::test::FakeFrameHook hook;
    engine->set_frame_hook(&hook);
    LogRecorder recorder;
    velkoran::test::VrlenkLogCapture game_log;
    EXPECT_EQ(engine->run(), 1);
    EXPECT_TRUE(recorder.contains(LogLevel::Error, "GorvathGameEngine::run: engine init failed"));
    EXPECT_TRUE(game_log.contains("[error] create_window failed")) << game_log.text();
    EXPECT_EQ(hook.attaches, 0);
    EXPECT_EQ(platform.graphics->destroy_calls, 0) << "no Shutdown after a failed start";
}

TEST(GorvathEnginePluginTest, AGameThatFloodsTheLogEndsAsAFailedOne) {
    // Long folder names make each line about the scene's RES file nearly a kilobyte: the first scene's
    // entry says more than a step may.
    TempDir dir("vrlenk-flood");
    fs::path folder = dir.path();
    // Three nested names of 240 characters each make a path of over 720 bytes, long enough that
    // each line naming the scene's RES file is almost a kilobyte.
    for (int i = 0; i < 3; ++i)
        folder /= std::string(240, static_cast<char>('a' + i));
    fs::create_directories(folder);
    velkoran::test::write_vrlenk_game(folder, velkoran::test::vrlenk_flooding_game());
    GorvathEnginePlugin plugin("software");
    velkoran::test::FakeBackendBundle platform;
    GameCandidate candidate;
    candidate.engine_id = "gorvath_engine";
    candidate.game_id = "vorlenk1";
    candidate.game_dir = folder;
    velkoran::test::VrlenkLogCapture game_log;
    LogRecorder recorder;
    std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, platform.backend);
    velkoran::test::FakeFrameHook hook;
    engine->set_frame_hook(&hook);
    // A game its budget did not end is left by the player after a while.
    hook.on_leave_query = [&] {
        // The quit at 2000 is only a fallback; the check below that fewer than 2000 queries ran
        // shows that the log budget ended the game first.
        if (hook.leave_queries == 2000) platform.input->push(velkoran::test::FakeInputBackend::quit());
    };
    EXPECT_EQ(engine->run(), 1);
    EXPECT_LT(hook.leave_queries, 2000);
    // The failure is reported through start_failure even though the window had opened and the loop
    // had run.
    EXPECT_EQ(engine->start_failure(), "игра остановлена: она написала в журнал больше, чем ей позволено");
    EXPECT_EQ(game_log.messages().back(),
              "[error] game ended: a flood of log lines: more than 1 MiB in one step\n");
    EXPECT_EQ(hook.detaches, 1);
    EXPECT_FALSE(platform.graphics->window_open);
    EXPECT_TRUE(recorder.contains(LogLevel::Info, "GorvathGameEngine::run: main loop exited"))
        << "the loop's own lines are not the game's";
    std::size_t bytes = 0;
    for (const std::string& message : game_log.messages())
        bytes += message.size();
    // The game's logged bytes stay under 1 MiB plus 16 KiB, so little is kept past the 1 MiB
    // budget for one step.
    EXPECT_LT(bytes, (std::size_t{1} << 20) + 16 * 1024);
}

}  // namespace
}  // namespace gorvath
