/*
 * Turns a depth mask into a BGRA overlay and draws the part the camera shows through the attached
 * graphics backend. attach sets the backend, build fills pixels_ and the size, and draw blits from
 * them. clear frees the pixels and zeroes the size, so draw does nothing until build succeeds
 * again.
 */
#include "engines/tamrel/render/mask_overlay_layer.h"

#include <algorithm>

#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/resources/game_profile.h"

namespace tamrel {

bool MaskOverlayLayer::attach(velkoran::GraphicsBackend* graphics) {
    // Re-attaching the same backend keeps the built overlay; only a change of backend clears it.
    if (graphics == graphics_) return graphics_ != nullptr;
    clear();
    graphics_ = graphics;
    return graphics_ != nullptr;
}

void MaskOverlayLayer::clear() {
    // Swapping with an empty vector releases the storage, which clearing the vector would keep.
    std::vector<std::uint8_t>().swap(pixels_);
    width_ = 0;
    height_ = 0;
}

bool MaskOverlayLayer::build(const MaskImage& mask) {
    // A refused mask leaves the previous overlay and its size in place.
    if (mask.width < 1 || mask.height < 1 || mask.values.empty()) return false;
    // A mask whose bytes do not cover its size is refused rather than read past its end.
    const std::uint64_t count =
        static_cast<std::uint64_t>(mask.width) * static_cast<std::uint64_t>(mask.height);
    if (mask.values.size() < count) return false;
    pixels_.resize(static_cast<std::size_t>(count) * 4);
    std::uint8_t* out = pixels_.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i, out += 4) {
        const std::uint8_t v = mask.values[i];
        const auto grey = static_cast<std::uint8_t>(255 - v);
        out[0] = grey;
        out[1] = grey;
        out[2] = grey;
        out[3] = v == 255 ? 0 : 180;
    }
    width_ = mask.width;
    height_ = mask.height;
    return true;
}

void MaskOverlayLayer::draw(std::int32_t scroll_x, std::int32_t scroll_y) {
    if (graphics_ == nullptr || pixels_.empty() || width_ <= 0 || height_ <= 0) return;
    const CanvasSize canvas = canvas_size();
    // A camera left of or above the overlay shows it from its edge, shifted into the view, so the
    // source rectangle never leaves the overlay's pixels.
    const std::int32_t src_x = std::max(scroll_x, 0);
    const std::int32_t src_y = std::max(scroll_y, 0);
    const std::int32_t dst_x = src_x - scroll_x;
    const std::int32_t dst_y = src_y - scroll_y;
    // Example: canvas 320 wide, overlay 640 wide, scroll_x -10 gives src_x 0, dst_x 10 and w =
    // min(310, 640) = 310.
    const std::int64_t w =
        std::min<std::int64_t>(std::int64_t{canvas.width} - dst_x, std::int64_t{width_} - src_x);
    const std::int64_t h =
        std::min<std::int64_t>(std::int64_t{canvas.height} - dst_y, std::int64_t{height_} - src_y);
    // The camera lies wholly past the overlay's right or bottom edge.
    if (w < 1 || h < 1) return;
    const velkoran::Rect src{src_x, src_y, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    const velkoran::Rect dst{dst_x, dst_y, src.w, src.h};
    graphics_->blit_pixels(pixels_.data(), width_, height_, width_ * 4, &src, &dst,
                           velkoran::BlendMode::Blend);
}

}  // namespace tamrel
