#pragma once

#include <cstdint>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

// A debugging view of the scene's depth mask: a translucent grey picture (darker where the mask value
// is higher), drawn through the graphics backend over the finished frame.
class MaskOverlayLayer {
  public:
    // Keeps the backend (null detaches); a different backend drops the built overlay. Result: whether a
    // backend is set.
    bool attach(velkoran::GraphicsBackend* graphics);
    void clear();
    // Builds the overlay from the mask: value v becomes grey 255 - v at alpha 180, and 255 is fully
    // transparent. False for a mask without pixels.
    bool build(const MaskImage& mask);
    // Draws the part of the overlay that the camera at (scroll_x, scroll_y) shows, blended.
    void draw(std::int32_t scroll_x, std::int32_t scroll_y);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  private:
    velkoran::GraphicsBackend* graphics_ = nullptr;
    std::vector<std::uint8_t> pixels_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

}  // namespace tamrel
