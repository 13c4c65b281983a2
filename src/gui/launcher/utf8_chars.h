#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkoran::gui::launcher {

// Reads one character at `pos` and moves past it. A lead byte followed by all of its continuation bytes
// is one character (overlong forms are not refused: titles are only shown and compared). Anything else
// is one character numbered by its byte value; a sequence that breaks off takes its good continuation
// bytes with it.
inline std::uint32_t next_char(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t more = 0;
    std::uint32_t code = lead;
    if (lead >= 0xC0 && lead <= 0xDF) {
        more = 1;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        more = 3;
        code = lead & 0x07u;
    }
    std::size_t good = 0;
    while (good < more && pos + 1 + good < text.size() && (byte(pos + 1 + good) & 0xC0u) == 0x80u) {
        code = (code << 6) | (byte(pos + 1 + good) & 0x3Fu);
        ++good;
    }
    pos += 1 + good;
    return good == more ? code : lead;
}

inline void append_char(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace velkoran::gui::launcher
