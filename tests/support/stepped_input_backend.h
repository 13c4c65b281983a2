#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "backends/input/input_backend.h"

namespace velkoran::test {

// The real input backend's events (SDL's queue, where a test pushes its clicks and keys) on a clock of the
// test's own: waiting with nothing queued moves the clock on by the whole time-out instead of sleeping.
// A game loop then steps as fast as it can draw, and what it does in a given number of steps stays the
// same. Main thread only.
class SteppedInputBackend final : public InputBackend {
  public:
    explicit SteppedInputBackend(std::unique_ptr<InputBackend> events) : events_(std::move(events)) {}

    // Puts itself in place of `slot`'s backend, whose events it then hands on; answers itself.
    static SteppedInputBackend& install(std::unique_ptr<InputBackend>& slot) {
        auto stepped = std::make_unique<SteppedInputBackend>(std::move(slot));
        SteppedInputBackend& installed = *stepped;
        slot = std::move(stepped);
        return installed;
    }

    void advance(std::uint64_t ms) { now_ms_ += ms; }

    bool poll(InputEvent* out) override { return events_->poll(out); }
    bool wait(int timeout_ms) override {
        if (events_->wait(0)) return true;
        now_ms_ += static_cast<std::uint64_t>(std::max(timeout_ms, 0));
        return false;
    }
    std::uint64_t ticks_ms() override { return now_ms_; }

  private:
    std::unique_ptr<InputBackend> events_;
    std::uint64_t now_ms_ = 1000;
};

}  // namespace velkoran::test
