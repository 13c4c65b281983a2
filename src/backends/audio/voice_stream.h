#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backends/audio/audio_decoder.h"
#include "platform/plugin_loader.h"

struct SwrContext;

namespace velkoran {

struct OutputFormat {
    int rate = 44100;
    int channels = 2;
};

// One playing voice: a decoder read block by block while the voice plays, converted to the output's rate
// and channels (libswresample, fed across loop passes without a break and drained at the end), with
// its gains, pause and stop ramped over kRampMs so that no change cuts the wave.
//
// render() runs on the mixing thread; the other operations on the caller's thread. The decoder is used
// under a lock the caller's thread takes only in stop(), which leaves the decoder released: after stop()
// returns, the voice no longer reads the bytes its decoder was opened over.
class VoiceStream {
  public:
    static constexpr double kRampMs = 5.0;
    // Source frames decoded at a time.
    static constexpr std::uint32_t kBlockFrames = 1024;

    // Starts at the given gains (no ramp in). Check ok().
    VoiceStream(PluginPtr<AudioDecoder> decoder, OutputFormat out, bool loop, float left_gain,
                float right_gain);
    ~VoiceStream();
    VoiceStream(const VoiceStream&) = delete;
    VoiceStream& operator=(const VoiceStream&) = delete;

    bool ok() const { return resampler_ != nullptr; }
    const OutputFormat& output() const { return out_; }

    // Writes `frames` interleaved frames of the output's channels: the voice, then silence once it is over
    // or paused.
    void render(std::int16_t* out, std::uint32_t frames);

    // Gains of channel 0 and of the other channels; reached over the ramp.
    void set_gains(float left, float right);
    void set_paused(bool paused);
    bool paused() const { return paused_.load(std::memory_order_relaxed); }
    // Fades out from what is already decoded and ends the voice.
    void stop();
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // Nothing more will be heard: the source has played out, or the fade after stop() is over.
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // Output frames played so far (not counting pauses).
    std::uint64_t frames_played() const { return frames_played_.load(std::memory_order_relaxed); }
    // Within the current pass of a looping voice.
    int position_ms() const;
    // The decoder's first error code, 0 while there was none.
    int decode_error() const { return decode_error_.load(std::memory_order_relaxed); }

  private:
    // Moves the unplayed output to the front and decodes more after it. False when nothing is left.
    bool refill();
    void convert(const float* in, std::uint32_t frames);

    // The meter of the thread that started the voice (a game's): what the decoder logs on the mixing
    // thread counts as it would there.
    HeldLogMeter meter_;
    std::mutex mutex_;
    PluginPtr<AudioDecoder> decoder_;
    SwrContext* resampler_ = nullptr;
    OutputFormat out_;
    int in_channels_ = 0;
    int in_rate_ = 0;
    bool loop_ = false;
    std::uint32_t ramp_frames_ = 1;
    std::vector<float> block_;    // decoded source frames
    std::vector<float> pending_;  // converted output frames, interleaved
    std::size_t pending_frames_ = 0;
    std::size_t pending_read_ = 0;
    std::uint64_t pass_source_frames_ = 0;
    bool source_done_ = false;
    float gains_[2] = {0.0f, 0.0f};

    std::atomic<float> target_left_{0.0f};
    std::atomic<float> target_right_{0.0f};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> frames_played_{0};
    std::atomic<std::uint64_t> pass_output_frames_{0};  // of a looping voice, once a pass has ended
    std::atomic<int> decode_error_{0};
};

// What a voice of `source` plays at full gain without looping, at most `max_frames` frames; empty when
// no decoder opens. For tools, tests and fuzzing, which have no output device.
std::vector<std::int16_t> render_source(const AudioStreamSource& source, OutputFormat out,
                                        std::size_t max_frames);

}  // namespace velkoran
