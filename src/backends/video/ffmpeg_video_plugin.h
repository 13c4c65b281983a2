#pragma once

#include <memory>

#include "backends/video/avi_backend.h"

namespace velkoran::video {

// The plugin "velkoran-ffmpeg-video": the FFmpeg AVI decoder (FfmpegAviBackend), loaded with FFmpeg the
// first time a video is opened.
struct FfmpegVideoPlugin {
    PluginPtr<IAviBackend> (*create)();
};
inline constexpr const char* kFfmpegVideoPlugin = "ffmpeg-video";

}  // namespace velkoran::video
