#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backends/audio/audio_backend.h"
#include "backends/audio/audio_decoder.h"
#include "backends/audio/reverb_filter.h"
#include "platform/plugin_loader.h"

namespace velkoran {

// IAudioBackend over SDL2_mixer. A mixer channel is a voice; a voice handle packs a generation counter
// with the channel number, so a handle whose voice has ended never reaches the next voice on that
// channel. Game bytes never reach SDL_mixer's own loaders: Ogg Vorbis is decoded through
// VorbisMemStream, WAV, MP3 and FLAC through FfmpegMemStream. Opening a clip reads only its headers; a
// voice streams: its channel loops a block of silence whose registered effect writes the voice's next
// samples (VoiceStream: decoded, converted to the output format, with ramped gains, pause and stop).
// The multi-tap echo runs on the mixed output.
//
// SDL_mixer's state is process-wide: at most one backend may be initialised at a time.
class MixerAudioBackend final : public IAudioBackend {
  public:
    // The mixer's voice count when the caller asks for none or for more than it can track.
    static constexpr int kDefaultVoices = 16;
    static constexpr int kMaxVoices = 1023;
    // Applied to the mixed output after clipping, as a margin against harsh full-scale peaks.
    static constexpr float kPostClipScaler = 0.95f;

    MixerAudioBackend();
    ~MixerAudioBackend() override;
    MixerAudioBackend(const MixerAudioBackend&) = delete;
    MixerAudioBackend& operator=(const MixerAudioBackend&) = delete;

    bool init(bool audible, int sample_rate, int voices) override;
    void shutdown() override;
    // Frees the channels of voices that are over and logs their decoding errors; once per frame.
    void update() override;
    bool is_initialized() const override { return initialized_; }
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

    int min_reverb_delay() override { return 0; }
    void add_reverb_tap(ReverbTap* tap, int index) override;
    void set_reverb_enabled(ReverbTap* tap, bool enabled) override;
    void remove_reverb_tap(ReverbTap* tap) override;

    // What the echo currently runs with; for diagnostics and tests.
    bool reverb_installed() const { return reverb_installed_; }
    const ReverbFilter* reverb() const { return reverb_.get(); }
    // The echo the mixing thread runs, null without one.
    const ReverbFilterInstance* reverb_instance() const;
    // Mixer channels (voices) while initialised, else 0.
    int voice_count() const;
    // Output rate while initialised, else 0.
    int output_rate() const;
    // What the voices of a clip this backend opened decode from, else null.
    static const AudioStreamSource* stream_of(const AudioClip* clip);

  private:
    struct Device;

    // The channel of a handle whose voice still exists, else -1.
    int channel_of(int voice) const;
    // A channel without a voice, else one fading out, else the oldest voice's.
    int channel_for_new_voice() const;
    // Halts the channel and frees its voice, logging a decoding error it met.
    void release_channel(int channel);
    void report_decode_error(int channel);
    void refresh_reverb();
    void install_post_mix(bool with_reverb);

    bool initialized_ = false;
    std::unique_ptr<Device> device_;
    std::unique_ptr<ReverbFilter> reverb_;
    std::uint64_t next_tap_id_ = 1;
    bool reverb_installed_ = false;
    std::uint32_t next_generation_ = 1;
};

}  // namespace velkoran
