// The entry of the plugin "velkoran-ttf".
#include "backends/graphics/sdl_ttf_rasterizer.h"
#include "backends/graphics/text_rasterizer_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {
namespace {

constexpr TextRasterizerPlugin kTable{&create_sdl_ttf_rasterizer};

}  // namespace
}  // namespace velkoran

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &velkoran::kTable : nullptr;
}
