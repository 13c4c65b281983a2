#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "engines/tamrel/resources/save_format_error.h"
#include "engines/tamrel/world/world_reset.h"
#include "platform/game_folder.h"
#include "platform/stream.h"

// A saved game of the first family: one file with no magic and no version, laid out by the canvas size
// and the profile's format bytes, so only a game of the same profile reads it back.
//
//   thumbnail (T bytes) | persistent sprites and toolbars | active toolbar | surface | primary hero
//   (text[20]) | heroes and their links | script globals | levels | current scene (text[256]) | music
namespace tamrel {

class SceneObjectBase;
struct LevelRecord;

// Writes the whole file. Failures of the stream stay in its state; false when the scripts' variables
// could not be had from their host (the file lacks them then, and is no save to keep).
bool write_save_game(velkoran::WriteStream& out, const SaveContext& context);

// Reads a saved game into the running world. The file is first read into a scratch world of its own,
// whose saved level is resumed there (pictures, mask, heroes placed; no script runs); only when that
// found no damage and a game the player can go on with is the running world reset and the file read into
// it. Damage throws SaveFormatError with the running world untouched: a file that ends early or has bytes
// after its end, a count or length that does not fit in the bytes left or is negative, an unknown or
// mismatched tag, a damaged or cut globals block, a scale or focus that is not a finite number, a current
// scene that is none of the file's levels, a level picture or mask that cannot be loaded, a hero of the
// scene without a picture or off its floor, a primary hero who is not there. Needs the registry, heroes,
// scene host, resources and configuration of the context; the script host may be null.
void read_save_game(velkoran::ReadStream& in, const SaveContext& context);

// Writes the file `name` of the game folder (through GameFolder: a name that leads out of the folder
// through a link is refused) to a temporary file beside it, which takes its place only when every byte
// was written, so a failed save leaves the previous file as it was. Failed when the file could not be
// made, written or put in place (the folder must exist), or when the save there is one the player made
// read-only or another user's (GameFolder::Owner::player). Failed too, with `state_missing` set, when the
// game's state could not all be had (the scripts' variables): nothing is written then.
velkoran::GameFolder::Outcome save_game_file(const velkoran::GameFolder& folder, std::string_view name,
                                             const SaveContext& context, bool* state_missing = nullptr);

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
