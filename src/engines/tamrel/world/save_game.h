#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "engines/tamrel/resources/save_format_error.h"
#include "engines/tamrel/world/world_reset.h"
#include "platform/stream.h"

// A saved game of the first family: one file with no magic and no version, laid out by the canvas size
// and the profile's format bytes, so only a game of the same profile reads it back.
//
//   thumbnail (T bytes) | persistent sprites and toolbars | active toolbar | surface | primary hero
//   (text[20]) | heroes and their links | script globals | levels | current scene (text[256]) | music
namespace tamrel {

class SceneObjectBase;
struct LevelRecord;

// Writes the whole file. Failures stay in the stream's state.
void write_save_game(velkoran::WriteStream& out, const SaveContext& context);

// Reads a saved game into the running world. The file is first read into a staging copy that touches
// nothing of the world; only when that read found no damage is the world reset and the file read into
// it. A count or length that does not fit in the bytes left, an unknown or mismatched tag or a damaged
// globals block throws SaveFormatError with the world untouched. A file that merely ends early loads,
// the values it lacks reading as 0. Needs the registry, heroes, scene host, resources and configuration
// of the context; the script host may be null.
void read_save_game(velkoran::ReadStream& in, const SaveContext& context);

// Writes to a temporary file beside `path` and renames it over `path` only when every byte was written,
// so a failed save leaves the previous file as it was. False when the file could not be made, written
// or renamed (the folder must exist).
bool save_game_file(const std::filesystem::path& path, const SaveContext& context);

// False when the file cannot be opened (nothing changes) or a hard read error happened; SaveFormatError
// and allocation failures pass through.
bool load_game_file(const std::filesystem::path& path, const SaveContext& context);

// One level: its files, focus, camera (and the profile's extra value), its objects, animations and
// portals. The level's objects are the registry's objects whose level is this record.
void write_level_record(velkoran::WriteStream& out, const LevelRecord& level, const SceneRegistry& registry,
                        const HeroScene& heroes);
// Reads a level into a new record, its objects added to the registry as that level's and its module
// loaded when the script host is running.
std::unique_ptr<LevelRecord> read_level_record(velkoran::ReadStream& in, const SaveContext& context);

// The object's kind tag, then its body.
void write_object(velkoran::WriteStream& out, const SceneObjectBase& object);
// A new sprite, fixed sprite, rectangle or polygon hotspot read from its tag and body; any other tag
// throws SaveFormatError.
std::unique_ptr<SceneObjectBase> load_object(velkoran::ReadStream& in);

}  // namespace tamrel
