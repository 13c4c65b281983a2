/*
 * Defers loading the mixer plugin and opening the output until a call needs them. init only
 * records the request and marks it pending. start runs from the description, from opening a clip
 * or stream, and from adding an echo tap; it loads the plugin table once, makes its backend once
 * and opens it under the SDL start lock. Every other call forwards to the backend if one exists,
 * and otherwise answers as an uninitialised backend would.
 */
#include "backends/audio/mixer_plugin.h"

#include <mutex>
#include <utility>

#include "platform/plugin_loader.h"
#include "platform/start_lock.h"

namespace velkoran {

MixerPluginAudioBackend::MixerPluginAudioBackend() = default;

MixerPluginAudioBackend::~MixerPluginAudioBackend() = default;

// Always reports success, since whether the output opens is known only at the first use. While the
// output is already open, a new request is ignored.
bool MixerPluginAudioBackend::init(bool audible, int sample_rate, int voices) {
    if (backend_ != nullptr && backend_->is_initialized()) return true;
    request_ = Request{audible, sample_rate, voices};
    pending_ = true;
    return true;
}

bool MixerPluginAudioBackend::start() const {
    if (pending_) {
        // Cleared before loading, so a failed load or open is tried only once per init.
        pending_ = false;
        if (plugin_ == nullptr)
            plugin_ = load_plugin_table<MixerAudioPlugin>(kMixerAudioPlugin, kMixerAudioFeature);
        if (plugin_ == nullptr) return false;
        if (backend_ == nullptr) backend_ = plugin_->create();
        // The first sound may come while another thread starts SDL's video.
        const std::lock_guard<std::mutex> start(sdl_start_mutex());
        // A failed init leaves the backend made but not initialised, and start then answers false.
        backend_->init(request_.audible, request_.sample_rate, request_.voices);
    }
    return backend_ != nullptr && backend_->is_initialized();
}

void MixerPluginAudioBackend::shutdown() {
    // Drops a request not yet started, so later uses stay silent until init is called again.
    pending_ = false;
    if (backend_ != nullptr) backend_->shutdown();
}

void MixerPluginAudioBackend::update() {
    if (backend_ != nullptr) backend_->update();
}

bool MixerPluginAudioBackend::is_initialized() const {
    // True while a request waits, even before anything is loaded.
    return pending_ || (backend_ != nullptr && backend_->is_initialized());
}

std::string MixerPluginAudioBackend::description() const {
    return start() ? backend_->description() : "disabled";
}

AudioClip* MixerPluginAudioBackend::open_clip(const void* data, std::uint32_t size, bool loop,
                                              AudioEndCallback on_end, void* user) {
    return start() ? backend_->open_clip(data, size, loop, on_end, user) : nullptr;
}

AudioClip* MixerPluginAudioBackend::open_stream(std::unique_ptr<AudioStreamSource> stream) {
    return start() ? backend_->open_stream(std::move(stream)) : nullptr;
}

// There is no start here: a clip to play can only come from open_clip, which has already started
// the backend.
int MixerPluginAudioBackend::play(AudioClip* clip, int volume) {
    return backend_ ? backend_->play(clip, volume) : 0;
}

void MixerPluginAudioBackend::set_volume(int voice, int volume) {
    if (backend_) backend_->set_volume(voice, volume);
}

void MixerPluginAudioBackend::set_paused(int voice, bool paused) {
    if (backend_) backend_->set_paused(voice, paused);
}

void MixerPluginAudioBackend::set_pan(int voice, float pan) {
    if (backend_) backend_->set_pan(voice, pan);
}

bool MixerPluginAudioBackend::is_playing(int voice) {
    return backend_ && backend_->is_playing(voice);
}

void MixerPluginAudioBackend::stop(AudioClip* clip) {
    if (backend_) backend_->stop(clip);
}

void MixerPluginAudioBackend::close_clip(AudioClip* clip) {
    // Clips come only from the plugin's backend; without one there is none to free.
    if (backend_) backend_->close_clip(clip);
}

int MixerPluginAudioBackend::position_ms(AudioClip* clip, int voice) {
    return backend_ ? backend_->position_ms(clip, voice) : -1;
}

int MixerPluginAudioBackend::length_ms(AudioClip* clip) {
    return backend_ ? backend_->length_ms(clip) : 0;
}

int MixerPluginAudioBackend::min_reverb_delay() {
    return backend_ ? backend_->min_reverb_delay() : 0;
}

void MixerPluginAudioBackend::add_reverb_tap(ReverbTap* tap, int index) {
    if (start()) backend_->add_reverb_tap(tap, index);
}

void MixerPluginAudioBackend::set_reverb_enabled(ReverbTap* tap, bool enabled) {
    if (backend_) backend_->set_reverb_enabled(tap, enabled);
}

void MixerPluginAudioBackend::remove_reverb_tap(ReverbTap* tap) {
    if (backend_) backend_->remove_reverb_tap(tap);
}

}  // namespace velkoran
