#include "engines/vrlenk/world/perspective_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace vrlenk {
namespace {

TEST(PerspectiveTable, RowsShrinkAboveTheHorizonAndHoldAboveTheNearRow) {
    PerspectiveTable table;
    table.Build(300, 100, 2);
    ASSERT_EQ(table.Scale().size(), 600u);
    const struct {
        int row;
        float scale;
        int width, height;
    } rows[] = {
        {599, 1.0f, 165, 220}, {350, 1.0f, 165, 220}, {300, 1.0f, 165, 220}, {299, 0.995f, 164, 218},
        {200, 0.5f, 82, 110},  {100, 0.0f, 0, 0},     {50, 0.0f, 0, 0},      {0, 0.0f, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(table.Scale()[r.row], r.scale) << r.row;
        EXPECT_EQ(table.Width()[r.row], r.width) << r.row;
        EXPECT_EQ(table.Height()[r.row], r.height) << r.row;
    }
    EXPECT_FLOAT_EQ(table.ScaleAt(-20), 0.0f);  // row 0
    EXPECT_FLOAT_EQ(table.ScaleAt(700), 1.0f);  // past the table
    EXPECT_FLOAT_EQ(PerspectiveTable().ScaleAt(5), 1.0f);
}

// Parameters a quest file may hold that the formula cannot take: scales stay within 0 to 4.
TEST(PerspectiveTable, OddParametersStayWithinZeroAndFourTimesFullSize) {
    const struct {
        std::int32_t horizon, near_row, divisor;
        int row;
        float scale;
    } cases[] = {
        {300, 0, 0, 10, 1.0f},               // divisor 0: full size everywhere
        {INT_MAX, INT_MIN, 1, 0, 0.0f},      // far below zero
        {INT_MAX, 0, -1, 0, 4.0f},           // a negative divisor grows the hero
        {600, 900, 1, 10, 4.0f},             // a near row under the horizon grows it too
        {600, 650, 1, 10, 1.5f},             // 1 + 50 x 0.01
        {INT_MIN, 0, 1, 0, 1.0f},            // no row above the horizon
        {600, INT_MIN, INT_MIN, 599, 1.0f},  // 1 - 1 x 0.01 / INT_MIN, just above 1
    };
    for (const auto& c : cases) {
        PerspectiveTable table;
        table.Build(c.horizon, c.near_row, c.divisor);
        EXPECT_FLOAT_EQ(table.Scale()[c.row], c.scale) << c.horizon << " " << c.near_row << " " << c.divisor;
        for (std::size_t y = 0; y < 600; ++y) {
            ASSERT_GE(table.Height()[y], 0);
            ASSERT_LE(table.Height()[y], 4 * 220);
            ASSERT_LE(table.Width()[y], 4 * 165);
        }
    }
}

TEST(PerspectiveTable, RowForCellFindsTheHeroTop) {
    PerspectiveTable full;
    full.Build(0, 0, 1);  // every row at full size
    EXPECT_EQ(full.RowForCell(30), 9 * 30 + 4 - 220);
    EXPECT_EQ(full.RowForCell(0), -216);
    EXPECT_EQ(full.RowForCell(66), 9 * 66 + 4 - 220);
    EXPECT_EQ(full.RowForCell(1000), 9 * 1000 + 4 - 220);  // rows past the table use the last one
    EXPECT_EQ(full.RowForCell(INT_MIN), INT_MIN);          // clamped, no overflow

    PerspectiveTable empty;
    EXPECT_EQ(empty.RowForCell(30), 0);

    // A shrinking hero: the top row whose height reaches the cell's centre row, or the one nearest it.
    PerspectiveTable shrinking;
    shrinking.Build(300, 100, 2);
    for (const int cell : {20, 30, 40, 60}) {
        const int centre = 9 * cell + 4;
        const int top = shrinking.RowForCell(cell);
        const auto d = [&](int n) { return std::abs(shrinking.Height()[n] + n - centre); };
        ASSERT_GE(top, 0);
        EXPECT_LE(d(top), d(top + 1)) << cell;
        EXPECT_LE(d(top), d(top - 1)) << cell;
    }
    // Cell row 30's centre is row 274: the hero's feet end there.
    const int top = shrinking.RowForCell(30);
    EXPECT_NEAR(shrinking.Height()[top] + top, 274, 1);
}

}  // namespace
}  // namespace vrlenk
