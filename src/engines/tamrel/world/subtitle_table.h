#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

class ResourceManager;

// The subtitles file among the game's resources.
inline constexpr std::string_view kSubtitlesResource = "Sound\\subtitres.SUB";

// One record of the subtitles file: a key (a sound file name or a dialog line's key, in the game's 8-bit
// code page, at most 128 bytes) and its text. The text views the table's text area.
struct SubtitleEntry {
    std::string key;
    std::u16string_view text;
};

// Subtitle keys compare byte by byte as unsigned bytes with only 'A'-'Z' folded to 'a'-'z'; a key sorts
// before any longer key it begins.
bool subtitle_key_less(std::string_view a, std::string_view b);
bool subtitle_key_equal(std::string_view a, std::string_view b);

// The texts of the subtitles file by key, and the subtitle currently selected by a playing sound. Copies
// share the text area, so their entries stay valid as long as any copy lives.
class SubtitleTable {
  public:
    // Sorts the entries by key; their texts must view `area`.
    SubtitleTable(std::vector<SubtitleEntry> entries, std::shared_ptr<const std::u16string> area);
    SubtitleTable() = default;

    const std::vector<SubtitleEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The text of an entry whose key equals `key`, or none.
    std::optional<std::u16string_view> find(std::string_view key) const;
    // The part after the last '\' first (a sound's file name), then the whole name.
    std::optional<std::u16string_view> find_by_name(std::string_view name) const;
    // A sound named `name` started: its text becomes the current one, when `enabled` and it has one;
    // otherwise the current text stays.
    void select(std::string_view name, bool enabled);
    // The sound named `name` stopped: the current text goes when that sound selected it.
    void clear_if_current(std::string_view name);

    // The selected text, or none.
    std::optional<std::u16string_view> current() const;
    // The whole name (path included) that made the selection; kept when the text is cleared.
    const std::string& current_key() const { return current_key_; }

  private:
    std::optional<std::size_t> find_index(std::string_view key) const;
    std::optional<std::size_t> find_index_by_name(std::string_view name) const;

    std::vector<SubtitleEntry> entries_;
    std::shared_ptr<const std::u16string> area_;
    std::optional<std::size_t> current_;  // index into entries_
    std::string current_key_;
};

// The table of a subtitles file's bytes; none when the file is shorter than its records.
std::optional<SubtitleTable> parse_subtitles(std::span<const std::uint8_t> bytes);
// The named resource (archive first, then a loose file) parsed; none when it is missing or invalid.
std::optional<SubtitleTable> read_subtitles(ResourceManager& resources, std::string_view name);

}  // namespace tamrel
