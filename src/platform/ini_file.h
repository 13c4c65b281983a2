#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran {

// The string without leading and trailing ASCII whitespace (space, \t, \n, \v, \f, \r). Bytes of
// multi-byte UTF-8 characters are never whitespace.
std::string ini_trim(std::string_view text);

// "true", "1", "yes", "on" and "false", "0", "no", "off" in any ASCII case; anything else is no value.
std::optional<bool> parse_bool_word(std::string_view text);

// An INI document held in memory: named sections of key/value pairs, both kept in document order.
// Names, keys and values are byte strings compared exactly. Within a section no key repeats, and no two
// sections share a name (setting a present key replaces its value in place; lookups take the first match).
// The document never touches files: callers read and write the bytes themselves.
class IniFile {
  public:
    struct Entry {
        std::string key;
        std::string value;
    };

    struct Section {
        std::string name;  // empty for the unnamed section (keys before the first header)
        std::vector<Entry> entries;
    };

    std::vector<Section> sections;

    // Never fails: any bytes give some document. A header naming a section met before continues that
    // section, so the last value of a repeated key wins. With `repeated`, such a section is kept apart
    // instead: its lines go to a section of its own appended there, and the document holds only what the
    // first section of each name said.
    //
    // A header counts only whole, "[" to "]" on one line. What a whole file never holds is damage, dropped
    // and counted in `damaged_lines`: a line that starts like a header but is cut short (the keys under it
    // are dropped with it, never put into the section above), a line without "=" or without a key, and
    // keys before the first header (kept in the unnamed section, where nobody reads them).
    //
    // A value written in double quotes (see serialize) is unquoted; any other value, and a quoted one that
    // is not well formed, is taken as it stands.
    static IniFile parse(std::string_view text, std::vector<Section>* repeated = nullptr,
                         std::size_t* damaged_lines = nullptr);
    // The document as file text: a UTF-8 byte-order mark, then "key = value" lines, "\n" line ends. A value
    // that would not read back as it is (blanks at either end, a control byte such as a line break, a
    // leading double quote) is written in double quotes with \\, \", \n, \r, \t and \xHH escapes.
    std::string serialize() const;

    // The value in the first section of that name; the fallback when the section or the key is absent.
    std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Reads a leading base-10 number as strtol does; the fallback for an empty value, a value without a
    // leading number or one outside the int range.
    int get_int(std::string_view section, std::string_view key, int fallback) const;
    // The words of parse_bool_word; the fallback for anything else.
    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;

    // The first section of that name, appended at the end when there is none.
    Section& section(std::string_view name);
    const Section* find_section(std::string_view name) const;
    bool has_section(std::string_view name) const;
    std::vector<std::string> section_names() const;

    // Replaces the value where the key stands, else appends the entry at the end of the section.
    void set(std::string_view section, std::string_view key, std::string_view value);
    void set_int(std::string_view section, std::string_view key, int value);
    void set_bool(std::string_view section, std::string_view key, bool value);

    // Erases the first section of exactly that name; false when there is none.
    bool remove_section(std::string_view name);
    // Erases every section whose name begins with the prefix (an empty prefix erases all).
    void remove_sections_with_prefix(std::string_view prefix);

    // The entry of that key in the section, or null.
    static const Entry* find_entry(const Section& section, std::string_view key);
};

}  // namespace velkoran
