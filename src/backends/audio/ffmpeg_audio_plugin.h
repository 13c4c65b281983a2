#pragma once

#include <cstdint>
#include <memory>

#include "backends/audio/audio_decoder.h"

namespace velkoran {

// The plugin "velkoran-ffmpeg-audio": FFmpeg's decoders of WAV, MP3 and FLAC sounds (FfmpegMemStream),
// loaded with FFmpeg the first time such a sound is opened.
struct FfmpegAudioPlugin {
    // The sound in `size` bytes at `data` (borrowed, never copied) with its headers read; null, with
    // FFmpeg's error code in `error`, when the bytes hold no sound it plays.
    PluginPtr<AudioStreamSource> (*open)(const void* data, std::uint32_t size, int* error);
};
inline constexpr const char* kFfmpegAudioPlugin = "ffmpeg-audio";

// FfmpegMemStream through the plugin. Null when the bytes hold no sound FFmpeg plays (its error code in
// `error`) or the plugin cannot be loaded (`error` 0; the loader logged why, once).
PluginPtr<AudioStreamSource> open_ffmpeg_sound(const void* data, std::uint32_t size, int* error);

}  // namespace velkoran
