/*
 * Counts a game's disk writes against one limit set by start_game, where 0 means no bound. The
 * program's own writes are added through take, and the script process's total is replaced by each
 * set_process_bytes. A refusal sticks until the next start_game.
 */
#include "engines/tamrel/script/host/game_write_budget.h"

namespace tamrel::script {

void GameWriteBudget::start_game(std::uint64_t limit_bytes) {
    limit_.store(limit_bytes);
    program_.store(0);
    process_.store(0);
    refused_.store(false);
}

bool GameWriteBudget::take(std::uint64_t bytes) {
    const std::uint64_t limit = limit_.load();
    const std::uint64_t written = written_bytes();
    // With limit 100, written 90 and bytes 20, 20 > 100 - 90, so the write is refused; the
    // subtraction is only reached once written is within the limit.
    if (limit != 0 && (refused_.load() || written > limit || bytes > limit - written)) {
        refused_.store(true);
        return false;
    }
    program_.fetch_add(bytes);
    return true;
}

void GameWriteBudget::set_process_bytes(std::uint64_t bytes) {
    process_.store(bytes);
}

std::optional<std::string> GameWriteBudget::exceeded() const {
    const std::uint64_t limit = limit_.load();
    if (limit == 0 || (!refused_.load() && written_bytes() <= limit)) return std::nullopt;
    return "wrote more than " + std::to_string(limit >> 20) +
           " MiB to the disk (its own files, and the saves and scripts the program wrote for it)";
}

}  // namespace tamrel::script
