/*
 * Finds the canvas rectangles to redraw by comparing a snapshot of the last scene's draw entries
 * with the next scene's. take() snapshots every entry with keep(), compares the two lists with
 * same(), and turns each differing entry into its drawing bounds with bounds(). add() clips each
 * bound to the canvas and merges touching rectangles. take() then stores the scene's state and
 * swaps the lists, so each call compares against the one before it.
 */
#include "engines/tamrel/render/frame_changes.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/text_image.h"

namespace tamrel {

namespace {

using velkoran::Rect;

// Computed in 64 bits, so a large w x h cannot overflow 32.
std::int64_t area(const Rect& r) {
    return std::int64_t{r.w} * r.h;
}

Rect unite(const Rect& a, const Rect& b) {
    const std::int32_t left = std::min(a.x, b.x);
    const std::int32_t top = std::min(a.y, b.y);
    const std::int32_t right = std::max(a.x + a.w, b.x + b.w);
    const std::int32_t bottom = std::max(a.y + a.h, b.y + b.h);
    return Rect{left, top, right - left, bottom - top};
}

// Uses <= so rectangles that only share an edge also touch: {0,0,10,10} and {10,0,5,10} become
// {0,0,15,10}.
bool touch(const Rect& a, const Rect& b) {
    return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

}  // namespace

// Copies the pixel pointer and size from the frame when there is one, else from the text image
// along with its version. An entry with neither keeps null and zero, which compare equal between
// two such entries.
FrameChanges::Kept FrameChanges::keep(const DrawEntry& entry) {
    Kept kept;
    kept.entry = entry;
    if (entry.frame != nullptr) {
        kept.pixels = entry.frame->packed;
        kept.width = entry.frame->width;
        kept.height = entry.frame->height;
    } else if (entry.image != nullptr) {
        kept.pixels = entry.image->pixels.data();
        kept.image_version = entry.image->version;
        kept.width = entry.image->width;
        kept.height = entry.image->height;
    }
    return kept;
}

bool FrameChanges::same(const Kept& a, const Kept& b) {
    const DrawEntry& x = a.entry;
    const DrawEntry& y = b.entry;
    // Scales compared bit for bit: a NaN scale is the same as itself.
    return x.object == y.object && x.rect.left == y.rect.left && x.rect.top == y.rect.top &&
           x.rect.right == y.rect.right && x.rect.bottom == y.rect.bottom && x.size.width == y.size.width &&
           x.size.height == y.size.height && x.z == y.z &&
           std::bit_cast<std::uint32_t>(x.scale) == std::bit_cast<std::uint32_t>(y.scale) &&
           std::bit_cast<std::uint32_t>(x.draw_scale) == std::bit_cast<std::uint32_t>(y.draw_scale) &&
           x.marked == y.marked && x.frame == y.frame && x.image == y.image && a.pixels == b.pixels &&
           a.image_version == b.image_version && a.width == b.width && a.height == b.height;
}

// Works in 64 bits, then clamps each edge to about a quarter of the int32 range, so add() can
// compute x + w without overflow.
Rect FrameChanges::bounds(const Kept& kept, std::int32_t scroll_x, std::int32_t scroll_y) {
    // Every way of drawing stays within the frame's own size at its corner (reduced sprites are smaller,
    // larger scales are drawn at natural size), or the text picture's.
    const std::int64_t x = std::int64_t{kept.entry.rect.left} - scroll_x;
    const std::int64_t y = std::int64_t{kept.entry.rect.top} - scroll_y;
    const std::int64_t w = std::max(kept.width, kept.entry.size.width);
    const std::int64_t h = std::max(kept.height, kept.entry.size.height);
    static constexpr std::int64_t kFar = std::numeric_limits<std::int32_t>::max() / 4;
    const auto clamp = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, -kFar, kFar)); };
    const std::int32_t left = clamp(x);
    const std::int32_t top = clamp(y);
    return Rect{left, top, clamp(x + w) - left, clamp(y + h) - top};
}

// Clips to the canvas first; a rectangle with nothing inside it adds nothing.
void FrameChanges::add(const Rect& rect, std::int32_t width, std::int32_t height) {
    const std::int32_t left = std::max(rect.x, 0);
    const std::int32_t top = std::max(rect.y, 0);
    const std::int32_t right = std::min(rect.x + rect.w, width);
    const std::int32_t bottom = std::min(rect.y + rect.h, height);
    if (right <= left || bottom <= top) return;
    Rect r{left, top, right - left, bottom - top};
    // Rectangles that meet become one, until none does.
    for (std::size_t i = 0; i < rects_.size();) {
        if (touch(rects_[i], r)) {
            r = unite(rects_[i], r);
            rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
            // Starts over from the first rectangle, because the grown rectangle may now touch ones
            // already passed.
            i = 0;
        } else {
            ++i;
        }
    }
    rects_.push_back(r);
    // Too many: the two that cost least to join are joined.
    while (rects_.size() > kMaxRects) {
        std::size_t best_i = 0;
        std::size_t best_j = 1;
        std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects_.size(); ++i) {
            for (std::size_t j = i + 1; j < rects_.size(); ++j) {
                // The cost is the area the union adds beyond the two rectangles: {0,0,10,10} and
                // {20,0,10,10} give 300 - 100 - 100 = 100.
                const std::int64_t cost =
                    area(unite(rects_[i], rects_[j])) - area(rects_[i]) - area(rects_[j]);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_i = i;
                    best_j = j;
                }
            }
        }
        // best_i < best_j always holds, so erasing best_j leaves best_i in place.
        rects_[best_i] = unite(rects_[best_i], rects_[best_j]);
        rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
}

std::span<const Rect> FrameChanges::take(const ComposedScene& scene, std::int32_t width,
                                         std::int32_t height) {
    // Clearing here means the returned span is only valid until the next take().
    rects_.clear();
    next_.clear();
    for (const DrawEntry& entry : scene.entries)
        next_.push_back(keep(entry));
    // Brightness is compared bit for bit, so a NaN brightness counts as unchanged.
    const bool whole =
        !known_ || scene.background != background_ || scene.scroll_x != scroll_x_ ||
        scene.scroll_y != scroll_y_ ||
        std::bit_cast<std::uint32_t>(scene.brightness) != std::bit_cast<std::uint32_t>(brightness_) ||
        width != width_ || height != height_;
    if (whole) {
        // A canvas without a positive size yields no rectangles.
        if (width > 0 && height > 0) rects_.push_back(Rect{0, 0, width, height});
    } else {
        // Entry by entry while both lists agree in length; from where one has an entry more or less, every
        // later entry may sit at another place in the paint order: all of them count.
        const std::size_t common = std::min(kept_.size(), next_.size());
        std::size_t i = 0;
        if (kept_.size() == next_.size()) {
            for (; i < common; ++i) {
                if (same(kept_[i], next_[i])) continue;
                add(bounds(kept_[i], scroll_x_, scroll_y_), width, height);
                add(bounds(next_[i], scene.scroll_x, scene.scroll_y), width, height);
            }
        } else {
            // Skips the common prefix. With 5 old entries, 6 new ones and the first difference at
            // index 3, old 3..4 and new 3..5 are all added.
            while (i < common && same(kept_[i], next_[i]))
                ++i;
            for (std::size_t k = i; k < kept_.size(); ++k)
                add(bounds(kept_[k], scroll_x_, scroll_y_), width, height);
            for (std::size_t k = i; k < next_.size(); ++k)
                add(bounds(next_[k], scene.scroll_x, scene.scroll_y), width, height);
        }
    }
    known_ = true;
    background_ = scene.background;
    scroll_x_ = scene.scroll_x;
    scroll_y_ = scene.scroll_y;
    brightness_ = scene.brightness;
    width_ = width;
    height_ = height;
    // Swapping lets next_ keep its capacity for the next call, which clears it.
    kept_.swap(next_);
    return rects_;
}

}  // namespace tamrel
