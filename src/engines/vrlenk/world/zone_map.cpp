#include "engines/vrlenk/world/zone_map.h"

#include <cstddef>

namespace vrlenk {

std::uint8_t ZoneAt(std::span<const std::int32_t> zone_rows, std::span<const std::uint8_t> zone_map,
                    std::int32_t x, std::int32_t y) {
    if (y < 0 || static_cast<std::size_t>(y) >= zone_rows.size()) return 0;
    const std::int32_t offset = zone_rows[static_cast<std::size_t>(y)];
    if (offset < 0) return 0;
    std::size_t at = static_cast<std::size_t>(offset);
    if (at >= zone_map.size() || zone_map.size() - at < 2) return 0;

    // A value covers x below its run's end; the total is 64-bit so no run of lengths can wrap it.
    std::int64_t end = zone_map[at + 1];
    if (end == 0 || x < end) return zone_map[at];
    for (at += 2; zone_map.size() - at >= 2; at += 2) {
        const std::uint8_t length = zone_map[at + 1];
        end += length;
        if (length == 0 || end > x) return zone_map[at];
    }
    return 0;
}

}  // namespace vrlenk
