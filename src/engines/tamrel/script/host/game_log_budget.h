#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/log.h"

namespace tamrel::script {

// What a game may have logged, in bytes: every line its scripts cause (their script process's own lines,
// their errors, the program's lines about their engine calls), counted as it is written, per piece of
// script work and per game. Each line is shown as loggable_text shows outside text: every line of it cut
// to kLineBytes, control characters escaped. Past either budget the line is dropped, and so is every
// later one, and exceeded() says why: the game is then ended.
class GameLogBudget final : public velkoran::LogMeter {
  public:
    static constexpr std::size_t kLineBytes = velkoran::kLoggableTextBytes;
    static constexpr std::size_t kWorkBytes = std::size_t{1} << 20;
    static constexpr std::size_t kGameBytes = std::size_t{64} << 20;

    explicit GameLogBudget(std::size_t work_bytes = kWorkBytes, std::size_t game_bytes = kGameBytes)
        : work_bytes_(work_bytes), game_bytes_(game_bytes) {}

    bool pass(std::int32_t level, std::string& text) override;
    // Counts text the program keeps to log later (a script error's traceback), shown as a line is, into
    // `text`; false when it goes past the budget, as for a line.
    bool take(std::string& text);

    // A new game: nothing logged yet, nothing exceeded.
    void start_game();
    // A new piece of the game's script work.
    void start_work();
    // What went past the budget, in words ("a flood of log lines: ..."); none while within it.
    std::optional<std::string> exceeded() const;

  private:
    bool count(std::size_t bytes);

    const std::size_t work_bytes_;
    const std::size_t game_bytes_;
    mutable std::mutex mutex_;
    std::size_t work_used_ = 0;
    std::size_t game_used_ = 0;
    std::optional<std::string> exceeded_;
};

}  // namespace tamrel::script
