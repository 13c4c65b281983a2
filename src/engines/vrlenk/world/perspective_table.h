#pragma once

#include <cstdint>
#include <vector>

// The hero's size on every screen row of a scene: rows nearer the horizon show it smaller.
namespace vrlenk {

inline constexpr std::int32_t kHeroFullWidth = 165;
inline constexpr std::int32_t kHeroFullHeight = 220;
inline constexpr std::int32_t kPerspectiveRows = 600;
// Scales are kept between 0 and this, whatever a quest file asks for, so no scaled size overflows.
inline constexpr float kMaxPerspectiveScale = 4.0f;

class PerspectiveTable {
  public:
    // Fills the 600 rows from the quest file's three parameters. Row y below `horizon` gets
    // 1 - (horizon - max(y, near_row)) x 0.01 / divisor; rows at or past the horizon, and every row when
    // the divisor is 0, get 1.0. Scales are clamped to 0 .. kMaxPerspectiveScale; width and height are the
    // truncations of 165 and 220 times the scale.
    void Build(std::int32_t horizon, std::int32_t near_row, std::int32_t divisor);
    void Clear();

    // The top row of a hero whose feet stand on the centre row (9 x cell_row + 4) of walk-grid row
    // `cell_row`: going up from that row, the last row whose |height + row - centre| still decreased.
    // 0 for an empty table.
    std::int32_t RowForCell(std::int32_t cell_row) const;

    // The scale of row max(y, 0), or 1.0 past the table (or for an empty one).
    float ScaleAt(std::int32_t y) const;

    const std::vector<float>& Scale() const { return scale_; }
    const std::vector<std::int32_t>& Width() const { return width_; }
    const std::vector<std::int32_t>& Height() const { return height_; }
    bool Empty() const { return scale_.empty(); }

  private:
    std::vector<float> scale_;
    std::vector<std::int32_t> width_;
    std::vector<std::int32_t> height_;
};

}  // namespace vrlenk
