/*
 * ScaleTable::Get(total, parts) spreads total over parts integers. Each entry is total / parts or
 * one more, and together they add up exactly to total; for example, 5 over 4 gives 1, 2, 1, 1,
 * with the extra unit on the second part. Asking again for the same pair returns the same vector
 * object without rebuilding it. A count of parts that is zero or below gives an empty vector.
 */
#include "engines/vrlenk/gfx/scale_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace vrlenk {
namespace {

TEST(ScaleTableTest, SpreadsTheTotalOverTheParts) {
    struct Case {
        std::int32_t total;
        std::int32_t parts;
        std::vector<std::int32_t> want;
    };
    // Totals below, equal to and above parts are covered; 2 over 3 gives 1, 1, 0, so some parts
    // may be zero.
    const Case cases[] = {
        {3, 2, {2, 1}},       {1, 2, {1, 0}},       {5, 4, {1, 2, 1, 1}}, {2, 1, {2}},
        {4, 4, {1, 1, 1, 1}}, {8, 4, {2, 2, 2, 2}}, {2, 3, {1, 1, 0}},    {0, 3, {0, 0, 0}},
        {7, 3, {3, 2, 2}},    {4, 2, {2, 2}},
    };
    ScaleTable table;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Get(" << c.total << ", " << c.parts << ")");
        EXPECT_EQ(table.Get(c.total, c.parts), c.want);
    }
}

TEST(ScaleTableTest, EntriesAlwaysAddUpToTheTotalAndDifferByAtMostOne) {
    ScaleTable table;
    for (std::int32_t parts = 1; parts <= 70; ++parts) {
        // Totals run from 0 to 3 × parts + 5, so each part count is tried with quotients 0 through
        // 3 and leftovers of every size.
        for (std::int32_t total = 0; total <= 3 * parts + 5; ++total) {
            const std::vector<std::int32_t>& entries = table.Get(total, parts);
            ASSERT_EQ(entries.size(), static_cast<std::size_t>(parts));
            ASSERT_EQ(std::accumulate(entries.begin(), entries.end(), std::int64_t{0}), total)
                << total << " over " << parts;
            // With q = total / parts, an entry of q + 1 is where part of the remainder goes.
            const std::int32_t q = total / parts;
            for (const std::int32_t entry : entries)
                ASSERT_TRUE(entry == q || entry == q + 1) << total << " over " << parts;
        }
    }
    // Wide pairs stay exact: the error term never overflows.
    const std::vector<std::int32_t>& wide = table.Get(2'000'000'000, 65535);
    EXPECT_EQ(std::accumulate(wide.begin(), wide.end(), std::int64_t{0}), 2'000'000'000);
}

TEST(ScaleTableTest, TheSamePairReturnsTheCachedTableUnchanged) {
    ScaleTable table;
    const std::vector<std::int32_t>* first = &table.Get(5, 4);
    const std::int32_t* storage = first->data();
    const std::vector<std::int32_t>& again = table.Get(5, 4);
    // Same object and same storage: the cached pair is returned rather than rebuilt.
    EXPECT_EQ(&again, first);
    EXPECT_EQ(again.data(), storage) << "no rebuild for the cached pair";
    EXPECT_EQ(again, (std::vector<std::int32_t>{1, 2, 1, 1}));
    EXPECT_EQ(table.Get(3, 2), (std::vector<std::int32_t>{2, 1}));
    // Zero or negative parts give an empty vector.
    EXPECT_TRUE(table.Get(3, 0).empty());
    EXPECT_TRUE(table.Get(3, -2).empty());
}

}  // namespace
}  // namespace vrlenk
