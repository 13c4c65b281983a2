#pragma once

// "velkoran.ini" as the program itself writes it: the settings through AppSettings::save and the games
// through GameLibrary::save, so fixtures and seeds hold exactly what a user's file would. Header-only:
// whoever includes it links velkoran_library.

#include <filesystem>
#include <string>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "support/memory_file_system.h"

namespace velkoran::test {

struct LibraryGame {
    std::string engine_id;
    std::string game_id;
    std::string title;
    std::filesystem::path folder;
    std::string last_played;  // empty: never launched
};

inline GameLibrary::Entry library_entry(const LibraryGame& game) {
    GameLibrary::Entry entry;
    entry.id = GameLibrary::make_id(game.game_id, game.folder);
    entry.candidate.engine_id = game.engine_id;
    entry.candidate.game_id = game.game_id;
    entry.candidate.title = game.title;
    entry.candidate.game_dir = game.folder;
    entry.candidate.confidence = 100;
    entry.display_title = game.title;
    entry.last_played = game.last_played;
    return entry;
}

inline GameLibrary make_library(const std::vector<LibraryGame>& games) {
    GameLibrary library;
    for (const LibraryGame& game : games)
        library.entries.push_back(library_entry(game));
    return library;
}

// The file's bytes with these settings and this library.
inline std::string library_ini_text(const AppSettings& settings, const GameLibrary& library) {
    MemoryFileSystem fs;
    const std::filesystem::path path = "/config/velkoran.ini";
    settings.save(fs, path);
    GameLibrary saved = library;
    saved.save(fs, path);
    const std::vector<std::uint8_t>& bytes = fs.files[path];
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace velkoran::test
