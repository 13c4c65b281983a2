/*
 * Assembles RIFF WAVE files in memory. Each function builds a "WAVE" body from chunks, then
 * prefixes "RIFF" and the body's length. write_wav writes PCM samples directly, or passes them
 * through AvAudioEncoder for ADPCM and reads the block geometry back from the encoder's codec
 * context to fill the "fmt " chunk. write_riff_wave writes caller-given chunks as they are, with
 * optional false sizes. wrap_in_wave puts a minimal "fmt " chunk in front of an already-encoded
 * stream and uses write_riff_wave to build the file.
 */
#include "format_writers/wav_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string_view>

#include "format_writers/av_audio_encoder.h"
#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view tag, const std::vector<std::uint8_t>& body) {
    put_tag(out, tag);
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // Chunks are word-aligned: an odd body gets one pad byte that the size field does not count. A
    // 3-byte body takes 8 + 3 + 1 = 12 bytes.
    if (body.size() % 2 != 0) out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> write_wav(std::span<const std::int16_t> samples, const WavSpec& spec) {
    const auto channels = static_cast<std::uint32_t>(spec.channels);
    const auto rate = static_cast<std::uint32_t>(spec.sample_rate);
    // A trailing partial frame is not counted: 5 interleaved stereo samples give 2 frames.
    const std::uint32_t frames = static_cast<std::uint32_t>(samples.size() / channels);
    std::vector<std::uint8_t> fmt;
    std::vector<std::uint8_t> data;
    bool compressed = false;

    switch (spec.encoding) {
        case WavEncoding::Pcm8:
        case WavEncoding::Pcm16: {
            const std::uint32_t bytes = spec.encoding == WavEncoding::Pcm8 ? 1 : 2;
            // Format tag 1 is plain PCM. Mono 16-bit at 44100 Hz gives a byte rate of 88200 and a
            // block alignment of 2.
            put_le16(fmt, 1);
            put_le16(fmt, channels);
            put_le32(fmt, rate);
            put_le32(fmt, rate * channels * bytes);
            put_le16(fmt, channels * bytes);
            put_le16(fmt, bytes * 8);
            for (std::int16_t s : samples) {
                if (bytes == 1) {
                    // 8-bit WAVE samples are unsigned around 128, so the high byte is shifted by
                    // 128: -32768 becomes 0, 0 becomes 128, and 32767 becomes 255.
                    data.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
                } else {
                    put_le16(data, static_cast<std::uint16_t>(s));
                }
            }
            break;
        }
        case WavEncoding::ImaAdpcm:
        case WavEncoding::MsAdpcm: {
            compressed = true;
            const bool ima = spec.encoding == WavEncoding::ImaAdpcm;
            std::vector<float> floats(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                floats[i] = static_cast<float>(samples[i]) / 32768.0f;
            AvAudioEncoder encoder(ima ? "adpcm_ima_wav" : "adpcm_ms", spec.channels, spec.sample_rate);
            // If the encoder cannot be set up, the caller gets an empty vector instead of a file.
            if (!encoder.ok()) return {};
            // Packets are appended in the order they arrive, so the data chunk is the block
            // sequence exactly as encoded.
            encoder.encode_all(floats, [&](AVPacket* packet) {
                data.insert(data.end(), packet->data, packet->data + packet->size);
            });
            const AVCodecContext* context = encoder.context();
            const auto block_align = static_cast<std::uint32_t>(context->block_align);
            const auto samples_per_block = static_cast<std::uint32_t>(context->frame_size);
            put_le16(fmt, ima ? 0x11 : 0x02);
            put_le16(fmt, channels);
            put_le32(fmt, rate);
            // The average byte rate is rate x block_align / samples_per_block, in integer
            // arithmetic. Mono IMA blocks of 1024 bytes hold 2041 samples, so at 22050 Hz this
            // gives 11062. A zero frame size writes 0 instead of dividing by zero.
            put_le32(fmt, samples_per_block == 0 ? 0 : rate * block_align / samples_per_block);
            put_le16(fmt, block_align);
            // Both ADPCM formats store 4 bits per sample.
            put_le16(fmt, 4);
            if (ima) {
                // IMA's extension is 2 bytes long and holds only the samples per block.
                put_le16(fmt, 2);
                put_le16(fmt, samples_per_block);
            } else {
                // The encoder's extra data is the format's own extension: samples per block, the
                // coefficient count and the coefficient pairs.
                put_le16(fmt, static_cast<std::uint32_t>(context->extradata_size));
                // The extradata bytes follow their own length, which was written as the extension
                // size.
                fmt.insert(fmt.end(), context->extradata, context->extradata + context->extradata_size);
            }
            break;
        }
    }

    std::vector<std::uint8_t> body;
    put_tag(body, "WAVE");
    put_chunk(body, "fmt ", fmt);
    // Only compressed data gets a "fact" chunk. Its frame count is the true length, because the
    // data size of padded blocks overstates it.
    if (compressed) {
        std::vector<std::uint8_t> fact;
        put_le32(fact, frames);
        put_chunk(body, "fact", fact);
    }
    put_chunk(body, "data", data);

    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    // The RIFF size counts the body, including "WAVE", but not the 8-byte "RIFF" tag and size
    // header.
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> write_riff_wave(std::span<const RiffChunk> chunks) {
    std::vector<std::uint8_t> body;
    put_tag(body, "WAVE");
    for (const RiffChunk& chunk : chunks) {
        put_tag(body, chunk.id);
        // A declared size changes only the header; the real data is still written in full. With no
        // pad byte, an odd-length chunk makes the next chunk start at an odd offset.
        put_le32(body, chunk.declared_size.value_or(static_cast<std::uint32_t>(chunk.data.size())));
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    }
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> wrap_in_wave(std::span<const std::uint8_t> stream, std::uint16_t format_tag,
                                       int channels, int sample_rate) {
    std::vector<std::uint8_t> fmt;
    put_le16(fmt, format_tag);
    put_le16(fmt, static_cast<std::uint32_t>(channels));
    put_le32(fmt, static_cast<std::uint32_t>(sample_rate));
    put_le32(fmt, 16000);  // average bytes per second: informative only for compressed streams
    // Block alignment 1, 0 bits per sample and a zero extension size make an 18-byte fmt body.
    put_le16(fmt, 1);
    put_le16(fmt, 0);
    put_le16(fmt, 0);  // no extra format bytes
    // Neither chunk carries a declared size, so both headers hold the real lengths.
    const RiffChunk chunks[] = {
        {"fmt ", fmt, std::nullopt},
        {"data", std::vector<std::uint8_t>(stream.begin(), stream.end()), std::nullopt}};
    return write_riff_wave(chunks);
}

}  // namespace velkoran::test
