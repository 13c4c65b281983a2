#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engines/tamrel/resources/decoded_image.h"

namespace tamrel {

// The work of decode_tiff_bgra and decode_mask_tiff over libtiff, inside the plugin "velkoran-tiff":
// no picture of more than `max_pixels` pixels (or past kMaxTiffSide on a side) is decoded, and libtiff
// allocates no single buffer past 4 bytes a pixel of it.
std::optional<DecodedImage> libtiff_decode_bgra(const std::uint8_t* data, std::size_t size,
                                                std::uint64_t max_pixels);
std::optional<MaskImage> libtiff_decode_mask(const std::uint8_t* data, std::size_t size,
                                             std::uint64_t max_pixels);

}  // namespace tamrel
