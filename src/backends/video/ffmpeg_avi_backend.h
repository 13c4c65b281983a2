#pragma once

#include <atomic>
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
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace velkoran::video {

// IAviBackend over FFmpeg. The file is read twice, one demuxer for the pictures and one for the sound, so
// each side can be read at its own pace; both read the one file opened and checked here. A file that
// makes no progress is told apart from one that is slow to read or costly to decode by what its reads
// give, not by the time they take: a side whose reads have taken in kNoProgressBytes without giving a
// packet of its stream (padding the demuxer scans byte by byte, say) is broken off, and the file counts as
// damaged from then on (one log line): its open fails, or its pictures and sound end there. A read that
// waits for the disk, and the decoding that probing does, count for nothing.
class FfmpegAviBackend final : public IAviBackend {
  public:
    // Far above what one packet and the probing of the streams read: a raw 1920x1080 picture and
    // FFmpeg's default probe size together are under 16 MiB.
    static constexpr std::uint64_t kNoProgressBytes = std::uint64_t{64} << 20;

    FfmpegAviBackend() = default;
    ~FfmpegAviBackend() override;
    FfmpegAviBackend(const FfmpegAviBackend&) = delete;
    FfmpegAviBackend& operator=(const FfmpegAviBackend&) = delete;

    bool open(std::string_view path, VideoInfo* out) override;
    bool next_frame(bool convert, VideoFrame* out) override;
    bool audio_info(AudioInfo* out) override;
    bool decode_audio(std::vector<std::int16_t>* out) override;
    void close() override;

    // One side's reading of the file: where it is, and what its reads have taken in since it last gave
    // something. Public for FFmpeg's callbacks only.
    struct SideReader {
        const velkoran::RegularFile* file = nullptr;
        std::uint64_t position = 0;
        std::uint64_t bytes_without_progress = 0;
        bool tripped = false;
    };

  private:
    // Opens the sound side; false when the file holds a sound track the player does not accept, or its
    // reading stalled.
    bool open_audio();
    // Frees the sound side's demuxer and its reading context.
    void close_audio_input();
    // Whether reading through `reader` was broken off; the first time for this file, says so in the log.
    bool stalled(const SideReader& reader);

    std::string path_;
    std::optional<velkoran::RegularFile> file_;
    SideReader video_reader_;
    SideReader audio_reader_;                   // read on the thread that feeds the sound
    std::atomic<bool> stall_reported_ = false;  // a read of either side was broken off

    AVIOContext* video_io_ = nullptr;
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

    AVIOContext* audio_io_ = nullptr;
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
