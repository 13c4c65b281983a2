/*
 * Charges log lines to two byte caps, one per piece of script work and one per game, under one
 * mutex. pass shapes each line with loggable_text and charges its size plus a fixed overhead. Once
 * either cap is passed, its reason sticks and every later line is refused until start_game;
 * start_work resets only the work total.
 */
#include "engines/tamrel/script/host/game_log_budget.h"

#include <utility>

namespace tamrel::script {

namespace {

// What a line costs besides its text: its tag and its end, as the log writes them.
constexpr std::size_t kLineOverheadBytes = 7;

// Whole mebibytes read as MiB, anything else as bytes: 2097152 gives "2 MiB", 1000 gives "1000
// bytes".
std::string in_words(std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes) + " bytes";
}

}  // namespace

bool GameLogBudget::count(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (exceeded_) return false;
    work_used_ += bytes;
    game_used_ += bytes;
    // The work cap is checked first, so its reason wins when one line passes both caps; the line
    // that crosses a cap is itself refused.
    if (work_used_ > work_bytes_) {
        exceeded_ =
            "a flood of log lines: more than " + in_words(work_bytes_) + " in one piece of script work";
    } else if (game_used_ > game_bytes_) {
        exceeded_ = "a flood of log lines: more than " + in_words(game_bytes_) + " in the game";
    }
    return !exceeded_;
}

bool GameLogBudget::pass(std::int32_t, std::string& text) {
    std::string shown = velkoran::loggable_text(text, kLineBytes, true);
    // A refused line leaves the caller's text as it was.
    if (!count(shown.size() + kLineOverheadBytes)) return false;
    text = std::move(shown);
    return true;
}

bool GameLogBudget::take(std::string& text) {
    return pass(velkoran::LogLevel::Error, text);
}

void GameLogBudget::start_game() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_used_ = 0;
    game_used_ = 0;
    exceeded_.reset();
}

void GameLogBudget::start_work() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_used_ = 0;
}

std::optional<std::string> GameLogBudget::exceeded() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return exceeded_;
}

}  // namespace tamrel::script
