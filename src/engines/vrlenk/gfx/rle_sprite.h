#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_reader.h"

// The run-length picture in which all of the second family's pictures reach the screen.
//
// Row i of a sprite starts in its data at the sum of the sizes of rows 0 to i-1 and spans row size[i]
// bytes. A row is a sequence of runs, each opened by a control byte c:
//   c = 0          end of the row;
//   c = 0x80-0xFF  skip (c & 0x7F) transparent pixels, nothing follows;
//   c = 1-0x7F     c opaque pixels follow: one byte each (a palette index) in an indexed sprite, two bytes
//                  each (RGB565, little-endian, unaligned) in a direct-colour sprite.
// Whether a sprite is indexed or direct is not stored: the caller chooses by the operation it calls.
namespace vrlenk {

// RGB565 colours (red in bits 11-15, green 5-10, blue 0-4) that the pixels of an indexed sprite select.
using PaletteView = std::span<const std::uint16_t>;

inline constexpr std::uint8_t kRleEndOfRow = 0x00;
inline constexpr std::uint8_t kRleSkipFlag = 0x80;
inline constexpr int kRleMaxRun = 0x7F;

// Little-endian u16 values read in place, so the row sizes of a sprite at any byte offset of a file can
// be viewed without copying or alignment assumptions.
struct RowSizeView {
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    // Unchecked: i < size().
    std::uint16_t operator[](std::size_t i) const { return velkoran::load_le16(bytes + 2 * i); }
};

// A non-owning view of a run-length picture; the bytes it refers to must outlive it.
struct RleSprite {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    RowSizeView row_sizes;
    std::span<const std::uint8_t> data;
    // 1 for a pooled animation frame, else 0; set by the loaders, never read by the drawing code.
    std::uint8_t marker = 0;

    // Something to draw: both sides non-zero and a size for every row.
    bool Drawable() const { return width != 0 && height != 0 && row_sizes.count >= height; }
};

// Why the rows of a sprite do not fit it, for a warning; empty when they do (and for an empty sprite): a
// row table shorter than the height, row sizes that add up past the data, a run of pixels past the end of
// its row, or a row that covers more pixels than the sprite is wide. The blitter draws such rows anyway,
// as garbage. `bytes_per_pixel` is 1 for an indexed sprite, 2 for a direct-colour one.
std::string RleSpriteProblem(const RleSprite& sprite, int bytes_per_pixel);

// Serialised sprite, little-endian:
//   u16 width, u16 height, u16 row size[height], row data (to the end of the bytes).
// The result views the given bytes. Fewer than 4 bytes, or fewer than 4 + 2 x height, give an empty
// sprite (width and height 0).
RleSprite ParseRleSprite(const std::uint8_t* bytes, std::size_t size);
inline RleSprite ParseRleSprite(std::span<const std::uint8_t> bytes) {
    return ParseRleSprite(bytes.data(), bytes.size());
}

}  // namespace vrlenk
