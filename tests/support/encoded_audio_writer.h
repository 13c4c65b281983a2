#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

// Native FLAC and MPEG layer III files of interleaved float samples, encoded by libavcodec ("flac",
// "libmp3lame") and muxed by libavformat into memory. Empty (with a test failure) when the encoder is
// missing; callers check has_flac_encoder()/has_mp3_encoder() first and skip with the reason.
std::vector<std::uint8_t> write_flac(std::span<const float> samples, int channels, int sample_rate);
std::vector<std::uint8_t> write_mp3(std::span<const float> samples, int channels, int sample_rate,
                                    int bit_rate = 128000);

bool has_flac_encoder();
bool has_mp3_encoder();

}  // namespace velkoran::test
