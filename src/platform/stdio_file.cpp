/*
 * Opens stdio streams close-on-exec, and reads a stream to its end within a byte bound.
 */
#include "platform/stdio_file.h"

#include <cstddef>

namespace velkoran {

StdioFile open_stdio_file(const std::filesystem::path& path, const char* mode) {
    // "e": O_CLOEXEC on the open itself, so no process started meanwhile by another thread gets it.
    const std::string with_close_on_exec = std::string(mode) + "e";
    return StdioFile(std::fopen(path.c_str(), with_close_on_exec.c_str()));
}

std::optional<std::string> read_to_end(std::FILE* file, std::uint64_t max_bytes, bool* too_large) {
    if (too_large != nullptr) *too_large = false;
    if (file == nullptr) return std::nullopt;
    std::string text;
    char block[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        // Checked before appending, so the text never exceeds max_bytes; a stream of exactly
        // max_bytes still succeeds, since the last read adds 0.
        if (text.size() + got > max_bytes) {
            if (too_large != nullptr) *too_large = true;
            return std::nullopt;
        }
        text.append(block, got);
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < sizeof block) break;
    }
    if (std::ferror(file)) return std::nullopt;
    return text;
}

}  // namespace velkoran
