#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/scene_record.h"
#include "platform/file_system.h"
#include "platform/stream.h"

// Loading a scene's three inputs from the game folder: its resource directory inside a RES file, its
// eight ambient sounds inside SOUNDS.RES and its quest file. Every file is found whatever the letter case
// of its name (the exact name first). A scene load that fails says which file and step in one "[warn]"
// line of the engine log; the lower steps answer a plain false.
//
// RES scene directory: 8000 bytes at the directory offset, 500 entries of 16 bytes, little-endian:
//
//   offset  size   field
//        0     4   u32 absolute file offset of the resource's bytes
//        4     4   u32 size; 0 ends the directory
//        8     4   position: x in the low 16 bits, y in the high 16 bits (int16 each)
//       12     1   u8 kind (bits 0-2 type, bit 5 not preloaded)
//       13     1   int8 layer
//       14     2   not read
//
// A chapter file of the first game ("SC<chapter>_.RES") is a run of such directories, one per scene at
// (scene - 1) x 8000; a scene file ("SC<chapter>_<scene>.RES") has its directory at 0.
namespace vrlenk {

inline constexpr std::size_t kResourceDirectoryEntries = 500;
inline constexpr std::size_t kResourceEntryBytes = 16;
inline constexpr std::uint64_t kResourceDirectoryBytes = kResourceDirectoryEntries * kResourceEntryBytes;

// Empties the record, then loads, in this order: the ambient sounds from game folder / "SOUNDS.RES",
// the directory of the catalogue entry (its file joined to the game folder, at its offset), the
// preloaded resources (converted for `depth`), and the quest file game folder / "SC<chapter>_<scene>.QST".
// Stops with false (and a log line) at the first step that fails; `problem`, when given, then says which
// step and file for a player to read ("scene 1_2: quest file not opened: SC1_2.QST"). The engine passes
// depth 16.
bool LoadSceneFiles(velkoran::FileSystem& fs, const std::filesystem::path& game_dir,
                    const SceneCatalogRef& entry, int chapter, int scene, int depth, SceneRecord& record,
                    std::string* problem = nullptr);

// What is wrong with a loaded picture resource (an animation or a still), one line each: too short for
// its palette, an animation without its end word, frames whose rows do not fit them (RleSpriteProblem).
// Sounds and resources whose bytes are not loaded give nothing.
std::vector<std::string> PictureResourceProblems(const SceneResource& resource);
// Those of every resource of the record, each line starting "resource N: ".
std::vector<std::string> SceneResourceProblems(const SceneRecord& record);

// Replaces the record's resources with the directory's entries before the first of size 0 (at most
// 500), bytes empty and not loaded. False, with no entries, when the 8000 bytes are not all there.
bool ReadResourceDirectory(velkoran::ReadStream& stream, std::uint64_t offset, SceneRecord& record);

// What a scene's preloaded resources may hold in all, far above any real scene's. The directory's entries
// may name the same bytes over and over: 500 entries over one large stretch of a RES file would otherwise
// ask for hundreds of gigabytes.
inline constexpr std::uint64_t kSceneResourceBytes = std::uint64_t{512} << 20;

// The bytes the resources not streamed and not loaded yet claim together, of those that lie wholly inside
// the first `file_size` bytes (any other fails the load anyway).
std::uint64_t PreloadedBytes(const SceneRecord& record, std::uint64_t file_size);

// Reads every resource that is neither streamed (kind bit 0x20) nor loaded yet. At depth 16 the palettes
// of types 1 and 3 (the first 256 words, or size / 2 of a resource of 513 bytes or fewer) and the pixels
// of type 4 sprites are converted from RGB555 to RGB565. False, with nothing read, when those inside the
// file claim more than `budget` bytes together; false at the first resource that does not lie wholly inside
// the file or does not read whole (those before it stay loaded).
bool LoadSceneResources(velkoran::ReadStream& stream, int depth, SceneRecord& record,
                        std::uint64_t budget = kSceneResourceBytes);

}  // namespace vrlenk
