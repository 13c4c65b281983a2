#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkoran::test {

// A TrueType file reduced to what a reader of its metrics looks at: the offset table, the table
// directory (16-byte records: tag, checksum, offset, length) and the table bodies after it. Not a font
// any rasterizer could draw with.
struct TrueTypeSpec {
    struct Table {
        std::string tag;  // four bytes
        std::vector<std::uint8_t> body;
        std::optional<std::uint32_t> offset;  // the offset written, when it should point elsewhere
    };
    std::vector<Table> tables;
    std::optional<std::uint16_t> table_count;  // the count written, when it should lie
};

std::vector<std::uint8_t> truetype_bytes(const TrueTypeSpec& spec);

// A 54-byte "head" table body with these fields set (big-endian, at 18, 38 and 42); the rest is 0.
std::vector<std::uint8_t> truetype_head_table(std::uint16_t units_per_em, std::int16_t y_min,
                                              std::int16_t y_max);

}  // namespace velkoran::test
