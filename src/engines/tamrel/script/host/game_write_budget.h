#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/write_meter.h"

namespace tamrel::script {

// What a game may write to the disk in one run, in bytes: what its script process writes itself (its
// files beneath the game folder, every write counted, a file written over again included, as the kernel
// counts them), and what the program writes for it (its saves and options, its scripts' translations and
// compiled files, counted as the program writes them). A write of the program's that would go past the
// limit is not made; past it, exceeded() says why, and the game is ended. Safe from any thread.
class GameWriteBudget final : public velkoran::WriteMeter {
  public:
    // A new game, which may write `limit_bytes` (0: without a bound).
    void start_game(std::uint64_t limit_bytes);
    std::uint64_t limit_bytes() const { return limit_.load(); }

    // The program's writes for the game.
    bool take(std::uint64_t bytes) override;
    bool refused() const override { return refused_.load(); }
    // What the game's script process has written so far in this game.
    void set_process_bytes(std::uint64_t bytes);

    std::uint64_t written_bytes() const { return program_.load() + process_.load(); }
    // What went past the limit, in words ("wrote more than 4096 MiB to the disk ..."); none while within it.
    std::optional<std::string> exceeded() const;

  private:
    std::atomic<std::uint64_t> limit_{0};
    std::atomic<std::uint64_t> program_{0};
    std::atomic<std::uint64_t> process_{0};
    // A write of the program's was refused: the game is past its limit, though nothing went past it.
    std::atomic<bool> refused_{false};
};

}  // namespace tamrel::script
