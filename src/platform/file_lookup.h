#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/stream.h"

// Finding a game's files whatever the letter case of their names. The games were made for a file system
// that ignores case, and their data names files in whatever case the authors typed; on Linux the copy of a
// game may hold "Sounds.res" where the game asks for "SOUNDS.RES".
namespace velkoran {

// A name from game data or scripts with '/' for each '\\': the games were made on Windows, where both
// separate folders, and their scripts write "Saves\\slot1.sav".
std::string with_folder_separators(std::string_view name);

// `game_dir` joined with a relative name from game data or scripts, '\\' separating folders as '/'
// does. A name with a '\\' whose file is missing there, but which names a regular file of the folder
// spelled as it stands (one name with a '\\' in it, as earlier builds wrote saves), gives that file for
// reading. Absolute names and names with a ".."
// component ('/' and '\\' both count as separators) are refused with a log line: the result is empty. So
// is a name that a link in the folder (the folder shipped it) takes outside, judged as the program's
// writes into the folder judge it (GameFolder): for the game, that file is not there. The folder itself
// may be reached through links. For a name to be written through GameFolder (`for_write`) the links are
// left to it: it judges them at the write itself.
std::filesystem::path path_in_game_dir(const std::filesystem::path& game_dir, std::string_view name,
                                       bool for_write = false);

// Where a file of `folder` is, whatever the letter case of its name: `name` is relative to the folder,
// '/' and '\' both separate its components. The exact path when it exists; else, component by component,
// the entry that matches without regard to ASCII case (the smallest name in byte order when several do);
// else the exact path, where a new file would be made. Names that are absolute or climb out with ".."
// give none, without a log line: a name never leads outside the folder.
std::optional<std::filesystem::path> game_file_path(FileSystem& fs, const std::filesystem::path& folder,
                                                    std::string_view name);

// A non-empty regular file of `game_dir` for a relative name from game data or scripts, found as
// game_file_path finds it; none (with a log line for a name that would leave the folder, also through a
// link, as path_in_game_dir says) when there is no such file.
std::optional<std::filesystem::path> find_loose_file(FileSystem& fs, const std::filesystem::path& game_dir,
                                                     std::string_view name);
// The same on the disk.
std::optional<std::filesystem::path> find_loose_file(const std::filesystem::path& game_dir,
                                                     std::string_view name);

// The path with its last component spelled as in its folder (game_file_path); the path unchanged when no
// spelling of it exists, so that the caller's open fails on the name it asked for.
std::filesystem::path resolve_any_case(FileSystem& fs, const std::filesystem::path& path);

// Opens the path as given, else the file `resolve_any_case` finds; null when neither opens.
std::unique_ptr<ReadStream> open_read_any_case(FileSystem& fs, const std::filesystem::path& path);

}  // namespace velkoran
