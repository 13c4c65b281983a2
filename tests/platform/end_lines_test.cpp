#include "platform/end_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/log.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

// A meter that lets no line through: a game whose log budget is spent.
class SpentBudget final : public LogMeter {
  public:
    bool pass(std::int32_t, std::string&) override { return false; }
};

enum class Around { nothing, recorder, spent_budget };

// An end the process makes itself, in a process of its own, with the log file on: its line reaches the
// standard error stream and the log file whatever sink or meter stands in the way of the log's lines.
[[noreturn]] void end_with_log_file(Around around) {
    reset_log_for_testing();
    std::optional<test::LogRecorder> recorder;
    if (around == Around::recorder) recorder.emplace();
    set_file_logging(true);
    // Opened beforehand, as the parts that may end the process have it opened.
    if (log_file_descriptor() < 0) std::_Exit(10);
    SpentBudget budget;
    const ScopedLogMeter metered(around == Around::spent_budget ? &budget : nullptr);
    EndLines::end_now(3, LogLevel::Error, "worker: did not stop; ending the program");
}

TEST(EndLinesDeathTest, TheLineReachesTheStandardErrorStreamAndTheLogFilePastSinksAndMeters) {
    const struct {
        const char* name;
        Around around;
    } cases[] = {
        {"the log as it is", Around::nothing},
        {"a recorder installed as the sink", Around::recorder},
        {"a meter that drops every line", Around::spent_budget},
    };
    // The log file this process names, and the processes the cases run in write (they run this test again
    // up to their case, and find it named).
    constexpr const char* kFileForCases = "VELKORAN_TEST_END_LINES_LOG";
    std::optional<test::TempDir> dir;
    std::string file;
    if (const char* given = std::getenv(kFileForCases)) {
        file = given;
    } else {
        dir.emplace("velkoran-end-lines");
        file = (*dir / "velkoran.log").string();
        setenv(kFileForCases, file.c_str(), 1);
    }
    setenv("VELKORAN_LOG_FILE", file.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(end_with_log_file(c.around), ::testing::ExitedWithCode(3),
                    "\\[ERR\\] worker: did not stop; ending the program\n");
        const std::string written = test::read_text(file);
        EXPECT_NE(written.find("[ERR] worker: did not stop; ending the program\n"), std::string::npos)
            << written;
    }
    unsetenv("VELKORAN_LOG_FILE");
    unsetenv(kFileForCases);
}

// The lines made ready for an end where none can be made: the live scopes' lines, the innermost first,
// after the first line; a scope that has ended says nothing.
[[noreturn]] void end_in_scopes() {
    reset_log_for_testing();
    const EndLines::Scope launcher("launcher: ends: ");
    { const EndLines::Scope earlier_game("Earlier: the game ends: "); }
    const EndLines::Scope game("Application: the game ends: ");
    EndLines::end_with_scopes(1, "graphics: the connection was lost", "the connection was lost");
}

TEST(EndLinesDeathTest, ScopesWriteTheirLinesInnermostFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_in_scopes(), ::testing::ExitedWithCode(1),
                "^\\[ERR\\] graphics: the connection was lost\n"
                "\\[ERR\\] Application: the game ends: the connection was lost\n"
                "\\[ERR\\] launcher: ends: the connection was lost\n$");
}

// A text longer than a line holds is cut, and the line still ends.
[[noreturn]] void end_with_long_text() {
    const std::string text = "long: " + std::string(3 * EndLines::kMostBytes, 'x');
    EndLines::end_now(2, LogLevel::Warning, text.c_str());
}

TEST(EndLinesDeathTest, ALongTextIsCutAndItsLineEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_with_long_text(), ::testing::ExitedWithCode(2),
                "^\\[WRN\\] long: x{994}\n$");
}

}  // namespace
}  // namespace velkoran
