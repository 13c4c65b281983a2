/*
 * Looks a game-folder name up on the real disk by passing it to velkoran::game_file_path with a
 * fresh StdFileSystem.
 */
#include "engines/vrlenk/data/game_file_lookup.h"

#include "platform/file_lookup.h"
#include "platform/file_system.h"

namespace vrlenk {

std::optional<std::filesystem::path> GameFilePath(const std::filesystem::path& folder,
                                                  std::string_view name) {
    velkoran::StdFileSystem disk;
    return velkoran::game_file_path(disk, folder, name);
}

}  // namespace vrlenk
