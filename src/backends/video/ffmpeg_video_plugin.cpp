#include "backends/video/ffmpeg_video_plugin.h"

#include "platform/plugin_loader.h"

namespace velkoran::video {

namespace {
constexpr const char* kFeature = "videos";
}  // namespace

std::unique_ptr<IAviBackend> create_avi_backend() {
    const auto* plugin = velkoran::load_plugin_table<FfmpegVideoPlugin>(kFfmpegVideoPlugin, kFeature);
    return plugin != nullptr ? plugin->create() : nullptr;
}

void preload_avi_backend() {
    velkoran::preload_plugin(kFfmpegVideoPlugin, kFeature);
}

}  // namespace velkoran::video
