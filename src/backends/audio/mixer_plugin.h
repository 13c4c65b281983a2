#pragma once

#include <memory>
#include <string>

#include "backends/audio/audio_backend.h"
#include "platform/plugin_loader.h"

namespace velkoran {

// The plugin "velkoran-mixer": MixerAudioBackend with SDL_mixer and libswresample, which bring some
// seventy libraries a start does not need before its window is up.
struct MixerAudioPlugin {
    PluginPtr<IAudioBackend> (*create)();
};
inline constexpr const char* kMixerAudioPlugin = "mixer";
inline constexpr const char* kMixerAudioFeature = "sound";

// The program's IAudioBackend: the plugin's MixerAudioBackend. init only notes what is asked; the plugin
// is loaded and the output opened at the first use that needs them (opening a clip, an echo tap, the
// description), so a game that makes no sound before its first frame shows that frame without loading
// the mixer's libraries. Without the plugin (logged once by the loader) or without an output (logged by
// the mixer) the sound is off: every use is the neutral answer of a backend that was never initialised.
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
    AudioClip* open_stream(std::unique_ptr<AudioStreamSource> stream) override;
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
    IAudioBackend* loaded() const { return backend_.get(); }

  private:
    struct Request {
        bool audible = false;
        int sample_rate = 0;
        int voices = 0;
    };

    // Loads the plugin and opens the output asked for by init, once; whether the output is open.
    bool start() const;

    // Mutable: a const question (the description) may be the first use.
    mutable const MixerAudioPlugin* plugin_ = nullptr;
    mutable PluginPtr<IAudioBackend> backend_;
    mutable bool pending_ = false;  // init was asked and nothing is started yet
    Request request_;
};

}  // namespace velkoran
