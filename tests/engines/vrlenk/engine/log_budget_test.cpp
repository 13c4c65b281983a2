// What a game's bytecode and data make the engine log counts in the game's budget: per step and in all,
// past either the game ends with one line; a line repeated step after step is written once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/vrlenk/engine/engine.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/log.h"
#include "support/fake_backend_bundle.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"

namespace vrlenk {
namespace {

using velkoran::test::TempDir;

// The second family's lines, counted, the last few kept.
struct CountedLog {
    CountedLog() {
        SetLogSink([this](std::string_view message) {
            bytes += message.size();
            ++lines;
            if (message.starts_with("[error]")) errors.emplace_back(message);
            if (!watched.empty() && message.starts_with(watched)) ++watched_lines;
            last.emplace_back(message);
            if (last.size() > 8) last.erase(last.begin());
        });
    }
    ~CountedLog() { SetLogSink({}); }
    CountedLog(const CountedLog&) = delete;
    CountedLog& operator=(const CountedLog&) = delete;

    std::size_t bytes = 0;
    std::size_t lines = 0;
    std::vector<std::string> errors;
    std::vector<std::string> last;
    // The lines that start so are counted apart.
    std::string watched;
    std::size_t watched_lines = 0;
};

struct FloodingGame {
    explicit FloodingGame(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        velkoran::test::write_vrlenk_game(folder, velkoran::test::vrlenk_flooding_game());
        engine = std::make_unique<Engine>(GamePaths::FromFolder(folder), MakeGameProfile(1));
    }

    // Steps until the game ends, at most `steps` of them; how many it took.
    int StepUntilEnded(int steps) {
        int taken = 0;
        while (engine->state.running && taken < steps) {
            engine->Step();
            ++taken;
        }
        return taken;
    }

    velkoran::test::FakeBackendBundle bundle;
    std::unique_ptr<Engine> engine;
};

TEST(VrlenkLogBudgetTest, AStepThatLogsPastItsBudgetEndsTheGameWithOneLine) {
    // A folder of long names makes each line about its RES file nearly a kilobyte long: one scene entry
    // says a couple of megabytes.
    TempDir dir("vrlenk-log-budget");
    std::filesystem::path folder = dir.path();
    for (int i = 0; i < 3; ++i)
        folder /= std::string(240, static_cast<char>('a' + i));
    CountedLog log;
    FloodingGame game(folder);
    ASSERT_TRUE(game.engine->Initialize(game.bundle.backend, "Vorlenk", "software"));
    game.StepUntilEnded(20);

    EXPECT_FALSE(game.engine->state.running);
    EXPECT_EQ(game.engine->GameEndedWhy(), "a flood of log lines: more than 1 MiB in one step");
    EXPECT_EQ(game.engine->EndReason(),
              "it was stopped for a flood of log lines: more than 1 MiB in one step");
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors.front(), "[error] game ended: a flood of log lines: more than 1 MiB in one step\n");
    EXPECT_EQ(log.last.back(), log.errors.front()) << "nothing is written after it";
    EXPECT_LT(log.bytes, (std::size_t{1} << 20) + 16 * 1024);
    EXPECT_GT(log.bytes, std::size_t{1} << 19) << "the lines came as far as the budget";
}

TEST(VrlenkLogBudgetTest, ScenesEnteredStepAfterStepLogUpToTheGamesBudget) {
    TempDir dir("vrlenk-log-budget");
    CountedLog log;
    FloodingGame game(dir.path());
    ASSERT_TRUE(game.engine->Initialize(game.bundle.backend, "Vorlenk", "software"));
    // A scene entry says about 180 KB: the game's 64 MiB last some 370 of them.
    const int steps = game.StepUntilEnded(5000);

    EXPECT_FALSE(game.engine->state.running) << steps << " steps, " << log.bytes << " bytes";
    EXPECT_EQ(game.engine->GameEndedWhy(), "a flood of log lines: more than 64 MiB in the game");
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_LT(log.bytes, (std::size_t{64} << 20) + 64 * 1024);
    EXPECT_GT(steps, 300);
    // The scene's catalogue line comes at every other step only: it is written each time.
    game.engine->Shutdown();
    EXPECT_EQ(log.last.back(), log.errors.front()) << "nothing is written after it, at the end either";
}

TEST(VrlenkLogBudgetTest, ALineOfEveryStepIsWrittenOnceThenWithItsCount) {
    TempDir dir("vrlenk-log-budget");
    velkoran::test::FakeBackendBundle bundle;
    Engine engine(GamePaths::FromFolder(dir.path()), MakeGameProfile(1));
    ASSERT_TRUE(engine.Initialize(bundle.backend, "Vorlenk", "software"));
    CountedLog log;
    log.watched = "[warn] the same";
    // What the game makes the program say between its steps counts as the program's run does.
    const velkoran::ScopedLogMeter metered(&*engine.log_budget);
    for (int step = 0; step < 10; ++step) {
        engine.Step();
        Log("[warn] the same at every step\n");
    }
    EXPECT_TRUE(engine.state.running);
    EXPECT_EQ(log.watched_lines, 1u);
    engine.Step();
    EXPECT_EQ(log.watched_lines, 1u);
    engine.Step();  // it did not come in the step before
    ASSERT_EQ(log.watched_lines, 2u);
    EXPECT_EQ(log.last.back(), "[warn] the same at every step (9 more times, frame after frame)\n");
    Log("[warn] the same at every step\n");
    engine.Step();
    Log("[warn] the same at every step\n");
    EXPECT_EQ(log.watched_lines, 3u);
    engine.Shutdown();
    EXPECT_EQ(log.last.back(), "[warn] the same at every step (1 more time, frame after frame)\n");
}

// Writes the flooding game into the folder VELKORAN_WRITE_FLOODING_VRLENK names, to be played through the
// program: VELKORAN_WRITE_FLOODING_VRLENK=/tmp/flood ctest -R VrlenkLogBudgetTest.WriteFloodingGame
TEST(VrlenkLogBudgetTest, WriteFloodingGame) {
    const char* folder = std::getenv("VELKORAN_WRITE_FLOODING_VRLENK");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "writes the game only into the folder VELKORAN_WRITE_FLOODING_VRLENK names";
    std::filesystem::create_directories(folder);
    velkoran::test::write_vrlenk_game(folder, velkoran::test::vrlenk_flooding_game());
}

}  // namespace
}  // namespace vrlenk
