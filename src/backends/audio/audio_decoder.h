#pragma once

#include <cstdint>
#include <memory>

#include "platform/plugin_loader.h"

namespace velkoran {

// Sources wider or slower than this are refused when they are opened: the mixer's converters size their
// buffers from the ratio of the rates.
inline constexpr int kMaxSourceChannels = 8;
inline constexpr int kMinSourceRate = 1000;
inline constexpr int kMaxSourceRate = 384000;

inline bool source_format_ok(int channels, int sample_rate) {
    return channels >= 1 && channels <= kMaxSourceChannels && sample_rate >= kMinSourceRate &&
           sample_rate <= kMaxSourceRate;
}

// One decoder over a sound's bytes: interleaved float frames at the source's own rate and channel count,
// block by block. Used by one thread at a time.
class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;

    virtual int channels() const = 0;
    virtual int sample_rate() const = 0;
    // Writes up to `frames` frames of channels() samples each; fewer than asked means the end (or an
    // error the decoder could not get past).
    virtual std::uint32_t read(float* out, std::uint32_t frames) = 0;
    // Back to the first frame; false when the decoder cannot.
    virtual bool rewind() = 0;
    // The first decoding error met (the decoder library's code), 0 while there was none.
    virtual int error() const = 0;
};

// Opened sound bytes (borrowed, never copied): what their headers say, and a decoder for each voice.
class AudioStreamSource {
  public:
    virtual ~AudioStreamSource() = default;

    // Names the decoding library in log lines.
    virtual const char* decoder_name() const = 0;
    virtual int channels() const = 0;
    virtual int sample_rate() const = 0;
    virtual std::uint64_t total_frames() const = 0;  // 0 when unknown
    virtual double length_seconds() const = 0;       // 0 when unknown
    // A decoder positioned at the first frame, or null when the bytes cannot be opened again.
    virtual PluginPtr<AudioDecoder> open_decoder() const = 0;
};

}  // namespace velkoran
