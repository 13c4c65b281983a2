/*
 * Builds the lip-sync trailer of a sound. pack_lipsync_levels packs two-bit levels four to a byte,
 * and append_lipsync_trailer appends those bytes, a 16-bit little-endian count and the FF FE
 * marker.
 */
#include "format_writers/lipsync_trailer_writer.h"

namespace velkoran::test {

std::vector<std::uint8_t> pack_lipsync_levels(std::span<const int> levels) {
    // Rounded up: 5 levels need 2 bytes, and no levels give no bytes.
    std::vector<std::uint8_t> bytes((levels.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Only the low two bits are kept: levels {1, 2, 3, 0, 1} give bytes 57 (1 + 2<<2 + 3<<4)
        // and 1.
        bytes[i / 4] = static_cast<std::uint8_t>(bytes[i / 4] | ((levels[i] & 3) << (2 * (i % 4))));
    }
    return bytes;
}

void append_lipsync_trailer(std::vector<std::uint8_t>& sound, std::span<const std::uint8_t> level_bytes,
                            int declared_count) {
    sound.insert(sound.end(), level_bytes.begin(), level_bytes.end());
    // A negative declared_count writes the number of level bytes; any count is cut to its low 16
    // bits.
    const auto count = static_cast<std::uint16_t>(declared_count >= 0 ? declared_count
                                                                      : static_cast<int>(level_bytes.size()));
    sound.push_back(static_cast<std::uint8_t>(count));
    sound.push_back(static_cast<std::uint8_t>(count >> 8));
    sound.push_back(0xFF);
    sound.push_back(0xFE);
}

}  // namespace velkoran::test
