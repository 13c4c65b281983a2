#pragma once

#include <cstddef>

namespace velkoran {

// Copies `frames` interleaved frames of `in_channels` into `out_channels`: a single channel goes to every
// output channel, several going to one are averaged, and otherwise channel k goes to channel k (extra
// output channels silent, extra input channels dropped). For decoders whose frames may carry another
// channel count than their stream declared.
template <typename Sample, typename Accumulator = double>
void remix_channels(const Sample* in, int in_channels, Sample* out, int out_channels, std::size_t frames) {
    const auto in_step = static_cast<std::size_t>(in_channels);
    const auto out_step = static_cast<std::size_t>(out_channels);
    for (std::size_t i = 0; i < frames; ++i, in += in_step, out += out_step) {
        if (out_channels == 1) {
            Accumulator sum = 0;
            for (std::size_t k = 0; k < in_step; ++k)
                sum += static_cast<Accumulator>(in[k]);
            out[0] = static_cast<Sample>(sum / static_cast<Accumulator>(in_channels));
            continue;
        }
        for (std::size_t k = 0; k < out_step; ++k) {
            if (in_channels == 1) {
                out[k] = in[0];
            } else {
                out[k] = k < in_step ? in[k] : Sample{};
            }
        }
    }
}

}  // namespace velkoran
