// The entry of the plugin "velkoran-ffmpeg-audio".
#include "backends/audio/ffmpeg_audio_plugin.h"
#include "backends/audio/ffmpeg_log.h"
#include "backends/audio/ffmpeg_mem_stream.h"
#include "platform/plugin_loader.h"

namespace velkoran {
namespace {

PluginPtr<AudioStreamSource> open_sound(const void* data, std::uint32_t size, int* error) {
    auto stream = std::make_unique<FfmpegMemStream>();
    // The code goes to the caller whether or not loading failed; 0 means the sound opened.
    const int code = stream->load(data, size);
    if (error != nullptr) *error = code;
    if (code != 0) return nullptr;
    return hand_out<AudioStreamSource>(std::move(stream));
}

constexpr FfmpegAudioPlugin kTable{&open_sound};

}  // namespace
}  // namespace velkoran

// An unaccepted host gets null instead of the table; FFmpeg's log is routed before any sound can
// be opened.
VELKORAN_PLUGIN_ENTRY(const velkoran::PluginHost* host) {
    if (!velkoran::accept_plugin_host(host)) return nullptr;
    velkoran::route_ffmpeg_log();
    return &velkoran::kTable;
}
