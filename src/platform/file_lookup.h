#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "platform/stream.h"

// Finding a game's files whatever the letter case of their names. The games were made for a file system
// that ignores case, and their data names files in whatever case the authors typed; on Linux the copy of a
// game may hold "Sounds.res" where the game asks for "SOUNDS.RES".
namespace velkoran {

// `game_dir` joined with a relative name from game data or scripts. Absolute names and names with a ".."
// component ('/' and '\\' both count as separators) are refused with a log line: the result is empty.
std::filesystem::path path_in_game_dir(const std::filesystem::path& game_dir, std::string_view name);

// A non-empty regular file of `game_dir` for a relative name: the name joined to the folder as it is,
// else with '\' and '/' both taken as separators and each component matched without regard to ASCII
// case (the exact spelling of a component first, then the first entry in listing order that matches).
// Names that are absolute or climb out with ".." are refused. None when no such file is found.
std::optional<std::filesystem::path> find_loose_file(FileSystem& fs, const std::filesystem::path& game_dir,
                                                     std::string_view name);
// The same on the disk.
std::optional<std::filesystem::path> find_loose_file(const std::filesystem::path& game_dir,
                                                     std::string_view name);

// The path itself when it names a non-empty regular file, else the file of its folder whose name matches
// its last component without regard to ASCII case; the path unchanged when neither exists, so that the
// caller's open fails on the name it asked for.
std::filesystem::path resolve_any_case(FileSystem& fs, const std::filesystem::path& path);

// Opens the path as given, else the file `resolve_any_case` finds; null when neither opens.
std::unique_ptr<ReadStream> open_read_any_case(FileSystem& fs, const std::filesystem::path& path);

}  // namespace velkoran
