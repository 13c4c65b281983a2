#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
constexpr std::size_t npos = std::string::npos;

bool is_opening(char c) {
    return c == '(' || c == '[' || c == '{';
}

bool is_closing(char c) {
    return c == ')' || c == ']' || c == '}';
}

// The bracket that closes the one at `open`, counting brackets of every kind; npos when the line ends
// first.
std::size_t matching_close(std::string_view code, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        if (is_opening(code[i])) {
            ++depth;
        } else if (is_closing(code[i]) && --depth == 0) {
            return i;
        }
    }
    return npos;
}

std::size_t skip_blanks(std::string_view code, std::size_t pos) {
    while (pos < code.size() && ScriptTranslator::is_blank(code[pos]))
        ++pos;
    return pos;
}

// Start of the receiver that ends right before `end` in `text`: names and full stops, and whole bracket
// groups after a name such as get()[0]. A group whose opening bracket is missing reaches the start.
std::size_t receiver_start(std::string_view text, std::size_t end) {
    std::size_t i = end;
    while (i > 0) {
        const char c = text[i - 1];
        if (ScriptTranslator::is_ident_char(c) || c == '.') {
            --i;
        } else if (c == ')' || c == ']') {
            const char open = c == ')' ? '(' : '[';
            int depth = 0;
            std::size_t k = i;
            while (k > 0) {
                const char b = text[k - 1];
                if (b == c) {
                    ++depth;
                } else if (b == open && --depth == 0) {
                    break;
                }
                --k;
            }
            if (k == 0) return 0;
            i = k - 1;
        } else {
            break;
        }
    }
    return i;
}

struct TypeConstant {
    std::string_view name;
    std::string_view replacement;
};

constexpr std::array<TypeConstant, 6> kTypeConstants = {{
    {"ListType", "type([])"},
    {"StringType", "type(\"\")"},
    {"IntType", "type(0)"},
    {"DictType", "type({})"},
    {"TupleType", "type(())"},
    {"FloatType", "type(0.0)"},
}};

}  // namespace

void ScriptTranslator::rewrite_has_key(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t found = code.find("has_key");
    if (found == npos) return;
    std::string out;
    std::size_t copied = 0;  // code before this is in `out`
    while (found != npos) {
        const std::size_t after = found + 7;
        const bool attribute =
            found > 0 && code[found - 1] == '.' && (after >= code.size() || !is_ident_char(code[after]));
        const std::size_t open = attribute ? skip_blanks(code, after) : npos;
        const std::size_t close = open < code.size() && code[open] == '(' ? matching_close(code, open) : npos;
        if (close == npos) {
            found = code.find("has_key", after);
            continue;
        }
        // The receiver is read from what has been written, so a rewritten call can be a receiver too.
        out.append(code, copied, found - 1 - copied);
        const std::size_t start = receiver_start(out, out.size());
        const std::string receiver(trim_blanks(std::string_view(out).substr(start)));
        if (receiver.empty()) {
            out.append(code, found - 1, close + 1 - (found - 1));
        } else {
            const std::string_view key =
                trim_blanks(std::string_view(code).substr(open + 1, close - open - 1));
            out.resize(start);
            out += '(';
            out.append(key);
            out += " in ";
            out += receiver;
            out += ')';
            diagnostics.emplace_back("has_key -> in");
        }
        copied = close + 1;
        found = code.find("has_key", copied);
    }
    out.append(code, copied, npos);
    line.code = std::move(out);
}

void ScriptTranslator::rewrite_types_constants(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    std::size_t found = code.find("types.");
    while (found != npos) {
        const std::size_t name_start = found + 6;
        if (found > 0 && is_ident_char(code[found - 1])) {
            found = code.find("types.", name_start);
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < code.size() && is_ident_char(code[name_end]))
            ++name_end;
        const std::string_view name(code.data() + name_start, name_end - name_start);
        const TypeConstant* match = nullptr;
        for (const TypeConstant& constant : kTypeConstants) {
            if (constant.name == name) match = &constant;
        }
        if (match == nullptr) {
            found = code.find("types.", name_start);
            continue;
        }
        diagnostics.push_back("types." + std::string(match->name) + " -> " + std::string(match->replacement));
        code.replace(found, name_end - found, match->replacement);
        found = code.find("types.", found + match->replacement.size());
    }
}

void ScriptTranslator::rewrite_backticks(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    std::size_t first = code.find('`');
    while (first != npos) {
        const std::size_t second = code.find('`', first + 1);
        if (second == npos) return;
        std::string call = "repr(";
        call.append(code, first + 1, second - first - 1);
        call += ')';
        code.replace(first, second + 1 - first, call);
        diagnostics.emplace_back("`x` -> repr(x)");
        first = code.find('`', first + call.size());
    }
}

void ScriptTranslator::rewrite_apply(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t found = code.find("apply");
    if (found == npos) return;
    std::string out;
    std::size_t copied = 0;
    while (found != npos) {
        const std::size_t after = found + 5;
        if (found > 0 && is_ident_char(code[found - 1])) {
            found = code.find("apply", after);
            continue;
        }
        const std::size_t open = skip_blanks(code, after);
        if (open >= code.size() || code[open] != '(') {
            found = code.find("apply", after);
            continue;
        }
        const std::size_t close = matching_close(code, open);
        if (close == npos) {
            found = code.find("apply", open + 1);
            continue;
        }
        const std::string_view inside = std::string_view(code).substr(open + 1, close - open - 1);
        const std::vector<std::string_view> pieces = split_top_level(inside);
        if (pieces.size() == 2) {
            out.append(code, copied, found - copied);
            out.append(trim_blanks(pieces[0]));
            out += "(*";
            out.append(trim_blanks(pieces[1]));
            out += ')';
            copied = close + 1;
            diagnostics.emplace_back("apply(f,a) -> f(*a)");
        }
        found = code.find("apply", close + 1);
    }
    out.append(code, copied, npos);
    line.code = std::move(out);
}

std::int32_t ScriptTranslator::classify_number(std::string_view text) {
    if (text.empty()) return 0;
    const char first = text[0];
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_') return 0;
    if (first == '.') return text.size() > 1 && text[1] >= '0' && text[1] <= '9' ? 2 : 0;
    if (first == '0' && text.size() > 1) {
        const char radix = text[1];
        if (radix == 'x' || radix == 'X' || radix == 'b' || radix == 'B' || radix == 'o' || radix == 'O')
            return 1;
    }
    return text.find_first_of(".eE") != npos ? 2 : 1;
}

void ScriptTranslator::rewrite_division(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    if (code.find('/') == npos) return;
    const auto operand_char = [](char c) { return is_ident_char(c) || c == '.'; };
    std::string out;
    out.reserve(code.size() + 4);
    bool doubled = false;
    bool kept = false;
    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (c != '/') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < code.size() && code[i + 1] == '/') {
            out += "//";
            i += 2;
            continue;
        }
        const bool compound = i + 1 < code.size() && code[i + 1] == '=';
        const std::size_t after = i + (compound ? 2 : 1);

        std::size_t left_end = out.size();
        while (left_end > 0 && is_blank(out[left_end - 1]))
            --left_end;
        std::size_t left_start = left_end;
        while (left_start > 0 && operand_char(out[left_start - 1]))
            --left_start;
        bool single = classify_number(std::string_view(out).substr(left_start, left_end - left_start)) == 2;
        if (!single) {
            std::size_t r = skip_blanks(code, after);
            if (r < code.size() && (code[r] == '+' || code[r] == '-')) r = skip_blanks(code, r + 1);
            std::size_t r_end = r;
            while (r_end < code.size() && operand_char(code[r_end]))
                ++r_end;
            single = classify_number(std::string_view(code).substr(r, r_end - r)) == 2;
        }
        out += single ? "/" : "//";
        if (compound) out += '=';
        (single ? kept : doubled) = true;
        i = after;
    }
    line.code = std::move(out);
    if (doubled) diagnostics.emplace_back("'/' -> '//' (целочисленное деление Py1.5)");
    if (kept) diagnostics.emplace_back("'/' сохранён (float-литерал в операнде)");
}

}  // namespace tamrel
