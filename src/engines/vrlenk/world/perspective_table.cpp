/*
 * Fills and reads a per-row hero size table. Build computes a scale for each of the 600 screen
 * rows and stores it with the truncated hero width and height. Clear empties all three vectors,
 * and the readers fall back to neutral answers on an empty table. RowForCell walks the height
 * column upward from a foot row, so its answer only means something after Build.
 */
#include "engines/vrlenk/world/perspective_table.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vrlenk {

void PerspectiveTable::Build(std::int32_t horizon, std::int32_t near_row, std::int32_t divisor) {
    scale_.assign(kPerspectiveRows, 1.0f);
    width_.assign(kPerspectiveRows, 0);
    height_.assign(kPerspectiveRows, 0);
    for (std::int32_t y = 0; y < kPerspectiveRows; ++y) {
        double scale = 1.0;
        // A divisor of 0 cannot be evaluated: every row keeps the full size.
        if (y < horizon && divisor != 0) {
            // Rows above near_row all use near_row, so the size stops shrinking there; e.g.
            // horizon 400, near_row 100, divisor 10 and row 50 give 1 - 300 x 0.01 / 10 = 0.7, and
            // a width of 115.
            const double rows_above = static_cast<double>(horizon) - std::max(y, near_row);
            scale = 1.0 - rows_above * 0.01 / divisor;
        }
        const float s = static_cast<float>(std::clamp(scale, 0.0, double{kMaxPerspectiveScale}));
        scale_[y] = s;
        width_[y] = static_cast<std::int32_t>(s * static_cast<float>(kHeroFullWidth));
        height_[y] = static_cast<std::int32_t>(s * static_cast<float>(kHeroFullHeight));
    }
}

void PerspectiveTable::Clear() {
    scale_.clear();
    width_.clear();
    height_.clear();
}

std::int32_t PerspectiveTable::RowForCell(std::int32_t cell_row) const {
    if (height_.empty()) return 0;
    const std::int64_t last = static_cast<std::int64_t>(height_.size()) - 1;
    // The centre pixel row of walk-grid row cell_row, e.g. cell_row 10 gives 94.
    const std::int64_t target = 9 * std::int64_t{cell_row} + 4;
    const auto distance = [&](std::int64_t n) {
        const std::int64_t height = height_[static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, last))];
        return std::llabs(height + n - target);
    };
    // The distance starts at a height of at most 880 and falls by at least 1 per row, so this ends.
    std::int64_t n = target;
    std::int64_t best = distance(n);
    // Moves n up while the distance keeps shrinking; n is clamped into the table only for the
    // lookup, so the answer itself may fall below 0.
    for (;;) {
        const std::int64_t next = distance(n - 1);
        if (next >= best) break;
        best = next;
        --n;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

float PerspectiveTable::ScaleAt(std::int32_t y) const {
    const auto row = static_cast<std::size_t>(std::max(y, 0));
    return row < scale_.size() ? scale_[row] : 1.0f;
}

}  // namespace vrlenk
