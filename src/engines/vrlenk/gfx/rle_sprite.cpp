/*
 * Checks and parses the run-length sprite format. ParseRleSprite only splits a byte buffer into
 * header, row-size table and row data, viewing the bytes without copying. RleSpriteProblem walks
 * those rows afterwards and reports the first inconsistency as text. Neither function changes the
 * sprite.
 */
#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

std::string RleSpriteProblem(const RleSprite& sprite, int bytes_per_pixel) {
    if (sprite.width == 0 || sprite.height == 0) return {};
    if (sprite.row_sizes.size() < sprite.height)
        return "a row table of " + std::to_string(sprite.row_sizes.size()) + " rows for a height of " +
               std::to_string(sprite.height);
    // A 64-bit sum keeps many 16-bit row sizes from overflowing. For example, 3 rows of 10 bytes
    // need at least 30 bytes of data.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sprite.height; ++i)
        total += sprite.row_sizes[i];
    if (total > sprite.data.size())
        return "rows of " + std::to_string(total) + " bytes in " + std::to_string(sprite.data.size()) +
               " bytes of data";
    std::size_t start = 0;
    for (std::size_t row = 0; row < sprite.height; ++row) {
        const std::size_t end = start + sprite.row_sizes[row];
        std::size_t at = start;
        std::uint64_t pixels = 0;
        while (at < end) {
            const std::uint8_t control = sprite.data[at++];
            // An end byte closes the row early, and any bytes left within its row size are
            // ignored.
            if (control == kRleEndOfRow) break;
            if ((control & kRleSkipFlag) != 0) {
                pixels += control & kRleMaxRun;
                continue;
            }
            // Each opaque pixel costs bytes_per_pixel bytes. For example, control 5 in a direct
            // sprite needs 10 bytes left in the row.
            const std::size_t bytes = std::size_t{control} * static_cast<std::size_t>(bytes_per_pixel);
            if (bytes > end - at)
                return "row " + std::to_string(row) + ": a run of " + std::to_string(control) +
                       " pixels runs past the row's " + std::to_string(sprite.row_sizes[row]) + " bytes";
            at += bytes;
            pixels += control;
        }
        if (pixels > sprite.width)
            return "row " + std::to_string(row) + " covers " + std::to_string(pixels) + " pixels of a " +
                   std::to_string(sprite.width) + "-pixel width";
        start = end;
    }
    return {};
}

RleSprite ParseRleSprite(const std::uint8_t* bytes, std::size_t size) {
    // The width and height alone take four bytes, so anything shorter gives an empty sprite.
    if (bytes == nullptr || size < 4) return {};
    velkoran::ByteReader reader(bytes, size);
    const std::uint16_t width = reader.u16().value_or(0);
    const std::uint16_t height = reader.u16().value_or(0);
    const std::size_t table_bytes = 2 * std::size_t{height};
    // The row table must be there in full. A height of 3 needs 6 more bytes after the header, or
    // the sprite comes back empty.
    const auto table = reader.read_bytes(table_bytes);
    if (!table) return {};
    RleSprite sprite;
    sprite.width = width;
    sprite.height = height;
    sprite.row_sizes = RowSizeView{table->data(), height};
    // Whatever follows the table becomes the row data, unchecked here. RleSpriteProblem reports
    // rows that do not fit it.
    sprite.data = std::span<const std::uint8_t>(bytes + reader.position(), reader.remaining());
    return sprite;
}

}  // namespace vrlenk
