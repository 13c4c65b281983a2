/*
 * Builds a chain of recirculating echo taps. ReverbFilter holds the registered entries, and
 * create_instance() snapshots the enabled ones into an instance. The instance turns each tap into
 * a delay line sized from the output rate and applies it in place to planar mixed audio. Changing
 * the entries does not touch instances already made; only a new instance hears the change.
 */
#include "backends/audio/reverb_filter.h"

#include <algorithm>

namespace velkoran {

ReverbFilterInstance::ReverbFilterInstance(std::vector<Tap> taps) : taps_(std::move(taps)) {}

void ReverbFilterInstance::prepare(std::uint32_t channels, float sample_rate) {
    lines_.clear();
    lines_.reserve(taps_.size());
    for (const Tap& tap : taps_) {
        ReverbDelayLine line;
        // Gains in 64 bits: a script may pass any gain, and (255 - pan) * gain overflows 32 bits.
        const std::int64_t gain = tap.gain;
        const std::int64_t pan = tap.pan;
        if (pan == -1) {
            // A pan of -1 puts the full gain on both sides. Gains are in 1/256 units, so 256 is
            // unity.
            line.left_gain = line.right_gain = static_cast<float>(gain) / 256.0f;
        } else {
            // Example: pan 128 and gain 256 give left 127*256/255 = 127 and right 128 after
            // integer division, so 0.496 and 0.5.
            line.left_gain = static_cast<float>((255 - pan) * gain / 255) / 256.0f;
            line.right_gain = static_cast<float>(pan * gain / 255) / 256.0f;
        }
        const std::int32_t delay_ms = std::clamp(tap.delay_ms, 0, ReverbFilter::kMaxDelayMs);
        // Rounded to the nearest frame: 250 ms at 48000 Hz is 12000 frames, and the clamp below
        // gives a delay of 0 one frame.
        const double frames = static_cast<double>(delay_ms) * static_cast<double>(sample_rate) / 1000.0 + 0.5;
        // The rate comes from the output device; the bound keeps a broken one from asking for gigabytes.
        line.length = std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 1, std::int64_t{1} << 24);
        line.samples.assign(static_cast<std::size_t>(line.length) * channels, 0.0f);
        line.write_position = 0;
        lines_.push_back(std::move(line));
    }
    channels_ = channels;
    sample_rate_ = sample_rate;
    configured_ = true;
}

void ReverbFilterInstance::filter(float* buffer, std::uint32_t frames, std::uint32_t channels,
                                  float sample_rate, std::uint32_t stride) {
    if (frames == 0 || channels == 0 || buffer == nullptr || taps_.empty()) return;
    // A change of channels or rate rebuilds every line, so all echoes restart from silence.
    if (!prepared_for(channels, sample_rate)) prepare(channels, sample_rate);

    for (ReverbDelayLine& line : lines_) {
        const std::int64_t length = line.length;
        std::int64_t k = line.write_position;
        for (std::uint32_t i = 0; i < frames; ++i) {
            float* frame = line.samples.data() + static_cast<std::size_t>(k) * channels;
            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                // Channel 0 takes the left gain, and every other channel takes the right one.
                const float g = ch == 0 ? line.left_gain : line.right_gain;
                float& out = buffer[static_cast<std::size_t>(ch) * stride + i];
                // The delayed frame, scaled by the tap's gain, is added to the output. The clamped
                // sum goes back into the line, which makes the echo repeat and fade when the gain
                // is below unity. The next line in order then works on this result.
                const float y = std::clamp(g * frame[ch] + out, -1.0f, 1.0f);
                out = y;
                frame[ch] = y;
            }
            // The read and write slot are the same, so the frame read is the one written length
            // frames earlier.
            if (++k == length) k = 0;
        }
        line.write_position = k;
    }
}

bool ReverbFilter::set_enabled(std::uint64_t id, bool enabled) {
    for (Entry& entry : entries_) {
        if (entry.id == id) {
            entry.enabled = enabled;
            return true;
        }
    }
    return false;
}

void ReverbFilter::remove(std::uint64_t id) {
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

bool ReverbFilter::any_enabled() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.enabled; });
}

std::unique_ptr<ReverbFilterInstance> ReverbFilter::create_instance() const {
    std::vector<ReverbFilterInstance::Tap> taps;
    for (const Entry& entry : entries_) {
        // Disabled entries are left out entirely rather than given zero gain.
        if (entry.enabled) taps.push_back({entry.delay_ms, entry.gain, entry.pan});
    }
    return std::make_unique<ReverbFilterInstance>(std::move(taps));
}

}  // namespace velkoran
