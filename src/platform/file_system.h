#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/game_folder.h"
#include "platform/read_limit.h"
#include "platform/stream.h"

namespace velkoran {

// Every file the system reads or writes goes through this interface. No operation throws, folds case or
// tries other spellings of a name: failures come back as null, empty, false or 0.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path) = 0;
    // Parent folders are created; the file is created or truncated.
    virtual std::unique_ptr<WriteStream> open_write(const std::filesystem::path& path) = 0;
    // Empty for a missing, unreadable or empty file.
    virtual std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) = 0;
    // open_read and read_all of a file of a kind: a file past the kind's bound is refused with a log line.
    // These defaults ask for the size first; the disk's own check the file they opened.
    virtual std::unique_ptr<ReadStream> open_read_within(const std::filesystem::path& path,
                                                         const ReadLimit& limit);
    virtual std::optional<std::vector<std::uint8_t>> read_all_within(const std::filesystem::path& path,
                                                                     const ReadLimit& limit);
    // Exactly `count` bytes at `offset`, or empty (also when the range runs past the end).
    virtual std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path,
                                                                std::uint64_t offset, std::size_t count) = 0;
    // Parent folders are created; the previous file stays intact when the write fails, errno then saying
    // why. A link in the file's place is replaced by the file (with one log line), never written through.
    virtual bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) = 0;
    // The file `name` (relative, '/' between folders) of the game folder `game_dir`, replaced as write_all
    // does but through GameFolder: never through a link that leads out of the folder. The folder the file
    // goes in must exist. On the disk unless the file system keeps its files elsewhere. A player's file
    // (a save) is kept when they made it read-only or it is another user's (see GameFolder::Owner).
    virtual bool write_game_file(const std::filesystem::path& game_dir, std::string_view name,
                                 const void* data, std::size_t size,
                                 GameFolder::Owner owner = GameFolder::Owner::program);
    virtual bool is_nonempty_file(const std::filesystem::path& path) = 0;
    virtual bool is_directory(const std::filesystem::path& path) = 0;
    // 0 for a missing path or a folder.
    virtual std::uint64_t file_size(const std::filesystem::path& path) = 0;
    // True when the path is a folder afterwards.
    virtual bool create_directories(const std::filesystem::path& path) = 0;
    // Full paths of every entry in the operating system's order; empty when the folder cannot be read.
    virtual std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) = 0;

    struct DirEntry {
        std::filesystem::path path;
        bool is_dir = false;  // a link counts as what it points to; a broken link is no folder
    };
    // list_directory with each entry's kind. This default checks every entry on its own; the disk's
    // listing takes the kinds from the folder's own records where it can.
    virtual std::vector<DirEntry> list_directory_kinds(const std::filesystem::path& path);
};

// The operations of StdFileSystem as plain functions, for readers that work without a file-system
// object (archives, save slots, the options file). A reader opens only a regular file, never blocking on
// anything else in its place, and only up to its kind's bound (see RegularFile).
namespace disk {

std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path,
                                      const ReadLimit& limit = kAnyFileReadLimit);
std::unique_ptr<WriteStream> open_write(const std::filesystem::path& path);
std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path,
                                                  const ReadLimit& limit = kAnyFileReadLimit);
std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                                    std::size_t count);
bool write_all(const std::filesystem::path& path, const void* data, std::size_t size);
// A fresh name for the temporary file a write of the file named `leaf` goes through before it replaces
// it: the leaf, ".tmp-" and 16 random hex digits, which nobody can guess to take first (a name found
// taken all the same is for the caller to draw again). A leaf near the longest name a folder takes (255
// bytes) is cut, at a character's start, so that whatever name can be written can be replaced.
std::string temporary_name(std::string_view leaf);
// Removes, the first time it is asked for a folder in a process, what writers that ended before putting
// their new copy in place (a crash, a kill, a power loss) left in the open folder `folder` (`path` names
// it): regular files of this user named as temporary_name names them, unchanged for ten minutes. No link
// is followed, no folder entered, no other entry touched. When any went, one line says how many, beside
// the file `target` about to be written; answers how many. Every writer of a replacing copy calls it
// before its first write in a folder (write_all, GameFolder's replacements).
std::size_t remove_unfinished_copies_once(int folder, const std::filesystem::path& path,
                                          const std::filesystem::path& target);
// Moves the entry `from` itself (a link stays the link, never followed) to the name `to`, which must be
// free. 0 when moved, else the system's error number (ENOENT: nothing at `from`; EEXIST: `to` is taken).
int move_entry(const std::filesystem::path& from, const std::filesystem::path& to);
// The status readers look at: beneath a game folder (game_files.h), links followed only while they stay
// inside; elsewhere as the path names it.
bool exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
bool is_nonempty_file(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);
std::uint64_t file_size(const std::filesystem::path& path);
bool create_directories(const std::filesystem::path& path);
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path);
std::vector<FileSystem::DirEntry> list_directory_kinds(const std::filesystem::path& path);

}  // namespace disk

// The file system on the standard library; stateless, every instance behaves the same.
class StdFileSystem final : public FileSystem {
  public:
    std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path) override {
        return disk::open_read(path);
    }
    std::unique_ptr<WriteStream> open_write(const std::filesystem::path& path) override {
        return disk::open_write(path);
    }
    std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) override {
        return disk::read_all(path);
    }
    std::unique_ptr<ReadStream> open_read_within(const std::filesystem::path& path,
                                                 const ReadLimit& limit) override {
        return disk::open_read(path, limit);
    }
    std::optional<std::vector<std::uint8_t>> read_all_within(const std::filesystem::path& path,
                                                             const ReadLimit& limit) override {
        return disk::read_all(path, limit);
    }
    std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::size_t count) override {
        return disk::read_range(path, offset, count);
    }
    bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) override {
        return disk::write_all(path, data, size);
    }
    bool is_nonempty_file(const std::filesystem::path& path) override { return disk::is_nonempty_file(path); }
    bool is_directory(const std::filesystem::path& path) override { return disk::is_directory(path); }
    std::uint64_t file_size(const std::filesystem::path& path) override { return disk::file_size(path); }
    bool create_directories(const std::filesystem::path& path) override {
        return disk::create_directories(path);
    }
    std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) override {
        return disk::list_directory(path);
    }
    std::vector<DirEntry> list_directory_kinds(const std::filesystem::path& path) override {
        return disk::list_directory_kinds(path);
    }
};

}  // namespace velkoran
