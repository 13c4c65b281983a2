#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engines/vrlenk/data/scene_record.h"
#include "platform/file_system.h"
#include "platform/stream.h"

// "SOUNDS.RES", the archive of the second family's non-speech sounds (raw PCM, 16-bit signed mono
// 22050 Hz). Little-endian:
//
//   offset  size   content
//        0 16000   index: 2000 entries of u32 offset, u32 size
//    16000  rest   sound data; an entry's bytes start at 16000 + offset
//
// Entries 0-3 are the four sound groups; chapter c, scene s has its eight ambient sounds at entries
// 160 x (c - 1) + 8 x s + 92 and the seven after it. An entry of 2 bytes or fewer is empty.
namespace vrlenk {

inline constexpr std::size_t kSoundIndexEntries = 2000;
inline constexpr std::uint64_t kSoundIndexBytes = 8 * kSoundIndexEntries;
inline constexpr std::size_t kSoundGroupCount = 4;
// The largest entry read: six minutes of the archive's sound, far above any real one. Every entry of the
// index may name the same stretch of a large file: without the bound, the four groups and a scene's eight
// ambient sounds could ask for gigabytes each.
inline constexpr std::uint32_t kSoundEntryBytes = 16u << 20;

struct SoundIndexEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    bool Empty() const { return size <= 2; }
};

// Index of ambient sound j (0-7) of chapter c, scene s, computed in 64 bits: crafted numbers give indexes
// outside the index, never a wrapped one that lands inside it.
std::int64_t AmbientSoundEntry(int chapter, int scene, int j);

// The open archive: its stream stays open for the whole game.
class SoundArchive {
  public:
    explicit SoundArchive(velkoran::FileSystem& fs) : fs_(fs) {}

    // Closes what was open, then opens the file (found whatever the letter case of its name) and reads
    // the index. False, with the stream closed, when either fails.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return stream_ != nullptr; }
    const std::vector<SoundIndexEntry>& Index() const { return index_; }

    // The bytes of entry i; empty when i is outside the index, the entry is empty, no archive is open, the
    // entry does not lie wholly inside the file or holds more than kSoundEntryBytes.
    std::vector<std::uint8_t> ReadEntry(int i);

  private:
    velkoran::FileSystem& fs_;
    std::unique_ptr<velkoran::ReadStream> stream_;
    std::vector<SoundIndexEntry> index_;
};

// Fills the record's eight ambient sounds of (chapter, scene) from the archive at `path`, opened for
// this call. False when the archive cannot be opened or read, or an entry does not lie wholly inside the
// file or holds more than kSoundEntryBytes (that slot stays empty); slots whose entries lie outside the
// index or are empty stay empty.
bool LoadSceneSounds(velkoran::FileSystem& fs, const std::filesystem::path& path, int chapter, int scene,
                     SceneRecord& record);

}  // namespace vrlenk
