// The entry of the plugin "velkoran-tiff".
#include "engines/tamrel/resources/libtiff_decoder.h"
#include "engines/tamrel/resources/tiff_plugin.h"
#include "platform/plugin_loader.h"

namespace tamrel {
namespace {

constexpr TiffPlugin kTable{&libtiff_decode_bgra, &libtiff_decode_mask};

}  // namespace
}  // namespace tamrel

VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    return velkoran::accept_plugin_host(host) ? &tamrel::kTable : nullptr;
}
