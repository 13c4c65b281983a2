/*
 * Turns interleaved float samples into encoded packets through a libavcodec audio encoder. The
 * constructor looks the encoder up by name, opens a context and fixes the per-frame sample count.
 * encode_all then cuts the samples into frames of that count, converts each sample into the
 * encoder's sample layout with store_sample, sends the frames and hands every packet the encoder
 * returns to the caller's sink, ending with a flush. A failed constructor leaves the context null,
 * so ok() is false and encode_all returns false at once.
 */
#include "format_writers/av_audio_encoder.h"

#include "backends/audio/ffmpeg_compat.h"
#include "format_writers/writer_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velkoran::test {

namespace {

// Writes one sample into the frame. Planar formats index each channel's own plane by sample, while
// packed formats share plane 0 at index*channels+channel, so packed stereo sample 3, channel 1
// lands in slot 7. Integer formats take the value clamped to -1..1, and U8 maps -1, 0 and 1 to 1,
// 128 and 255. Formats with no case keep the silence already in the frame.
void store_sample(AVFrame* frame, AVSampleFormat format, int channels, int index, int channel, float value) {
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int slot = planar ? index : index * channels + channel;
    std::uint8_t* base = frame->extended_data[planar ? channel : 0];
    // av_get_packed_sample_fmt folds each planar format onto its packed twin, so one case serves
    // both layouts.
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            base[slot] = static_cast<std::uint8_t>(std::lround(v * 127.0) + 128);
            break;
        case AV_SAMPLE_FMT_S16:
            reinterpret_cast<std::int16_t*>(base)[slot] = static_cast<std::int16_t>(std::lround(v * 32767.0));
            break;
        case AV_SAMPLE_FMT_S32:
            reinterpret_cast<std::int32_t*>(base)[slot] =
                static_cast<std::int32_t>(std::llround(v * 2147483647.0));
            break;
        case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(base)[slot] = static_cast<float>(value);
            break;
        case AV_SAMPLE_FMT_DBL:
            reinterpret_cast<double*>(base)[slot] = static_cast<double>(value);
            break;
        default:
            break;
    }
}

}  // namespace

AvAudioEncoder::AvAudioEncoder(const std::string& codec_name, int channels, int sample_rate,
                               std::int64_t bit_rate, bool global_header)
    : channels_(channels) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (codec == nullptr) {
        writer_failure("no encoder " + codec_name);
        return;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sample_rate;
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = velkoran::ffmpeg::first_sample_format(codec, AV_SAMPLE_FMT_S16);
    context->time_base = AVRational{1, sample_rate};
    if (bit_rate > 0) context->bit_rate = bit_rate;
    if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Lets encoders that libavcodec marks experimental open too.
    context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        writer_failure("cannot open encoder " + codec_name);
        avcodec_free_context(&context);
        return;
    }
    context_ = context;
    // An encoder reporting frame_size 0 takes frames of any length; those are fed 1024 samples at
    // a time.
    frame_samples_ = context->frame_size > 0 ? context->frame_size : 1024;
}

AvAudioEncoder::~AvAudioEncoder() {
    avcodec_free_context(&context_);
}

bool AvAudioEncoder::encode_all(std::span<const float> samples, const PacketSink& sink) {
    if (context_ == nullptr) return false;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Encoders with these capabilities, or with no fixed frame size, get a short last frame. The
    // rest always get frame_samples_ samples, with the tail padded with silence. With 1024 per
    // frame and 2500 sample frames, the third frame holds 452 real samples, plus 572 silent ones
    // when padded.
    const bool variable = (context_->codec->capabilities &
                           (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)) != 0 ||
                          context_->frame_size == 0;
    const auto total = static_cast<std::int64_t>(samples.size() / static_cast<std::size_t>(channels_));
    bool ok = true;
    // Pulls every packet the encoder has ready. EAGAIN or EOF ends the pull normally, and any
    // other error marks the whole run failed.
    auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(context_, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                ok = false;
                return;
            }
            sink(packet);
            av_packet_unref(packet);
        }
    };
    for (std::int64_t start = 0; start < total && ok; start += frame_samples_) {
        const int n = static_cast<int>(std::min<std::int64_t>(frame_samples_, total - start));
        av_frame_unref(frame);
        frame->format = context_->sample_fmt;
        frame->sample_rate = context_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &context_->ch_layout);
        frame->nb_samples = variable ? n : frame_samples_;
        if (av_frame_get_buffer(frame, 0) < 0) {
            ok = false;
            break;
        }
        // Silence goes in first, so the samples past n in a padded last frame are zero.
        av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, channels_, context_->sample_fmt);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels_; ++ch)
                store_sample(frame, context_->sample_fmt, channels_, i, ch,
                             samples[static_cast<std::size_t>((start + i) * channels_ + ch)]);
        // pts counts sample frames, which matches the 1/sample_rate time base set in the
        // constructor.
        frame->pts = start;
        if (avcodec_send_frame(context_, frame) < 0) ok = false;
        drain();
    }
    // A null frame flushes the encoder, and the final drain collects the packets it held back.
    if (ok) {
        avcodec_send_frame(context_, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return ok;
}

}  // namespace velkoran::test
