#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkoran::gui {

// One file built into the executable: the interface's icons, logo and add-tile frame (SVG) and its fonts.
// The bytes are the file's own, not compressed, and followed by one zero byte outside `size`.
struct EmbeddedAsset {
    const char* name;  // relative path with '/' separators, such as "launcher/icons/play.svg"
    const std::uint8_t* data;
    std::uint64_t size;
};

// The read-only table, in a fixed order: the add-tile frame, the icons and the logo, then the fonts.
std::span<const EmbeddedAsset> embedded_assets();
std::size_t embedded_asset_count();

// The row whose name equals `name` exactly (same bytes, same letter case), or null.
const EmbeddedAsset* find_embedded_asset(std::string_view name);

}  // namespace velkoran::gui
