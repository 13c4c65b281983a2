#pragma once

#include <memory>

#include "backends/backend.h"
#include "support/fake_audio_backend.h"
#include "support/fake_input_backend.h"
#include "support/memory_graphics_backend.h"

namespace velkoran::test {

// The backend bundle a game engine gets, with memory graphics, fake input on a manual clock and a fake
// audio device in place of SDL's; the system backend and the file system stay real.
class FakeBackendBundle {
  public:
    FakeBackendBundle() {
        // The SDL input backend points at the SDL graphics backend: it goes first.
        backend.input = std::make_unique<FakeInputBackend>();
        backend.graphics = std::make_unique<MemoryGraphicsBackend>();
        backend.audio = std::make_unique<FakeAudioBackend>();
        input = static_cast<FakeInputBackend*>(backend.input.get());
        graphics = static_cast<MemoryGraphicsBackend*>(backend.graphics.get());
        audio = static_cast<FakeAudioBackend*>(backend.audio.get());
    }
    FakeBackendBundle(const FakeBackendBundle&) = delete;
    FakeBackendBundle& operator=(const FakeBackendBundle&) = delete;

    Backend backend;
    FakeInputBackend* input = nullptr;
    MemoryGraphicsBackend* graphics = nullptr;
    FakeAudioBackend* audio = nullptr;
};

}  // namespace velkoran::test
