#include "backends/video/ffmpeg_video_plugin.h"

#include "platform/plugin_loader.h"

namespace velkoran::video {

PluginPtr<IAviBackend> create_avi_backend() {
    const auto* plugin = velkoran::load_plugin_table<FfmpegVideoPlugin>(kFfmpegVideoPlugin, "videos");
    return plugin != nullptr ? plugin->create() : nullptr;
}

}  // namespace velkoran::video
