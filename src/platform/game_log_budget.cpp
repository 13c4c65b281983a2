/*
 * Counts the bytes a game's log lines cost, per piece of work and per game, under one mutex. pass
 * shows the text, drops it when it repeats a line of the frame before, then counts it. start_frame
 * gives back the lines that stopped repeating, counted like any line, and resets the work count.
 * The first budget passed sets exceeded_, which then refuses every line until start_game.
 */
#include "platform/game_log_budget.h"

#include <utility>

namespace velkoran {

namespace {

// What a line costs besides its text: its tag and its end, as the log writes them; a printed line has
// only its end.
constexpr std::size_t kLineOverheadBytes = 7;
constexpr std::size_t kPrintedOverheadBytes = 1;
// What watching one line costs besides its text.
constexpr std::size_t kWatchedOverheadBytes = 64;

std::size_t overhead(std::int32_t level) {
    return level == GameLogBudget::kPrinted ? kPrintedOverheadBytes : kLineOverheadBytes;
}

// Whole mebibytes read as "N MiB", anything else as plain bytes: 1 << 20 gives "1 MiB", 1000 gives
// "1000 bytes".
std::string in_words(std::size_t bytes) {
    return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes) + " bytes";
}

}  // namespace

bool GameLogBudget::count(std::size_t bytes) {
    if (exceeded_) return false;
    work_used_ += bytes;
    game_used_ += bytes;
    // The work budget is checked first, so when one line passes both budgets the reason names the
    // piece of work.
    if (work_used_ > work_bytes_) {
        exceeded_ = "a flood of log lines: more than " + in_words(work_bytes_) + " in " + work_;
    } else if (game_used_ > game_bytes_) {
        exceeded_ = "a flood of log lines: more than " + in_words(game_bytes_) + " in the game";
    }
    return !exceeded_;
}

bool GameLogBudget::first_in_its_run(std::int32_t level, const std::string& shown) {
    // The level's low byte leads the key, so one text at two levels is watched apart; kPrinted
    // (-1) becomes 0xff.
    std::string key(1, static_cast<char>(level & 0xff));
    key += shown;
    const auto found = watched_.find(key);
    if (found == watched_.end()) {
        const std::size_t cost = key.size() + kWatchedOverheadBytes;
        // Past kWatchedBytes a new line is not watched, so it is written every time it comes.
        if (watched_bytes_ + cost <= kWatchedBytes) {
            watched_bytes_ += cost;
            watched_.emplace(std::move(key), Watched{frame_, 0});
        }
        return true;
    }
    Watched& line = found->second;
    // Within the frame it was first written in, each time is written; from the next frame on, it repeats.
    if (line.frame == frame_ && line.repeats == 0) return true;
    line.frame = frame_;
    ++line.repeats;
    return false;
}

bool GameLogBudget::pass(std::int32_t level, std::string& text) {
    // The text is shown before the lock is taken; a refused line leaves `text` as it was.
    std::string shown = loggable_text(text, kLineBytes, true);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (exceeded_) return false;
    if (!first_in_its_run(level, shown)) return false;
    if (!count(shown.size() + overhead(level))) return false;
    text = std::move(shown);
    return true;
}

bool GameLogBudget::take(std::string& text) {
    return pass(LogLevel::Error, text);
}

std::vector<GameLogBudget::Repeated> GameLogBudget::take_stopped(bool all) {
    std::vector<Repeated> stopped;
    for (auto line = watched_.begin(); line != watched_.end();) {
        // start_frame calls this before raising frame_, so a line that came in the frame just
        // ending is kept.
        if (!all && line->second.frame >= frame_) {
            ++line;
            continue;
        }
        if (line->second.repeats != 0 && !exceeded_) {
            Repeated repeated;
            repeated.level = line->first.front() == static_cast<char>(kPrinted & 0xff)
                                 ? kPrinted
                                 : static_cast<std::int32_t>(static_cast<unsigned char>(line->first.front()));
            const std::uint64_t repeats = line->second.repeats;
            repeated.text = line->first.substr(1) + " (" + std::to_string(repeats) +
                            (repeats == 1 ? " more time" : " more times") + ", frame after frame)";
            // The summary is counted like a line; one that goes over the budget is dropped, but
            // its entry is still forgotten.
            if (count(repeated.text.size() + overhead(repeated.level)))
                stopped.push_back(std::move(repeated));
        }
        watched_bytes_ -= line->first.size() + kWatchedOverheadBytes;
        line = watched_.erase(line);
    }
    return stopped;
}

std::vector<GameLogBudget::Repeated> GameLogBudget::start_frame() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Repeated> stopped = take_stopped(false);
    ++frame_;
    work_used_ = 0;
    return stopped;
}

std::vector<GameLogBudget::Repeated> GameLogBudget::finish_game() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return take_stopped(true);
}

void GameLogBudget::start_game() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_used_ = 0;
    game_used_ = 0;
    exceeded_.reset();
    // Swapping with an empty map frees its buckets too, which clear would keep.
    std::unordered_map<std::string, Watched>().swap(watched_);
    watched_bytes_ = 0;
    frame_ = 1;
}

void GameLogBudget::start_work() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_used_ = 0;
}

std::optional<std::string> GameLogBudget::exceeded() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return exceeded_;
}

}  // namespace velkoran
