#include "platform/end_lines.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/log.h"

namespace velkoran {

namespace {

// The scopes' starts, the innermost last. Deeper scopes than the table holds are not named.
constexpr int kMostScopes = 8;
char g_starts[kMostScopes][EndLines::kMostBytes + 1];
std::atomic<int> g_depth{0};

// All of `size` bytes to `fd`, however the kernel splits them; a failure ends the try.
void write_all(int fd, const char* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Appends up to what `line` holds of `text`; the length so far.
std::size_t append(char* line, std::size_t at, std::size_t capacity, const char* text) noexcept {
    if (text == nullptr) return at;
    while (*text != '\0' && at < capacity)
        line[at++] = *text++;
    return at;
}

}  // namespace

void EndLines::write(std::int32_t level, const char* text) noexcept {
    constexpr std::size_t kTagBytes = 6;  // "[ERR] "
    char line[kTagBytes + kMostBytes + 1];
    std::size_t size = append(line, 0, kTagBytes, "[");
    size = append(line, size, kTagBytes, log_level_tag(level));
    size = append(line, size, kTagBytes, "] ");
    size = append(line, size, kTagBytes + kMostBytes, text);
    line[size++] = '\n';
    const int saved_errno = errno;
    write_all(STDERR_FILENO, line, size);
    if (const int fd = open_log_file_descriptor(); fd >= 0 && fd != STDERR_FILENO) write_all(fd, line, size);
    errno = saved_errno;
}

void EndLines::end_now(int code, std::int32_t level, const char* text) noexcept {
    write(level, text);
    ::_exit(code);
}

EndLines::Scope::Scope(const char* start) {
    const int depth = g_depth.load(std::memory_order_relaxed);
    if (depth < kMostScopes) {
        const std::size_t size = append(g_starts[depth], 0, kMostBytes, start);
        g_starts[depth][size] = '\0';
    }
    g_depth.store(depth + 1, std::memory_order_release);
    // A log file switched on by now is opened now: where the lines are needed, nothing may open it.
    log_file_descriptor();
}

EndLines::Scope::~Scope() {
    g_depth.fetch_sub(1, std::memory_order_release);
}

void EndLines::end_with_scopes(int code, const char* first, const char* cause) noexcept {
    write_with_scopes(first, cause);
    ::_exit(code);
}

void EndLines::write_with_scopes(const char* first, const char* cause) noexcept {
    if (first != nullptr) write(LogLevel::Error, first);
    const int depth = g_depth.load(std::memory_order_acquire);
    for (int i = (depth < kMostScopes ? depth : kMostScopes) - 1; i >= 0; --i) {
        char line[kMostBytes + 1];
        std::size_t size = append(line, 0, kMostBytes, g_starts[i]);
        size = append(line, size, kMostBytes, cause);
        line[size] = '\0';
        write(LogLevel::Error, line);
    }
}

}  // namespace velkoran
