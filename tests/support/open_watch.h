#pragma once

// Tells whether files were opened: an inotify watch on each, for tests that check a file behind a link
// was never opened, whoever reached it and by whatever name. Linux only.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkoran::test {

class OpenWatch {
  public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) why_not_ = std::string("inotify: ") + std::strerror(errno);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Empty when watching works; else why not (for a test's skip).
    const std::string& why_not() const { return why_not_; }

    // Watches the file itself (a link at `path` is not followed); false, with why_not set, when the system
    // refuses.
    bool watch(const std::filesystem::path& path) {
        if (fd_ < 0) return false;
        const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_DONT_FOLLOW);
        if (wd < 0) {
            why_not_ = "inotify on " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        watched_[wd] = path;
        return true;
    }

    // The watched files opened or read since they were watched, each once, in watch order.
    std::vector<std::filesystem::path> opened() {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & (IN_OPEN | IN_ACCESS)) != 0) seen_.insert(event->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        std::vector<std::filesystem::path> paths;
        for (const auto& [wd, path] : watched_) {
            if (seen_.contains(wd)) paths.push_back(path);
        }
        return paths;
    }

  private:
    int fd_ = -1;
    std::string why_not_;
    std::map<int, std::filesystem::path> watched_;
    std::set<int> seen_;
};

}  // namespace velkoran::test
