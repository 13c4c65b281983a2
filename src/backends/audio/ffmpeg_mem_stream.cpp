/*
 * Decodes WAV, MP3 and FLAC bytes held in memory into interleaved float frames through FFmpeg.
 * FfmpegMemInput wraps the borrowed bytes in an AVIOContext whose read and seek callbacks move a
 * MemoryCursor, and opens them only under whitelists of formats, decoders and protocols.
 * FfmpegMemStream::load opens the bytes once to learn the stream index, codec parameters, channel
 * count, rate and length, then closes that input. Each FfmpegMemStreamInstance opens its own input
 * from those saved facts and holds the stream by const reference, so the stream and its bytes must
 * outlive every instance. next_frame feeds packets to the decoder, converts each frame with
 * frame_to_float and remixes it to the stream's channel count; read copies out of that frame, and
 * rewind seeks or reopens.
 */
#include "backends/audio/ffmpeg_mem_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "backends/audio/channel_remix.h"

namespace velkoran {

namespace {

// Size of the buffer FFmpeg's I/O context reads the cursor through; it is av_malloc'd in open and
// freed by the destructor through io->buffer, which may by then be a different buffer than the one
// passed in.
constexpr int kIoBufferBytes = 4096;
// Names for FFmpeg's whitelist options; kDecoders must stay in step with codec_accepted, which
// checks the chosen stream's codec id again after probing.
constexpr const char* kFormats = "wav,mp3,flac";
constexpr const char* kDecoders =
    "pcm_u8,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_alaw,pcm_mulaw,adpcm_ima_wav,adpcm_ms,mp3float,mp3,"
    "flac";

bool codec_accepted(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_ADPCM_IMA_WAV:
        case AV_CODEC_ID_ADPCM_MS:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_FLAC:
            return true;
        default:
            return false;
    }
}

// A read with nothing left is reported as AVERROR_EOF rather than 0, so FFmpeg sees the end of the
// bytes.
int read_callback(void* opaque, std::uint8_t* buffer, int size) {
    if (size <= 0) return AVERROR_EOF;
    const std::size_t got = memory_cursor_read(buffer, 1, static_cast<std::size_t>(size), opaque);
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// AVSEEK_SIZE asks only for the total size and moves nothing; AVSEEK_FORCE is stripped so whence
// is a plain SEEK_SET, SEEK_CUR or SEEK_END. Example: size 1000, offset -10 with SEEK_END leaves
// the position at 990 and returns 990.
std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
    auto* cursor = static_cast<MemoryCursor*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return static_cast<std::int64_t>(cursor->size);
    whence &= ~AVSEEK_FORCE;
    if (memory_cursor_seek(cursor, offset, whence) != 0) return AVERROR(EINVAL);
    return static_cast<std::int64_t>(cursor->position);
}

// The only options a game file is opened with: our demuxers and decoders, and (for demuxers that could
// follow a reference to another resource) local files at most.
AVDictionary* input_options() {
    // The caller owns the dictionary and frees it after avformat_open_input, which leaves only the
    // options it did not use.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    av_dict_set(&options, "codec_whitelist", kDecoders, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// Example: starts_with(data, 12, "WAVE", 8) needs at least 12 bytes and compares bytes 8 to 11.
bool starts_with(const std::uint8_t* data, std::uint32_t size, const char* magic, std::uint32_t at = 0) {
    const auto n = static_cast<std::uint32_t>(std::strlen(magic));
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

// The demuxer a file's first bytes name; null leaves it to FFmpeg's probe (MP3 has no fixed magic).
const AVInputFormat* format_by_magic(const std::uint8_t* data, std::uint32_t size) {
    // WAV needs both "RIFF" at the start and "WAVE" at byte 8; bytes 4 to 7 are not checked.
    if (starts_with(data, size, "RIFF") && starts_with(data, size, "WAVE", 8))
        return av_find_input_format("wav");
    if (starts_with(data, size, "fLaC")) return av_find_input_format("flac");
    return nullptr;
}

// Output is always interleaved: sample s of channel k goes to s * channels + k. Planar input reads
// plane k at index s; interleaved input reads plane 0 at that same interleaved index. Example: 2
// channels, interleaved, sample 3 of channel 1 is read from and written to index 7. Each value is
// read with memcpy, so plane pointers need no alignment.
template <typename Sample, typename Convert>
void to_float(const std::uint8_t* const* planes, bool planar, int channels, int samples, float* out,
              Convert convert) {
    const auto step = static_cast<std::size_t>(channels);
    for (int k = 0; k < channels; ++k) {
        const auto* plane = reinterpret_cast<const Sample*>(planes[planar ? k : 0]);
        for (int s = 0; s < samples; ++s) {
            const std::size_t from = planar
                                         ? static_cast<std::size_t>(s)
                                         : static_cast<std::size_t>(s) * step + static_cast<std::size_t>(k);
            Sample value;
            std::memcpy(&value, plane + from, sizeof(Sample));
            out[static_cast<std::size_t>(s) * step + static_cast<std::size_t>(k)] = convert(value);
        }
    }
}

}  // namespace

// No channels or no samples writes nothing and counts as success. U8 is centred on 128, so 0 gives
// -1 and 255 gives 127/128; S16 divides by 32768, so -32768 gives -1. Float and double pass
// through unclamped.
bool frame_to_float(int format, const std::uint8_t* const* planes, int channels, int samples, float* out) {
    if (channels <= 0 || samples <= 0) return true;
    const auto sample_format = static_cast<AVSampleFormat>(format);
    const bool planar = av_sample_fmt_is_planar(sample_format) != 0;
    switch (sample_format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            to_float<std::uint8_t>(planes, planar, channels, samples, out,
                                   [](std::uint8_t v) { return static_cast<float>(v - 128) / 128.0f; });
            return true;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            to_float<std::int16_t>(planes, planar, channels, samples, out,
                                   [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
            return true;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            // Divided in double before narrowing, so large 32-bit values keep their precision
            // until the final cast.
            to_float<std::int32_t>(planes, planar, channels, samples, out,
                                   [](std::int32_t v) { return static_cast<float>(v / 2147483648.0); });
            return true;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            to_float<float>(planes, planar, channels, samples, out, [](float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            to_float<double>(planes, planar, channels, samples, out,
                             [](double v) { return static_cast<float>(v); });
            return true;
        default:
            return false;
    }
}

// The format context goes first because it reads through io; then the buffer io holds now, then io
// itself.
FfmpegMemInput::~FfmpegMemInput() {
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
}

// The cursor is a member whose address is the callbacks' opaque, so it lives exactly as long as
// io; the copy operations are deleted so that address cannot dangle. Write flag 0 and no write
// callback make the context read-only.
int FfmpegMemInput::open(const std::uint8_t* data, std::uint32_t size, const AVInputFormat* forced) {
    cursor = MemoryCursor{data, size, 0};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return AVERROR(ENOMEM);
    io = avio_alloc_context(buffer, kIoBufferBytes, 0, &cursor, read_callback, nullptr, seek_callback);
    if (io == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    format = avformat_alloc_context();
    // On this failure io is already made and is left for the destructor to free.
    if (format == nullptr) return AVERROR(ENOMEM);
    format->pb = io;
    AVDictionary* options = input_options();
    // On failure FFmpeg frees the context (and leaves our I/O context to us).
    const int result = avformat_open_input(&format, "", forced, &options);
    av_dict_free(&options);
    return result;
}

FfmpegMemStream::~FfmpegMemStream() {
    avcodec_parameters_free(&parameters_);
}

// Every fact is reset first, so a failed load leaves ok_ false and no parameters from an earlier
// sound. The bytes are only borrowed and must stay valid while this stream and its instances
// exist.
int FfmpegMemStream::load(const void* data, std::uint32_t size) {
    data_ = static_cast<const std::uint8_t*>(data);
    size_ = size;
    format_ = nullptr;
    avcodec_parameters_free(&parameters_);
    stream_index_ = -1;
    channels_ = 0;
    sample_rate_ = 0;
    total_frames_ = 0;
    length_seconds_ = 0.0;
    ok_ = false;
    if (data_ == nullptr || size_ == 0) return AVERROR_INVALIDDATA;

    FfmpegMemInput input;
    // A forced demuxer skips probing for WAV and FLAC; anything else, MP3 included, is probed
    // within the format whitelist.
    int result = input.open(data_, size_, format_by_magic(data_, size_));
    if (result < 0) return result;
    // A stream's channel count is that of its start: as its header gives it, else as its first frame has
    // it. Reading on for the stream's information, FFmpeg 7 takes the last frame's, and a sound that turns
    // mono would then be mono whole.
    std::vector<int> header_channels;
    for (unsigned i = 0; i < input.format->nb_streams; ++i)
        header_channels.push_back(input.format->streams[i]->codecpar->ch_layout.nb_channels);
    // Reading stream information may read and decode ahead, which is why the header counts were
    // saved first.
    result = avformat_find_stream_info(input.format, nullptr);
    if (result < 0) return result;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0) return index;
    const AVStream* stream = input.format->streams[index];
    const AVCodecParameters* found = stream->codecpar;
    // A stream whose codec is outside codec_accepted's list is refused even if FFmpeg found a
    // decoder for it.
    if (decoder == nullptr || !codec_accepted(found->codec_id)) return AVERROR_DECODER_NOT_FOUND;
    // Example: a header giving 2 channels keeps 2 even if stream information ended on a mono
    // frame; a header giving 0 falls back to FFmpeg's count here and to the first frame below.
    const bool header_count =
        static_cast<std::size_t>(index) < header_channels.size() && header_channels[index] > 0;
    const int channels = header_count ? header_channels[index] : found->ch_layout.nb_channels;
    // Fails the load when source_format_ok refuses this channel count and rate.
    if (!source_format_ok(channels, found->sample_rate)) return AVERROR_INVALIDDATA;

    // A copy is kept because the input, and the codecpar it owns, is closed when load returns;
    // every instance builds its decoder from this copy.
    parameters_ = avcodec_parameters_alloc();
    if (parameters_ == nullptr) return AVERROR(ENOMEM);
    result = avcodec_parameters_copy(parameters_, found);
    if (result < 0) return result;
    format_ = input.format->iformat;
    stream_index_ = index;
    channels_ = channels;
    sample_rate_ = found->sample_rate;
    double seconds = 0.0;
    // The stream's duration is in its own time base; the container's, used when the stream has
    // none, is in AV_TIME_BASE units. Example: duration 441000 with time base 1/44100 gives 10
    // seconds, and at 44100 Hz 441000 total frames.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0) {
        seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0) {
        seconds = static_cast<double>(input.format->duration) / AV_TIME_BASE;
    }
    // A length that is not finite, not positive or 1e9 seconds or more leaves length and total
    // frames at 0.
    if (std::isfinite(seconds) && seconds > 0.0 && seconds < 1e9) {
        length_seconds_ = seconds;
        total_frames_ = static_cast<std::uint64_t>(std::llround(seconds * sample_rate_));
    }
    // Set before the probe below, because an instance opens only when stream_.ok().
    ok_ = true;
    // With no header count, a temporary instance decodes the first frame; its raw channel count
    // replaces the one from stream information when it is positive.
    if (!header_count) {
        const int first = FfmpegMemStreamInstance(*this).first_frame_channels();
        if (first > 0) channels_ = first;
    }
    return 0;
}

// Null when load has not succeeded or the instance could not open its own input and decoder.
PluginPtr<AudioDecoder> FfmpegMemStream::open_decoder() const {
    if (!ok_) return nullptr;
    auto instance = std::make_unique<FfmpegMemStreamInstance>(*this);
    if (!instance->opened()) return nullptr;
    return hand_out<AudioDecoder>(std::move(instance));
}

// Channel count and rate are copied now, so a later load of the stream does not change them for
// this instance.
FfmpegMemStreamInstance::FfmpegMemStreamInstance(const FfmpegMemStream& stream)
    : stream_(stream), channels_(stream.channels()), sample_rate_(stream.sample_rate()) {
    if (stream_.ok()) open();
}

FfmpegMemStreamInstance::~FfmpegMemStreamInstance() {
    close();
}

// Closes first so a reopen from rewind starts from a clean state; the index check guards against
// this opening seeing fewer streams than load did.
bool FfmpegMemStreamInstance::open() {
    close();
    input_ = std::make_unique<FfmpegMemInput>();
    if (input_->open(stream_.data_, stream_.size_, stream_.format_) < 0 ||
        stream_.stream_index_ >= static_cast<int>(input_->format->nb_streams)) {
        close();
        return false;
    }
    const AVStream* stream = input_->format->streams[stream_.stream_index_];
    const AVCodec* decoder = avcodec_find_decoder(stream_.parameters_->codec_id);
    codec_ = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
    bool opened = codec_ != nullptr && avcodec_parameters_to_context(codec_, stream_.parameters_) >= 0;
    if (opened) {
        codec_->pkt_timebase = stream->time_base;
        // A damaged packet is reported once per voice by our own warning; the decoder's own lines (one
        // per packet, some even for valid files) would flood the terminal.
        codec_->log_level_offset = AV_LOG_DEBUG - AV_LOG_WARNING;
        AVDictionary* options = nullptr;
        // The decoder whitelist is given again for avcodec_open2.
        av_dict_set(&options, "codec_whitelist", kDecoders, 0);
        opened = avcodec_open2(codec_, decoder, &options) >= 0;
        av_dict_free(&options);
    }
    // Packet and frame are allocated even if the codec failed, so one close frees whatever was
    // made.
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!opened || packet_ == nullptr || frame_ == nullptr) {
        close();
        return false;
    }
    return true;
}

// Frees in reverse order of open and resets playback state; error_ is not cleared, so an error
// from before a reopen stays.
void FfmpegMemStreamInstance::close() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    input_.reset();
    frame_samples_.clear();
    frame_position_ = 0;
    flushed_ = false;
    ended_ = false;
}

// Consumes the first frame without rewinding; load uses it only on a throwaway instance.
int FfmpegMemStreamInstance::first_frame_channels() {
    return opened() && next_frame() ? frame_->ch_layout.nb_channels : 0;
}

// Keeps only the first error; later ones do not overwrite it.
void FfmpegMemStreamInstance::note_error(int code) {
    if (error_ == 0) error_ = code;
}

// Loops between the decoder and the demuxer: EAGAIN means the decoder wants a packet, so one is
// read and sent. At the demuxer's end a null packet flushes the decoder once, and flushed_ makes a
// later EAGAIN end the stream.
bool FfmpegMemStreamInstance::next_frame() {
    for (;;) {
        const int received = avcodec_receive_frame(codec_, frame_);
        if (received >= 0) {
            const int frame_channels = frame_->ch_layout.nb_channels;
            const int samples = frame_->nb_samples;
            // Frames whose channel count is outside 1 to kMaxSourceChannels or that hold no
            // samples are skipped rather than ending the stream.
            if (frame_channels <= 0 || frame_channels > kMaxSourceChannels || samples <= 0) continue;
            const std::size_t count = static_cast<std::size_t>(samples);
            scratch_.resize(count * static_cast<std::size_t>(frame_channels));
            if (!frame_to_float(frame_->format, frame_->extended_data, frame_channels, samples,
                                scratch_.data())) {
                // A frame in a sample format frame_to_float cannot read is skipped after its error
                // is noted.
                note_error(AVERROR_PATCHWELCOME);
                continue;
            }
            // When counts match, the swap moves the converted frame in without copying, and
            // scratch_ keeps the old buffer for the next frame.
            frame_samples_.resize(count * static_cast<std::size_t>(channels_));
            if (frame_channels == channels_) {
                frame_samples_.swap(scratch_);
            } else {
                // Writes count frames in the stream's channel count from the frame's own count.
                remix_channels(scratch_.data(), frame_channels, frame_samples_.data(), channels_, count);
            }
            frame_position_ = 0;
            return true;
        }
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN)) {
            note_error(received);
            return false;
        }
        // Already flushed, EAGAIN can never be followed by more packets, so the stream ends.
        if (flushed_) return false;
        const int read = av_read_frame(input_->format, packet_);
        if (read < 0) {
            // End of the bytes is not an error; any other read failure is noted, and both flush
            // the decoder.
            if (read != AVERROR_EOF) note_error(read);
            avcodec_send_packet(codec_, nullptr);
            flushed_ = true;
            continue;
        }
        // Packets of other streams are dropped unsent.
        if (packet_->stream_index == stream_.stream_index_) {
            // A damaged packet is dropped and decoding goes on with the next one, as players do.
            const int sent = avcodec_send_packet(codec_, packet_);
            if (sent < 0 && sent != AVERROR(EAGAIN)) note_error(sent);
        }
        // Unreferenced each pass so the same packet can be reused for the next read.
        av_packet_unref(packet_);
    }
}

// Fills up to frames interleaved frames and returns how many; fewer means the end. ended_ stays
// set, so later reads return 0 without touching the decoder until rewind or reopen. Example: a
// 1152-sample frame and a request of 1000 copy 1000; the next call copies 152, then decodes
// another frame.
std::uint32_t FfmpegMemStreamInstance::read(float* out, std::uint32_t frames) {
    if (codec_ == nullptr || out == nullptr) return 0;
    const auto channels = static_cast<std::size_t>(channels_);
    std::uint32_t delivered = 0;
    while (delivered < frames) {
        const std::size_t available = frame_samples_.size() / channels - frame_position_;
        if (available == 0) {
            if (ended_ || !next_frame()) {
                ended_ = true;
                break;
            }
            continue;
        }
        const std::size_t n = std::min<std::size_t>(available, frames - delivered);
        std::memcpy(out + static_cast<std::size_t>(delivered) * channels,
                    frame_samples_.data() + frame_position_ * channels, n * channels * sizeof(float));
        frame_position_ += n;
        delivered += static_cast<std::uint32_t>(n);
    }
    return delivered;
}

bool FfmpegMemStreamInstance::rewind() {
    if (codec_ == nullptr) return false;
    // Seeks back to timestamp 0 of the sound stream; the flush drops frames the decoder still
    // holds from before the seek.
    if (av_seek_frame(input_->format, stream_.stream_index_, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(codec_);
        frame_samples_.clear();
        frame_position_ = 0;
        flushed_ = false;
        ended_ = false;
        return true;
    }
    // A stream that cannot seek plays from the start when opened anew.
    return open();
}

}  // namespace velkoran
