#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/stream.h"

// "GRAPH.RES", the second family's graphics archive, little-endian from the start of the file:
//
//   1. K interface blobs, each a u32 size followed by that many bytes, K = the game's interface count
//      + 5 (10 + 5 for the first game, 7 + 5 for the second);
//   2. the item table: 200 records of 16 bytes: u32 first size, u32 second size, int16 item id, 6 bytes;
//   3. the item data: each item's first picture (first size bytes) then its second (second size bytes);
//   4. hero blob 0, then hero blob 1: each a u32 size followed by that many bytes (hero_model.h).
namespace vrlenk {

inline constexpr std::size_t kItemRecordCount = 200;
inline constexpr std::size_t kItemRecordBytes = 16;
inline constexpr std::size_t kItemTableBytes = kItemRecordCount * kItemRecordBytes;  // 3200

// What one read of GRAPH.RES may take, far above what a real game's archive holds: a hero blob is 384
// frames of a sprite at most a few hundred pixels on a side, and the interface part (the panel's and the
// pointer's pictures and 200 small item pictures) a few megabytes in all. A size past them is damaged or
// hostile (a sparse archive of gigabytes of zeros, say), and reading it would only fill the memory.
inline constexpr std::uint64_t kMaxHeroBlobBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxInterfacePartBytes = std::uint64_t{64} << 20;

inline constexpr int InterfaceBlobCount(int interface_count) {
    return interface_count + 5;
}

// The item data's length as the hero reader skips it: the first and second sizes summed over every record
// whose first size is not 0. A table shorter than 3200 bytes counts its whole records.
std::uint64_t ItemDataLength(std::span<const std::uint8_t> table);

// The item data's length as the interface reader takes it: the sizes of the items before the first record
// whose first size is 0. The two agree unless a filled record follows an empty one.
std::uint64_t ListedItemDataLength(std::span<const std::uint8_t> table);

// Where the parts of a GRAPH.RES lie, as the hero reader walks it.
struct GraphArchiveLayout {
    std::vector<std::uint8_t> item_table;  // the 3200 bytes
    std::uint64_t item_table_offset = 0;
    std::uint64_t item_data_offset = 0;
    std::uint64_t item_data_bytes = 0;    // ItemDataLength of the table
    std::uint64_t hero_blobs_offset = 0;  // right after the item data
};

// Skips the interface blobs and reads the item table. False when a blob, the table or the item data
// runs past the end of the file.
bool ReadGraphArchiveLayout(velkoran::ReadStream& stream, int interface_blob_count,
                            GraphArchiveLayout& layout);

}  // namespace vrlenk
