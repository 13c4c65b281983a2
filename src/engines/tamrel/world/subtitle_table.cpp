/*
 * Parses the subtitles file into a key-sorted table of UTF-16 texts and answers lookups by key or
 * by sound name. parse_subtitles checks that the records fit, copies the text area once into a
 * shared string and points each entry's text into it. The constructor then sorts the entries so
 * that find_index can binary-search them. select and clear_if_current keep one current entry,
 * remembered by the whole name that selected it.
 */
#include "engines/tamrel/world/subtitle_table.h"

#include <algorithm>
#include <utility>

#include "engines/tamrel/resources/resource_manager.h"
#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "platform/log.h"

namespace tamrel {

namespace {

constexpr std::size_t kKeyBytes = 128;
constexpr std::uint64_t kRecordBytes = kKeyBytes + 4;

}  // namespace

bool subtitle_key_less(std::string_view a, std::string_view b) {
    return velkoran::ascii_compare_ignoring_case(a, b) < 0;
}

bool subtitle_key_equal(std::string_view a, std::string_view b) {
    return velkoran::ascii_equal_ignoring_case(a, b);
}

SubtitleTable::SubtitleTable(std::vector<SubtitleEntry> entries, std::shared_ptr<const std::u16string> area)
    : entries_(std::move(entries)), area_(std::move(area)) {
    // Lookups binary-search with subtitle_key_less, so this sort must use the same order.
    // std::sort is not stable, so among keys that are equal once folded, which one a lookup
    // returns depends on this sort.
    std::sort(entries_.begin(), entries_.end(),
              [](const SubtitleEntry& a, const SubtitleEntry& b) { return subtitle_key_less(a.key, b.key); });
}

std::optional<std::size_t> SubtitleTable::find_index(std::string_view key) const {
    // lower_bound lands on the first entry not below key. The equality check then rejects a
    // neighbour: looking up "intro" when only "intro2" exists lands on "intro2" and gives none.
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const SubtitleEntry& entry, std::string_view k) { return subtitle_key_less(entry.key, k); });
    if (it == entries_.end() || !subtitle_key_equal(it->key, key)) return std::nullopt;
    return static_cast<std::size_t>(it - entries_.begin());
}

std::optional<std::size_t> SubtitleTable::find_index_by_name(std::string_view name) const {
    if (entries_.empty()) return std::nullopt;
    // For "Sound\\Intro.wav" the lookup tries "Intro.wav" first and falls back to the whole name,
    // so keys stored with or without the folder both match.
    if (const std::size_t slash = name.rfind('\\'); slash != std::string_view::npos) {
        if (const auto index = find_index(name.substr(slash + 1))) return index;
    }
    return find_index(name);
}

std::optional<std::u16string_view> SubtitleTable::find(std::string_view key) const {
    const auto index = find_index(key);
    if (!index) return std::nullopt;
    return entries_[*index].text;
}

std::optional<std::u16string_view> SubtitleTable::find_by_name(std::string_view name) const {
    const auto index = find_index_by_name(name);
    if (!index) return std::nullopt;
    return entries_[*index].text;
}

void SubtitleTable::select(std::string_view name, bool enabled) {
    if (!enabled) return;
    const auto index = find_index_by_name(name);
    if (!index) return;
    // current_key_ holds the whole name, not the stripped part, so clear_if_current matches only
    // that same full name.
    current_ = index;
    current_key_.assign(name);
}

void SubtitleTable::clear_if_current(std::string_view name) {
    if (subtitle_key_equal(name, current_key_)) current_.reset();
}

std::optional<std::u16string_view> SubtitleTable::current() const {
    if (!current_) return std::nullopt;
    return entries_[*current_].text;
}

// "Sound\subtitres.SUB", little-endian:
//   0: u32 count
//   4 + 132 i: key[128] (ends at its first 0 byte, else all 128) | u32 text index in UTF-16 units
//   4 + 132 count .. end: text area, UTF-16LE strings each ended by a 0 unit
std::optional<SubtitleTable> parse_subtitles(std::span<const std::uint8_t> bytes) {
    velkoran::ByteReader reader(bytes);
    const auto count = reader.u32();
    if (!count) {
        velkoran::log(velkoran::LogLevel::Debug, "load_subtitles: %zu bytes hold no record count",
                      bytes.size());
        return std::nullopt;
    }
    // uint64 so that 132 times a count near 2^32 cannot wrap. For example, a count of 2 needs 268
    // bytes. Every record read below lies before records_end, so the reader's results are
    // dereferenced unchecked.
    const std::uint64_t records_end = 4 + kRecordBytes * *count;
    if (records_end > bytes.size()) {
        velkoran::log(velkoran::LogLevel::Debug,
                      "load_subtitles: %u records need %llu bytes, the file has %zu", *count,
                      static_cast<unsigned long long>(records_end), bytes.size());
        return std::nullopt;
    }

    // The area as whole units: a last odd byte belongs to no unit.
    const std::span<const std::uint8_t> area_bytes = bytes.subspan(static_cast<std::size_t>(records_end));
    auto area = std::make_shared<std::u16string>(area_bytes.size() / 2, u'\0');
    std::vector<std::size_t> zeros;  // where each text ends, found once for all records
    for (std::size_t i = 0; i < area->size(); ++i) {
        (*area)[i] = static_cast<char16_t>(velkoran::load_le16(area_bytes.data() + 2 * i));
        if ((*area)[i] == 0) zeros.push_back(i);
    }

    std::vector<SubtitleEntry> entries;
    entries.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        SubtitleEntry entry;
        entry.key = *reader.fixed_string(kKeyBytes);
        const std::uint32_t index = *reader.u32();
        if (index < area->size()) {
            // zeros is sorted because it was filled in order. For area units "Hi\0Yo\0", zeros is
            // {2, 5}, and index 3 finds 5, giving the text "Yo". An index on a 0 unit gives an
            // empty text, and a text with no terminator runs to the area's end.
            const auto end = std::lower_bound(zeros.begin(), zeros.end(), std::size_t{index});
            const std::size_t stop = end != zeros.end() ? *end : area->size();
            entry.text = std::u16string_view(*area).substr(index, stop - index);
        }
        entries.push_back(std::move(entry));
    }
    // Moving the shared string does not move its buffer, so the views just made stay valid inside
    // the table.
    return SubtitleTable(std::move(entries), std::move(area));
}

std::optional<SubtitleTable> read_subtitles(ResourceManager& resources, std::string_view name) {
    const auto bytes = resources.LoadResource(name);
    if (!bytes) return std::nullopt;
    return parse_subtitles(*bytes);
}

}  // namespace tamrel
