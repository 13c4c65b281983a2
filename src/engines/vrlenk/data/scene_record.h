#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

// What a scene of the second family is made of once its files are read: the resource directory of its
// RES file, its eight ambient sounds from SOUNDS.RES and the blocks of its quest file. The scene builder
// turns this record into the live scene.
namespace vrlenk {

// Kind byte of a resource: bits 0-2 the type, bit 5 "not preloaded"; the whole byte is OR-ed into the
// flags of an object that plays the resource.
inline constexpr std::uint8_t kResourceTypeMask = 0x07;
inline constexpr std::uint8_t kResourceAnimation = 1;     // palette, then an animation stream
inline constexpr std::uint8_t kResourceIndexedImage = 3;  // palette, then one indexed sprite
inline constexpr std::uint8_t kResourceDirectImage = 4;   // one direct-colour sprite
inline constexpr std::uint8_t kResourceSound = 6;         // raw PCM, 16-bit signed mono 22050 Hz
inline constexpr std::uint8_t kResourceStreamed = 0x20;   // bytes read from the RES file when needed

// One entry of a scene's resource directory. Its index in the directory is the resource number that the
// quest file and the scripts use.
struct SceneResource {
    std::vector<std::uint8_t> bytes;  // empty until loaded; never loaded for streamed resources
    std::uint32_t offset = 0;         // absolute offset of the bytes in the RES file
    std::uint32_t size = 0;
    std::uint32_t position = 0;  // start position of an object playing it: x low 16 bits, y high 16 bits
    std::uint8_t kind = 0;
    std::int8_t layer = 0;  // drawing layer of an object playing it; negative keeps the object's layer
    bool loaded = false;

    std::uint8_t Type() const { return kind & kResourceTypeMask; }
    bool Streamed() const { return (kind & kResourceStreamed) != 0; }
    std::int16_t X() const { return static_cast<std::int16_t>(position & 0xFFFF); }
    std::int16_t Y() const { return static_cast<std::int16_t>(position >> 16); }
};

// A rule of the scene's script: what runs (an instruction index, or a negative link to another rule),
// under which condition, and where the hero walks first.
struct QuestRule {
    std::int32_t target = 0;
    std::int32_t condition = 0;  // index into the condition words, 0x7FFFFFFF for none
    std::int16_t x = 0;          // x and y both negative: the hero's own place
    std::int16_t y = 0;
    std::int8_t heading = 0;  // heading on arrival, -1 keeps it

    bool operator==(const QuestRule&) const = default;
};

inline constexpr std::size_t kSceneSoundCount = 8;

// Block sizes of a quest file (see quest_file.h for the layout).
inline constexpr std::size_t kQuestLayerCount = 4;
inline constexpr std::size_t kQuestLayerRecordBytes = 32;
inline constexpr std::size_t kWalkGridColumns = 214;
inline constexpr std::size_t kWalkGridRows = 67;
inline constexpr std::size_t kWalkGridBytes = kWalkGridColumns * kWalkGridRows;  // 14338
inline constexpr std::size_t kQuestObjectCount = 100;
inline constexpr std::size_t kQuestObjectRecordBytes = 32;
inline constexpr std::size_t kConditionWords = 1000;
inline constexpr std::size_t kCodeWords = 2000;
inline constexpr std::size_t kRuleCount = 300;
inline constexpr std::size_t kRuleRecordBytes = 16;
inline constexpr std::size_t kInteractionCount = 100;
inline constexpr std::size_t kInteractionRecordBytes = 16;
inline constexpr std::size_t kZoneRowCount = 600;

// The loaded files of the current scene. The engine keeps one for the whole game; every scene load
// empties and refills it. After a successful load every quest block has its full size.
struct SceneRecord {
    std::vector<SceneResource> resources;                            // directory order
    std::filesystem::path res_path;                                  // the RES file the directory came from
    std::array<std::vector<std::uint8_t>, kSceneSoundCount> sounds;  // ambient sounds, empty when absent

    // The quest file.
    std::uint16_t entry_rule = 0;
    std::array<std::int32_t, 3> grid_params{};      // perspective: horizon, near row, divisor
    std::vector<std::uint32_t> conditions;          // kConditionWords script words
    std::vector<std::uint32_t> code;                // kCodeWords script words
    std::vector<QuestRule> rules;                   // kRuleCount
    std::vector<std::uint8_t> walk_grid;            // kWalkGridRows rows of kWalkGridColumns cells
    std::vector<std::uint8_t> object_records;       // kQuestObjectCount records of 32 bytes
    std::vector<std::uint8_t> layer_records;        // kQuestLayerCount records of 32 bytes
    std::vector<std::uint8_t> interaction_records;  // kInteractionCount records of 16 bytes
    std::vector<std::int32_t> zone_rows;  // per screen row: offset of its data in zone_map, negative for none
    std::vector<std::uint8_t> zone_map;

    // Every list and vector emptied, the path emptied, numbers zeroed.
    void Clear() { *this = SceneRecord{}; }
};

}  // namespace vrlenk
