#include "engines/vrlenk/data/graph_archive.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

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

}  // namespace vrlenk
