#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct OggVorbis_File;

namespace velkoran {

// A read position over borrowed bytes; the data source of libvorbisfile's memory callbacks.
struct MemoryCursor {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

// The callbacks, usable on their own: read copies what is left (at most element_size * count bytes)
// and answers whole elements; seek answers -1 and keeps the position for an unknown whence or a target
// outside 0..size; tell answers the position.
std::size_t memory_cursor_read(void* buffer, std::size_t element_size, std::size_t count, void* cursor);
int memory_cursor_seek(void* cursor, std::int64_t offset, int whence);
long memory_cursor_tell(void* cursor);

// Ogg Vorbis bytes in memory (borrowed, never copied). load() reads only the headers; every
// VorbisMemStreamInstance decodes the data on its own.
class VorbisMemStream {
  public:
    static constexpr int kMaxChannels = 8;

    bool load(const void* data, std::uint32_t size);

    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    int channels() const { return channels_; }  // at most kMaxChannels
    int sample_rate() const { return sample_rate_; }
    std::uint64_t total_frames() const { return total_frames_; }  // 0 when unknown
    double length_seconds() const { return length_seconds_; }     // 0 when unknown

  private:
    const std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint64_t total_frames_ = 0;
    double length_seconds_ = 0.0;
    int channels_ = 0;
    int sample_rate_ = 0;
    bool ok_ = false;
};

// One decoder over a VorbisMemStream's bytes, with its own cursor. Delivers planar float frames.
class VorbisMemStreamInstance {
  public:
    explicit VorbisMemStreamInstance(const VorbisMemStream& stream);
    ~VorbisMemStreamInstance();
    VorbisMemStreamInstance(const VorbisMemStreamInstance&) = delete;
    VorbisMemStreamInstance& operator=(const VorbisMemStreamInstance&) = delete;

    bool opened() const { return opened_; }
    int channels() const { return channels_; }

    // Writes up to `frames` frames, channel ch at buffer[ch * stride + i] (stride >= frames), and answers
    // how many it wrote; fewer than asked means the stream has ended (or cannot be decoded further).
    std::uint32_t get_audio(float* buffer, std::uint32_t frames, std::uint32_t stride);
    bool has_ended() const;
    bool seek(double seconds);
    void rewind();
    double position_seconds() const { return position_seconds_; }
    std::uint64_t frames_delivered() const { return frames_delivered_; }

  private:
    MemoryCursor cursor_;
    std::unique_ptr<OggVorbis_File> file_;
    std::uint64_t total_frames_ = 0;
    std::uint64_t frames_delivered_ = 0;
    double position_seconds_ = 0.0;
    int channels_ = 0;
    int sample_rate_ = 0;
    bool opened_ = false;
    bool ended_ = false;
};

}  // namespace velkoran
