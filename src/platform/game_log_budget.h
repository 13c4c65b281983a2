#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace velkoran {

// What a game may have logged, in bytes: every line it causes (a Tamrel game's script process's own lines,
// its scripts' errors and printed text, the program's lines about their engine calls and about the game's
// data in its frames; the lines a Vorlenk game's bytecode and data cause in its steps), counted as it is
// written, per piece of the game's work (a piece of script work, a frame, a step) and per game. Each line is
// shown as loggable_text shows outside text: every line of it cut to kLineBytes, control characters escaped.
// Past either budget the line is dropped, and so is every later one, and exceeded() says why: the game is
// then ended.
//
// A line that comes again in the next frame (a picture refused each time the scene is drawn) is written
// once: its repeats are counted, not written, for as long as it comes every frame, and when it stops (or
// the game ends) one line says how often it came besides.
class GameLogBudget final : public LogMeter {
  public:
    static constexpr std::size_t kLineBytes = kLoggableTextBytes;
    static constexpr std::size_t kWorkBytes = std::size_t{1} << 20;
    static constexpr std::size_t kGameBytes = std::size_t{64} << 20;
    // What the lines watched for repeats may hold; lines past it are written each time they come.
    static constexpr std::size_t kWatchedBytes = std::size_t{1} << 20;
    // The level that marks a line of the standard output (what a Tamrel game prints, the Vorlenk engine's
    // lines), not the log: it costs its text and its line end.
    static constexpr std::int32_t kPrinted = -1;

    // `work` names a piece of the game's work in the words of exceeded().
    explicit GameLogBudget(std::size_t work_bytes = kWorkBytes, std::size_t game_bytes = kGameBytes,
                           std::string work = "one piece of script work")
        : work_bytes_(work_bytes), game_bytes_(game_bytes), work_(std::move(work)) {}
    // The threads that still hold it count no more.
    ~GameLogBudget() override { link_->let_go(); }
    GameLogBudget(const GameLogBudget&) = delete;
    GameLogBudget& operator=(const GameLogBudget&) = delete;

    bool pass(std::int32_t level, std::string& text) override;
    // The game's other threads count their lines here, through a link, for as long as the budget lives.
    std::shared_ptr<LogMeter> shared() override { return link_; }
    // Counts text the program keeps to log later (a script error's traceback), shown as a line is, into
    // `text`; false when it goes past the budget, as for a line.
    bool take(std::string& text);

    // A new game: nothing logged yet, nothing exceeded, no line watched.
    void start_game();
    // A new piece of the game's work.
    void start_work();

    // A line that stopped coming every frame, as it is to be written now (already counted).
    struct Repeated {
        std::int32_t level = 0;
        std::string text;
    };
    // A new frame of the game (a new piece of work too): the lines that did not come again in the frame
    // that ended, and came more than once, are given back with their count.
    std::vector<Repeated> start_frame();
    // The game ends: every line still repeating, with its count.
    std::vector<Repeated> finish_game();

    // What went past the budget, in words ("a flood of log lines: ..."); none while within it.
    std::optional<std::string> exceeded() const;

  private:
    struct Watched {
        std::uint64_t frame = 0;    // the last frame it came in
        std::uint64_t repeats = 0;  // how often it came in later frames, not written
    };

    bool count(std::size_t bytes);
    // Whether the shown line is written now (else it repeats a line of the frame before); with the lock.
    bool first_in_its_run(std::int32_t level, const std::string& shown);
    // The lines that stopped repeating (all of them with `all`), counted, and forgotten; with the lock.
    std::vector<Repeated> take_stopped(bool all);

    const std::size_t work_bytes_;
    const std::size_t game_bytes_;
    const std::string work_;
    mutable std::mutex mutex_;
    std::size_t work_used_ = 0;
    std::size_t game_used_ = 0;
    std::optional<std::string> exceeded_;
    // The lines of the last frames, by level and shown text.
    std::unordered_map<std::string, Watched> watched_;
    std::size_t watched_bytes_ = 0;
    std::uint64_t frame_ = 1;
    const std::shared_ptr<LogMeterLink> link_ = std::make_shared<LogMeterLink>(this);
};

}  // namespace velkoran
