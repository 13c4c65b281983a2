/*
 * Decides where the game folder is and builds the paths of its data files. Resolve tries the
 * command-line folder, the VORLENK_GAME_DIR variable, a vorlenk.local file found by walking up
 * from the working folder, and finally the working folder. FromFolder normalises the winner and
 * uses it as the save folder too. Every file accessor builds the game's name for its file and
 * passes it through FileIn, which asks GameFilePath for the spelling on disk.
 */
#include "engines/vrlenk/data/game_paths.h"

#include <string>
#include <system_error>

#include "engines/vrlenk/data/game_file_lookup.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"

namespace vrlenk {

namespace {

namespace fs = std::filesystem;

// One try for the working folder and one for each parent, so at most 8 files are read.
constexpr int kLocalFileFolders = 8;  // the working folder and up to 7 of its parents

// `name` inside `folder`, spelled as on disk when a spelling of it exists.
fs::path FileIn(const fs::path& folder, const std::string& name) {
    // GameFilePath gives none for absolute names or names climbing out with "..". Those are then
    // joined to the folder as written.
    std::optional<fs::path> found = GameFilePath(folder, name);
    return found ? std::move(*found) : folder / name;
}

std::optional<fs::path> CurrentFolder() {
    // The error-code overload is used so that a working folder that cannot be read yields none
    // instead of an exception.
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) return std::nullopt;
    return current;
}

std::optional<fs::path> FindLocalFile() {
    std::optional<fs::path> folder = CurrentFolder();
    if (!folder) return std::nullopt;
    for (int tried = 0; tried < kLocalFileFolders; ++tried) {
        const fs::path candidate = *folder / "vorlenk.local";
        std::error_code ec;
        // A file that is missing, unreadable or names no folder does not end the search; the
        // search moves on to the parent.
        if (fs::is_regular_file(candidate, ec)) {
            if (std::optional<std::vector<std::uint8_t>> bytes =
                    velkoran::disk::read_all(candidate, velkoran::kSettingsReadLimit)) {
                const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                if (std::optional<fs::path> found = ParseLocalFile(content)) return found;
            }
        }
        const fs::path parent = folder->parent_path();
        // At the root, parent_path returns the same path or an empty one, which ends the walk
        // before the limit.
        if (parent.empty() || parent == *folder) break;
        folder = parent;
    }
    return std::nullopt;
}

}  // namespace

std::string ChapterResName(int chapter) {
    return "SC" + std::to_string(chapter) + "_.RES";
}

std::string SceneResName(int chapter, int scene) {
    return "SC" + std::to_string(chapter) + "_" + std::to_string(scene) + ".RES";
}

std::string QuestFileName(int chapter, int scene) {
    return "SC" + std::to_string(chapter) + "_" + std::to_string(scene) + ".QST";
}

fs::path NormalizeGameDir(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(folder, ec);
    // When the folder cannot be resolved, it is only cleaned up lexically ("a/./b/../c" becomes
    // "a/c"), never refused.
    if (ec) return folder.lexically_normal();
    return canonical;
}

GamePaths GamePaths::FromFolder(fs::path folder) {
    GamePaths paths;
    paths.game_dir = NormalizeGameDir(folder);
    // Saves go in the game folder itself.
    paths.save_dir = paths.game_dir;
    return paths;
}

GamePaths GamePaths::Resolve(const std::optional<fs::path>& explicit_dir) {
    // An empty explicit path counts as not given, just like an unset variable.
    if (explicit_dir && !explicit_dir->empty()) return FromFolder(*explicit_dir);
    const std::string from_environment = velkoran::getenv_string("VORLENK_GAME_DIR");
    if (!from_environment.empty()) return FromFolder(fs::path(from_environment));
    if (std::optional<fs::path> from_file = FindLocalFile()) return FromFolder(std::move(*from_file));
    // When even the working folder is unknown, the result has an empty game_dir.
    return FromFolder(CurrentFolder().value_or(fs::path()));
}

fs::path GamePaths::SoundsRes() const {
    return FileIn(game_dir, "SOUNDS.RES");
}

fs::path GamePaths::GraphRes() const {
    return FileIn(game_dir, "GRAPH.RES");
}

fs::path GamePaths::GameFile(std::string_view name) const {
    return FileIn(game_dir, std::string(name));
}

fs::path GamePaths::SaveFile(std::string_view name) const {
    return FileIn(save_dir, std::string(name));
}

fs::path GamePaths::ChapterCatalog(int chapter) const {
    return FileIn(game_dir, ChapterResName(chapter));
}

fs::path GamePaths::SceneFile(int chapter, int scene) const {
    return FileIn(game_dir, SceneResName(chapter, scene));
}

fs::path GamePaths::QuestFile(int chapter, int scene) const {
    return FileIn(game_dir, QuestFileName(chapter, scene));
}

std::optional<fs::path> GameDirFromArgs(int argc, const char* const* argv) {
    constexpr std::string_view kOption = "--game-dir";
    if (argv == nullptr) return std::nullopt;
    // argv[0] is the program and is skipped. The first matching argument decides, even when later
    // ones would also match.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view argument = argv[i];
        if (argument == kOption) {
            // A bare option with no value ends the search with none rather than looking further.
            if (i + 1 >= argc || argv[i + 1] == nullptr) return std::nullopt;
            return fs::path(argv[i + 1]);
        }
        // "--game-dir=" yields an empty path. An argument such as "--game-dirx" matches neither
        // form and is skipped.
        if (argument.size() > kOption.size() && argument.starts_with(kOption) &&
            argument[kOption.size()] == '=') {
            return fs::path(std::string(argument.substr(kOption.size() + 1)));
        }
    }
    return std::nullopt;
}

std::string TrimSpaces(std::string text) {
    // The trimmed text is copied into the returned string.
    return std::string(velkoran::ascii_trim(text));
}

std::optional<fs::path> ParseLocalFile(std::string_view content) {
    std::size_t start = 0;
    // The `<=` also reads a last line that has no line feed. Once the final line has been handled,
    // start passes the size and the loop ends.
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const std::string line = TrimSpaces(std::string(content.substr(start, end - start)));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        // A line without '=' is taken whole as the path, so a path that contains '=' is read as a
        // key and value instead.
        if (equals == std::string::npos) return NormalizeGameDir(fs::path(line));
        // Keys are compared after trimming, so "game_dir=PATH" and "  game_dir =  PATH" both
        // match.
        if (TrimSpaces(line.substr(0, equals)) != "game_dir") continue;
        return NormalizeGameDir(fs::path(TrimSpaces(line.substr(equals + 1))));
    }
    return std::nullopt;
}

}  // namespace vrlenk
