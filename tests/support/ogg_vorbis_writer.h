#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

// An Ogg Vorbis file (libvorbisenc, VBR at `quality` -0.1..1.0) of interleaved float samples. The
// stream serial number is fixed, so equal input gives equal bytes.
std::vector<std::uint8_t> write_ogg_vorbis(std::span<const float> samples, int channels, int sample_rate,
                                           float quality = 0.3f);

}  // namespace velkoran::test
