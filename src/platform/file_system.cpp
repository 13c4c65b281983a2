#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "platform/stdio_file.h"
#include "platform/wait_keeper.h"

#include "platform/game_folder.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// Reads through a buffer of its own, so that readers taking a few bytes at a time cost no call each.
class FileReadStream final : public ReadStream {
  public:
    explicit FileReadStream(RegularFile file) : file_(std::move(file)), size_(file_.size_bytes()) {}

    std::size_t read(void* buffer, std::size_t count) override {
        if (count == 0 || failed_) return 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            if (position_ >= buffered_from_ && position_ - buffered_from_ < buffered_) {
                const auto at = static_cast<std::size_t>(position_ - buffered_from_);
                const std::size_t take = std::min(count - done, buffered_ - at);
                std::memcpy(out + done, buffer_.data() + at, take);
                done += take;
                position_ += take;
                continue;
            }
            const std::size_t wanted = count - done;
            if (wanted >= kBufferBytes) {
                const std::size_t got = file_.read_at(position_, out + done, wanted);
                done += got;
                position_ += got;
                break;
            }
            buffer_.resize(kBufferBytes);
            buffered_from_ = position_;
            buffered_ = file_.read_at(position_, buffer_.data(), kBufferBytes);
            if (buffered_ == 0) break;
        }
        if (done < count) failed_ = true;
        return done;
    }

    bool seek(std::uint64_t offset) override {
        failed_ = offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!failed_) position_ = offset;
        return !failed_;
    }

    std::uint64_t size() const override { return size_; }
    std::uint64_t remaining() override {
        if (failed_ || position_ >= size_) return 0;
        return size_ - position_;
    }
    bool good() const override { return !failed_; }

  private:
    static constexpr std::size_t kBufferBytes = 32 * 1024;

    RegularFile file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffered_from_ = 0;
    std::size_t buffered_ = 0;
};

class StdioWriteStream final : public WriteStream {
  public:
    explicit StdioWriteStream(StdioFile out) : out_(std::move(out)) {}

    std::size_t write(const void* buffer, std::size_t count) override {
        if (count == 0 || failed_) return 0;
        failed_ = std::fwrite(buffer, 1, count, out_.get()) != count;
        return failed_ ? 0 : count;
    }

    bool good() const override { return !failed_; }
    void flush() override {
        if (std::fflush(out_.get()) != 0) failed_ = true;
    }

  private:
    StdioFile out_;
    bool failed_ = false;
};

// Size of a regular file, or nullopt when the path is not one or its size cannot be read. Links are
// followed as a read follows them: beneath a held folder, only while they stay inside.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat status {};
    if (!game_files::status(path, status) || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// The entries of the folder `path` with their kinds (a link counts as what it points to, looked at as
// game_files::status looks); `with_kinds` false leaves every kind false. Empty when it cannot be read.
std::vector<FileSystem::DirEntry> entries_of(const fs::path& path, bool with_kinds) {
    std::vector<FileSystem::DirEntry> entries;
    const int fd = game_files::open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return entries;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return entries;
    }
    try {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            fs::path item = path / entry->d_name;
            bool is_dir = entry->d_type == DT_DIR;
            if (with_kinds && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) {
                struct stat status {};
                is_dir = game_files::status(item, status) && S_ISDIR(status.st_mode);
            }
            entries.push_back({std::move(item), with_kinds && is_dir});
        }
    } catch (const std::exception&) {
        // keep what was gathered
    }
    ::closedir(folder);
    return entries;
}

// Makes the folders the file goes in: 0, or why one could not be made, which the open that follows
// would only report as a folder that is not there (ENOENT).
int create_parent(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return 0;
    std::error_code ec;
    fs::create_directories(parent, ec);
    return ec ? ec.value() : 0;
}

// The reason an open beside `parent_error`'s folders failed: a missing folder is the one that could not
// be made, for the reason its making gave.
int open_error(int parent_error) {
    return errno == ENOENT && parent_error != 0 ? parent_error : errno;
}

// A fresh name beside `target`, so that the rename over it stays within one file system.
fs::path temp_path_for(const fs::path& target) {
    return target.parent_path() / disk::temporary_name(target.filename().native());
}

// A new file beside `target`, made by this call (never a name that was there, so never a link someone
// left there) with the permission bits `mode`, less the umask; its path goes to `made`. -1 when none
// can be made.
int create_temporary(const fs::path& target, mode_t mode, fs::path& made) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = temp_path_for(target);
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the bytes to the new file `fd` and has them on the disk before it is closed, so that a rename
// over an older copy never exposes a file whose data is still in the cache. 0, or the first error's
// number (EFBIG past the file-size limit, ENOSPC on a full disk).
int write_synced(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    int error = 0;
    while (error == 0 && size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A new copy not changed for this long is no longer being written: its writer ended before putting it in
// place (a crash, a kill, a power loss). Every writer writes its copy and puts it in place at once.
constexpr std::int64_t kUnfinishedAfterSeconds = 10 * 60;

// Whether `name` is one disk::temporary_name gives: a leaf of at least one byte, ".tmp-" and 16
// lower-case hex digits.
bool is_temporary_name(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kDigits = 16;
    if (name.size() < 1 + kMark.size() + kDigits) return false;
    const std::string_view digits = name.substr(name.size() - kDigits);
    if (name.substr(name.size() - kDigits - kMark.size(), kMark.size()) != kMark) return false;
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What an earlier writer left beside `target` goes before the first write there in this process.
void remove_unfinished_copies_beside(const fs::path& target) {
    const fs::path parent = target.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    disk::remove_unfinished_copies_once(folder, parent, target);
    ::close(folder);
}

// A rename is a change of the folder: syncing the folder makes the new name survive a power loss.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot sync a folder; the rename is made either way, so this is not a failure.
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace disk {

std::string temporary_name(std::string_view leaf) {
    // Unpredictable: whoever else may write the folder cannot make the name first and so fail the write.
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No random bytes to be had (a kernel too old, a filter refusing the call): a mix of what differs
        // between calls and processes, which the callers' retries on a taken name make up for.
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = counter.fetch_add(1) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
               (static_cast<std::uint64_t>(now.tv_nsec) << 8) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               reinterpret_cast<std::uintptr_t>(&bits);
        // splitmix64's finaliser, so that no part of the mix shows through as it is.
        bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;
        bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
        bits ^= bits >> 31;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    const std::string suffix = std::string(".tmp-") + hex;
    std::size_t keep = std::min<std::size_t>(leaf.size(), NAME_MAX - suffix.size());
    // Never half a UTF-8 character.
    if (keep < leaf.size())
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80)
            --keep;
    return std::string(leaf.substr(0, keep)) + suffix;
}

std::size_t remove_unfinished_copies_once(int folder, const fs::path& path, const fs::path& target) {
    struct stat own {};
    if (::fstat(folder, &own) != 0) return 0;
    {
        static std::mutex mutex;
        // With its path: a folder made where another was removed may be given its number again.
        static std::set<std::tuple<dev_t, ino_t, std::string>> seen;
        const std::lock_guard<std::mutex> lock(mutex);
        if (!seen.emplace(own.st_dev, own.st_ino, path.string()).second) return 0;
    }
    // A folder that may be written but not listed keeps what it holds.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return 0;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (!is_temporary_name(entry->d_name)) continue;
        // The entry itself, judged and unlinked by its name: a link is never followed.
        struct stat status {};
        if (::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
        if (now.tv_sec - status.st_mtim.tv_sec < kUnfinishedAfterSeconds) continue;
        if (::unlinkat(::dirfd(entries), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    if (removed > 0) {
        log(LogLevel::Info, "files: removed %zu unfinished cop%s left by an interrupted write beside %s",
            removed, removed == 1 ? "y" : "ies", loggable_text(target.string()).c_str());
    }
    return removed;
}

std::unique_ptr<ReadStream> open_read(const fs::path& path, const ReadLimit& limit) {
    std::optional<RegularFile> file = RegularFile::open(path, limit);
    if (!file) return nullptr;
    return std::make_unique<FileReadStream>(std::move(*file));
}

std::unique_ptr<WriteStream> open_write(const fs::path& path) {
    if (write_refused_after_given_up_wait(path.c_str())) return nullptr;
    try {
        const int parent_error = create_parent(path);
        StdioFile out = open_stdio_file(path, "wb");
        if (!out) {
            errno = open_error(parent_error);
            return nullptr;
        }
        return std::make_unique<StdioWriteStream>(std::move(out));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::vector<std::uint8_t>> read_all(const fs::path& path, const ReadLimit& limit) {
    std::optional<RegularFile> file = RegularFile::open(path, limit);
    if (!file || file->size_bytes() == 0) return std::nullopt;
    try {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size_bytes()));
        if (file->read_at(0, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> read_range(const fs::path& path, std::uint64_t offset,
                                                    std::size_t count) {
    if (count == 0) return std::nullopt;
    // Any size: only the range is read.
    std::optional<RegularFile> file =
        RegularFile::open(path, {"file", std::numeric_limits<std::uint64_t>::max()});
    if (!file) return std::nullopt;
    const std::uint64_t size = file->size_bytes();
    // A range past the end fails anyway; checking first keeps a bogus count from allocating.
    if (size == 0 || offset > size || count > size - offset) return std::nullopt;
    try {
        std::vector<std::uint8_t> bytes(count);
        if (file->read_at(offset, bytes.data(), count) != count) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The bytes go to a temporary file beside the target, which replaces the target only once everything
// is written and on the disk, so a full disk, a crash or a power loss leaves the old copy or the new one,
// never a half-written or empty file.
bool write_all(const fs::path& path, const void* data, std::size_t size) {
    if (write_refused_after_given_up_wait(path.c_str())) return false;
    fs::path temp;
    // What failed, for the caller's line: the clean-up after a failure must not change errno.
    const auto failed = [&temp](int error) {
        std::error_code ec;
        if (!temp.empty()) fs::remove(temp, ec);
        errno = error != 0 ? error : EIO;
        return false;
    };
    try {
        const int parent_error = create_parent(path);
        std::error_code ec;
        // The new copy has the old one's permission bits from the start (a new file's when there was
        // none): no change of mode is needed, which a confined thread may not make. A link in the file's
        // place is replaced itself: what it leads to is never written.
        const fs::file_status old_status = fs::symlink_status(path, ec);
        mode_t mode = 0666;
        if (!ec && fs::is_regular_file(old_status))
            mode = static_cast<mode_t>(old_status.permissions() & fs::perms::all);
        const bool link = !ec && fs::is_symlink(old_status);
        remove_unfinished_copies_beside(path);
        const int fd = create_temporary(path, mode, temp);
        if (fd < 0) {
            const int error = open_error(parent_error);
            temp.clear();
            return failed(error);
        }
        if (const int error = write_synced(fd, data, size); error != 0) return failed(error);
        fs::rename(temp, path, ec);
        if (ec) return failed(ec.value());
        if (link) {
            log(LogLevel::Warning,
                "files: %s was a link; it is now the file written, what it led to is left as it was",
                path.c_str());
        }
        sync_folder(path.parent_path());
        return true;
    } catch (const std::filesystem::filesystem_error& error) {
        return failed(error.code().value());
    } catch (const std::exception&) {
        return failed(ENOMEM);
    }
}

int move_entry(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot promise the name stays free: looked at first, then moved.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool is_nonempty_file(const fs::path& path) {
    const std::optional<std::uint64_t> size = regular_file_size(path);
    return size && *size > 0;
}

bool exists(const fs::path& path) {
    struct stat status {};
    return game_files::status(path, status);
}

bool is_regular_file(const fs::path& path) {
    return regular_file_size(path).has_value();
}

bool is_directory(const fs::path& path) {
    struct stat status {};
    return game_files::status(path, status) && S_ISDIR(status.st_mode);
}

std::uint64_t file_size(const fs::path& path) {
    return regular_file_size(path).value_or(0);
}

bool create_directories(const fs::path& path) {
    try {
        std::error_code ec;
        fs::create_directories(path, ec);
        return disk::is_directory(path);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<fs::path> list_directory(const fs::path& path) {
    std::vector<fs::path> paths;
    for (FileSystem::DirEntry& entry : entries_of(path, false))
        paths.push_back(std::move(entry.path));
    return paths;
}

std::vector<FileSystem::DirEntry> list_directory_kinds(const fs::path& path) {
    return entries_of(path, true);
}

}  // namespace disk

bool FileSystem::write_game_file(const std::filesystem::path& game_dir, std::string_view name,
                                 const void* data, std::size_t size, GameFolder::Owner owner) {
    return GameFolder(game_dir).write_file(name, data, size, owner) == GameFolder::Outcome::done;
}

namespace {

bool within(FileSystem& files, const fs::path& path, const ReadLimit& limit) {
    const std::uint64_t size = files.file_size(path);
    if (size <= limit.max_bytes) return true;
    log(LogLevel::Warning, "files: %s holds %llu bytes, more than a %s may (%llu): not read", path.c_str(),
        static_cast<unsigned long long>(size), limit.kind, static_cast<unsigned long long>(limit.max_bytes));
    return false;
}

}  // namespace

std::unique_ptr<ReadStream> FileSystem::open_read_within(const fs::path& path, const ReadLimit& limit) {
    return within(*this, path, limit) ? open_read(path) : nullptr;
}

std::optional<std::vector<std::uint8_t>> FileSystem::read_all_within(const fs::path& path,
                                                                     const ReadLimit& limit) {
    return within(*this, path, limit) ? read_all(path) : std::nullopt;
}

std::vector<FileSystem::DirEntry> FileSystem::list_directory_kinds(const std::filesystem::path& path) {
    std::vector<DirEntry> entries;
    for (std::filesystem::path& item : list_directory(path)) {
        const bool is_dir = is_directory(item);
        entries.push_back({std::move(item), is_dir});
    }
    return entries;
}

}  // namespace velkoran
