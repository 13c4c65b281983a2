// A game's log budget: lines counted in bytes as written, per piece of work and per game, each shown cut
// and escaped; past either budget every later line is dropped and the budget says why, once.
#include "platform/game_log_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/plugin_loader.h"
#include "support/log_recorder.h"

namespace velkoran {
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

// The lines a game causes on its other threads (a thread it starts, a job handed to a helper thread, a
// voice decoded on a library's mixing thread) count in its budget as those of its own thread do: two lines
// that pass the frame's budget end the game there as they would here. A thread that logs after the game's
// budget is gone logs unmeasured, and never into the budget that was.
TEST(GameLogBudgetTest, TheGamesOtherThreadsCountTheirLinesInItsBudget) {
    const struct {
        const char* name;
        // Made on the game's thread: what runs on the other thread.
        std::function<std::function<void()>(std::function<void()>)> handed;
    } cases[] = {
        {"a thread the game starts",
         [](std::function<void()> work) { return with_log_meter_of_this_thread(std::move(work)); }},
        {"a library's thread",
         [](std::function<void()> work) -> std::function<void()> {
             auto meter = std::make_shared<HeldLogMeter>();
             return [meter, work = std::move(work)] {
                 const HeldLogMeter::Use used(*meter);
                 work();
             };
         }},
    };
    const std::string first(60, 'f');
    const std::string second(60, 's');
    const auto log_both = [&] {
        log(LogLevel::Warning, "%s", first.c_str());
        log(LogLevel::Warning, "%s", second.c_str());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogRecorder recorder;
        std::optional<GameLogBudget> budget(std::in_place, 100, 1000, "one frame");
        std::function<void()> there;
        {
            const ScopedLogMeter metered(&*budget);
            there = c.handed(log_both);
        }
        std::thread(there).join();
        EXPECT_EQ(budget->exceeded(), "a flood of log lines: more than 100 bytes in one frame");
        EXPECT_TRUE(recorder.contains(LogLevel::Warning, first));
        EXPECT_FALSE(recorder.contains(LogLevel::Warning, second)) << "past the budget";

        budget.reset();
        std::thread(there).join();
        EXPECT_TRUE(recorder.contains(LogLevel::Warning, second)) << "after the game, unmeasured";
    }
}

// A frame's lines, as the engine logs them while it draws: those of the frame before are not written
// again, only counted, and said once with their count when they stop coming (or the game ends). Within a
// frame each is written; one that skips a frame is a new line; printed text and the log are apart.
TEST(GameLogBudgetTest, ALineThatComesEveryFrameIsWrittenOnceWithItsCountWhenItStops) {
    GameLogBudget budget;
    const auto frame = [&](std::vector<std::pair<std::int32_t, std::string>> lines) {
        std::vector<std::string> written;
        for (auto& [level, text] : lines) {
            if (budget.pass(level, text)) written.push_back(text);
        }
        return written;
    };
    using Lines = std::vector<std::string>;
    const std::int32_t warning = velkoran::LogLevel::Warning;
    const std::int32_t printed = GameLogBudget::kPrinted;
    EXPECT_EQ(
        frame({{warning, "refused \x1b[2J"}, {warning, "refused \x1b[2J"}, {printed, "refused \x1b[2J"}}),
        (Lines{"refused \\x1b[2J", "refused \\x1b[2J", "refused \\x1b[2J"}));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(budget.start_frame().empty()) << i;
        std::vector<std::pair<std::int32_t, std::string>> lines = {{warning, "refused \x1b[2J"},
                                                                   {warning, "refused \x1b[2J"}};
        if (i % 2 == 0) lines.emplace_back(warning, "every other");
        EXPECT_EQ(frame(lines), (i % 2 == 0 ? Lines{"every other"} : Lines{})) << i;
    }
    EXPECT_TRUE(budget.start_frame().empty());
    std::vector<GameLogBudget::Repeated> stopped = budget.start_frame();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].level, warning);
    EXPECT_EQ(stopped[0].text, "refused \\x1b[2J (20 more times, frame after frame)");
    // Printed text and log lines of one text are apart; what still repeats at the end is said then.
    EXPECT_EQ(frame({{printed, "printed"}, {warning, "printed"}}), (Lines{"printed", "printed"}));
    budget.start_frame();
    EXPECT_EQ(frame({{printed, "printed"}}), Lines{});
    stopped = budget.finish_game();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].level, printed);
    EXPECT_EQ(stopped[0].text, "printed (1 more time, frame after frame)");
    EXPECT_EQ(budget.exceeded(), std::nullopt);
    EXPECT_TRUE(budget.finish_game().empty());
}

// Lines past what the budget watches are written each time, counted as ever: a frame of many lines that
// changes each frame ends the game as a flood.
TEST(GameLogBudgetTest, LinesPastWhatIsWatchedAreWrittenAndCounted) {
    GameLogBudget budget(std::size_t{64} << 20, std::size_t{64} << 20);
    const std::string text(100, 'x');
    std::size_t written = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20000; ++i) {
            std::string line = text + std::to_string(i);
            if (budget.pass(velkoran::LogLevel::Warning, line)) ++written;
        }
        budget.start_frame();
    }
    // The first frame's lines all written; of the second's, those not watched.
    EXPECT_GT(written, 20000u + 5000u);
    EXPECT_LT(written, 40000u - 5000u);
}

}  // namespace
}  // namespace velkoran
