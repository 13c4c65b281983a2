#pragma once

#include <memory>
#include <string>

#include "backends/audio/audio_backend.h"

namespace velkoran {

// The plugin "velkoran-mixer": MixerAudioBackend with SDL_mixer and libswresample, which bring some
// seventy libraries a start does not need before its window is up.
struct MixerAudioPlugin {
    IAudioBackend* (*create)();
    void (*destroy)(IAudioBackend* backend);
};
inline constexpr const char* kMixerAudioPlugin = "mixer";
inline constexpr const char* kMixerAudioFeature = "sound";

// The program's IAudioBackend: the plugin's MixerAudioBackend, made at the first init. Without the
// plugin (logged once by the loader) init fails and the sound is off; everything else is the neutral
// answer of a backend that was never initialised.
class MixerPluginAudioBackend final : public IAudioBackend {
  public:
    MixerPluginAudioBackend();
    ~MixerPluginAudioBackend() override;
    MixerPluginAudioBackend(const MixerPluginAudioBackend&) = delete;
    MixerPluginAudioBackend& operator=(const MixerPluginAudioBackend&) = delete;

    bool init(bool audible, int sample_rate, int voices) override;
    void shutdown() override;
    void update() override;
    bool is_initialized() const override;
    std::string description() const override;

    AudioClip* open_clip(const void* data, std::uint32_t size, bool loop, AudioEndCallback on_end,
                         void* user) override;
    int play(AudioClip* clip, int volume) override;
    void set_volume(int voice, int volume) override;
    void set_paused(int voice, bool paused) override;
    void set_pan(int voice, float pan) override;
    bool is_playing(int voice) override;
    void stop(AudioClip* clip) override;
    void close_clip(AudioClip* clip) override;
    int position_ms(AudioClip* clip, int voice) override;
    int length_ms(AudioClip* clip) override;

    int min_reverb_delay() override;
    void add_reverb_tap(ReverbTap* tap, int index) override;
    void set_reverb_enabled(ReverbTap* tap, bool enabled) override;
    void remove_reverb_tap(ReverbTap* tap) override;

    // The plugin's backend once made, else null.
    IAudioBackend* loaded() const { return backend_; }

  private:
    const MixerAudioPlugin* plugin_ = nullptr;
    IAudioBackend* backend_ = nullptr;  // made and destroyed by plugin_
};

}  // namespace velkoran
