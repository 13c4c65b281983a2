/*
 * Routes reads of game files through registered game folders so that opens beneath them go through
 * GameFolder, while anything else opens at its plain path. HeldGameFolder adds a Held entry to a
 * process-wide list under a mutex and removes it on destruction. game_files::open first asks a
 * hook installed by open_through, then the longest matching held folder, and only then ::open.
 * Readers get shared_ptr copies, so an entry stays alive through an open even if its
 * HeldGameFolder is destroyed meanwhile.
 */
#include "platform/game_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/game_folder.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

struct Held {
    fs::path root;
    std::string what;
    // Without anew, the one GameFolder built at construction serves every read.
    bool anew = false;  // the folder opened at its path for each read
    GameFolder folder{fs::path()};
    std::vector<fs::path> spellings;

    int open_inside(const std::string& name, int flags) const {
        if (anew) return GameFolder(root).open_inside(name, flags);
        return folder.open_inside(name, flags);
    }
};

std::mutex& held_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<const Held>>& held() {
    static std::vector<std::shared_ptr<const Held>> folders;
    return folders;
}

// When set, every game_files::open goes through it; it answers a descriptor, or minus the errno.
std::atomic<int (*)(const char*, int)> g_open_through{nullptr};

// The name of `path` inside `folder` ('/' between its components; "." for the folder itself), when the
// path's components begin with the folder's. Empty components (a trailing '/') and "." are passed over.
bool name_inside(const fs::path& folder, const fs::path& path, std::string& name) {
    // Example: folder "/g/x" and path "/g/x/./data/a.pak" give "data/a.pak"; path "/g/x/" gives
    // ".".
    auto at = path.begin();
    const auto skip = [&path](fs::path::iterator& it) {
        while (it != path.end() && (it->empty() || *it == "."))
            ++it;
    };
    for (const fs::path& part : folder) {
        if (part.empty() || part == ".") continue;
        skip(at);
        if (at == path.end() || *at != part) return false;
        ++at;
    }
    name.clear();
    for (; at != path.end(); ++at) {
        if (at->empty() || *at == ".") continue;
        if (!name.empty()) name += '/';
        name += at->native();
    }
    if (name.empty()) name = ".";
    return true;
}

// The held folder `path` lies in (the one of the longest spelling, should folders nest) and its name
// there.
std::shared_ptr<const Held> holder_of(const fs::path& path, std::string& name) {
    const std::lock_guard<std::mutex> lock(held_mutex());
    std::shared_ptr<const Held> best;
    std::size_t best_length = 0;
    std::string inside;
    for (const std::shared_ptr<const Held>& entry : held()) {
        for (const fs::path& spelling : entry->spellings) {
            // A shorter spelling cannot beat the current match; an equal length replaces it, so
            // the later entry or spelling wins.
            if (spelling.native().size() < best_length && best) continue;
            if (!name_inside(spelling, path, inside)) continue;
            // The search keeps going, since another entry may be nested deeper inside this one.
            best = entry;
            best_length = spelling.native().size();
            name = inside;
        }
    }
    return best;
}

}  // namespace

HeldGameFolder::HeldGameFolder(const fs::path& folder, std::string_view what, bool anew_each_read) {
    // An empty folder registers nothing; entry_ stays null, so the destructor does nothing.
    if (folder.empty()) return;
    auto entry = std::make_shared<Held>();
    entry->root = folder;
    entry->what = what;
    entry->anew = anew_each_read;
    if (!anew_each_read) entry->folder = GameFolder(folder);
    std::error_code error;
    // A path may be spelled several ways, so each form is kept for matching; a form the error code
    // left empty is skipped, and duplicates are dropped.
    const fs::path spellings[] = {folder, folder.lexically_normal(),
                                  fs::absolute(folder, error).lexically_normal(),
                                  fs::weakly_canonical(folder, error)};
    for (const fs::path& spelling : spellings) {
        if (spelling.empty()) continue;
        if (std::find(entry->spellings.begin(), entry->spellings.end(), spelling) == entry->spellings.end())
            entry->spellings.push_back(spelling);
    }
    // The raw pointer only identifies the entry for removal; the list's shared_ptr owns it.
    entry_ = entry.get();
    const std::lock_guard<std::mutex> lock(held_mutex());
    held().push_back(std::move(entry));
}

HeldGameFolder::~HeldGameFolder() {
    if (entry_ == nullptr) return;
    const std::lock_guard<std::mutex> lock(held_mutex());
    // Readers still holding a shared_ptr keep the entry alive after it leaves the list.
    std::erase_if(held(), [this](const std::shared_ptr<const Held>& entry) { return entry.get() == entry_; });
}

namespace game_files {

int open(const fs::path& path, int flags) {
    if (const auto through = g_open_through.load(std::memory_order_acquire)) {
        const int result = through(path.c_str(), flags);
        if (result >= 0) return result;
        // Hook and GameFolder report failure as minus the errno; this turns it into the usual -1
        // with errno set.
        errno = -result;
        return -1;
    }
    std::string name;
    if (const std::shared_ptr<const Held> holder = holder_of(path, name)) {
        const int result = holder->open_inside(name, flags);
        if (result >= 0) return result;
        errno = -result;
        return -1;
    }
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

std::optional<int> open_in_held_folder(const fs::path& path, int flags) {
    std::string name;
    const std::shared_ptr<const Held> holder = holder_of(path, name);
    // No value for a path outside held folders or in one opened anew; otherwise the result,
    // possibly minus an errno.
    if (!holder || holder->anew) return std::nullopt;
    return holder->open_inside(name, flags);
}

std::string held_folder_name(const fs::path& path) {
    std::string name;
    const std::shared_ptr<const Held> holder = holder_of(path, name);
    return holder ? holder->what : std::string("game folder");
}

bool held_across_games(const fs::path& path) {
    std::string name;
    const std::shared_ptr<const Held> holder = holder_of(path, name);
    return holder && holder->anew;
}

bool status(const fs::path& path, struct stat& status) {
    // O_PATH gives a descriptor just for fstat, so the same link rules as reads apply.
    const int fd = open(path, O_PATH);
    if (fd < 0) return false;
    const bool done = ::fstat(fd, &status) == 0;
    // close may overwrite errno, so the fstat error is saved and restored.
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

void open_through(int (*open)(const char* path, int flags)) {
    // Release pairs with the acquire load in open, so a reader that sees the hook sees what was
    // set up before it.
    g_open_through.store(open, std::memory_order_release);
}

int open_for_plugin(const char* path, int flags) {
    if (path == nullptr) return -EINVAL;
    const int result = open(fs::path(path), flags);
    // Returns minus the errno, matching what open expects from a hook.
    return result >= 0 ? result : -errno;
}

}  // namespace game_files

}  // namespace velkoran
