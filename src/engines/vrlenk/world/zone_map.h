#pragma once

#include <cstdint>
#include <span>

// The zone map names the parts of a scene that a click can mean. Per screen row, zone_rows holds the
// offset of the row's data in zone_map (negative: the row has none); the data is a run of byte pairs
// (value, length) covering the row from x = 0 rightwards, where a length of 0 runs to the row's end:
//
//   zone_map[off]  zone_map[off+1]  zone_map[off+2]  zone_map[off+3]  ...
//   value 0        length 0         value 1          length 1         ...
namespace vrlenk {

// The zone value at scene point (x, y): 0 for a row without data or outside zone_rows, and past the end of
// the row's data; an offset or a run that reaches past zone_map is never read.
std::uint8_t ZoneAt(std::span<const std::int32_t> zone_rows, std::span<const std::uint8_t> zone_map,
                    std::int32_t x, std::int32_t y);

}  // namespace vrlenk
