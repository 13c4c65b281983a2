#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_system.h"

namespace velkoran::test {

// The real file system with switchable faults: writes that fail (the target left untouched, as a full
// disk would), and reads that fail on files that are there (as an unreadable file would).
class FaultyFileSystem final : public StdFileSystem {
  public:
    bool fail_writes = false;
    bool fail_reads = false;
    int writes = 0;

    std::optional<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) override {
        if (fail_reads) return std::nullopt;
        return StdFileSystem::read_all(path);
    }
    bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) override {
        ++writes;
        if (fail_writes) return false;
        return StdFileSystem::write_all(path, data, size);
    }
};

}  // namespace velkoran::test
