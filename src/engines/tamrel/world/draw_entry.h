#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engines/tamrel/world/scene_rect.h"

namespace tamrel {

class AnimFrame;
class SceneObjectBase;
struct TextImage;

// One entry of the scene's draw list: a sprite (an ANIM frame at a scale) or a text picture. A plain value;
// the pointers point into live objects and hold for the frame the list was built for.
struct DrawEntry {
    using Rect = SceneRect;
    struct Size {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    SceneObjectBase* object = nullptr;  // null for a hero
    Rect rect;
    // The frame's size times the scale, rounded half up (scaled_length); zero for text entries.
    Size size;
    std::int32_t z = 0;
    // The sprite's scale; kTextEntryScale marks a text-image entry.
    float scale = 0.0f;
    // The scale the compositor draws the frame at: `scale` for sprites, 1.0 for text images.
    float draw_scale = 0.0f;
    // Set by the application on entries the compositor should draw through the palette-index path.
    bool marked = false;
    AnimFrame* frame = nullptr;        // null for text entries
    const TextImage* image = nullptr;  // null for sprites
};

inline constexpr float kTextEntryScale = -1.0f;

// What a pick found under a point: an object, or a hero (kind 6).
struct PickResult {
    std::string name;
    std::int32_t kind = 0;
    std::int32_t z = 0;
    std::int32_t cursor = 0;
    bool has_position = true;  // false for a polygon hotspot
    std::int32_t x = 0;        // left and top of the rectangle; 0 without a position
    std::int32_t y = 0;
    float scale = 1.0f;

    bool operator==(const PickResult&) const = default;
};

// floor(length * scale + 0.5) in double precision: a frame side at a scale, halves going up.
std::int32_t scaled_length(std::int32_t length, float scale);

// Paint order: a higher z first (further away); equal z keeps the list order under a stable sort.
bool draw_entry_before(const DrawEntry& a, const DrawEntry& b);

// Stable sort by draw_entry_before.
void sort_draw_list(std::span<DrawEntry> entries);

}  // namespace tamrel
