/*
 * Finds the shape of one logical line's code, in which literals stand as three-byte markers, for
 * the passes that rewrite it. closing_brackets pairs every bracket in one walk, and its table is
 * what primary_end, factor_end and operand_end read to jump over calls, subscripts and groups.
 * statements cuts the line with header_colon and simple_statement_end, and is_atomic and
 * parenthesized decide whether a moved expression needs parentheses. receiver_start reads
 * backwards under a budget the caller shares across calls. Every walk is a loop, not recursion, so
 * deep nesting on one line cannot exhaust the stack.
 */
#include "engines/tamrel/translator/code_text.h"

#include <array>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel::code_text {

namespace {

using T = ScriptTranslator;

// The words that can open a compound statement's header; statements compares the whole first word
// with them, so a name such as `format` or `iffy` is no header.
constexpr std::array<std::string_view, 11> kCompoundKeywords = {
    "if", "elif", "else", "while", "for", "try", "except", "finally", "def", "class", "with",
};

// Walks `end` back over gaps but never past `begin`, so a statement of gaps only comes out empty
// and statements drops it.
std::size_t trim_end(std::string_view code, std::size_t begin, std::size_t end) {
    while (end > begin && is_gap(code[end - 1]))
        --end;
    return end;
}

// The colon that ends a compound statement's header, or npos. A lambda's colon at the same depth is
// skipped: `if f == lambda: 0:` has its header colon last.
std::size_t header_colon(std::string_view code, std::size_t from) {
    // Every bracket kind counts toward one depth, so the colons of slices, dicts and lambdas
    // inside brackets are never taken.
    int depth = 0;
    int lambdas = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (is_opening(c)) {
            ++depth;
        } else if (is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ':') {
            // Each pending lambda uses up one top-level colon first: in `if f == lambda: 0:` the
            // first colon brings `lambdas` from 1 to 0 and the second is returned.
            if (lambdas == 0) return i;
            --lambdas;
        } else if (depth == 0 && c == 'l' && word_at(code, i, "lambda")) {
            ++lambdas;
            // Skips the rest of the word; the loop's own increment steps past its last letter.
            i += 5;
        } else if (depth == 0 && c == ';') {
            // A top-level semicolon before any colon means there is no header here, only a simple
            // statement.
            return npos;
        }
    }
    return npos;
}

std::size_t simple_statement_end(std::string_view code, std::size_t from) {
    // The end is the first top-level semicolon, or the end of the code; semicolons inside brackets
    // stay with their statement.
    int depth = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (is_opening(c)) {
            ++depth;
        } else if (is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ';') {
            return i;
        }
    }
    return code.size();
}

std::string_view word_from(std::string_view code, std::size_t pos) {
    // Empty when `pos` holds no identifier character, so a statement opening with a bracket or a
    // sign never matches a keyword.
    std::size_t end = pos;
    while (end < code.size() && T::is_ident_char(code[end]))
        ++end;
    return code.substr(pos, end - pos);
}

}  // namespace

std::vector<std::size_t> closing_brackets(std::string_view code) {
    // While a bracket is open its entry links to the one opened before it, so the open brackets need no
    // stack of their own; what is still open at the end goes back to npos.
    std::vector<std::size_t> closes(code.size(), npos);
    std::size_t top = npos;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (is_opening(code[i])) {
            closes[i] = top;
            top = i;
        } else if (is_closing(code[i]) && top != npos) {
            const std::size_t below = closes[top];
            closes[top] = i;
            top = below;
        }
    }
    // Unwinds the chain of brackets still open so that no entry keeps a link that would read as a
    // closing position.
    while (top != npos) {
        const std::size_t below = closes[top];
        closes[top] = npos;
        top = below;
    }
    return closes;
}

bool word_at(std::string_view code, std::size_t pos, std::string_view word) {
    // The whole word must stand at `pos` with no name character on either side: `lambda` matches
    // in `x=lambda:1` but not in `lambdas`.
    if (code.compare(pos, word.size(), word) != 0) return false;
    if (pos > 0 && T::is_ident_char(code[pos - 1])) return false;
    const std::size_t end = pos + word.size();
    return end >= code.size() || !T::is_ident_char(code[end]);
}

std::vector<Statement> statements(std::string_view code) {
    std::vector<Statement> out;
    std::size_t pos = 0;
    while (true) {
        // Line ends and continuing backslashes between statements are skipped along with the
        // blanks.
        const std::size_t begin = skip_gaps(code, pos);
        if (begin >= code.size()) break;
        const std::string_view word = word_from(code, begin);
        bool compound = false;
        for (std::string_view keyword : kCompoundKeywords)
            compound = compound || keyword == word;
        if (compound) {
            const std::size_t colon = header_colon(code, begin + word.size());
            if (colon != npos) {
                // The header ends just after its colon and the walk resumes there, so `if x: a; b`
                // gives `if x:`, `a` and `b`.
                out.push_back({begin, colon + 1});
                pos = colon + 1;
                continue;
            }
        }
        // A header word whose colon is missing, or comes after a semicolon, is read as a simple
        // statement.
        const std::size_t end = simple_statement_end(code, begin);
        const std::size_t trimmed = trim_end(code, begin, end);
        // Empty statements, as between `;;`, are dropped.
        if (trimmed > begin) out.push_back({begin, trimmed});
        if (end >= code.size()) break;
        pos = end + 1;
    }
    return out;
}

// Commas inside brackets never split, and commas between a top-level lambda's parameters wait for
// its colon: `lambda a, b: a, c` gives `lambda a, b: a` and ` c`. Pieces keep their blanks; empty
// text gives one empty piece.
std::vector<std::string_view> split_arguments(std::string_view text) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    int lambdas = 0;  // lambdas at depth 0 whose colon is still to come
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_opening(c)) {
            ++depth;
        } else if (is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == 'l' && word_at(text, i, "lambda")) {
            ++lambdas;
            i += 5;
        } else if (depth == 0 && c == ':' && lambdas > 0) {
            --lambdas;
        } else if (c == ',' && depth == 0 && lambdas == 0) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool is_atomic(std::string_view expression) {
    const std::string_view text = trim_gaps(expression);
    // An empty expression is not atomic, so parenthesized wraps it.
    if (text.empty()) return false;
    std::size_t i = 0;
    // One primary: a bracketed group, a marker, or a run of name and number characters.
    if (is_opening(text[0])) {
        int depth = 0;
        for (; i < text.size(); ++i) {
            if (is_opening(text[i])) ++depth;
            if (is_closing(text[i]) && --depth == 0) break;
        }
        // A group whose bracket never closes makes the expression non-atomic.
        if (i == text.size()) return false;
        ++i;
    } else if (static_cast<unsigned char>(text[0]) == T::marker_lead) {
        i = 3;
    } else {
        while (i < text.size() && (T::is_ident_char(text[i]) || text[i] == '.'))
            ++i;
        // A leading sign or operator leaves no primary, so `-1` is not atomic.
        if (i == 0) return false;
        // A keyword operator is no operand.
        const std::string_view word = text.substr(0, i);
        if (word == "not" || word == "lambda" || word == "and" || word == "or" || word == "in" ||
            word == "is")
            return false;
    }
    // Then attributes, calls and subscripts only.
    while (i < text.size()) {
        const char c = text[i];
        if (c == '.') {
            ++i;
            while (i < text.size() && T::is_ident_char(text[i]))
                ++i;
        } else if (c == '(' || c == '[') {
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (is_opening(text[i])) ++depth;
                if (is_closing(text[i]) && --depth == 0) break;
            }
            if (i == text.size()) return false;
            ++i;
        } else if (static_cast<unsigned char>(c) == T::marker_lead) {
            i += 3;  // adjacent literals join into one
        } else if (T::is_blank(c) && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == T::marker_lead) {
            // A blank counts only when a marker follows it, so `'a' 'b'` stays one operand while
            // `a + b` stops at its first blank.
            ++i;
        } else {
            // Any operator, comparison or further word ends atomicity: `f(x)[0].y` is atomic, `a +
            // b` is not.
            return false;
        }
    }
    return true;
}

std::string parenthesized(std::string_view expression) {
    // Only blanks are trimmed: ` a + b ` gives `(a + b)`, ` d[k] ` gives `d[k]`.
    const std::string_view text = T::trim_blanks(expression);
    if (is_atomic(text)) return std::string(text);
    std::string out = "(";
    out.append(text);
    out += ')';
    return out;
}

bool is_gap(char c) {
    return T::is_blank(c) || c == '\n' || c == '\\';
}

std::size_t skip_gaps(std::string_view code, std::size_t pos) {
    while (pos < code.size() && is_gap(code[pos]))
        ++pos;
    return pos;
}

std::string_view trim_gaps(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_gap(text[begin]))
        ++begin;
    while (end > begin && is_gap(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::size_t receiver_start(std::string_view text, std::size_t end, std::size_t& budget) {
    std::size_t i = end;
    while (i > 0) {
        if (budget == 0) return end;
        --budget;
        const char c = text[i - 1];
        // Names, digits and full stops are taken one byte at a time, each costing one unit of
        // budget.
        if (T::is_ident_char(c) || c == '.') {
            --i;
        } else if (i >= 3 && static_cast<unsigned char>(text[i - 3]) == T::marker_lead) {
            i -= 3;
        } else if (is_closing(c)) {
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
            // The opening bracket is missing from the text: the receiver reaches its start.
            if (k == 0) return 0;
            // `i` lands on the opening bracket, so the name before the group follows: for `if
            // cfg[0]`, `]` leads back to `[` at 6, then `cfg` to 3, where the blank stops the
            // walk.
            i = k - 1;
        } else {
            break;
        }
    }
    return i;
}

namespace {

bool is_marker_at(std::string_view code, std::size_t pos) {
    // True only when all three bytes of a marker lie inside the code.
    return pos + 2 < code.size() && static_cast<unsigned char>(code[pos]) == T::marker_lead;
}

// Words that end an operand rather than being one.
bool is_keyword(std::string_view word) {
    static constexpr std::string_view kKeywords[] = {
        "and",    "or",     "not",     "in",    "is",       "lambda", "if",   "else",
        "elif",   "for",    "while",   "del",   "return",   "print",  "pass", "raise",
        "import", "from",   "global",  "exec",  "assert",   "yield",  "def",  "class",
        "try",    "except", "finally", "break", "continue", "with",   "as"};
    for (std::string_view keyword : kKeywords) {
        if (keyword == word) return true;
    }
    return false;
}

// A number, name or literal at `pos` with the attributes, calls and subscripts after it; npos when none.
std::size_t primary_end(std::string_view code, std::size_t pos, const std::vector<std::size_t>& closes) {
    if (pos >= code.size()) return npos;
    const char c = code[pos];
    std::size_t end = pos;
    if (is_marker_at(code, pos)) {
        // Literals side by side are one.
        for (end = pos + 3; is_marker_at(code, skip_gaps(code, end));)
            end = skip_gaps(code, end) + 3;
    } else if (is_opening(c)) {
        // A group whose bracket stays open on the line gives no operand.
        if (closes[pos] == npos) return npos;
        end = closes[pos] + 1;
    } else if (T::is_ident_char(c) || (c == '.' && pos + 1 < code.size() && is_digit(code[pos + 1]))) {
        // A number starts with a digit or with a dot before a digit, and its run also takes dots
        // and the letters of suffixes and exponents.
        const bool number = is_digit(c) || c == '.';
        // In hex `e` is a digit, so `0x1e+5` stops before the `+`.
        const bool hex =
            number && c == '0' && pos + 1 < code.size() && (code[pos + 1] == 'x' || code[pos + 1] == 'X');
        while (end < code.size()) {
            if (T::is_ident_char(code[end]) || (number && code[end] == '.')) {
                ++end;
            } else if (number && !hex && (code[end] == '+' || code[end] == '-') &&
                       (code[end - 1] == 'e' || code[end - 1] == 'E')) {
                ++end;  // the sign of an exponent: 1e-5
            } else {
                break;
            }
        }
        const std::string_view word = code.substr(pos, end - pos);
        // A keyword is no operand: `not x` or a trailing `if` gives npos.
        if (!number && is_keyword(word)) return npos;
        // The prefix of a literal: r'...'
        if (!number && word.size() <= 2 && is_marker_at(code, end)) end += 3;
    } else {
        return npos;
    }
    while (true) {
        // Trailers may stand after gaps, as Python allows `a . b`.
        const std::size_t next = skip_gaps(code, end);
        if (next >= code.size()) return end;
        if (code[next] == '.') {
            const std::size_t name = skip_gaps(code, next + 1);
            // A dot followed by a digit or by no name ends the primary rather than starting an
            // attribute.
            if (name >= code.size() || !T::is_ident_char(code[name]) || is_digit(code[name])) return end;
            end = name;
            while (end < code.size() && T::is_ident_char(code[end]))
                ++end;
        } else if (code[next] == '(' || code[next] == '[') {
            if (closes[next] == npos) return npos;
            end = closes[next] + 1;
        } else {
            return end;
        }
    }
}

// One power with its unary signs: -a ** -b ** c. The chain is walked, not recursed into, so that no line
// can exhaust the stack.
std::size_t factor_end(std::string_view code, std::size_t pos, const std::vector<std::size_t>& closes) {
    std::size_t p = pos;
    while (true) {
        p = skip_gaps(code, p);
        // Any run of unary signs, with gaps between them, may precede each primary of the chain.
        while (p < code.size() && (code[p] == '-' || code[p] == '+' || code[p] == '~'))
            p = skip_gaps(code, p + 1);
        const std::size_t end = primary_end(code, p, closes);
        if (end == npos) return npos;
        const std::size_t next = skip_gaps(code, end);
        // `**=` is an augmented assignment, so the factor ends before it. For `-a ** -b ** c` the
        // walk takes `a`, `b`, then `c`, and returns the end of `c`.
        if (code.compare(next, 2, "**") != 0 || (next + 2 < code.size() && code[next + 2] == '=')) return end;
        p = next + 2;
    }
}

// The length of a binary operator of an arithmetic operand at `pos`, or 0: not ** (a factor's), no
// augmented assignment, no comparison.
std::size_t binary_operator_at(std::string_view code, std::size_t pos) {
    if (pos >= code.size()) return 0;
    const auto next = [&](std::size_t k) { return pos + k < code.size() ? code[pos + k] : '\0'; };
    const char c = code[pos];
    std::size_t length = 0;
    switch (c) {
        case '*':
        case '%':
        case '&':
        case '|':
        case '^':
        case '+':
        case '-':
            length = 1;
            break;
        case '/':
            length = next(1) == '/' ? 2 : 1;
            break;
        case '<':
        case '>':
            // A lone `<` or `>` is a comparison and gives 0; only `<<` and `>>` are shifts.
            length = next(1) == c ? 2 : 0;
            break;
        default:
            return 0;
    }
    // An operator followed by `=` (`-=`, `//=`, `<<=`) is an augmented assignment, and `*` before
    // `*` is a power, which factor_end takes: all give 0.
    if (length == 0 || next(length) == '=' || (c == '*' && next(1) == '*')) return 0;
    return length;
}

}  // namespace

std::size_t operand_end(std::string_view code, std::size_t pos, const std::vector<std::size_t>& closes,
                        OperandLevel level) {
    // Only the extent matters, so no precedence is kept among the binary operators: from `a + b *
    // c < d` the arithmetic operand ends after `c`.
    std::size_t end = factor_end(code, pos, closes);
    if (end == npos || level == OperandLevel::factor) return end;
    while (true) {
        const std::size_t op = skip_gaps(code, end);
        const std::size_t length = binary_operator_at(code, op);
        if (length == 0) return end;
        const std::size_t next = factor_end(code, op + length, closes);
        // An operator with no operand after it stays outside: `a + not b` ends after `a`.
        if (next == npos) return end;
        end = next;
    }
}

}  // namespace tamrel::code_text
