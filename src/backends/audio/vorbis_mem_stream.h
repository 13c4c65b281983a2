#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "backends/audio/audio_decoder.h"
#include "backends/audio/memory_cursor.h"

struct OggVorbis_File;

namespace velkoran {

// How the Ogg pages of some bytes end: walked by their headers alone, nothing decoded.
struct OggPagesEnd {
    // The last page is cut short, or the last whole page does not close its stream.
    bool ends_early = false;
    // Frames up to the last whole page that carries a position, summed over chained streams.
    std::uint64_t frames = 0;
};
OggPagesEnd walk_ogg_pages(const std::uint8_t* data, std::size_t size);

// Ogg Vorbis bytes in memory (borrowed, never copied). load() reads only the headers; every
// VorbisMemStreamInstance decodes the data on its own. Bytes that end early (a download or a copy cut
// short) are read front to back without seeking, so everything up to the cut plays; their length is
// that of the whole pages.
class VorbisMemStream final : public AudioStreamSource {
  public:
    static constexpr int kMaxChannels = kMaxSourceChannels;

    // False for bytes libvorbisfile cannot open, and for rates outside kMinSourceRate..kMaxSourceRate.
    bool load(const void* data, std::uint32_t size);

    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    const char* decoder_name() const override { return "libvorbis"; }
    int channels() const override { return channels_; }  // at most kMaxChannels
    int sample_rate() const override { return sample_rate_; }
    // The headers read but the data stop early (load() is false when no sound comes before the cut).
    bool ends_early() const { return ends_early_; }
    std::uint64_t total_frames() const override { return total_frames_; }  // 0 when unknown
    double length_seconds() const override { return length_seconds_; }     // 0 when unknown
    PluginPtr<AudioDecoder> open_decoder() const override;

  private:
    const std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint64_t total_frames_ = 0;
    double length_seconds_ = 0.0;
    int channels_ = 0;
    int sample_rate_ = 0;
    bool ends_early_ = false;
    bool ok_ = false;
};

// One decoder over a VorbisMemStream's bytes, with its own cursor. A gap in the data (a lost page) is
// skipped; any other decoding error ends the stream. Either is kept in error().
class VorbisMemStreamInstance final : public AudioDecoder {
  public:
    explicit VorbisMemStreamInstance(const VorbisMemStream& stream);
    ~VorbisMemStreamInstance() override;
    VorbisMemStreamInstance(const VorbisMemStreamInstance&) = delete;
    VorbisMemStreamInstance& operator=(const VorbisMemStreamInstance&) = delete;

    bool opened() const { return opened_; }
    int channels() const override { return channels_; }
    int sample_rate() const override { return sample_rate_; }

    // Writes up to `frames` frames, channel ch at buffer[ch * stride + i] (stride >= frames), and answers
    // how many it wrote; fewer than asked means the stream has ended (or cannot be decoded further).
    std::uint32_t get_audio(float* buffer, std::uint32_t frames, std::uint32_t stride);
    // The same frames interleaved.
    std::uint32_t read(float* out, std::uint32_t frames) override;
    bool has_ended() const;
    bool seek(double seconds);
    // Back to the first frame; false when not opened or libvorbisfile cannot seek there.
    bool rewind() override;
    int error() const override { return error_; }
    double position_seconds() const { return position_seconds_; }
    std::uint64_t frames_delivered() const { return frames_delivered_; }

  private:
    // Decodes until `frames` frames are delivered or the stream ends; hands each piece to `take` as
    // (planes, frames already delivered, count, channels the current link has).
    template <typename Take>
    std::uint32_t decode(std::uint32_t frames, Take take);

    MemoryCursor cursor_;
    bool seekable_ = true;
    std::unique_ptr<OggVorbis_File> file_;
    std::uint64_t total_frames_ = 0;
    std::uint64_t frames_delivered_ = 0;
    double position_seconds_ = 0.0;
    int channels_ = 0;
    int sample_rate_ = 0;
    int error_ = 0;
    bool opened_ = false;
    bool ended_ = false;
};

}  // namespace velkoran
