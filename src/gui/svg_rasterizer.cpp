#include "gui/svg_rasterizer.h"

#include "gui/svg_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {

std::optional<Picture> rasterize_svg(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                     std::int32_t height_px, std::string_view source) {
    const auto* plugin = load_plugin_table<SvgPlugin>(kSvgPlugin, "the interface's icons");
    if (plugin == nullptr) return std::nullopt;
    return plugin->rasterize(bytes, width_px, height_px, source);
}

SvgPluginPreload::SvgPluginPreload()
    : thread_([this] {
          load_plugin_table<SvgPlugin>(kSvgPlugin, "the interface's icons");
          done_.store(true, std::memory_order_release);
      }) {}

SvgPluginPreload::~SvgPluginPreload() {
    thread_.join();
}

void make_alpha_mask(Picture& picture) {
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        picture.rgba[i] = 0xFF;
        picture.rgba[i + 1] = 0xFF;
        picture.rgba[i + 2] = 0xFF;
    }
}

}  // namespace velkoran::gui
