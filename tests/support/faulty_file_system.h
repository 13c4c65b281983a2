#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace velkoran::test {

// The real file system with switchable faults: writes that fail (the target left untouched, as a full
// disk would), reads that fail on files that are there (as an unreadable file would), and new folders
// refused (as in a read-only place).
class FaultyFileSystem final : public FileSystem {
  public:
    bool fail_writes = false;
    bool fail_reads = false;
    bool fail_folder_creation = false;
    int writes = 0;
    // Called before every whole-file read and write, with the file's path: a test looks at what holds
    // then (a lock, another writer's file).
    std::function<void(const std::filesystem::path&)> before_access;

    std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path) override {
        return fail_reads ? nullptr : real_.open_read(path);
    }
    std::unique_ptr<WriteStream> open_write(const std::filesystem::path& path) override {
        ++writes;
        return fail_writes ? nullptr : real_.open_write(path);
    }
    std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) override {
        if (before_access) before_access(path);
        if (fail_reads) return std::nullopt;
        return real_.read_all(path);
    }
    std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::size_t count) override {
        if (fail_reads) return std::nullopt;
        return real_.read_range(path, offset, count);
    }
    bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) override {
        if (before_access) before_access(path);
        ++writes;
        if (!fail_writes) return real_.write_all(path, data, size);
        errno = EIO;
        return false;
    }
    bool write_game_file(const std::filesystem::path& game_dir, std::string_view name, const void* data,
                         std::size_t size, GameFolder::Owner owner) override {
        ++writes;
        return !fail_writes && real_.write_game_file(game_dir, name, data, size, owner);
    }
    bool is_nonempty_file(const std::filesystem::path& path) override { return real_.is_nonempty_file(path); }
    bool is_directory(const std::filesystem::path& path) override { return real_.is_directory(path); }
    std::uint64_t file_size(const std::filesystem::path& path) override { return real_.file_size(path); }
    bool create_directories(const std::filesystem::path& path) override {
        if (fail_folder_creation && !real_.is_directory(path)) return false;
        return real_.create_directories(path);
    }
    std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) override {
        return real_.list_directory(path);
    }

  private:
    StdFileSystem real_;
};

}  // namespace velkoran::test
