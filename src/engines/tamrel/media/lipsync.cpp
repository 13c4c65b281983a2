/*
 * Reads the level trailer at the end of a sound file, maps a playback time to one of its 2-bit
 * levels, and turns the sound manager's current level into a mouth frame. The mouth frame depends
 * on one process-wide counter that only level 1 advances; any other level, and the test hook, put
 * it back to 0.
 */
#include "engines/tamrel/media/lipsync.h"

#include "engines/tamrel/media/sound_manager.h"
#include "platform/byte_reader.h"

namespace tamrel {

namespace {

std::int32_t g_mouth_counter = 0;

}  // namespace

// The file ends with the level bytes, then their count as a little-endian word, then the marker. A
// count that does not fit before the last four bytes yields nothing.
std::vector<std::uint8_t> read_lipsync_trailer(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length <= 3) return {};
    if (velkoran::load_le16(bytes + length - 2) != kLipsyncTrailerMarker) return {};
    const std::size_t count = velkoran::load_le16(bytes + length - 4);
    if (count == 0 || length < count + 4) return {};
    const std::uint8_t* first = bytes + length - 4 - count;
    return std::vector<std::uint8_t>(first, first + count);
}

// A level spans 512 samples. At 44100 Hz, 1000 ms is index 86, which is byte 21, bits 4 and 5 (86
// & 3 is 2).
int lipsync_level_at(const std::vector<std::uint8_t>& levels, int time_ms, int sample_rate) {
    if (time_ms < 0) return 0;
    const double ms_per_level = sample_rate > 0 ? 512000.0 / sample_rate : 512000.0 / 44100.0;
    const double index_value = static_cast<double>(time_ms) / ms_per_level;
    if (!(index_value < static_cast<double>(levels.size()) * 4.0)) return 0;
    const auto index = static_cast<std::int64_t>(index_value);
    if (index < 0) return 0;
    const auto byte_index = static_cast<std::size_t>(index >> 2);
    if (byte_index >= levels.size()) return 0;
    return (levels[byte_index] >> (2 * (index & 3))) & 3;
}

int lipsync_mouth_frame() {
    return lipsync_mouth_frame(SoundManager::instance());
}

// Level 1 cycles the counter through 0, 1, 2, 3 and gives frames 2, 1, 1, 2, so the frames come in
// pairs. Level 2 gives frame 3, and any other level gives frame 1.
int lipsync_mouth_frame(SoundManager& sounds) {
    const int level = sounds.lipsync_level();
    if (level == 2) {
        g_mouth_counter = 0;
        return 3;
    }
    if (level != 1) {
        g_mouth_counter = 0;
        return 1;
    }
    const std::int32_t before = g_mouth_counter;
    if (before == 0) {
        g_mouth_counter = 1;
        return 2;
    }
    if (before == 1 || before == 2) {
        g_mouth_counter = before + 1;
        return 1;
    }
    g_mouth_counter = 0;
    return 2;
}

void reset_lipsync_mouth_for_testing() {
    g_mouth_counter = 0;
}

}  // namespace tamrel
