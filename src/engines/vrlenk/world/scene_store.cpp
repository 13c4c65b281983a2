/*
 * Keeps three flat byte tables indexed by scene number, grows them on demand, and converts them to
 * and from a saved game's fixed blocks. Capture writes one scene's slices as the scene is left,
 * growing the tables through Ensure first. The scene builder reads the slices back through the
 * span accessors. Ensure grows all three tables to the same number of entries, and Deserialise
 * sets each to exactly 20. Ensure and Capture ignore scene numbers below 0 or above 999.
 */
#include "engines/vrlenk/world/scene_store.h"

#include <algorithm>
#include <cstring>

namespace vrlenk {

namespace {

// Scene numbers are small (the games name their files with one or two digits); a larger number, which
// only broken data can bring, would make the tables grow without bound, so it is not stored.
constexpr int kMaxStoredScene = 999;

// Writes the two's-complement bits low byte first, so -1 becomes FF FF and 300 becomes 2C 01.
void PutLe16(std::uint8_t* p, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    p[0] = static_cast<std::uint8_t>(bits);
    p[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

void SceneStore::Ensure(int scene) {
    // The bound caps growth at 1000 entries, which is 1000 × (800 + 100 + 1) = 901000 bytes across
    // the three tables.
    if (scene < 0 || scene > kMaxStoredScene) return;
    // Example: scene 3 needs 4 entries, so object_states_ grows to 3200 bytes, switches_ to 400
    // and scene_states_ to 4.
    const auto entries = static_cast<std::size_t>(scene) + 1;
    if (object_states_.size() < entries * kSceneObjectStateBytes)
        object_states_.resize(entries * kSceneObjectStateBytes, 0);
    if (switches_.size() < entries * kStoredInteractions) switches_.resize(entries * kStoredInteractions, 0);
    // New states start at 1, the same answer SceneStateOf gives for a scene outside the store.
    // Growing the tables therefore changes nothing a scene reads back.
    if (scene_states_.size() < entries) scene_states_.resize(entries, 1);
}

void SceneStore::Capture(int scene, std::span<const Object> objects,
                         std::span<const SceneInteraction> interactions, int scene_state) {
    if (scene < 0 || scene > kMaxStoredScene) return;
    // Ensure runs after the bound check, so index s lies within all three tables below.
    Ensure(scene);
    const auto s = static_cast<std::size_t>(scene);
    // Only the low byte is kept; for example, 257 is stored as 1.
    scene_states_[s] = static_cast<std::uint8_t>(scene_state);

    std::uint8_t* states = object_states_.data() + s * kSceneObjectStateBytes;
    // The block is zeroed first, so slots past the given objects get flags 0, which
    // ApplyObjectStates reads as no kept state. Byte 7 of each slot also stays 0.
    std::memset(states, 0, kSceneObjectStateBytes);
    const std::size_t object_count = std::min(objects.size(), kStoredObjects);
    for (std::size_t i = 0; i < object_count; ++i) {
        std::uint8_t* entry = states + i * kObjectStateBytes;
        // Offsets 0, 2, 4 and 6 match the load_le16 reads and the flags byte in ApplyObjectStates.
        PutLe16(entry, objects[i].resource);
        PutLe16(entry + 2, objects[i].x);
        PutLe16(entry + 4, objects[i].y);
        entry[6] = objects[i].flags;
    }

    std::uint8_t* switches = switches_.data() + s * kStoredInteractions;
    // Slots past the given interactions stay 0, meaning not switched off.
    std::memset(switches, 0, kStoredInteractions);
    const std::size_t interaction_count = std::min(interactions.size(), kStoredInteractions);
    for (std::size_t i = 0; i < interaction_count; ++i)
        switches[i] = interactions[i].key < 0 ? 1 : 0;
}

void SceneStore::Clear() {
    object_states_.clear();
    switches_.clear();
    scene_states_.clear();
}

bool SceneStore::Serialise(std::span<std::uint8_t> object_states, std::span<std::uint8_t> switches,
                           std::span<std::uint8_t> scene_states) const {
    // The sizes are checked before anything is written, so a false return leaves the caller's
    // blocks untouched.
    if (object_states.size() != kSavedObjectStateBytes || switches.size() != kSavedSwitchBytes ||
        scene_states.size() != kSavedSceneStateBytes)
        return false;
    std::fill(object_states.begin(), object_states.end(), std::uint8_t{0});
    std::fill(switches.begin(), switches.end(), std::uint8_t{0});
    // The blocks are filled first so that scenes never captured read as fresh: zero object states,
    // no switches, state 1.
    std::fill(scene_states.begin(), scene_states.end(), std::uint8_t{1});
    // The count is taken from scene_states_. The other two tables have at least as many entries
    // because Ensure grows all three together. Entries above 19 are not saved.
    const std::size_t entries = std::min(scene_states_.size(), kSavedScenes);
    std::copy_n(object_states_.begin(), entries * kSceneObjectStateBytes, object_states.begin());
    std::copy_n(switches_.begin(), entries * kStoredInteractions, switches.begin());
    std::copy_n(scene_states_.begin(), entries, scene_states.begin());
    return true;
}

bool SceneStore::Deserialise(std::span<const std::uint8_t> object_states,
                             std::span<const std::uint8_t> switches,
                             std::span<const std::uint8_t> scene_states) {
    if (object_states.size() != kSavedObjectStateBytes || switches.size() != kSavedSwitchBytes ||
        scene_states.size() != kSavedSceneStateBytes)
        return false;
    // Any scenes above 19 held before are dropped; the store ends with exactly 20 entries.
    object_states_.assign(object_states.begin(), object_states.end());
    switches_.assign(switches.begin(), switches.end());
    scene_states_.assign(scene_states.begin(), scene_states.end());
    return true;
}

}  // namespace vrlenk
