#pragma once

#include <cstdint>
#include <span>

#include "engines/vrlenk/world/scene.h"

// Horizontal scrolling of the second family's scenes: the view follows the pointer at the screen's edges
// and keeps the hero on screen; each layer moves by its parallax factor, and drifting layers (clouds) creep
// right on their own and wrap around by their width. Only the first four layers take part.
namespace vrlenk {

// Scrolling by the pointer: one step per frame while it rests on the first or last column.
inline constexpr std::int32_t kEdgeScrollStep = 32;
// The hero's centre is kept between these screen columns; a hero outside is brought back to them.
inline constexpr std::int32_t kFollowLeft = 100;
inline constexpr std::int32_t kFollowRight = 700;
// From the hero's left edge to its centre.
inline constexpr std::int32_t kHeroCentreOffset = 82;

// Held by the engine. It copies the scene's panel_open and panel_pos x into tracking and tracked_x before
// Update, and offset and tracked_x back into view_offset and panel_pos x after it.
struct ScrollState {
    std::int32_t offset = 0;          // 0 or negative: screen x = scene x + offset
    std::int32_t minimum_offset = 0;  // 800 - the walking layer's width, or 0 for a scene no wider than that
    std::int32_t tracked_x = 0;       // the action panel's x, moved with the scroll while it is open
    bool follow = false;              // keep the hero on screen
    bool tracking = false;            // the action panel is open

    // Once per frame (force false), and after a scene load (force true). hero_x is the hero's left edge in
    // scene coordinates, 0 without a hero. Without force nothing moves unless the offset changes.
    void Update(std::span<SceneLayer> layers, std::int32_t cursor_x, std::int32_t hero_x, bool force);
    // After a scene load, before Update: each layer at offset x its factor.
    void PlaceLayers(std::span<SceneLayer> layers) const;
};

// Once per frame: a drifting layer moves one pixel right every drift_period frames, and back by its width
// once it reaches x 0.
void DriftLayers(std::span<SceneLayer> layers);

}  // namespace vrlenk
