#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "backends/audio/audio_decoder.h"

namespace velkoran {

// Sound that one thread decodes a little ahead of the voice that plays it: a ring of interleaved 16-bit
// frames at the sound's own rate and channel count, of a fixed size whatever the sound's length. The voice
// never waits: frames not written in time play as silence and are dropped when they come, so the voice's
// clock and the sound stay together; once the writer has ended, the voice plays silence until it is
// stopped. One writer thread, one reader (the voice's decoder on the mixing thread).
class PcmFeed {
  public:
    // `capacity_frames` at least 1. Check format_ok() before use.
    PcmFeed(int channels, int sample_rate, std::size_t capacity_frames);
    PcmFeed(const PcmFeed&) = delete;
    PcmFeed& operator=(const PcmFeed&) = delete;

    bool format_ok() const { return source_format_ok(channels_, rate_); }
    int channels() const { return channels_; }
    int sample_rate() const { return rate_; }
    std::size_t capacity() const { return capacity_; }

    // Writer: takes frames from the front of `samples` (whole frames) while there is room, and drops those
    // the reader has already passed; returns the frames taken.
    std::size_t write(const std::int16_t* samples, std::size_t frames);
    // Writer: frames that can be written now.
    std::size_t room() const;
    // Writer: no more sound comes.
    void end() { ended_.store(true, std::memory_order_release); }
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // The sound's frames written or dropped so far (where the writer is in the sound).
    std::uint64_t written() const { return written_.load(std::memory_order_acquire); }

    // Reader: fills `frames` frames as float; always all of them.
    void read(float* out, std::uint32_t frames);
    // Frames the reader has played.
    std::uint64_t read_position() const { return read_.load(std::memory_order_acquire); }
    // Frames the reader played silent because the writer was late (not counting those after the end).
    std::uint64_t missed() const { return missed_.load(std::memory_order_relaxed); }

  private:
    const int channels_;
    const int rate_;
    const std::size_t capacity_;
    std::vector<std::int16_t> ring_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> missed_{0};
    std::atomic<bool> ended_{false};
};

// A stream source over a feed: its decoders read the feed (never rewind), so a clip opened from it plays
// the feed once, for as long as the clip's voice plays.
std::unique_ptr<AudioStreamSource> make_feed_source(std::shared_ptr<PcmFeed> feed);

}  // namespace velkoran
