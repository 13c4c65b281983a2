#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

// The decoders every picture of the second family goes through: the colour conversion from the archives'
// RGB555 to the frame's RGB565, and the decoding of a scene resource into its palette, frames and sound
// cues. Nothing here fails loudly: bad input gives empty views or a result that is not ok.
namespace vrlenk {

inline constexpr std::size_t kPaletteColours = 256;
inline constexpr std::size_t kPaletteBytes = 2 * kPaletteColours;

// 256 RGB565 colours, read out of the little-endian words of a resource or blob.
using Palette = std::array<std::uint16_t, kPaletteColours>;

// 0RRRRRGGGGGBBBBB to RRRRRGGGGGGBBBBB: each channel keeps its five bits, the lowest green bit is 0.
constexpr std::uint16_t Rgb555To565(std::uint16_t v) {
    return static_cast<std::uint16_t>(((v >> 5) << 6) | (v & 0x1F));
}
// Converts the words in place.
void Rgb555To565(std::span<std::uint16_t> words);
// Converts the first `word_count` little-endian words of the bytes in place (no more than the bytes hold).
void Rgb555To565(std::span<std::uint8_t> bytes, std::size_t word_count);

// Converts every opaque pixel of a serialised direct-colour sprite in place. Only the given bytes are
// touched: a row table longer than the bytes, a row size of 0, a run past its row or a row past the
// bytes stops the conversion of the sprite there (rows before it stay converted).
void ConvertRleSprite555(std::span<std::uint8_t> sprite);

// The first 256 little-endian colours of the bytes (0 where the bytes end).
Palette ReadPalette(std::span<const std::uint8_t> bytes);

// A wave embedded in an animation stream, played when the animation reaches it.
struct SoundCue {
    const std::uint8_t* data = nullptr;  // inside the resource's bytes
    std::uint32_t length = 0;
    std::int32_t frame = 0;  // frames decoded before the cue
};

// A scene resource taken apart. Frames and cues view the resource's bytes, which must outlive them; the
// palette is a copy.
struct DecodedResource {
    std::uint8_t kind = 0;  // the resource's type (kind & 7)
    bool has_palette = false;
    Palette palette{};
    std::vector<RleSprite> frames;  // stream order
    std::vector<SoundCue> sound_cues;
    std::int32_t frame_count = 0;  // of a still 1; of an animation the value of its end word, else 0
    bool ok = false;

    // The palette as the drawing code takes it; empty without one.
    PaletteView PaletteColours() const { return has_palette ? PaletteView(palette) : PaletteView(); }
};

// Types 1 (animation) and 3 (indexed still) need at least the 512-byte palette; type 4 is a direct-colour
// still; a resource without bytes and every other type give an empty result that is not ok.
DecodedResource DecodeResource(const SceneResource& resource);

// The operations of an animation stream's words and their two parts.
inline constexpr std::uint32_t kAnimEnd = 0;
inline constexpr std::uint32_t kAnimInlineFrame = 1;
inline constexpr std::uint32_t kAnimPooledFrame = 2;
inline constexpr std::uint32_t kAnimSoundCue = 3;
constexpr std::uint32_t AnimOperation(std::uint32_t word) {
    return word >> 24;
}
constexpr std::uint32_t AnimValue(std::uint32_t word) {
    return word & 0xFFFFFF;
}

// Animation stream: 32-bit little-endian words, operation in the top 8 bits, value L in the low 24:
//   0  end: frame count = L, the walk stops;
//   1  inline frame: L bytes of serialised sprite follow the word;
//   2  pooled frame: L is the stream offset of a u32 length (low 24 bits) followed by the sprite; the
//      next word follows directly;
//   3  sound cue: L bytes of PCM follow the word;
//   other operations: L bytes follow and are skipped.
// Frames and cues are appended to `out` (pooled frames with marker 1). The walk stops at a word that does
// not fit or whose data runs past the stream; without an end word the frame count stays as it was.
void ParseAnimationStream(const std::uint8_t* stream, std::size_t size, DecodedResource& out);

}  // namespace vrlenk
