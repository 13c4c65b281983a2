/*
 * Builds a block archive as three pieces, a head (the count and the given records), a run of zeros
 * (the blank records and the spare bytes) and a tail (the blobs), so that the zeros are only a
 * length. rss_archive_bytes joins the pieces into one string; write_rss_archive writes the head,
 * seeks past the zeros, writes the tail and then sets the file's size, so the zeros are never held
 * in memory. Both take their pieces from archive_parts, so both produce the same bytes.
 */
#include "format_writers/rss_archive_writer.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "format_writers/writer_failure.h"

namespace velkoran::test {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// An archive as the bytes before its run of zeros (the count and the given records), the length of that
// run (the blank records and the spare bytes) and the bytes after it (the blobs).
struct ArchiveParts {
    std::string head;
    std::uint64_t zeros = 0;
    std::string tail;
};

ArchiveParts archive_parts(const std::vector<RssRecord>& records, const RssArchiveLayout& layout) {
    const std::uint64_t count = records.size() + std::uint64_t{layout.blank_records};
    // A stride is a 92-byte record plus its 8 spare bytes. With 2 given records, 1 blank one and
    // the gap, the first blob sits at 4 + 100 × 3 = 304: a head of 4 + 92 × 2 = 188 bytes plus 92
    // + 8 × 3 = 116 zeros.
    const std::uint64_t stride = layout.no_gap ? 92 : 100;
    std::uint64_t blob_offset = 4 + stride * count;

    ArchiveParts parts;
    put_u32(parts.head, layout.count.value_or(static_cast<std::uint32_t>(count)));
    for (const RssRecord& record : records) {
        // Cut to 80 bytes and padded with NULs; a name of 80 or more bytes keeps no terminator.
        std::string name = record.name.substr(0, 80);
        name.resize(80, '\0');
        parts.head += name;
        // The running blob position, unless overridden; an override does not shift later offsets,
        // since blob_offset still advances by the blob's real size.
        put_u32(parts.head, record.offset.value_or(static_cast<std::uint32_t>(blob_offset)));
        put_u32(parts.head, record.size.value_or(static_cast<std::uint32_t>(record.data.size())));
        put_u32(parts.head, static_cast<std::uint32_t>(record.block));
        blob_offset += record.data.size();
    }
    // Blank records are all zeros and follow the given ones, so they join the spare bytes in one
    // run.
    parts.zeros = 92 * std::uint64_t{layout.blank_records} + (layout.no_gap ? 0 : 8 * count);
    for (const RssRecord& record : records)
        parts.tail += record.data;
    return parts;
}

}  // namespace

std::string rss_archive_bytes(const std::vector<RssRecord>& records, const RssArchiveLayout& layout) {
    const ArchiveParts parts = archive_parts(records, layout);
    return parts.head + std::string(static_cast<std::size_t>(parts.zeros), '\0') + parts.tail;
}

std::filesystem::path write_rss_archive(const std::filesystem::path& path,
                                        const std::vector<RssRecord>& records,
                                        const RssArchiveLayout& layout) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const ArchiveParts parts = archive_parts(records, layout);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(parts.head.data(), static_cast<std::streamsize>(parts.head.size()));
        // Seeking instead of writing the zeros leaves them to the filesystem.
        out.seekp(static_cast<std::streamoff>(parts.head.size() + parts.zeros));
        out.write(parts.tail.data(), static_cast<std::streamsize>(parts.tail.size()));
        if (!out) writer_failure("cannot write " + path.string());
    }
    // Zeros at the end are a hole the seek alone does not make.
    std::filesystem::resize_file(path, parts.head.size() + parts.zeros + parts.tail.size(), ec);
    if (ec) writer_failure("cannot size " + path.string() + ": " + ec.message());
    return path;
}

}  // namespace velkoran::test
