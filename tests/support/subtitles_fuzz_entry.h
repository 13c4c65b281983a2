#pragma once

// What the fuzz target for the subtitles file does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_tamrel_world.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engines/tamrel/world/subtitle_table.h"
#include "platform/byte_reader.h"

namespace velkoran::test {

// Input: the whole file. A table comes exactly when the file holds its records; it is sorted, every key
// finds an entry of an equal key, also behind a folder path, and a selection made by a key in capitals
// is cleared by the same key in small letters.
inline void fuzz_subtitles(const std::uint8_t* data, std::size_t size) {
    const auto table = tamrel::parse_subtitles(std::span<const std::uint8_t>(data, size));
    const std::uint32_t count = size >= 4 ? load_le32(data) : 0;
    const bool holds_records = size >= 4 && 4 + 132 * std::uint64_t{count} <= size;
    if (table.has_value() != holds_records) __builtin_trap();
    if (!table) return;
    if (table->size() != count) __builtin_trap();

    tamrel::SubtitleTable selecting = *table;
    const auto& entries = table->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = entries[i].key;
        if (key.size() > 128 || entries[i].text.size() > size / 2) __builtin_trap();
        if (i > 0 && tamrel::subtitle_key_less(key, entries[i - 1].key)) __builtin_trap();
        if (!table->find(key)) __builtin_trap();
        // Behind a folder path the file name is found; a key with a '\\' of its own is not a file name.
        if (key.find('\\') == std::string::npos && !table->find_by_name("Sound\\speech\\" + key))
            __builtin_trap();
        if (i % 7 != 0) continue;
        std::string upper = key;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        selecting.select(upper, true);
        if (!selecting.current() || selecting.current_key() != upper) __builtin_trap();
        selecting.clear_if_current(key);
        if (selecting.current()) __builtin_trap();
    }
}

}  // namespace velkoran::test
