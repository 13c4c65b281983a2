#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/read_limit.h"

namespace velkoran {

// A file opened for reading only when it is a regular file (symbolic links followed; beneath a game folder
// the program holds, only while they stay inside it, see game_files.h) of at most its kind's bound. The open
// never blocks: a FIFO, a device or a socket in a file's place is refused with one log line, as is a file
// past the bound; a missing or unreadable file and a folder are refused quietly. A file refused again for the
// same reason is not named again until forget_refusals.
class RegularFile {
  public:
    static std::optional<RegularFile> open(const std::filesystem::path& path,
                                           const ReadLimit& limit = kAnyFileReadLimit);
    // A game starts: each refused file is named once more (once per start, however often its parts
    // read it). Files of a folder held across games (the covers folder) stay named once while it is held.
    static void forget_refusals();
    // Why `path` cannot be read as a regular file, asked of the system without opening it (so a FIFO or
    // a device is never opened): "is missing", "is a FIFO, not a regular file", "cannot be read
    // (Permission denied)" and the like; none when it can be.
    static std::optional<std::string> why_unreadable(const std::filesystem::path& path);
    // Whether it can be; when not, one line says why ("files: PATH is missing: not read"), once per game
    // start as every refusal: for a reader that would otherwise skip a missing file without a word.
    static bool check_readable(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size_bytes() const { return size_bytes_; }
    // Up to `count` bytes at `offset`; fewer only at the end of the file or on a read error, or when the
    // wait for them was given up (platform/wait_keeper.h).
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t count) const;
    // The same for a descriptor, in this copy of the code: what read_at does where nothing reads through
    // another copy. A plugin reads through the program's (its waits are the program's threads' waits).
    static std::size_t read_here(int fd, std::uint64_t offset, void* buffer, std::size_t count);
    static void read_through(std::size_t (*read)(int fd, std::uint64_t offset, void* buffer,
                                                 std::size_t count));
    // A name that opens this very file again while it stays open, for libraries that take only a path:
    // what they open is the file checked here, whatever the original name points to by then.
    std::string reopen_path() const;

  private:
    RegularFile(int fd, std::uint64_t size_bytes) : fd_(fd), size_bytes_(size_bytes) {}

    int fd_ = -1;
    std::uint64_t size_bytes_ = 0;
};

}  // namespace velkoran
