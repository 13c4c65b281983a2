#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tamrel {

// The slowest a real sound file plays through its bytes: 4 kbit/s, below any speech codec in use. No
// length told by a file's header is taken as longer than its bytes could last at this pace.
inline constexpr std::uint64_t kSlowestBytesPerSecond = 500;

// How long a sound file lasts, read from its bytes alone, for a sound that is played but cannot be heard:
// a RIFF/WAVE file's format and "data" size (an Ogg stream inside one included), an Ogg Vorbis file's
// sample rate and last granule position, an MP3 file's frame count or bit rate, else the lip-sync
// trailer's levels (`levels`, at `lipsync_rate`, 44100 when not positive). `audio` is the file without
// its trailer. Nothing when the bytes do not tell. Never more than the file's bytes could last at
// kSlowestBytesPerSecond.
std::optional<std::int32_t> sound_length_ms(std::span<const std::uint8_t> audio,
                                            std::span<const std::uint8_t> levels, int lipsync_rate);

}  // namespace tamrel
