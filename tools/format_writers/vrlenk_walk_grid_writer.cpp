/*
 * WalkGridWriter keeps all cells in one row-major byte vector of 214 x 67. Set and At check bounds
 * on every access, and Fill and Draw go only through Set, so shapes may overhang the edges without
 * effect. The free functions build the shared test shapes from those same calls.
 */
#include "format_writers/vrlenk_walk_grid_writer.h"

#include <cstddef>

namespace velkoran::test {

WalkGridWriter::WalkGridWriter(std::uint8_t fill)
    : bytes_(std::size_t{kWalkGridWriterColumns} * kWalkGridWriterRows, fill) {}

void WalkGridWriter::Set(int row, int column, std::uint8_t value) {
    if (row < 0 || row >= kWalkGridWriterRows || column < 0 || column >= kWalkGridWriterColumns) return;
    // Row-major index: cell (1, 3) is byte 1 x 214 + 3 = 217.
    bytes_[static_cast<std::size_t>(row) * kWalkGridWriterColumns + static_cast<std::size_t>(column)] = value;
}

void WalkGridWriter::Fill(int row0, int column0, int row1, int column1, std::uint8_t value) {
    // With row0 > row1 or column0 > column1, the loops run zero times and nothing changes.
    for (int row = row0; row <= row1; ++row) {
        for (int column = column0; column <= column1; ++column)
            Set(row, column, value);
    }
}

// Each text line moves down one row whatever its length. Characters other than '#', '.', 'x' and
// the digits, including ' ', leave their cell untouched.
void WalkGridWriter::Draw(int row, int column, std::initializer_list<std::string_view> lines) {
    for (const std::string_view line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char ch = line[i];
            const int c = column + static_cast<int>(i);
            if (ch == '#') Set(row, c, 0);
            if (ch == '.') Set(row, c, 1);
            if (ch == 'x') Set(row, c, 0xC8);
            if (ch >= '0' && ch <= '9') Set(row, c, static_cast<std::uint8_t>(ch - '0'));
        }
        ++row;
    }
}

std::uint8_t WalkGridWriter::At(int row, int column) const {
    // Reads outside the grid return 0, the closed value.
    if (row < 0 || row >= kWalkGridWriterRows || column < 0 || column >= kWalkGridWriterColumns) return 0;
    return bytes_[static_cast<std::size_t>(row) * kWalkGridWriterColumns + static_cast<std::size_t>(column)];
}

WalkGridWriter serpentine_walk_grid(int corridors) {
    WalkGridWriter grid(0);
    for (int k = 0; k < corridors; ++k) {
        // Corridor k lies on row 2k. The link cell between corridors k and k+1 is at row 2k+1, in
        // the last column for even k and in column 0 for odd k. With 3 corridors, the links are
        // (1, 213) and (3, 0).
        grid.Fill(2 * k, 0, 2 * k, kWalkGridWriterColumns - 1, 1);
        if (k + 1 < corridors) grid.Set(2 * k + 1, k % 2 == 0 ? kWalkGridWriterColumns - 1 : 0, 1);
    }
    return grid;
}

WalkGridCellSpec serpentine_end(int corridors) {
    const int last = corridors - 1;
    // The route ends on the far edge of the last corridor: 3 corridors give (4, 213), 2 corridors
    // give (2, 0).
    return {2 * last, last % 2 == 0 ? kWalkGridWriterColumns - 1 : 0};
}

WalkGridWriter island_walk_grid(WalkGridCellSpec island) {
    WalkGridWriter grid(1);
    // The 3 x 3 block is closed first and its centre reopened. For an island on the grid edge, the
    // part of the ring outside the grid is dropped by Set.
    grid.Fill(island.row - 1, island.column - 1, island.row + 1, island.column + 1, 0);
    grid.Set(island.row, island.column, 1);
    return grid;
}

}  // namespace velkoran::test
