/*
 * Converts text between a single-byte code page and UTF-8. Bytes below 0x80 map to themselves; the
 * upper 128 bytes map through kUpperHalf. Utf8ToCp866 decodes each character and finds its index
 * in the table. It gives nullopt for malformed UTF-8 or for a character the table lacks.
 */
#include "engines/vrlenk/data/cp866.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vrlenk {

namespace {

// The characters of the bytes 0x80 to 0xFF.
// clang-format off
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
// clang-format on

void AppendUtf8(std::string& out, char32_t c) {
    // Three bytes at most suffice because every value passed in is ASCII or a table entry, all
    // below 0x10000.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next character of UTF-8 text at `at` (advanced past it); none when the bytes are not UTF-8.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
    // The caller's loop ensures at < text.size() before this read.
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    // The lead byte's pattern fixes how many continuation bytes follow. Example: D0 90 gives 0x10
    // from the lead and 0x10 from the next byte, and (0x10 << 6) | 0x10 = 0x410.
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        c = lead & 0x07;
    } else {
        // A continuation byte (10xxxxxx) or a byte of 0xF8 or above cannot start a character.
        return std::nullopt;
    }
    for (int i = 0; i < more; ++i) {
        // A sequence cut off by the end of the text fails.
        if (at >= text.size()) return std::nullopt;
        const auto next = static_cast<std::uint8_t>(text[at++]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

}  // namespace

std::string Cp866ToUtf8(std::string_view text) {
    std::string out;
    // Upper-half bytes take two or three UTF-8 bytes, so twice the input length is only a starting
    // guess.
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto byte = static_cast<std::uint8_t>(ch);
        AppendUtf8(out, byte < 0x80 ? char32_t{byte} : kUpperHalf[byte - 0x80]);
    }
    return out;
}

std::optional<std::string> Utf8ToCp866(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> c = NextUtf8(text, at);
        // One bad sequence rejects the whole text; nothing is substituted.
        if (!c) return std::nullopt;
        if (*c < 0x80) {
            out += static_cast<char>(*c);
            continue;
        }
        // A linear search over the 128 entries per non-ASCII character. Example: 0x0411 at index 1
        // gives byte 0x81. Four-byte characters are never in the table, so they give nullopt.
        const auto found = std::find(kUpperHalf.begin(), kUpperHalf.end(), *c);
        if (found == kUpperHalf.end()) return std::nullopt;
        out += static_cast<char>(0x80 + (found - kUpperHalf.begin()));
    }
    return out;
}

}  // namespace vrlenk
