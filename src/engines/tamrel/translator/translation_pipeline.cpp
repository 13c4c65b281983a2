#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace {

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 is undefined in the code
// page and reads as the replacement character.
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

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Structure only: lead bytes and the count of continuation bytes. Overlong forms, surrogates and code
// points past U+10FFFF pass; they cannot be Windows-1251 text anyway.
bool has_utf8_structure(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        std::size_t follow = 0;
        if (lead < 0x80) {
            follow = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
        } else {
            return false;
        }
        if (follow > size - i - 1) return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
        }
        i += follow + 1;
    }
    return true;
}

// Cuts at line feeds; a carriage return right before one goes with it. A final line feed ends the last
// line rather than starting an empty one.
std::vector<std::string_view> physical_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (std::string_view& line : lines) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return lines;
}

// A literal is raw when its marker follows an r or R that does not end a longer word.
bool marker_is_raw(const std::string& code, std::size_t pos) {
    if (pos == 0) return false;
    const char prefix = code[pos - 1];
    if (prefix != 'r' && prefix != 'R') return false;
    return pos == 1 || !ScriptTranslator::is_ident_char(code[pos - 2]);
}

bool normalize_line_literals(ScriptTranslator::SourceLine& line) {
    bool changed = false;
    for (std::size_t pos = 0; pos < line.code.size(); ++pos) {
        const int index = line.literal_at(pos);
        if (index < 0) continue;
        if (static_cast<std::size_t>(index) < line.literals.size()) {
            std::string& literal = line.literals[static_cast<std::size_t>(index)];
            std::string normalized =
                ScriptTranslator::normalize_escapes(literal, marker_is_raw(line.code, pos));
            if (normalized != literal) {
                literal = std::move(normalized);
                changed = true;
            }
        }
        pos += 2;
    }
    return changed;
}

bool starts_python15_escape(char c) {
    switch (c) {
        case '\\':
        case '\'':
        case '"':
        case 'a':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case 'v':
        case 'x':
            return true;
        default:
            return c >= '0' && c <= '7';
    }
}

}  // namespace

std::string ScriptTranslator::decode_cp1251(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size + size / 2);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if (byte < 0xC0) {
            append_utf8(out, kCp1251High[byte - 0x80]);
        } else {
            append_utf8(out, 0x0410 + (byte - 0xC0));
        }
    }
    return out;
}

std::string ScriptTranslator::decode_source(const std::uint8_t* data, std::size_t size) {
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return std::string(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (size == 0) return {};
    if (has_utf8_structure(data, size)) return std::string(reinterpret_cast<const char*>(data), size);
    return decode_cp1251(data, size);
}

ScriptTranslator::TranslationResult ScriptTranslator::translate_source(const std::uint8_t* data,
                                                                       std::size_t size) {
    return rewrite(decode_source(data, size));
}

std::string ScriptTranslator::normalize_escapes(std::string_view literal, bool raw) {
    if (literal.size() >= 3 && (literal[0] == '\'' || literal[0] == '"') && literal[1] == literal[0] &&
        literal[2] == literal[0])
        return std::string(literal);
    if (raw) return std::string(literal);
    // Later pieces of a triple-quoted literal start with its text, not a quote; like the first piece
    // they stay as written.
    if (literal.empty() || (literal[0] != '\'' && literal[0] != '"')) return std::string(literal);
    std::string out;
    out.reserve(literal.size() + 4);
    out.push_back(literal[0]);
    for (std::size_t i = 1; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c != '\\' || i + 1 >= literal.size()) {
            out.push_back(c);
            continue;
        }
        if (starts_python15_escape(literal[i + 1])) {
            out.push_back(c);
            out.push_back(literal[i + 1]);
            ++i;
        } else {
            out += "\\\\";
        }
    }
    return out;
}

bool ScriptTranslator::is_sys_path_line(const SourceLine& line) {
    const std::string_view code = std::string_view(line.code).substr(leading_spaces(line.code));
    return code.starts_with("sys.path.append") || code.starts_with("sys.path.insert");
}

ScriptTranslator::TranslationResult ScriptTranslator::rewrite(std::string_view source) {
    TranslationResult result;
    Diagnostics& notes = result.diagnostics;

    // 0xFF leads every literal marker, so it may stand nowhere else.
    std::string text(source);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) == marker_lead) c = '?';
    }

    std::vector<SourceLine> lines;
    {
        const std::vector<std::string_view> physical = physical_lines(text);
        lines.reserve(physical.size());
        TripleQuoteState state;
        for (std::string_view line : physical)
            lines.push_back(split_line(expand_indent(line), state));
    }

    bool escapes_changed = false;
    for (SourceLine& line : lines)
        escapes_changed = normalize_line_literals(line) || escapes_changed;
    if (escapes_changed) notes.emplace_back("нормализованы '\\' в строковых литералах (invalid escape Py3)");

    for (SourceLine& line : lines) {
        if (is_sys_path_line(line)) {
            line.removed = true;
            notes.emplace_back("удалён sys.path.append/insert");
        } else {
            replace_word(line.code, "whrandom", "random", &notes, "whrandom -> random");
        }
    }

    unpack_tuple_parameters(lines, notes);

    for (SourceLine& line : lines) {
        if (line.removed) continue;
        join_adjacent_literals(line, notes);
        rewrite_has_key(line, notes);
        rewrite_types_constants(line, notes);
        rewrite_backticks(line, notes);
        rewrite_apply(line, notes);
        replace_word(line.code, "xrange", "range", &notes, "xrange -> range");
        replace_all(line.code, "<>", "!=");
        rewrite_except(line, notes);
        rewrite_raise(line, notes);
        rewrite_print(line, notes);
        rewrite_octal_literals(line, notes);
        rewrite_division(line, notes);
    }

    drop_types_import(lines);
    merge_literal_lines(lines);
    fill_emptied_blocks(lines, notes);

    std::size_t size = 0;
    for (const SourceLine& line : lines)
        size += line.code.size() + line.comment.size() + 1;
    result.text.reserve(size + size / 4);
    for (const SourceLine& line : lines) {
        if (line.removed) continue;
        result.text += join_line(line);
        result.text.push_back('\n');
    }
    result.ok = true;
    return result;
}

}  // namespace tamrel
