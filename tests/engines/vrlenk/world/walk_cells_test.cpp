/*
 * Checks the walk grid of 67 rows by 214 signed cells. It covers which cells a walk level opens,
 * that anything off the grid stays closed, how a quest file's grid or a too-short one is loaded,
 * and which open cell NearestOpenCell picks for a pixel point. Each test builds its own WalkCells
 * and sets level before asking IsOpen, since openness depends on both the cell and the level.
 */
#include "engines/vrlenk/world/walk_cells.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "support/memory_read_stream.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

TEST(WalkCells, CellLevels) {
    struct Case {
        std::uint8_t byte;
        std::int32_t level;
        bool open;
    };
    // By these cases a cell opens when its signed value is non-zero and no more than the level.
    // 0xC8 reads as -56, so it opens at level 0 and at -56 but not at -57, while 0 stays closed
    // even at level 100.
    const Case cases[] = {
        {0, 0, false},      {0, 100, false},    {3, 2, false},     {3, 3, true},    {3, 4, true},
        {1, 0, false},      {0x7F, 126, false}, {0x7F, 127, true}, {0xC8, 0, true}, {0xFF, 0, true},
        {0x80, -128, true}, {0xC8, -57, false}, {0xC8, -56, true},
    };
    for (const Case& c : cases) {
        WalkCells grid;
        // Cells are stored row by row, 214 to a row, so row 5, column 7 is index 5 * 214 + 7 =
        // 1077.
        grid.cells[5 * 214 + 7] = static_cast<std::int8_t>(c.byte);
        grid.level = c.level;
        EXPECT_EQ(grid.IsOpen(5, 7), c.open) << "byte " << int{c.byte} << " at level " << c.level;
        EXPECT_FALSE(grid.IsOpen(5, 8)) << "the neighbour stays closed";
    }
}

TEST(WalkCells, OutsideTheGridIsClosed) {
    WalkCells grid;
    grid.cells.fill(1);
    grid.level = 5;
    EXPECT_TRUE(grid.IsOpen(0, 0));
    EXPECT_TRUE(grid.IsOpen(66, 213));
    // Rows run 0-66 and columns 0-213; the extreme int32 values make sure the bounds test cannot
    // wrap around into the grid.
    for (const GridCell cell : {GridCell{-1, 0}, GridCell{67, 0}, GridCell{0, -1}, GridCell{0, 214},
                                GridCell{-2147483647 - 1, 5}, GridCell{5, 2147483647}})
        EXPECT_FALSE(grid.IsOpen(cell)) << cell.row << "," << cell.column;
}

TEST(WalkCells, LoadsTheGridOfAQuestFile) {
    velkoran::test::WalkGridWriter drawn(0);
    drawn.Set(0, 0, 1);
    drawn.Set(2, 213, 3);
    drawn.Set(66, 5, 0xC8);
    velkoran::test::QuestSpec spec;
    spec.walk_grid = drawn.bytes();
    velkoran::test::MemoryReadStream stream(velkoran::test::write_quest_file(spec));
    SceneRecord record;
    ASSERT_TRUE(ReadQuestFile(stream, record));

    WalkCells grid;
    // Filled with 9 first, so the cells the writer leaves at 0 show that Load replaced every cell.
    grid.cells.fill(9);
    ASSERT_TRUE(grid.Load(record.walk_grid));
    grid.level = 2;
    EXPECT_TRUE(grid.IsOpen(0, 0));
    EXPECT_FALSE(grid.IsOpen(2, 213)) << "3 is closed at level 2";
    EXPECT_TRUE(grid.IsOpen(66, 5));
    EXPECT_FALSE(grid.IsOpen(1, 0)) << "the old cells are gone";
    grid.level = 3;
    EXPECT_TRUE(grid.IsOpen(2, 213)) << "row 2, column 213 is byte 2 * 214 + 213";
    EXPECT_FALSE(grid.IsOpen(3, 0));
}

TEST(WalkCells, AShortGridKeepsWhatItHasAndClosesTheRest) {
    velkoran::test::VrlenkLogCapture log;
    const std::vector<std::uint8_t> bytes(300, 1);
    WalkCells grid;
    grid.cells.fill(1);
    grid.level = 1;
    // 300 of the 14338 (67 * 214) bytes make Load return false and log a warning. The 300 bytes
    // are still kept and the rest closed, so byte 299, at row 1, column 85 (214 + 85), stays open.
    EXPECT_FALSE(grid.Load(bytes));
    EXPECT_TRUE(grid.IsOpen(1, 85)) << "byte 299";
    EXPECT_FALSE(grid.IsOpen(1, 86)) << "byte 300";
    EXPECT_FALSE(grid.IsOpen(66, 213));
    EXPECT_TRUE(log.contains("[warn] walk grid of 300 bytes, 14338 expected")) << log.text();

    // An empty grid fails too and leaves every cell closed.
    EXPECT_FALSE(grid.Load({}));
    EXPECT_FALSE(grid.IsOpen(0, 0));
}

// Searched over the whole grid, so a point however far off it still finds the open cell nearest to it.
TEST(WalkCells, NearestOpenCellSearchesTheWholeGrid) {
    velkoran::test::WalkGridWriter drawn(0);
    drawn.Fill(30, 10, 40, 20, 1);  // a room on the left
    drawn.Fill(5, 200, 6, 213, 1);  // a ledge at the right edge, near the top
    drawn.Set(60, 100, 3);          // opens only at walk level 3
    WalkCells grid;
    ASSERT_TRUE(grid.Load(drawn.bytes()));
    grid.level = 1;
    struct Case {
        const char* what;
        std::int64_t x;
        std::int64_t y;
        GridCell found;
    };
    // Points are pixels, each cell 14 wide and 9 high, so 14 * 15 + 3, 9 * 35 + 2 falls on row 35,
    // column 15. A point off the grid still gets the open cell closest to it, and the cell of
    // value 3 is passed over at level 1.
    const Case cases[] = {
        {"inside the room", 14 * 15 + 3, 9 * 35 + 2, {35, 15}},
        {"far to the right (x = 50000)", 50000, 9 * 5, {5, 213}},
        {"far to the right, below the ledge", 50000, 9 * 60, {6, 213}},
        {"far to the left and up", -2147483647, -2147483647, {30, 10}},
        {"below the grid", 14 * 100, 1000000, {40, 20}},
        {"on the cell that needs level 3", 14 * 100 + 7, 9 * 60 + 4, {40, 20}},
        {"between the room's corner and the ledge", 14 * 110, 9 * 18, {30, 20}},
    };
    for (const Case& c : cases) {
        const std::optional<GridCell> found = grid.NearestOpenCell(c.x, c.y);
        ASSERT_TRUE(found.has_value()) << c.what;
        EXPECT_EQ(*found, c.found) << c.what << ": " << found->row << "," << found->column;
    }
    grid.level = 3;
    EXPECT_EQ(grid.NearestOpenCell(14 * 100, 9 * 59), (GridCell{60, 100}));

    grid.level = 0;  // every open cell needs level 1 or more
    EXPECT_FALSE(grid.NearestOpenCell(0, 0).has_value());
    // With no cell open at any level the search returns no value, even from far off the grid.
    grid.cells.fill(0);
    grid.level = 5;
    EXPECT_FALSE(grid.NearestOpenCell(50000, 50000).has_value());
}

}  // namespace
}  // namespace vrlenk
