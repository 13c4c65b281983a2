#include "engines/vrlenk/data/game_file_lookup.h"

#include <string>
#include <system_error>
#include <vector>

namespace vrlenk {

namespace {

namespace fs = std::filesystem;

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The name's components; false for a name that could lead outside the folder.
bool SplitName(std::string_view name, std::vector<std::string_view>& parts) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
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

// The entry of `folder` spelled like `part`, the smallest name when several are.
std::optional<fs::path> FindSpelling(const fs::path& folder, std::string_view part) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    std::optional<std::string> best;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (EqualIgnoringAsciiCase(name, part) && (!best || name < *best)) best = std::move(name);
    }
    if (!best) return std::nullopt;
    return folder / *best;
}

}  // namespace

std::optional<fs::path> GameFilePath(const fs::path& folder, std::string_view name) {
    std::vector<std::string_view> parts;
    if (!SplitName(name, parts)) return std::nullopt;
    fs::path exact = folder;
    for (std::string_view part : parts)
        exact /= fs::path(std::string(part));
    if (Exists(exact)) return exact;

    fs::path current = folder;
    for (std::string_view part : parts) {
        fs::path next = current / fs::path(std::string(part));
        if (!Exists(next)) {
            std::optional<fs::path> spelled = FindSpelling(current, part);
            if (!spelled) return exact;
            next = std::move(*spelled);
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace vrlenk
