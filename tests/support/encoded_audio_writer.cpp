/*
 * Encodes float samples into FLAC or MP3 files held in memory, and builds raw ID3v2 tags and bare
 * MPEG frame runs for reader tests. mux_audio opens a libavformat output and routes it through a
 * custom AVIOContext whose callbacks write into and seek within a MemoryOutput vector. It then
 * copies the encoder's parameters into one stream and writes the header, the packets and the
 * trailer, in that order. A failed step adds a GoogleTest failure and yields an empty vector.
 */
#include "support/encoded_audio_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "backends/audio/ffmpeg_compat.h"
#include "format_writers/av_audio_encoder.h"

namespace velkoran::test {

namespace {

// A seekable in-memory output, so muxers can go back and fill in their headers.
struct MemoryOutput {
    std::vector<std::uint8_t> bytes;
    std::int64_t position = 0;

    // Writes at the current position, growing the vector when needed, so a muxer that seeked back
    // overwrites header bytes in place. Writing 10 bytes at position 4 of a 6-byte vector leaves
    // it 14 bytes long.
    static int write(void* opaque, ffmpeg::WrittenBytes data, int size) {
        auto* self = static_cast<MemoryOutput*>(opaque);
        const auto end = static_cast<std::size_t>(self->position) + static_cast<std::size_t>(size);
        if (self->bytes.size() < end) self->bytes.resize(end);
        std::memcpy(self->bytes.data() + self->position, data, static_cast<std::size_t>(size));
        self->position += size;
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemoryOutput*>(opaque);
        // AVSEEK_SIZE only asks for the length and leaves the position as it was.
        if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(self->bytes.size());
        std::int64_t target = offset;
        // Masking with 3 keeps SEEK_SET, SEEK_CUR or SEEK_END and drops extra flag bits such as
        // AVSEEK_FORCE.
        if ((whence & 3) == SEEK_CUR) target += self->position;
        if ((whence & 3) == SEEK_END) target += static_cast<std::int64_t>(self->bytes.size());
        // A target before byte 0 is refused and the position is kept. A target past the end is
        // accepted, and a later write zero-fills the gap through resize.
        if (target < 0) return -1;
        self->position = target;
        return target;
    }
};

std::vector<std::uint8_t> mux_audio(const char* format_name, const char* codec_name,
                                    std::span<const float> samples, int channels, int sample_rate,
                                    std::int64_t bit_rate) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, format_name, nullptr) < 0 || format == nullptr) {
        ADD_FAILURE() << "no muxer " << format_name;
        return {};
    }
    // The encoder must know before it opens whether the muxer wants out-of-band codec headers, so
    // the flag is read from the muxer first.
    const bool global_header = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    AvAudioEncoder encoder(codec_name, channels, sample_rate, bit_rate, global_header);
    MemoryOutput output;
    std::vector<std::uint8_t> result;
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    // The 1 makes the context writable, and no read callback is given. The opaque pointer is the
    // local output, which outlives every use of io.
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 1, &output, nullptr, &MemoryOutput::write,
                                         &MemoryOutput::seek);
    format->pb = io;
    AVStream* stream = avformat_new_stream(format, nullptr);
    bool ok = encoder.ok() && stream != nullptr &&
              avcodec_parameters_from_context(stream->codecpar, encoder.context()) >= 0;
    if (ok) {
        // This time base is only a request that avformat_write_header may change. That is why each
        // packet is rescaled from 1/sample_rate afterwards.
        stream->time_base = AVRational{1, sample_rate};
        ok = avformat_write_header(format, nullptr) >= 0;
    }
    if (ok) {
        ok = encoder.encode_all(samples, [&](AVPacket* packet) {
            av_packet_rescale_ts(packet, AVRational{1, sample_rate}, stream->time_base);
            packet->stream_index = stream->index;
            av_write_frame(format, packet);
        });
        // Runs whenever the header was written, even if encoding failed, so the muxer finishes
        // before the context is freed.
        av_write_trailer(format);
    }
    // Pushes the last buffered bytes through MemoryOutput::write before the vector is taken.
    avio_flush(io);
    if (ok) {
        result = std::move(output.bytes);
    } else {
        ADD_FAILURE() << "cannot write " << format_name;
    }
    // The buffer is freed through io->buffer, which libavformat may have replaced since it was
    // allocated.
    av_freep(&io->buffer);
    avio_context_free(&io);
    format->pb = nullptr;
    avformat_free_context(format);
    return result;
}

}  // namespace

std::vector<std::uint8_t> write_flac(std::span<const float> samples, int channels, int sample_rate) {
    return mux_audio("flac", "flac", samples, channels, sample_rate, 0);
}

std::vector<std::uint8_t> write_mp3(std::span<const float> samples, int channels, int sample_rate,
                                    int bit_rate) {
    return mux_audio("mp3", "libmp3lame", samples, channels, sample_rate, bit_rate);
}

namespace {

// Writes the low 28 bits as four 7-bit groups, high group first, with each byte's top bit zero.
// For example, 200 gives 00 00 01 48.
void put_syncsafe(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7f));
}

}  // namespace

std::vector<std::uint8_t> write_id3v2_tag(std::span<const Id3Frame> frames) {
    std::vector<std::uint8_t> body;
    for (const Id3Frame& frame : frames) {
        body.insert(body.end(), frame.id.begin(), frame.id.end());
        // A declared size goes out as four plain big-endian bytes rather than syncsafe ones, so a
        // frame can claim a length its data lacks.
        if (frame.declared_size) {
            for (int shift = 24; shift >= 0; shift -= 8)
                body.push_back(static_cast<std::uint8_t>(*frame.declared_size >> shift));
        } else {
            put_syncsafe(body, static_cast<std::uint32_t>(frame.data.size()));
        }
        // These two zero bytes are the frame flags.
        body.push_back(0);
        body.push_back(0);
        body.insert(body.end(), frame.data.begin(), frame.data.end());
    }
    // The tag size that follows counts only the frames, not the ten header bytes.
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    put_syncsafe(tag, static_cast<std::uint32_t>(body.size()));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

std::vector<std::uint8_t> write_mpeg_frames(std::uint32_t header, std::size_t frame_bytes,
                                            std::size_t count) {
    std::vector<std::uint8_t> file(frame_bytes * count, 0);
    // Headers start at each multiple of frame_bytes: 0x11223344 with 100-byte frames puts 11 22 33
    // 44 at offsets 0, 100, 200 and so on.
    for (std::size_t at = 0; at + 4 <= file.size(); at += frame_bytes) {
        for (std::size_t i = 0; i < 4; ++i)
            file[at + i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
    }
    return file;
}

bool has_flac_encoder() {
    // Checks only that libavcodec knows an encoder by the name mux_audio later asks for.
    return avcodec_find_encoder_by_name("flac") != nullptr;
}

bool has_mp3_encoder() {
    return avcodec_find_encoder_by_name("libmp3lame") != nullptr;
}

}  // namespace velkoran::test
