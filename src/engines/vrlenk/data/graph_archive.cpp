/*
 * Measures the item data from GRAPH.RES's item table and walks the front of the archive to find
 * where the hero blobs begin. SumSizes serves both exported lengths. ReadGraphArchiveLayout uses
 * the one that skips empty records and fills a layout whose offsets the hero loader then seeks to.
 */
#include "engines/vrlenk/data/graph_archive.h"

#include <algorithm>

#include "engines/vrlenk/data/quest_file.h"
#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

// Counts only whole 16-byte records, at most 200. For example, records {100, 50}, {0, 9}, {20, 10}
// give 180 when empty records are skipped and 150 when the first empty one ends the sum.
std::uint64_t SumSizes(std::span<const std::uint8_t> table, bool stop_at_empty) {
    std::uint64_t total = 0;
    const std::size_t records = std::min(kItemRecordCount, table.size() / kItemRecordBytes);
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint8_t* p = table.data() + kItemRecordBytes * i;
        const std::uint32_t first = velkoran::load_le32(p);
        if (first == 0) {
            if (stop_at_empty) break;
            continue;
        }
        total += std::uint64_t{first} + velkoran::load_le32(p + 4);
    }
    return total;
}

}  // namespace

std::uint64_t ItemDataLength(std::span<const std::uint8_t> table) {
    return SumSizes(table, false);
}

std::uint64_t ListedItemDataLength(std::span<const std::uint8_t> table) {
    return SumSizes(table, true);
}

bool ReadGraphArchiveLayout(velkoran::ReadStream& stream, int interface_blob_count,
                            GraphArchiveLayout& layout) {
    const std::uint64_t file_size = stream.size();
    std::uint64_t position = 0;
    std::vector<std::uint8_t> size_field;
    for (int k = 0; k < interface_blob_count; ++k) {
        if (!stream.seek(position) || !ReadExact(stream, 4, size_field)) return false;
        position += 4;
        const std::uint64_t size = velkoran::load_le32(size_field.data());
        // A blob longer than the bytes left after its size field ends the walk with false.
        if (size > file_size - position) return false;
        position += size;
    }
    layout.item_table_offset = position;
    if (!stream.seek(position) || !ReadExact(stream, kItemTableBytes, layout.item_table)) return false;
    position += kItemTableBytes;
    layout.item_data_offset = position;
    layout.item_data_bytes = ItemDataLength(layout.item_table);
    if (layout.item_data_bytes > file_size - position) return false;
    layout.hero_blobs_offset = position + layout.item_data_bytes;
    return true;
}

}  // namespace vrlenk
