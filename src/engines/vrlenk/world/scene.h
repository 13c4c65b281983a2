#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/perspective_table.h"

// The live scene of the second family: what the scene builder makes of a scene record at every scene
// entry, and what the script VM, the animation step, walking and the renderer work on until the next one.
namespace vrlenk {

inline constexpr std::size_t kScriptFlagCount = 1000;
inline constexpr std::size_t kSceneItemCount = 200;
inline constexpr std::size_t kMaxSceneInteractions = 100;
inline constexpr std::size_t kSceneLayerCount = 4;
inline constexpr std::size_t kWalkingLayer = 2;  // the reference layer: its width sets the scroll range

// Bit of SceneItem::state: the hero carries the item.
inline constexpr std::uint8_t kItemCarried = 0x40;

struct SceneItem {
    std::uint32_t id = 0;
    std::int16_t key = 0;
    std::uint8_t state = 0;

    bool operator==(const SceneItem&) const = default;
};

// A clickable thing of the scene: zone-map values and object keys are looked up here by key (the first
// equal key wins). A negative key marks an interaction that is switched off.
struct SceneInteraction {
    std::int32_t key = 0;
    std::int16_t rule_a = 0;
    std::int16_t rule_b = 0;

    bool operator==(const SceneInteraction&) const = default;
};

// One of the four background layers; layer 2 is the walking plane.
struct SceneLayer {
    RleSprite sprite;  // the first frame of the layer's resource; a view into the scene's resources
    HeldPalette palette;
    float factor = 0.0f;  // parallax: pixels the layer moves per pixel of scroll
    std::int32_t drift_period = 0;
    std::int32_t width = 0;  // the sprite's width, the repeat width of a drifting layer
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int16_t resource = -1;
    std::uint8_t enabled = 0;  // 0: no layer; bits 0-2 the picture kind
    std::int32_t drift_counter = 0;
};

using SceneLayers = std::array<SceneLayer, kSceneLayerCount>;

// Rebuilt in place at every scene entry (every member takes the value shown here first). Objects and layers
// view the bytes of `resources`, so a scene is moved, never copied.
struct Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    Scene(Scene&&) = default;
    Scene& operator=(Scene&&) = default;

    std::vector<std::uint32_t> conditions;  // script words, copied from the record
    std::vector<std::uint32_t> code;
    std::vector<QuestRule> rules;
    std::vector<std::uint8_t> script_flags;  // kScriptFlagCount, all 0 after a build
    std::vector<SceneItem> items;            // kSceneItemCount, all 0 after a build
    std::vector<Object> objects;             // at most kMaxSceneObjects, quest-file order
    std::vector<SceneInteraction> interactions;
    std::vector<SceneResource> resources;  // taken over from the record
    PerspectiveTable perspective;
    std::filesystem::path res_path;  // taken over from the record; empty without a RES file
    Object* focus_object = nullptr;  // the object under the pointer
    std::int32_t focus_index = -1;   // the current pointer target
    std::vector<std::int32_t> zone_rows;
    std::vector<std::uint8_t> zone_map;
    std::int32_t tick = 0;          // frames since the build, advanced by the engine
    std::int32_t color_depth = 16;  // bits per pixel of the frame; 16 converts streamed RGB555 pictures
    std::int32_t pan_center = 0;    // x at which object sounds are centred (the hero's x)
    std::uint8_t rewind_armed = 0;  // with it, object rewind_object restarts when its animation ends
    std::int32_t rewind_object = -1;
    std::int32_t reg_x = 0;  // script registers; the scene load keeps x, y and heading across a build
    std::int32_t reg_y = 0;
    std::int32_t reg_heading = 0;
    std::int32_t reg_layer = 0;
    std::int32_t scene_state = 1;  // also the walk level
    std::int32_t exit_target = 0;
    std::int32_t blinds = 0;
    std::int32_t view_offset = 0;  // screen x = scene x + view_offset
    std::array<std::int32_t, 2> panel_pos{};
    std::uint8_t panel_open = 0;
    std::int32_t panel_variant = 0;
    std::int32_t restart_rule = -1;
    std::uint8_t item_test_held = 0;
    std::int32_t route_state = 0;  // 2 while an inventory item is held on the pointer
    std::int32_t held_item = 0;
    std::int32_t held_item_index = -1;

    std::int32_t InteractionIndex(std::int32_t key) const;
};

// The index of the first interaction whose key equals `key` (searched from the start); -1 when none does.
// The script machine, the route resolver and the pointer targets all look interactions up this way.
inline std::int32_t FindInteraction(const std::vector<SceneInteraction>& interactions, std::int32_t key) {
    for (std::size_t i = 0; i < interactions.size(); ++i)
        if (interactions[i].key == key) return static_cast<std::int32_t>(i);
    return -1;
}

inline std::int32_t Scene::InteractionIndex(std::int32_t key) const { return FindInteraction(interactions, key); }

}  // namespace vrlenk
