/*
 * Holds the one process-wide folder that game scripts may write in, and checks each write's path
 * argument against it.
 */
#include "engines/tamrel/script/game_folder_guard.h"

#include <optional>
#include <system_error>

#include "engines/tamrel/script/descriptor_ledger.h"
#include "engines/tamrel/script/path_resolution.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

namespace {

fs::path& game_folder() {
    static fs::path folder;
    return folder;
}

}  // namespace

void GameFolderGuard::set_folder(const fs::path& folder) {
    fs::path& target = game_folder();
    // Cleared first, so an empty or unresolvable folder leaves it empty, which allows writing
    // nowhere.
    target.clear();
    if (folder.empty()) return;
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) return;
    fs::path canonical = fs::weakly_canonical(absolute, error).lexically_normal();
    if (error) return;
    // Drops the empty last component left by a trailing separator: "/games/x/" is kept as
    // "/games/x".
    if (canonical.filename().empty()) canonical = canonical.parent_path();
    target = canonical;
}

const fs::path& GameFolderGuard::folder() {
    return game_folder();
}

int GameFolderGuard::check_write(std::string_view event, const PathArgument& path, bool follow_last,
                                 Reach reach, const fs::path* base) {
    std::optional<fs::path> resolved;
    if (path.kind == PathArgument::Kind::Descriptor) {
        // A descriptor the game did not open is refused under Reach::Descriptors, whatever reach
        // was asked for.
        if (!DescriptorLedger::game_owns(path.descriptor)) {
            return refuse(Reach::Descriptors, describe(event, path));
        }
        resolved = DescriptorLedger::target(path.descriptor);
    }
    if (path.kind == PathArgument::Kind::Text) resolved = resolve(path.bytes, follow_last, base);
    // An absent path argument is checked as the current directory.
    if (path.kind == PathArgument::Kind::Absent) resolved = resolve(".", true);
    if (resolved && inside(*resolved, game_folder())) return 0;
    return refuse(reach, describe(event, path));
}

}  // namespace tamrel::script::boundary
