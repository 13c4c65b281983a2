#pragma once

#include <span>

#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/scene.h"
#include "engines/vrlenk/world/scene_store.h"

// Turning a scene record into the live scene at every scene entry, and the per-scene memory read back into
// it afterwards.
//
// Read from the quest file's blocks (little-endian):
//   layer record, 32 bytes:       12 int32 drift period, 24 int32 y, 28 int16 resource, 30 u8 enabled;
//   object record, 32 bytes:      12 int16 script, 14 int16 end script, 16 int16 resource, 18 int16 key,
//                                 24 int16 x, 26 int16 y, 28 u8 flags (0 ends the table), 29 int8 layer,
//                                 30 u8 hold;
//   interaction record, 16 bytes: 0 int32 key (0 ends the table), 6 int16 rule_a, 8 int16 rule_b.
namespace vrlenk {

// Rebuilds the scene and its four layers from the record: every member reset; script words and rules
// copied; the resources and the resource path taken over (the record keeps neither); each enabled layer
// given the first frame of its resource and its parallax factor; the objects up to the first record with
// flags 0 (at most 100), each given its resource's kind byte, and those whose resource is in memory started;
// the interactions up to the first key 0 (at most 100). Streamed objects are left for the scene entry.
void BuildScene(SceneRecord& record, Scene& scene, SceneLayers& layers);

// Parallax of a layer of the given width when the walking layer has width `reference` (800 when it is
// disabled): the walking layer scrolls one pixel per pixel and all layers reach their right edges
// together; scenes no wider than the screen use the plain ratio of widths; 0 when the reference is 0.
float ParallaxFactor(std::int32_t width, std::int32_t reference);

// The store's object states of scene `scene` laid over the first 100 objects that have a resource: a kept
// state (flags not 0) gives flags, resource, x and y; otherwise the object's flags take its resource's kind
// byte. A scene outside the store keeps no states.
void ApplyObjectStates(const SceneStore& store, int scene, std::span<Object> objects,
                       std::span<const SceneResource> resources);

// The interactions of scene `scene` that the store has switched off get a negative key (negative keys
// stay as they are). Nothing for a scene outside the store.
void ApplyInteractionSwitches(const SceneStore& store, int scene, std::span<SceneInteraction> interactions);

// The state number of scene `scene`, 1 for a scene outside the store.
int SceneStateOf(const SceneStore& store, int scene);

// The objects' restart at scene entry, after the stored states are applied: every object with a resource
// held in memory starts again from it through `animator`; one with a streamed resource is cleared
// (Object::ClearPicture) until its script starts it. Objects without a valid resource are left alone.
void RestartSceneObjects(Scene& scene, ObjectAnimator& animator);

}  // namespace vrlenk
