#include "engines/vrlenk/gorvath_engine_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/backend.h"
#include "platform/file_system.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace gorvath {
namespace {

namespace fs = std::filesystem;
using velkoran::GameCandidate;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

constexpr const char* kUnrecognized = "Vorlenk (unrecognized)";
constexpr const char* kTitle1 = "Ворленк: Дело о ветре";
constexpr const char* kTitle2 = "Ворленк 2: Дальний путь";

TEST(GorvathEnginePluginTest, NamesTheFamily) {
    GorvathEnginePlugin plugin("software");
    EXPECT_EQ(plugin.id(), "gorvath_engine");
    EXPECT_EQ(plugin.display_name(), "Vorlenk Engine");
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
            if (file.ends_with('/')) {
                fs::create_directories(dir / file);
            } else {
                dir.write(file, "x");
            }
        }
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

TEST(GorvathEnginePluginTest, TheEngineSaysItCannotRunGamesYet) {
    GorvathEnginePlugin plugin("auto");
    velkoran::Backend backend;
    GameCandidate candidate;
    candidate.engine_id = "gorvath_engine";
    candidate.game_id = "vorlenk2";
    candidate.game_dir = "/games/vorlenk2";
    std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, backend);
    ASSERT_NE(engine, nullptr);
    LogRecorder recorder;
    EXPECT_EQ(engine->run(), 1);
    EXPECT_TRUE(recorder.contains(
        LogLevel::Error,
        "GorvathGameEngine::run: the Vorlenk engine cannot run games yet (/games/vorlenk2)"));
}

}  // namespace
}  // namespace gorvath
