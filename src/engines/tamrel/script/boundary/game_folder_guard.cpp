#include "engines/tamrel/script/boundary/game_folder_guard.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engines/tamrel/script/boundary/descriptor_ledger.h"
#include "engines/tamrel/script/boundary/path_resolution.h"
#include "engines/tamrel/script/policy/confinement_policy.h"
#include "platform/game_folder.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

namespace {

struct GuardedFolder {
    fs::path folder;  // canonical
    fs::path given;   // absolute, as the game was started with it
    // The folder's descriptor, opened at the first check.
    std::optional<velkoran::GameFolder> handle;
};

GuardedFolder& guarded() {
    static GuardedFolder state;
    return state;
}

const velkoran::GameFolder* folder_here() {
    GuardedFolder& state = guarded();
    if (state.folder.empty()) return nullptr;
    if (!state.handle) state.handle.emplace(state.folder);
    return state.handle->is_open() ? &*state.handle : nullptr;
}

// The rest of `path` after the components of `folder`, unchanged (no "..", no link resolved: the
// kernel walks it); none when `path` does not start with them.
std::optional<std::string> rest_after(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    auto at = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
        if (at == path.end() || *at != *part) return std::nullopt;
    }
    std::string rest;
    for (; at != path.end(); ++at) {
        if (!rest.empty()) rest += '/';
        rest += at->string();
    }
    return rest.empty() ? std::string(".") : rest;
}

// A path of game code as a name in the game folder: relative ones from the working folder (where the
// kernel starts them), absolute ones by the folder's own path; none for a path that starts elsewhere.
std::optional<std::string> name_in_folder(const std::string& bytes) {
    const GuardedFolder& state = guarded();
    fs::path path(bytes);
    if (path.is_relative()) {
        std::error_code error;
        const fs::path working = fs::current_path(error);
        if (error) return std::nullopt;
        const std::optional<std::string> start = rest_after(working, state.folder);
        if (!start) return std::nullopt;
        return *start == "." ? bytes : *start + "/" + bytes;
    }
    if (std::optional<std::string> rest = rest_after(path, state.folder)) return rest;
    return rest_after(path, state.given);
}

// Whether the path leads into one of the readable places (resolved once).
bool in_readable_place(const std::string& bytes) {
    static const std::vector<fs::path> resolved = [] {
        std::vector<fs::path> places;
        for (const fs::path& place : readable_places()) {
            if (const std::optional<fs::path> where = resolve(place.string(), true)) places.push_back(*where);
        }
        return places;
    }();
    const std::optional<fs::path> where = resolve(bytes, true);
    if (!where) return false;
    for (const fs::path& place : resolved) {
        if (inside(*where, place)) return true;
    }
    return false;
}

}  // namespace

void GameFolderGuard::set_folder(const fs::path& folder) {
    GuardedFolder& state = guarded();
    state.folder.clear();
    state.given.clear();
    state.handle.reset();
    if (folder.empty()) return;
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    if (error) return;
    fs::path canonical = fs::weakly_canonical(absolute, error).lexically_normal();
    if (error) return;
    if (canonical.filename().empty()) canonical = canonical.parent_path();
    state.folder = canonical;
    state.given = absolute.lexically_normal();
    if (state.given.filename().empty()) state.given = state.given.parent_path();
}

const fs::path& GameFolderGuard::folder() {
    return guarded().folder;
}

bool GameFolderGuard::stays_inside(const std::string& bytes, bool follow_last) {
    const velkoran::GameFolder* handle = folder_here();
    if (handle == nullptr) return false;
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return false;
    const std::optional<std::string> name = name_in_folder(bytes);
    if (!name) return false;
    // Judged by the kernel's own walk beneath the folder, link by link, at every use. A walk that fails
    // for another reason (a folder on the way missing) fails the same way in the call itself.
    return handle->check(*name, follow_last) != velkoran::GameFolder::Outcome::refused;
}

int GameFolderGuard::check_write(std::string_view event, const PathArgument& path, bool follow_last,
                                 Reach reach) {
    if (path.kind == PathArgument::Kind::Descriptor) {
        if (!DescriptorLedger::game_owns(path.descriptor)) {
            return refuse(Reach::Descriptors, describe(event, path));
        }
        // An open descriptor's path is where it already leads, no link left in it.
        const std::optional<fs::path> target = DescriptorLedger::target(path.descriptor);
        if (target && inside(*target, guarded().folder)) return 0;
        // A process of its own root, without /proc, cannot tell where a descriptor leads: one of the
        // game's own was opened for writing in its folder, the only place its root lets it write.
        if (!target && !DescriptorLedger::targets_known()) return 0;
        return refuse(reach, describe(event, path));
    }
    if (path.kind == PathArgument::Kind::Text && stays_inside(path.bytes, follow_last)) return 0;
    if (path.kind == PathArgument::Kind::Absent && stays_inside(".", true)) return 0;
    return refuse(reach, describe(event, path));
}

int GameFolderGuard::check_read(std::string_view event, const PathArgument& path) {
    switch (path.kind) {
        case PathArgument::Kind::Descriptor:
            if (DescriptorLedger::game_owns(path.descriptor)) return 0;
            return refuse(Reach::Descriptors, describe(event, path));
        case PathArgument::Kind::Text:
            if (stays_inside(path.bytes, true) || in_readable_place(path.bytes)) return 0;
            break;
        case PathArgument::Kind::Absent:
            if (stays_inside(".", true)) return 0;
            break;
        case PathArgument::Kind::Other:
            break;
    }
    return refuse(Reach::Reading, describe(event, path));
}

}  // namespace tamrel::script::boundary
