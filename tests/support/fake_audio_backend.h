#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/audio/audio_backend.h"

namespace velkoran::test {

// An IAudioBackend that plays nothing and records every call. Its clock is scripted: a voice's
// position is now_ms minus the time it was started, or -1 once it has stopped or ended.
class FakeAudioBackend final : public IAudioBackend {
  public:
    struct Opened {
        std::vector<std::uint8_t> bytes;  // a copy of what the clip was opened from
        bool loop = false;
        AudioEndCallback on_end = nullptr;
        void* user = nullptr;
        AudioClip* clip = nullptr;
        bool closed = false;
        bool streamed = false;  // opened by open_stream (no bytes)
    };
    struct Voice {
        AudioClip* clip = nullptr;
        int volume = 0;
        std::int64_t started_ms = 0;
        bool playing = true;
        bool paused = false;
        // Of a streamed clip's voice, until it stops (as the mixer lets go of a stopped voice's decoder).
        std::shared_ptr<AudioDecoder> decoder;
    };

    // Scripted behaviour.
    std::int64_t now_ms = 0;
    bool refuse_open = false;
    bool refuse_play = false;
    int min_delay = 0;
    bool init_result = true;

    // What was asked of it.
    std::vector<Opened> opened;
    std::map<int, Voice> voices;
    std::map<int, float> pans;       // the last pan given to each voice
    std::vector<std::string> calls;  // "open", "play", "stop", "close", "volume", "pause", ...
    std::vector<ReverbTap*> taps;
    int removed_taps = 0;
    int disabled_taps = 0;
    bool initialized = false;
    bool last_init_audible = false;
    int last_init_rate = 0;
    int last_init_voices = 0;
    int updates = 0;
    int shutdowns = 0;

    bool init(bool audible, int sample_rate, int voice_count) override;
    void shutdown() override;
    void update() override { ++updates; }
    bool is_initialized() const override { return initialized; }
    std::string description() const override { return "fake"; }
    AudioClip* open_clip(const void* data, std::uint32_t size, bool loop, AudioEndCallback on_end,
                         void* user) override;
    AudioClip* open_stream(std::unique_ptr<AudioStreamSource> stream) override;
    int play(AudioClip* clip, int volume) override;
    void set_volume(int voice, int volume) override;
    void set_paused(int voice, bool paused) override;
    void set_pan(int voice, float pan) override {
        calls.push_back("pan");
        pans[voice] = pan;
    }
    bool is_playing(int voice) override;
    void stop(AudioClip* clip) override;
    void close_clip(AudioClip* clip) override;
    int position_ms(AudioClip* clip, int voice) override;
    int length_ms(AudioClip*) override { return 0; }
    int min_reverb_delay() override { return min_delay; }
    void add_reverb_tap(ReverbTap* tap, int index) override;
    void set_reverb_enabled(ReverbTap*, bool enabled) override {
        if (!enabled) ++disabled_taps;
    }
    void remove_reverb_tap(ReverbTap* tap) override;

    // The next `frames` frames a streamed clip's voice decodes, as the mixing thread would read them;
    // empty when the voice has none (not streamed, stopped or unknown).
    std::vector<float> pull(int voice, std::uint32_t frames);
    // The voice ends on its own, as when its sound has run out.
    void end_voice(int voice);
    // Record of the clip, or null.
    Opened* find(const AudioClip* clip);
    // Volume of the voice, or -1 when there is no such voice.
    int volume_of(int voice) const;
    int count(const std::string& call) const;

  private:
    std::vector<std::unique_ptr<AudioClip>> clips_;
    int next_voice_ = 1;
    std::uint64_t next_tap_id_ = 1;
};

}  // namespace velkoran::test
