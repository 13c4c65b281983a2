#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace tamrel {

// A number no text picture had before: a picture made, or changed in place, takes a new one.
inline std::uint64_t next_text_image_version() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A laid-out text picture: 32-bit pixel words (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7),
// rows from the top, row length = width. An empty image has no pixels and a size of 0 x 0.
struct TextImage {
    std::vector<std::uint32_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Another number whenever the pixels may have changed: what was drawn of it is drawn again.
    std::uint64_t version = next_text_image_version();
};

}  // namespace tamrel
