/*
 * Loads the FFmpeg video plugin table when first asked and wraps each decoder it creates in a
 * KeptAviBackend; a missing plugin or a failed create gives null.
 */
#include "backends/video/ffmpeg_video_plugin.h"

#include <memory>

#include "backends/video/kept_avi_backend.h"
#include "platform/plugin_loader.h"

namespace velkoran::video {

PluginPtr<IAviBackend> create_avi_backend() {
    const auto* plugin = velkoran::load_plugin_table<FfmpegVideoPlugin>(kFfmpegVideoPlugin, "videos");
    if (plugin == nullptr) return nullptr;
    PluginPtr<IAviBackend> decoder = plugin->create();
    if (!decoder) return nullptr;
    return std::make_unique<KeptAviBackend>(std::move(decoder));
}

}  // namespace velkoran::video
