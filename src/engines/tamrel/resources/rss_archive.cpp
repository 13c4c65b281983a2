#include "engines/tamrel/resources/rss_archive.h"

#include <algorithm>
#include <cinttypes>
#include <new>
#include <stdexcept>

#include "platform/byte_reader.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

// Records are read in batches so that a large index never needs one huge temporary buffer.
constexpr std::uint64_t kRecordsPerBatch = 4096;

bool block_in_range(std::int32_t block) {
    return block >= 0 && block <= kMaxRssBlockNumber;
}

// One record of the table:
//   0  name[80]   text up to the first NUL (80 bytes without one are the whole name)
//   80 u32 offset of the blob from the start of the file
//   84 u32 size of the blob
//   88 i32 block number of the archive holding the blob
RssIndexEntry parse_record(velkoran::ByteReader& reader) {
    RssIndexEntry entry;
    entry.name = reader.fixed_string(kRssNameSize).value_or(std::string());
    entry.offset = reader.u32().value_or(0);
    entry.size = reader.u32().value_or(0);
    entry.block = reader.i32().value_or(0);
    return entry;
}

// Below this a blob comes from the heap; above, from pages of its own.
constexpr std::size_t kOwnPagesFrom = std::size_t{64} << 10;

}  // namespace

BlobBytes BlobBytes::with_room(std::size_t size) {
    if (size < kOwnPagesFrom) return BlobBytes(std::vector<std::uint8_t>(size));
    BlobBytes blob;
    blob.pages_ = velkoran::ZeroedPages(size);
    if (blob.pages_.empty()) throw std::bad_alloc();
    blob.size_ = size;
    return blob;
}

bool RssArchive::read_at(std::uint64_t offset, void* destination, std::size_t count) {
    if (count == 0) return true;
    if (!stream) return false;
    std::lock_guard<std::mutex> lock(*mutex);
    if (!stream->seek(offset)) return false;
    return stream->read(destination, count) == count;
}

BlobBytes RssArchive::read_entry(const RssIndexEntry& entry) {
    if (entry.size == 0) throw std::out_of_range("RSS blob has invalid size in " + name);
    // Checked before anything is allocated: a corrupt size must not cost gigabytes of zeroes.
    const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + entry.size;
    if (!stream || end > stream->size()) throw std::out_of_range("RSS blob runs past the end of " + name);
    BlobBytes bytes = BlobBytes::with_room(entry.size);
    {
        std::lock_guard<std::mutex> lock(*mutex);
        if (!stream->seek(entry.offset) || stream->read(bytes.data(), bytes.size()) != bytes.size()) {
            throw std::out_of_range("RSS blob read failed in " + name);
        }
    }
    return bytes;
}

// The index at the start of a block archive (little-endian):
//   0                 u32 count
//   4 + 92 * i        record i (see parse_record)
//   4 + 92 * count    8 * count bytes, not read
//   4 + 100 * count   blob data; the first record's offset must point exactly here
std::optional<std::vector<RssIndexEntry>> read_rss_index(velkoran::ReadStream& stream, std::uint32_t& count,
                                                         std::int32_t& block, const std::string& name,
                                                         std::uint64_t record_room) {
    count = 0;
    block = -1;
    std::uint8_t count_bytes[4] = {};
    if (!stream.seek(0) || stream.read(count_bytes, sizeof count_bytes) != sizeof count_bytes)
        return std::nullopt;
    count = velkoran::load_le32(count_bytes);

    const std::uint64_t file_size = stream.size();
    const std::uint64_t table_end = 4 + kRssRecordSize * count;  // at most about 2^39: no overflow
    if (table_end > file_size) {
        velkoran::log(LogLevel::Warning,
                      "RssArchive: %s: %" PRIu32 " index records do not fit in %" PRIu64 " bytes",
                      name.c_str(), count, file_size);
        return std::nullopt;
    }
    if (count > record_room) {
        velkoran::log(LogLevel::Warning,
                      "RssArchive: %s: %" PRIu32 " index records, more than the %" PRIu64
                      " the game's archives may still hold (%" PRIu64 " in all)",
                      name.c_str(), count, record_room, kMaxRssRecords);
        return std::nullopt;
    }

    std::vector<RssIndexEntry> entries;
    // Grown as records come: a damaged count in a large archive fails on its first record, before it
    // could have reserved room for millions.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kRecordsPerBatch)));
    std::vector<std::uint8_t> batch;
    std::uint64_t refused = 0;
    std::string first_refused;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t records = std::min<std::uint64_t>(kRecordsPerBatch, count - done);
        batch.resize(static_cast<std::size_t>(records * kRssRecordSize));
        if (stream.read(batch.data(), batch.size()) != batch.size()) return std::nullopt;
        velkoran::ByteReader reader(batch);
        for (std::uint64_t i = 0; i < records; ++i, ++done) {
            RssIndexEntry entry = parse_record(reader);
            if (done == 0) {
                const std::uint64_t blob_area = 4 + kRssRecordStride * count;
                if (entry.offset != blob_area) return std::nullopt;
                if (!block_in_range(entry.block)) {
                    velkoran::log(LogLevel::Warning,
                                  "RssArchive: %s: block number %" PRId32 " outside 0..%" PRId32,
                                  name.c_str(), entry.block, kMaxRssBlockNumber);
                    return std::nullopt;
                }
                block = entry.block;
            }
            // A record naming another block points into that block's archive, which its opener checks.
            const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + entry.size;
            if (!block_in_range(entry.block) || (entry.block == block && end > file_size)) {
                if (refused++ == 0) first_refused = entry.name;
                continue;
            }
            entries.push_back(std::move(entry));
        }
    }
    if (refused != 0) {
        velkoran::log(LogLevel::Warning,
                      "RssArchive: %s: %" PRIu64
                      " record(s) refused (blob past the end of the file or block "
                      "number outside 0..%" PRId32 "), first: %s",
                      name.c_str(), refused, kMaxRssBlockNumber, first_refused.c_str());
    }
    return entries;
}

std::optional<OpenedRssArchive> open_rss_archive(const std::filesystem::path& path,
                                                 std::uint64_t record_room) {
    std::unique_ptr<velkoran::ReadStream> stream =
        velkoran::disk::open_read(path, velkoran::kArchiveReadLimit);
    if (!stream) return std::nullopt;
    OpenedRssArchive opened;
    opened.archive.path = path;
    opened.archive.name = path.string();
    std::uint32_t count = 0;
    std::int32_t block = -1;
    std::optional<std::vector<RssIndexEntry>> entries =
        read_rss_index(*stream, count, block, opened.archive.name, record_room);
    if (!entries) return std::nullopt;
    opened.archive.stream = std::move(stream);
    opened.archive.entry_count = count;
    opened.archive.block = block;
    opened.entries = std::move(*entries);
    return opened;
}

}  // namespace tamrel
