// The entry of the plugin "velkoran-ffmpeg-video".
#include "backends/audio/ffmpeg_log.h"
#include "backends/video/ffmpeg_avi_backend.h"
#include "backends/video/ffmpeg_video_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran::video {
namespace {

// Each call hands out a fresh FfmpegAviBackend through hand_out, so the host gets a PluginPtr that
// carries this plugin's deleter.
PluginPtr<IAviBackend> create() {
    return hand_out<IAviBackend>(std::make_unique<FfmpegAviBackend>());
}

constexpr FfmpegVideoPlugin kTable{&create};

}  // namespace
}  // namespace velkoran::video

// Answers null to a host that accept_plugin_host turns away; otherwise it routes FFmpeg's log
// before handing out the table.
VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    if (!velkoran::accept_plugin_host(host)) return nullptr;
    velkoran::route_ffmpeg_log();
    return &velkoran::video::kTable;
}
