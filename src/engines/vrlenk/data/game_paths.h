#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vrlenk {

// The folder made canonical as far as it exists (links resolved, the rest appended), else its lexically
// normal form; an empty path stays empty.
std::filesystem::path NormalizeGameDir(const std::filesystem::path& folder);

// The file and the offset at which a scene's record begins in it.
struct SceneCatalogRef {
    std::filesystem::path file;
    std::int64_t offset = 0;
};

// The names of a chapter's catalogue, a scene's RES file and its quest file, numbers in decimal without
// leading zeros: "SC3_.RES", "SC7_12.RES", "SC7_12.QST".
std::string ChapterResName(int chapter);
std::string SceneResName(int chapter, int scene);
std::string QuestFileName(int chapter, int scene);

// The game folder and the folder of the save files, and the names of every data file in them. Names
// are built as the games spell them (numbers in decimal without leading zeros) and found whatever their
// letter case on disk; a file that does not exist keeps the built name.
struct GamePaths {
    std::filesystem::path game_dir;
    std::filesystem::path save_dir;  // the game folder too

    static GamePaths FromFolder(std::filesystem::path folder);

    // The game folder, first match wins: `explicit_dir` when not empty; VORLENK_GAME_DIR when not empty;
    // the first "vorlenk.local" naming a folder in the working folder or up to 7 of its parents; the
    // working folder. Each value is only ever used as a path.
    static GamePaths Resolve(const std::optional<std::filesystem::path>& explicit_dir);

    std::filesystem::path SoundsRes() const;  // SOUNDS.RES
    std::filesystem::path GraphRes() const;   // GRAPH.RES
    std::filesystem::path GameFile(std::string_view name) const;
    std::filesystem::path SaveFile(std::string_view name) const;    // in save_dir
    std::filesystem::path ChapterCatalog(int chapter) const;        // SC<chapter>_.RES
    std::filesystem::path SceneFile(int chapter, int scene) const;  // SC<chapter>_<scene>.RES
    std::filesystem::path QuestFile(int chapter, int scene) const;  // SC<chapter>_<scene>.QST
};

// The folder named by "--game-dir PATH" or "--game-dir=PATH" (which may be empty), the first of them
// from argument 1 on; none when there is neither, or "--game-dir" is the last argument.
std::optional<std::filesystem::path> GameDirFromArgs(int argc, const char* const* argv);

// The text without leading and trailing space, tab, line feed, vertical tab, form feed and carriage
// return.
std::string TrimSpaces(std::string text);

// The folder a "vorlenk.local" text names: its first line that is a bare path or "game_dir = PATH"
// (blank and "#" lines and other keys skipped), normalised; none without such a line.
std::optional<std::filesystem::path> ParseLocalFile(std::string_view content);

}  // namespace vrlenk
