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

// A drawable font (`font`, a whole TrueType file) with its metrics rewritten: units per em in "head", the
// ascender and descender (+-`ascender`) in "hhea" and "OS/2" (typographic and Windows), and every advance
// width in "hmtx". A small em with large values makes every glyph thousands of pixels at any point size.
// Empty when a table is missing or lies outside the file.
std::vector<std::uint8_t> truetype_with_metrics(std::vector<std::uint8_t> font, std::uint16_t units_per_em,
                                                std::int16_t ascender, std::uint16_t advance);

}  // namespace velkoran::test
