#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
constexpr std::size_t npos = std::string::npos;

// The parenthesis that closes the one at `open`, counting parentheses only.
std::size_t matching_parenthesis(std::string_view code, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        if (code[i] == '(') {
            ++depth;
        } else if (code[i] == ')' && --depth == 0) {
            return i;
        }
    }
    return npos;
}

bool is_blank_code(std::string_view code) {
    return ScriptTranslator::trim_blanks(code).empty();
}

SourceLine plain_line(std::size_t indent, std::string_view text) {
    SourceLine line;
    line.code.assign(indent, ' ');
    line.code.append(text);
    return line;
}

// The line opens a block: its code, trailing blanks aside, ends with a colon.
bool opens_block(const SourceLine& line) {
    const std::string_view code = ScriptTranslator::trim_blanks(line.code);
    return !code.empty() && code.back() == ':';
}

}  // namespace

void ScriptTranslator::unpack_tuple_parameters(std::vector<SourceLine>& lines, Diagnostics& diagnostics) {
    std::vector<SourceLine> result;
    result.reserve(lines.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        SourceLine& line = lines[index];
        const std::size_t indent = leading_spaces(line.code);
        const std::string_view code = line.code;
        const std::size_t open =
            line.removed || code.compare(indent, 4, "def ") != 0 ? npos : code.find('(', indent);
        const std::size_t close = open == npos ? npos : matching_parenthesis(code, open);
        if (close == npos) {
            result.push_back(std::move(line));
            continue;
        }
        std::vector<std::string_view> pieces = split_top_level(code.substr(open + 1, close - open - 1));
        bool has_tuple = false;
        for (std::string_view& piece : pieces) {
            piece = trim_blanks(piece);
            has_tuple = has_tuple || piece.starts_with('(');
        }
        if (!has_tuple) {
            result.push_back(std::move(line));
            continue;
        }

        std::string parameters;
        std::vector<std::string> unpacking;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) parameters += ", ";
            if (pieces[i].starts_with('(')) {
                const std::string name = "__t" + std::to_string(unpacking.size());
                // A default value stays with the temporary: (x, y)=(0, 0) unpacks (x, y) only.
                std::string_view target = pieces[i];
                std::string_view default_value;
                const std::size_t tuple_end = matching_parenthesis(target, 0);
                if (tuple_end != npos) {
                    const std::string_view after = trim_blanks(target.substr(tuple_end + 1));
                    if (after.starts_with('=')) {
                        default_value = after;
                        target = target.substr(0, tuple_end + 1);
                    }
                }
                unpacking.push_back(std::string(target) + " = " + name);
                parameters += name;
                parameters.append(default_value);
            } else {
                parameters.append(pieces[i]);
            }
        }

        // A body on the def line itself moves to a line of its own below the unpacking lines, which
        // must come first.
        std::string body;
        std::string tail(code.substr(close));
        const std::size_t colon = tail.find_first_not_of(" \t", 1);
        if (colon != npos && tail[colon] == ':' && !is_blank_code(std::string_view(tail).substr(colon + 1))) {
            const std::size_t body_start = tail.find_first_not_of(" \t", colon + 1);
            body = tail.substr(body_start);
            tail.resize(colon + 1);
        }

        std::size_t body_indent = indent + 4;
        if (body.empty()) {
            for (std::size_t next = index + 1; next < lines.size(); ++next) {
                const SourceLine& candidate = lines[next];
                if (candidate.removed) continue;
                if (!is_blank_code(candidate.code) || !candidate.comment.empty()) {
                    body_indent = leading_spaces(candidate.code);
                    break;
                }
            }
        }

        SourceLine def_line;
        def_line.code.assign(code.substr(0, open + 1));
        def_line.code += parameters;
        def_line.code += tail;
        def_line.literals = line.literals;
        def_line.starts_in_literal = line.starts_in_literal;
        if (body.empty()) def_line.comment = std::move(line.comment);
        result.push_back(std::move(def_line));
        for (const std::string& assignment : unpacking)
            result.push_back(plain_line(body_indent, assignment));
        if (!body.empty()) {
            SourceLine body_line = plain_line(body_indent, body);
            body_line.literals = std::move(line.literals);
            body_line.comment = std::move(line.comment);
            result.push_back(std::move(body_line));
        }
        diagnostics.emplace_back("tuple-параметры развёрнуты");
    }
    lines = std::move(result);
}

void ScriptTranslator::rewrite_except(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    const std::size_t start = leading_spaces(code);
    if (code.compare(start, 6, "except") != 0) return;
    const std::size_t word_end = start + 6;
    if (word_end < code.size() && is_ident_char(code[word_end])) return;
    const std::size_t colon = code.rfind(':');
    if (colon == npos || colon < word_end) return;
    int depth = 0;
    std::size_t comma = npos;
    for (std::size_t i = word_end; i < colon; ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            comma = i;
        }
    }
    if (comma == npos) return;
    const bool spaced = comma + 1 < code.size() && is_blank(code[comma + 1]);
    code.replace(comma, 1, spaced ? " as" : " as ");
    diagnostics.emplace_back("except E,e -> except E as e");
}

void ScriptTranslator::rewrite_raise(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    const std::size_t start = leading_spaces(code);
    if (code.compare(start, 5, "raise") != 0 || start + 5 >= code.size() || !is_blank(code[start + 5]))
        return;
    const std::string_view rest = trim_blanks(std::string_view(code).substr(start + 5));
    const std::vector<std::string_view> pieces = split_top_level(rest);
    if (pieces.size() < 2) return;
    std::string rewritten(start, ' ');
    rewritten += "raise ";
    rewritten.append(trim_blanks(pieces[0]));
    rewritten += '(';
    rewritten.append(trim_blanks(pieces[1]));
    rewritten += ')';
    code = std::move(rewritten);
    diagnostics.emplace_back(pieces.size() == 2 ? "raise E,a -> raise E(a)"
                                                : "raise E,a,tb: traceback отброшен (ручной аудит)");
}

void ScriptTranslator::rewrite_print(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    const std::size_t start = leading_spaces(code);
    if (code.size() - start < 5 || code.compare(start, 5, "print") != 0) return;
    const std::size_t word_end = start + 5;
    if (word_end < code.size()) {
        if (is_ident_char(code[word_end])) return;
        const std::size_t next = code.find_first_not_of(" \t", word_end);
        if (next != npos && code[next] == '(') return;
    }
    const std::string_view arguments = trim_blanks(std::string_view(code).substr(word_end));
    if (arguments.size() >= 2 && arguments.starts_with(">>")) {
        diagnostics.emplace_back("print-chevron не транслирован (ручной аудит)");
        return;
    }
    std::string rewritten(start, ' ');
    rewritten += "print(";
    rewritten.append(arguments);
    rewritten += ')';
    code = std::move(rewritten);
    diagnostics.emplace_back("print stmt -> print()");
}

void ScriptTranslator::drop_types_import(std::vector<SourceLine>& lines) {
    for (const SourceLine& line : lines) {
        if (line.removed) continue;
        for (std::size_t found = line.code.find("types."); found != npos;
             found = line.code.find("types.", found + 6)) {
            if (found == 0 || !is_ident_char(line.code[found - 1])) return;
        }
    }
    for (SourceLine& line : lines) {
        if (line.removed) continue;
        const std::size_t start = leading_spaces(line.code);
        if (line.code.compare(start, 7, "import ") != 0) continue;
        const std::string rest(trim_blanks(std::string_view(line.code).substr(start + 7)));
        std::vector<std::string_view> kept;
        bool dropped = false;
        for (std::string_view piece : split_top_level(rest)) {
            piece = trim_blanks(piece);
            if (piece == "types") {
                dropped = true;
            } else {
                kept.push_back(piece);
            }
        }
        if (!dropped) continue;
        if (kept.empty()) {
            line.removed = true;
            continue;
        }
        std::string rewritten(start, ' ');
        rewritten += "import ";
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i > 0) rewritten += ", ";
            rewritten.append(kept[i]);
        }
        line.code = std::move(rewritten);
    }
}

void ScriptTranslator::fill_emptied_blocks(std::vector<SourceLine>& lines, Diagnostics& diagnostics) {
    const auto is_statement = [](const SourceLine& line) {
        return !line.removed && !is_blank_code(line.code);
    };
    // next_statement[i]: the first statement line after i, as the lines stand before any is filled in;
    // filling in only ever happens at or before the line being looked at, so this stays right.
    std::vector<std::size_t> next_statement(lines.size(), npos);
    for (std::size_t i = lines.size(); i-- > 1;)
        next_statement[i - 1] = is_statement(lines[i]) ? i : next_statement[i];

    std::size_t previous = npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SourceLine& line = lines[i];
        if (is_statement(line)) {
            previous = i;
            continue;
        }
        if (!line.removed || is_blank_code(line.code) || previous == npos) continue;
        const SourceLine& opener = lines[previous];
        const std::size_t indent = leading_spaces(line.code);
        const std::size_t opener_indent = leading_spaces(opener.code);
        if (!opens_block(opener) || indent <= opener_indent) continue;
        const std::size_t next = next_statement[i];
        if (next != npos && leading_spaces(lines[next].code) > opener_indent) continue;
        line = plain_line(indent, "pass");
        diagnostics.emplace_back("пустой блок дополнен 'pass'");
        previous = i;
    }
}

}  // namespace tamrel
