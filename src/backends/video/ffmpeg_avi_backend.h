#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/video/avi_backend.h"
#include "platform/plugin_loader.h"
#include "platform/regular_file.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace velkoran::video {

// IAviBackend over FFmpeg. The file is opened twice, one demuxer for the pictures and one for the sound,
// so each side can be read at its own pace.
class FfmpegAviBackend final : public IAviBackend {
  public:
    FfmpegAviBackend() = default;
    ~FfmpegAviBackend() override;
    FfmpegAviBackend(const FfmpegAviBackend&) = delete;
    FfmpegAviBackend& operator=(const FfmpegAviBackend&) = delete;

    bool open(std::string_view path, VideoInfo* out) override;
    bool next_frame(bool convert, VideoFrame* out) override;
    bool audio_info(AudioInfo* out) override;
    bool decode_audio(std::vector<std::int16_t>* out) override;
    void close() override;

  private:
    // Opens the sound side; false when the file holds a sound track the player does not accept.
    bool open_audio();

    std::string path_;
    std::optional<velkoran::RegularFile> file_;

    AVFormatContext* video_format_ = nullptr;
    AVCodecContext* video_codec_ = nullptr;
    AVFrame* decoded_frame_ = nullptr;
    AVFrame* converted_frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::int32_t video_stream_ = -1;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool video_flushed_ = false;

    AVFormatContext* audio_format_ = nullptr;
    AVCodecContext* audio_codec_ = nullptr;
    AVFrame* audio_frame_ = nullptr;
    AVPacket* audio_packet_ = nullptr;
    std::int32_t audio_stream_ = -1;
    std::int32_t sample_rate_ = 0;
    std::int32_t channels_ = 0;
    bool has_audio_ = false;
    bool audio_flushed_ = false;
    std::vector<std::int16_t> remix_buffer_;  // a frame in its own channel count
};

// The duration of one frame from a stream's average and base frame rates (numerator, denominator): the
// average when both its terms are non-zero, else the base rate likewise, else none; 0 without a positive
// rate.
double frame_duration_ms(int average_num, int average_den, int base_num, int base_den);

// Appends `samples` frames of `channels` channels in FFmpeg's sample format `format` (planar formats read
// plane by plane) to `out` as interleaved int16. False, with nothing appended, for a format it does not
// convert (none of FFmpeg's sample formats today).
bool append_as_s16(int format, const std::uint8_t* const* planes, int channels, int samples,
                   std::vector<std::int16_t>& out);

}  // namespace velkoran::video
