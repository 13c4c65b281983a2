#include "engines/vrlenk/world/zone_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "support/memory_read_stream.h"

namespace vrlenk {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(ZoneAt, Rows) {
    const std::vector<std::uint8_t> map = {
        5, 100, 7, 0,            // 0: two runs, the second to the row's end
        5, 0,                    // 4: one run over the whole row
        1, 10,  2, 10,  3, 10,   // 6: three runs, then on into the next row's data
        9, 0,                    // 12
        4, 0,   6, 200, 8, 255,  // 14: a first run of 0 ends the row at once
        5, 100,                  // 20: cut by the map's end
    };
    const std::vector<std::int32_t> rows = {0, 4, 6, 14, 20, -1, 21, 22, kMax, kMin, 12};
    struct Case {
        std::int32_t x;
        std::int32_t y;
        std::uint8_t value;
    };
    const Case cases[] = {
        {0, 0, 5},  {99, 0, 5},   {100, 0, 7},  {2995, 0, 7}, {kMax, 0, 7}, {-5, 0, 5},
        {0, 1, 5},  {kMax, 1, 5}, {kMin, 1, 5}, {9, 2, 1},    {10, 2, 2},   {19, 2, 2},
        {20, 2, 3}, {29, 2, 3},   {30, 2, 9},   {500, 2, 9},  {0, 3, 4},    {1000, 3, 4},
        {0, 4, 5},  {99, 4, 5},   {100, 4, 0},  {kMax, 4, 0}, {50, 5, 0},  // no data
        {0, 6, 0},  // only a value byte left at the offset
        {0, 7, 0},  // an offset at the map's end
        {0, 8, 0},  // far past it
        {0, 9, 0},  // negative
        {0, 10, 9}, {0, 11, 0},   {0, -1, 0},   {0, kMin, 0}, {0, kMax, 0},  // rows past the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZoneAt(rows, map, c.x, c.y), c.value) << "x " << c.x << ", y " << c.y;

    EXPECT_EQ(ZoneAt(rows, {}, 0, 0), 0) << "no map";
    EXPECT_EQ(ZoneAt({}, map, 0, 0), 0) << "no rows";
}

TEST(ZoneAt, ReadsTheZoneMapOfAQuestFile) {
    velkoran::test::QuestSpec spec;
    spec.zone_rows = {-1, 0, 0, 6};
    spec.zone_map = {0, 40, 12, 30, 0, 0, 3, 0};
    velkoran::test::MemoryReadStream stream(velkoran::test::write_quest_file(spec));
    SceneRecord record;
    ASSERT_TRUE(ReadQuestFile(stream, record));
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 50, 0), 0);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 39, 1), 0);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 40, 2), 12);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 70, 2), 0);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 799, 3), 3);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 0, 4), 0) << "the writer fills the rest with -1";
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 0, 599), 0);
    EXPECT_EQ(ZoneAt(record.zone_rows, record.zone_map, 0, 600), 0);
}

}  // namespace
}  // namespace vrlenk
