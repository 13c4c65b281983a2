#include "support/truetype_writer.h"

#include <cstdlib>

#include "format_writers/be_bytes.h"

namespace velkoran::test {

namespace {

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
    std::uint32_t next = static_cast<std::uint32_t>(12 + 16 * spec.tables.size());
    for (const auto& table : spec.tables) {
        if (table.tag.size() != 4) std::abort();
        out.insert(out.end(), table.tag.begin(), table.tag.end());
        put_be32(out, 0);  // checksum
        put_be32(out, table.offset.value_or(next));
        put_be32(out, static_cast<std::uint32_t>(table.body.size()));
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
    set_be16(body, 38, static_cast<std::uint16_t>(y_min));
    set_be16(body, 42, static_cast<std::uint16_t>(y_max));
    return body;
}

}  // namespace velkoran::test
