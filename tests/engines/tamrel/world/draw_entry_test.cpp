/*
 * Checks the draw order and the rounding of scaled lengths. sort_draw_list must put higher z first
 * and keep insertion order among equal z. scaled_length must round halves up, give 0 for NaN and
 * stay at the int32 maximum when the product overflows.
 */
#include "engines/tamrel/world/draw_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tamrel {
namespace {

TEST(DrawEntryTest, HigherZPaintsFirstAndEqualZKeepsInsertionOrder) {
    // z, then a tag for the insertion order.
    const std::vector<std::pair<int, int>> input = {{5, 0},  {10, 1}, {5, 2}, {0, 3},
                                                    {10, 4}, {5, 5},  {-3, 6}};
    std::vector<DrawEntry> list;
    for (const auto& [z, tag] : input) {
        DrawEntry entry;
        entry.z = z;
        // rect.left carries only the tag, so the order can be read back after sorting.
        entry.rect.left = tag;
        list.push_back(entry);
    }
    sort_draw_list(list);
    std::vector<std::pair<int, int>> order;
    for (const DrawEntry& entry : list)
        order.emplace_back(entry.z, entry.rect.left);
    const std::vector<std::pair<int, int>> expected = {{10, 1}, {10, 4}, {5, 0}, {5, 2},
                                                       {5, 5},  {0, 3},  {-3, 6}};
    EXPECT_EQ(order, expected);

    DrawEntry near;
    near.z = 5;
    DrawEntry far;
    far.z = 10;
    EXPECT_TRUE(draw_entry_before(far, near));
    EXPECT_FALSE(draw_entry_before(near, far));
    // An entry is never before itself, which makes the comparison a strict ordering as sorting
    // needs.
    EXPECT_FALSE(draw_entry_before(near, near));
}

TEST(DrawEntryTest, ScaledLengthRoundsHalvesUp) {
    struct Case {
        std::int32_t length;
        float scale;
        std::int32_t expected;
    };
    // Traced rows: 101 x 0.5 = 50.5 gives 51, 3 x 0.5 = 1.5 gives 2, 1 x 0.49 gives 0 and 300 x
    // 0.6 gives 180. A negative scale keeps the sign.
    const Case cases[] = {
        {200, 1.0f, 200},
        {101, 0.5f, 51},
        {100, 0.5f, 50},
        {3, 0.5f, 2},
        {1, 0.49f, 0},
        {300, 0.6f, 180},
        {0, 2.0f, 0},
        {7, 0.0f, 0},
        {10, -1.0f, -10},
        {10, std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<std::int32_t>::max(), 4.0f, std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaled_length(c.length, c.scale), c.expected) << c.length << " x " << c.scale;
    }
}

}  // namespace
}  // namespace tamrel
