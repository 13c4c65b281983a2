#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/picture_decoder.h"

namespace velkoran::gui {

// rasterize_svg's work through librsvg and cairo, in the plugin "velkoran-svg".
std::optional<Picture> rsvg_rasterize(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                      std::int32_t height_px, std::string_view source);

}  // namespace velkoran::gui
