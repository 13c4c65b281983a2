#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vrlenk {

// Where a file of the game folder is, whatever the letter case of its name on disk: the games were made
// for a file system that ignores case, and copies of them come in every spelling. `name` is relative to
// `folder`; '/' and '\' both separate its components. The exact path when it exists; else, component by
// component, the entry whose name matches without regard to ASCII case (the first in byte order when
// several do); else the exact path, where a new file would be made. Names that are absolute or climb out
// with ".." give none: a name never leads outside the folder. On the disk; readers that take a file system
// use velkoran::game_file_path and velkoran::open_read_any_case.
std::optional<std::filesystem::path> GameFilePath(const std::filesystem::path& folder, std::string_view name);

}  // namespace vrlenk
