#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Writer of the second family's quest files ("SC<chapter>_<scene>.QST"), little-endian: the entry rule
// word, three perspective parameters, 4 layer records of 32 bytes, the 214 x 67 walk grid, 100 object
// records of 32 bytes, 1000 condition words, 2000 instruction words, 300 rule records of 16 bytes, 100
// interaction records of 16 bytes, 600 int32 zone-map row offsets, the u32 zone-map length and the zone
// map: 38486 bytes plus the zone map.
namespace velkoran::test {

struct QuestLayerSpec {
    std::int32_t drift_period = 0;
    std::int32_t y = 0;
    std::int16_t resource = -1;
    std::uint8_t enabled = 0;
};

struct QuestObjectSpec {
    std::int16_t script = -1;
    std::int16_t end_script = -1;
    std::int16_t resource = -1;
    std::int16_t key = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t flags = 1;  // 0 ends the object table
    std::int8_t layer = 0;
    std::uint8_t hold = 0;
};

struct QuestRuleSpec {
    std::int32_t target = 0;
    std::int32_t condition = 0x7FFFFFFF;
    std::int16_t x = -1;
    std::int16_t y = -1;
    std::int8_t heading = -1;
};

struct QuestInteractionSpec {
    std::int32_t key = 0;  // 0 ends the table
    std::int16_t rule_a = -1;
    std::int16_t rule_b = -1;
};

struct QuestSpec {
    std::uint32_t entry_word = 0;  // only its low 16 bits are the entry rule
    std::array<std::int32_t, 3> grid_params{};
    std::array<QuestLayerSpec, 4> layers{};
    std::vector<std::uint8_t> walk_grid;             // up to 14338 cells; the rest 0
    std::vector<QuestObjectSpec> objects;            // up to 100; the rest all zero
    std::vector<std::uint32_t> conditions;           // up to 1000; the rest 0x7FFFFFFF
    std::vector<std::uint32_t> code;                 // up to 2000; the rest 0x7FFFFFFF
    std::vector<QuestRuleSpec> rules;                // up to 300; the rest zero
    std::vector<QuestInteractionSpec> interactions;  // up to 100; the rest zero
    std::vector<std::int32_t> zone_rows;             // up to 600; the rest -1
    std::vector<std::uint8_t> zone_map;
    std::optional<std::uint32_t> zone_length;  // written in place of the zone map's size
};

std::vector<std::uint8_t> write_quest_file(const QuestSpec& spec);

// Offsets of the blocks in a quest file, for cutting files short.
inline constexpr std::size_t kQuestLayersAt = 16;
inline constexpr std::size_t kQuestGridAt = 144;
inline constexpr std::size_t kQuestObjectsAt = 14482;
inline constexpr std::size_t kQuestConditionsAt = 17682;
inline constexpr std::size_t kQuestCodeAt = 21682;
inline constexpr std::size_t kQuestRulesAt = 29682;
inline constexpr std::size_t kQuestInteractionsAt = 34482;
inline constexpr std::size_t kQuestZoneRowsAt = 36082;
inline constexpr std::size_t kQuestZoneLengthAt = 38482;
inline constexpr std::size_t kQuestZoneMapAt = 38486;

}  // namespace velkoran::test
