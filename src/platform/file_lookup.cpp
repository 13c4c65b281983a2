#include "platform/file_lookup.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/game_files.h"
#include "platform/game_folder.h"
#include "platform/log.h"
#include "platform/regular_file.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// The components of a name, '\' and '/' both separating, empty and "." components dropped; false for a
// name that could lead outside its folder (absolute, a drive letter, a ".." component) or names nothing.
bool split_inside(std::string_view name, std::vector<std::string_view>& parts) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string_view part = name.substr(start, i - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return !parts.empty();
}

// The entry of `folder` spelled like `part`: the exact name when it exists, else the smallest name in
// byte order among those that match without regard to ASCII case.
std::optional<fs::path> find_spelling(FileSystem& fs, const fs::path& folder, std::string_view part) {
    const fs::path exact = folder / fs::path(std::string(part));
    if (fs.is_directory(exact) || fs.is_nonempty_file(exact)) return exact;
    std::optional<std::string> best;
    for (const fs::path& entry : fs.list_directory(folder.empty() ? fs::path(".") : folder)) {
        std::string name = entry.filename().string();
        if (name == part) return exact;  // an empty file
        if (ascii_equal_ignoring_case(name, part) && (!best || name < *best)) best = std::move(name);
    }
    if (!best) return std::nullopt;
    return folder / *best;
}

// Whether `path`, `game_dir` with a name inside it appended, reaches outside the folder through a link
// the folder holds, judged as the program's writes judge it (GameFolder); one log line when it does. A
// path that cannot be walked for another reason (it is not there) is left to the caller to find missing.
bool leads_out_through_a_link(const fs::path& game_dir, const fs::path& path, std::string_view name) {
    const std::string& whole = path.native();
    if (!whole.starts_with(game_dir.native())) return false;
    const std::size_t inside = whole.find_first_not_of('/', game_dir.native().size());
    if (inside == std::string::npos) return false;
    const GameFolder folder(game_dir);
    if (!folder.is_open() ||
        folder.check(std::string_view(whole).substr(inside), true) != GameFolder::Outcome::refused)
        return false;
    log(LogLevel::Warning, "path_in_game_dir: refusing %s (a link takes it out of the game folder)",
        loggable_text(name).c_str());
    return true;
}

}  // namespace

std::string with_folder_separators(std::string_view name) {
    std::string relative(name);
    for (char& c : relative)
        if (c == '\\') c = '/';
    return relative;
}

fs::path path_in_game_dir(const fs::path& game_dir, std::string_view name, bool for_write) {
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
        log(LogLevel::Warning, "path_in_game_dir: refusing %s (outside the game folder)",
            loggable_text(name).c_str());
        return {};
    }
    const std::string relative = with_folder_separators(name);
    fs::path path = game_dir / fs::path(relative);
    if (!for_write && relative != name) {
        // Builds before this one wrote "Saves\\x.sav" as one file of that name: while the file in the
        // folder is missing, the player's earlier save is found where it was written.
        std::error_code error;
        if (fs::symlink_status(path, error).type() == fs::file_type::not_found) {
            fs::path earlier = game_dir / fs::path(std::string(name));
            if (fs::symlink_status(earlier, error).type() == fs::file_type::regular)
                path = std::move(earlier);
        }
    }
    if (!for_write && leads_out_through_a_link(game_dir, path, name)) return {};
    return path;
}

std::optional<fs::path> game_file_path(FileSystem& fs, const fs::path& folder, std::string_view name) {
    std::vector<std::string_view> parts;
    if (!split_inside(name, parts)) return std::nullopt;
    fs::path exact = folder;
    for (std::string_view part : parts)
        exact /= fs::path(std::string(part));
    if (fs.is_nonempty_file(exact) || fs.is_directory(exact)) return exact;

    fs::path current = folder;
    for (std::string_view part : parts) {
        std::optional<fs::path> next = find_spelling(fs, current, part);
        if (!next) return exact;
        current = std::move(*next);
    }
    return current;
}

namespace {

// find_loose_file; on the disk (`on_disk`), an entry the name finds that is no file to read (a FIFO, a
// device, a file it cannot read) says why, once per game start, as every read of a game's files does. A
// missing name, an empty file and a folder say nothing.
std::optional<fs::path> find_loose(FileSystem& fs, const fs::path& game_dir, std::string_view name,
                                   bool on_disk) {
    if (name.empty()) return std::nullopt;
    const fs::path direct = path_in_game_dir(game_dir, name);
    if (direct.empty()) return std::nullopt;  // refused (and logged) there
    if (fs.is_nonempty_file(direct)) return direct;
    std::optional<fs::path> found = game_file_path(fs, game_dir, name);
    if (!found) return std::nullopt;
    if (!fs.is_nonempty_file(*found)) {
        // Looked at beneath the folder without opening it (a FIFO is never opened). What lies past a link
        // out is not looked at: path_in_game_dir speaks of the names that lead out.
        struct stat status {};
        if (on_disk && game_files::status(*found, status) && !S_ISDIR(status.st_mode))
            RegularFile::check_readable(*found);
        return std::nullopt;
    }
    // Spelled another way, the name may pass through other entries of the folder.
    if (*found != direct && leads_out_through_a_link(game_dir, *found, name)) return std::nullopt;
    return found;
}

}  // namespace

std::optional<fs::path> find_loose_file(FileSystem& fs, const fs::path& game_dir, std::string_view name) {
    return find_loose(fs, game_dir, name, false);
}

std::optional<fs::path> find_loose_file(const fs::path& game_dir, std::string_view name) {
    StdFileSystem disk_fs;
    return find_loose(disk_fs, game_dir, name, true);
}

fs::path resolve_any_case(FileSystem& fs, const fs::path& path) {
    if (path.empty()) return path;
    return game_file_path(fs, path.parent_path(), path.filename().string()).value_or(path);
}

std::unique_ptr<ReadStream> open_read_any_case(FileSystem& fs, const fs::path& path) {
    if (std::unique_ptr<ReadStream> stream = fs.open_read(path)) return stream;
    const fs::path resolved = resolve_any_case(fs, path);
    if (resolved == path) return nullptr;
    return fs.open_read(resolved);
}

}  // namespace velkoran
