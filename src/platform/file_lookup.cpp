#include "platform/file_lookup.h"

#include <string>
#include <vector>

#include "platform/log.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The components of a name, '\' and '/' both separating; empty and "." components dropped.
std::vector<std::string_view> split_name(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            const std::string_view part = name.substr(start, i - start);
            if (!part.empty() && part != ".") parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

enum class Want { Folder, File };

bool is_wanted(FileSystem& fs, const fs::path& path, Want want) {
    return want == Want::Folder ? fs.is_directory(path) : fs.is_nonempty_file(path);
}

// The entry of `folder` named `part`: the exact name when it is what is wanted, else the first entry
// that is and whose name matches without regard to ASCII case.
std::optional<fs::path> find_in_folder(FileSystem& fs, const fs::path& folder, std::string_view part,
                                       Want want) {
    const fs::path exact = folder / fs::path(std::string(part));
    if (is_wanted(fs, exact, want)) return exact;
    for (const fs::path& entry : fs.list_directory(folder.empty() ? fs::path(".") : folder)) {
        const fs::path name = entry.filename();
        if (!equal_ignoring_case(name.string(), part)) continue;
        fs::path candidate = folder / name;
        if (is_wanted(fs, candidate, want)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

fs::path path_in_game_dir(const fs::path& game_dir, std::string_view name) {
    // Names come from game data and scripts: they must stay inside the game folder.
    const bool absolute = (!name.empty() && (name.front() == '/' || name.front() == '\\')) ||
                          (name.size() >= 2 && name[1] == ':');
    bool climbs = false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") climbs = true;
        start = end + 1;
    }
    if (absolute || climbs) {
        log(LogLevel::Warning, "path_in_game_dir: refusing %.*s (outside the game folder)",
            static_cast<int>(name.size()), name.data());
        return {};
    }
    return game_dir / fs::path(std::string(name));
}

std::optional<fs::path> find_loose_file(FileSystem& fs, const fs::path& game_dir, std::string_view name) {
    if (name.empty()) return std::nullopt;
    const fs::path direct = path_in_game_dir(game_dir, name);
    if (direct.empty()) return std::nullopt;  // refused (and logged) there
    if (fs.is_nonempty_file(direct)) return direct;

    const std::vector<std::string_view> parts = split_name(name);
    if (parts.empty()) return std::nullopt;
    fs::path current = game_dir;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Want want = i + 1 == parts.size() ? Want::File : Want::Folder;
        std::optional<fs::path> next = find_in_folder(fs, current, parts[i], want);
        if (!next) return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

std::optional<fs::path> find_loose_file(const fs::path& game_dir, std::string_view name) {
    StdFileSystem disk_fs;
    return find_loose_file(disk_fs, game_dir, name);
}

fs::path resolve_any_case(FileSystem& fs, const fs::path& path) {
    if (path.empty() || fs.is_nonempty_file(path)) return path;
    const std::string name = path.filename().string();
    if (name.empty()) return path;
    if (std::optional<fs::path> found = find_in_folder(fs, path.parent_path(), name, Want::File))
        return *found;
    return path;
}

std::unique_ptr<ReadStream> open_read_any_case(FileSystem& fs, const fs::path& path) {
    if (std::unique_ptr<ReadStream> stream = fs.open_read(path)) return stream;
    const fs::path resolved = resolve_any_case(fs, path);
    if (resolved == path) return nullptr;
    return fs.open_read(resolved);
}

}  // namespace velkoran
