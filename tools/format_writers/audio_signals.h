#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

namespace velkoran::test {

// Interleaved sine samples in -amplitude..amplitude, the same on every channel.
inline std::vector<float> sine_wave(int frames, int channels, int sample_rate, double frequency_hz,
                                    double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (int i = 0; i < frames; ++i) {
        const auto v =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * i / sample_rate));
        for (int ch = 0; ch < channels; ++ch)
            out[static_cast<std::size_t>(i) * channels + ch] = v;
    }
    return out;
}

// Lowers the last `frames` frames of interleaved `samples` linearly to silence (the very last frame is 0).
inline void fade_out(std::vector<float>& samples, int channels, int frames) {
    const std::size_t total = samples.size() / static_cast<std::size_t>(channels);
    const std::size_t fade = std::min(total, static_cast<std::size_t>(std::max(frames, 1)));
    for (std::size_t i = total - fade; i < total; ++i) {
        const auto gain = static_cast<float>(total - 1 - i) / static_cast<float>(fade);
        for (int ch = 0; ch < channels; ++ch)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] *= gain;
    }
}

inline std::vector<std::int16_t> to_s16(const std::vector<float>& samples) {
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = std::round(std::clamp(static_cast<double>(samples[i]), -1.0, 1.0) * 32767.0);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

// A file of raw 16-bit little-endian samples, as SDL's disk audio driver writes them; empty when it
// cannot be read.
inline std::vector<std::int16_t> read_s16_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(raw.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// The largest absolute sample of `channel` in frames [from, to) of interleaved 16-bit samples.
inline int peak_of(const std::vector<std::int16_t>& samples, int channels, int channel, std::size_t from = 0,
                   std::size_t to = std::numeric_limits<std::size_t>::max()) {
    const auto step = static_cast<std::size_t>(channels);
    int peak = 0;
    for (std::size_t i = from; i < to && i * step + static_cast<std::size_t>(channel) < samples.size(); ++i)
        peak = std::max(peak, std::abs(int{samples[i * step + static_cast<std::size_t>(channel)]}));
    return peak;
}

// The largest difference between neighbouring samples of `channel` in frames [from, to): what a cut in
// the wave shows as (an audible click).
inline int largest_step(const std::vector<std::int16_t>& samples, int channels, int channel,
                        std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max()) {
    const auto step = static_cast<std::size_t>(channels);
    int largest = 0;
    for (std::size_t i = from + 1; i < to && i * step + static_cast<std::size_t>(channel) < samples.size();
         ++i) {
        const std::size_t at = i * step + static_cast<std::size_t>(channel);
        largest = std::max(largest, std::abs(samples[at] - samples[at - step]));
    }
    return largest;
}

// The largest step between neighbouring samples of a sine of `peak` (in 16-bit units) at `rate`.
inline int sine_step(double frequency_hz, double peak, int sample_rate) {
    return static_cast<int>(std::ceil(peak * 2.0 * std::numbers::pi * frequency_hz / sample_rate));
}

}  // namespace velkoran::test
