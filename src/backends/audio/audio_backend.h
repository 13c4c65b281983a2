#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/audio/audio_decoder.h"

namespace velkoran {

// What a backend decodes a clip's bytes into; each backend derives its own.
class AudioClipSource {
  public:
    virtual ~AudioClipSource() = default;
};

// An opened sound. The bytes it was opened from are borrowed: the caller keeps them alive and unchanged
// until close_clip.
struct AudioClip {
    std::unique_ptr<AudioClipSource> source;
    double length_seconds = 0.0;  // 0 when the decoder does not know it
    std::uint32_t voice = 0;      // handle of the voice last started from this clip, 0 when none
};

// One echo tap, owned by the caller.
struct ReverbTap {
    std::uint64_t id = 0;                     // set by add_reverb_tap, back to 0 by remove_reverb_tap
    std::vector<std::uint32_t> delay_buffer;  // caller's
    std::int32_t delay_ms = 0;
    std::int32_t gain = 0;           // 1/256 steps, 256 = unity
    std::int32_t pan = 0;            // 0 all left .. 255 all right; -1 both sides at full gain
    std::int32_t position = 0;       // caller's
    std::int32_t delay_samples = 0;  // caller's
};

// Called when a sound ends; accepted for the callers' sake, no backend here calls it.
using AudioEndCallback = void (*)(void* user);

// The system's only way to make sound. Volumes are 0..255, pans -1.0 (left) .. 1.0 (right), voice
// handles non-zero (0 means none). Every operation on a missing engine, a null clip or voice 0 is
// ignored with a neutral answer.
class IAudioBackend {
  public:
    virtual ~IAudioBackend() = default;

    virtual bool init(bool audible, int sample_rate, int voices) = 0;
    virtual void shutdown() = 0;
    virtual void update() = 0;
    virtual bool is_initialized() const = 0;
    virtual std::string description() const = 0;

    // Null on bad input (with a warning). Free with close_clip.
    virtual AudioClip* open_clip(const void* data, std::uint32_t size, bool loop, AudioEndCallback on_end,
                                 void* user) = 0;
    // A clip over sound decoded while it plays (a video's soundtrack fed as it goes): the clip keeps
    // `stream` and does not loop. Null when the backend cannot play one. Free with close_clip.
    virtual AudioClip* open_stream(std::unique_ptr<AudioStreamSource> stream) { return nullptr; }
    virtual int play(AudioClip* clip, int volume) = 0;
    virtual void set_volume(int voice, int volume) = 0;
    virtual void set_paused(int voice, bool paused) = 0;
    virtual void set_pan(int voice, float pan) = 0;
    virtual bool is_playing(int voice) = 0;
    virtual void stop(AudioClip* clip) = 0;
    virtual void close_clip(AudioClip* clip) = 0;
    virtual int position_ms(AudioClip* clip, int voice) = 0;
    virtual int length_ms(AudioClip* clip) = 0;

    virtual int min_reverb_delay() = 0;
    virtual void add_reverb_tap(ReverbTap* tap, int index) = 0;
    virtual void set_reverb_enabled(ReverbTap* tap, bool enabled) = 0;
    virtual void remove_reverb_tap(ReverbTap* tap) = 0;
};

}  // namespace velkoran
