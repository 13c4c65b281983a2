/*
 * Forwards the engine's audio calls to a backend pointer that it does not own; without a backend,
 * each call is a no-op except init, which warns.
 */
#include "engines/tamrel/media/audio_host.h"

#include "platform/environment.h"
#include "platform/log.h"

namespace tamrel {

AudioHost::~AudioHost() {
    // The backend is shut down but not deleted; whoever set it keeps ownership.
    if (backend_ != nullptr) backend_->shutdown();
}

bool AudioHost::init(int sample_rate, int voices) {
    if (backend_ == nullptr) {
        velkoran::log(velkoran::LogLevel::Warning, "%s",
                      "AudioHost: no audio backend compiled — audio disabled");
        return false;
    }
    // The first argument is false in the test executable, which is how tests run audio silently.
    return backend_->init(!velkoran::is_test_executable(), sample_rate, voices);
}

void AudioHost::update() {
    if (backend_ != nullptr) backend_->update();
}

}  // namespace tamrel
