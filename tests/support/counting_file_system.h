#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace velkoran::test {

// A stream of another file system that notes the byte count of every read asked of it.
class CountingReadStream final : public ReadStream {
  public:
    CountingReadStream(std::unique_ptr<ReadStream> inner, std::shared_ptr<std::vector<std::size_t>> reads)
        : inner_(std::move(inner)), reads_(std::move(reads)) {}

    std::size_t read(void* buffer, std::size_t count) override {
        reads_->push_back(count);
        return inner_->read(buffer, count);
    }
    bool seek(std::uint64_t offset) override { return inner_->seek(offset); }
    std::uint64_t size() const override { return inner_->size(); }
    bool good() const override { return inner_->good(); }

  private:
    std::unique_ptr<ReadStream> inner_;
    std::shared_ptr<std::vector<std::size_t>> reads_;
};

// Another file system (the real one unless given) that counts how often each path is opened for reading
// and how many folders are listed, so tests see which files a reader opens and how often; the streams it
// opens note every read in `read_sizes`.
class CountingFileSystem final : public FileSystem {
  public:
    CountingFileSystem() : inner_(owned_) {}
    explicit CountingFileSystem(FileSystem& inner) : inner_(inner) {}

    std::map<std::filesystem::path, int> opens;     // open_read calls by path, failed ones included
    std::vector<std::filesystem::path> open_order;  // every open_read call in order
    int listings = 0;
    // Bytes asked by each read of every stream opened here, in order (shared with the streams).
    std::shared_ptr<std::vector<std::size_t>> read_sizes = std::make_shared<std::vector<std::size_t>>();

    int opens_of(const std::filesystem::path& path) const {
        const auto it = opens.find(path);
        return it == opens.end() ? 0 : it->second;
    }
    int total_opens() const {
        int total = 0;
        for (const auto& [path, count] : opens)
            total += count;
        return total;
    }

    std::unique_ptr<ReadStream> open_read(const std::filesystem::path& path) override {
        ++opens[path];
        open_order.push_back(path);
        std::unique_ptr<ReadStream> stream = inner_.open_read(path);
        if (!stream) return nullptr;
        return std::make_unique<CountingReadStream>(std::move(stream), read_sizes);
    }
    std::unique_ptr<WriteStream> open_write(const std::filesystem::path& path) override {
        return inner_.open_write(path);
    }
    std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) override {
        return inner_.read_all(path);
    }
    std::optional<std::vector<std::uint8_t>> read_range(const std::filesystem::path& path,
                                                        std::uint64_t offset, std::size_t count) override {
        return inner_.read_range(path, offset, count);
    }
    bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) override {
        return inner_.write_all(path, data, size);
    }
    bool write_game_file(const std::filesystem::path& game_dir, std::string_view name, const void* data,
                         std::size_t size, GameFolder::Owner owner) override {
        return inner_.write_game_file(game_dir, name, data, size, owner);
    }
    bool is_nonempty_file(const std::filesystem::path& path) override {
        return inner_.is_nonempty_file(path);
    }
    bool is_directory(const std::filesystem::path& path) override { return inner_.is_directory(path); }
    std::uint64_t file_size(const std::filesystem::path& path) override { return inner_.file_size(path); }
    bool create_directories(const std::filesystem::path& path) override {
        return inner_.create_directories(path);
    }
    std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) override {
        ++listings;
        return inner_.list_directory(path);
    }

  private:
    StdFileSystem owned_;
    FileSystem& inner_;
};

}  // namespace velkoran::test
