#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/code_text.h"
#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translation_budget.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
using code_text::is_digit;
using code_text::is_hex_digit;

bool is_triple_quoted(std::string_view literal) {
    return literal.size() > 5 && literal[1] == literal[0] && literal[2] == literal[0];
}

bool is_complete_literal(std::string_view literal) {
    return literal.size() >= 2 && (literal[0] == '\'' || literal[0] == '"') && literal.back() == literal[0] &&
           !is_triple_quoted(literal);
}

// Literal `index` of `line` as a complete string of its own. Literal 0 of a line that began inside a
// triple-quoted literal is the tail of that literal (its closing """ alone looks complete) and never is.
const std::string* complete_literal(const SourceLine& line, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= line.literals.size()) return nullptr;
    if (index == 0 && line.starts_in_literal) return nullptr;
    const std::string& literal = line.literals[static_cast<std::size_t>(index)];
    return is_complete_literal(literal) ? &literal : nullptr;
}

std::string_view body_of(std::string_view literal) {
    return literal.substr(1, literal.size() - 2);
}

// The character before position `pos` belongs to a number written as digits (possibly with a decimal
// point) and an exponent letter, as in 1e-05: a zero after its sign is the exponent, not a new literal.
bool follows_exponent_sign(const std::string& code, std::size_t pos) {
    if (pos < 3 || (code[pos - 1] != '-' && code[pos - 1] != '+')) return false;
    if (code[pos - 2] != 'e' && code[pos - 2] != 'E') return false;
    std::size_t start = pos - 2;
    while (start > 0 && (ScriptTranslator::is_ident_char(code[start - 1]) || code[start - 1] == '.'))
        --start;
    return start < pos - 2 && (is_digit(code[start]) || code[start] == '.');
}

// An integer literal of Python 1.5 apart from the octal form: decimal digits, or 0x and hex digits.
bool is_plain_integer(std::string_view digits) {
    if (digits.empty()) return false;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        for (char c : digits.substr(2)) {
            if (!is_hex_digit(c)) return false;
        }
        return true;
    }
    for (char c : digits) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Whether joining a literal whose body is `first` with one whose body is `second` would lengthen an
// octal escape that `first` ends with.
bool joint_extends_octal_escape(std::string_view first, std::string_view second) {
    if (second.empty() || !ScriptTranslator::is_octal_digit(second[0])) return false;
    if (first.size() < 2 || !ScriptTranslator::is_octal_digit(first.back())) return false;
    std::size_t digits_start = first.size() - 1;
    if (ScriptTranslator::is_octal_digit(first[first.size() - 2])) {
        if (first.size() == 2) return false;
        digits_start = first.size() - 2;
    }
    std::size_t backslashes = 0;
    for (std::size_t i = digits_start; i > 0 && first[i - 1] == '\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

// Appends the body of `second` to the literal `first`, before its closing quote.
void append_literal(std::string& first, std::string_view second) {
    const char quote = first[0];
    std::string& out = first;
    out.pop_back();
    const std::string_view body = body_of(second);
    if (second[0] == quote) {
        out.append(body);
    } else {
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '\\' && i + 1 < body.size()) {
                out.push_back(c);
                out.push_back(body[++i]);
            } else if (c == quote) {
                out.push_back('\\');
                out.push_back(c);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back(quote);
}

}  // namespace

void ScriptTranslator::rewrite_octal_literals(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t i = 0;
    while (i < code.size() && !is_digit(code[i]))
        ++i;
    if (i == code.size()) return;
    // Built only once a number changes; most lines keep every number as written.
    std::string out;
    std::size_t copied = 0;  // code before this is in `out`
    const auto replace_token = [&](std::size_t start, std::size_t end, std::string_view replacement) {
        if (copied == 0) out.reserve(code.size() + 8);
        out.append(code, copied, start - copied);
        out.append(replacement);
        copied = end;
    };
    while (i < code.size()) {
        const char c = code[i];
        const bool starts_token =
            is_digit(c) && (i == 0 || (!is_ident_char(code[i - 1]) && code[i - 1] != '.'));
        if (!starts_token) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t end = i;
        while (end < code.size() && (is_ident_char(code[end]) || code[end] == '.'))
            ++end;
        const std::string_view token(code.data() + i, end - i);
        const bool suffix = token.back() == 'L' || token.back() == 'l';
        const std::string_view digits = suffix ? token.substr(0, token.size() - 1) : token;
        i = end;

        const bool leading_zero = c == '0' && token.size() > 1 && is_digit(token[1]);
        if (!leading_zero || follows_exponent_sign(code, end - token.size())) {
            // Python 3 has no long suffix; the value of a decimal or hexadecimal long stays the same.
            if (suffix && !leading_zero && is_plain_integer(digits)) {
                replace_token(start, end, digits);
                diagnostics.push_back("'L'-суффикс убран: '" + std::string(token) + "' -> '" +
                                      std::string(digits) + "'");
            }
            continue;
        }
        bool all_decimal = true;
        bool all_octal = true;
        for (std::size_t k = 1; k < digits.size(); ++k) {
            all_decimal = all_decimal && is_digit(digits[k]);
            all_octal = all_octal && is_octal_digit(digits[k]);
        }
        if (!all_decimal) continue;
        if (all_octal) {
            const std::string_view octal = digits.substr(1);
            replace_token(start, end, "0o");
            out.append(octal);
            std::string note = "восьмеричный литерал '" + std::string(token) + "' -> '0o" +
                               std::string(octal) + "' (ведущий ноль — octal Python 1.5, ";
            if (suffix) note += "'L'-суффикс убран, ";
            note += "значение сохранено)";
            diagnostics.push_back(std::move(note));
        } else {
            diagnostics.push_back("литерал '" + std::string(token) +
                                  "' с ведущим нулём содержит недопустимую восьмеричную цифру (8/9) — был "
                                  "синтаксической ошибкой уже в Python 1.5, транслятор не трогает (нужна "
                                  "ручная правка)");
        }
    }
    if (copied == 0) return;
    out.append(code, copied, std::string::npos);
    line.code = std::move(out);
}

void ScriptTranslator::join_adjacent_literals(SourceLine& line, Diagnostics& diagnostics) {
    if (line.literals.size() < 2) return;
    const std::string& code = line.code;
    std::string out;
    out.reserve(code.size());
    bool joined = false;
    std::size_t i = 0;
    while (i < code.size()) {
        const std::size_t marker = code.find(static_cast<char>(marker_lead), i);
        out.append(code, i, marker - i);
        if (marker == std::string::npos) break;
        i = marker;
        const int first = line.literal_at(i);
        if (first < 0) {
            out.push_back(code[i++]);
            continue;
        }
        out.append(code, i, 3);
        std::size_t next = i + 3;
        const bool prefixed = i > 0 && is_ident_char(code[i - 1]);
        // The following literals are appended to the first one in place, so a long run stays linear.
        std::string* target = prefixed ? nullptr : const_cast<std::string*>(complete_literal(line, first));
        while (target != nullptr) {
            std::size_t j = next;
            while (j < code.size() && is_blank(code[j]))
                ++j;
            const int second = line.literal_at(j);
            const std::string* second_text = second >= 0 ? complete_literal(line, second) : nullptr;
            if (second_text == nullptr || second == first) break;
            if (joint_extends_octal_escape(body_of(*target), body_of(*second_text))) {
                diagnostics.emplace_back(
                    "соседние литералы не склеены: octal-escape на стыке (ручной аудит)");
                break;
            }
            append_literal(*target, *second_text);
            joined = true;
            next = j + 3;
        }
        i = next;
    }
    if (!joined) return;
    line.code = std::move(out);
    diagnostics.emplace_back("неявная конкатенация \"a\" \"b\" -> \"ab\"");
}

void ScriptTranslator::merge_literal_lines(std::vector<SourceLine>& lines, TranslationBudget* budget) {
    const auto double_quoted = [](const SourceLine& line, std::size_t pos) -> const std::string* {
        const std::string* literal = complete_literal(line, line.literal_at(pos));
        return literal != nullptr && (*literal)[0] == '"' ? literal : nullptr;
    };
    // A line of a lone double-quoted literal and no comment.
    const auto candidate = [&](const SourceLine& line) -> const std::string* {
        if (line.removed || !line.comment.empty()) return nullptr;
        const std::size_t pos = leading_spaces(line.code);
        return line.code.size() == pos + 3 ? double_quoted(line, pos) : nullptr;
    };
    const auto next_code_line = [&](std::size_t from) {
        while (from < lines.size() &&
               (lines[from].removed || lines[from].code.find_first_not_of(' ') == std::string::npos))
            ++from;
        return from;
    };
    // A run of such lines goes whole into the line after it, or into the last line of the run when the
    // line after it does not start with a double-quoted literal; each text is copied once.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!TranslationBudget::goes_on(budget)) return;
        if (candidate(lines[i]) == nullptr) continue;
        std::vector<std::size_t> run = {i};
        std::size_t next = next_code_line(i + 1);
        while (next < lines.size() && candidate(lines[next]) != nullptr) {
            run.push_back(next);
            next = next_code_line(next + 1);
        }
        std::size_t target = next;
        if (target == lines.size() ||
            double_quoted(lines[target], leading_spaces(lines[target].code)) == nullptr) {
            target = run.back();
            run.pop_back();
        }
        if (!run.empty()) {
            SourceLine& into = lines[target];
            const std::size_t pos = leading_spaces(into.code);
            std::string merged = "\"";
            for (std::size_t index : run) {
                merged.append(body_of(*candidate(lines[index])));
                lines[index].removed = true;
            }
            std::string& literal = into.literals[static_cast<std::size_t>(into.literal_at(pos))];
            merged.append(body_of(literal));
            merged.push_back('"');
            literal = std::move(merged);
        }
        i = target;
    }
}

}  // namespace tamrel
