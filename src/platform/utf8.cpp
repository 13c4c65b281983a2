#include "platform/utf8.h"

namespace velkoran {

namespace {

Utf8Char malformed_char(std::uint8_t lead, std::size_t subpart_bytes, Utf8Malformed malformed) {
    if (malformed == Utf8Malformed::byte_value) return {lead, 1, false};
    return {kReplacementCharacter, subpart_bytes, false};
}

}  // namespace

// Well-formed sequences, by lead byte (the second byte's range is narrower after E0, ED, F0 and F4: that
// is what keeps out overlong forms, surrogates and values past U+10FFFF):
//   00..7F
//   C2..DF  80..BF
//   E0      A0..BF  80..BF          E1..EC, EE..EF  80..BF  80..BF          ED  80..9F  80..BF
//   F0      90..BF  80..BF  80..BF  F1..F3  80..BF  80..BF  80..BF          F4  80..8F  80..BF  80..BF
Utf8Char decode_utf8(std::string_view text, std::size_t pos, Utf8Malformed malformed) {
    if (pos >= text.size()) return {};
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t follow = 0;
    char32_t code_point = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        code_point = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return malformed_char(lead, 1, malformed);  // a continuation byte, C0, C1 or F5 and above
    }

    std::size_t size = 1;
    while (size <= follow && size < text.size() - pos) {
        const std::uint8_t next = byte(pos + size);
        if (next < low || next > high) break;
        code_point = (code_point << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
        ++size;
    }
    if (size != follow + 1) return malformed_char(lead, size, malformed);
    return {code_point, size, true};
}

char32_t next_utf8(std::string_view text, std::size_t& pos, Utf8Malformed malformed) {
    const Utf8Char c = decode_utf8(text, pos, malformed);
    pos += c.size_bytes;
    return c.code_point;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // The byte at `end` is the first one left out: while it continues a character, that character
    // started before the cut and goes too.
    for (std::size_t back = 0; back + 1 < kUtf8MaxBytes && end > 0 && is_utf8_continuation(text[end]); ++back)
        --end;
    if (is_utf8_continuation(text[end])) return text.substr(0, max_bytes);
    // Only the character (or the start of one that never comes whole) the cut would split goes: after a
    // whole one, stray continuation bytes up to the cut stay.
    if (end + decode_utf8(text, end).size_bytes > max_bytes) return text.substr(0, end);
    return text.substr(0, max_bytes);
}

}  // namespace velkoran
