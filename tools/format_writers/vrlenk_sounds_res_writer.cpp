/*
 * Writes a 16000-byte index of 2000 eight-byte slots, then appends each entry's bytes in ascending
 * index order, because std::map iterates its keys sorted. Default offsets count from the end of
 * the index, so the first sound stored gets offset 0.
 */
#include "format_writers/vrlenk_sounds_res_writer.h"

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

constexpr std::size_t kIndexBytes = 16000;

}  // namespace

std::vector<std::uint8_t> write_sounds_res(const std::map<int, SoundsResEntry>& entries) {
    std::vector<std::uint8_t> out(kIndexBytes, 0);
    for (const auto& [index, entry] : entries) {
        // Keys outside 0-1999 have no slot; they are skipped, and their bytes are not appended.
        if (index < 0 || index >= 2000) continue;
        const auto at = static_cast<std::size_t>(index) * 8;
        // The offset is the length of the sound data appended so far: with entries of 100 and 40
        // bytes, the second one gets 100.
        set_le32(out, at, entry.offset.value_or(static_cast<std::uint32_t>(out.size() - kIndexBytes)));
        set_le32(out, at + 4, entry.size.value_or(static_cast<std::uint32_t>(entry.bytes.size())));
        out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    }
    return out;
}

}  // namespace velkoran::test
