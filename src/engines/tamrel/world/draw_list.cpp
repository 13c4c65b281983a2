/*
 * Builds the scene's per-frame draw list from heroes and objects and answers point picks over the
 * same entries. collect_draw_list adds heroes and persistent objects first, then the current
 * level's own objects, sorts them farther-first and copies the result into published_draw_list. A
 * pick rebuilds a local list of object entries with their frames bound and walks it in paint
 * order, testing rectangles and then pixel alpha. Nearer hotspots may then replace the sprite hit,
 * and SceneRegistry::pick keeps the answer in last_pick.
 */
#include "engines/tamrel/world/draw_list.h"

#include <cmath>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/text_object.h"
#include "engines/tamrel/world/visible_object.h"

namespace tamrel {

namespace {

// Sprites of this z are toolbar tools: drawn, but never picked by their pixels.
constexpr std::int32_t kToolSpriteZ = 2;
// Nothing at this depth or beyond is ever picked.
constexpr std::int32_t kUnpickableZ = 100000;

// The size comes from scaled_length, so a frame 15 pixels wide at scale 0.5 gives an entry 8 wide;
// draw_scale equals scale for sprites.
DrawEntry sprite_entry(const SceneRect& rect, std::int32_t z, float scale, AnimFrame& frame) {
    DrawEntry entry;
    entry.rect = rect;
    entry.z = z;
    entry.scale = scale;
    entry.draw_scale = scale;
    entry.frame = &frame;
    entry.size = {scaled_length(frame.width, scale), scaled_length(frame.height, scale)};
    return entry;
}

// Binds a sprite's frame; other objects have none.
void bind_frame(SceneObjectBase& object, ResourceManager& resources) {
    // This must run before add_object_entry, which skips any sprite whose frame_ready is still
    // false.
    if (auto* sprite = dynamic_cast<VisibleObject*>(&object)) sprite->ensure_frame(resources);
}

bool is_hotspot_kind(std::int32_t kind) {
    return kind == object_kind::kRectHotspot || kind == object_kind::kPolygonHotspot ||
           kind == object_kind::kDialogText;
}

}  // namespace

void add_hero_entry(std::vector<DrawEntry>& list, Hero& hero, const SceneView& view) {
    if (!hero.present || !hero.has_frame) return;
    hero.update_rect(view.scene_width, view.scene_height);
    const SceneRect& rect = hero.rect;
    // Culls in scene coordinates: there is no overlap when left minus the camera reaches the
    // view's width, or when the camera reaches the rectangle's right or bottom edge. Widening to
    // 64 bits keeps the subtraction from overflowing.
    if (std::int64_t{rect.left} - view.camera_x >= view.view_width ||
        std::int64_t{rect.top} - view.camera_y >= view.view_height || view.camera_x >= rect.right ||
        view.camera_y >= rect.bottom) {
        return;
    }
    list.push_back(sprite_entry(rect, hero.z, hero.scale, hero.frame));
}

void add_object_entry(std::vector<DrawEntry>& list, SceneObjectBase& object, const SceneView& view) {
    object.layout(view);
    // Text objects take their own path and become text-image entries with no frame, so picking
    // never tests their pixels.
    if (const auto* text = dynamic_cast<const StableObject*>(&object)) {
        const TextImage& picture = text->text_layout.picture;
        if (!text->is_visible() || picture.pixels.empty() || picture.width <= 0 || picture.height <= 0)
            return;
        // Shifted by the camera, which the compositor takes off again: the box keeps its canvas place.
        const StableObject::DrawRect placed = text->draw_rect(view.camera_x, view.camera_y);
        DrawEntry entry;
        entry.object = &object;
        entry.rect = placed.rect;
        entry.z = text->z;
        entry.scale = kTextEntryScale;
        entry.draw_scale = 1.0f;
        entry.image = placed.picture;
        list.push_back(entry);
        return;
    }
    // has_frame and visibility come from the base object, but frame_ready exists only on a
    // VisibleObject, so both checks are needed.
    if (!object.has_frame() || !object.is_visible()) return;
    auto* sprite = dynamic_cast<VisibleObject*>(&object);
    if (sprite == nullptr || !sprite->frame_ready) return;
    DrawEntry entry = sprite_entry(sprite->rect, sprite->z, sprite->scale, sprite->frame);
    entry.object = &object;
    list.push_back(entry);
}

bool pixel_hit(std::int32_t left, std::int32_t top, AnimFrame& frame, std::int64_t x, std::int64_t y,
               float scale) {
    // Not above 0 (NaN included): no pixel test.
    if (!(scale > 0.0f)) return true;
    // Maps the scene point to a frame pixel by dividing its offset by the scale and truncating
    // toward zero; at scale 2, an offset of 5 maps to pixel 2.
    const float u = std::trunc(static_cast<float>(x - left) / scale);
    const float v = std::trunc(static_cast<float>(y - top) / scale);
    if (u < 0.0f || v < 0.0f) return false;
    // Compared as floats first, so that a huge quotient is never turned into an integer.
    if (u >= static_cast<float>(frame.width) || v >= static_cast<float>(frame.height)) return false;
    const std::vector<std::uint16_t>& indices = frame.indices();
    // A frame with no index data counts as covering its whole box.
    if (indices.empty()) return true;
    const std::uint64_t i = static_cast<std::uint64_t>(v) * static_cast<std::uint64_t>(frame.width) +
                            static_cast<std::uint64_t>(u);
    if (i >= indices.size()) return false;
    const std::uint16_t index = indices[i];
    // At scale 1 or above, the top byte of the palette entry is read directly and an index past
    // the palette misses. Below 1, palette_color_bgra decides, as it does in the compositor.
    if (scale >= 1.0f) {
        if (frame.palette == nullptr || index >= frame.palette_count) return false;
        return (frame.palette[index] >> 24) != 0;
    }
    return (palette_color_bgra(frame.palette, frame.palette_count, index) >> 24) != 0;
}

PickResult make_pick_result(const SceneObjectBase& object) {
    PickResult result;
    result.name = object.name;
    result.kind = object.kind();
    result.z = object.z;
    result.cursor = object.cursor;
    result.has_position = result.kind != object_kind::kPolygonHotspot;
    if (result.has_position) {
        result.x = object.rect.left;
        result.y = object.rect.top;
    }
    result.scale = 1.0f;
    return result;
}

std::optional<PickResult> pick_objects(ResourceManager& resources,
                                       std::span<const std::unique_ptr<SceneObjectBase>> objects,
                                       std::int32_t x, std::int32_t y, const SceneView& view,
                                       const LevelRecord* current_level, const SceneObjectBase* excluded) {
    // An object belongs to the scene when it is persistent or sits on the current level.
    const auto in_scene = [current_level](const SceneObjectBase& object) {
        return object.persistent || object.level == current_level;
    };
    std::vector<DrawEntry> list;
    for (const auto& object : objects) {
        if (!object || !in_scene(*object)) continue;
        bind_frame(*object, resources);
        add_object_entry(list, *object, view);
    }
    sort_draw_list(list);

    // Starting at kUnpickableZ means that, when no sprite was hit, a hotspot must still have a z
    // below 100000 to win.
    std::int32_t best_z = kUnpickableZ;
    std::optional<PickResult> result;
    // The pick point arrives in canvas coordinates. Adding the camera turns it into scene
    // coordinates for the sprite tests, while hit_test gets the raw point and the camera
    // separately.
    const std::int64_t scene_x = std::int64_t{x} + view.camera_x;
    const std::int64_t scene_y = std::int64_t{y} + view.camera_y;
    // In paint order, so the last sprite hit is the one drawn on top.
    for (const DrawEntry& entry : list) {
        // Heroes have no object and text entries have no frame, so neither is ever picked by its
        // pixels here.
        if (entry.object == nullptr || entry.object == excluded || entry.frame == nullptr ||
            entry.object->z == kToolSpriteZ) {
            continue;
        }
        const auto* sprite = dynamic_cast<const VisibleObject*>(entry.object);
        if (sprite == nullptr || !rect_contains(entry.rect, scene_x, scene_y)) continue;
        if (!pixel_hit(sprite->rect.left, sprite->rect.top, *entry.frame, scene_x, scene_y, sprite->scale))
            continue;
        result = make_pick_result(*sprite);
        best_z = sprite->z;
    }
    // Hotspots in the order added: one wins over the sprite only when it is nearer.
    for (const auto& object : objects) {
        if (!object || object.get() == excluded || !in_scene(*object)) continue;
        // Every object is laid out for this view before its visibility and hit are read, including
        // hotspots that never produced a draw entry.
        object->layout(view);
        if (!object->is_visible() || !is_hotspot_kind(object->kind())) continue;
        // The comparison is strictly less: a hotspot at the sprite's z does not replace it, and
        // among hotspots the first one at a given z wins. Example: with a sprite hit at z 50, a
        // hotspot at z 40 wins and one at z 50 loses.
        if (object->hit_test(x, y, view.camera_x, view.camera_y) && object->z < best_z) {
            result = make_pick_result(*object);
            best_z = object->z;
        }
    }
    return result;
}

void SceneRegistry::collect_draw_list(ResourceManager& resources) {
    // Cleared on every call, so no entries carry over from the previous frame.
    draw_list.clear();
    const SceneView view = scene_view();
    const auto add_object = [&](SceneObjectBase& object) {
        bind_frame(object, resources);
        add_object_entry(draw_list, object, view);
    };
    // Heroes and persistent objects first, so that at equal z the level's own objects go over them.
    for (const RegistryEntry& entry : entries) {
        if (entry.hero != nullptr) {
            // A present hero's frame is rebound first, so a reloaded reader yields a current
            // frame; add_hero_entry skips absent heroes in any case.
            if (entry.hero->present) entry.hero->refresh_frame(resources);
            add_hero_entry(draw_list, *entry.hero, view);
        } else if (entry.object != nullptr && entry.object->persistent) {
            add_object(*entry.object);
        }
    }
    // Second pass: only the non-persistent objects of the current level; objects of other levels
    // are left out.
    for (const RegistryEntry& entry : entries) {
        if (entry.hero == nullptr && entry.object != nullptr && !entry.object->persistent &&
            entry.object->level == current_level) {
            add_object(*entry.object);
        }
    }
    sort_draw_list(draw_list);
    // assign keeps the published list's storage when it is large enough.
    published_draw_list.assign(draw_list.begin(), draw_list.end());
}

std::optional<PickResult> SceneRegistry::pick(ResourceManager& resources, std::int32_t x, std::int32_t y,
                                              const SceneObjectBase* excluded) {
    // The result, empty or not, replaces last_pick.
    last_pick = pick_objects(resources, objects, x, y, scene_view(), current_level, excluded);
    return last_pick;
}

}  // namespace tamrel
