/*
 * Serialises a subtitles spec: a u32 count, then each record's 128-byte zero-padded key and u32
 * text index, then the UTF-16LE text area and area_tail. A record with text_index only points into
 * the area; any other one appends its text and gets the area's length in units as its index.
 */
#include "format_writers/subtitles_writer.h"

#include <algorithm>
#include <cstdlib>

#include "format_writers/le_bytes.h"

namespace velkoran::test {

std::vector<std::uint8_t> subtitles_file_bytes(const SubtitlesFileSpec& spec) {
    std::vector<std::uint8_t> out;
    put_le32(out, spec.count.value_or(static_cast<std::uint32_t>(spec.records.size())));

    std::vector<std::uint8_t> area;
    std::size_t own_texts = 0;
    for (const auto& record : spec.records)
        own_texts += record.text_index ? 0 : 1;
    for (const auto& record : spec.records) {
        // A key longer than its field aborts.
        if (record.key.size() > 128) std::abort();
        std::vector<std::uint8_t> key(128, 0);
        std::copy(record.key.begin(), record.key.end(), key.begin());
        out.insert(out.end(), key.begin(), key.end());
        if (record.text_index) {
            put_le32(out, *record.text_index);
            continue;
        }
        // Bytes halved into units: after "ab" and its 0, the area holds 6 bytes, so the next index
        // is 3.
        put_le32(out, static_cast<std::uint32_t>(area.size() / 2));
        for (char16_t unit : record.text)
            put_le16(area, unit);
        // Every appended text but the last gets its 0 unit; the last gets one only when
        // last_text_ended is set.
        if (--own_texts > 0 || spec.last_text_ended) put_le16(area, 0);
    }
    out.insert(out.end(), area.begin(), area.end());
    out.insert(out.end(), spec.area_tail.begin(), spec.area_tail.end());
    return out;
}

}  // namespace velkoran::test
