#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Writer of the second family's RES files: one 8000-byte scene directory (500 entries of 16 bytes: u32
// offset, u32 size, u32 position with x low and y high, u8 kind, int8 layer, 2 unused bytes; size 0 ends
// it) per scene, then the resources' bytes. A scene file holds one directory at 0; a chapter file of the
// first game holds scene s's directory at (s - 1) x 8000.
namespace velkoran::test {

struct ResEntry {
    std::vector<std::uint8_t> bytes;
    std::uint8_t kind = 0;
    std::int8_t layer = -1;
    std::int16_t x = 0;
    std::int16_t y = 0;
    // Written in place of the real offset or size, for directories that lie.
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
};

inline ResEntry res_entry(std::vector<std::uint8_t> bytes, std::uint8_t kind, std::int8_t layer = -1,
                          std::int16_t x = 0, std::int16_t y = 0) {
    ResEntry entry;
    entry.bytes = std::move(bytes);
    entry.kind = kind;
    entry.layer = layer;
    entry.x = x;
    entry.y = y;
    return entry;
}

// A RES file of one directory per scene (scene s's directory at (s - 1) x 8000), the bytes of every
// resource after the last directory. At most 500 entries per scene; an entry written with size 0 ends its
// directory for the reader.
std::vector<std::uint8_t> write_res_file(const std::vector<std::vector<ResEntry>>& scenes);
// A scene file: one directory.
inline std::vector<std::uint8_t> write_scene_res(const std::vector<ResEntry>& entries) {
    return write_res_file({entries});
}

// Raw 16-bit mono PCM, little-endian: `frames` samples of a tone (the bytes of a sound resource, kind 6,
// or of a SOUNDS.RES entry).
std::vector<std::uint8_t> pcm_tone(std::size_t frames, double frequency_hz, double amplitude = 0.5,
                                   int sample_rate = 22050);

}  // namespace velkoran::test
