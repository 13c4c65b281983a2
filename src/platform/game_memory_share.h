#pragma once

#include <cstdint>
#include <utility>

namespace velkoran {

// A share of what the program holds for a game, counted toward the game's memory budget for as long as the
// share lives. Whatever keeps something a game handed over (a list, an outline, a text, a picture) holds a
// share of its size beside it, and gives it back as the thing goes. The total is the program's: the budget
// reads it after every engine call a game makes.
class GameMemoryShare {
  public:
    GameMemoryShare() = default;
    explicit GameMemoryShare(std::uint64_t bytes) { set(bytes); }
    ~GameMemoryShare() { set(0); }
    // A copy holds a share of its own: the thing it goes with was copied too.
    GameMemoryShare(const GameMemoryShare& other) { set(other.bytes_); }
    GameMemoryShare& operator=(const GameMemoryShare& other) {
        set(other.bytes_);
        return *this;
    }
    GameMemoryShare(GameMemoryShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    GameMemoryShare& operator=(GameMemoryShare&& other) noexcept {
        if (this != &other) {
            set(0);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }

    // The share becomes `bytes`.
    void set(std::uint64_t bytes);
    void add(std::uint64_t bytes) { set(bytes_ + bytes); }
    std::uint64_t bytes() const { return bytes_; }

    // Every share alive, from any thread.
    static std::uint64_t total();

  private:
    std::uint64_t bytes_ = 0;
};

}  // namespace velkoran
