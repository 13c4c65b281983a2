#pragma once

#include <memory>
#include <span>
#include <vector>

#include "backends/audio/audio_backend.h"

namespace tamrel {

// The scripts' echo: up to 16 taps installed in the audio backend. One per process (instance()).
class Reverb {
  public:
    static constexpr int kMaxTaps = 16;
    // Tap delays are counted in samples at this rate whatever the game's own rate.
    static constexpr int kTapSampleRate = 44100;
    // A script's delay is held to 0..10 s, so a stray value cannot ask for a huge delay buffer.
    static constexpr int kMaxDelayMs = 10000;

    static Reverb& instance();

    Reverb() = default;
    ~Reverb() = default;
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    void set_backend(velkoran::IAudioBackend* backend) { backend_ = backend; }
    // Replaces the taps with min(sizes, 16) new ones; empty lists leave no echo.
    void set_taps(std::span<const int> delays_ms, std::span<const int> gains, std::span<const int> pans);

    const std::vector<std::unique_ptr<velkoran::ReverbTap>>& taps() const { return taps_; }

  private:
    velkoran::IAudioBackend* backend_ = nullptr;
    // The backend keeps pointers to the taps, so each has a fixed address.
    std::vector<std::unique_ptr<velkoran::ReverbTap>> taps_;
};

}  // namespace tamrel
