/*
 * Builds TrueType byte images for tests and rewrites the metrics of an existing font.
 * truetype_bytes writes the 12-byte offset table, then one 16-byte directory record per table,
 * then the bodies in the same order, each padded to 4 bytes, so the offsets it computes match
 * where the bodies land unless the spec overrides them. truetype_with_metrics finds tables through
 * the file's own directory and overwrites fields in place. It returns empty when a required table
 * is missing, too short or out of bounds.
 */
#include "support/truetype_writer.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "format_writers/be_bytes.h"

namespace velkoran::test {

namespace {

// Stores the low 16 bits big-endian with no bounds check, so the caller must ensure at + 1 is
// inside out.
void set_be16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<std::uint8_t> truetype_bytes(const TrueTypeSpec& spec) {
    std::vector<std::uint8_t> out;
    put_be32(out, 0x00010000);  // TrueType outlines
    put_be16(out, spec.table_count.value_or(static_cast<std::uint16_t>(spec.tables.size())));
    put_be16(out, 16);  // search range, entry selector, range shift: not read
    put_be16(out, 0);
    put_be16(out, 0);
    // The first body starts after the header and all records: with two tables, 12 + 32 = 44.
    std::uint32_t next = static_cast<std::uint32_t>(12 + 16 * spec.tables.size());
    for (const auto& table : spec.tables) {
        // A record holds exactly four tag bytes, so any other length would shift every later
        // record.
        if (table.tag.size() != 4) std::abort();
        out.insert(out.end(), table.tag.begin(), table.tag.end());
        put_be32(out, 0);  // checksum
        put_be32(out, table.offset.value_or(next));
        put_be32(out, static_cast<std::uint32_t>(table.body.size()));
        // Advances by the padded size, matching the resize below: a 54-byte body moves the next
        // table from 44 to 100.
        next += static_cast<std::uint32_t>((table.body.size() + 3) & ~std::size_t{3});
    }
    for (const auto& table : spec.tables) {
        out.insert(out.end(), table.body.begin(), table.body.end());
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    }
    return out;
}

std::vector<std::uint8_t> truetype_head_table(std::uint16_t units_per_em, std::int16_t y_min,
                                              std::int16_t y_max) {
    std::vector<std::uint8_t> body(54, 0);
    set_be16(body, 0, 1);        // version 1.0
    set_be16(body, 12, 0x5F0F);  // magic number 0x5F0F3CF5
    set_be16(body, 14, 0x3CF5);
    set_be16(body, 18, units_per_em);
    // Negative values are stored as their two's-complement bits.
    set_be16(body, 38, static_cast<std::uint16_t>(y_min));
    set_be16(body, 42, static_cast<std::uint16_t>(y_max));
    return body;
}

namespace {

std::uint32_t be16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 8 | bytes[at + 1];
}

std::uint32_t be32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return be16_at(bytes, at) << 16 | be16_at(bytes, at + 2);
}

}  // namespace

std::vector<std::uint8_t> truetype_with_metrics(std::vector<std::uint8_t> font, std::uint16_t units_per_em,
                                                std::int16_t ascender, std::uint16_t advance) {
    // Under 12 bytes there is no table count at offset 4 to read.
    if (font.size() < 12) return {};
    // Where each table wanted lies, checked to hold the fields written.
    const auto table = [&](const char* tag, std::size_t needed) -> std::optional<std::size_t> {
        const std::size_t count = be16_at(font, 4);
        // The loop also stops when a record would run past the file, so a count that lies cannot
        // read beyond it.
        for (std::size_t i = 0; i < count && 12 + 16 * i + 16 <= font.size(); ++i) {
            const std::size_t record = 12 + 16 * i;
            if (std::string(font.begin() + static_cast<std::ptrdiff_t>(record),
                            font.begin() + static_cast<std::ptrdiff_t>(record) + 4) != tag)
                continue;
            const std::size_t offset = be32_at(font, record + 8);
            const std::size_t length = be32_at(font, record + 12);
            // Only the first record with the tag is used. The length check is written as a
            // subtraction so offset + length cannot overflow.
            if (length < needed || offset > font.size() || length > font.size() - offset) return std::nullopt;
            return offset;
        }
        return std::nullopt;
    };
    const auto head = table("head", 54);
    const auto hhea = table("hhea", 36);
    const auto hmtx = table("hmtx", 0);
    if (!head || !hhea || !hmtx) return {};
    // Gives the negated ascender's bits: 800 becomes 0xFCE0, which is -800.
    const auto descender = static_cast<std::uint16_t>(-static_cast<std::int32_t>(ascender));
    set_be16(font, *head + 18, units_per_em);
    set_be16(font, *hhea + 4, static_cast<std::uint16_t>(ascender));
    set_be16(font, *hhea + 6, descender);
    set_be16(font, *hhea + 10, advance);  // the widest advance
    // Each metric is 4 bytes, an advance then a side bearing, so only the first 2 bytes of each
    // are rewritten.
    const std::size_t metrics = be16_at(font, *hhea + 34);
    if (metrics * 4 > font.size() - *hmtx) return {};
    for (std::size_t i = 0; i < metrics; ++i)
        set_be16(font, *hmtx + 4 * i, advance);
    // The OS/2 table is optional; it must be 78 bytes long to hold the field at 76.
    if (const auto os2 = table("OS/2", 78)) {
        set_be16(font, *os2 + 68, static_cast<std::uint16_t>(ascender));
        set_be16(font, *os2 + 70, descender);
        set_be16(font, *os2 + 72, 0);  // line gap
        set_be16(font, *os2 + 74, static_cast<std::uint16_t>(ascender));
        set_be16(font, *os2 + 76, static_cast<std::uint16_t>(ascender));
    }
    return font;
}

}  // namespace velkoran::test
