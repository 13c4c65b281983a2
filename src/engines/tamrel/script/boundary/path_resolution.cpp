/*
 * Turns path bytes into an absolute, link-resolved, normalised path and tests containment by whole
 * components, so a caller resolves first and then asks inside.
 */
#include "engines/tamrel/script/boundary/path_resolution.h"

#include <algorithm>
#include <system_error>

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

std::optional<fs::path> resolve(const std::string& bytes, bool follow_last, const fs::path* base) {
    // A NUL would cut the path short at the system call, so such bytes resolve to nothing.
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    fs::path path(bytes);
    if (path.is_relative()) {
        const fs::path from = base ? *base : fs::current_path(error);
        if (error) return std::nullopt;
        path = from / path;
    }
    const fs::path name = path.filename();
    fs::path resolved;
    // With "saves/link" and follow_last false, only "saves" is canonicalised and "link" is
    // appended unresolved; "." and ".." cannot stand as a kept name.
    if (!follow_last && !name.empty() && name != "." && name != "..") {
        resolved = fs::weakly_canonical(path.parent_path(), error) / name;
    } else {
        resolved = fs::weakly_canonical(path, error);
    }
    if (error) return std::nullopt;
    return resolved.lexically_normal();
}

bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    // Compares components, not characters: "/game/database" is not inside "/game/data", since
    // "database" differs from "data".
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace tamrel::script::boundary
