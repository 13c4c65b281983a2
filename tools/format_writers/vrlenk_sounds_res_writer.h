#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Writer of the second family's SOUNDS.RES: a 16000-byte index of 2000 entries (u32 offset, u32 size,
// offsets counted from byte 16000), then the sounds' bytes in index order. Entries 0-3 are the sound
// groups; chapter c, scene s has its ambient sounds at 160 x (c - 1) + 8 x s + 92 and the seven after.
namespace velkoran::test {

struct SoundsResEntry {
    std::vector<std::uint8_t> bytes;
    // Written in place of the real offset or size, for indexes that lie.
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
};

inline SoundsResEntry sounds_entry(std::vector<std::uint8_t> bytes) {
    SoundsResEntry entry;
    entry.bytes = std::move(bytes);
    return entry;
}

std::vector<std::uint8_t> write_sounds_res(const std::map<int, SoundsResEntry>& entries);

// The index of ambient sound j of chapter c, scene s.
inline int ambient_sound_index(int chapter, int scene, int j) {
    return 160 * (chapter - 1) + 8 * scene + 92 + j;
}

}  // namespace velkoran::test
