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
