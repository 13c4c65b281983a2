#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

// Run words of 16 bits (bits 12..15 run length - 1, bits 0..11 palette index), runs of at most 16.
std::vector<std::uint8_t> encode_rle_indices(std::span<const std::uint16_t> indices);
// A zlib stream (RFC 1950) of the bytes.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes);
// Raw deflate data without the zlib header and checksum (not what frames hold).
std::vector<std::uint8_t> raw_deflate(std::span<const std::uint8_t> bytes);
// The packed frame of an ANIM entry: zlib over the run words of the indices.
std::vector<std::uint8_t> pack_anim_frame(std::span<const std::uint16_t> indices);

}  // namespace velkoran::test
