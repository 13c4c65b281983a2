#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/world/draw_entry.h"

namespace tamrel {

// What a composed frame was made of.
struct ComposedScene {
    std::uint64_t background = 0;  // the background's upload count: a new picture is another number
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;
    float brightness = 1.0f;
    std::span<const DrawEntry> entries;
};

// Remembers what the frame on the window was composed from and tells, of the next scene, which parts of
// the canvas look different: none when nothing changed, the whole canvas when the background, the camera
// or the brightness did, else the places of the draw-list entries that changed (where they were, where
// they are), at most kMaxRects rectangles. A pixel no changed entry covers, before or after, is made of
// the same entries in the same order, so it is what it was.
class FrameChanges {
  public:
    static constexpr std::size_t kMaxRects = 4;

    // The parts of a canvas of width x height that `scene` shows otherwise than the scene last taken,
    // which it becomes. After forget(), the whole canvas.
    std::span<const velkoran::Rect> take(const ComposedScene& scene, std::int32_t width, std::int32_t height);
    // The next scene is composed whole (the frame was written by someone else, or is gone).
    void forget() { known_ = false; }

  private:
    // An entry as it was drawn: the pointers can only say "the same" together with what they pointed at.
    struct Kept {
        DrawEntry entry;
        const void* pixels = nullptr;  // the sprite's packed runs or the text picture's pixels
        std::uint64_t image_version = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    static Kept keep(const DrawEntry& entry);
    static bool same(const Kept& a, const Kept& b);
    // Where an entry can draw, on the canvas.
    static velkoran::Rect bounds(const Kept& kept, std::int32_t scroll_x, std::int32_t scroll_y);
    void add(const velkoran::Rect& rect, std::int32_t width, std::int32_t height);

    bool known_ = false;
    std::uint64_t background_ = 0;
    std::int32_t scroll_x_ = 0;
    std::int32_t scroll_y_ = 0;
    float brightness_ = 1.0f;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<Kept> kept_;
    std::vector<Kept> next_;
    std::vector<velkoran::Rect> rects_;
};

}  // namespace tamrel
