#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkoran::test {

// The first family's subtitles file "Sound\subtitres.SUB": a u32 count, records of a 128-byte key and a
// u32 index (in UTF-16 units) into the text area that follows them, texts as UTF-16LE ended by a 0 unit.
struct SubtitlesFileSpec {
    struct Record {
        Record(std::string key_, std::u16string text_,
               std::optional<std::uint32_t> text_index_ = std::nullopt)
            : key(std::move(key_)), text(std::move(text_)), text_index(text_index_) {}

        std::string key;  // up to 128 bytes; exactly 128 leaves no 0 byte in the field
        std::u16string text;
        // Where the text starts in the area; set, the record adds no text of its own to the area.
        std::optional<std::uint32_t> text_index;
    };
    std::vector<Record> records;
    std::optional<std::uint32_t> count;   // the count written, when it should lie
    bool last_text_ended = true;          // false: the last text of the area has no final 0 unit
    std::vector<std::uint8_t> area_tail;  // raw bytes after the texts (half a unit, say)
};

std::vector<std::uint8_t> subtitles_file_bytes(const SubtitlesFileSpec& spec);

}  // namespace velkoran::test
