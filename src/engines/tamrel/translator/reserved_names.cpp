/*
 * Renames names that Python 1.5 code binds but Python 3 reserves by appending an underscore.
 * rename_reserved_names first picks the lines holding any reserved word. It then reads their
 * statements and lambdas to collect which reserved names the file binds: def and class names,
 * parameters, global names, and for, except and assignment targets. Last, it rewrites those words,
 * plus attribute and keyword-argument uses, in the same lines. The bound set is shared by all
 * lines, so a name bound anywhere is renamed wherever it appears outside a keyword use; renamed
 * built-in constants then get one inserted line that starts them at the built-in value.
 */
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/code_text.h"
#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translation_budget.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
using code_text::npos;
using code_text::trim_gaps;
using code_text::word_at;

// Plain names in Python 1.5 that Python 3 does not let a program bind.
constexpr std::array<std::string_view, 10> kReserved = {
    "as", "with", "yield", "nonlocal", "async", "await", "True", "False", "None", "__debug__",
};

// First letters of the reserved names, so that most words are turned away at a glance.
constexpr std::array<bool, 256> kReservedFirstLetter = [] {
    std::array<bool, 256> letters{};
    for (std::string_view name : kReserved)
        letters[static_cast<unsigned char>(name[0])] = true;
    return letters;
}();

bool is_reserved(std::string_view word) {
    // A word whose first byte starts no reserved name is rejected by one table lookup; the rest
    // are compared with all ten names.
    if (word.empty() || !kReservedFirstLetter[static_cast<unsigned char>(word[0])]) return false;
    for (std::string_view name : kReserved) {
        if (name == word) return true;
    }
    return false;
}

// The code holds one of the reserved names as a word of its own.
bool has_reserved_word(std::string_view code) {
    for (std::size_t i = 0; i < code.size();) {
        // Each maximal run of identifier characters is one word, so `x.None` is judged as `x` and
        // `None`, and an already renamed `None_` matches nothing.
        if (!ScriptTranslator::is_ident_char(code[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < code.size() && ScriptTranslator::is_ident_char(code[end]))
            ++end;
        if (is_reserved(code.substr(i, end - i))) return true;
        i = end;
    }
    return false;
}

std::string_view leading_word(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && ScriptTranslator::is_ident_char(text[end]))
        ++end;
    return text.substr(0, end);
}

// The names a target list binds: `a`, `a, b`, `(a, [b, c])`; attributes and subscripts bind none.
void collect_targets(std::string_view text, std::set<std::string, std::less<>>& bound, int depth = 0) {
    // Nesting deeper than 16 brackets is not read, which bounds the recursion.
    if (depth > 16) return;
    for (std::string_view piece : ScriptTranslator::split_top_level(text)) {
        piece = trim_gaps(piece);
        // A piece wrapped in brackets is a nested target list; any other piece counts only when it
        // is exactly a reserved name, so `x.as` or `a[None]` adds nothing.
        if (piece.size() >= 2 && (piece[0] == '(' || piece[0] == '[') &&
            code_text::is_closing(piece.back())) {
            collect_targets(piece.substr(1, piece.size() - 2), bound, depth + 1);
        } else if (is_reserved(piece)) {
            bound.emplace(piece);
        }
    }
}

// Parameters of a def or a lambda: names, *args, **kw, defaults and tuples of names.
void collect_parameters(std::string_view text, std::set<std::string, std::less<>>& bound) {
    for (std::string_view piece : ScriptTranslator::split_top_level(text)) {
        piece = trim_gaps(piece);
        // Leading stars of *args and **kw are dropped before the name is read.
        while (piece.starts_with('*'))
            piece.remove_prefix(1);
        // A tuple parameter such as `(a, None)=d` is read up to its last closing parenthesis,
        // which leaves out the default.
        if (piece.starts_with('(')) {
            const std::size_t equals = piece.rfind(')');
            collect_targets(piece.substr(0, equals == npos ? piece.size() : equals + 1), bound);
            continue;
        }
        // For `None=1` the leading word is None; the default after it is not read.
        const std::string_view name = leading_word(trim_gaps(piece));
        if (is_reserved(name)) bound.emplace(name);
    }
}

// The position of the assignment `=` that ends the target part [from, ...), or npos: not `==`, `<=`,
// `>=`, `!=`, and outside brackets.
std::size_t assignment_sign(std::string_view text, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (code_text::is_opening(c)) {
            ++depth;
        } else if (code_text::is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == '=') {
            // A top-level `==` or comparison sign marks the statement as a test, so the whole
            // search stops with no targets.
            if (i + 1 < text.size() && text[i + 1] == '=') return npos;
            if (i > 0 &&
                (text[i - 1] == '<' || text[i - 1] == '>' || text[i - 1] == '!' || text[i - 1] == '='))
                return npos;
            return i;
        } else if (depth == 0 && c == 'l' && word_at(text, i, "lambda")) {
            return npos;
        }
    }
    return npos;
}

void collect_statement(std::string_view statement, std::set<std::string, std::less<>>& bound) {
    const std::string_view first = leading_word(statement);
    if (first == "def" || first == "class") {
        const std::string_view rest = trim_gaps(statement.substr(first.size()));
        const std::string_view name = leading_word(rest);
        if (is_reserved(name)) bound.emplace(name);
        // Parameters lie between the first '(' and the last ')'; a class's bases are not read as
        // names.
        const std::size_t open = statement.find('(');
        const std::size_t close = statement.rfind(')');
        if (first == "def" && open != npos && close != npos && close > open)
            collect_parameters(statement.substr(open + 1, close - open - 1), bound);
        return;
    }
    if (first == "global") {
        // The text after `global` is read as a target list, so each reserved name it lists counts
        // as bound.
        collect_targets(statement.substr(6), bound);
        return;
    }
    if (first == "for") {
        const std::string_view rest = statement.substr(3);
        std::size_t in = npos;
        // Targets end at the first whole word `in`, as in `for None, x in pairs`.
        for (std::size_t i = 0; i < rest.size() && in == npos; ++i) {
            if (rest[i] == 'i' && word_at(rest, i, "in")) in = i;
        }
        if (in != npos) collect_targets(rest.substr(0, in), bound);
        return;
    }
    if (first == "except") {
        // Only the two-piece form `except E, name` binds a name; the clause runs from after
        // `except` to the last colon.
        const std::size_t colon = statement.rfind(':');
        const std::vector<std::string_view> pieces =
            ScriptTranslator::split_top_level(statement.substr(6, colon == npos ? npos : colon - 6));
        if (pieces.size() == 2) collect_targets(pieces[1], bound);
        return;
    }
    // These statements bind nothing this pass tracks.
    if (first == "import" || first == "from" || first == "print" || first == "if" || first == "while" ||
        first == "return" || first == "elif")
        return;
    // a = b = value, and augmented assignments (their target is one name or none we care about).
    std::size_t from = 0;
    // For `a = None = f(x)` the first round reads the targets `a `, the second ` None `, and after
    // the last `=` no sign is found; in `as += 1` the `+` is cut off before the target is read.
    while (true) {
        const std::size_t sign = assignment_sign(statement, from);
        if (sign == npos) break;
        std::size_t end = sign;
        while (end > from && std::string_view("+-*/%&|^<>").find(statement[end - 1]) != npos)
            --end;
        collect_targets(statement.substr(from, end - from), bound);
        from = sign + 1;
    }
}

void collect_lambdas(std::string_view code, std::set<std::string, std::less<>>& bound) {
    // Each whole word lambda contributes the parameters between it and the next colon on the same
    // line.
    for (std::size_t pos = code.find("lambda"); pos != npos; pos = code.find("lambda", pos + 6)) {
        if (!word_at(code, pos, "lambda")) continue;
        const std::size_t colon = code.find(':', pos + 6);
        if (colon != npos) collect_parameters(code.substr(pos + 6, colon - pos - 6), bound);
    }
}

// Python 2 keyword uses of `as` and `with` that a file may hold next to a name of the same spelling.
bool keyword_use(std::string_view statement, std::string_view word) {
    const std::string_view first = leading_word(statement);
    // `as` is a keyword in import, from, except and with statements; elsewhere a bound `as` is a
    // name.
    if (word == "as") return first == "import" || first == "from" || first == "except" || first == "with";
    // `with =` assigns to a name spelled with, so it is not counted as a with-statement.
    if (word == "with") return first == "with" && !trim_gaps(statement.substr(4)).starts_with('=');
    return false;
}

char previous_token(std::string_view code, std::size_t pos) {
    while (pos > 0 && code_text::is_gap(code[pos - 1]))
        --pos;
    return pos == 0 ? '\0' : code[pos - 1];
}

bool keyword_argument(std::string_view code, std::size_t end, int depth) {
    // Outside brackets `name =` is an assignment, which the bound set covers; inside, `f(as=1)` is
    // a keyword argument, renamed whether or not the name is bound.
    if (depth == 0) return false;
    while (end < code.size() && ScriptTranslator::is_blank(code[end]))
        ++end;
    return end < code.size() && code[end] == '=' && (end + 1 >= code.size() || code[end + 1] != '=');
}

}  // namespace

void ScriptTranslator::rename_reserved_names(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                             TranslationBudget* budget) {
    // Every name a line binds, and every name renamed, is one of its words; most lines have no reserved
    // word and are left out of both walks.
    std::vector<std::size_t> candidates;
    // Each budget check may end the pass early, leaving the lines handled so far as they are.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (!TranslationBudget::goes_on(budget)) return;
        if (!lines[index].removed && has_reserved_word(lines[index].code)) candidates.push_back(index);
    }
    if (candidates.empty()) return;

    // The bound set is complete before any rewriting, so a use that comes before its binding in
    // the file is renamed too.
    std::set<std::string, std::less<>> bound;
    for (std::size_t index : candidates) {
        if (!TranslationBudget::goes_on(budget)) return;
        const SourceLine& line = lines[index];
        for (const code_text::Statement& statement : code_text::statements(line.code))
            collect_statement(
                std::string_view(line.code).substr(statement.begin, statement.end - statement.begin), bound);
        collect_lambdas(line.code, bound);
    }

    std::set<std::string, std::less<>> renamed;
    for (std::size_t index : candidates) {
        if (!TranslationBudget::goes_on(budget)) return;
        SourceLine& line = lines[index];
        const std::string& code = line.code;
        const std::vector<code_text::Statement> spans = code_text::statements(code);
        std::size_t span = 0;
        std::string out;
        std::size_t copied = 0;
        // Bracket depth restarts at zero on each line.
        int depth = 0;
        for (std::size_t i = 0; i < code.size();) {
            const char c = code[i];
            if (!is_ident_char(c)) {
                if (code_text::is_opening(c)) ++depth;
                if (code_text::is_closing(c) && depth > 0) --depth;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < code.size() && is_ident_char(code[end]))
                ++end;
            const std::string_view word(code.data() + i, end - i);
            if (is_reserved(word) && !(c >= '0' && c <= '9')) {
                // Statement spans are visited in order as i grows, so finding the statement that
                // holds the word stays linear over the line.
                while (span + 1 < spans.size() && spans[span].end <= i)
                    ++span;
                const std::string_view statement =
                    spans.empty() ? std::string_view()
                                  : std::string_view(code).substr(spans[span].begin,
                                                                  spans[span].end - spans[span].begin);
                const bool attribute = previous_token(code, i) == '.';
                // An attribute after a dot and a keyword argument are renamed even when unbound; a
                // bound name is kept where its statement uses it as a keyword, such as `as` in an
                // import.
                const bool name = attribute || keyword_argument(code, end, depth) ||
                                  (bound.contains(word) && !keyword_use(statement, word));
                if (name) {
                    out.append(code, copied, end - copied);
                    out += '_';
                    copied = end;
                    // The diagnostic is issued once per name across the file, on its first rename.
                    if (renamed.emplace(word).second)
                        diagnostics.push_back("имя '" + std::string(word) +
                                              "' зарезервировано в Python 3 -> '" + std::string(word) + "_'");
                }
            }
            i = end;
        }
        // Lines with no rename keep their text as it was.
        if (copied == 0) continue;
        out.append(code, copied, npos);
        line.code = std::move(out);
    }

    // A function that bound None or True in Python 1.5 made a local of it, and the rest of the file still
    // meant the built-in: the new name starts out as the built-in's value.
    std::string defaults;
    // Only the four built-in constants get a starting value; renaming True and None, for example,
    // gives the line `True_ = True; None_ = None`.
    for (std::string_view name : {"True", "False", "None", "__debug__"}) {
        if (!renamed.contains(name)) continue;
        if (!defaults.empty()) defaults += "; ";
        defaults += std::string(name) + "_ = " + std::string(name);
    }
    if (defaults.empty()) return;
    std::size_t at = 0;
    bool first = true;
    // The insertion point is the first non-empty line that is neither the first such line holding
    // only a three-character literal marker nor a `from` line naming __future__; if every line is
    // one of these, the new line goes at the end.
    for (; at < lines.size(); ++at) {
        const SourceLine& line = lines[at];
        const std::string_view code = trim_gaps(line.code);
        if (line.removed || code.empty()) continue;
        // The docstring and the __future__ imports stay first.
        const bool docstring =
            first && code.size() == 3 && static_cast<unsigned char>(code[0]) == ScriptTranslator::marker_lead;
        first = false;
        if (!docstring && !(code.starts_with("from") && code.find("__future__") != npos)) break;
    }
    SourceLine line;
    line.code = std::move(defaults);
    // One line longer, not twice as long: the budget counted room for the list once more.
    lines.reserve(lines.size() + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

}  // namespace tamrel
