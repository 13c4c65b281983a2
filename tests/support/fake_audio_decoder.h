/*
 * Serves interleaved float samples from memory through a frame cursor. read copies up to the
 * requested number of frames and advances the cursor, and rewind resets it unless rewindable is
 * false. A Probe shared with the test counts reads and rewinds and is flagged on destruction, so
 * the test can still observe the decoder after its owner has dropped it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "backends/audio/audio_decoder.h"

namespace velkoran::test {

// An AudioDecoder over interleaved float samples held in memory. Records whether it still exists, and can
// be made to report an error or to refuse rewinding.
class FakeAudioDecoder final : public AudioDecoder {
  public:
    struct Probe {
        bool destroyed = false;
        int reads = 0;
        int rewinds = 0;
    };

    // By default each decoder gets its own probe; pass a shared one to watch it from outside.
    FakeAudioDecoder(std::vector<float> samples, int channels, int sample_rate,
                     std::shared_ptr<Probe> probe = std::make_shared<Probe>())
        : samples_(std::move(samples)),
          channels_(channels),
          sample_rate_(sample_rate),
          probe_(std::move(probe)) {}
    ~FakeAudioDecoder() override { probe_->destroyed = true; }

    int channels() const override { return channels_; }
    int sample_rate() const override { return sample_rate_; }
    std::uint32_t read(float* out, std::uint32_t frames) override {
        ++probe_->reads;
        const std::size_t total = samples_.size() / static_cast<std::size_t>(channels_);
        // Example: 10 samples in 2 channels make 5 frames. After 4 frames have been read, asking
        // for 3 returns 1, and after that every read returns 0.
        const std::size_t n = std::min<std::size_t>(frames, total - position_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_ * channels_), n * channels_,
                    out);
        position_ += n;
        return static_cast<std::uint32_t>(n);
    }
    bool rewind() override {
        ++probe_->rewinds;
        // A refused rewind is still counted and leaves the cursor where it was.
        if (!rewindable) return false;
        position_ = 0;
        return true;
    }
    int error() const override { return error_code; }

    // error() returns this value as set, independent of reads.
    int error_code = 0;
    bool rewindable = true;

  private:
    std::vector<float> samples_;
    int channels_;
    int sample_rate_;
    std::size_t position_ = 0;
    std::shared_ptr<Probe> probe_;
};

}  // namespace velkoran::test
