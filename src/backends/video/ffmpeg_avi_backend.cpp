/*
 * Decodes an AVI file's pictures and its sound track with FFmpeg, reading through one file that
 * open checks and opens. open builds two separate demuxers over that file, one for pictures and
 * one for sound, each with its own SideReader position, so each side is pulled at its own pace.
 * Only the avi demuxer, the file protocol and the listed decoders are reachable, and picture sizes
 * are bounded both before and during decoding. Each SideReader counts bytes read without a packet
 * of its stream; past kNoProgressBytes it trips and cuts off every further read, and stalled logs
 * once, after which next_frame gives no more pictures. close frees both sides, then the file.
 */
#include "backends/video/ffmpeg_avi_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "backends/audio/channel_remix.h"
#include "backends/audio/ffmpeg_compat.h"
#include "platform/log.h"
#include "platform/regular_file.h"

namespace velkoran::video {

namespace {

// The decoders a game video may use: what the games' own videos hold and what a player's re-encoded copy
// reasonably would. Every other decoder stays out of reach of a file from outside.
constexpr std::array<const char*, 29> kAcceptedDecoders = {
    // pictures
    "rawvideo", "msrle", "msvideo1", "cinepak", "indeo2", "indeo3", "indeo4", "indeo5", "mjpeg", "mpeg4",
    "msmpeg4v1", "msmpeg4v2", "msmpeg4", "h264",
    // sound
    "pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "adpcm_ima_wav", "adpcm_ms",
    "mp2float", "mp2", "mp3float", "mp3", "ac3", "ac3_fixed", "aac"};

// The accepted names joined by commas, built once on first use, in the form FFmpeg's
// codec_whitelist option takes.
const std::string& accepted_decoder_list() {
    static const std::string list = [] {
        std::string joined;
        for (const char* name : kAcceptedDecoders) {
            if (!joined.empty()) joined += ',';
            joined += name;
        }
        return joined;
    }();
    return list;
}

// Matched by decoder name; a null decoder is refused.
bool accepted_decoder(const AVCodec* decoder) {
    return decoder != nullptr &&
           std::any_of(kAcceptedDecoders.begin(), kAcceptedDecoders.end(),
                       [&](const char* name) { return std::strcmp(name, decoder->name) == 0; });
}

// Game videos are AVI files: no other demuxer is tried, so a file cannot pass for a playlist or a
// concatenation list that makes the player read other files. Probing the streams opens only accepted
// decoders, and the file protocol is the only one reachable.
AVDictionary* input_options() {
    // The caller owns the returned dictionary; open_input frees it after use.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "avi", 0);
    av_dict_set(&options, "codec_whitelist", accepted_decoder_list().c_str(), 0);
    return options;
}

using SideReader = FfmpegAviBackend::SideReader;

// Size of each side's read buffer handed to avio_alloc_context.
constexpr int kIoBufferBytes = 32 * 1024;

// FFmpeg reads each side through these, from the file opened and checked at open.
int read_side(void* opaque, std::uint8_t* buffer, int size) {
    // Reads at the side's own position, so the two demuxers never move each other's place. It
    // gives AVERROR(EIO) for an empty read before the end of the file and AVERROR_EOF at the end.
    auto* reader = static_cast<SideReader*>(opaque);
    // Once tripped, every later read fails, so neither demuxer gets past a damaged stretch.
    if (reader->tripped) return AVERROR_EXIT;
    if (size <= 0) return 0;
    const std::size_t got = reader->file->read_at(reader->position, buffer, static_cast<std::size_t>(size));
    if (got == 0) return reader->position < reader->file->size_bytes() ? AVERROR(EIO) : AVERROR_EOF;
    reader->position += got;
    // Every byte counts until pull_frame or an open step resets the count; the read that takes it
    // past kNoProgressBytes trips the reader, and what that read got is not handed on.
    reader->bytes_without_progress += got;
    if (reader->bytes_without_progress > FfmpegAviBackend::kNoProgressBytes) {
        reader->tripped = true;
        return AVERROR_EXIT;
    }
    return static_cast<int>(got);
}

// AVSEEK_SIZE asks only for the file size. Otherwise the position is set relative to the start,
// the current position or the end, and refused with EINVAL when it would overflow or go negative.
std::int64_t seek_side(void* opaque, std::int64_t offset, int whence) {
    auto* reader = static_cast<SideReader*>(opaque);
    const auto size = static_cast<std::int64_t>(reader->file->size_bytes());
    if ((whence & AVSEEK_SIZE) != 0) return size;
    std::int64_t base = 0;
    // AVSEEK_FORCE is only a hint and is masked off here.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(reader->position);
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // A SEEK_CUR from position 100 with offset -200 would land at -100, so it is refused.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    reader->position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

// Loops of the demuxer that read nothing ask this too.
int read_interrupted(void* opaque) {
    // Nonzero tells FFmpeg to abandon its loops once the reader has tripped.
    return static_cast<const SideReader*>(opaque)->tripped ? 1 : 0;
}

// A side's demuxer over `reader`, its reading context in `io` (ours to free after the demuxer).
int open_input(AVFormatContext** format, AVIOContext** io, const std::string& path, SideReader& reader) {
    // From here the buffer belongs with the AVIOContext; free_io releases both.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    *io = buffer != nullptr
              ? avio_alloc_context(buffer, kIoBufferBytes, 0, &reader, &read_side, nullptr, &seek_side)
              : nullptr;
    if (*io == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    *format = avformat_alloc_context();
    // *io is left for the caller to free, as close and close_audio_input do.
    if (*format == nullptr) return AVERROR(ENOMEM);
    (*format)->pb = *io;
    (*format)->interrupt_callback.callback = &read_interrupted;
    (*format)->interrupt_callback.opaque = &reader;
    AVDictionary* options = input_options();
    // The progress count starts afresh for reading the header.
    reader.bytes_without_progress = 0;
    // On failure FFmpeg frees the context and empties the pointer.
    const int result = avformat_open_input(format, path.c_str(), av_find_input_format("avi"), &options);
    av_dict_free(&options);
    return result;
}

// Frees the buffer first, since the context does not free it, then the context; both pointers end
// up null, so a second call does nothing.
void free_io(AVIOContext** io) {
    if (*io == nullptr) return;
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

int find_stream_info(AVFormatContext* format, SideReader& reader) {
    // Probing can read far without any packet being taken, so the count restarts here.
    reader.bytes_without_progress = 0;
    return avformat_find_stream_info(format, nullptr);
}

void log_too_large(const std::string& path, int width, int height) {
    log(LogLevel::Warning, "AviPlayer(ffmpeg): pictures of '%s' are %dx%d, larger than %dx%d", path.c_str(),
        width, height, kMaxVideoWidth, kMaxVideoHeight);
}

// One decoded frame of a side into `frame`. False at the end, on an error, without a decoder, or once a
// read was broken off (the frames the decoder still holds are not wanted from a damaged file).
bool pull_frame(AVFormatContext* format, AVCodecContext* codec, int stream, AVPacket* packet, AVFrame* frame,
                bool& flushed, SideReader& reader, const char* error_format) {
    // Receive/send loop: takes decoded frames first, and only when the decoder wants input reads a
    // packet, sending those of `stream` and dropping the rest. At the end of input it sends one
    // null packet to drain the decoder, recorded in flushed; the next end of input returns false.
    if (codec == nullptr || format == nullptr || reader.tripped) return false;
    // Each call starts a new count, and each packet of this side's stream resets it, so only bytes
    // spent on other streams or unreadable data add up.
    reader.bytes_without_progress = 0;
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received >= 0) return true;
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN)) {
            log(LogLevel::Warning, error_format, received);
            return false;
        }
        const int read = av_read_frame(format, packet);
        // A read cut off by the trip ends the side at once, with no flush.
        if (reader.tripped) return false;
        if (read < 0) {
            if (flushed) return false;
            // The decoder is flushed once; the receives that follow give the frames it still
            // holds, then EOF.
            avcodec_send_packet(codec, nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == stream) {
            reader.bytes_without_progress = 0;
            avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
    }
}

// Scales by 32767 and clamps, with NaN giving silence: 0.5 gives 16383 (truncated toward zero),
// 1.0 and above give 32767, and -1.0 gives -32767.
inline std::int16_t float_to_s16(double value) {
    const double scaled = value * 32767.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(scaled);
}

// Copies `samples` frames of `channels` channels into interleaved `out`, converting each value.
// Planar input reads plane k at index s; packed input reads plane 0 at s * channels + k. memcpy
// keeps the read independent of the plane's alignment for Sample.
template <typename Sample, typename Convert>
void interleave(const std::uint8_t* const* planes, bool planar, int channels, int samples, std::int16_t* out,
                Convert convert) {
    for (int k = 0; k < channels; ++k) {
        const auto* plane = reinterpret_cast<const Sample*>(planes[planar ? k : 0]);
        for (int s = 0; s < samples; ++s) {
            const std::size_t from = planar
                                         ? static_cast<std::size_t>(s)
                                         : static_cast<std::size_t>(s) * static_cast<std::size_t>(channels) +
                                               static_cast<std::size_t>(k);
            Sample value;
            std::memcpy(&value, plane + from, sizeof(Sample));
            out[static_cast<std::size_t>(s) * static_cast<std::size_t>(channels) +
                static_cast<std::size_t>(k)] = convert(value);
        }
    }
}

}  // namespace

// Prefers the average rate, then the fallback rate; it gives 0 when neither has both parts
// non-zero or the rate is not positive. 15/1 gives 66.67 ms and 30000/1001 gives 33.37 ms.
double frame_duration_ms(int average_num, int average_den, int base_num, int base_den) {
    int num = 0;
    int den = 0;
    if (average_num != 0 && average_den != 0) {
        num = average_num;
        den = average_den;
    } else if (base_num != 0 && base_den != 0) {
        num = base_num;
        den = base_den;
    } else {
        return 0.0;
    }
    const double fps = static_cast<double>(num) / static_cast<double>(den);
    return fps > 0.0 ? 1000.0 / fps : 0.0;
}

// Appends the samples as interleaved 16-bit, keeping the top bits of wider integers, centring
// unsigned 8-bit and scaling floats. It returns true with nothing appended for zero channels or
// samples, and false with out unchanged for any other format.
bool append_as_s16(int format, const std::uint8_t* const* planes, int channels, int samples,
                   std::vector<std::int16_t>& out) {
    if (channels <= 0 || samples <= 0) return true;
    const auto sample_format = static_cast<AVSampleFormat>(format);
    const bool planar = av_sample_fmt_is_planar(sample_format) != 0;
    const std::size_t old_size = out.size();
    out.resize(old_size + static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples));
    std::int16_t* dest = out.data() + old_size;
    switch (sample_format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            interleave<std::uint8_t>(planes, planar, channels, samples, dest, [](std::uint8_t v) {
                // 0 gives -32768, 128 gives 0 and 255 gives 32512.
                return static_cast<std::int16_t>((v - 128) * 256);
            });
            return true;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            interleave<std::int16_t>(planes, planar, channels, samples, dest,
                                     [](std::int16_t v) { return v; });
            return true;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            interleave<std::int32_t>(planes, planar, channels, samples, dest,
                                     [](std::int32_t v) { return static_cast<std::int16_t>(v >> 16); });
            return true;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            interleave<float>(planes, planar, channels, samples, dest,
                              [](float v) { return float_to_s16(v); });
            return true;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            interleave<double>(planes, planar, channels, samples, dest,
                               [](double v) { return float_to_s16(v); });
            return true;
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            interleave<std::int64_t>(planes, planar, channels, samples, dest,
                                     [](std::int64_t v) { return static_cast<std::int16_t>(v >> 48); });
            return true;
        default:
            // Undoes the resize, so no unfilled samples are left behind.
            out.resize(old_size);
            return false;
    }
}

FfmpegAviBackend::~FfmpegAviBackend() {
    close();
}

// Every failure goes through close, so a false return leaves nothing open. The header's picture
// size is checked before probing, then checked again on the opened decoder, and sound is set up
// last on its own demuxer.
bool FfmpegAviBackend::open(std::string_view path, VideoInfo* out) {
    close();
    path_ = std::string(path);
    // FFmpeg opens names: both of its opens get one that opens the file checked here.
    file_ = RegularFile::open(path_, kVideoReadLimit);
    if (!file_) {
        // A file refused for what it is was named where it was refused.
        std::error_code error;
        // Only a missing path is logged here; symlink_status sees a dangling link as existing, so
        // it is not reported as missing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, error)))
            log(LogLevel::Warning, "AviPlayer(ffmpeg): avformat_open_input failed for '%s': no such file",
                path_.c_str());
        return false;
    }

    // A newly opened file gets a new chance to report a stall.
    stall_reported_ = false;
    // Each side gets its own reader over the same file, so each keeps its own position, count and
    // trip flag.
    video_reader_ = SideReader{&*file_};
    audio_reader_ = SideReader{&*file_};
    const int opened = open_input(&video_format_, &video_io_, path_, video_reader_);
    if (opened < 0 && stalled(video_reader_)) {
        // FFmpeg has already freed the context on failure; the pointer is cleared so close does
        // not free it again.
        video_format_ = nullptr;
        close();
        return false;
    }
    if (opened < 0) {
        thread_local char text[64];
        av_strerror(opened, text, sizeof(text));
        log(LogLevel::Warning, "AviPlayer(ffmpeg): avformat_open_input failed for '%s': %s (%d)",
            path_.c_str(), text, opened);
        video_format_ = nullptr;
        close();
        return false;
    }
    // The header's picture size is checked before probing decodes anything at that size.
    for (unsigned i = 0; i < video_format_->nb_streams; ++i) {
        const AVCodecParameters* parameters = video_format_->streams[i]->codecpar;
        // Any picture stream over the bound refuses the whole file, not only the stream chosen
        // later.
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
            !within_video_bound(parameters->width, parameters->height)) {
            log_too_large(path_, parameters->width, parameters->height);
            close();
            return false;
        }
    }
    // A stall while probing is logged once by stalled; any other failure is logged here.
    if (find_stream_info(video_format_, video_reader_) < 0 || stalled(video_reader_)) {
        if (!stalled(video_reader_))
            log(LogLevel::Warning, "AviPlayer(ffmpeg): find_stream_info failed for '%s'", path_.c_str());
        close();
        return false;
    }
    const AVCodec* decoder = nullptr;
    // av_find_best_stream also returns the decoder it would use, and that decoder must be in the
    // accepted list too.
    video_stream_ = av_find_best_stream(video_format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video_stream_ < 0 || decoder == nullptr) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): no video stream/decoder in '%s'", path_.c_str());
        close();
        return false;
    }
    if (!accepted_decoder(decoder)) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): video codec '%s' of '%s' is not accepted", decoder->name,
            path_.c_str());
        close();
        return false;
    }
    video_codec_ = avcodec_alloc_context3(decoder);
    // A picture that grows past the bound later in the stream is not decoded either.
    if (video_codec_ != nullptr) video_codec_->max_pixels = std::int64_t{kMaxVideoWidth} * kMaxVideoHeight;
    if (video_codec_ == nullptr ||
        avcodec_parameters_to_context(video_codec_, video_format_->streams[video_stream_]->codecpar) < 0 ||
        avcodec_open2(video_codec_, decoder, nullptr) < 0) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): codec open failed for '%s'", path_.c_str());
        close();
        return false;
    }
    // The size the decoder reports after opening is the output size for every picture.
    width_ = video_codec_->width;
    height_ = video_codec_->height;
    if (width_ < 1 || height_ < 1) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): invalid dimensions %dx%d", width_, height_);
        close();
        return false;
    }
    if (!within_video_bound(width_, height_)) {
        log_too_large(path_, width_, height_);
        close();
        return false;
    }
    const AVStream* stream = video_format_->streams[video_stream_];
    // avg_frame_rate comes first and r_frame_rate is the fallback; a frame_ms of 0 means the file
    // gave neither.
    const double frame_ms = frame_duration_ms(stream->avg_frame_rate.num, stream->avg_frame_rate.den,
                                              stream->r_frame_rate.num, stream->r_frame_rate.den);
    if (out != nullptr) {
        out->width = width_;
        out->height = height_;
        out->frame_ms = frame_ms;
    }
    // Reused for every picture: the decoded frame, its converted copy, and the packet being read.
    decoded_frame_ = av_frame_alloc();
    converted_frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (decoded_frame_ == nullptr || converted_frame_ == nullptr || packet_ == nullptr) {
        close();
        return false;
    }
    video_flushed_ = false;
    // Only a stall or a refused sound decoder fails the open; any other sound problem leaves the
    // video playable without sound.
    if (!open_audio()) {
        close();
        return false;
    }
    return true;
}

// Opens a second demuxer over the same file for sound. It returns false only for a stall or a
// sound decoder outside the accepted list; a file without usable sound gives true with has_audio_
// false.
bool FfmpegAviBackend::open_audio() {
    if (!file_ || open_input(&audio_format_, &audio_io_, path_, audio_reader_) < 0) {
        // Cleared because FFmpeg frees the context on a failed open; the io context is freed here.
        audio_format_ = nullptr;
        close_audio_input();
        // Without sound the video still opens, unless the failure was a stall.
        return !stalled(audio_reader_);
    }
    if (find_stream_info(audio_format_, audio_reader_) < 0 || stalled(audio_reader_)) {
        close_audio_input();
        return !stalled(audio_reader_);
    }
    const AVCodec* decoder = nullptr;
    audio_stream_ = ffmpeg::find_audio_stream(audio_format_, &decoder);
    if (audio_stream_ < 0 || decoder == nullptr) {
        close_audio_input();
        audio_stream_ = -1;
        return true;
    }
    if (!accepted_decoder(decoder)) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): audio codec '%s' of '%s' is not accepted", decoder->name,
            path_.c_str());
        // When this is false, open closes everything, pictures included.
        return false;
    }
    const AVCodecParameters* parameters = audio_format_->streams[audio_stream_]->codecpar;
    audio_codec_ = avcodec_alloc_context3(decoder);
    if (audio_codec_ == nullptr || avcodec_parameters_to_context(audio_codec_, parameters) < 0 ||
        avcodec_open2(audio_codec_, decoder, nullptr) < 0) {
        log(LogLevel::Warning, "AviPlayer(ffmpeg): embedded audio codec open failed for '%s'", path_.c_str());
        avcodec_free_context(&audio_codec_);
        close_audio_input();
        audio_stream_ = -1;
        return true;
    }
    // Track parameters from the stream header; decode_audio remixes every frame to channels_.
    sample_rate_ = parameters->sample_rate;
    channels_ = parameters->ch_layout.nb_channels;
    audio_frame_ = av_frame_alloc();
    audio_packet_ = av_packet_alloc();
    // Sound is on only when every part exists and both parameters are positive.
    if (audio_frame_ != nullptr && audio_packet_ != nullptr && sample_rate_ > 0 && channels_ > 0) {
        has_audio_ = true;
        log(LogLevel::Info, "AviPlayer(ffmpeg): embedded audio %d Hz, %d ch", sample_rate_, channels_);
        return true;
    }
    log(LogLevel::Warning, "AviPlayer(ffmpeg): embedded audio params invalid (%d Hz, %d ch)", sample_rate_,
        channels_);
    av_frame_free(&audio_frame_);
    av_packet_free(&audio_packet_);
    avcodec_free_context(&audio_codec_);
    close_audio_input();
    audio_stream_ = -1;
    return true;
}

// Closing a null context and freeing a null io do nothing, so this can run in any state.
void FfmpegAviBackend::close_audio_input() {
    avformat_close_input(&audio_format_);
    free_io(&audio_io_);
}

// True when the reader has tripped. Only the first such answer after open logs the warning and
// sets stall_reported_, which also ends next_frame; exchange keeps a second caller from logging
// again.
bool FfmpegAviBackend::stalled(const SideReader& reader) {
    if (!reader.tripped) return false;
    if (!stall_reported_.exchange(true)) {
        log(LogLevel::Warning,
            "AviPlayer(ffmpeg): '%s' gives no more pictures or sound (its reads went on without giving any): "
            "damaged, skipped",
            path_.c_str());
    }
    return true;
}

// With convert, scales the picture into converted_frame_ as YUV 4:2:0 at the open size and points
// out at its planes, which the next converting call overwrites.
bool FfmpegAviBackend::next_frame(bool convert, VideoFrame* out) {
    // A file whose sound stopped coming is damaged too: its pictures end with it.
    if (stall_reported_) return false;
    if (!pull_frame(video_format_, video_codec_, video_stream_, packet_, decoded_frame_, video_flushed_,
                    video_reader_, "AviPlayer(ffmpeg): avcodec_receive_frame error %d")) {
        // Called for its logging: a trip that ended the pull is reported once.
        stalled(video_reader_);
        return false;
    }
    if (!convert) return true;
    // The picture is scaled from its own size: a file may change size mid-stream, and reading it as the
    // size found at open would run past its planes.
    const int source_width = decoded_frame_->width;
    const int source_height = decoded_frame_->height;
    if (source_width < 1 || source_height < 1) return false;
    // Reuses the scaler while the source size and pixel format stay the same, and builds a new one
    // when either changes.
    scaler_ = sws_getCachedContext(scaler_, source_width, source_height,
                                   static_cast<AVPixelFormat>(decoded_frame_->format), width_, height_,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    // The output buffer is allocated on the first conversion after open, and again only if its
    // size differs from the open size.
    if (converted_frame_->width != width_ || converted_frame_->height != height_ ||
        converted_frame_->data[0] == nullptr) {
        av_frame_unref(converted_frame_);
        converted_frame_->format = AV_PIX_FMT_YUV420P;
        converted_frame_->width = width_;
        converted_frame_->height = height_;
        if (av_frame_get_buffer(converted_frame_, 0) < 0) return false;
    }
    // Scales every source row, whatever the source size, into the open size.
    sws_scale(scaler_, decoded_frame_->data, decoded_frame_->linesize, 0, source_height,
              converted_frame_->data, converted_frame_->linesize);
    if (out != nullptr) {
        out->y = converted_frame_->data[0];
        out->u = converted_frame_->data[1];
        out->v = converted_frame_->data[2];
        out->y_pitch = converted_frame_->linesize[0];
        out->u_pitch = converted_frame_->linesize[1];
        out->v_pitch = converted_frame_->linesize[2];
    }
    return true;
}

// Reports what open_audio found; without sound it gives zeros and false.
bool FfmpegAviBackend::audio_info(AudioInfo* out) {
    if (out != nullptr) {
        out->sample_rate = sample_rate_;
        out->channels = channels_;
        out->has_audio = has_audio_;
    }
    return has_audio_;
}

// Pulls one sound frame and appends it to out as interleaved 16-bit at the track's channel count.
// A frame with no channels or samples, or a null out, still returns true with nothing appended, so
// the caller keeps pulling.
bool FfmpegAviBackend::decode_audio(std::vector<std::int16_t>* out) {
    if (!pull_frame(audio_format_, audio_codec_, audio_stream_, audio_packet_, audio_frame_, audio_flushed_,
                    audio_reader_, "AviPlayer(ffmpeg): audio receive_frame error %d")) {
        stalled(audio_reader_);
        return false;
    }
    const int channels = audio_frame_->ch_layout.nb_channels;
    const int samples = audio_frame_->nb_samples;
    if (channels <= 0 || samples <= 0 || out == nullptr) return true;
    // A frame may carry another channel count than the track (MPEG audio may switch between mono and
    // stereo): it is remixed to the track's, so the samples keep the layout audio_info gives.
    const bool remix = channels != channels_ && channels_ > 0;
    // remix_buffer_ holds the frame at its own channel count until it is remixed.
    if (remix) remix_buffer_.clear();
    if (!append_as_s16(audio_frame_->format, audio_frame_->extended_data, channels, samples,
                       remix ? remix_buffer_ : *out)) {
        // A format no decoder of ours gives today: the track ends here, said once.
        log(LogLevel::Warning, "AviPlayer(ffmpeg): unsupported audio sample_fmt %d — muting track",
            audio_frame_->format);
        return false;
    }
    if (remix) {
        const std::size_t old_size = out->size();
        // A 1152-sample mono frame on a stereo track appends 2304 samples.
        out->resize(old_size + static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels_));
        remix_channels<std::int16_t, int>(remix_buffer_.data(), channels, out->data() + old_size, channels_,
                                          static_cast<std::size_t>(samples));
    }
    return true;
}

// Frees the picture side, then the sound side, then the file; each free leaves its pointer null,
// so close can run again, as open and the destructor both do.
void FfmpegAviBackend::close() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&converted_frame_);
    av_frame_free(&decoded_frame_);
    avcodec_free_context(&video_codec_);
    avformat_close_input(&video_format_);
    free_io(&video_io_);
    video_stream_ = -1;
    width_ = 0;
    height_ = 0;
    video_flushed_ = false;

    av_packet_free(&audio_packet_);
    av_frame_free(&audio_frame_);
    avcodec_free_context(&audio_codec_);
    close_audio_input();
    audio_stream_ = -1;
    sample_rate_ = 0;
    channels_ = 0;
    has_audio_ = false;
    audio_flushed_ = false;
    // The file goes after both sides that read it.
    file_.reset();
}

}  // namespace velkoran::video
