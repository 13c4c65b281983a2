#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/scene.h"

// The per-scene memory of a chapter: where each object was left, which interactions were switched off and
// each scene's state number, indexed directly by scene number (entry 0 belongs to no scene). The scene
// builder reads it back at scene entry; a saved game carries entries 0 to 19 in three fixed blocks.
//
// Object state, 8 bytes, little-endian: int16 resource, int16 x, int16 y, u8 flags (0: no state kept),
// u8 0. Per scene 100 of them; per scene 100 switch bytes (1: switched off); per scene one state byte.
namespace vrlenk {

inline constexpr std::size_t kStoredObjects = 100;
inline constexpr std::size_t kObjectStateBytes = 8;
inline constexpr std::size_t kSceneObjectStateBytes = kStoredObjects * kObjectStateBytes;  // 800
inline constexpr std::size_t kStoredInteractions = 100;
inline constexpr std::size_t kSavedScenes = 20;
inline constexpr std::size_t kSavedObjectStateBytes = kSavedScenes * kSceneObjectStateBytes;  // 16000
inline constexpr std::size_t kSavedSwitchBytes = kSavedScenes * kStoredInteractions;          // 2000
inline constexpr std::size_t kSavedSceneStateBytes = kSavedScenes;                            // 20

class SceneStore {
  public:
    // Grows every table to at least scene + 1 entries (new objects and switches 0, new states 1); nothing
    // for a negative scene.
    void Ensure(int scene);
    // Remembers the scene as it is left: its state's low byte, the first 100 objects and the first 100
    // interactions (switched off when the key is negative). Nothing for a negative scene.
    void Capture(int scene, std::span<const Object> objects, std::span<const SceneInteraction> interactions,
                 int scene_state);
    void Clear();

    // Writes entries 0 to 19 into a saved game's three blocks (missing entries as a scene never left);
    // false, with nothing written, unless the blocks are exactly 16000, 2000 and 20 bytes.
    bool Serialise(std::span<std::uint8_t> object_states, std::span<std::uint8_t> switches,
                   std::span<std::uint8_t> scene_states) const;
    // Replaces the store with exactly 20 entries read from the blocks, with the same size test.
    bool Deserialise(std::span<const std::uint8_t> object_states, std::span<const std::uint8_t> switches,
                     std::span<const std::uint8_t> scene_states);

    // The tables: 800 bytes per scene, 100 bytes per scene, one byte per scene.
    std::span<const std::uint8_t> ObjectStates() const { return object_states_; }
    std::span<const std::uint8_t> Switches() const { return switches_; }
    std::span<const std::uint8_t> SceneStates() const { return scene_states_; }

  private:
    std::vector<std::uint8_t> object_states_;
    std::vector<std::uint8_t> switches_;
    std::vector<std::uint8_t> scene_states_;
};

}  // namespace vrlenk
