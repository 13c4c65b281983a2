#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backends/video/avi_backend.h"
#include "engines/vrlenk/gfx/bilinear_stretch.h"
#include "engines/vrlenk/media/video_control.h"

namespace velkoran {
class GraphicsBackend;
class IAudioBackend;
struct AudioClip;
}  // namespace velkoran

namespace vrlenk {

// Plays a video through the platform's AVI decoder: Play decodes the first picture (a file without one is
// not played), the soundtrack is decoded whole into an in-memory WAV that the audio backend plays at full
// volume, and the pictures follow its play position (a silent video shows one picture per Update); of the
// pictures decoded to catch up with the sound only the one due is converted. Each picture is shown
// stretched over the whole window, with no frame hook over it.
class FfmpegVideoBackend final : public IVideoBackend {
  public:
    using DecoderFactory = std::function<std::unique_ptr<velkoran::video::IAviBackend>()>;

    // The soundtrack is cut here: it is held in memory whole.
    static constexpr std::int64_t kMaxSoundtrackSeconds = 30 * 60;

    // Neither backend is owned; `audio` may be null (silent videos). A null factory means FFmpeg.
    FfmpegVideoBackend(velkoran::GraphicsBackend* graphics, velkoran::IAudioBackend* audio,
                       DecoderFactory factory = nullptr);
    ~FfmpegVideoBackend() override;
    FfmpegVideoBackend(const FfmpegVideoBackend&) = delete;
    FfmpegVideoBackend& operator=(const FfmpegVideoBackend&) = delete;

    bool Play(std::string_view path) override;
    bool Update() override;
    void Stop() override;
    bool IsPlaying() override { return decoder_ != nullptr; }

    // What tests look at: the last converted picture (ARGB words) and the index of the last decoded frame.
    const std::vector<std::uint32_t>& Picture() const { return picture_; }
    std::int32_t LastFrame() const { return last_frame_; }
    int Voice() const { return voice_; }

  private:
    void LoadSoundtrack(const std::string& path);
    void ShowPicture();

    velkoran::GraphicsBackend* graphics_;
    velkoran::IAudioBackend* audio_;
    DecoderFactory factory_;
    std::unique_ptr<velkoran::video::IAviBackend> decoder_;
    std::vector<std::uint32_t> picture_;
    bool have_picture_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    double frame_ms_ = 0.0;
    std::int32_t last_frame_ = -1;
    bool first_shown_ = false;
    velkoran::AudioClip* clip_ = nullptr;
    int voice_ = 0;
    // The WAV image the clip plays from: the 44-byte header in its first 22 samples, then the PCM.
    std::vector<std::int16_t> soundtrack_;
};

// A BT.601 limited-range YUV 4:2:0 picture as ARGB words (0xAARRGGBB), width x height, rows top first.
void ConvertYuvToArgb(const velkoran::video::VideoFrame& frame, int width, int height,
                      std::vector<std::uint32_t>& out);

// The 44-byte header of a 16-bit PCM WAV image holding `data_bytes` of sound.
std::array<std::uint8_t, 44> WavHeader(int channels, int sample_rate, std::uint32_t data_bytes);

}  // namespace vrlenk
