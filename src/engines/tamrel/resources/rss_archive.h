#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"
#include "platform/zeroed_pages.h"

namespace tamrel {

// Block numbers an archive may claim. The games ship at most nineteen archives; anything far outside
// that is a corrupt index, and the archive table is indexed by the number.
inline constexpr std::int32_t kMaxRssBlockNumber = 63;

// Size of one index record on disk; the blob area starts 8 bytes per record after the record table.
inline constexpr std::uint64_t kRssRecordSize = 92;
inline constexpr std::uint64_t kRssRecordStride = 100;
inline constexpr std::size_t kRssNameSize = 80;

// Index records all the archives of one game may hold together. The games ship tens of thousands; an
// index of zeros costs no disk, and past this one of millions would cost the program gigabytes.
inline constexpr std::uint64_t kMaxRssRecords = std::uint64_t{1} << 20;

// One resource of an archive index.
struct RssIndexEntry {
    std::string name;  // as stored: case and separators unchanged
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t block = 0;
};

// The bytes of one resource, read once and then only looked at. A large one is read into fresh pages of
// its own: nothing is zero-filled before the read, and from a megabyte on it takes huge-page faults
// instead of one per 4 KB.
class BlobBytes {
  public:
    BlobBytes() = default;
    explicit BlobBytes(std::vector<std::uint8_t> bytes) : small_(std::move(bytes)), size_(small_.size()) {}
    // Room for `size` bytes (zeroes until written). Throws std::bad_alloc when none can be had.
    static BlobBytes with_room(std::size_t size);

    const std::uint8_t* data() const {
        return pages_.empty() ? small_.data() : static_cast<const std::uint8_t*>(pages_.data());
    }
    std::uint8_t* data() {
        return pages_.empty() ? small_.data() : static_cast<std::uint8_t*>(pages_.data());
    }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> to_vector() const { return {data(), data() + size_}; }

  private:
    std::vector<std::uint8_t> small_;
    velkoran::ZeroedPages pages_;
    std::size_t size_ = 0;
};

// One open block archive. The stream stays open for the record's lifetime; every seek-and-read pair
// on it runs under the mutex.
struct RssArchive {
    std::filesystem::path path;
    std::string name;  // the path as text, for messages
    std::unique_ptr<velkoran::ReadStream> stream;
    std::uint32_t entry_count = 0;
    // The block number of the index's first record, or -1 for an index without records.
    std::int32_t block = -1;
    std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();

    // Reads `count` bytes at `offset` into `destination`; true only when all of them came.
    bool read_at(std::uint64_t offset, void* destination, std::size_t count);
    // The bytes of a record of this archive. Throws std::out_of_range for a record of size 0, a
    // record that runs past the end of the file, or a failed read.
    BlobBytes read_entry(const RssIndexEntry& entry);
};

struct OpenedRssArchive {
    RssArchive archive;
    std::vector<RssIndexEntry> entries;
};

// Opens the file and reads its index; none when either fails (the caller names the archive in its log
// line; refusals of the index itself are logged here). `record_room`: the records the index may have.
std::optional<OpenedRssArchive> open_rss_archive(const std::filesystem::path& path,
                                                 std::uint64_t record_room = kMaxRssRecords);

// Reads an archive index from the start of `stream`. `count` receives the stored record count and
// `block` the first record's block number (-1 without records). Records of that block whose blob lies
// outside the file, and records whose block number is out of range, are left out with a log line (a
// record naming another block is checked against that block's archive by whoever opens it); a count whose
// records do not fit, a count above `record_room`, a short read, a first record that does not start the blob
// area or a first block number out of range refuse the whole index. `name` names the archive in log lines.
std::optional<std::vector<RssIndexEntry>> read_rss_index(velkoran::ReadStream& stream, std::uint32_t& count,
                                                         std::int32_t& block, const std::string& name = {},
                                                         std::uint64_t record_room = kMaxRssRecords);

}  // namespace tamrel
