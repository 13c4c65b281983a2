/*
 * Finds the folders for the program's private files from the executable's path. The relative
 * install location can be replaced at build time with VELKORAN_PRIVATE_FROM_GAMES.
 */
#include "platform/install_layout.h"

#include "platform/system_backend.h"

#ifndef VELKORAN_PRIVATE_FROM_GAMES
#define VELKORAN_PRIVATE_FROM_GAMES "../lib/velkoran"
#endif

namespace velkoran {

std::filesystem::path installed_private_folder(const std::filesystem::path& exe) {
    if (exe.empty()) return {};
    // Resolves "..": for example, /usr/games/x gives /usr/lib/velkoran, and the disk is never
    // consulted.
    return (exe.parent_path() / VELKORAN_PRIVATE_FROM_GAMES).lexically_normal();
}

std::vector<std::filesystem::path> private_file_folders() {
    const std::filesystem::path exe = executable_path();
    // With no known executable path, no folders are searched.
    if (exe.empty()) return {};
    return {installed_private_folder(exe), exe.parent_path()};
}

}  // namespace velkoran
