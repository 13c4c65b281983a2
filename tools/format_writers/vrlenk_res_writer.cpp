/*
 * Builds a RES file by reserving one zero-filled 8000-byte directory per scene up front, then
 * appending each entry's bytes to the end of the buffer as its directory record is filled. An
 * entry's default offset is therefore the buffer's length just before its own bytes go in.
 * pcm_tone makes sample bytes that such entries can carry.
 */
#include "format_writers/vrlenk_res_writer.h"

#include <cmath>
#include <numbers>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

constexpr std::size_t kDirectoryBytes = 8000;
constexpr std::size_t kEntryBytes = 16;

}  // namespace

std::vector<std::uint8_t> write_res_file(const std::vector<std::vector<ResEntry>>& scenes) {
    std::vector<std::uint8_t> out(kDirectoryBytes * scenes.size(), 0);
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        // 8000 / 16 = 500 records per scene. Entries past that are dropped, and their bytes are
        // not appended either.
        for (std::size_t i = 0; i < scenes[s].size() && i < kDirectoryBytes / kEntryBytes; ++i) {
            const ResEntry& entry = scenes[s][i];
            const std::size_t at = s * kDirectoryBytes + i * kEntryBytes;
            // Offsets count from the start of the file: with two scenes, the first entry's bytes
            // start at 16000.
            set_le32(out, at, entry.offset.value_or(static_cast<std::uint32_t>(out.size())));
            set_le32(out, at + 4, entry.size.value_or(static_cast<std::uint32_t>(entry.bytes.size())));
            // x fills the low 16 bits and y the high 16, each as its 16-bit pattern: x = -1, y = 2
            // gives 0x0002FFFF.
            set_le32(out, at + 8,
                     static_cast<std::uint16_t>(entry.x) |
                         (std::uint32_t{static_cast<std::uint16_t>(entry.y)} << 16));
            out[at + 12] = entry.kind;
            out[at + 13] = static_cast<std::uint8_t>(entry.layer);
            out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return out;
}

std::vector<std::uint8_t> pcm_tone(std::size_t frames, double frequency_hz, double amplitude,
                                   int sample_rate) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // sample i is amplitude x sin(2 pi f i / rate). At 22050 Hz, a 441 Hz tone repeats every
        // 50 samples.
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) /
                                              sample_rate);
        // Scaling by 32767 and rounding: amplitude 0.5 peaks at lround(16383.5) = 16384.
        const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
        // Low byte first, then high byte, as little-endian PCM needs.
        out.push_back(static_cast<std::uint8_t>(sample));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
    }
    return out;
}

}  // namespace velkoran::test
