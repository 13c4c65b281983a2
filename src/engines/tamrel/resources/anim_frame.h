#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"

namespace tamrel {

namespace mult {
struct MultEntry;
}

// A frame is refused, before anything is inflated, when it has more pixels than max_picture_pixels() allows
// for the canvas, and none inflates to more than one run word per pixel. The functions below that are given
// no bound use the largest that bound can be.
inline constexpr std::size_t kMaxFramePixels = kMaxPicturePixels;
inline constexpr std::size_t kMaxInflatedBytes = 2 * kMaxFramePixels;

// Thrown when decoded data would pass its output limit.
class OutputLimitExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One frame of an animation, decoded lazily: a zlib stream of 16-bit run words
// (bits 12..15 run length - 1, bits 0..11 palette index), covering width x height pixels row by row.
// The pointers belong to the mult reader and are valid while its generation is unchanged.
class AnimFrame {
  public:
    const std::uint8_t* packed = nullptr;
    std::uint64_t packed_size = 0;
    const std::uint32_t* palette = nullptr;
    std::uint64_t palette_count = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float offset_x = 0.0f;
    float offset_y = 0.0f;

    // The inflated run words, decoded on the first call; empty for a broken frame (never retried).
    const std::vector<std::uint8_t>& inflated();
    // One palette index per pixel, decoded on the first call; empty for a broken frame.
    const std::vector<std::uint16_t>& indices();
    bool inflated_done() const { return inflated_done_; }
    bool indices_done() const { return indices_done_; }

    // The frame as the compositor last drew it reduced: its pixels at one scale step, kept with the frame
    // (and gone with it) so a sprite that stays at its scale is not decoded and averaged again each
    // frame. The compositor alone reads and writes it.
    struct Reduced {
        std::uint32_t step = 0;  // the scale step it is for; 0: none
        bool kept = false;       // the pixels are made (a step drawn once only marks the step)
        bool quantized = false;  // they are made for the RGB565 rule (5-6-5 colours), not the 8-bit one
        std::int32_t columns = 0;
        std::int32_t rows = 0;              // rows that draw anything: up to the end of the run words
        std::vector<std::uint32_t> pixels;  // columns x rows
    };
    Reduced reduced;

  private:
    std::vector<std::uint8_t> inflated_;
    bool inflated_done_ = false;
    std::vector<std::uint16_t> indices_;
    bool indices_done_ = false;
};

// A frame over an entry's packed pixels and a reader's palette. The trailer pair comes from `placement`: the
// entry as it was addressed, before links were followed to `resolved`.
AnimFrame anim_frame_of(const mult::MultEntry& resolved, const mult::MultEntry& placement,
                        const std::vector<std::uint32_t>& palette);

// The colour of a palette index as alpha << 24 | b0 << 16 | b1 << 8 | b2 with the effective alpha.
std::uint32_t palette_color_bgra(const std::uint32_t* palette, std::uint64_t count, std::uint16_t index);

// Decodes an ANIM entry into a picture; throws std::runtime_error.
DecodedImage decode_entry_to_bgra(const mult::MultEntry& entry, const std::uint32_t* palette,
                                  std::uint64_t count);

// Inflates a zlib stream; throws std::runtime_error on a corrupt stream or one that passes max_output_bytes.
std::vector<std::uint8_t> inflate_bytes(const std::uint8_t* data, std::size_t size,
                                        std::size_t max_output_bytes = kMaxInflatedBytes);
// Expands run words; a trailing odd byte is ignored. Throws std::runtime_error when the runs would give more
// than max_indices indices.
std::vector<std::uint16_t> expand_rle_indices(const std::uint8_t* data, std::size_t size,
                                              std::size_t max_indices = kMaxFramePixels);
std::vector<std::uint16_t> inflate_rle_indices(const std::uint8_t* data, std::size_t size,
                                               std::size_t max_inflated_bytes = kMaxInflatedBytes,
                                               std::size_t max_indices = kMaxFramePixels);

}  // namespace tamrel
