#pragma once

#include <cstdint>
#include <vector>

namespace tamrel {

// A laid-out text picture: 32-bit pixel words (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7),
// rows from the top, row length = width. An empty image has no pixels and a size of 0 x 0.
struct TextImage {
    std::vector<std::uint32_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

}  // namespace tamrel
