/*
 * Case-insensitive ASCII text helpers: each compares or lowers char by char through the
 * single-char ascii_lower, and trimming cuts a caller's set of blanks from both ends.
 */
#include "platform/ascii.h"

#include <algorithm>
#include <cstdint>

namespace velkoran {

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = ascii_lower(c);
    return lowered;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Orders by the first differing lowered byte, read as unsigned so bytes above 0x7F sort after
// ASCII; a prefix sorts first, e.g. "ab" against "AbC" gives -1.
int ascii_compare_ignoring_case(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<std::uint8_t>(ascii_lower(a[i]));
        const auto y = static_cast<std::uint8_t>(ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string_view ascii_trim(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    // All blanks, or empty text: an empty view at the end of `text`.
    if (first == std::string_view::npos) return text.substr(text.size());
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace velkoran
