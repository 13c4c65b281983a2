#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/thread_end.h"
#include "platform/wait_keeper.h"

namespace velkoran {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "no regular file";
}

std::mutex& refusals_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Each line said, and whether it stays said across game starts (a file of a folder held for longer than
// a game, as the covers folder is for the launcher's whole session).
std::map<std::string, bool>& refusals() {
    static std::map<std::string, bool> lines;
    return lines;
}

// One line per refusal, whichever thread reads the file and however often.
void log_refusal(const std::filesystem::path& path, std::string line) {
    const bool lasting = game_files::held_across_games(path);
    {
        const std::lock_guard<std::mutex> lock(refusals_mutex());
        if (!refusals().emplace(line, lasting).second) return;
    }
    log(LogLevel::Warning, "%s", line.c_str());
}

void log_not_regular(const std::filesystem::path& path, mode_t mode) {
    log_refusal(path, "files: " + path.string() + " is " + kind_of(mode) + ", not a regular file: not read");
}

void log_leading_out(const std::filesystem::path& path) {
    log_refusal(path, "files: " + loggable_text(path.string()) + " leads out of the " +
                          game_files::held_folder_name(path) + " through a link: not read");
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, const ReadLimit& limit) {
    // Non-blocking, so that a FIFO without a writer or a device that waits opens at once and can be told
    // apart; O_NOCTTY keeps a terminal in a file's place from becoming ours. A file of a game folder is
    // opened beneath it (game_files.h).
    const int fd = game_files::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == EXDEV) log_leading_out(path);
        // A socket cannot be opened at all; it is still a socket in a file's place, not a missing file.
        struct stat status {};
        if (errno == ENXIO && game_files::status(path, status)) log_not_regular(path, status.st_mode);
        return std::nullopt;
    }
    RegularFile file(fd, 0);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        // A folder fails every read at once and its callers say so themselves; the rest would block or
        // never end.
        if (!S_ISDIR(status.st_mode)) log_not_regular(path, status.st_mode);
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit.max_bytes) {
        log_refusal(path, "files: " + path.string() + " holds " + std::to_string(size) +
                              " bytes, more than a " + limit.kind + " may (" +
                              std::to_string(limit.max_bytes) + "): not read");
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    file.size_bytes_ = size;
    return file;
}

std::optional<std::string> RegularFile::why_unreadable(const std::filesystem::path& path) {
    struct stat status {};
    if (!game_files::status(path, status)) {
        if (errno == ENOENT || errno == ENOTDIR) return "is missing";
        if (errno == EXDEV)
            return "leads out of the " + game_files::held_folder_name(path) + " through a link";
        return std::string("cannot be looked at (") + std::strerror(errno) + ")";
    }
    if (!S_ISREG(status.st_mode))
        return std::string("is ") + kind_of(status.st_mode) + ", not a regular file";
    // As the user the program runs as: the permissions an open would meet, met by an open (of a regular
    // file, which never waits).
    const int fd = game_files::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    ::close(fd);
    return std::nullopt;
}

bool RegularFile::check_readable(const std::filesystem::path& path) {
    const std::optional<std::string> why = why_unreadable(path);
    if (why) log_refusal(path, "files: " + path.string() + " " + *why + ": not read");
    return !why;
}

void RegularFile::forget_refusals() {
    const std::lock_guard<std::mutex> lock(refusals_mutex());
    std::erase_if(refusals(), [](const auto& said) { return !said.second; });
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_bytes_(other.size_bytes_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_bytes_ = other.size_bytes_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Up to `count` bytes at `offset` of `fd`; fewer only at the end of the file or on an error.
std::size_t read_fully(int fd, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got = ::pread(fd, bytes + done, count - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A read handed to a helper while the window's thread waits: a descriptor and a buffer of its own, so
// that a read given up may finish after the file and the caller's buffer are gone.
struct KeptRead {
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

    explicit KeptRead(int source) : fd(::fcntl(source, F_DUPFD_CLOEXEC, 0)) {}
    ~KeptRead() {
        if (fd >= 0) ::close(fd);
    }
    KeptRead(const KeptRead&) = delete;
    KeptRead& operator=(const KeptRead&) = delete;

    int fd;
    std::vector<unsigned char> chunk;
    std::size_t got = 0;
};

// The buffer of the thread's last kept read that was not given up, for its next: a megabyte allocated,
// zeroed and faulted in afresh for each read of a large file was a good part of the read. A plain pointer,
// given back as the thread ends: a thread-local with a destructor is registered, at its first use on a
// thread, with the dynamic loader's lock held, so a game's first read waited for the window's GL driver
// to load (up to 15 ms).
thread_local std::vector<unsigned char>* t_spare_chunk = nullptr;

void let_go_of_spare_chunk() {
    delete std::exchange(t_spare_chunk, nullptr);
}

std::vector<unsigned char> take_spare_chunk() {
    return t_spare_chunk != nullptr ? std::move(*t_spare_chunk) : std::vector<unsigned char>();
}

void keep_spare_chunk(std::vector<unsigned char> chunk) {
    if (t_spare_chunk == nullptr) {
        t_spare_chunk = new std::vector<unsigned char>();
        release_at_thread_end(&let_go_of_spare_chunk);
    }
    *t_spare_chunk = std::move(chunk);
}

}  // namespace

namespace {

std::atomic<std::size_t (*)(int, std::uint64_t, void*, std::size_t)> g_read_through{nullptr};

}  // namespace

void RegularFile::read_through(std::size_t (*read)(int fd, std::uint64_t offset, void* buffer,
                                                   std::size_t count)) {
    g_read_through.store(read, std::memory_order_release);
}

std::size_t RegularFile::read_at(std::uint64_t offset, void* buffer, std::size_t count) const {
    if (const auto read = g_read_through.load(std::memory_order_acquire))
        return read(fd_, offset, buffer, count);
    return read_here(fd_, offset, buffer, count);
}

std::size_t RegularFile::read_here(int fd, std::uint64_t offset, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (!wait_kept_here()) return read_fully(fd, offset, bytes, count);
    if (wait_given_up_here()) return 0;
    const auto read = std::make_shared<KeptRead>(fd);
    if (read->fd < 0) return read_fully(fd, offset, bytes, count);
    read->chunk = take_spare_chunk();
    std::size_t done = 0;
    bool given_up = false;
    while (done < count) {
        const std::size_t wanted = std::min(count - done, KeptRead::kChunkBytes);
        const std::uint64_t at = offset + done;
        if (at < offset) break;
        // A read given up ends the caller's read short, as an error does.
        if (!run_kept([read, at, wanted] {
                if (read->chunk.size() < wanted) read->chunk.resize(wanted);
                read->got = read_fully(read->fd, at, read->chunk.data(), wanted);
            })) {
            given_up = true;
            break;
        }
        std::memcpy(bytes + done, read->chunk.data(), read->got);
        done += read->got;
        if (read->got < wanted) break;
    }
    // The helper is done with the buffer unless the read was given up; then it stays the helper's.
    if (!given_up) keep_spare_chunk(std::move(read->chunk));
    return done;
}

std::string RegularFile::reopen_path() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace velkoran
