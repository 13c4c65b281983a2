#pragma once

// FFmpeg as Debian 12 (5.1) and Debian 13 (7.1) ship it: what differs between the two for the program and
// its tests, in one place.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>

namespace velkoran::ffmpeg {

// The bytes an output's write callback is handed: const from FFmpeg 7 (libavformat 61) on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif

// The audio stream of `format` to play, and its decoder in `decoder` (null when FFmpeg has none). FFmpeg
// 7 passes over an audio stream whose channels it could not make out, where FFmpeg 5 kept the count its
// header gave: such a stream is found all the same, so that a file's broken sound is told apart from
// none, and its decoder's refusal is the caller's to report.
inline int find_audio_stream(AVFormatContext* format, const AVCodec** decoder) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, decoder, 0);
    if (best != AVERROR_STREAM_NOT_FOUND) return best;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        *decoder = avcodec_find_decoder(parameters->codec_id);
        return static_cast<int>(i);
    }
    return best;
}

// The first sample format and pixel format an encoder takes, `fallback` when it names none: FFmpeg 7.1
// (libavcodec 61.13) asks for them through avcodec_get_supported_config, the lists on AVCodec being
// deprecated there.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
template <typename Format>
Format first_supported(const AVCodec* codec, AVCodecConfig config, Format none, Format fallback) {
    const void* formats = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, codec, config, 0, &formats, &count) < 0 || formats == nullptr ||
        count <= 0) {
        return fallback;
    }
    const Format first = static_cast<const Format*>(formats)[0];
    return first == none ? fallback : first;
}
inline AVSampleFormat first_sample_format(const AVCodec* codec, AVSampleFormat fallback) {
    return first_supported(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, AV_SAMPLE_FMT_NONE, fallback);
}
inline AVPixelFormat first_pixel_format(const AVCodec* codec, AVPixelFormat fallback) {
    return first_supported(codec, AV_CODEC_CONFIG_PIX_FORMAT, AV_PIX_FMT_NONE, fallback);
}
#else
inline AVSampleFormat first_sample_format(const AVCodec* codec, AVSampleFormat fallback) {
    return codec->sample_fmts != nullptr ? codec->sample_fmts[0] : fallback;
}
inline AVPixelFormat first_pixel_format(const AVCodec* codec, AVPixelFormat fallback) {
    return codec->pix_fmts != nullptr ? codec->pix_fmts[0] : fallback;
}
#endif

}  // namespace velkoran::ffmpeg
