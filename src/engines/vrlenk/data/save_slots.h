#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/vrlenk/data/save_state.h"
#include "platform/file_system.h"

// The second family's save slots: one file per slot in the game folder, named after the game's save file
// ("VRLENK.SA0", "VRLENK2.SA0") with its last character replaced by the slot digit, slots 0 to 6. Each file
// is one record of 22771 bytes, little-endian:
//
//   offset  size   content
//        0    64   the name given at save time (the game's 8-bit text), at most 63 bytes, NUL, zeros
//       64     4   int32 frame counter
//       68     4   int32 volume level
//       72     4   u32: bits 0-1 the scene state, bit 31 the panel flag, the rest 0
//       76 22695   the saved game from its chapter field on (its offsets 16 to 22710)
namespace vrlenk {

inline constexpr std::size_t kSaveRecordBytes = 22771;
inline constexpr std::size_t kSaveNameBytes = 64;
inline constexpr int kSaveSlotCount = 7;
// Where SaveState offset 16 and on sit in the record.
inline constexpr std::size_t kSaveRecordStateShift = 60;

// The record of a saved game under the name (cut to 63 bytes, or at its first NUL).
std::vector<std::uint8_t> PackSaveRecord(const SaveState& state, std::string_view name);
// Whether a record's name field holds text the game writes: no control byte before its NUL (or its 63rd
// byte). Names are typed in the game's own code page, which has no control characters.
bool IsSaveName(std::span<const std::uint8_t> field);
// The saved game of a record; none for fewer than 22771 bytes (bytes past them are not read) or a name
// that is no text (a damaged file, or none the game wrote).
std::optional<SaveState> UnpackSaveRecord(std::span<const std::uint8_t> record);

// The name a slot without a file shows: "Пустая строка" in code page 866.
std::string_view EmptySlotName();
// The name a slot shows whose file holds no whole record or no text for its name: "Запись повреждена" in
// code page 866.
std::string_view DamagedSlotName();

class SaveSlots {
  public:
    // Fills a zeroed saved game from the engine.
    using SaveHook = std::function<void(SaveState&)>;
    // Applies a saved game; answers non-zero on success.
    using LoadHook = std::function<int(const SaveState&)>;

    // An empty game folder means none: nothing is then read or written. Every name starts as the empty-slot
    // name.
    SaveSlots(velkoran::FileSystem& files, std::filesystem::path game_dir, std::string save_name,
              SaveHook save_hook = {}, LoadHook load_hook = {});

    // The save file's name with its last character replaced by '0' + slot; empty for a slot outside 0-6 or
    // an empty save name.
    std::string SlotFileName(int slot) const;
    // The slot's file in the game folder, found whatever its letter case; empty when there is no folder or
    // no file name.
    std::filesystem::path SlotPath(int slot) const;

    // Re-reads the names of slots 0 to 6: the first 64 bytes of each file (byte 63 made 0); the empty-slot
    // name for a missing or empty file, or for one that is not read (a FIFO, a device, a link out of the
    // folder: the reader's log line names it), the damaged-slot name for one shorter than a record or whose
    // name is no text.
    void RefreshNames();
    // The name of slot 0 to 6 up to its NUL; empty for any other slot.
    std::string SlotName(int slot) const;

    // Lets the save hook fill a saved game and writes it as the slot's file, replacing the old one only
    // once the new one is whole (a failed write keeps it). False without a folder, a save hook or a file
    // name, or when the write fails.
    bool Write(int slot, std::string_view name);
    // The load hook's answer for the slot's saved game; 0 without a folder or a load hook, or when the file
    // cannot be read or holds fewer than 22771 bytes.
    int Read(int slot);
    // The slot's saved game, without applying it (what Read would pass to the load hook).
    std::optional<SaveState> ReadState(int slot);

  private:
    velkoran::FileSystem& files_;
    std::filesystem::path game_dir_;
    std::string save_name_;
    SaveHook save_hook_;
    LoadHook load_hook_;
    std::array<std::array<char, kSaveNameBytes>, kSaveSlotCount> names_{};
};

}  // namespace vrlenk
