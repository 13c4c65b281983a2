// The entry of the plugin "velkoran-svg".
#include "gui/rsvg_rasterizer.h"
#include "gui/svg_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::gui {
namespace {

constexpr SvgPlugin kTable{&rsvg_rasterize};

}  // namespace
}  // namespace velkoran::gui

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::gui::kTable : nullptr;
}
