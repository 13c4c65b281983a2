/*
 * Builds a small AVI file for tests through libavformat, libavcodec and libswscale, then can edit
 * header bytes of the finished file. write_avi opens the muxer and the video encoder, adds a sound
 * stream through AvAudioEncoder when asked, and writes the header. It encodes all the sound first,
 * then draws each picture into an RGB frame, converts it to the encoder's pixel format and encodes
 * it, using a second half-size encoder for frames from shrink_from_frame on. After the trailer and
 * cleanup, patch_audio_format and patch_picture_size rewrite chosen fields of the closed file, and
 * a failure at any step is reported through writer_failure with a false result.
 */
#include "format_writers/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "backends/audio/ffmpeg_compat.h"
#include "format_writers/audio_signals.h"
#include "format_writers/av_audio_encoder.h"
#include "format_writers/writer_failure.h"

namespace velkoran::test {

namespace {

// Maps each video codec to its libavcodec encoder name. H264 needs libx264 inside libavcodec,
// which has_avi_video_encoder checks. A value outside the enum falls back to raw video.
const char* video_encoder_name(AviVideoCodec codec) {
    switch (codec) {
        case AviVideoCodec::RawVideo:
            return "rawvideo";
        case AviVideoCodec::MsVideo1:
            return "msvideo1";
        case AviVideoCodec::Cinepak:
            return "cinepak";
        case AviVideoCodec::Mjpeg:
            return "mjpeg";
        case AviVideoCodec::Ffv1:
            return "ffv1";
        case AviVideoCodec::Mpeg4:
            return "mpeg4";
        case AviVideoCodec::H264:
            return "libx264";
    }
    return "rawvideo";
}

// Gives the libavcodec encoder name for a sound codec, or null for None; write_avi asks only when
// the codec is not None.
const char* audio_encoder_name(AviAudioCodec codec) {
    switch (codec) {
        case AviAudioCodec::None:
            return nullptr;
        case AviAudioCodec::PcmU8:
            return "pcm_u8";
        case AviAudioCodec::PcmS16:
            return "pcm_s16le";
        case AviAudioCodec::PcmS24:
            return "pcm_s24le";
        case AviAudioCodec::PcmS32:
            return "pcm_s32le";
        case AviAudioCodec::PcmF32:
            return "pcm_f32le";
        case AviAudioCodec::PcmF64:
            return "pcm_f64le";
        case AviAudioCodec::ImaAdpcm:
            return "adpcm_ima_wav";
        case AviAudioCodec::MsAdpcm:
            return "adpcm_ms";
        case AviAudioCodec::Mp2:
            return "mp2";
        case AviAudioCodec::Mp3:
            return "libmp3lame";
        case AviAudioCodec::Ac3:
            return "ac3";
        case AviAudioCodec::Aac:
            return "aac";
        case AviAudioCodec::Flac:
            return "flac";
    }
    return nullptr;
}

// Overwrites fields of the sound stream's format record: the "strf" chunk after the "auds" header.
std::int64_t audio_bit_rate(AviAudioCodec codec) {
    // MP3 is encoded at 64 kbit/s, and 0 leaves the other encoders at their default bit rate.
    return codec == AviAudioCodec::Mp3 ? 64000 : 0;
}

// AAC's decoder setup goes into the track's format record rather than into each packet.
bool audio_global_header(AviAudioCodec codec) {
    return codec == AviAudioCodec::Aac;
}

// Reads the whole file, takes the first "strf" after the first "auds", and writes each value
// little-endian at its offset within the record. The record starts 8 bytes past the tag, after a
// 4-byte id and a 4-byte size. Offsets 0 to 14 keep both bytes inside the 16 that the check
// requires, so offset 2 with value 1 sets the record's bytes 2 and 3 to 01 00. The file is
// rewritten only when every patch passes.
bool patch_audio_format(const std::filesystem::path& path,
                        const std::vector<std::pair<int, std::uint16_t>>& patches) {
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string_view view(bytes.data(), bytes.size());
    const std::size_t auds = view.find("auds");
    if (auds == std::string_view::npos) return false;
    const std::size_t strf = view.find("strf", auds);
    if (strf == std::string_view::npos || strf + 8 + 16 > bytes.size()) return false;
    for (const auto& [offset, value] : patches) {
        if (offset < 0 || offset > 14) return false;
        bytes[strf + 8 + static_cast<std::size_t>(offset)] = static_cast<char>(value & 0xff);
        bytes[strf + 8 + static_cast<std::size_t>(offset) + 1] = static_cast<char>(value >> 8);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Writes the claimed picture size over the main header's and the picture format record's.
bool patch_picture_size(const std::filesystem::path& path, int width, int height) {
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Little-endian 32-bit store; a negative value is written as its two's-complement bits.
    const auto put32 = [&](std::size_t at, int value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] =
                static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    };
    const std::string_view view(bytes.data(), bytes.size());
    const std::size_t avih = view.find("avih");
    const std::size_t vids = view.find("vids");
    // Searching from "vids" on reaches the picture stream's record before any later stream's. With
    // no "vids", the search is skipped and strf stays npos.
    const std::size_t strf = vids == std::string_view::npos ? vids : view.find("strf", vids);
    if (avih == std::string_view::npos || strf == std::string_view::npos || avih + 8 + 40 > bytes.size() ||
        strf + 8 + 12 > bytes.size()) {
        return false;
    }
    // Width and height sit 32 and 36 bytes into the main header's data, and 4 and 8 bytes into the
    // picture format record, after its 4-byte size field.
    put32(avih + 8 + 32, width);
    put32(avih + 8 + 36, height);
    put32(strf + 8 + 4, width);
    put32(strf + 8 + 8, height);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

bool has_avi_video_encoder(AviVideoCodec codec) {
    return avcodec_find_encoder_by_name(video_encoder_name(codec)) != nullptr;
}

bool write_avi(const std::filesystem::path& path, const AviSpec& spec) {
    AVFormatContext* format = nullptr;
    // The path is only recorded here; the file itself is opened later by avio_open.
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0 || format == nullptr) {
        writer_failure("no AVI muxer");
        return false;
    }
    bool ok = true;

    // Video encoder.
    const AVCodec* video_codec = avcodec_find_encoder_by_name(video_encoder_name(spec.video));
    if (video_codec == nullptr) {
        writer_failure(std::string("no encoder ") + video_encoder_name(spec.video));
        avformat_free_context(format);
        return false;
    }
    AVCodecContext* video = avcodec_alloc_context3(video_codec);
    video->width = spec.width;
    video->height = spec.height;
    // The time base is 1/fps, so a frame's pts is its index.
    video->time_base = AVRational{1, spec.fps};
    video->framerate = AVRational{spec.fps, 1};
    video->pix_fmt = velkoran::ffmpeg::first_pixel_format(video_codec, AV_PIX_FMT_BGR24);
    // Inter-frame codecs put a key frame at least every 10 frames.
    video->gop_size = 10;
    // Asks the encoder for out-of-band headers when this muxer wants them.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A quick preset that keeps what players' H.264 files have (B-frames, CABAC), so a test writes a
    // 1920x1080 file in a second.
    if (spec.video == AviVideoCodec::H264) av_opt_set(video->priv_data, "preset", "veryfast", 0);
    AVStream* video_stream = avformat_new_stream(format, nullptr);
    // A failed open or parameter copy leaves ok false. Every later step checks ok, but the cleanup
    // at the end still runs.
    ok = avcodec_open2(video, video_codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(video_stream->codecpar, video) >= 0;
    // avformat_write_header may change the stream's time base, which is why each packet is
    // rescaled later.
    video_stream->time_base = video->time_base;

    // Sound encoder.
    std::unique_ptr<AvAudioEncoder> audio;
    AVStream* audio_stream = nullptr;
    // A copy, since a default sound is generated into it when the spec has none.
    std::vector<float> samples = spec.audio_samples;
    if (ok && spec.audio != AviAudioCodec::None) {
        audio = std::make_unique<AvAudioEncoder>(audio_encoder_name(spec.audio), spec.audio_channels,
                                                 spec.audio_rate, audio_bit_rate(spec.audio),
                                                 audio_global_header(spec.audio));
        // The sound stream is created only when the encoder opened.
        ok = audio->ok();
        if (ok) {
            audio_stream = avformat_new_stream(format, nullptr);
            ok = avcodec_parameters_from_context(audio_stream->codecpar, audio->context()) >= 0;
            audio_stream->time_base = AVRational{1, spec.audio_rate};
        }
        if (samples.empty()) {
            // Matches the video's length: 10 frames at 15 fps and 22050 Hz give 10*22050/15 =
            // 14700 sample frames. The product is taken in 64 bits before the division.
            const int frames =
                static_cast<int>(static_cast<std::int64_t>(spec.frames) * spec.audio_rate / spec.fps);
            samples = sine_wave(frames, spec.audio_channels, spec.audio_rate, 440.0);
        }
    }

    // The sound is encoded before the pictures: the muxer holds its packets until the pictures of the same
    // time arrive, so the file comes out interleaved as players expect.
    format->max_interleave_delta = 0;
    // pb stays null when this fails or never runs, and the cleanup checks that before writing the
    // trailer.
    if (ok) ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (ok) ok = avformat_write_header(format, nullptr) >= 0;

    AVPacket* packet = av_packet_alloc();
    // Drains one video encoder, rescaling timestamps from its time base to the stream's. A write
    // error marks the run failed, but draining goes on until the encoder has no packet left.
    auto write_packets = [&](AVCodecContext* context, AVStream* stream) {
        while (avcodec_receive_packet(context, packet) >= 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) ok = false;
        }
    };

    if (ok && audio) {
        const auto channels = static_cast<std::size_t>(spec.audio_channels);
        const std::size_t total = samples.size() / channels;
        // Sample frames before split keep all channels. -1 sends everything through one encoder,
        // and a split past the end is clamped. With 14700 frames and audio_mono_from_frame 10000,
        // 10000 frames go out with all channels and 4700 in mono.
        const std::size_t split = spec.audio_mono_from_frame >= 0
                                      ? std::min<std::size_t>(spec.audio_mono_from_frame, total)
                                      : total;
        std::int64_t offset = 0;
        // The second encoder's timestamps start at 0 again, so offset shifts them to continue from
        // split before the rescale from 1/audio_rate to the stream's time base.
        const auto sink = [&](AVPacket* p) {
            if (p->pts != AV_NOPTS_VALUE) p->pts += offset;
            if (p->dts != AV_NOPTS_VALUE) p->dts += offset;
            av_packet_rescale_ts(p, AVRational{1, spec.audio_rate}, audio_stream->time_base);
            p->stream_index = audio_stream->index;
            if (av_interleaved_write_frame(format, p) < 0) ok = false;
        };
        ok = audio->encode_all(std::span(samples).first(split * channels), sink);
        if (ok && split < total) {
            std::vector<float> mono;
            // Only the first channel of each remaining sample frame is kept.
            for (std::size_t i = split; i < total; ++i)
                mono.push_back(samples[i * channels]);
            // A one-channel encoder of the same codec. Its packets join the same stream, whose
            // parameters still describe the first encoder.
            AvAudioEncoder mono_encoder(audio_encoder_name(spec.audio), 1, spec.audio_rate,
                                        audio_bit_rate(spec.audio), audio_global_header(spec.audio));
            offset = static_cast<std::int64_t>(split);
            ok = mono_encoder.ok() && mono_encoder.encode_all(mono, sink);
        }
    }

    if (ok) {
        AVFrame* rgb = av_frame_alloc();
        // One full-size RGB24 picture, redrawn for every frame and used as the source of each
        // conversion.
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = spec.width;
        rgb->height = spec.height;
        ok = av_frame_get_buffer(rgb, 0) >= 0;
        // The encoder for the shrunk frames, opened on first use; its packets go to the same stream.
        AVCodecContext* small = nullptr;
        for (int index = 0; ok && index < spec.frames; ++index) {
            for (int y = 0; y < spec.height; ++y) {
                // Rows are linesize apart, which can exceed width*3.
                std::uint8_t* row = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
                for (int x = 0; x < spec.width; ++x) {
                    std::uint32_t colour = 0;
                    if (spec.picture) {
                        colour = spec.picture(index, x, y);
                    } else {
                        const auto g = static_cast<std::uint32_t>(grey_level(index));
                        // The default grey puts the same level in all three channels.
                        colour = g << 16 | g << 8 | g;
                    }
                    // Splits 0xRRGGBB into bytes in RGB24 order.
                    row[x * 3] = static_cast<std::uint8_t>(colour >> 16);
                    row[x * 3 + 1] = static_cast<std::uint8_t>(colour >> 8);
                    row[x * 3 + 2] = static_cast<std::uint8_t>(colour);
                }
            }
            AVCodecContext* encoder = video;
            // From shrink_from_frame on, frames go to a second encoder of half the width and
            // height, so 64x48 becomes 32x24. It is opened once, on first need; if it fails to
            // open, ok turns false and the frame is skipped.
            if (spec.shrink_from_frame >= 0 && index >= spec.shrink_from_frame) {
                if (small == nullptr) {
                    small = avcodec_alloc_context3(video_codec);
                    small->width = spec.width / 2;
                    small->height = spec.height / 2;
                    small->time_base = video->time_base;
                    small->framerate = video->framerate;
                    small->pix_fmt = video->pix_fmt;
                    if (avcodec_open2(small, video_codec, nullptr) < 0) ok = false;
                }
                encoder = small;
            }
            AVFrame* frame = av_frame_alloc();
            frame->format = encoder->pix_fmt;
            frame->width = encoder->width;
            frame->height = encoder->height;
            // A new scaler for each frame, from the full RGB picture to the chosen encoder's size
            // and pixel format. Point sampling copies the nearest pixels instead of averaging
            // them.
            SwsContext* scaler =
                sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, encoder->width, encoder->height,
                               encoder->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
            ok = ok && scaler != nullptr && av_frame_get_buffer(frame, 0) >= 0;
            if (ok) {
                sws_scale(scaler, rgb->data, rgb->linesize, 0, spec.height, frame->data, frame->linesize);
                // pts is the frame index in the 1/fps time base.
                frame->pts = index;
                if (avcodec_send_frame(encoder, frame) < 0) ok = false;
                write_packets(encoder, video_stream);
            }
            sws_freeContext(scaler);
            av_frame_free(&frame);
        }
        // Flushes each encoder that was created, draining its held-back packets into the video
        // stream.
        for (AVCodecContext* encoder : {video, small}) {
            if (encoder == nullptr) continue;
            avcodec_send_frame(encoder, nullptr);
            write_packets(encoder, video_stream);
        }
        avcodec_free_context(&small);
        av_frame_free(&rgb);
    }

    // The trailer is written only on success; the file is closed either way.
    if (format->pb != nullptr) {
        if (ok) av_write_trailer(format);
        avio_closep(&format->pb);
    }
    av_packet_free(&packet);
    avcodec_free_context(&video);
    // The sound encoder is freed before the format context it fed.
    audio.reset();
    avformat_free_context(format);
    if (!ok) {
        writer_failure("cannot write " + path.string());
        return false;
    }
    // Patches run on the closed file, since they rewrite its bytes directly.
    if (!spec.audio_format_patches.empty() && !patch_audio_format(path, spec.audio_format_patches)) {
        writer_failure("no sound format chunk in " + path.string());
        return false;
    }
    // A zero claimed dimension keeps the real one, so width and height can each be claimed alone.
    if ((spec.claimed_width > 0 || spec.claimed_height > 0) &&
        !patch_picture_size(path, spec.claimed_width > 0 ? spec.claimed_width : spec.width,
                            spec.claimed_height > 0 ? spec.claimed_height : spec.height)) {
        writer_failure("no picture format chunk in " + path.string());
        return false;
    }
    return true;
}

}  // namespace velkoran::test
