#pragma once

#include <cstdint>
#include <span>

namespace vrlenk {

// Stretches `source` (width x height ARGB words) bilinearly over a whole target of target_width x
// target_height pixels at `target_pitch_bytes`, each of the four bytes of a pixel on its own: the target
// byte is (a (1 - x) + b x) (1 - y) + (c (1 - x) + d x) y in double precision, rounded half up, where a to
// d are the byte in the four nearest source pixels and x, y the position between them. Blended across the
// rows once, then down, four bytes at a time (AVX2 where the processor has it).
void StretchBilinear(std::span<const std::uint32_t> source, int width, int height, std::uint8_t* target,
                     int target_width, int target_height, int target_pitch_bytes);

// Tests switch the AVX2 rows off to check the SSE2 rows alone; answers whether AVX2 is used now.
bool SetStretchAvx2ForTesting(bool on);

}  // namespace vrlenk
