// A game's log budget: lines counted in bytes as written, per piece of work and per game, each shown cut
// and escaped; past either budget every later line is dropped and the budget says why, once.
#include "engines/tamrel/script/host/game_log_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrel::script {
namespace {

// A line's tag and end cost 7 bytes besides its text.
constexpr std::size_t kLine = 7;

TEST(GameLogBudgetTest, CountsShownLinesPerWorkAndPerGame) {
    GameLogBudget budget(100 + 2 * kLine, 250 + 5 * kLine);
    std::string line(50, 'a');
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Info, line));
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Debug, line));
    EXPECT_EQ(budget.exceeded(), std::nullopt);
    budget.start_work();
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Info, line));
    EXPECT_TRUE(budget.take(line));
    budget.start_work();
    std::string last(49, 'b');
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Info, last));
    // 250 bytes of text in the game, and this line passes it.
    std::string over = "c";
    EXPECT_FALSE(budget.pass(velkoran::LogLevel::Info, over));
    EXPECT_EQ(budget.exceeded(),
              "a flood of log lines: more than " + std::to_string(250 + 5 * kLine) + " bytes in the game");
    budget.start_work();
    std::string small = "d";
    EXPECT_FALSE(budget.pass(velkoran::LogLevel::Info, small)) << "a game past its budget logs no more";

    budget.start_game();
    EXPECT_EQ(budget.exceeded(), std::nullopt);
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Info, line));
    EXPECT_TRUE(budget.pass(velkoran::LogLevel::Info, line));
    EXPECT_FALSE(budget.pass(velkoran::LogLevel::Info, small));
    EXPECT_EQ(budget.exceeded(), "a flood of log lines: more than " + std::to_string(100 + 2 * kLine) +
                                     " bytes in one piece of script work");
}

TEST(GameLogBudgetTest, EachLineIsShownCutAndEscapedAndCountedSo) {
    GameLogBudget budget;
    std::string text = "CPython script error:\n" + std::string(1 << 20, 'x') + "\x1b[2J\nlast";
    ASSERT_TRUE(budget.pass(velkoran::LogLevel::Error, text));
    EXPECT_EQ(text, "CPython script error:\n" + std::string(GameLogBudget::kLineBytes, 'x') +
                        "... (cut: 1048580 bytes)\nlast");
    // A megabyte a line: the lines cut, a piece of work logs a thousand of them before its budget ends.
    int lines = 1;
    for (;; ++lines) {
        std::string big(1 << 20, 'y');
        if (!budget.pass(velkoran::LogLevel::Warning, big)) break;
    }
    EXPECT_GT(lines, 900);
    EXPECT_LT(lines, 1100);
    EXPECT_EQ(budget.exceeded(), "a flood of log lines: more than 1 MiB in one piece of script work");
}

}  // namespace
}  // namespace tamrel::script
