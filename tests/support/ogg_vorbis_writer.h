#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

// An Ogg Vorbis file (libvorbisenc, VBR at `quality` -0.1..1.0) of interleaved float samples. The
// stream serial number is fixed, so equal input gives equal bytes.
std::vector<std::uint8_t> write_ogg_vorbis(std::span<const float> samples, int channels, int sample_rate,
                                           float quality = 0.3f);

// Damages the page `from_end` places before the last one (1: the last but one) by flipping a byte in it, so
// its checksum fails and decoders lose it. Answers the frames that page held (the difference of its
// granule position and the previous page's), or -1 when the file has too few pages.
std::int64_t damage_ogg_page(std::vector<std::uint8_t>& ogg, std::size_t from_end);

}  // namespace velkoran::test
