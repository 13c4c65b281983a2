#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkoran::test {

// One resource of a block archive to be written.
struct RssRecord {
    RssRecord(std::string name_, std::string data_, std::int32_t block_ = 0,
              std::optional<std::uint32_t> offset_ = std::nullopt,
              std::optional<std::uint32_t> size_ = std::nullopt)
        : name(std::move(name_)), data(std::move(data_)), block(block_), offset(offset_), size(size_) {}

    std::string name;  // stored in 80 bytes; a longer name is cut, an 80-byte one has no NUL
    std::string data;  // the blob
    std::int32_t block = 0;
    std::optional<std::uint32_t> offset;  // overrides the blob offset written in the record
    std::optional<std::uint32_t> size;    // overrides the blob size written in the record
};

struct RssArchiveLayout {
    std::optional<std::uint32_t> count;  // overrides the record count written in the header
    // Puts the blob area right after the record table (4 + 92 x count) instead of 8 bytes per record
    // later, as a broken packer would.
    bool no_gap = false;
    // Records of zeros after the given ones (no name, offset, size and block 0), counted in the header.
    // write_rss_archive leaves them, with the spare bytes after the table, as a hole in the file, so that
    // an index of millions of records costs no disk.
    std::uint32_t blank_records = 0;
};

// The bytes of a block archive: u32 count, 92-byte records, 8 x count spare bytes, then the blobs in
// record order.
std::string rss_archive_bytes(const std::vector<RssRecord>& records, const RssArchiveLayout& layout = {});

// Writes rss_archive_bytes to `path` (parent folders created) and returns the path.
std::filesystem::path write_rss_archive(const std::filesystem::path& path,
                                        const std::vector<RssRecord>& records,
                                        const RssArchiveLayout& layout = {});

}  // namespace velkoran::test
