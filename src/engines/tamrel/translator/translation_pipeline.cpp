#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/code_text.h"
#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translation_budget.h"
#include "platform/ascii.h"
#include "platform/readable_text.h"
#include "platform/utf8.h"

namespace tamrel {

namespace {

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 is undefined in the code
// page and reads as the replacement character.
using velkoran::cp1251_code_point;

// Structure only: lead bytes and the count of continuation bytes. Overlong forms, surrogates and code
// points past U+10FFFF pass; they cannot be Windows-1251 text anyway.
bool has_utf8_structure(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII, eight bytes at a time.
        std::uint64_t word = 0;
        if (size - i >= sizeof word) {
            std::memcpy(&word, data + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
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

// A literal is raw when its marker follows an r or R that does not end a longer word.
bool marker_is_raw(const std::string& code, std::size_t pos) {
    if (pos == 0) return false;
    const char prefix = code[pos - 1];
    if (prefix != 'r' && prefix != 'R') return false;
    return pos == 1 || !ScriptTranslator::is_ident_char(code[pos - 2]);
}

// The letters in front of the literal whose marker is at `pos`.
std::string_view literal_prefix(const std::string& code, std::size_t pos) {
    std::size_t start = pos;
    while (start > 0 && ScriptTranslator::is_ident_char(code[start - 1]) && pos - start < 3)
        --start;
    if (start > 0 && ScriptTranslator::is_ident_char(code[start - 1])) return {};
    return std::string_view(code).substr(start, pos - start);
}

bool normalize_line_literals(ScriptTranslator::SourceLine& line) {
    bool changed = false;
    for (std::size_t pos = 0; pos < line.code.size(); ++pos) {
        pos = line.code.find(static_cast<char>(ScriptTranslator::marker_lead), pos);
        if (pos == std::string::npos) break;
        const int index = line.literal_at(pos);
        if (index < 0) continue;
        const std::string_view prefix = literal_prefix(line.code, pos);
        // A Python 2 unicode literal's \u escapes are escapes already.
        const bool unicode = prefix == "u" || prefix == "U";
        if (prefix.size() == 2 && (prefix[0] == 'u' || prefix[0] == 'U') &&
            (prefix[1] == 'r' || prefix[1] == 'R')) {
            // ur'' is no Python 3 prefix; r'' reads the same text.
            line.code.erase(pos - 2, 1);
            pos -= 1;
            changed = true;
        }
        // Only a literal with a backslash has escapes to change.
        if (!unicode && static_cast<std::size_t>(index) < line.literals.size() &&
            line.literals[static_cast<std::size_t>(index)].find('\\') != std::string::npos) {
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

const char kHexDigits[] = "0123456789abcdef";

// An escape for the byte `value` of Python 1.5's text: the character it stands for in Windows-1251, the
// games' code page, and not the Latin-1 one Python 3 would read. Undefined 0x98 stays that byte.
void append_byte_escape(std::string& out, std::uint8_t value) {
    const char32_t cp = value < 0x80 || value == 0x98 ? value : cp1251_code_point(value);
    if (cp < 0x100) {
        out += "\\x";
        out.push_back(kHexDigits[cp >> 4]);
        out.push_back(kHexDigits[cp & 0xF]);
        return;
    }
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(cp >> shift) & 0xF]);
}

int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// \x in Python 1.5 took every hex digit after it and kept the low byte; Python 3 wants exactly two and
// fails to compile on fewer. Writes the escape that means the same; `i` is at the x.
void append_hex_escape(std::string& out, std::string_view literal, std::size_t& i) {
    std::size_t end = i + 1;
    while (end < literal.size() && code_text::is_hex_digit(literal[end]))
        ++end;
    const std::size_t digits = end - i - 1;
    if (digits == 0) {
        out += "\\\\x";
    } else if (digits == 1) {
        out += "\\x0";
        out.push_back(literal[i + 1]);
    } else {
        const auto value =
            static_cast<std::uint8_t>(hex_value(literal[end - 2]) * 16 + hex_value(literal[end - 1]));
        if (value < 0x80) {
            out += "\\x";
            out.append(literal.substr(end - 2, 2));
        } else {
            append_byte_escape(out, value);
        }
    }
    i = end - 1;
}

// An octal escape of up to three digits, kept as written below 0x80 and written as the byte it stored
// (its low eight bits) above; `i` is at the first digit.
void append_octal_escape(std::string& out, std::string_view literal, std::size_t& i) {
    std::size_t end = i;
    unsigned value = 0;
    while (end < literal.size() && end < i + 3 && literal[end] >= '0' && literal[end] <= '7')
        value = value * 8 + static_cast<unsigned>(literal[end++] - '0');
    if (value < 0x80) {
        out += '\\';
        out.append(literal.substr(i, end - i));
    } else {
        append_byte_escape(out, static_cast<std::uint8_t>(value & 0xFF));
    }
    i = end - 1;
}

// Python 3 reads \N, \u and \U in a string as escapes of its own; Python 1.5 kept the backslash.
bool python3_only_escape(char c) {
    return c == 'N' || c == 'u' || c == 'U';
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

bool has_byte_order_mark(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

// Whether decode_source reads the bytes as Windows-1251.
bool read_as_cp1251(const std::uint8_t* data, std::size_t size) {
    return size > 0 && !has_byte_order_mark(data, size) && !has_utf8_structure(data, size);
}

// A file read as Windows-1251 that also holds a word of UTF-8 Cyrillic (two letters in a row, which
// Windows-1251 text practically never spells): someone saved parts of it in each encoding.
bool mixes_utf8_into_cp1251(const std::uint8_t* data, std::size_t size) {
    const auto cyrillic_at = [&](std::size_t i) {
        return i + 1 < size && (data[i] == 0xD0 || data[i] == 0xD1) && (data[i + 1] & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (cyrillic_at(i) && cyrillic_at(i + 2)) return true;
    }
    return false;
}

}  // namespace

std::string ScriptTranslator::decode_cp1251(const std::uint8_t* data, std::size_t size) {
    // The exact length first, so that the bytes are written without a check of room for each. ASCII,
    // most of a script, stands for itself.
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i)
        length += data[i] < 0x80 ? 1 : velkoran::utf8_length(cp1251_code_point(data[i]));
    std::string out(length, '\0');
    char* write = out.data();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) {
            *write++ = static_cast<char>(data[i]);
        } else {
            write += velkoran::encode_utf8(cp1251_code_point(data[i]), write);
        }
    }
    return out;
}

std::string ScriptTranslator::decode_source(const std::uint8_t* data, std::size_t size) {
    if (has_byte_order_mark(data, size))
        return std::string(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (size == 0) return {};
    if (read_as_cp1251(data, size)) return decode_cp1251(data, size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

ScriptTranslator::TranslationResult ScriptTranslator::translate_source(const std::uint8_t* data,
                                                                       std::size_t size,
                                                                       const Bounds& bounds) {
    const bool cp1251 = read_as_cp1251(data, size);
    TranslationResult result =
        rewrite(cp1251 ? decode_cp1251(data, size) : decode_source(data, size), bounds);
    if (cp1251 && mixes_utf8_into_cp1251(data, size))
        result.warnings.emplace_back(
            "смешанная кодировка: UTF-8 среди байтов Windows-1251, файл прочитан как Windows-1251");
    return result;
}

std::string ScriptTranslator::normalize_escapes(std::string_view literal, bool raw) {
    if (raw) return std::string(literal);
    // Later pieces of a literal split over lines start with its text, not a quote; they stay as written.
    if (literal.empty() || (literal[0] != '\'' && literal[0] != '"')) return std::string(literal);
    const bool triple = literal.size() >= 3 && literal[1] == literal[0] && literal[2] == literal[0];
    std::string out;
    out.reserve(literal.size() + 4);
    const std::size_t body = triple ? 3 : 1;
    out.append(literal.substr(0, body));
    for (std::size_t i = body; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c != '\\' || i + 1 >= literal.size()) {
            out.push_back(c);
            continue;
        }
        const char next = literal[i + 1];
        if (next == '\n') {
            // The literal goes on over the line end, as it did.
            out.push_back(c);
        } else if (next == 'x') {
            ++i;
            append_hex_escape(out, literal, i);
        } else if (next >= '0' && next <= '7') {
            ++i;
            append_octal_escape(out, literal, i);
        } else if (triple ? !python3_only_escape(next) : starts_python15_escape(next)) {
            // A triple-quoted literal keeps its text but for what Python 3 would not compile.
            out.push_back(c);
            out.push_back(next);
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

namespace {

// What a pass over one line may hold besides it, per byte of its code: the table of its brackets and a
// copy of the code.
constexpr std::size_t kRewriteRoomPerByte = 12;
// Lines from this long are counted after every pass over them, not only after the last.
constexpr std::size_t kWatchedLineBytes = 64 * 1024;

// The translation gives up: at its memory budget with the line the player reads, or as its stop asked.
ScriptTranslator::TranslationResult given_up(ScriptTranslator::TranslationResult result,
                                             const TranslationBudget& budget) {
    result.ok = false;
    result.text.clear();
    result.stopped = budget.stopped();
    result.reached_memory_limit = !budget.stopped();
    result.error = budget.stopped() ? "трансляция прервана: игру покинули"
                                    : "не транслируется: переводу не хватило памяти (предел " +
                                          std::to_string(budget.limit_bytes() >> 20) + " МиБ)";
    return result;
}

}  // namespace

ScriptTranslator::TranslationResult ScriptTranslator::rewrite(std::string_view source, const Bounds& bounds) {
    TranslationResult result;
    Diagnostics& notes = result.diagnostics;
    TranslationBudget budget(bounds.memory_mb << 20, bounds.stop);
    // What the translation holds besides its lines: the text it was given (and a copy of it, below), and
    // its notes. Counted anew after a pass over the whole file that changed it.
    std::size_t text_bytes = source.size();
    const auto recount = [&](const std::vector<SourceLine>& lines) {
        std::size_t bytes = text_bytes + notes.held_bytes() + lines.capacity() * sizeof(SourceLine);
        for (const SourceLine& line : lines) {
            if (!budget.step()) return false;
            bytes += TranslationBudget::line_bytes(line);
        }
        return budget.hold(bytes);
    };

    // 0xFF leads every literal marker, so it may stand nowhere else.
    std::vector<SourceLine> lines;
    if (source.find(static_cast<char>(marker_lead)) == std::string_view::npos) {
        budget.add(text_bytes);
        lines = split_lines(source, budget);
    } else {
        std::string text(source);
        for (char& c : text) {
            if (static_cast<unsigned char>(c) == marker_lead) c = '?';
        }
        text_bytes += text.size();
        budget.add(text_bytes);
        lines = split_lines(text, budget);
    }
    if (!budget.ok()) return given_up(std::move(result), budget);

    bool escapes_changed = false;
    for (SourceLine& line : lines) {
        if (!budget.step()) return given_up(std::move(result), budget);
        escapes_changed = normalize_line_literals(line) || escapes_changed;
    }
    if (escapes_changed) notes.emplace_back("нормализованы '\\' в строковых литералах (invalid escape Py3)");

    for (SourceLine& line : lines) {
        if (!budget.step()) return given_up(std::move(result), budget);
        if (is_sys_path_line(line)) {
            line.removed = true;
            notes.emplace_back("удалён sys.path.append/insert");
        } else {
            replace_word(line.code, "whrandom", "random", &notes, "whrandom -> random");
        }
    }
    if (!recount(lines)) return given_up(std::move(result), budget);

    // Each pass over the whole file may add lines and text, and notes each change: what a pass that changed
    // something left is counted before the next.
    using FilePass = void (*)(std::vector<SourceLine>&, Diagnostics&, TranslationBudget*);
    for (FilePass pass : {&rename_reserved_names, &unpack_tuple_parameters, &catch_python15_exceptions,
                          &unpack_except_targets, &hoist_global_declarations}) {
        const std::size_t lines_before = lines.size();
        const std::size_t notes_before = notes.size();
        pass(lines, notes, &budget);
        const bool changed = lines.size() != lines_before || notes.size() != notes_before;
        if (!budget.ok() || (changed && !recount(lines))) return given_up(std::move(result), budget);
    }
    const bool print_function = has_print_function(lines);

    // The passes over each line, in order.
    using LinePass = void (*)(SourceLine&, Diagnostics&);
    std::vector<LinePass> line_passes = {
        &join_adjacent_literals,
        &rewrite_has_key,
        &rewrite_list_methods,
        &rewrite_types_constants,
        &rewrite_backticks,
        &rewrite_apply,
        &unpack_lambda_parameters,
        [](SourceLine& line, Diagnostics& notes) {
            replace_word(line.code, "xrange", "range", &notes, "xrange -> range");
        },
        [](SourceLine& line, Diagnostics&) { replace_all(line.code, "<>", "!="); },
        &rewrite_sys_names,
        &rewrite_except,
        &rewrite_raise,
        &rewrite_print,
        &rewrite_exec,
        &rewrite_octal_literals,
        &rewrite_division,
        &rewrite_formatting,
        &rewrite_comparisons};
    if (print_function) std::erase(line_passes, &rewrite_print);
    for (SourceLine& line : lines) {
        if (line.removed) continue;
        // Each line's own growth is counted as it is rewritten, notes and all. A pass over a line holds a
        // table and a copy of its code besides it: a long line is let in only with room for them, and
        // counted again after every pass.
        std::size_t before = TranslationBudget::line_bytes(line) + notes.held_bytes();
        const auto count_growth = [&] {
            const std::size_t after = TranslationBudget::line_bytes(line) + notes.held_bytes();
            const bool fits = after <= before || budget.add(after - before);
            before = after;
            return fits && budget.fits(kRewriteRoomPerByte * line.code.size());
        };
        if (!budget.step() || !budget.fits(kRewriteRoomPerByte * line.code.size()))
            return given_up(std::move(result), budget);
        for (LinePass pass : line_passes) {
            pass(line, notes);
            if (line.code.size() >= kWatchedLineBytes && !count_growth())
                return given_up(std::move(result), budget);
        }
        if (!count_growth()) return given_up(std::move(result), budget);
    }

    drop_types_import(lines, &budget);
    merge_literal_lines(lines, &budget);
    fill_emptied_blocks(lines, notes, &budget);
    if (!budget.ok() || !recount(lines)) return given_up(std::move(result), budget);

    std::size_t size = 0;
    for (const SourceLine& line : lines) {
        size += line.code.size() + line.comment.size() + 1;
        for (const std::string& literal : line.literals)
            size += literal.size();
        for (const LineComment& comment : line.line_comments)
            size += comment.text.size();
    }
    // The text is made whole beside the lines.
    if (!budget.add(size)) return given_up(std::move(result), budget);
    result.text.reserve(size);
    for (const SourceLine& line : lines) {
        if (!budget.step()) return given_up(std::move(result), budget);
        if (line.removed) continue;
        append_joined_line(result.text, line);
        result.text.push_back('\n');
    }
    set_utf8_coding(result.text, notes);
    result.ok = true;
    return result;
}

namespace {

// The encoding name of a coding comment on `line`, as Python finds it: a comment line holding
// "coding:" or "coding=" and then the name.
std::string_view coding_name(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f'))
        ++i;
    if (i >= line.size() || line[i] != '#') return {};
    const std::size_t found = line.find("coding", i);
    if (found == std::string_view::npos || found + 6 >= line.size()) return {};
    if (line[found + 6] != ':' && line[found + 6] != '=') return {};
    std::size_t start = found + 7;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    std::size_t end = start;
    while (end < line.size() &&
           (ScriptTranslator::is_ident_char(line[end]) || line[end] == '-' || line[end] == '.'))
        ++end;
    return line.substr(start, end - start);
}

bool names_utf8(std::string_view name) {
    std::string lower;
    for (char c : name)
        lower.push_back(c == '_' ? '-' : velkoran::ascii_lower(c));
    return lower == "utf-8" || lower == "utf8" || lower.starts_with("utf-8-");
}

}  // namespace

void ScriptTranslator::set_utf8_coding(std::string& text, Diagnostics& diagnostics) {
    std::size_t line_start = 0;
    for (int line = 0; line < 2 && line_start < text.size(); ++line) {
        const std::size_t line_end = text.find('\n', line_start);
        const std::string_view current = std::string_view(text).substr(
            line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
        const std::string_view name = coding_name(current);
        if (!name.empty()) {
            if (!names_utf8(name)) {
                text.replace(static_cast<std::size_t>(name.data() - text.data()), name.size(), "utf-8");
                diagnostics.emplace_back("coding-комментарий -> utf-8 (текст перекодирован)");
            }
            return;
        }
        // Python looks at the second line only when the first is a comment or blank.
        const std::string_view first = trim_blanks(current);
        if (!first.empty() && first[0] != '#') return;
        if (line_end == std::string::npos) return;
        line_start = line_end + 1;
    }
}

}  // namespace tamrel
