#include "backends/audio/ffmpeg_audio_plugin.h"

#include "platform/plugin_loader.h"

namespace velkoran {

namespace {

const FfmpegAudioPlugin* ffmpeg_audio_plugin() {
    return load_plugin_table<FfmpegAudioPlugin>(kFfmpegAudioPlugin, "WAV, MP3 and FLAC sounds");
}

}  // namespace

PluginPtr<AudioStreamSource> open_ffmpeg_sound(const void* data, std::uint32_t size, int* error) {
    if (error != nullptr) *error = 0;
    const FfmpegAudioPlugin* plugin = ffmpeg_audio_plugin();
    return plugin != nullptr ? plugin->open(data, size, error) : nullptr;
}

bool load_ffmpeg_sounds() {
    return ffmpeg_audio_plugin() != nullptr;
}

}  // namespace velkoran
