#include "engines/tamrel/media/sound_length.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/tamrel/media/lipsync.h"
#include "platform/byte_reader.h"

namespace tamrel {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kOggPageHeaderBytes = 27;
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
constexpr int kDefaultLipsyncRate = 44100;

bool starts_with(std::span<const std::uint8_t> bytes, const char* tag) {
    const std::size_t size = std::strlen(tag);
    return bytes.size() >= size && std::memcmp(bytes.data(), tag, size) == 0;
}

// Units of `count` at `per_second` as milliseconds; nothing for a rate of 0.
std::optional<double> to_ms(std::uint64_t count, std::uint64_t per_second) {
    if (per_second == 0) return std::nullopt;
    return static_cast<double>(count) * 1000.0 / static_cast<double>(per_second);
}

// An Ogg page: "OggS" version:u8 flags:u8 granule:u64 serial:u32 sequence:u32 crc:u32 segments:u8
// lacing[segments], then the packet bytes. A Vorbis stream's first packet is its identification header:
// 0x01 "vorbis" version:u32 channels:u8 rate:u32 ... The last page that ends a packet of the same stream
// carries the stream's length in samples as its granule position.
std::optional<double> ogg_vorbis_ms(std::span<const std::uint8_t> bytes) {
    velkoran::ByteReader first(bytes);
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::uint64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint8_t segments = 0;
    first.skip(4);
    first.read_u8(version);
    first.read_u8(flags);
    first.read_u64(granule);
    first.read_u32(serial);
    first.skip(8);
    first.read_u8(segments);
    first.skip(segments);
    const auto packet = first.read_bytes(16);
    if (first.failed() || version != 0 || (*packet)[0] != 1 ||
        std::memcmp(packet->data() + 1, "vorbis", 6) != 0)
        return std::nullopt;
    const std::uint32_t rate = velkoran::load_le32(packet->data() + 12);

    for (std::size_t at = bytes.size() - kOggPageHeaderBytes + 1; at-- > 0;) {
        const std::uint8_t* page = bytes.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) continue;
        const std::uint64_t last = velkoran::load_le64(page + 6);
        if (last == kNoGranule || velkoran::load_le32(page + 14) != serial) continue;
        return to_ms(last, rate);
    }
    return std::nullopt;
}

// "RIFF" size:u32 "WAVE", then chunks: id[4] size:u32 data[size], unpadded (as the sound manager walks
// them) or with a pad byte after an odd size. "fmt ": tag:u16 channels:u16 rate:u32 bytes_per_second:u32
// block_align:u16 bits:u16. The "data" chunk's size is cut at the end of the file: PCM lasts its whole blocks
// at the rate, an Ogg stream inside it its own length, anything else its size at the header's bytes per
// second.
std::optional<double> riff_wave_ms(std::span<const std::uint8_t> bytes, bool padded) {
    velkoran::ByteReader reader(bytes);
    reader.seek(12);
    bool have_format = false;
    std::uint16_t tag = 0;
    std::uint32_t rate = 0;
    std::uint32_t bytes_per_second = 0;
    std::uint16_t block_align = 0;
    while (reader.has(8)) {
        const auto id = *reader.read_bytes(4);
        const std::uint32_t size = *reader.u32();
        const std::size_t data_at = reader.position();
        const std::size_t size_in_file = std::min<std::size_t>(size, reader.remaining());
        if (std::memcmp(id.data(), "fmt ", 4) == 0 && size_in_file >= 16) {
            velkoran::ByteReader format(bytes.subspan(data_at, 16));
            tag = *format.u16();
            format.skip(2);
            rate = *format.u32();
            bytes_per_second = *format.u32();
            block_align = *format.u16();
            have_format = true;
        } else if (std::memcmp(id.data(), "data", 4) == 0) {
            const std::span<const std::uint8_t> data = bytes.subspan(data_at, size_in_file);
            if (starts_with(data, "OggS")) return ogg_vorbis_ms(data);
            if (!have_format) return std::nullopt;
            if (tag == kFormatPcm || tag == kFormatFloat || tag == kFormatExtensible) {
                if (block_align == 0) return std::nullopt;
                return to_ms(size_in_file / block_align, rate);
            }
            return to_ms(size_in_file, bytes_per_second);
        }
        const std::uint64_t step = std::uint64_t{size} + (padded ? size % 2 : 0);
        if (step > reader.remaining()) return std::nullopt;
        reader.skip(static_cast<std::size_t>(step));
    }
    return std::nullopt;
}

std::uint32_t load_be32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           bytes[3];
}

// An MPEG audio frame's header (layers I to III, MPEG 1, 2 and 2.5): sync:11 version:2 layer:2
// protection:1 | bitrate:4 rate:2 padding:1 private:1 | mode:2 ...
struct MpegFrame {
    std::uint32_t bitrate = 0;  // bits a second
    std::uint32_t rate = 0;
    std::uint32_t samples = 0;      // samples a frame
    std::size_t side_info_end = 0;  // where a Layer III frame's data starts, from the frame's start
};

std::optional<MpegFrame> mpeg_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (bytes[1] >> 3) & 3;      // 0: 2.5, 1: none, 2: 2, 3: 1
    const int layer = 4 - ((bytes[1] >> 1) & 3);  // 4: none
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 3;
    // Free-format frames tell no rate: their length cannot be known from the header.
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return std::nullopt;
    static constexpr std::uint16_t kKbits[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, II and III
    };
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    MpegFrame frame;
    frame.bitrate = std::uint32_t{kKbits[table][bitrate_index]} * 1000;
    frame.rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    frame.samples = layer == 1 ? 384 : layer == 2 || mpeg1 ? 1152 : 576;
    const bool mono = (bytes[3] >> 6) == 3;
    frame.side_info_end = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    return frame;
}

// An MP3 file: an optional ID3v2 tag ("ID3" version:u16 flags:u8 size:4 syncsafe bytes, a footer of 10
// bytes more when flag 0x10 is set), then frames. The first frame may be a "Xing" or "Info" header
// (after the side information: tag[4] flags:u32be frames:u32be when flag 1 is set) or a "VBRI" one (32
// bytes after the frame's header: tag[4] version:u16 delay:u16 quality:u16 bytes:u32be frames:u32be)
// counting the frames; else the stream is taken as of the first frame's bit rate throughout.
std::optional<double> mp3_ms(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    if (starts_with(bytes, "ID3")) {
        if (bytes.size() < 10) return std::nullopt;
        std::uint32_t tag = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            if ((bytes[i] & 0x80) != 0) return std::nullopt;
            tag = tag << 7 | bytes[i];
        }
        at = 10 + std::size_t{tag} + ((bytes[5] & 0x10) != 0 ? 10 : 0);
        if (at >= bytes.size()) return std::nullopt;
    }
    const std::span<const std::uint8_t> frames = bytes.subspan(at);
    const std::optional<MpegFrame> first = mpeg_frame(frames);
    if (!first) return std::nullopt;
    const auto tagged = [&](std::size_t offset, const char* tag, const char* other) {
        return offset + 4 <= frames.size() && (std::memcmp(frames.data() + offset, tag, 4) == 0 ||
                                               std::memcmp(frames.data() + offset, other, 4) == 0);
    };
    std::uint32_t count = 0;
    const std::size_t xing = first->side_info_end;
    if (tagged(xing, "Xing", "Info") && xing + 12 <= frames.size() &&
        (load_be32(frames.data() + xing + 4) & 1) != 0) {
        count = load_be32(frames.data() + xing + 8);
    } else if (tagged(36, "VBRI", "VBRI") && 36 + 18 <= frames.size()) {
        count = load_be32(frames.data() + 36 + 14);
    }
    if (count > 0) return to_ms(std::uint64_t{count} * first->samples, first->rate);
    return to_ms(std::uint64_t{frames.size()} * 8, first->bitrate);
}

}  // namespace

std::optional<std::int32_t> sound_length_ms(std::span<const std::uint8_t> audio,
                                            std::span<const std::uint8_t> levels, int lipsync_rate) {
    std::optional<double> ms;
    if (audio.size() > 11 && starts_with(audio, "RIFF") && std::memcmp(audio.data() + 8, "WAVE", 4) == 0) {
        // Chunks are walked as the sound manager walks them, else padded to even sizes as RIFF has them.
        ms = riff_wave_ms(audio, false);
        if (!ms) ms = riff_wave_ms(audio, true);
    } else if (audio.size() >= kOggPageHeaderBytes && starts_with(audio, "OggS")) {
        ms = ogg_vorbis_ms(audio);
    } else {
        ms = mp3_ms(audio);
    }
    if (!ms && !levels.empty()) {
        const int rate = lipsync_rate > 0 ? lipsync_rate : kDefaultLipsyncRate;
        ms = to_ms(std::uint64_t{levels.size()} * 4 * kLipsyncSamplesPerLevel,
                   static_cast<std::uint64_t>(rate));
    }
    if (!ms) return std::nullopt;
    const std::uint64_t file_bytes = std::uint64_t{audio.size()} + levels.size();
    const double longest = std::min(static_cast<double>(file_bytes) * 1000.0 / kSlowestBytesPerSecond,
                                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(std::clamp(std::ceil(*ms), 0.0, longest));
}

}  // namespace tamrel
