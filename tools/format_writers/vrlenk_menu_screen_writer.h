#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Writer of the second family's menu screens (EXIT.RES, SAVE.RES, LOAD.RES): a u32 length L, then L bytes
// of one paletted picture blob (512-byte palette of little-endian RGB555 colours, then a serialised
// indexed sprite; paletted_resource() in vrlenk_anim_stream_writer.h makes one).
namespace velkoran::test {

// The blob behind its length; `length` is written in place of the real one, for files that lie.
std::vector<std::uint8_t> write_menu_screen(std::span<const std::uint8_t> blob,
                                            std::optional<std::uint32_t> length = std::nullopt);

}  // namespace velkoran::test
