#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writer of the second family's save-slot files: one 22771-byte little-endian record, the 64-byte name
// (NUL-terminated, zeros after), the frame counter at 64, the volume level at 68, at 72 the scene state in
// bits 0-1 with the panel flag in bit 31, then the saved game from its chapter field on (a saved game's
// offset + 60): chapter 76, scene 80, reg_heading 84, reg_layer 88, exit_target 92, reg_x 96, reg_y 100,
// the hero 104-3550 (its heading at 108, model 144, x 164, top 168), the scene store's object states 3551
// (16000 bytes), switches 19551 (2000), script flags 21551 (1000), scene states 22551 (20), item states 22571
// (200).
namespace velkoran::test {

struct SaveSlotSpec {
    std::string name;  // bytes as stored; longer than 64 is cut to 64 (no NUL then)
    std::int32_t frame_counter = 0;
    std::int32_t volume = 0;
    std::uint32_t scene_word = 0;  // the word at 72 as written
    std::int32_t chapter = 1;
    std::int32_t scene = 1;
    std::array<std::int32_t, 5> registers{};  // reg_heading, reg_layer, exit_target, reg_x, reg_y
    // The hero's placement as the load reads it back.
    std::int32_t hero_heading = 0;
    std::int32_t hero_variant = 0;
    std::int32_t hero_x = 0;
    std::int32_t hero_top = 0;
    std::vector<std::uint8_t> object_states;  // up to 16000 bytes; the rest 0
    std::vector<std::uint8_t> switches;       // up to 2000
    std::vector<std::uint8_t> script_flags;   // up to 1000
    std::vector<std::uint8_t> scene_states;   // up to 20
    std::vector<std::uint8_t> item_states;    // up to 200
};

inline constexpr std::size_t kSaveSlotRecordBytes = 22771;
inline constexpr std::size_t kSaveSlotHeroHeadingAt = 108;
inline constexpr std::size_t kSaveSlotHeroVariantAt = 144;
inline constexpr std::size_t kSaveSlotHeroXAt = 164;
inline constexpr std::size_t kSaveSlotHeroTopAt = 168;
inline constexpr std::size_t kSaveSlotObjectStatesAt = 3551;
inline constexpr std::size_t kSaveSlotSwitchesAt = 19551;
inline constexpr std::size_t kSaveSlotScriptFlagsAt = 21551;
inline constexpr std::size_t kSaveSlotSceneStatesAt = 22551;
inline constexpr std::size_t kSaveSlotItemStatesAt = 22571;

std::vector<std::uint8_t> write_save_slot(const SaveSlotSpec& spec);

// One object state of the scene store: int16 resource, x, y, u8 flags, u8 0, at object i of scene s
// (800 bytes per scene).
void put_object_state(std::vector<std::uint8_t>& states, int scene, int object, std::int16_t resource,
                      std::int16_t x, std::int16_t y, std::uint8_t flags);

}  // namespace velkoran::test
