#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/plugin_loader.h"

namespace velkoran::video {

// The largest picture a video may have: larger than the games ever used. open refuses a file whose
// pictures are wider or taller, before decoding any of them.
inline constexpr std::int32_t kMaxVideoWidth = 1920;
inline constexpr std::int32_t kMaxVideoHeight = 1080;

inline bool within_video_bound(std::int32_t width, std::int32_t height) {
    return width <= kMaxVideoWidth && height <= kMaxVideoHeight;
}

struct VideoInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double frame_ms = 0.0;  // duration of one frame, 0 when the file gives no usable rate
};

// A YUV 4:2:0 picture of the opened size; the chroma planes are (width + 1) / 2 by (height + 1) / 2. The
// planes belong to the backend and stay valid until the next converting next_frame or close.
struct VideoFrame {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::int32_t y_pitch = 0;
    std::int32_t u_pitch = 0;
    std::int32_t v_pitch = 0;
};

struct AudioInfo {
    std::int32_t sample_rate = 0;
    std::int32_t channels = 0;
    bool has_audio = false;
};

// Decodes one video file at a time: its pictures, and its first sound track as interleaved signed 16-bit
// samples. Pictures and sound are pulled independently, each at its own pace.
class IAviBackend {
  public:
    virtual ~IAviBackend() = default;

    // Closes whatever was open, then opens `path`; true when its video can be decoded.
    virtual bool open(std::string_view path, VideoInfo* out) = 0;
    // Decodes the next picture; with `convert` it fills `out`, without it drops the picture. False at the
    // end of the stream or on an error.
    virtual bool next_frame(bool convert, VideoFrame* out) = 0;
    // The sound parameters found by open; answers whether there is sound.
    virtual bool audio_info(AudioInfo* out) {
        if (out != nullptr) *out = AudioInfo{};
        return false;
    }
    // Appends the next decoded piece of sound to `out`; false at the end of the track, on an error or
    // without sound.
    virtual bool decode_audio(std::vector<std::int16_t>* out) { return false; }
    virtual void close() = 0;
};

// The FFmpeg decoder, with nothing open; null when its plugin cannot be loaded (videos are then off, as
// the loader logs once).
PluginPtr<IAviBackend> create_avi_backend();

}  // namespace velkoran::video
