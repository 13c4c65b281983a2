#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct AVCodecContext;
struct AVPacket;

namespace velkoran::test {

// Encodes interleaved float samples with one of libavcodec's audio encoders, for the writers that need
// compressed sound (ADPCM WAV, FLAC, MP3, AVI sound tracks). Converts to whatever sample format the
// encoder takes; pads the last frame with silence when the encoder needs whole frames.
class AvAudioEncoder {
  public:
    using PacketSink = std::function<void(AVPacket* packet)>;

    // `codec` is an encoder name such as "adpcm_ms" or "flac"; bit_rate 0 keeps the encoder's default.
    // Check ok() after construction.
    AvAudioEncoder(const std::string& codec, int channels, int sample_rate, std::int64_t bit_rate = 0,
                   bool global_header = false);
    ~AvAudioEncoder();
    AvAudioEncoder(const AvAudioEncoder&) = delete;
    AvAudioEncoder& operator=(const AvAudioEncoder&) = delete;

    bool ok() const { return context_ != nullptr; }
    AVCodecContext* context() const { return context_; }
    // Samples per frame the encoder is fed with.
    int frame_samples() const { return frame_samples_; }

    // Encodes all of `samples` and flushes the encoder; every packet goes to `sink` in order. Packet
    // timestamps are in 1/sample_rate units.
    bool encode_all(std::span<const float> samples, const PacketSink& sink);

  private:
    AVCodecContext* context_ = nullptr;
    int frame_samples_ = 0;
    int channels_ = 0;
};

}  // namespace velkoran::test
