/*
 * Rounds frame sides to a scale with saturation and puts the draw list in paint order, farther
 * entries first. The sort is stable, so entries at equal depth keep the order they were added.
 */
#include "engines/tamrel/world/draw_entry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamrel {

std::int32_t scaled_length(std::int32_t length, float scale) {
    // Example: length 15 at scale 0.5 gives floor(7.5 + 0.5) = 8, and length 14 at 0.25 gives
    // floor(3.5 + 0.5) = 4.
    const double value = std::floor(static_cast<double>(length) * static_cast<double>(scale) + 0.5);
    // Saturate rather than overflow on absurd scales; NaN gives 0.
    if (std::isnan(value)) return 0;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, kLowest, kHighest));
}

bool draw_entry_before(const DrawEntry& a, const DrawEntry& b) {
    return a.z > b.z;
}

void sort_draw_list(std::span<DrawEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), draw_entry_before);
}

}  // namespace tamrel
