#pragma once

// Text routines the rewrite passes share beyond those of ScriptTranslator: bracket matching, statement
// boundaries and operand tests on a line's code (literals are markers there, comments are elsewhere).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::code_text {

constexpr std::size_t npos = std::string_view::npos;

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool is_opening(char c) {
    return c == '(' || c == '[' || c == '{';
}

inline bool is_closing(char c) {
    return c == ')' || c == ']' || c == '}';
}

// For every opening bracket of `code`, the position of the bracket that closes it, counting brackets of
// every kind; npos where the code ends first, and at every other position. One walk, so that a pass
// looking up many calls stays linear.
std::vector<std::size_t> closing_brackets(std::string_view code);

// The word `word` stands at `pos`, with no identifier character on either side.
bool word_at(std::string_view code, std::size_t pos, std::string_view word);

// One statement of a line's code: [begin, end), blanks trimmed. A compound statement's header (up to and
// including its colon) is a statement of its own, and so is each simple statement after the colon or
// between semicolons.
struct Statement {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::vector<Statement> statements(std::string_view code);

// Rebuilds `code` with each statement passed through `rewrite`, which returns true after putting the
// new text of the statement into its second argument.
template <class Rewrite>
bool rewrite_statements(std::string& code, Rewrite rewrite) {
    bool changed = false;
    std::string out;
    std::size_t copied = 0;
    std::string replacement;
    for (const Statement& statement : statements(code)) {
        replacement.clear();
        if (!rewrite(std::string_view(code).substr(statement.begin, statement.end - statement.begin),
                     replacement))
            continue;
        out.append(code, copied, statement.begin - copied);
        out += replacement;
        copied = statement.end;
        changed = true;
    }
    if (!changed) return false;
    out.append(code, copied, npos);
    code = std::move(out);
    return true;
}

// The arguments of a call: split_top_level, but a lambda's parameters stay with it.
std::vector<std::string_view> split_arguments(std::string_view text);

// An expression that needs no parentheses as an operand: a name, number or literal with calls,
// subscripts and attributes after it, or a bracketed group.
bool is_atomic(std::string_view expression);

// `expression` trimmed of blanks, in parentheses unless it is atomic.
std::string parenthesized(std::string_view expression);

// Blanks, line ends and line-continuing backslashes: what may stand between two tokens of a logical line.
bool is_gap(char c);
std::string_view trim_gaps(std::string_view text);
std::size_t skip_gaps(std::string_view code, std::size_t pos);

// Start of the receiver that ends right before `end` in `text`: names, full stops and literals, and whole
// bracket groups after them such as get()[0]. A group whose opening bracket is missing reaches the start.
// Every byte looked at is taken from `budget`; with the budget spent the answer is `end` (no receiver), so
// that hostile chains of calls cannot make a pass quadratic.
std::size_t receiver_start(std::string_view text, std::size_t end, std::size_t& budget);

// How far an operand reaches: a factor is one power with its unary signs (`-a.b(c)[d] ** e`); an
// arithmetic operand also takes the binary operators that bind tighter than a comparison (+ - * / // %
// << >> & | ^), as the right side of `<` does.
enum class OperandLevel { factor, arithmetic };

// The end of the operand that starts at `pos` (gaps skipped), given the line's closing_brackets; npos
// when no operand starts there or one of its brackets stays open on the line.
std::size_t operand_end(std::string_view code, std::size_t pos, const std::vector<std::size_t>& closes,
                        OperandLevel level);

}  // namespace tamrel::code_text
