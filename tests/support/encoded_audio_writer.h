#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkoran::test {

// Native FLAC and MPEG layer III files of interleaved float samples, encoded by libavcodec ("flac",
// "libmp3lame") and muxed by libavformat into memory. Empty (with a test failure) when the encoder is
// missing; callers check has_flac_encoder()/has_mp3_encoder() first and skip with the reason.
std::vector<std::uint8_t> write_flac(std::span<const float> samples, int channels, int sample_rate);
std::vector<std::uint8_t> write_mp3(std::span<const float> samples, int channels, int sample_rate,
                                    int bit_rate = 128000);

bool has_flac_encoder();
bool has_mp3_encoder();

// `count` MPEG audio frames of `frame_bytes` bytes each, every one beginning with the four bytes of
// `header` (big-endian) and holding zeros after it: an MP3 file as a reader of its frames' headers alone
// sees it (no decoder plays it). Needs no encoder.
std::vector<std::uint8_t> write_mpeg_frames(std::uint32_t header, std::size_t frame_bytes, std::size_t count);

// One frame of an ID3v2 tag. `declared_size` replaces the true size in its header with these four bytes
// (big-endian, not made syncsafe): a lying or malformed header.
struct Id3Frame {
    std::string id;  // four characters, such as "TIT2"
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> declared_size;
};

// An ID3v2.4 tag as MP3 files begin with: "ID3", version 4.0, no flags, the size of the frames as a
// syncsafe number, then each frame (id, syncsafe size, two flag bytes, data).
std::vector<std::uint8_t> write_id3v2_tag(std::span<const Id3Frame> frames);

}  // namespace velkoran::test
