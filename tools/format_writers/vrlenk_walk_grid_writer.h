#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// Walk grids of the second family as a quest file holds them: 67 rows of 214 one-byte cells, row-major
// (0 closed; v open while the walk level is at least v, read as a signed byte). Drawn cell by cell or
// from text, and the few shapes the path tests and benchmark share.
namespace velkoran::test {

inline constexpr int kWalkGridWriterColumns = 214;
inline constexpr int kWalkGridWriterRows = 67;

class WalkGridWriter {
  public:
    explicit WalkGridWriter(std::uint8_t fill = 0);

    // Cells outside the grid are ignored, so shapes may be drawn across its edges.
    void Set(int row, int column, std::uint8_t value);
    // Rows row0-row1 by columns column0-column1, all inclusive.
    void Fill(int row0, int column0, int row1, int column1, std::uint8_t value);
    // Text rows from (row, column) on: '#' closed (0), '.' the value 1, '0'-'9' that value, 'x' 0xC8,
    // ' ' leaves the cell as it is.
    void Draw(int row, int column, std::initializer_list<std::string_view> lines);

    std::uint8_t At(int row, int column) const;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// `corridors` one-cell corridors across the whole width on rows 0, 2, 4 ..., joined alternately at the
// right and the left edge; the rest closed. The route from (0, 0) ends at serpentine_end (corridors).
WalkGridWriter serpentine_walk_grid(int corridors);
struct WalkGridCellSpec {
    int row = 0;
    int column = 0;
};
WalkGridCellSpec serpentine_end(int corridors);

// Every cell open (value 1) but a closed ring around the one open cell `island`.
WalkGridWriter island_walk_grid(WalkGridCellSpec island);

}  // namespace velkoran::test
