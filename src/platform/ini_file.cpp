/*
 * Turns INI text into the public `sections` vector of named sections and key/value entries, writes
 * that vector back as text, and reads and edits values by section and key. `parse` reads the text
 * line by line. Values are trimmed and then decoded by `unquoted`, which undoes what
 * `append_quoted` writes when `serialize` finds through `needs_quotes` that a value would not read
 * back bare. Lookups and edits scan `sections` in order and take the first match, while `parse`
 * builds hash indexes that last only for that call. `get_int` and `get_bool` read values back in
 * the forms that `set_int` and `set_bool` write.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/ascii.h"

namespace velkoran {

namespace {

// The UTF-8 byte-order mark: `parse` drops it from the very start of the text, and `serialize`
// always writes it first.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What strtol(value, nullptr, 10) reads, but out-of-range values are refused instead of clamped.
std::optional<int> leading_int(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t first_digit = i;
    std::int64_t magnitude = 0;
    // The limit is INT_MAX + 1 so that "-2147483648" still fits: its magnitude 2147483648 equals
    // the limit, is not above it, and becomes INT_MIN. The positive "2147483648" gets the same
    // magnitude but is refused further down.
    constexpr std::int64_t limit = static_cast<std::int64_t>(INT_MAX) + 1;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // Once past the limit, digits are still skipped but no longer added, so even a very
            // long digit run cannot overflow the 64-bit sum.
            if (magnitude > limit) overflow = true;
        }
        ++i;
    }
    // No digits at all ("", "+", "abc") or too many gives no value. Text after the digits is
    // ignored, so "42px" reads as 42.
    if (i == first_digit || overflow) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Only the sign can push a value that passed the limit check out of range, as in "2147483648"
    // above INT_MAX.
    if (value > INT_MAX || value < INT_MIN) return std::nullopt;
    return static_cast<int>(value);
}

// Only bytes below 0x20 and DEL count. Bytes of 0x80 and above, such as the bytes of multi-byte
// UTF-8 characters, are written bare.
bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// -1 for any byte that is not a hexadecimal digit in either case.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the value would read back other than it is when written bare.
bool needs_quotes(std::string_view value) {
    // An empty value is written bare as "key = ", which reads back as empty after trimming.
    if (value.empty()) return false;
    // Blanks at either end would be trimmed away on reading, and a leading quote could make a bare
    // value parse as the quoted form.
    if (is_ascii_space(value.front()) || is_ascii_space(value.back()) || value.front() == '"') return true;
    // A control byte such as a line break would split the line or change it when read.
    return std::any_of(value.begin(), value.end(), is_control);
}

// Writes the exact form that `unquoted` accepts: a backslash and a quote are escaped, \n, \r and
// \t get their named escapes, and any other control byte becomes \x with two uppercase digits
// (0x01 becomes \x01, DEL becomes \x7F).
void append_quoted(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (is_control(c)) {
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
                break;
        }
    }
    out += '"';
}

// "..." with the escapes append_quoted writes -> the text; none when the value is not such a form (a
// value written bare that merely starts and ends with a quote, say), so it is taken as it stands.
//   value := '"' { plain byte | '\\' ( '\\' | '"' | 'n' | 'r' | 't' | 'x' hex hex ) } '"'
std::optional<std::string> unquoted(std::string_view value) {
    // Fewer than two bytes, or a value not enclosed in quotes, is not the quoted form. A lone `"`
    // is taken as it stands.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string text;
    text.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        // An unescaped quote inside, as in `"a" "b"`, means the value was not written by
        // `append_quoted`, so it is kept literally.
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the last inner byte, as in `"abc\"`, has no escape letter after it.
        if (++i == inner.size()) return std::nullopt;
        switch (inner[i]) {
            case '\\':
                text += '\\';
                break;
            case '"':
                text += '"';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x': {
                // Two bytes must follow the 'x'. For the inner text `\x4`, with size 3 and i on
                // the 'x' at 1, 3 - 1 = 2 < 3, so it is refused.
                if (inner.size() - i < 3) return std::nullopt;
                const int high = hex_digit(inner[i + 1]);
                const int low = hex_digit(inner[i + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                // For example, "\x1F" gives 1 * 16 + 15 = 31.
                text += static_cast<char>(high * 16 + low);
                // Steps over both digits; the loop's ++i then moves past the second one.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return text;
}

}  // namespace

// Copies the trimmed view into a string the caller owns.
std::string ini_trim(std::string_view text) {
    return std::string(ascii_trim(text));
}

// Compares the whole text with each word and does not trim it.
std::optional<bool> parse_bool_word(std::string_view text) {
    for (std::string_view word : {"true", "1", "yes", "on"})
        if (ascii_equal_ignoring_case(text, word)) return true;
    for (std::string_view word : {"false", "0", "no", "off"})
        if (ascii_equal_ignoring_case(text, word)) return false;
    return std::nullopt;
}

// Never throws on bad input: every line is either used, skipped as a blank or comment line, or
// counted as damage.
IniFile IniFile::parse(std::string_view text, std::vector<Section>* repeated, std::size_t* damaged_lines) {
    IniFile doc;
    // Hash indexes over views into `text` keep parsing linear on huge or hostile files; the document's
    // own lookups stay plain scans, which suit the few dozen sections of a real settings file.
    std::unordered_map<std::string_view, std::size_t> section_index;
    // Runs parallel to `doc.sections`: key_index[s] maps each key of sections[s] to its entry's
    // position. Its keys are views into the input text, which stays in memory throughout.
    std::vector<std::unordered_map<std::string_view, std::size_t>> key_index;
    // Gives the index of the named section, appending an empty section and an empty key index the
    // first time the name appears.
    auto section_at = [&](std::string_view name) -> std::size_t {
        const auto [it, inserted] = section_index.try_emplace(name, doc.sections.size());
        if (inserted) {
            doc.sections.push_back(Section{std::string(name), {}});
            key_index.emplace_back();
        }
        return it->second;
    };

    // The mark is recognised only at the very start, never later in the text.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());

    std::size_t damage = 0;
    std::string_view current_name;
    bool header_seen = false;
    // After a header cut short, its keys belong to no section this document knows.
    bool in_broken_section = false;
    // The section a repeated header opened while `repeated` keeps such sections apart, else null.
    Section* apart = nullptr;
    std::unordered_map<std::string_view, std::size_t> apart_keys;
    // Each pass takes one line. A last line without '\n' makes `find` return npos and consumes the
    // rest of the text.
    while (!text.empty()) {
        const std::size_t line_end = text.find('\n');
        std::string_view line = text.substr(0, line_end);
        // Moves past the '\n' so that the next pass starts on the next line.
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = ascii_trim(line);
        // Only a line whose first non-blank byte is '#' or ';' is a comment. A ';' later in a
        // value stays part of the value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // Counts as a header only when it ends in ']' on the same line. "[]" is valid and
            // reopens the unnamed section, and "[ audio ]" names the section "audio".
            if (line.back() != ']' || line.size() < 2) {
                ++damage;
                // Keys under a broken header count as damage until the next whole header. Clearing
                // `apart` keeps them out of a section held apart.
                in_broken_section = true;
                apart = nullptr;
                continue;
            }
            current_name = ascii_trim(line.substr(1, line.size() - 2));
            header_seen = true;
            in_broken_section = false;
            apart = nullptr;
            // A name met before opens a section in `repeated`. `apart` is used only until the next
            // header, and only a header appends to `repeated`, so that vector never grows while
            // the pointer is in use.
            if (repeated != nullptr && section_index.contains(current_name)) {
                apart = &repeated->emplace_back(Section{std::string(current_name), {}});
                apart_keys.clear();
            } else {
                // Registers the section even if no keys follow, so empty sections survive into the
                // document.
                section_at(current_name);
            }
            continue;
        }
        // With no '=', the key stays empty and the line counts as damage, as does "=value".
        const std::size_t equals = line.find('=');
        const std::string_view key =
            equals == std::string_view::npos ? std::string_view() : ascii_trim(line.substr(0, equals));
        if (key.empty() || in_broken_section) {
            ++damage;
            continue;
        }
        // Keys before any header count as damage but are still stored, in the unnamed section,
        // because `current_name` is still empty.
        if (!header_seen) ++damage;
        // The value is trimmed before it is unquoted, so only the quoted form keeps blanks at its
        // ends.
        const std::string_view written = ascii_trim(line.substr(equals + 1));
        const std::optional<std::string> decoded = unquoted(written);
        // `decoded` outlives `value` for the rest of this pass, and the entry stores its own copy.
        const std::string_view value = decoded ? std::string_view(*decoded) : written;
        if (apart != nullptr) {
            // In a section held apart, a repeated key also keeps its first position and takes the
            // latest value.
            const auto [it, inserted] = apart_keys.try_emplace(key, apart->entries.size());
            if (inserted) {
                apart->entries.push_back(Entry{std::string(key), std::string(value)});
            } else {
                apart->entries[it->second].value.assign(value);
            }
            continue;
        }

        const std::size_t s = section_at(current_name);
        Section& section = doc.sections[s];
        // A repeated key keeps the position of its first appearance and takes the last value:
        // "a=1, b=2, a=3" gives a=3 then b=2.
        const auto [it, inserted] = key_index[s].try_emplace(key, section.entries.size());
        if (inserted) {
            section.entries.push_back(Entry{std::string(key), std::string(value)});
        } else {
            section.entries[it->second].value.assign(value);
        }
    }
    if (damaged_lines != nullptr) *damaged_lines = damage;
    return doc;
}

std::string IniFile::serialize() const {
    // Sizes the buffer once. Per section it allows the '[', ']', '\n' and a separating empty line;
    // per entry the " = " and '\n'. Escapes can make the text longer than this estimate.
    std::size_t size = kByteOrderMark.size();
    for (const Section& section : sections) {
        size += section.name.size() + 4;
        for (const Entry& entry : section.entries)
            size += entry.key.size() + entry.value.size() + 4;
    }
    std::string text;
    text.reserve(size);
    text += kByteOrderMark;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        // An unnamed section gets "[]", which reopens it when read back: keys above every header would
        // read as damage, and below another header they would land in that section. The empty line
        // separates a header from what was written before it; an empty unnamed first section leaves
        // nothing, and the text reads back as the same document with the same bytes.
        if (!section.name.empty() || i != 0 || !section.entries.empty()) {
            // An empty line separates a header from earlier output only when something has been
            // written after the mark.
            if (text.size() > kByteOrderMark.size()) text += '\n';
            text += '[';
            text += section.name;
            text += "]\n";
        }
        for (const Entry& entry : section.entries) {
            text += entry.key;
            text += " = ";
            if (needs_quotes(entry.value)) {
                append_quoted(text, entry.value);
            } else {
                text += entry.value;
            }
            text += '\n';
        }
    }
    return text;
}

// A linear scan that returns the first entry with exactly that key.
const IniFile::Entry* IniFile::find_entry(const Section& section, std::string_view key) {
    for (const Entry& entry : section.entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::string IniFile::get(std::string_view section, std::string_view key, std::string_view fallback) const {
    if (const Section* found = find_section(section))
        if (const Entry* entry = find_entry(*found, key)) return entry->value;
    return std::string(fallback);
}

int IniFile::get_int(std::string_view section, std::string_view key, int fallback) const {
    // A missing section or key and an empty value both become "", which gives the fallback.
    const std::string value = get(section, key, "");
    if (value.empty()) return fallback;
    return leading_int(value).value_or(fallback);
}

bool IniFile::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    // A missing key reads as "", which is no word, so the fallback is returned.
    return parse_bool_word(get(section, key, "")).value_or(fallback);
}

// The reference can be moved by any later call that appends a section, because `push_back` may
// reallocate `sections`.
IniFile::Section& IniFile::section(std::string_view name) {
    for (Section& section : sections)
        if (section.name == name) return section;
    sections.push_back(Section{std::string(name), {}});
    return sections.back();
}

const IniFile::Section* IniFile::find_section(std::string_view name) const {
    for (const Section& section : sections)
        if (section.name == name) return &section;
    return nullptr;
}

bool IniFile::has_section(std::string_view name) const {
    return find_section(name) != nullptr;
}

std::vector<std::string> IniFile::section_names() const {
    std::vector<std::string> names;
    names.reserve(sections.size());
    for (const Section& section : sections)
        names.push_back(section.name);
    return names;
}

// Creates the section at the end if it is not present yet.
void IniFile::set(std::string_view section_name, std::string_view key, std::string_view value) {
    Section& target = section(section_name);
    for (Entry& entry : target.entries) {
        if (entry.key == key) {
            entry.value.assign(value);
            return;
        }
    }
    target.entries.push_back(Entry{std::string(key), std::string(value)});
}

// `to_string` writes plain decimal, which `get_int` reads back exactly for every int.
void IniFile::set_int(std::string_view section, std::string_view key, int value) {
    set(section, key, std::to_string(value));
}

// Both words are among those that `parse_bool_word` accepts.
void IniFile::set_bool(std::string_view section, std::string_view key, bool value) {
    set(section, key, value ? "true" : "false");
}

// Removes at most one section; any later section with the same name stays.
bool IniFile::remove_section(std::string_view name) {
    const auto it =
        std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.name == name; });
    if (it == sections.end()) return false;
    sections.erase(it);
    return true;
}

void IniFile::remove_sections_with_prefix(std::string_view prefix) {
    // Removes matches in one pass and keeps the remaining sections in their order.
    std::erase_if(sections, [&](const Section& s) { return std::string_view(s.name).starts_with(prefix); });
}

}  // namespace velkoran
