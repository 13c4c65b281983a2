#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backends/audio/audio_decoder.h"
#include "backends/audio/vorbis_mem_stream.h"
#include "platform/plugin_loader.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVInputFormat;
struct AVIOContext;
struct AVPacket;

namespace velkoran {

// FFmpeg reading borrowed bytes through an AVIOContext of our own. Only the WAV, MP3 and FLAC demuxers may
// open them, and only the decoders of the codecs those files carry in games (PCM, IMA and MS ADPCM, MPEG
// layer 3, FLAC); no other protocol, container or codec is ever reached from a game file.
struct FfmpegMemInput {
    FfmpegMemInput() = default;
    ~FfmpegMemInput();
    FfmpegMemInput(const FfmpegMemInput&) = delete;
    FfmpegMemInput& operator=(const FfmpegMemInput&) = delete;

    // Opens the bytes with `format`, or with the formats above probed when it is null. 0 or FFmpeg's
    // error code.
    int open(const std::uint8_t* data, std::uint32_t size, const AVInputFormat* format);

    MemoryCursor cursor;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
};

// WAV (PCM 8/16/24/32-bit, float, A-law, mu-law, IMA and MS ADPCM), MP3 and FLAC bytes in memory
// (borrowed, never copied). load() reads the headers; every FfmpegMemStreamInstance decodes on its own.
class FfmpegMemStream final : public AudioStreamSource {
  public:
    FfmpegMemStream() = default;
    ~FfmpegMemStream() override;
    FfmpegMemStream(const FfmpegMemStream&) = delete;
    FfmpegMemStream& operator=(const FfmpegMemStream&) = delete;

    // 0 when the bytes hold a sound it plays, else FFmpeg's (negative) error code.
    int load(const void* data, std::uint32_t size);

    bool ok() const { return ok_; }
    const char* decoder_name() const override { return "FFmpeg"; }
    int channels() const override { return channels_; }
    int sample_rate() const override { return sample_rate_; }
    std::uint64_t total_frames() const override { return total_frames_; }
    double length_seconds() const override { return length_seconds_; }
    PluginPtr<AudioDecoder> open_decoder() const override;

  private:
    friend class FfmpegMemStreamInstance;

    const std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    const AVInputFormat* format_ = nullptr;    // the demuxer load() found; instances skip the probe
    AVCodecParameters* parameters_ = nullptr;  // of the sound stream, owned
    int stream_index_ = -1;
    int channels_ = 0;
    int sample_rate_ = 0;
    std::uint64_t total_frames_ = 0;
    double length_seconds_ = 0.0;
    bool ok_ = false;
};

// One decoder over an FfmpegMemStream's bytes. A damaged packet is skipped (and kept in error()); frames
// with another channel count than the stream's are remixed to the stream's.
class FfmpegMemStreamInstance final : public AudioDecoder {
  public:
    explicit FfmpegMemStreamInstance(const FfmpegMemStream& stream);
    ~FfmpegMemStreamInstance() override;
    FfmpegMemStreamInstance(const FfmpegMemStreamInstance&) = delete;
    FfmpegMemStreamInstance& operator=(const FfmpegMemStreamInstance&) = delete;

    bool opened() const { return codec_ != nullptr; }
    int channels() const override { return channels_; }
    int sample_rate() const override { return sample_rate_; }
    std::uint32_t read(float* out, std::uint32_t frames) override;
    bool rewind() override;
    int error() const override { return error_; }
    // Decodes the first frame and tells its channel count (0 when none decodes).
    int first_frame_channels();

  private:
    bool open();
    void close();
    // Decodes the next frame into frame_samples_; false at the end.
    bool next_frame();
    void note_error(int code);

    const FfmpegMemStream& stream_;
    std::unique_ptr<FfmpegMemInput> input_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<float> frame_samples_;  // the current frame, interleaved in the stream's channels
    std::vector<float> scratch_;        // a frame in its own channel count, before remixing
    std::size_t frame_position_ = 0;    // frames of frame_samples_ already delivered
    int channels_ = 0;
    int sample_rate_ = 0;
    int error_ = 0;
    bool flushed_ = false;
    bool ended_ = false;
};

// Converts `samples` frames of `channels` channels in FFmpeg's sample format `format` (planar formats read
// plane by plane) to interleaved float in -1..1. False for a format it does not read (64-bit integers).
bool frame_to_float(int format, const std::uint8_t* const* planes, int channels, int samples, float* out);

}  // namespace velkoran
