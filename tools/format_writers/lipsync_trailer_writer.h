#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkoran::test {

// Packs levels 0..3 four to a byte, the first in the low bits.
std::vector<std::uint8_t> pack_lipsync_levels(std::span<const int> levels);

// Appends the lip-sync trailer to a sound file: the level bytes, their count (uint16 LE, or
// `declared_count` to make a lying one) and the marker FF FE.
void append_lipsync_trailer(std::vector<std::uint8_t>& sound, std::span<const std::uint8_t> level_bytes,
                            int declared_count = -1);

}  // namespace velkoran::test
