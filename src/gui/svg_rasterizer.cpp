/*
 * Reaches librsvg only through the svg plugin table, loaded on demand by load_plugin_table, and
 * warms that plugin up on a thread of its own. The preload marks done_ as soon as the load ends,
 * before its warm-up drawing, so waiters are not held by that drawing.
 */
#include "gui/svg_rasterizer.h"

#include "gui/svg_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {

std::optional<Picture> rasterize_svg(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                     std::int32_t height_px, std::string_view source) {
    const auto* plugin = load_plugin_table<SvgPlugin>(kSvgPlugin, "the interface's icons");
    // Without the plugin's table there is no drawing: the caller gets none.
    if (plugin == nullptr) return std::nullopt;
    return plugin->rasterize(bytes, width_px, height_px, source);
}

SvgPluginPreload::SvgPluginPreload()
    : thread_([this] {
          const bool loaded = load_plugin_table<SvgPlugin>(kSvgPlugin, "the interface's icons") != nullptr;
          // The release store pairs with the acquire in done() and wait(); notify_all wakes any
          // thread blocked in wait().
          done_.store(true, std::memory_order_release);
          done_.notify_all();
          // librsvg's first drawing in a process sets up its types and cairo's (milliseconds): done here,
          // the first frame's icons are drawn at their own cost.
          static constexpr std::string_view kSquare =
              R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><path d="M0 0h2v2z"/></svg>)";
          // The warm-up drawing runs only when the plugin loaded, and its picture is thrown away.
          if (loaded)
              rasterize_svg({reinterpret_cast<const std::uint8_t*>(kSquare.data()), kSquare.size()}, 2, 2,
                            "a square drawn once ahead");
      }) {}

SvgPluginPreload::~SvgPluginPreload() {
    thread_.join();
}

void make_alpha_mask(Picture& picture) {
    // The bound i + 3 leaves any trailing bytes of a buffer not a multiple of four untouched;
    // alpha bytes are never changed.
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        picture.rgba[i] = 0xFF;
        picture.rgba[i + 1] = 0xFF;
        picture.rgba[i + 2] = 0xFF;
    }
}

}  // namespace velkoran::gui
