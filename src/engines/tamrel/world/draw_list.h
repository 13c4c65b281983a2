#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/scene_object.h"

namespace tamrel {

class AnimFrame;
class Hero;
class ResourceManager;
struct LevelRecord;

// Appends the entry of one hero: nothing unless it is present with a frame, or when its rectangle lies
// wholly outside the view. The hero is brought up to date for the scene's size first.
void add_hero_entry(std::vector<DrawEntry>& list, Hero& hero, const SceneView& view);

// Lays the object out, then appends its sprite entry when it is a shown, on-screen sprite with a bound
// frame. Objects are not culled here.
void add_object_entry(std::vector<DrawEntry>& list, SceneObjectBase& object, const SceneView& view);

// Whether `frame` drawn with its top-left corner at (left, top) and at `scale` covers scene point (x, y)
// with a pixel that is not transparent. A scale of 0 or below, and a frame without pixel data, always
// hit. Below scale 1.0 transparency follows the compositor's colour rule, so only index 0 with alpha 0
// lets the point through.
bool pixel_hit(std::int32_t left, std::int32_t top, AnimFrame& frame, std::int64_t x, std::int64_t y,
               float scale);

// What a pick reports of an object; a polygon hotspot has no position.
PickResult make_pick_result(const SceneObjectBase& object);

// The object under canvas point (x, y) among the objects of the current scene: the sprite drawn on top
// whose pixel there is not transparent, unless a shown hotspot (kinds 7, 8 and 4) of a strictly lower z
// is hit. Sprites of z 2 (toolbar tools) are never picked by their pixels, and nothing of z 100000 or
// more ever is. Each sprite binds its frame before its pixels are read, so a pick right after a level
// change never reads a released frame.
std::optional<PickResult> pick_objects(ResourceManager& resources,
                                       std::span<const std::unique_ptr<SceneObjectBase>> objects,
                                       std::int32_t x, std::int32_t y, const SceneView& view,
                                       const LevelRecord* current_level, const SceneObjectBase* excluded);

}  // namespace tamrel
