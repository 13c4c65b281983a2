/*
 * Keeps whole files as byte vectors in a map keyed by path, plus a set of folder paths that
 * write_all fills through create_directories, so a listing sees the folders of every written file.
 * Reads look a file up by exact path and copy its bytes out. open_write always answers null, so
 * code under test has to write through write_all or write_game_file. A file stored with no bytes
 * reads as absent for read_all and as not a file for is_nonempty_file.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/memory_read_stream.h"

namespace velkoran::test {

// A file system held in memory: whole files by path and the folders made for them. Writes go through
// `write_all` only (no write streams); listings give the direct children of a folder in path order.
class MemoryFileSystem final : public FileSystem {
  public:
    // Paths are compared exactly as stored, element by element, so "a/b" and "a/./b" are two
    // different files.
    std::map<std::filesystem::path, std::vector<std::uint8_t>> files;
    std::set<std::filesystem::path> folders;

    std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path) override {
        const auto it = files.find(path);
        // The stream gets its own copy of the bytes, because its constructor takes the vector by
        // value, so writes made later do not change a stream that is already open.
        return it == files.end() ? nullptr : std::make_unique<MemoryReadStream>(it->second);
    }
    std::unique_ptr<WriteStream> open_write(const std::filesystem::path&) override { return nullptr; }
    std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) override {
        const auto it = files.find(path);
        // An empty file answers nullopt just as a missing one does.
        if (it == files.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::size_t count) override {
        const auto it = files.find(path);
        // Checking count against size - offset, once offset <= size is known, keeps offset + count
        // from overflowing. A 10-byte file refuses offset 8 with count 3, and gives an empty
        // vector for offset 10 with count 0.
        if (it == files.end() || offset > it->second.size() || count > it->second.size() - offset)
            return std::nullopt;
        const auto begin = it->second.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) override {
        // The parent chain is recorded as folders first, so the file shows up when its folder is
        // listed; any earlier contents are replaced.
        create_directories(path.parent_path());
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        files[path].assign(bytes, bytes + size);
        return true;
    }
    bool write_game_file(const std::filesystem::path& game_dir, std::string_view name, const void* data,
                         std::size_t size, GameFolder::Owner) override {
        // The owner is ignored, and the file lands at game_dir/name like any other write.
        return write_all(game_dir / std::filesystem::path(std::string(name)), data, size);
    }
    bool is_nonempty_file(const std::filesystem::path& path) override { return file_size(path) > 0; }
    bool is_directory(const std::filesystem::path& path) override { return folders.count(path) != 0; }
    std::uint64_t file_size(const std::filesystem::path& path) override {
        const auto it = files.find(path);
        return it == files.end() ? 0 : it->second.size();
    }
    bool create_directories(const std::filesystem::path& path) override {
        // Walks up from path, inserting each ancestor: "/g/d" inserts "/g/d", "/g" and "/". The
        // break stops at the root, whose parent is itself, and the empty test ends a relative path
        // such as "g/d" after "g".
        for (std::filesystem::path folder = path; !folder.empty(); folder = folder.parent_path()) {
            folders.insert(folder);
            if (folder == folder.parent_path()) break;
        }
        return true;
    }
    std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) override {
        std::vector<std::filesystem::path> children;
        // Only folders that were created, directly or by a write, can be listed; children come
        // files first and then folders, each group in sorted path order.
        if (!is_directory(path)) return children;
        for (const auto& [file, bytes] : files)
            if (file.parent_path() == path) children.push_back(file);
        for (const std::filesystem::path& folder : folders)
            if (folder != path && folder.parent_path() == path) children.push_back(folder);
        return children;
    }
};

}  // namespace velkoran::test
