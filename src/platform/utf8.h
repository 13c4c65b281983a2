#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 for the whole program, one policy. Decoding accepts only well-formed UTF-8: no overlong forms,
// no surrogates (U+D800 to U+DFFF), nothing past U+10FFFF. An ill-formed sequence becomes one U+FFFD
// per maximal subpart, as Unicode recommends: a lead byte with the continuation bytes that could still
// have completed it counts once, and the first byte that breaks the sequence starts the next character,
// so no good character is swallowed. Nothing is read past the end of the text. Encoding writes U+FFFD
// for the values that are no characters (surrogates, past U+10FFFF).
namespace velkoran {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::size_t kUtf8MaxBytes = 4;

// What an ill-formed sequence decodes to.
enum class Utf8Malformed : std::uint8_t {
    replacement,  // U+FFFD for each maximal subpart
    byte_value,   // each byte alone, as the character numbered by its value (as Latin-1 reads it), so a
                  // text that is no UTF-8 keeps every byte apart
};

struct Utf8Char {
    char32_t code_point = kReplacementCharacter;
    std::size_t size_bytes = 0;  // at least 1 inside the text
    bool valid = false;          // the bytes were well-formed UTF-8
};

// The character that starts at `pos` (inside `text`).
Utf8Char decode_utf8(std::string_view text, std::size_t pos,
                     Utf8Malformed malformed = Utf8Malformed::replacement);

// Decodes the character at `pos` (inside `text`) and moves `pos` past it.
char32_t next_utf8(std::string_view text, std::size_t& pos,
                   Utf8Malformed malformed = Utf8Malformed::replacement);

// A byte of the form 10xxxxxx: never the first byte of a character.
constexpr bool is_utf8_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0u) == 0x80u;
}

constexpr bool is_unicode_scalar(char32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

// The bytes that encode_utf8 writes for `c`: 1 to 4.
constexpr std::size_t utf8_length(char32_t c) {
    if (!is_unicode_scalar(c)) c = kReplacementCharacter;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes `c` at `out`, which has room for utf8_length(c) bytes; returns the count written.
constexpr std::size_t encode_utf8(char32_t c, char* out) {
    if (!is_unicode_scalar(c)) c = kReplacementCharacter;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a character (a cut
// never leaves a lone lead byte). In a text that is no UTF-8, a run of continuation bytes is cut anywhere.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

inline void append_utf8(std::string& out, char32_t c) {
    char bytes[kUtf8MaxBytes];
    out.append(bytes, encode_utf8(c, bytes));
}

}  // namespace velkoran
