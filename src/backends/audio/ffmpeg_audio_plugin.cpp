/*
 * Opens a sound through the FFmpeg audio plugin, loading its function table when first needed.
 */
#include "backends/audio/ffmpeg_audio_plugin.h"

#include "platform/plugin_loader.h"

namespace velkoran {

PluginPtr<AudioStreamSource> open_ffmpeg_sound(const void* data, std::uint32_t size, int* error) {
    // Cleared first, so a plugin that fails to load reports 0.
    if (error != nullptr) *error = 0;
    const auto* plugin = load_plugin_table<FfmpegAudioPlugin>(kFfmpegAudioPlugin, "WAV, MP3 and FLAC sounds");
    return plugin != nullptr ? plugin->open(data, size, error) : nullptr;
}

}  // namespace velkoran
