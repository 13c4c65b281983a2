#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/picture_decoder.h"

namespace velkoran::gui {

// The plugin "velkoran-svg": the SVG drawing of rasterize_svg over librsvg, loaded with librsvg the first
// time an icon is drawn.
struct SvgPlugin {
    std::optional<Picture> (*rasterize)(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                        std::int32_t height_px, std::string_view source);
};
inline constexpr const char* kSvgPlugin = "svg";

}  // namespace velkoran::gui
