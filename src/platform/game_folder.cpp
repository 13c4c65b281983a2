#include "platform/game_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/wait_keeper.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// As the kernel's own limit of links in one lookup.
constexpr int kMaxLinks = 40;
// A replacement gathers small writes (a save is thousands of fields) into writes of this size.
constexpr std::size_t kBufferBytes = 64 * 1024;
// A batch of at most this many files syncs each of them rather than the whole file system.
constexpr std::size_t kSyncedAlone = 8;

std::atomic<bool> g_step_by_step{false};
// Set once the kernel answered that it has no openat2.
std::atomic<bool> g_no_openat2{false};

void close_quietly(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

// Why a write is not made once a wait of the thread was given up.
constexpr const char* kGivenUpReason = "the game is being left, and a read it waited for was given up";
// Whether a failed walk may still be taken for "not outside": only when the kernel's own walk of the
// same name fails the same way (a name that is not there, not a folder, not searchable). Anything else
// (leading out, a loop of links, names or chains too long to follow, no descriptor or memory left for
// the walk) is refused: the call itself might still get through without us knowing where.
bool leads_out(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case EINVAL:
            return false;
        default:
            return true;
    }
}

GameFolder::Outcome outcome_of(int error) {
    return leads_out(error) ? GameFolder::Outcome::refused : GameFolder::Outcome::failed;
}

// A name given that no file system takes, whatever links it meets: longer than a path may be, or with a
// component longer than a file's name may be.
bool too_long(std::string_view name) {
    if (name.size() >= PATH_MAX) return true;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end - start > NAME_MAX) return true;
        start = end + 1;
    }
    return false;
}

std::deque<std::string> components(std::string_view name) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The text of the link `name` in `folder`; false (errno set) when it cannot be read.
bool read_link(int folder, const std::string& name, std::string& target) {
    char buffer[4096];
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Opens the folder `start` itself as the one to work in: readable, so that it can be synced, else
// (a folder that may be written but not listed) as a bare reference.
int open_as_folder(int start, const char* name) {
    const int descriptor = ::openat(start, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EACCES) return descriptor;
    return ::openat(start, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The kernel's walk: -errno on failure, ENOSYS where the kernel has no openat2. A folder (O_DIRECTORY)
// that may be searched but not listed is opened as a bare reference.
int open_with_openat2(int root, const std::string& relative, int flags = O_RDONLY | O_DIRECTORY) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const long descriptor = ::syscall(SYS_openat2, root, name, &how, sizeof how);
        if (descriptor >= 0) return static_cast<int>(descriptor);
        // EAGAIN: a rename raced a ".." and the kernel could not be sure it stayed beneath.
        if (errno == EAGAIN || errno == EINTR) continue;
        if (errno == EACCES && (how.flags & O_DIRECTORY) != 0 && (how.flags & O_PATH) == 0) {
            how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            continue;
        }
        return -errno;
    }
    return -EAGAIN;
}

// Whether the kernel's walk is to be used: false once it answered it has none, or in tests.
bool use_openat2() {
    return !g_step_by_step.load(std::memory_order_relaxed) && !g_no_openat2.load(std::memory_order_relaxed);
}

// What an answer of the kernel's walk leaves to the walk done here: none where it has no openat2 or a
// system-call filter refuses what it does not know (the walk here is as safe).
bool walk_here_instead(int result) {
    if (result == -ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
    return result == -ENOSYS || result == -EPERM;
}

// The same walk done here, one name at a time, none of them followed by the kernel: a link is read and
// its text walked in its place, an absolute one refused, ".." goes back along the folders walked, never
// above the start.
int open_step_by_step(int root, const std::string& relative) {
    std::vector<int> walked;
    const auto current = [&] { return walked.empty() ? root : walked.back(); };
    const auto fail = [&](int error) {
        for (const int descriptor : walked)
            ::close(descriptor);
        return -error;
    };
    std::deque<std::string> left = components(relative);
    int links = 0;
    bool walked_again = false;  // the name in front is walked a second time
    while (!left.empty()) {
        const std::string part = std::move(left.front());
        left.pop_front();
        const bool again = std::exchange(walked_again, false);
        if (part == ".") continue;
        if (part == "..") {
            if (walked.empty()) return fail(EXDEV);
            ::close(walked.back());
            walked.pop_back();
            continue;
        }
        const int next = ::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            walked.push_back(next);
            continue;
        }
        const int error = errno;
        // Whether it is a link and what it says, asked at once: someone who may write the folder may swap
        // the entry between two questions. No link now (EINVAL) where the open met no folder: a link may
        // have stood there as it opened, swapped for a folder since, so the name is walked once more.
        std::string target;
        if (!read_link(current(), part, target)) {
            const int link_error = errno;
            if (link_error != EINVAL) return fail(error == ENOTDIR ? link_error : error);
            if (error != ENOTDIR || again) return fail(error);
            left.push_front(part);
            walked_again = true;
            continue;
        }
        if (++links > kMaxLinks) return fail(ELOOP);
        if (target.empty()) return fail(ENOENT);
        if (target.front() == '/') return fail(EXDEV);
        std::deque<std::string> through = components(target);
        left.insert(left.begin(), through.begin(), through.end());
    }
    const int folder = open_as_folder(current(), ".");
    const int error = errno;
    for (const int descriptor : walked)
        ::close(descriptor);
    return folder >= 0 ? folder : -error;
}

// The folder `relative` beneath `root` (empty: `root` itself), opened; -errno on failure.
int open_beneath(int root, const std::string& relative) {
    if (relative.find('\0') != std::string::npos) return -EINVAL;
    if (!relative.empty() && relative.front() == '/') return -EXDEV;
    if (use_openat2()) {
        const int result = open_with_openat2(root, relative);
        if (!walk_here_instead(result)) return result;
    }
    return open_step_by_step(root, relative);
}

// The name split at its last '/', trailing ones dropped.
std::pair<std::string, std::string> split_last(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// The folder a name's last component is in, opened beneath the game folder, and that component.
struct GameFolder::Place {
    int folder = -1;
    std::string leaf;
    int error = 0;  // why it could not be found

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { close_quietly(folder); }
    int release() { return std::exchange(folder, -1); }
};

GameFolder::GameFolder(const fs::path& root) : path_(root) {
    if (root.empty()) {
        open_error_ = ENOENT;
        return;
    }
    // A folder of a game that plays is the one held open since its start: its path may name another
    // folder by now (a parent others may write in, its folder swapped for a link to the player's home).
    if (const std::optional<int> held = game_files::open_in_held_folder(root, O_RDONLY | O_DIRECTORY)) {
        int opened = *held;
        // One that may be searched but not listed, as a bare reference.
        if (opened == -EACCES)
            opened = game_files::open_in_held_folder(root, O_PATH | O_DIRECTORY).value_or(-EACCES);
        descriptor_ = opened >= 0 ? opened : -1;
        open_error_ = opened >= 0 ? 0 : -opened;
        return;
    }
    descriptor_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0 && errno == EACCES)
        descriptor_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) open_error_ = errno;
}

GameFolder::GameFolder(int descriptor, fs::path path, int open_error)
    : descriptor_(descriptor), path_(std::move(path)), open_error_(open_error) {}

GameFolder::~GameFolder() {
    close_quietly(descriptor_);
}

GameFolder::GameFolder(GameFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      open_error_(other.open_error_) {}

GameFolder& GameFolder::operator=(GameFolder&& other) noexcept {
    if (this != &other) {
        close_quietly(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        open_error_ = other.open_error_;
    }
    return *this;
}

void GameFolder::set_step_by_step(bool on) {
    g_step_by_step.store(on);
}

GameFolder::Outcome GameFolder::report(Outcome outcome, std::string_view name) const {
    if (outcome == Outcome::refused) {
        log(LogLevel::Warning, "GameFolder: refusing to write '%s' in '%s': it leads out of the game folder",
            loggable_text(name).c_str(), path_.c_str());
    }
    return outcome;
}

GameFolder::Outcome GameFolder::fail_at(std::string_view doing, std::string_view name, int error) const {
    if (error == 0) error = EIO;
    log(LogLevel::Error, "GameFolder: cannot %.*s '%s': %s", static_cast<int>(doing.size()), doing.data(),
        loggable_text((path_ / std::string(name)).string()).c_str(), std::strerror(error));
    // The caller's errno says what failed, whatever the log line took of it.
    errno = error;
    return Outcome::failed;
}

void GameFolder::report_failure(std::string_view name, std::string_view reason) const {
    log(LogLevel::Error, "GameFolder: cannot write '%s': %.*s",
        loggable_text((path_ / std::string(name)).string()).c_str(), static_cast<int>(reason.size()),
        reason.data());
}

GameFolder::Outcome GameFolder::place_of(std::string_view name, bool follow_last, Place& place) const {
    const auto failed = [&place](int error) {
        place.error = error;
        return outcome_of(error);
    };
    if (!is_open()) return failed(open_error_ != 0 ? open_error_ : EBADF);
    if (name.empty() || name.find('\0') != std::string_view::npos) return failed(EINVAL);
    if (too_long(name)) {
        // Too long to be anywhere: a write that cannot be made, not one that leads out.
        place.error = ENAMETOOLONG;
        return Outcome::failed;
    }
    std::string path(name);
    for (int links = 0;; ++links) {
        if (path.front() == '/') return Outcome::refused;
        auto [folder, leaf] = split_last(path);
        if (leaf.empty() || leaf == "/" || leaf == "." || leaf == "..") {
            // A name of a folder itself ("sub/..", "."): judged as that folder; nothing is written as it.
            const int whole = open_beneath(descriptor_, path);
            if (whole < 0) return failed(-whole);
            close_quietly(place.folder);
            place.folder = whole;
            place.leaf = ".";
            return Outcome::done;
        }
        const int opened = open_beneath(descriptor_, folder);
        if (opened < 0) return failed(-opened);
        // Whether the last component is a link and what it says, in one question: a check and a read
        // after it would let an entry swapped between the two (by whoever may write the folder) fail the
        // write. No entry (ENOENT) or no link (EINVAL): the name itself is the file.
        std::string target;
        const bool read = follow_last && read_link(opened, leaf, target);
        const int error = errno;
        if (!read && (!follow_last || error == ENOENT || error == EINVAL)) {
            close_quietly(place.folder);
            place.folder = opened;
            place.leaf = std::move(leaf);
            return Outcome::done;
        }
        // A link as the last component: what it points to is the file, judged the same way.
        ::close(opened);
        if (!read) return failed(error);
        if (links >= kMaxLinks) return Outcome::refused;
        if (target.empty()) return failed(ENOENT);
        if (target.front() == '/') return Outcome::refused;
        path = folder.empty() ? target : folder + "/" + target;
    }
}

GameFolder GameFolder::folder(std::string_view name) const {
    fs::path shown = path_ / fs::path(std::string(name));
    if (!is_open()) return GameFolder(-1, std::move(shown), open_error_);
    const int opened = open_beneath(descriptor_, std::string(name));
    if (opened < 0) report(outcome_of(-opened), name);
    return GameFolder(opened < 0 ? -1 : opened, std::move(shown), opened < 0 ? -opened : 0);
}

std::unique_ptr<GameFolder::Replacement> GameFolder::replace(std::string_view name, Outcome* outcome,
                                                             Owner owner) const {
    const auto answer_why = [&](Outcome value, std::string_view reason) {
        if (value == Outcome::failed) report_failure(name, reason);
        if (outcome)
            *outcome = report(value, name);
        else
            report(value, name);
        return nullptr;
    };
    // The caller's errno says what failed, whatever the log line took of it.
    const auto answer = [&](Outcome value, int error) {
        answer_why(value, std::strerror(error));
        errno = error;
        return nullptr;
    };
    // What the game would write now may come from reads given up as it is left: nothing is written.
    if (wait_given_up_here()) {
        answer_why(Outcome::failed, kGivenUpReason);
        errno = ECANCELED;
        return nullptr;
    }
    Place place;
    if (const Outcome found = place_of(name, true, place); found != Outcome::done)
        return answer(found, place.error);
    const fs::path shown = path_ / std::string(name);
    disk::remove_unfinished_copies_once(place.folder, shown.parent_path(), shown);
    // The permission bits of the copy it replaces; a new file's otherwise. The kernel takes the umask
    // off either, so a copy never gets more than a new file would.
    mode_t mode = 0666;
    struct stat status {};
    if (::fstatat(place.folder, place.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) return answer(Outcome::failed, EISDIR);
        if (S_ISREG(status.st_mode)) mode = status.st_mode & 0777;
        // A rename replaces a file whatever its own permissions say, so they are asked here. The owner is
        // compared, not tried: a program run as root could write any file.
        if (owner == Owner::player && status.st_uid != ::geteuid()) {
            return answer_why(Outcome::failed,
                              "it belongs to another user (uid " + std::to_string(status.st_uid) + ")");
        }
        if (owner == Owner::player && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
            return answer_why(Outcome::failed, "it is read-only");
    }
    // Never an existing name, so never a link someone left there.
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string temporary = disk::temporary_name(place.leaf);
        const int file = ::openat(place.folder, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file >= 0) {
            if (outcome) *outcome = Outcome::done;
            std::string leaf = place.leaf;
            return std::make_unique<Replacement>(place.release(), file, std::move(temporary), std::move(leaf),
                                                 (path_ / std::string(name)).string());
        }
        error = errno;
    }
    return answer(Outcome::failed, error);
}

GameFolder::Outcome GameFolder::write_file(std::string_view name, const void* data, std::size_t size,
                                           Owner owner) const {
    Outcome outcome = Outcome::failed;
    std::unique_ptr<Replacement> file = replace(name, &outcome, owner);
    if (!file) return outcome;
    // A failed write is the commit's to report.
    if (size > 0) file->write(data, size);
    return file->commit() ? Outcome::done : Outcome::failed;
}

GameFolder::Outcome GameFolder::remove(std::string_view name) const {
    Place place;
    if (const Outcome found = place_of(name, false, place); found != Outcome::done) {
        // No folder for it to be in: there is none to remove.
        if (found == Outcome::failed && place.error == ENOENT) return Outcome::done;
        if (found == Outcome::failed) return fail_at("remove", name, place.error);
        return report(found, name);
    }
    if (::unlinkat(place.folder, place.leaf.c_str(), 0) == 0 || errno == ENOENT) return Outcome::done;
    return fail_at("remove", name, errno);
}

GameFolder::Outcome GameFolder::make_folders(std::string_view name) const {
    if (!is_open()) return fail_at("make the folder", name, open_error_ != 0 ? open_error_ : EBADF);
    if (name.find('\0') != std::string_view::npos) return fail_at("make the folder", name, EINVAL);
    std::string made;
    for (const std::string& part : components(name)) {
        made += made.empty() ? part : "/" + part;
        if (part == "." || part == "..") continue;
        Place place;
        if (const Outcome found = place_of(made, false, place); found != Outcome::done) {
            if (found == Outcome::failed) return fail_at("make the folder", name, place.error);
            return report(found, name);
        }
        // An existing entry is judged below, a link to a folder by where it leads.
        if (::mkdirat(place.folder, place.leaf.c_str(), 0777) != 0 && errno != EEXIST)
            return fail_at("make the folder", name, errno);
    }
    const int opened = open_beneath(descriptor_, std::string(name));
    if (opened < 0) {
        if (outcome_of(-opened) == Outcome::failed) return fail_at("make the folder", name, -opened);
        return report(Outcome::refused, name);
    }
    ::close(opened);
    return Outcome::done;
}

GameFolder::Outcome GameFolder::check(std::string_view name, bool follow_last) const {
    Place place;
    return place_of(name, follow_last, place);
}

int GameFolder::open_inside(std::string_view name, int flags) const {
    if (!is_open()) return -(open_error_ != 0 ? open_error_ : EBADF);
    if (name.empty() || name.find('\0') != std::string_view::npos) return -EINVAL;
    if (name.front() == '/') return -EXDEV;
    if (too_long(name)) return -ENAMETOOLONG;
    if (use_openat2()) {
        const int result = open_with_openat2(descriptor_, std::string(name), flags);
        // ELOOP: a chain of links too long to follow, or a link of the kernel's own (/proc) on the way.
        if (!walk_here_instead(result)) return result == -ELOOP ? -EXDEV : result;
    }
    Place place;
    if (place_of(name, true, place) != Outcome::done)
        return place.error == 0 || place.error == ELOOP ? -EXDEV : -place.error;
    // The last component is no link (place_of followed it): should one be put there meanwhile, it is
    // not followed.
    const int descriptor = ::openat(place.folder, place.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return errno == ELOOP ? -EXDEV : -errno;
    struct stat status {};
    if ((flags & O_PATH) != 0 && (::fstat(descriptor, &status) != 0 || S_ISLNK(status.st_mode))) {
        ::close(descriptor);
        return -EXDEV;
    }
    return descriptor;
}

// --- Replacement ---

GameFolder::Replacement::Replacement(int folder, int file, std::string temporary, std::string leaf,
                                     std::string shown)
    : folder_(folder),
      file_(file),
      temporary_(std::move(temporary)),
      leaf_(std::move(leaf)),
      shown_(std::move(shown)) {}

GameFolder::Replacement::~Replacement() {
    discard();
}

void GameFolder::Replacement::fail(int error) {
    if (!failed_) error_ = error;
    failed_ = true;
}

void GameFolder::Replacement::discard() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
        ::unlinkat(folder_, temporary_.c_str(), 0);
    }
    close_quietly(std::exchange(folder_, -1));
}

bool GameFolder::Replacement::write_through(const std::uint8_t* bytes, std::size_t count) {
    if (meter_ != nullptr && !meter_->take(count)) {
        metered_out_ = true;
        fail(EDQUOT);
        return false;
    }
    while (count > 0) {
        const ssize_t written = ::write(file_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

std::size_t GameFolder::Replacement::write(const void* buffer, std::size_t count) {
    if (count == 0 || failed_ || file_ < 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (buffer_.size() + count > kBufferBytes) {
        flush();
        if (failed_) return 0;
        // A large block goes straight to the file.
        if (count >= kBufferBytes) return write_through(bytes, count) ? count : 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return count;
}

void GameFolder::Replacement::flush() {
    if (buffer_.empty() || failed_ || file_ < 0) return;
    write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
}

bool GameFolder::Replacement::commit() {
    flush();
    if (file_ < 0) {
        discard();
        return false;
    }
    // On the disk before it takes the old copy's place, so that the place never holds a file whose data
    // is still in the cache. A full disk may only show here.
    if (!failed_ && ::fsync(file_) != 0) fail(errno);
    if (::close(std::exchange(file_, -1)) != 0 && errno != EINTR) fail(errno);
    // Given up meanwhile, the game may have written it from reads that failed: the old copy stays.
    const bool given_up = !failed_ && wait_given_up_here();
    if (given_up) {
        fail(ECANCELED);
        log(LogLevel::Error, "GameFolder: cannot write '%s': %s", shown_.c_str(), kGivenUpReason);
    } else if (failed_) {
        if (!metered_out_)
            log(LogLevel::Error, "GameFolder: cannot write '%s': %s", shown_.c_str(), std::strerror(error_));
    } else if (::renameat(folder_, temporary_.c_str(), folder_, leaf_.c_str()) != 0) {
        const int error = errno;
        log(LogLevel::Error, "GameFolder: cannot put the new '%s' in place: %s", shown_.c_str(),
            std::strerror(error));
        fail(error);
    }
    const bool ok = !failed_;
    if (!ok) {
        const int error = error_ != 0 ? error_ : errno;
        ::unlinkat(folder_, temporary_.c_str(), 0);
        errno = error;
    } else {
        // The rename is a change of the folder: synced, the new name survives a power loss. Some file
        // systems cannot sync a folder; the rename is made either way.
        ::fsync(folder_);
    }
    close_quietly(std::exchange(folder_, -1));
    return ok;
}

// --- Batch ---

GameFolder::Batch GameFolder::batch() const {
    const int folder = is_open() ? ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0) : -1;
    return Batch(folder, path_);
}

GameFolder::Batch::Batch(int folder, fs::path path) : folder_(folder), path_(std::move(path)) {}

GameFolder::Batch::~Batch() {
    discard();
    close_quietly(folder_);
}

GameFolder::Outcome GameFolder::Batch::fail(std::string_view name, int error) {
    if (error == 0) error = EIO;
    log(LogLevel::Error, "GameFolder: cannot write '%s': %s",
        loggable_text((path_ / std::string(name)).string()).c_str(),
        error == ECANCELED ? kGivenUpReason : std::strerror(error));
    errno = error;
    return Outcome::failed;
}

GameFolder::Outcome GameFolder::Batch::write(std::string_view name, const void* data, std::size_t size) {
    if (folder_ < 0) return fail(name, EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return fail(name, EINVAL);
    if (name.size() > NAME_MAX) return fail(name, ENAMETOOLONG);
    // What the game would write now may come from reads given up as it is left: nothing is written.
    if (wait_given_up_here()) return fail(name, ECANCELED);
    const std::string leaf(name);
    if (!swept_) {
        disk::remove_unfinished_copies_once(folder_, path_, path_ / leaf);
        swept_ = true;
    }
    // The permission bits of the copy it replaces, as Replacement takes them.
    mode_t mode = 0666;
    struct stat status {};
    if (::fstatat(folder_, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) return fail(name, EISDIR);
        if (S_ISREG(status.st_mode)) mode = status.st_mode & 0777;
    }
    int error = EEXIST;
    std::string temporary;
    int file = -1;
    for (int attempt = 0; attempt < 16 && file < 0 && error == EEXIST; ++attempt) {
        temporary = disk::temporary_name(leaf);
        file =
            ::openat(folder_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        error = file < 0 ? errno : 0;
    }
    if (file < 0) return fail(name, error);
    // The meter says itself that it refused, once for all of the game's writes.
    if (meter_ != nullptr && !meter_->take(size)) {
        ::close(file);
        ::unlinkat(folder_, temporary.c_str(), 0);
        errno = EDQUOT;
        return Outcome::failed;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    while (error == 0 && left > 0) {
        const ssize_t written = ::write(file, bytes, left);
        if (written < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    // Not synced here: commit syncs the whole batch at once.
    if (::close(file) != 0 && errno != EINTR && error == 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder_, temporary.c_str(), 0);
        return fail(name, error);
    }
    written_.push_back({std::move(temporary), leaf});
    return Outcome::done;
}

int GameFolder::Batch::sync_alone(const Written& written) const {
    const int file = ::openat(folder_, written.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return errno;
    const int error = ::fsync(file) == 0 ? 0 : errno;
    ::close(file);
    return error;
}

std::vector<std::string> GameFolder::Batch::commit() {
    std::vector<std::string> failed;
    if (written_.empty()) return failed;
    const auto refuse = [&](const Written& written, int error) {
        fail(written.leaf, error);
        ::unlinkat(folder_, written.temporary.c_str(), 0);
        failed.push_back(written.leaf);
    };
    // Given up meanwhile, the game may have written them from reads that failed: the old copies stay.
    if (wait_given_up_here()) {
        for (const Written& written : written_)
            refuse(written, ECANCELED);
        written_.clear();
        return failed;
    }
    // Every copy on the disk before any takes its file's place: one sync of the file system for them
    // all, where a sync of each would wait for the disk once a file. A few are synced each on its own,
    // as the file system's sync also waits for whatever else is being written there. A sync that
    // reports a failure may report another file's: each is then synced on its own, and only those that
    // fail are given up.
    const bool all_synced = written_.size() > kSyncedAlone && ::syncfs(folder_) == 0;
    bool renamed = false;
    for (const Written& written : written_) {
        if (const int error = all_synced ? 0 : sync_alone(written); error != 0) {
            refuse(written, error);
            continue;
        }
        if (::renameat(folder_, written.temporary.c_str(), folder_, written.leaf.c_str()) != 0) {
            const int error = errno;
            log(LogLevel::Error, "GameFolder: cannot put the new '%s' in place: %s",
                loggable_text((path_ / written.leaf).string()).c_str(), std::strerror(error));
            ::unlinkat(folder_, written.temporary.c_str(), 0);
            failed.push_back(written.leaf);
            continue;
        }
        renamed = true;
    }
    written_.clear();
    // The renames are changes of the folder: synced, the new names survive a power loss. Some file systems
    // cannot sync a folder; the renames are made either way.
    if (renamed) ::fsync(folder_);
    return failed;
}

void GameFolder::Batch::discard() {
    for (const Written& written : written_)
        ::unlinkat(folder_, written.temporary.c_str(), 0);
    written_.clear();
}

std::string game_folder_id(std::string_view game_id, const std::filesystem::path& folder) {
    std::uint32_t hash = 2166136261u;
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
        if (ec) canonical = folder.lexically_normal();
        for (char c : canonical.generic_string()) {
            hash = (hash ^ static_cast<std::uint8_t>(ascii_lower(c))) * 16777619u;
        }
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    std::string id(game_id.empty() ? std::string_view("game") : game_id);
    id += '-';
    id += hex;
    return id;
}

}  // namespace velkoran
