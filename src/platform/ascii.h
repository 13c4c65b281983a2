#pragma once

#include <string>
#include <string_view>

// ASCII case and blanks for names, keys and settings words: only 'A' to 'Z' and 'a' to 'z' fold into each
// other, and only ASCII blanks are trimmed. Every other byte (UTF-8 included) is compared as it is,
// unsigned, whatever the C locale says.
namespace velkoran {

// The six blanks of C's isspace in the "C" locale.
inline constexpr std::string_view kAsciiSpaces = " \t\n\v\f\r";

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_space(char c) {
    return kAsciiSpaces.find(c) != std::string_view::npos;
}

std::string ascii_lower(std::string_view text);

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// -1, 0 or 1: the folded bytes in unsigned order, a text before every longer text it begins.
int ascii_compare_ignoring_case(std::string_view a, std::string_view b);

// `text` without the bytes of `blanks` at either end.
std::string_view ascii_trim(std::string_view text, std::string_view blanks = kAsciiSpaces);

}  // namespace velkoran
