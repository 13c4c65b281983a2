#pragma once

#include <cstdint>

namespace velkoran {

// What the program writes to the disk on someone else's behalf (a game's saves, options and the files it
// makes for the game's scripts), counted as it is written, against what that someone may write.
class WriteMeter {
  public:
    virtual ~WriteMeter() = default;
    // Counts `bytes` about to be written; false when they would go past what may be written (they are
    // then not written, and not counted).
    virtual bool take(std::uint64_t bytes) = 0;
    // Whether it refused a write: whose writes they were says why, once, instead of each write.
    virtual bool refused() const = 0;
};

// While it lives, the files the constructing thread starts to write count toward `meter` (null: toward
// nobody); the meter the thread had before comes back at its end.
class ScopedWriteMeter {
  public:
    explicit ScopedWriteMeter(WriteMeter* meter);
    ~ScopedWriteMeter();
    ScopedWriteMeter(const ScopedWriteMeter&) = delete;
    ScopedWriteMeter& operator=(const ScopedWriteMeter&) = delete;

  private:
    WriteMeter* previous_;
};

// The meter of the calling thread; null when none.
WriteMeter* current_write_meter();

}  // namespace velkoran
