#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

enum class WavEncoding {
    Pcm8,      // unsigned 8-bit
    Pcm16,     // signed 16-bit
    ImaAdpcm,  // IMA ADPCM, 4 bits per sample, 1024-byte blocks
    MsAdpcm,   // Microsoft ADPCM, 4 bits per sample, 1024-byte blocks
};

struct WavSpec {
    WavEncoding encoding = WavEncoding::Pcm16;
    int channels = 1;
    int sample_rate = 44100;
};

// A RIFF WAVE file holding `samples` (interleaved, 16-bit) in the chosen encoding. ADPCM blocks are
// encoded by libavcodec; their last block is padded with silence and a "fact" chunk gives the true
// sample count.
std::vector<std::uint8_t> write_wav(std::span<const std::int16_t> samples, const WavSpec& spec);

}  // namespace velkoran::test
