/*
 * Keeps a one-writer, one-reader ring of interleaved 16-bit frames, indexed by two ever-growing
 * 64-bit frame counters: their difference is the fill, and a counter modulo the capacity is its
 * slot. The reader always advances by the whole request, so its counter may pass the writer's.
 * When it does, write() skips the passed frames and room() reports a full ring. Release stores of
 * each counter, paired with acquire loads on the other thread, publish the copied samples.
 * FeedDecoder and FeedSource wrap a shared feed so a voice can open it like any other stream
 * source.
 */
#include "backends/audio/pcm_feed.h"

#include <algorithm>
#include <cstring>

namespace velkoran {

PcmFeed::PcmFeed(int channels, int sample_rate, std::size_t capacity_frames)
    : channels_(channels), rate_(sample_rate), capacity_(std::max<std::size_t>(capacity_frames, 1)) {
    // With a bad format the ring stays empty, and room(), write() and the copy in read() all treat
    // the feed as holding nothing.
    if (format_ok()) ring_.assign(capacity_ * static_cast<std::size_t>(channels_), 0);
}

std::size_t PcmFeed::room() const {
    if (ring_.empty()) return 0;
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    // The reader has caught up or run past, so the whole ring is free. Otherwise, for example,
    // capacity 1000, written 700 and read 400 give 700 below.
    if (written <= read) return capacity_;
    return capacity_ - static_cast<std::size_t>(written - read);
}

std::size_t PcmFeed::write(const std::int16_t* samples, std::size_t frames) {
    if (ring_.empty() || samples == nullptr) return 0;
    const auto channels = static_cast<std::size_t>(channels_);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    std::uint64_t written = written_.load(std::memory_order_relaxed);
    std::size_t taken = 0;
    // What the reader has already played as silence is not heard late.
    if (written < read) {
        // Example: with read 500, written 300 and 400 frames offered, the first 200 are skipped,
        // written becomes 500, and the remaining 200 go to the copy below.
        taken = static_cast<std::size_t>(std::min<std::uint64_t>(frames, read - written));
        written += taken;
    }
    // When the skip did not reach the reader, written is still below read and min makes the fill
    // zero, so the whole ring fits.
    const std::size_t fits = capacity_ - static_cast<std::size_t>(written - std::min(written, read));
    const std::size_t count = std::min(frames - taken, fits);
    for (std::size_t done = 0; done < count;) {
        const auto slot = static_cast<std::size_t>((written + done) % capacity_);
        // Copies in at most two runs, splitting where the slot index wraps to the start of the
        // ring.
        const std::size_t run = std::min(count - done, capacity_ - slot);
        std::memcpy(ring_.data() + slot * channels, samples + (taken + done) * channels,
                    run * channels * sizeof(std::int16_t));
        done += run;
    }
    // The release store makes the copied samples visible before the reader's acquire load can see
    // the new count.
    written_.store(written + count, std::memory_order_release);
    // Skipped frames count as taken, so a writer that advances through its sound by the return
    // value stays in step with the reader.
    return taken + count;
}

void PcmFeed::read(float* out, std::uint32_t frames) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    // The end is read first: once it is set, every frame before it is there to be read.
    const bool ended = ended_.load(std::memory_order_acquire);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::size_t ready = ring_.empty() || written <= read
                                  ? 0
                                  : static_cast<std::size_t>(std::min<std::uint64_t>(frames, written - read));
    for (std::size_t i = 0; i < ready; ++i) {
        const std::int16_t* frame =
            ring_.data() + static_cast<std::size_t>((read + i) % capacity_) * channels;
        for (std::size_t ch = 0; ch < channels; ++ch)
            out[i * channels + ch] = static_cast<float>(frame[ch]) / 32768.0f;
    }
    std::fill(out + ready * channels, out + static_cast<std::size_t>(frames) * channels, 0.0f);
    // Silence after end() is expected, so it is not counted as missed.
    if (ready < frames && !ended) missed_.fetch_add(frames - ready, std::memory_order_relaxed);
    // Advances by every frame asked for, played or silent, so the feed's position keeps time with
    // the voice's clock.
    read_.store(read + frames, std::memory_order_release);
}

namespace {

class FeedDecoder final : public AudioDecoder {
  public:
    explicit FeedDecoder(std::shared_ptr<PcmFeed> feed) : feed_(std::move(feed)) {}

    int channels() const override { return feed_->channels(); }
    int sample_rate() const override { return feed_->sample_rate(); }
    std::uint32_t read(float* out, std::uint32_t frames) override {
        feed_->read(out, frames);
        // Always reports every frame, so a voice never sees the source run short and plays the
        // feed until it is stopped.
        return frames;
    }
    // A feed cannot be played again from its start, so every rewind request is refused.
    bool rewind() override { return false; }
    int error() const override { return 0; }

  private:
    std::shared_ptr<PcmFeed> feed_;
};

class FeedSource final : public AudioStreamSource {
  public:
    explicit FeedSource(std::shared_ptr<PcmFeed> feed) : feed_(std::move(feed)) {}

    const char* decoder_name() const override { return "feed"; }
    int channels() const override { return feed_->channels(); }
    int sample_rate() const override { return feed_->sample_rate(); }
    // Zero frames and seconds: the length is not known ahead of the writer.
    std::uint64_t total_frames() const override { return 0; }
    double length_seconds() const override { return 0.0; }
    PluginPtr<AudioDecoder> open_decoder() const override {
        // No decoder is opened for a feed whose format failed, since its ring is empty.
        return feed_->format_ok() ? std::make_unique<FeedDecoder>(feed_) : nullptr;
    }

  private:
    std::shared_ptr<PcmFeed> feed_;
};

}  // namespace

std::unique_ptr<AudioStreamSource> make_feed_source(std::shared_ptr<PcmFeed> feed) {
    if (!feed) return nullptr;
    return std::make_unique<FeedSource>(std::move(feed));
}

}  // namespace velkoran
