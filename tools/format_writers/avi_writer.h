#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace velkoran::test {

// H264 is encoded by libx264 through libavcodec (has_avi_video_encoder tells whether this libavcodec has
// it), Mpeg4 by libavcodec's own MPEG-4 Part 2 encoder.
enum class AviVideoCodec { RawVideo, MsVideo1, Cinepak, Mjpeg, Ffv1, Mpeg4, H264 };
enum class AviAudioCodec {
    None,
    PcmU8,
    PcmS16,
    PcmS24,
    PcmS32,
    PcmF32,
    PcmF64,
    ImaAdpcm,
    MsAdpcm,
    Mp2,
    Mp3,
    Ac3,
    Aac,
    Flac
};

// What frame `index` shows at (x, y), as 0xRRGGBB.
using AviPicture = std::function<std::uint32_t(int index, int x, int y)>;

struct AviSpec {
    int width = 64;
    int height = 48;
    int fps = 15;
    int frames = 10;
    AviVideoCodec video = AviVideoCodec::RawVideo;
    // Default: frame i is a flat grey of level grey_level(i).
    AviPicture picture;
    // Frames from this index on are encoded at half the width and height (a file that changes its
    // picture size mid-stream; decoders of intra-only codecs such as Mjpeg follow it). -1: never.
    int shrink_from_frame = -1;

    // When positive, the picture size written into the headers (the main header and the picture's format
    // record) over the real one: a small file that claims large pictures.
    int claimed_width = 0;
    int claimed_height = 0;

    AviAudioCodec audio = AviAudioCodec::None;
    int audio_rate = 22050;
    int audio_channels = 1;
    // Interleaved, -1..1; default: a 440 Hz sine at half scale as long as the video.
    std::vector<float> audio_samples;
    // Sound frames from this sample frame on are encoded with one channel, from the first channel of the
    // samples, into the same track (a track that changes its channel count mid-stream, as MPEG audio
    // may). -1: never.
    int audio_mono_from_frame = -1;
    // 16-bit fields of the sound's format record overwritten after writing, to make a broken header:
    // (byte offset, value); offsets 2 channels, 4 and 6 the sample rate, 12 block size, 14 bits.
    std::vector<std::pair<int, std::uint16_t>> audio_format_patches;
};

// The grey level of frame `index` in the default picture.
inline int grey_level(int index) {
    return (32 + index * 24) % 224;
}

// A picture of noise, another in each frame: what costs a compressed video most to encode and to decode.
inline std::uint32_t noise_picture(int index, int x, int y) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u ^
                      static_cast<std::uint32_t>(index) * 97u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return (v ^ v >> 15) & 0xffffffu;
}

// Whether libavcodec has the encoder `codec` is written with.
bool has_avi_video_encoder(AviVideoCodec codec);

// Writes an AVI file through libavformat/libavcodec. False (with a test failure) when it cannot.
bool write_avi(const std::filesystem::path& path, const AviSpec& spec);

}  // namespace velkoran::test
