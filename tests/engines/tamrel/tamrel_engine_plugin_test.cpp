#include "engines/tamrel/tamrel_engine_plugin.h"

#include <gtest/gtest.h>

#include "backends/backend.h"
#include "platform/file_system.h"
#include "support/log_recorder.h"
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
    EXPECT_EQ(plugin.display_name(), "Tamrel Engine");
    EXPECT_EQ(plugin.options().renderer, "software");

    velkoran::StdFileSystem fs;
    for (const fs::path& folder : {dir.path(), dir.path() / "missing", fs::path()}) {
        SCOPED_TRACE(folder.string());
        LogRecorder recorder;
        const std::vector<GameCandidate> candidates = plugin.detect(folder, fs);
        ASSERT_EQ(candidates.size(), 1u);
        const GameCandidate& c = candidates[0];
        EXPECT_EQ(c.engine_id, plugin.id());
        EXPECT_EQ(c.game_id, "unknown");
        EXPECT_EQ(c.title, "Unknown game");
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

TEST(TamrelEnginePluginTest, TheEngineSaysItCannotRunGamesYet) {
    TamrelEnginePlugin plugin({});
    velkoran::Backend backend;
    GameCandidate candidate;
    candidate.engine_id = "tamrel_engine";
    candidate.game_dir = "/games/brenko4";
    std::unique_ptr<velkoran::IGameEngine> engine = plugin.create(candidate, backend);
    ASSERT_NE(engine, nullptr);
    engine->set_frame_hook(nullptr);
    LogRecorder recorder;
    EXPECT_EQ(engine->run(), 1);
    EXPECT_TRUE(recorder.contains(
        LogLevel::Error, "TamrelGameEngine::run: the Tamrel engine cannot run games yet (/games/brenko4)"));
}

}  // namespace
}  // namespace tamrel
