#include "platform/readable_text.h"

#include "platform/log.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Whether a word that is no UTF-8 reads as Windows-1251: as many Cyrillic letters there (the bytes
// 0xC0 to 0xFF, Ё and ё) as ASCII letters or more. "Бренко" is all Cyrillic letters, "Café" one in four.
bool reads_as_cp1251(std::string_view part) {
    std::size_t cyrillic = 0;
    std::size_t ascii = 0;
    for (const char c : part) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0xC0 || byte == 0xA8 || byte == 0xB8) {
            ++cyrillic;
        } else if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') {
            ++ascii;
        }
    }
    return cyrillic >= ascii;
}

bool well_formed(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos);
        if (!c.valid) return false;
        pos += c.size_bytes;
    }
    return true;
}

}  // namespace

char32_t cp1251_code_point(std::uint8_t byte) {
    return byte < 0x80 ? byte : byte < 0xC0 ? kCp1251High[byte - 0x80] : 0x0410 + (byte - 0xC0);
}

std::string loggable_name(std::string_view bytes) {
    return loggable_text(readable_text(bytes));
}

std::string readable_text(std::string_view bytes) {
    if (well_formed(bytes)) return std::string(bytes);
    // Word by word: a word is a run of letters and bytes from 0x80 up, between ASCII spaces, slashes,
    // digits and signs; a word that is UTF-8 stays, any other is read in its likely code page.
    const auto separates = [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return byte < 0x80 && !((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
    };
    std::string out;
    out.reserve(bytes.size() * 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (separates(bytes[at])) {
            out += bytes[at++];
            continue;
        }
        std::size_t end = at;
        while (end < bytes.size() && !separates(bytes[end]))
            ++end;
        const std::string_view word = bytes.substr(at, end - at);
        at = end;
        if (well_formed(word)) {
            out += word;
            continue;
        }
        const bool cp1251 = reads_as_cp1251(word);
        for (const char c : word) {
            const auto byte = static_cast<std::uint8_t>(c);
            append_utf8(out, cp1251                        ? cp1251_code_point(byte)
                             : byte >= 0x80 && byte < 0xA0 ? kReplacementCharacter
                                                           : char32_t{byte});
        }
    }
    return out;
}

}  // namespace velkoran
