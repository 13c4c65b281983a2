/*
 * Builds a live scene from a quest record, then lays a SceneStore's per-scene memory over it at
 * scene entry. BuildScene resets the scene and moves the record's resources into it. BuildLayers
 * decodes each enabled layer and computes its parallax against the walking layer. Objects and
 * interactions are copied, and objects whose resource is in memory are started through an
 * ObjectAnimator. ApplyObjectStates and ApplyInteractionSwitches read the store's slices for one
 * scene number, and RestartSceneObjects then starts or clears each object. Scene numbers and
 * resource indices are range-checked at each use, so out-of-range values fall back to defaults.
 */
#include "engines/vrlenk/world/scene_builder.h"

#include <algorithm>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/world/object_animator.h"
#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

// Screen width in pixels. It is the parallax reference when the walking layer is disabled, and the
// width ParallaxFactor subtracts for scenes wider than the screen.
constexpr std::int32_t kScreenWidth = 800;

// Accepts only indices from 0 to count - 1. Callers skip a layer or object whose index is negative
// (such as -1) or lies at or past the count.
bool ValidResource(std::int16_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// Works in two passes, because every factor needs the walking layer's width and that width is
// known only after the first pass has decoded all sprites.
void BuildLayers(const SceneRecord& record, const Scene& scene, SceneLayers& layers) {
    // Because of this reset, a disabled layer, or one whose resource is invalid or fails to
    // decode, keeps the default sprite, palette and factor; its width is taken from that default
    // sprite.
    layers = SceneLayers{};
    for (std::size_t i = 0; i < kSceneLayerCount; ++i) {
        const QuestLayer descriptor = QuestLayerAt(record, i);
        SceneLayer& layer = layers[i];
        layer.drift_period = descriptor.drift_period;
        layer.y = descriptor.y;
        layer.resource = descriptor.resource;
        layer.enabled = descriptor.enabled;
        if (layer.enabled == 0) continue;
        if (ValidResource(layer.resource, scene.resources.size())) {
            const DecodedResource decoded =
                DecodeResource(scene.resources[static_cast<std::size_t>(layer.resource)]);
            if (decoded.ok && !decoded.frames.empty()) {
                layer.sprite = decoded.frames.front();
                // The palette is replaced only when the decoded resource carries one; otherwise
                // the reset palette stays.
                if (decoded.has_palette) layer.palette.Set(decoded.palette);
            }
        }
        layer.width = layer.sprite.width;
    }

    const SceneLayer& walking = layers[kWalkingLayer];
    // Example: a 1600-pixel walking layer gives reference 1600. A disabled walking layer gives
    // 800, so ParallaxFactor takes its plain-ratio branch.
    const std::int32_t reference = walking.enabled != 0 ? walking.width : kScreenWidth;
    for (std::size_t i = 0; i < kSceneLayerCount; ++i) {
        SceneLayer& layer = layers[i];
        if (layer.enabled == 0) continue;
        // Pinning the walking layer at 1.0 matters only when its width is 0. For any other width,
        // ParallaxFactor(w, w) already returns 1, but for width 0 it would return 0.
        layer.factor = i == kWalkingLayer ? 1.0f : ParallaxFactor(layer.width, reference);
    }
}

}  // namespace

// Example: with reference 1600, a 1200-pixel layer gets (1200 - 800) / (1600 - 800) = 0.5. It
// scrolls 400 pixels while the walking layer scrolls 800, so both reach their right edges
// together. With reference 640, a 320-pixel layer gets 0.5. In a wide scene, a layer of 800 pixels
// or less gets 0 or a negative factor.
float ParallaxFactor(std::int32_t width, std::int32_t reference) {
    if (reference > kScreenWidth)
        return static_cast<float>(width - kScreenWidth) / static_cast<float>(reference - kScreenWidth);
    if (reference > 0) return static_cast<float>(width) / static_cast<float>(reference);
    return 0.0f;
}

void BuildScene(SceneRecord& record, Scene& scene, SceneLayers& layers) {
    scene = Scene{};
    // Sized to their fixed counts and zeroed, so scripts and items can be indexed from the start.
    scene.script_flags.assign(kScriptFlagCount, 0);
    scene.items.assign(kSceneItemCount, SceneItem{});
    // Conditions, code and rules are copied, so the record keeps these. Only the resources and the
    // path are taken over.
    scene.conditions = record.conditions;
    scene.code = record.code;
    scene.rules = record.rules;
    scene.resources = std::move(record.resources);
    // Clearing after the move leaves the record definitely empty rather than in a moved-from
    // state. A second BuildScene from the same record therefore gets no resources.
    record.resources.clear();
    scene.res_path = std::move(record.res_path);
    record.res_path.clear();

    // Must come after the move, because BuildLayers decodes from scene.resources, not from the
    // record.
    BuildLayers(record, scene, layers);

    // Fields are copied as they stand; resource indices are checked only in the loop below.
    for (const QuestObject& entry : QuestObjects(record)) {
        Object object;
        object.script = entry.script;
        object.end_script = entry.end_script;
        object.resource = entry.resource;
        object.key = entry.key;
        object.x = entry.x;
        object.y = entry.y;
        object.flags = entry.flags;
        object.layer = entry.layer;
        object.hold = entry.hold;
        scene.objects.push_back(object);
    }
    ObjectAnimator animator(scene);
    for (Object& object : scene.objects) {
        if (!ValidResource(object.resource, scene.resources.size())) continue;
        const SceneResource& resource = scene.resources[static_cast<std::size_t>(object.resource)];
        // The kind byte of the resource is OR'd into the record's flags. An object with an invalid
        // resource keeps only the record's flags and is not started.
        object.flags |= resource.kind;
        // Objects with a streamed resource are not started here; RestartSceneObjects clears them
        // at scene entry.
        if (!resource.Streamed()) animator.InitObject(object);
    }

    for (const QuestInteraction& entry : QuestInteractions(record))
        scene.interactions.push_back(SceneInteraction{entry.key, entry.rule_a, entry.rule_b});
}

void ApplyObjectStates(const SceneStore& store, int scene, std::span<Object> objects,
                       std::span<const SceneResource> resources) {
    const std::span<const std::uint8_t> table = store.ObjectStates();
    // Decided once for the whole scene: the table must hold a full 800-byte block for this scene.
    // Example: a 16000-byte table keeps scenes 0 to 19, so for scene 20 every object only takes
    // its resource's kind.
    const bool kept = scene >= 0 && static_cast<std::size_t>(scene) < table.size() / kSceneObjectStateBytes;
    // Objects past the first 100 have no slot and are not touched at all, not even given the kind
    // byte.
    const std::size_t count = std::min(objects.size(), kStoredObjects);
    for (std::size_t i = 0; i < count; ++i) {
        Object& object = objects[i];
        // Objects with a negative resource are skipped even when a state was stored for them.
        if (object.resource < 0) continue;
        if (kept) {
            const std::uint8_t* entry = table.data() +
                                        static_cast<std::size_t>(scene) * kSceneObjectStateBytes +
                                        i * kObjectStateBytes;
            // A zero flags byte means Capture saw flags 0, or the slot was zero-filled by Ensure
            // or Capture. Either way the object falls through to the kind OR below.
            if (entry[6] != 0) {
                object.flags = entry[6];
                // The stored resource replaces the built one, and the stored flags are taken as
                // they are, with no kind byte added.
                object.resource = static_cast<std::int16_t>(velkoran::load_le16(entry));
                object.x = static_cast<std::int16_t>(velkoran::load_le16(entry + 2));
                object.y = static_cast<std::int16_t>(velkoran::load_le16(entry + 4));
                continue;
            }
        }
        if (ValidResource(object.resource, resources.size()))
            object.flags |= resources[static_cast<std::size_t>(object.resource)].kind;
    }
}

// Example: a switched slot turns key 5 into -5. A key that is already -5, or is 0, stays as it is,
// so applying the switches twice changes nothing more.
void ApplyInteractionSwitches(const SceneStore& store, int scene, std::span<SceneInteraction> interactions) {
    const std::span<const std::uint8_t> table = store.Switches();
    if (scene < 0 || static_cast<std::size_t>(scene) >= table.size() / kStoredInteractions) return;
    const std::uint8_t* switches = table.data() + static_cast<std::size_t>(scene) * kStoredInteractions;
    const std::size_t count = std::min(interactions.size(), kStoredInteractions);
    for (std::size_t i = 0; i < count; ++i)
        if (switches[i] != 0 && interactions[i].key > 0) interactions[i].key = -interactions[i].key;
}

// The default of 1 matches the value Ensure and Serialise give to scenes never stored.
int SceneStateOf(const SceneStore& store, int scene) {
    const std::span<const std::uint8_t> states = store.SceneStates();
    if (scene < 0 || static_cast<std::size_t>(scene) >= states.size()) return 1;
    return states[static_cast<std::size_t>(scene)];
}

// Meant to run after ApplyObjectStates, so object.resource may already be the stored one rather
// than the record's.
void RestartSceneObjects(Scene& scene, ObjectAnimator& animator) {
    for (Object& object : scene.objects) {
        if (!ValidResource(object.resource, scene.resources.size())) continue;
        if (scene.resources[static_cast<std::size_t>(object.resource)].Streamed()) {
            object.ClearPicture();
        } else {
            animator.InitObject(object);
        }
    }
}

}  // namespace vrlenk
