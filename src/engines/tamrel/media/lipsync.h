#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel {

class SoundManager;

// Marker of the level trailer at the very end of a sound file: FF FE read as a little-endian word.
inline constexpr std::uint16_t kLipsyncTrailerMarker = 0xFEFF;
// Samples one level covers.
inline constexpr int kLipsyncSamplesPerLevel = 512;

// The level bytes of the trailer at the end of `bytes` (four 2-bit levels per byte, the first in the low
// bits); empty when the file has no valid trailer.
std::vector<std::uint8_t> read_lipsync_trailer(const std::uint8_t* bytes, std::size_t length);

// The level 0..3 at `time_ms` for sounds at `sample_rate` (44100 when not positive); 0 outside the levels.
int lipsync_level_at(const std::vector<std::uint8_t>& levels, int time_ms, int sample_rate);

// Mouth frame 1, 2 or 3 of a talking animation for the current speech of the process-wide sound
// manager. A steady level 1 alternates frames in pairs so the mouth flutters rather than flickers.
int lipsync_mouth_frame();
int lipsync_mouth_frame(SoundManager& sounds);

// Back to the start-up counter; for tests that run several cases in one process.
void reset_lipsync_mouth_for_testing();

}  // namespace tamrel
