#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/translator/code_text.h"
#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translation_budget.h"

namespace tamrel {

namespace {

using SourceLine = ScriptTranslator::SourceLine;
using code_text::npos;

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

// Lines a pass adds, each after the line of the index it names, in the order they come out. Each is
// counted against the budget as it is added, so a file of thousands of such lines gives up instead of
// growing past it.
class AddedLines {
  public:
    using Entry = std::pair<std::size_t, SourceLine>;

    explicit AddedLines(TranslationBudget* budget) : budget_(budget) {}

    void add(std::size_t after, SourceLine line) {
        // The line, its slot in the longer list, and its entry here while this list doubles.
        if (budget_ != nullptr)
            budget_->add(TranslationBudget::line_bytes(line) + sizeof(SourceLine) + 2 * sizeof(Entry));
        entries_.emplace_back(after, std::move(line));
    }
    // False once the budget gave up: the pass then ends, and the translation with it.
    bool ok() const { return budget_ == nullptr || budget_->ok(); }
    std::vector<Entry>& entries() { return entries_; }

  private:
    TranslationBudget* budget_;
    std::vector<Entry> entries_;
};

// Puts the added lines in place with one walk from the back, so the lines already there move once within
// their own list.
void insert_added_lines(std::vector<SourceLine>& lines, AddedLines& added_lines) {
    std::vector<AddedLines::Entry>& added = added_lines.entries();
    if (added.empty()) return;
    std::size_t read = lines.size();
    // Exactly as long as needed: a list grown by half again would hold more than the budget counted.
    lines.reserve(lines.size() + added.size());
    lines.resize(lines.size() + added.size());
    std::size_t write = lines.size();
    for (std::size_t k = added.size(); k-- > 0;) {
        while (read > added[k].first + 1)
            lines[--write] = std::move(lines[--read]);
        lines[--write] = std::move(added[k].second);
    }
}

}  // namespace

void ScriptTranslator::unpack_tuple_parameters(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                               TranslationBudget* budget) {
    // Most files have no def that needs it; those keep their list as it is.
    const bool any = std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) {
        const std::size_t indent = leading_spaces(line.code);
        return !line.removed && line.code.compare(indent, 4, "def ") == 0 &&
               line.code.find('(', indent) != npos &&
               line.code.find('(', line.code.find('(', indent) + 1) != npos;
    });
    if (!any) return;
    AddedLines added(budget);
    for (std::size_t index = 0; index < lines.size() && TranslationBudget::goes_on(budget); ++index) {
        SourceLine& line = lines[index];
        const std::size_t indent = leading_spaces(line.code);
        const std::string_view code = line.code;
        const std::size_t open =
            line.removed || code.compare(indent, 4, "def ") != 0 ? npos : code.find('(', indent);
        const std::size_t close = open == npos ? npos : matching_parenthesis(code, open);
        if (close == npos) continue;
        std::vector<std::string_view> pieces = split_top_level(code.substr(open + 1, close - open - 1));
        // A parameter on a line of its own keeps the line end before it, so comments stay on their lines.
        std::vector<std::string_view> line_breaks(pieces.size());
        bool has_tuple = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string_view core = code_text::trim_gaps(pieces[i]);
            const std::string_view lead =
                pieces[i].substr(0, core.empty() ? 0 : core.data() - pieces[i].data());
            if (lead.find('\n') != npos) line_breaks[i] = lead;
            pieces[i] = core;
            has_tuple = has_tuple || core.starts_with('(');
        }
        if (!has_tuple) continue;

        std::string parameters;
        std::vector<std::string> unpacking;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) parameters += ", ";
            parameters.append(line_breaks[i]);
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
        for (const std::string& assignment : unpacking)
            added.add(index, plain_line(body_indent, assignment));
        if (!body.empty()) {
            SourceLine body_line = plain_line(body_indent, body);
            body_line.literals = std::move(line.literals);
            body_line.comment = std::move(line.comment);
            added.add(index, std::move(body_line));
        }
        line = std::move(def_line);
        diagnostics.emplace_back("tuple-параметры развёрнуты");
    }
    if (!added.ok()) return;
    insert_added_lines(lines, added);
}

namespace {

using code_text::rewrite_statements;
using code_text::trim_gaps;
using code_text::word_at;

bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        if (!ScriptTranslator::is_ident_char(c)) return false;
    }
    return true;
}

// The last comma outside brackets in [from, to), or npos.
std::size_t last_top_level_comma(std::string_view text, std::size_t from, std::size_t to) {
    int depth = 0;
    std::size_t comma = npos;
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (code_text::is_opening(c)) {
            ++depth;
        } else if (code_text::is_closing(c)) {
            --depth;
        } else if (c == ',' && depth == 0) {
            comma = i;
        }
    }
    return comma;
}

// Where `text` is one bracketed group from its first to its last character, the group's inside.
bool whole_group(std::string_view text, char open, std::string_view& inside) {
    if (text.size() < 2 || text[0] != open) return false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (code_text::is_opening(text[i])) ++depth;
        if (code_text::is_closing(text[i]) && --depth == 0) {
            if (i + 1 != text.size()) return false;
            inside = text.substr(1, i - 1);
            return true;
        }
    }
    return false;
}

bool has_top_level_comma(std::string_view text) {
    return ScriptTranslator::split_top_level(text).size() > 1;
}

// The position of the word `word` outside brackets in `text`, or npos.
std::size_t top_level_word(std::string_view text, std::string_view word) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (code_text::is_opening(c)) {
            ++depth;
        } else if (code_text::is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == word[0] && word_at(text, i, word)) {
            return i;
        }
    }
    return npos;
}

bool except_statement(std::string_view statement, std::string& out) {
    if (!word_at(statement, 0, "except")) return false;
    const std::size_t colon = statement.rfind(':');
    if (colon == npos || colon < 6) return false;
    const std::size_t comma = last_top_level_comma(statement, 6, colon);
    if (comma == npos) return false;
    const bool spaced = comma + 1 < statement.size() && ScriptTranslator::is_blank(statement[comma + 1]);
    out.append(statement.substr(0, comma));
    out += spaced ? " as" : " as ";
    out.append(statement.substr(comma + 1));
    return true;
}

// Exception classes every Python 3 has under these names. Anything else raised or caught may be a string
// or a class of no exception base, as Python 1.5 allowed, and goes through the 1.5 runtime.
bool is_builtin_exception(std::string_view name) {
    static constexpr std::string_view kNames[] = {"ArithmeticError",
                                                  "AssertionError",
                                                  "AttributeError",
                                                  "BaseException",
                                                  "EOFError",
                                                  "EnvironmentError",
                                                  "Exception",
                                                  "FloatingPointError",
                                                  "IOError",
                                                  "ImportError",
                                                  "IndexError",
                                                  "KeyError",
                                                  "KeyboardInterrupt",
                                                  "LookupError",
                                                  "MemoryError",
                                                  "NameError",
                                                  "NotImplementedError",
                                                  "OSError",
                                                  "OverflowError",
                                                  "RuntimeError",
                                                  "SyntaxError",
                                                  "SystemError",
                                                  "SystemExit",
                                                  "TypeError",
                                                  "UnboundLocalError",
                                                  "ValueError",
                                                  "ZeroDivisionError"};
    for (std::string_view known : kNames) {
        if (known == name) return true;
    }
    return false;
}

// A builtin exception class, or a parenthesized tuple of them.
bool names_builtin_exceptions(std::string_view text) {
    text = trim_gaps(text);
    std::string_view inside;
    if (whole_group(text, '(', inside)) {
        const std::vector<std::string_view> pieces = ScriptTranslator::split_top_level(inside);
        return std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
            return trim_gaps(piece).empty() || is_builtin_exception(trim_gaps(piece));
        });
    }
    return is_builtin_exception(text);
}

// raise E, V[, T] -> raise E(V)[.with_traceback(T)] for a builtin E (a tuple V is the argument list, as it
// was); any other E goes through _py15_raise, which also knows strings and classes of no exception base.
bool raise_statement(std::string_view statement, std::string& out, ScriptTranslator::Diagnostics& notes) {
    if (!word_at(statement, 0, "raise") || statement.size() < 6 || !code_text::is_gap(statement[5]))
        return false;
    const std::vector<std::string_view> pieces =
        ScriptTranslator::split_top_level(trim_gaps(statement.substr(5)));
    const std::string_view kind = trim_gaps(pieces[0]);
    if (kind.empty()) return false;
    if (!is_builtin_exception(kind)) {
        // raise E(a) of a builtin E is Python 3 already.
        const std::size_t open = kind.find('(');
        std::string_view arguments;
        const bool builtin_call = open != npos && is_builtin_exception(trim_gaps(kind.substr(0, open))) &&
                                  whole_group(kind.substr(open), '(', arguments);
        if (pieces.size() == 1 && builtin_call) return false;
        out += "raise _py15_raise(";
        out.append(kind);
        if (pieces.size() > 1) {
            out += ", ";
            out.append(ScriptTranslator::trim_blanks(pieces[1]));
        }
        out += ')';
        if (pieces.size() > 2) {
            out += ".with_traceback(";
            out.append(ScriptTranslator::trim_blanks(pieces[2]));
            out += ')';
        }
        notes.emplace_back("raise E,a -> raise _py15_raise(E, a) (строки и классы без базы Py1.5)");
        return true;
    }
    if (pieces.size() < 2) return false;
    std::string_view value = ScriptTranslator::trim_blanks(pieces[1]);
    std::string_view inside;
    if (whole_group(trim_gaps(value), '(', inside) &&
        (has_top_level_comma(inside) || trim_gaps(inside).empty()))
        value = inside;
    out += "raise ";
    out.append(kind);
    out += '(';
    out.append(value);
    out += ')';
    if (pieces.size() > 2) {
        out += ".with_traceback(";
        out.append(ScriptTranslator::trim_blanks(pieces[2]));
        out += ')';
        notes.emplace_back("raise E,a,tb -> raise E(a).with_traceback(tb)");
    } else {
        notes.emplace_back("raise E,a -> raise E(a)");
    }
    return true;
}

// print x, y -> print(x, y); a trailing comma keeps the line open, >>f names the file.
bool print_statement(std::string_view statement, std::string& out, ScriptTranslator::Diagnostics& notes) {
    if (!word_at(statement, 0, "print")) return false;
    std::string_view arguments = ScriptTranslator::trim_blanks(statement.substr(5));
    std::string_view inside;
    // print (x) means print(x) already; print (a, b) printed a tuple and still must.
    if (whole_group(trim_gaps(arguments), '(', inside) && !has_top_level_comma(inside)) return false;
    std::string_view file;
    if (arguments.starts_with(">>")) {
        const std::string_view rest = arguments.substr(2);
        const std::vector<std::string_view> pieces = ScriptTranslator::split_top_level(rest);
        file = trim_gaps(pieces[0]);
        arguments = pieces.size() > 1 ? ScriptTranslator::trim_blanks(rest.substr(pieces[0].size() + 1))
                                      : std::string_view();
    }
    bool no_newline = false;
    const std::string_view trimmed = trim_gaps(arguments);
    if (!trimmed.empty() && trimmed.back() == ',') {
        no_newline = true;
        arguments = trimmed.substr(0, trimmed.size() - 1);
        while (!arguments.empty() && code_text::is_gap(arguments.back()))
            arguments.remove_suffix(1);
    }
    out += "print(";
    out.append(arguments);
    const auto option = [&](std::string_view text) {
        if (out.back() != '(') out += ", ";
        out.append(text);
    };
    if (no_newline) option("end=' '");
    if (!file.empty()) {
        option("file=");
        out.append(file);
    }
    out += ')';
    notes.emplace_back("print stmt -> print()");
    return true;
}

// exec code [in globals[, locals]] -> exec(code[, globals[, locals]])
bool exec_statement(std::string_view statement, std::string& out, ScriptTranslator::Diagnostics& notes) {
    if (!word_at(statement, 0, "exec")) return false;
    const std::string_view rest = ScriptTranslator::trim_blanks(statement.substr(4));
    if (trim_gaps(rest).empty()) return false;
    const std::size_t in = top_level_word(rest, "in");
    std::string_view inside;
    if (in == npos && whole_group(trim_gaps(rest), '(', inside)) return false;
    out += "exec(";
    out.append(ScriptTranslator::trim_blanks(rest.substr(0, in)));
    if (in != npos) {
        out += ", ";
        out.append(ScriptTranslator::trim_blanks(rest.substr(in + 2)));
    }
    out += ')';
    notes.emplace_back("exec stmt -> exec()");
    return true;
}

// Each of these statements starts with its keyword, so a line that does not hold the word has none of
// them and needs no walk over its statements.
bool mentions(const SourceLine& line, std::string_view keyword) {
    return line.code.find(keyword) != npos;
}

}  // namespace

void ScriptTranslator::rewrite_except(SourceLine& line, Diagnostics& diagnostics) {
    if (!mentions(line, "except")) return;
    rewrite_statements(line.code, [&](std::string_view statement, std::string& out) {
        if (!except_statement(statement, out)) return false;
        diagnostics.emplace_back("except E,e -> except E as e");
        return true;
    });
}

void ScriptTranslator::rewrite_raise(SourceLine& line, Diagnostics& diagnostics) {
    if (!mentions(line, "raise")) return;
    rewrite_statements(line.code, [&](std::string_view statement, std::string& out) {
        return raise_statement(statement, out, diagnostics);
    });
}

void ScriptTranslator::rewrite_print(SourceLine& line, Diagnostics& diagnostics) {
    if (!mentions(line, "print")) return;
    rewrite_statements(line.code, [&](std::string_view statement, std::string& out) {
        return print_statement(statement, out, diagnostics);
    });
}

void ScriptTranslator::rewrite_exec(SourceLine& line, Diagnostics& diagnostics) {
    if (!mentions(line, "exec")) return;
    rewrite_statements(line.code, [&](std::string_view statement, std::string& out) {
        return exec_statement(statement, out, diagnostics);
    });
}

bool ScriptTranslator::has_print_function(const std::vector<SourceLine>& lines) {
    for (const SourceLine& line : lines) {
        if (line.removed) continue;
        const std::string_view code = trim_gaps(line.code);
        if (!code.starts_with("from") || !word_at(code, 0, "from")) continue;
        const std::size_t future = code.find("__future__");
        if (future != npos && code.find("print_function", future) != npos) return true;
    }
    return false;
}

namespace {

// The target of the line's except clause when it is no plain name (a tuple or a list), with the clause's
// colon; empty otherwise.
std::string_view unpacked_except_target(const SourceLine& line, std::size_t& colon) {
    // Most lines hold no except clause; those need no walk over their statements.
    if (line.removed || line.code.find("except") == npos) return {};
    const std::vector<code_text::Statement> found = code_text::statements(line.code);
    if (found.empty() || !word_at(line.code, found[0].begin, "except")) return {};
    colon = found[0].end - 1;
    if (line.code[colon] != ':') return {};
    const std::size_t comma = last_top_level_comma(line.code, found[0].begin + 6, colon);
    if (comma == npos) return {};
    const std::string_view target =
        trim_gaps(std::string_view(line.code).substr(comma + 1, colon - comma - 1));
    return is_identifier(target) ? std::string_view() : target;
}

}  // namespace

namespace {

// Makes `statement` the first of the block that the clause ending with the colon at `colon` of
// lines[index] opens: after the colon when the block stands on that line, else on a line of its own at the
// block's indentation.
void add_first_statement(std::vector<SourceLine>& lines, std::size_t index, std::size_t colon,
                         const std::string& statement, AddedLines& added) {
    SourceLine& line = lines[index];
    const std::size_t body = code_text::trim_gaps(std::string_view(line.code).substr(colon + 1)).empty()
                                 ? npos
                                 : line.code.find_first_not_of(" \t", colon + 1);
    if (body != npos) {
        line.code.insert(body, statement + "; ");
        return;
    }
    std::size_t body_indent = ScriptTranslator::leading_spaces(line.code) + 4;
    for (std::size_t next = index + 1; next < lines.size(); ++next) {
        const SourceLine& candidate = lines[next];
        if (candidate.removed) continue;
        if (!is_blank_code(candidate.code) || !candidate.comment.empty()) {
            body_indent = ScriptTranslator::leading_spaces(candidate.code);
            break;
        }
    }
    added.add(index, plain_line(body_indent, statement));
}

bool has_except_line(const std::vector<SourceLine>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) {
        return !line.removed &&
               line.code.compare(ScriptTranslator::leading_spaces(line.code), 6, "except") == 0;
    });
}

}  // namespace

void ScriptTranslator::unpack_except_targets(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                             TranslationBudget* budget) {
    if (!has_except_line(lines)) return;
    AddedLines added(budget);
    for (std::size_t index = 0; index < lines.size() && TranslationBudget::goes_on(budget); ++index) {
        SourceLine& line = lines[index];
        std::size_t colon = npos;
        const std::string_view target = unpacked_except_target(line, colon);
        if (target.empty()) continue;
        // Python 3 binds a name only; a tuple was the exception's arguments (or a string exception's value),
        // anything else the exception, or the value of one Python 3 cannot raise as it is.
        std::string_view inside;
        std::string assignment(target);
        if (whole_group(target, '(', inside) || whole_group(target, '[', inside)) {
            assignment += " = __t0.args";
        } else if (line.code.find("_py15_except(") != npos) {
            assignment += " = _py15_value(__t0)";
        } else {
            assignment += " = __t0";
        }
        const std::size_t target_begin = static_cast<std::size_t>(target.data() - line.code.data());
        line.code.replace(target_begin, target.size(), "__t0");
        diagnostics.emplace_back("except E,(a,b): цель распакована в блоке");
        add_first_statement(lines, index, colon - target.size() + 4, assignment, added);
    }
    if (!added.ok()) return;
    insert_added_lines(lines, added);
}

void ScriptTranslator::catch_python15_exceptions(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                                 TranslationBudget* budget) {
    if (!has_except_line(lines)) return;
    AddedLines added(budget);
    for (std::size_t index = 0; index < lines.size() && TranslationBudget::goes_on(budget); ++index) {
        SourceLine& line = lines[index];
        if (line.removed || line.code.find("except") == npos) continue;
        const std::vector<code_text::Statement> found = code_text::statements(line.code);
        if (found.empty() || !word_at(line.code, found[0].begin, "except")) continue;
        std::size_t colon = found[0].end - 1;
        if (line.code[colon] != ':') continue;
        const std::size_t clause = found[0].begin + 6;
        const std::size_t comma = last_top_level_comma(line.code, clause, colon);
        const std::string_view kind =
            trim_gaps(std::string_view(line.code).substr(clause, (comma == npos ? colon : comma) - clause));
        if (kind.empty() || names_builtin_exceptions(kind)) continue;
        const std::string target(
            comma == npos ? std::string_view()
                          : trim_gaps(std::string_view(line.code).substr(comma + 1, colon - comma - 1)));
        const std::string caught = "_py15_except(" + std::string(kind) + ")";
        const std::size_t kind_begin = static_cast<std::size_t>(kind.data() - line.code.data());
        colon = colon - kind.size() + caught.size();
        line.code.replace(kind_begin, kind.size(), caught);
        diagnostics.emplace_back("except E -> except _py15_except(E) (строки и классы без базы Py1.5)");
        // What a string exception binds is its value; a tuple target unpacks it later.
        if (is_identifier(target))
            add_first_statement(lines, index, colon, target + " = _py15_value(" + target + ")", added);
    }
    if (!added.ok()) return;
    insert_added_lines(lines, added);
}

namespace {

bool has_word(std::string_view code, std::string_view word) {
    for (std::size_t found = code.find(word); found != npos; found = code.find(word, found + word.size())) {
        if (word_at(code, found, word)) return true;
    }
    return false;
}

// `text` uses the name: it stands there as a word, not as an attribute.
bool uses_name(std::string_view text, std::string_view name) {
    for (std::size_t found = text.find(name); found != npos; found = text.find(name, found + name.size())) {
        if (word_at(text, found, name) && (found == 0 || text[found - 1] != '.')) return true;
    }
    return false;
}

bool is_scope_header(const SourceLine& line) {
    const std::size_t indent = ScriptTranslator::leading_spaces(line.code);
    return word_at(line.code, indent, "def") || word_at(line.code, indent, "class");
}

bool is_code_line(const SourceLine& line) {
    return !line.removed && !line.starts_in_literal && !is_blank_code(line.code);
}

// Puts the declaration first in the body of the def or class at lines[header]: after its docstring, else
// at the top; in front of the body when that stands on the def line.
void declare_first(std::vector<SourceLine>& lines, std::size_t header, const std::string& declaration,
                   AddedLines& added) {
    SourceLine& line = lines[header];
    const std::vector<code_text::Statement> found = code_text::statements(line.code);
    if (found.size() > 1) {
        line.code.insert(found[1].begin, declaration + "; ");
        return;
    }
    std::size_t after = header;
    std::size_t body_indent = ScriptTranslator::leading_spaces(line.code) + 4;
    for (std::size_t next = header + 1; next < lines.size(); ++next) {
        if (!is_code_line(lines[next])) continue;
        body_indent = ScriptTranslator::leading_spaces(lines[next].code);
        const std::string_view code = ScriptTranslator::trim_blanks(lines[next].code);
        if (code.size() == 3 && static_cast<unsigned char>(code[0]) == ScriptTranslator::marker_lead)
            after = next;
        break;
    }
    added.add(after, plain_line(body_indent, declaration));
}

}  // namespace

void ScriptTranslator::hoist_global_declarations(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                                 TranslationBudget* budget) {
    const bool any = std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) {
        return is_code_line(line) && has_word(line.code, "global");
    });
    if (!any) return;
    // The names each def or class (npos: the module) must declare at its top.
    std::map<std::size_t, std::vector<std::string>> hoisted;
    // The defs and classes around the current line: their lines and indentation.
    std::vector<std::pair<std::size_t, std::size_t>> scopes;
    // Looking for earlier uses reads the body above a global statement; a file of hostile size runs out of
    // this first, and then hoists anyway, which is never wrong.
    std::size_t lookback_bytes = 4096;
    for (const SourceLine& line : lines)
        lookback_bytes += 4 * line.code.size();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (!TranslationBudget::goes_on(budget)) return;
        SourceLine& line = lines[index];
        if (!is_code_line(line)) continue;
        const std::size_t indent = leading_spaces(line.code);
        while (!scopes.empty() && indent <= scopes.back().second)
            scopes.pop_back();
        const bool header = is_scope_header(line);
        if (!has_word(line.code, "global")) {
            if (header) scopes.emplace_back(index, indent);
            continue;
        }
        // A body on the def line itself is that def's.
        const std::size_t scope = header ? index : scopes.empty() ? npos : scopes.back().first;
        const std::vector<code_text::Statement> found = code_text::statements(line.code);
        std::string rebuilt;
        std::size_t copied = 0;
        std::size_t kept = 0;
        for (const code_text::Statement& statement : found) {
            const std::string_view text =
                std::string_view(line.code).substr(statement.begin, statement.end - statement.begin);
            if (!word_at(text, 0, "global")) {
                ++kept;
                continue;
            }
            // Used before: on the lines of the body above, or earlier on this line.
            std::vector<std::string> names;
            bool used = false;
            for (std::string_view piece : split_top_level(text.substr(6))) {
                const std::string_view name = trim_gaps(piece);
                if (name.empty()) continue;
                names.emplace_back(name);
                used = used || uses_name(std::string_view(line.code).substr(0, statement.begin), name);
                for (std::size_t k = scope == npos ? 0 : scope + 1; k < index && !used; ++k) {
                    const std::size_t cost = lines[k].code.size() + 1;
                    used =
                        lookback_bytes < cost || (is_code_line(lines[k]) && uses_name(lines[k].code, name));
                    lookback_bytes -= std::min(lookback_bytes, cost);
                }
            }
            if (!used) continue;
            // Python 3 refuses a global statement after a use of its name; it holds for the whole body.
            std::vector<std::string>& declared = hoisted[scope];
            for (std::string& name : names)
                declared.push_back(std::move(name));
            rebuilt.append(line.code, copied, statement.begin - copied);
            rebuilt += "pass";
            copied = statement.end;
            diagnostics.emplace_back("global после использования имени -> в начало блока");
        }
        if (header) scopes.emplace_back(index, indent);
        if (copied == 0) continue;
        if (kept == 0 && found.size() == 1) {
            line.removed = true;
            continue;
        }
        rebuilt.append(line.code, copied, npos);
        line.code = std::move(rebuilt);
    }
    if (hoisted.empty()) return;
    AddedLines added(budget);
    for (const auto& [scope, names] : hoisted) {
        if (!added.ok()) return;
        // At the module's own level a global statement says nothing.
        if (scope == npos) continue;
        std::string declaration = "global ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) declaration += ", ";
            declaration += names[i];
        }
        declare_first(lines, scope, declaration, added);
    }
    std::stable_sort(added.entries().begin(), added.entries().end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!added.ok()) return;
    insert_added_lines(lines, added);
}

void ScriptTranslator::drop_types_import(std::vector<SourceLine>& lines, TranslationBudget* budget) {
    const auto is_import = [](const SourceLine& line) {
        const std::size_t start = leading_spaces(line.code);
        return line.code.compare(start, 7, "import ") == 0 && line.code.find(';') == npos;
    };
    // Most files import no types module; those need no search for other mentions of it.
    const bool imported = std::any_of(lines.begin(), lines.end(), [&](const SourceLine& line) {
        return !line.removed && is_import(line) && line.code.find("types") != npos;
    });
    if (!imported) return;
    // Any other mention of the name, `dir(types)` as much as `types.FunctionType`, keeps the import.
    for (const SourceLine& line : lines) {
        if (!TranslationBudget::goes_on(budget)) return;
        if (line.removed || is_import(line)) continue;
        for (std::size_t found = line.code.find("types"); found != npos;
             found = line.code.find("types", found + 5)) {
            if (word_at(line.code, found, "types")) return;
        }
    }
    for (SourceLine& line : lines) {
        if (line.removed || !is_import(line)) continue;
        const std::size_t start = leading_spaces(line.code);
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

void ScriptTranslator::fill_emptied_blocks(std::vector<SourceLine>& lines, Diagnostics& diagnostics,
                                           TranslationBudget* budget) {
    const auto is_statement = [](const SourceLine& line) {
        return !line.removed && !is_blank_code(line.code);
    };
    // Only a removed line that held a statement can empty a block; most files have none.
    const bool any = std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) {
        return line.removed && !is_blank_code(line.code);
    });
    if (!any) return;
    // next_statement[i]: the first statement line after i, as the lines stand before any is filled in;
    // filling in only ever happens at or before the line being looked at, so this stays right.
    std::vector<std::size_t> next_statement(lines.size(), npos);
    for (std::size_t i = lines.size(); i-- > 1;)
        next_statement[i - 1] = is_statement(lines[i]) ? i : next_statement[i];

    std::size_t previous = npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!TranslationBudget::goes_on(budget)) return;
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

namespace tamrel {

namespace {

// Enough for any lambda a person writes; a line of hostile nesting stops there instead of growing
// quadratic.
constexpr int kMaxLambdaRewritesPerLine = 64;

// The first character of `stops` outside brackets from `from`, or a closing bracket of the group around
// it, or the end of the code.
std::size_t top_level_stop(std::string_view code, std::size_t from, std::string_view stops) {
    int depth = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (code_text::is_opening(c)) {
            ++depth;
        } else if (code_text::is_closing(c)) {
            if (depth == 0) return i;
            --depth;
        } else if (depth == 0 && stops.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return code.size();
}

// The end of a lambda's body that starts at `from`.
std::size_t lambda_body_end(std::string_view code, std::size_t from) {
    return top_level_stop(code, from, ",;:");
}

// The colon that ends the parameters of a lambda whose parameters start at `from`, or npos.
std::size_t lambda_colon(std::string_view code, std::size_t from) {
    const std::size_t stop = top_level_stop(code, from, ":;");
    return stop < code.size() && code[stop] == ':' ? stop : npos;
}

}  // namespace

void ScriptTranslator::unpack_lambda_parameters(SourceLine& line, Diagnostics& diagnostics) {
    std::string& code = line.code;
    int rewrites = 0;
    int temporaries = 0;
    std::size_t pos = code.find("lambda");
    while (pos != npos && rewrites < kMaxLambdaRewritesPerLine) {
        const std::size_t params = pos + 6;
        const std::size_t colon = code_text::word_at(code, pos, "lambda") ? lambda_colon(code, params) : npos;
        if (colon == npos) {
            pos = code.find("lambda", params);
            continue;
        }
        const std::vector<std::string_view> pieces =
            split_top_level(std::string_view(code).substr(params, colon - params));
        std::size_t tuple = npos;
        for (std::size_t i = 0; i < pieces.size() && tuple == npos; ++i) {
            if (code_text::trim_gaps(pieces[i]).starts_with('(')) tuple = i;
        }
        if (tuple == npos) {
            pos = code.find("lambda", params);
            continue;
        }
        // One tuple at a time: lambda x, (a, b): e -> lambda x, __tN: (lambda a, b: e)(*__tN). The new
        // lambdas are looked at again, so further and nested tuples follow.
        const std::string name = "__t" + std::to_string(temporaries++);
        std::string_view target = code_text::trim_gaps(pieces[tuple]);
        std::string_view default_value;
        const std::size_t target_end = matching_parenthesis(target, 0);
        if (target_end == npos) break;
        default_value = code_text::trim_gaps(target.substr(target_end + 1));
        target = target.substr(0, target_end + 1);
        std::string outer = "lambda ";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) outer += ", ";
            outer +=
                i == tuple ? name + std::string(default_value) : std::string(code_text::trim_gaps(pieces[i]));
        }
        const std::size_t body_end = lambda_body_end(code, colon + 1);
        const std::string_view body =
            trim_blanks(std::string_view(code).substr(colon + 1, body_end - colon - 1));
        std::string rewritten =
            outer + ": (lambda " + std::string(target.substr(1, target.size() - 2)) + ": ";
        rewritten.append(body);
        rewritten += ")(*" + name + ")";
        std::size_t tail = body_end;
        while (tail > colon + 1 && is_blank(code[tail - 1]))
            --tail;
        code.replace(pos, tail - pos, rewritten);
        diagnostics.emplace_back("lambda (a, b): e -> lambda t: (lambda a, b: e)(*t)");
        ++rewrites;
    }
}

}  // namespace tamrel
