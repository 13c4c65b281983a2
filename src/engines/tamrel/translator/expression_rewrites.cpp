#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/translator/code_text.h"
#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
constexpr std::size_t npos = std::string::npos;

std::size_t skip_blanks(std::string_view code, std::size_t pos) {
    while (pos < code.size() && ScriptTranslator::is_blank(code[pos]))
        ++pos;
    return pos;
}

// Start of the receiver that ends right before `end` in `text`: names, full stops and literals, and whole
// bracket groups after them such as get()[0]. A group whose opening bracket is missing reaches the start.
// Every byte looked at is taken from `budget`; with the budget spent the answer is `end` (no receiver),
// so that hostile chains of calls cannot make the pass quadratic.
std::size_t receiver_start(std::string_view text, std::size_t end, std::size_t& budget) {
    std::size_t i = end;
    while (i > 0) {
        if (budget == 0) return end;
        --budget;
        const char c = text[i - 1];
        if (ScriptTranslator::is_ident_char(c) || c == '.') {
            --i;
        } else if (i >= 3 && static_cast<unsigned char>(text[i - 3]) == ScriptTranslator::marker_lead) {
            i -= 3;
        } else if (c == ')' || c == ']' || c == '}') {
            const char open = c == ')' ? '(' : c == ']' ? '[' : '{';
            int depth = 0;
            std::size_t k = i;
            while (k > 0) {
                if (budget == 0) return end;
                --budget;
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

constexpr std::array<TypeConstant, 17> kTypeConstants = {{
    {"ListType", "type([])"},
    {"StringType", "type(\"\")"},
    {"IntType", "type(0)"},
    {"DictType", "type({})"},
    {"TupleType", "type(())"},
    {"FloatType", "type(0.0)"},
    // Further names of the module in Python 1.5 whose Python 3 value is plain.
    {"LongType", "type(0)"},
    {"ComplexType", "type(0j)"},
    {"NoneType", "type(None)"},
    {"DictionaryType", "type({})"},
    {"UnicodeType", "type(\"\")"},
    {"TypeType", "type"},
    {"ClassType", "type"},
    {"XRangeType", "type(range(0))"},
    {"SliceType", "slice"},
    {"EllipsisType", "type(Ellipsis)"},
    {"StringTypes", "(str,)"},
}};

}  // namespace

void ScriptTranslator::rewrite_has_key(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t found = code.find("has_key");
    if (found == npos) return;
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    std::size_t budget = 4 * code.size() + 4096;
    std::string out;
    std::size_t copied = 0;  // code before this is in `out`
    while (found != npos) {
        const std::size_t after = found + 7;
        const bool attribute =
            found > 0 && code[found - 1] == '.' && (after >= code.size() || !is_ident_char(code[after]));
        const std::size_t open = attribute ? skip_blanks(code, after) : npos;
        const std::size_t close = open < code.size() && code[open] == '(' ? closes[open] : npos;
        if (close == npos) {
            found = code.find("has_key", after);
            continue;
        }
        // The receiver is read from what has been written, so a rewritten call can be a receiver too.
        out.append(code, copied, found - 1 - copied);
        const std::size_t start = receiver_start(out, out.size(), budget);
        const std::string receiver(trim_blanks(std::string_view(out).substr(start)));
        // has_key(*args) or two keys: nothing an `in` test can say.
        const std::string_view key = trim_blanks(std::string_view(code).substr(open + 1, close - open - 1));
        if (receiver.empty() || key.starts_with('*') || split_top_level(key).size() != 1) {
            out.append(code, found - 1, close + 1 - (found - 1));
        } else {
            out.resize(start);
            out += '(';
            out += code_text::parenthesized(key);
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
    const std::string& code = line.code;
    std::size_t found = code.find("types.");
    if (found == npos) return;
    std::string out;
    std::size_t copied = 0;
    while (found != npos) {
        const std::size_t name_start = found + 6;
        std::size_t name_end = name_start;
        while (name_end < code.size() && is_ident_char(code[name_end]))
            ++name_end;
        const std::string_view name(code.data() + name_start, name_end - name_start);
        const TypeConstant* match = nullptr;
        if (found == 0 || !is_ident_char(code[found - 1])) {
            for (const TypeConstant& constant : kTypeConstants) {
                if (constant.name == name) match = &constant;
            }
        }
        if (match != nullptr) {
            out.append(code, copied, found - copied);
            out.append(match->replacement);
            copied = name_end;
            diagnostics.push_back("types." + std::string(match->name) + " -> " +
                                  std::string(match->replacement));
        }
        found = code.find("types.", name_start);
    }
    out.append(code, copied, npos);
    line.code = std::move(out);
}

void ScriptTranslator::rewrite_backticks(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t first = code.find('`');
    if (first == npos) return;
    std::string out;
    std::size_t copied = 0;
    while (first != npos) {
        const std::size_t second = code.find('`', first + 1);
        if (second == npos) break;
        out.append(code, copied, first - copied);
        // `a, b` is the repr of a tuple.
        const std::string_view inside = std::string_view(code).substr(first + 1, second - first - 1);
        out += "repr(";
        if (split_top_level(inside).size() > 1) {
            out += '(';
            out.append(inside);
            out += ')';
        } else {
            out.append(inside);
        }
        out += ')';
        copied = second + 1;
        diagnostics.emplace_back("`x` -> repr(x)");
        first = code.find('`', copied);
    }
    out.append(code, copied, npos);
    line.code = std::move(out);
}

namespace {

// Deeper nesting of apply calls inside apply calls is left as written.
constexpr int kMaxApplyDepth = 16;

std::string rewrite_apply_text(std::string_view code, ScriptTranslator::Diagnostics& diagnostics, int depth) {
    std::size_t found = code.find("apply");
    if (found == npos || depth > kMaxApplyDepth) return std::string(code);
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    std::string out;
    std::size_t copied = 0;
    while (found != npos) {
        const std::size_t after = found + 5;
        // A method of that name, or a def of one, is not the built-in.
        const bool builtin =
            (found == 0 || (!ScriptTranslator::is_ident_char(code[found - 1]) && code[found - 1] != '.')) &&
            !(found >= 4 && code.substr(found - 4, 4) == "def ");
        const std::size_t open = builtin ? skip_blanks(code, after) : npos;
        const std::size_t close = open < code.size() && code[open] == '(' ? closes[open] : npos;
        if (close == npos) {
            found = code.find("apply", after);
            continue;
        }
        const std::string_view inside = code.substr(open + 1, close - open - 1);
        const std::vector<std::string_view> pieces = code_text::split_arguments(inside);
        const bool keywords = pieces.size() == 3 && !ScriptTranslator::trim_blanks(pieces[2]).empty();
        if (pieces.size() == 2 || keywords) {
            out.append(code, copied, found - copied);
            out += code_text::parenthesized(rewrite_apply_text(pieces[0], diagnostics, depth + 1));
            out += "(*";
            out += ScriptTranslator::trim_blanks(rewrite_apply_text(pieces[1], diagnostics, depth + 1));
            if (keywords) {
                out += ", **";
                out += ScriptTranslator::trim_blanks(rewrite_apply_text(pieces[2], diagnostics, depth + 1));
            }
            out += ')';
            copied = close + 1;
            diagnostics.emplace_back(keywords ? "apply(f,a,k) -> f(*a, **k)" : "apply(f,a) -> f(*a)");
        }
        found = code.find("apply", close + 1);
    }
    out.append(code, copied, npos);
    return out;
}

}  // namespace

void ScriptTranslator::rewrite_apply(SourceLine& line, Diagnostics& diagnostics) {
    if (line.code.find("apply") == npos) return;
    line.code = rewrite_apply_text(line.code, diagnostics, 0);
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
