#pragma once

#include "backends/audio/audio_backend.h"

namespace tamrel {

// Starts, updates and shuts down the engine's audio backend. The test executable runs it silently.
class AudioHost {
  public:
    AudioHost() = default;
    ~AudioHost();
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    void set_backend(velkoran::IAudioBackend* backend) { backend_ = backend; }
    // True when the backend started; without one, a warning and false.
    bool init(int sample_rate, int voices);
    void update();

  private:
    velkoran::IAudioBackend* backend_ = nullptr;
};

}  // namespace tamrel
