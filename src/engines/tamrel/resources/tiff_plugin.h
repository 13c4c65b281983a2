#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engines/tamrel/resources/decoded_image.h"

namespace tamrel {

// The plugin "velkoran-tiff": the game's TIFF pictures decoded by libtiff (and the codec libraries it
// brings), loaded the first time a picture is decoded. Each call takes the pixel bound of the caller's
// canvas (max_picture_pixels), which lives in the program.
struct TiffPlugin {
    std::optional<DecodedImage> (*decode_bgra)(const std::uint8_t* data, std::size_t size,
                                               std::uint64_t max_pixels);
    std::optional<MaskImage> (*decode_mask)(const std::uint8_t* data, std::size_t size,
                                            std::uint64_t max_pixels);
};
inline constexpr const char* kTiffPlugin = "tiff";

}  // namespace tamrel
