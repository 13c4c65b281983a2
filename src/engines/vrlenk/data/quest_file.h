#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/scene_record.h"
#include "platform/stream.h"

// A scene's quest file, "SC<chapter>_<scene>.QST": everything of the scene that is not a picture or a
// sound. Little-endian, 38486 bytes plus the zone map:
//
//   offset  size   content
//        0     4   entry rule index (low 16 bits, unsigned)
//        4    12   three int32 perspective parameters: horizon, near row, divisor
//       16   128   four layer records of 32 bytes
//      144 14338   walk grid, 67 rows of 214 one-byte cells
//    14482  3200   100 object records of 32 bytes
//    17682  4000   1000 condition words
//    21682  8000   2000 instruction words
//    29682  4800   300 rule records of 16 bytes
//    34482  1600   100 interaction records of 16 bytes
//    36082  2400   zone-map row table: 600 int32, one per screen row
//    38482     4   u32 n, the zone-map length
//    38486     n   zone map
namespace vrlenk {

inline constexpr std::size_t kQuestFixedBytes = 38486;

// Reads the file from its start into the quest blocks of the record, block by block in file order, and
// stops with false at the first block that does not arrive whole (the blocks read before stay). A
// zone-map length larger than the bytes left in the file is refused before anything is allocated.
bool ReadQuestFile(velkoran::ReadStream& stream, SceneRecord& record);

// Resizes `out` to n bytes and reads them; true when exactly n arrived, else `out` is emptied. A size
// beyond the whole stream is refused before anything is allocated.
bool ReadExact(velkoran::ReadStream& stream, std::size_t n, std::vector<std::uint8_t>& out);

// Layer record: offset 12 int32 drift period, 24 int32 y, 28 int16 resource number, 30 u8 enabled.
struct QuestLayer {
    std::int32_t drift_period = 0;
    std::int32_t y = 0;
    std::int16_t resource = -1;
    std::uint8_t enabled = 0;  // 0: no layer; bits 0-2 the picture kind
};

// Object record: 12 int16 script, 14 int16 end script, 16 int16 resource, 18 int16 interaction key,
// 24 int16 x, 26 int16 y, 28 u8 flags (0: no object, and the table ends), 29 int8 layer, 30 u8 hold.
struct QuestObject {
    std::int16_t script = -1;
    std::int16_t end_script = -1;
    std::int16_t resource = -1;
    std::int16_t key = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t flags = 0;
    std::int8_t layer = 0;
    std::uint8_t hold = 0;
};

// Interaction record: 0 int32 key (0 ends the table; negative: switched off), 6 int16 rule_a,
// 8 int16 rule_b (negative: none).
struct QuestInteraction {
    std::int32_t key = 0;
    std::int16_t rule_a = -1;
    std::int16_t rule_b = -1;
};

// Layer i (0-3) of the record; an empty layer when the block is short or i is out of range.
QuestLayer QuestLayerAt(const SceneRecord& record, std::size_t i);
// The objects before the first record whose flags byte is 0 (at most 100).
std::vector<QuestObject> QuestObjects(const SceneRecord& record);
// The interactions before the first record whose key is 0 (at most 100).
std::vector<QuestInteraction> QuestInteractions(const SceneRecord& record);

// What a quest file read whole cannot mean, one line each: records that point past the end of their
// block, which the scene would then run or draw as garbage. The objects' scripts, the rules reached from
// the entry rule and the interactions (through their links), and the condition and instruction lists
// they start must lie inside their blocks and reach their end word before the block's end; rule links
// and the rules of interactions must name one of the 300 rules; the resources of objects and layers must
// be in the scene's directory (`resource_count`, not checked without one); the zone map's rows must
// start inside it.
std::vector<std::string> QuestProblems(const SceneRecord& record,
                                       std::optional<std::size_t> resource_count = std::nullopt);

}  // namespace vrlenk
