#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velkoran {

// One echo tap's delay line on the mixing thread.
struct ReverbDelayLine {
    float left_gain = 0.0f;
    float right_gain = 0.0f;
    std::vector<float> samples;  // length frames * channels, interleaved
    std::int64_t length = 0;     // frames
    std::int64_t write_position = 0;
};

// The taps that were enabled when an instance was made, and their delay lines. Runs on the mixed output
// of the mixing thread; each tap is a recirculating echo that works on the output of the taps before it.
class ReverbFilterInstance {
  public:
    struct Tap {
        std::int32_t delay_ms = 0;
        std::int32_t gain = 0;
        std::int32_t pan = 0;
    };

    explicit ReverbFilterInstance(std::vector<Tap> taps);

    // Builds fresh, silent delay lines for this channel count and rate. filter() does it when they
    // differ from the last ones; calling it beforehand keeps the allocation off the mixing thread.
    void prepare(std::uint32_t channels, float sample_rate);
    bool prepared_for(std::uint32_t channels, float sample_rate) const {
        return configured_ && channels == channels_ && sample_rate == sample_rate_;
    }

    // `buffer` is planar: channel ch of frame i at buffer[ch * stride + i].
    void filter(float* buffer, std::uint32_t frames, std::uint32_t channels, float sample_rate,
                std::uint32_t stride);

    const std::vector<ReverbDelayLine>& lines() const { return lines_; }

  private:
    std::vector<Tap> taps_;
    std::vector<ReverbDelayLine> lines_;
    std::uint32_t channels_ = 0;
    float sample_rate_ = 0.0f;
    bool configured_ = false;
};

// The multi-tap echo's list of taps, in registration order.
class ReverbFilter {
  public:
    // A script can ask for any delay; lines longer than this would only cost memory.
    static constexpr std::int32_t kMaxDelayMs = 10000;

    struct Entry {
        std::uint64_t id = 0;
        std::int32_t delay_ms = 0;
        std::int32_t gain = 0;
        std::int32_t pan = 0;
        bool enabled = true;
    };

    void add(const Entry& entry) { entries_.push_back(entry); }
    // Switches the first entry with this id; false when there is none.
    bool set_enabled(std::uint64_t id, bool enabled);
    // Removes every entry with this id.
    void remove(std::uint64_t id);
    bool any_enabled() const;
    const std::vector<Entry>& entries() const { return entries_; }

    // A new instance over the enabled entries, with fresh, silent delay lines.
    std::unique_ptr<ReverbFilterInstance> create_instance() const;

  private:
    std::vector<Entry> entries_;
};

}  // namespace velkoran
