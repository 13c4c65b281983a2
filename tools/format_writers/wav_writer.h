#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// One chunk of a hand-made RIFF WAVE file; `declared_size` replaces the true size in the chunk's header
// (a lying header).
struct RiffChunk {
    std::string id;  // four characters
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> declared_size;
};

// "RIFF", the size, "WAVE" and the chunks in order, unpadded.
std::vector<std::uint8_t> write_riff_wave(std::span<const RiffChunk> chunks);

// A compressed stream (Ogg, MPEG layer 3) wrapped as RIFF WAVE: a "fmt " chunk with `format_tag` (85 for
// MPEG layer 3), then a "data" chunk holding the stream.
std::vector<std::uint8_t> wrap_in_wave(std::span<const std::uint8_t> stream, std::uint16_t format_tag,
                                       int channels, int sample_rate);

}  // namespace velkoran::test
