/*
 * Builds synthetic test audio. sine_wave fills an interleaved float buffer, computing one sample
 * per frame and copying it to every channel of that frame. to_s16 then turns such floats into
 * 16-bit integers.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velkoran::test {

// Interleaved sine samples in -amplitude..amplitude, the same on every channel.
inline std::vector<float> sine_wave(int frames, int channels, int sample_rate, double frequency_hz,
                                    double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (int i = 0; i < frames; ++i) {
        // The phase is 2π·f·i/rate. At 48000 Hz and 1000 Hz, frame 12 falls a quarter period in,
        // so sin is 1 and the sample equals amplitude.
        const auto v =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * i / sample_rate));
        for (int ch = 0; ch < channels; ++ch)
            out[static_cast<std::size_t>(i) * channels + ch] = v;
    }
    return out;
}

inline std::vector<std::int16_t> to_s16(const std::vector<float>& samples) {
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Clamping first means 1.5 becomes 32767 and -1.0 becomes -32767, never -32768. A sample
        // of 0.5 gives 16383.5, which rounds to 16384.
        const double v = std::round(std::clamp(static_cast<double>(samples[i]), -1.0, 1.0) * 32767.0);
        out[i] = static_cast<std::int16_t>(v);
    }
    return out;
}

}  // namespace velkoran::test
