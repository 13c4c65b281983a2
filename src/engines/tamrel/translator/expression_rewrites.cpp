/*
 * Rewrites a line's code from Python 1.5 forms to Python 3 ones: each pass changes a SourceLine's
 * code in place and adds diagnostics for what it changed. Most passes look for a cheap trigger and
 * return at once without it, then copy unchanged spans into a new string while a `copied` index
 * marks how much of the old code is already there. The has_key and list-method passes read their
 * receiver back from the text already written, through code_text::receiver_start under a budget of
 * four times the line plus a constant, so a rewritten call can itself be a receiver. Where the
 * meaning depends on values, for `/`, `%` and ordering, OperandWrapper wraps the right operand in
 * a `_py15_` call that decides at run time.
 */
#include <algorithm>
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
using code_text::npos;

// Only blanks, unlike code_text::skip_gaps, which also passes line ends and backslashes.
std::size_t skip_blanks(std::string_view code, std::size_t pos) {
    while (pos < code.size() && ScriptTranslator::is_blank(code[pos]))
        ++pos;
    return pos;
}

struct TypeConstant {
    // The name after `types.`; the replacement stands for the whole `types.<name>`.
    std::string_view name;
    std::string_view replacement;
};

constexpr std::array<TypeConstant, 18> kTypeConstants = {{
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
    {"StringTypes", "(type(\"\"),)"},
    // An instance's type is its class in Python 3: the runtime's stand-in equals every game class.
    {"InstanceType", "_py15_instance_type"},
}};

}  // namespace

void ScriptTranslator::rewrite_has_key(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t found = code.find("has_key");
    if (found == npos) return;
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    // One budget for every receiver walk on the line, so long chains of calls cost at most linear
    // work.
    std::size_t budget = 4 * code.size() + 4096;
    std::string out;
    std::size_t copied = 0;  // code before this is in `out`
    while (found != npos) {
        // Seven bytes: the length of `has_key`.
        const std::size_t after = found + 7;
        // Only an attribute counts, with a dot before and no name character after: `my_has_key`
        // and `d.has_keys` stay.
        const bool attribute =
            found > 0 && code[found - 1] == '.' && (after >= code.size() || !is_ident_char(code[after]));
        const std::size_t open = attribute ? skip_blanks(code, after) : npos;
        const bool called = open < code.size() && code[open] == '(';
        const std::size_t close = called ? closes[open] : npos;
        // Not called: the method itself, taken as a value (f = d.has_key), unless it is assigned to.
        const bool taken =
            attribute && !called &&
            (open >= code.size() || code[open] != '=' || (open + 1 < code.size() && code[open + 1] == '='));
        // Skipped: a use without the dot, a call whose parenthesis stays open on the line, or an
        // assignment to the attribute.
        if (close == npos && !taken) {
            found = code.find("has_key", after);
            continue;
        }
        // The receiver is read from what has been written, so a rewritten call can be a receiver too.
        out.append(code, copied, found - 1 - copied);
        // For `if a.b.has_key(k):`, `out` is `if a.b`, the start is 3 and the receiver is `a.b`.
        const std::size_t start = code_text::receiver_start(out, out.size(), budget);
        const std::string receiver(trim_blanks(std::string_view(out).substr(start)));
        if (taken) {
            // With no receiver, a blank or operator before the dot or the budget spent, `.has_key`
            // is copied as written.
            if (receiver.empty()) {
                out.append(code, found - 1, after - (found - 1));
            } else {
                // Cutting `out` back to `start` removes the receiver, which goes back inside the
                // replacement text.
                out.resize(start);
                out += "_py15_has_key(" + receiver + ")";
                diagnostics.emplace_back("d.has_key -> _py15_has_key(d)");
            }
            copied = after;
            found = code.find("has_key", copied);
            continue;
        }
        // has_key(*args) or two keys: nothing an `in` test can say.
        const std::string_view key = trim_blanks(std::string_view(code).substr(open + 1, close - open - 1));
        if (receiver.empty() || key.starts_with('*') || split_top_level(key).size() != 1) {
            out.append(code, found - 1, close + 1 - (found - 1));
        } else {
            // `d.has_key(a + b)` becomes `((a + b) in d)`; an atomic key stays bare, as in `(k in
            // d)`.
            out.resize(start);
            out += '(';
            out += code_text::parenthesized(key);
            out += " in ";
            out += receiver;
            out += ')';
            diagnostics.emplace_back("has_key -> in");
        }
        // The search goes on after the call's closing parenthesis.
        copied = close + 1;
        found = code.find("has_key", copied);
    }
    out.append(code, copied, npos);
    line.code = std::move(out);
}

namespace {

// Deeper nesting of these methods inside the arguments of a sort is left as written.
constexpr int kMaxMethodDepth = 16;

bool is_list_method(std::string_view name) {
    return name == "keys" || name == "items" || name == "values" || name == "sort";
}

// d.keys(), d.items() and d.values() gave lists, and l.sort() took a comparison function.
std::string rewrite_list_methods_text(std::string_view code, ScriptTranslator::Diagnostics& diagnostics,
                                      std::size_t& budget, int depth) {
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    std::string out;
    std::size_t copied = 0;
    // Each next dot is searched from past the text already rewritten, so dots inside a sort's
    // arguments are handled once, by the recursive call.
    for (std::size_t dot = code.find('.'); dot != npos; dot = code.find('.', std::max(dot + 1, copied))) {
        std::size_t name_end = dot + 1;
        while (name_end < code.size() && ScriptTranslator::is_ident_char(code[name_end]))
            ++name_end;
        const std::string_view name = code.substr(dot + 1, name_end - dot - 1);
        if (!is_list_method(name)) continue;
        const std::size_t open = skip_blanks(code, name_end);
        // Only a call whose parenthesis closes on the line is rewritten.
        if (open >= code.size() || code[open] != '(' || closes[open] == npos) continue;
        const std::size_t close = closes[open];
        const std::string_view arguments = code_text::trim_gaps(code.substr(open + 1, close - open - 1));
        const bool sort = name == "sort";
        // keys(x) is a method of the game's own; sort(key=...) is a later Python's.
        if ((!sort && !arguments.empty()) || (sort && arguments.find('=') != npos) || depth > kMaxMethodDepth)
            continue;
        out.append(code, copied, dot - copied);
        // Read from what is written, so `d.keys().sort()` becomes
        // `_py15_sort(_py15_list(d.keys()))`: the first rewrite becomes the whole receiver of the
        // second.
        const std::size_t start = code_text::receiver_start(out, out.size(), budget);
        const std::string receiver(ScriptTranslator::trim_blanks(std::string_view(out).substr(start)));
        if (receiver.empty()) {
            out.append(code, dot, close + 1 - dot);
        } else {
            out.resize(start);
            if (sort) {
                out += "_py15_sort(" + receiver;
                if (!arguments.empty())
                    out += ", " + rewrite_list_methods_text(arguments, diagnostics, budget, depth + 1);
                out += ')';
                diagnostics.emplace_back("l.sort(f) -> _py15_sort(l, f)");
            } else {
                out += "_py15_list(" + receiver + "." + std::string(name) + "())";
                diagnostics.emplace_back("d.keys() -> _py15_list(d.keys()) (список, как в Py1.5)");
            }
        }
        copied = close + 1;
    }
    // Nothing rewritten: the input comes back unchanged.
    if (copied == 0) return std::string(code);
    out.append(code, copied, npos);
    return out;
}

}  // namespace

void ScriptTranslator::rewrite_list_methods(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    bool any = false;
    // A cheap filter: a dot followed by one of the four names, even as a prefix as in `.keysym`;
    // rewrite_list_methods_text checks whole names.
    for (std::size_t dot = code.find('.'); dot != npos && !any; dot = code.find('.', dot + 1)) {
        const std::string_view after = std::string_view(code).substr(dot + 1);
        any = after.starts_with("keys") || after.starts_with("items") || after.starts_with("values") ||
              after.starts_with("sort");
    }
    if (!any) return;
    std::size_t budget = 4 * code.size() + 4096;
    line.code = rewrite_list_methods_text(code, diagnostics, budget, 0);
}

void ScriptTranslator::rewrite_sys_names(SourceLine& line, Diagnostics& diagnostics) {
    struct SysName {
        std::string_view name;
        std::string_view replacement;
    };
    // Gone from Python 3's sys; the exception names answer for string exceptions as they did.
    static constexpr SysName kNames[] = {
        {"maxint", "2147483647"},
        {"exc_type", "_py15_exc_info()[0]"},
        {"exc_value", "_py15_exc_info()[1]"},
        {"exc_traceback", "_py15_exc_info()[2]"},
        {"exc_info", "_py15_exc_info"},
    };
    const std::string& code = line.code;
    std::size_t found = code.find("sys.");
    if (found == npos) return;
    std::string out;
    std::size_t copied = 0;
    for (; found != npos; found = code.find("sys.", found + 4)) {
        // `sys.` must not follow a name character or a dot, so `mysys.maxint` and `os.sys.maxint`
        // stay.
        if (found > 0 && (is_ident_char(code[found - 1]) || code[found - 1] == '.')) continue;
        std::size_t name_end = found + 4;
        while (name_end < code.size() && is_ident_char(code[name_end]))
            ++name_end;
        // The whole identifier must match, so `sys.exc_infos` stays while `sys.exc_type` becomes
        // `_py15_exc_info()[0]`.
        const std::string_view name = std::string_view(code).substr(found + 4, name_end - found - 4);
        for (const SysName& entry : kNames) {
            if (entry.name != name) continue;
            out.append(code, copied, found - copied);
            out += entry.replacement;
            copied = name_end;
            diagnostics.push_back("sys." + std::string(name) + " -> " + std::string(entry.replacement));
        }
    }
    // No name matched: the line keeps its code.
    if (copied == 0) return;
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
        // A name character before `types.` makes it part of another name, as in
        // `mytypes.ListType`; a dot before it does not block the match.
        if (found == 0 || !is_ident_char(code[found - 1])) {
            for (const TypeConstant& constant : kTypeConstants) {
                // Exact names only: `types.ListType` becomes `type([])`, `types.ListTypes` matches
                // nothing.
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
        // Backticks pair in order; an unpaired last one is left, with the rest of the line, as
        // written.
        if (second == npos) break;
        out.append(code, copied, first - copied);
        // `a, b` is the repr of a tuple.
        const std::string_view inside = std::string_view(code).substr(first + 1, second - first - 1);
        out += "repr(";
        // `` `a, b` `` becomes `repr((a, b))`, while `` `x` `` becomes `repr(x)`.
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
    // Past the depth limit the text is returned as written.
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
        // `apply_all(` fails here, since the byte after `apply` is no parenthesis.
        const std::size_t close = open < code.size() && code[open] == '(' ? closes[open] : npos;
        if (close == npos) {
            found = code.find("apply", after);
            continue;
        }
        const std::string_view inside = code.substr(open + 1, close - open - 1);
        const std::vector<std::string_view> pieces = code_text::split_arguments(inside);
        // A third argument counts only when it has text; an empty one after a trailing comma is no
        // keyword dictionary.
        const bool keywords = pieces.size() == 3 && !ScriptTranslator::trim_blanks(pieces[2]).empty();
        // One argument, or more than three, leaves the call as written.
        if (pieces.size() == 2 || keywords) {
            out.append(code, copied, found - copied);
            // Each argument is rewritten one level deeper, so nested apply calls change too, and a
            // non-atomic function is parenthesized: `apply(lambda x: x, (1,))` gives `(lambda x:
            // x)(*(1,))`.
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
        // A call left unrewritten stays in the uncopied span and reaches `out` as written.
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
    // 0 for no number, 1 for an integer literal, 2 for a float literal: `10` gives 1, `.5` and
    // `1e5` give 2, a name gives 0.
    if (text.empty()) return 0;
    const char first = text[0];
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_') return 0;
    // A dot alone is no number.
    if (first == '.') return text.size() > 1 && text[1] >= '0' && text[1] <= '9' ? 2 : 0;
    if (first == '0' && text.size() > 1) {
        const char radix = text[1];
        // The radix prefix is checked before the exponent letters, so `0x1e` gives 1.
        if (radix == 'x' || radix == 'X' || radix == 'b' || radix == 'B' || radix == 'o' || radix == 'O')
            return 1;
    }
    return text.find_first_of(".eE") != npos ? 2 : 1;
}

namespace {

// Copies a line's code while wrapping some operands in a call of the 1.5 runtime: the call's name goes in
// front of the operand and its closing parenthesis where the operand ends, so that the operand's own text
// is still walked (and rewritten) on the way.
class OperandWrapper {
  public:
    explicit OperandWrapper(std::string_view code) : code_(code) {}

    std::string& out() { return out_; }

    // Copies the code up to `pos`, closing each wrap that ends on the way.
    void copy_to(std::size_t pos) {
        // Each round closes the wraps ending at the current point, then copies only to the
        // innermost wrap's end or `pos`, so every `)` lands where its operand ends. After wrap(4,
        // 9, f), copy_to(12) copies 4 to 9, writes `)`, then copies 9 to 12.
        while (copied_ < pos) {
            close_ends(copied_);
            const std::size_t stop = ends_.empty() ? pos : std::min(pos, ends_.back());
            out_.append(code_, copied_, stop - copied_);
            copied_ = stop;
        }
        // Wraps that end exactly at `pos` are closed as well.
        close_ends(copied_);
    }
    // Copies up to `begin` and opens a wrap that ends at `end`; wraps nest, as operands do.
    void wrap(std::size_t begin, std::size_t end, std::string_view function) {
        if (out_.empty()) out_.reserve(code_.size() + 32);
        copy_to(begin);
        out_ += function;
        out_ += '(';
        // The innermost wrap is at the back; a nested operand ends no later than the one around
        // it.
        ends_.push_back(end);
    }
    // Moves past code whose replacement the caller has already written into out(), without copying
    // it.
    void skip_to(std::size_t pos) { copied_ = pos; }
    std::size_t copied() const { return copied_; }
    std::string finish() {
        copy_to(code_.size());
        // Wraps that reach the end of the line close after its last byte.
        while (!ends_.empty()) {
            out_ += ')';
            ends_.pop_back();
        }
        return std::move(out_);
    }

  private:
    void close_ends(std::size_t pos) {
        while (!ends_.empty() && ends_.back() <= pos) {
            out_ += ')';
            ends_.pop_back();
        }
    }

    std::string_view code_;
    std::string out_;
    std::vector<std::size_t> ends_;
    std::size_t copied_ = 0;
};

// These bind as `/` does, so a number right after one of them is not the whole left operand.
bool is_term_operator(char c) {
    return c == '*' || c == '/' || c == '%';
}

}  // namespace

void ScriptTranslator::rewrite_division(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    if (code.find('/') == npos) return;
    const auto operand_char = [](char c) { return is_ident_char(c) || c == '.'; };
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    OperandWrapper copy(code);
    std::string& out = copy.out();
    bool doubled = false;
    bool kept = false;
    bool wrapped = false;
    // Searching from past what is copied keeps a rewritten slash from being met again, while
    // slashes inside a wrapped operand are still met.
    for (std::size_t i = code.find('/'); i != npos; i = code.find('/', std::max(i, copy.copied()))) {
        copy.copy_to(i);
        // `//` floors in both languages and is copied unchanged.
        if (i + 1 < code.size() && code[i + 1] == '/') {
            copy.copy_to(i + 2);
            i += 2;
            continue;
        }
        const bool compound = i + 1 < code.size() && code[i + 1] == '=';
        const std::size_t after = i + (compound ? 2 : 1);

        // The left operand as written so far: the run of name characters before the slash.
        std::size_t left_end = out.size();
        while (left_end > 0 && is_blank(out[left_end - 1]))
            --left_end;
        std::size_t left_start = left_end;
        while (left_start > 0 && operand_char(out[left_start - 1]))
            --left_start;
        const std::int32_t left =
            classify_number(std::string_view(out).substr(left_start, left_end - left_start));
        // A number, with its signs, is the whole left operand unless a product or quotient runs into it:
        // x * 2 / 3, x * -2 / 3.
        std::size_t before = left_start;
        while (before > 0 && (is_blank(out[before - 1]) || out[before - 1] == '-' || out[before - 1] == '+'))
            --before;
        // `/=` never counts as alone. For `x * 2 / 3` the left is 2, class 1, but `*` precedes it,
        // so the line becomes `x * 2 / _py15_divisor(3)`.
        const bool left_alone = !compound && (before == 0 || !is_term_operator(out[before - 1]));

        // The right operand: a sign, then the run of name characters; the whole factor for the wrap.
        std::size_t r = skip_blanks(code, after);
        if (r < code.size() && (code[r] == '+' || code[r] == '-')) r = skip_blanks(code, r + 1);
        std::size_t r_end = r;
        while (r_end < code.size() && operand_char(code[r_end]))
            ++r_end;
        const std::int32_t right = classify_number(std::string_view(code).substr(r, r_end - r));
        const std::size_t factor_end =
            code_text::operand_end(code, after, closes, code_text::OperandLevel::factor);

        const bool single = left == 2 || right == 2;
        // Two integer literals divide as integers whatever runs; anything else is known only at run time.
        const bool both_integers = left == 1 && left_alone && right == 1 && factor_end == r_end;
        // `7 / 2` gives `7 // 2`, and so does `7 / -2` since the sign is skipped; `7 / 2 ** 3` has
        // a factor longer than its number and is wrapped. A right operand with no known end also
        // gets `//`.
        if (single || both_integers || factor_end == npos) {
            // The operator is written here and skip_to drops the original one.
            out += single ? "/" : "//";
            if (compound) out += '=';
            (single ? kept : doubled) = true;
            copy.skip_to(after);
            continue;
        }
        // The operator is copied as written and the wrap starts at the operand's first byte: `n /=
        // 2` becomes `n /= _py15_divisor(2)`.
        copy.copy_to(after);
        copy.wrap(code_text::skip_gaps(code, after), factor_end, "_py15_divisor");
        wrapped = true;
    }
    line.code = copy.finish();
    if (doubled) diagnostics.emplace_back("'/' -> '//' (целочисленное деление Py1.5)");
    if (kept) diagnostics.emplace_back("'/' сохранён (float-литерал в операнде)");
    if (wrapped) diagnostics.emplace_back("'/' -> '/ _py15_divisor()' (деление Py1.5 по типам операндов)");
}

void ScriptTranslator::rewrite_formatting(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    std::size_t i = code.find('%');
    if (i == npos) return;
    // Bracket positions are found only once a `%` needs its right operand.
    std::vector<std::size_t> closes;
    OperandWrapper copy(code);
    bool wrapped = false;
    bool maybe = false;
    for (; i != npos; i = code.find('%', std::max(i + 1, copy.copied()))) {
        // `%=` is left alone.
        if (i + 1 < code.size() && code[i + 1] == '=') continue;
        std::size_t left = i;
        while (left > 0 && is_blank(code[left - 1]))
            --left;
        // A marker ending right before the `%`, blanks aside, has its lead byte three back: the
        // left is a literal, so this is formatting.
        const bool literal = left >= 3 && static_cast<unsigned char>(code[left - 3]) == marker_lead;
        std::size_t left_start = left;
        while (left_start > 0 && (is_ident_char(code[left_start - 1]) || code[left_start - 1] == '.'))
            --left_start;
        // A number on the left is a remainder for certain.
        if (!literal && classify_number(std::string_view(code).substr(left_start, left - left_start)) != 0)
            continue;
        if (closes.empty()) closes = code_text::closing_brackets(code);
        const std::size_t start = code_text::skip_gaps(code, i + 1);
        // Factor level, as `%` binds tighter than `+`: `'...' % x + y` wraps only `x`.
        const std::size_t end = code_text::operand_end(code, i + 1, closes, code_text::OperandLevel::factor);
        if (end == npos) continue;
        if (!literal) {
            // Text or a number written out on the right shows as it did in 1.5 whatever the left is.
            std::string_view right = trim_blanks(std::string_view(code).substr(start, end - start));
            // A single marker on the right, as in `a % '...'`.
            const bool marker = right.size() == 3 && static_cast<unsigned char>(right[0]) == marker_lead;
            if (!right.empty() && (right[0] == '-' || right[0] == '+')) right = trim_blanks(right.substr(1));
            const bool number =
                classify_number(right) != 0 &&
                std::all_of(right.begin(), right.end(), [](char c) { return is_ident_char(c) || c == '.'; });
            // `a % 2` and `a % '...'` stay as written.
            if (marker || number) continue;
        }
        // `'%d' % n` gets `% _py15_formatted(n)`; `a % b` becomes `a % _py15_percent(b)`.
        copy.wrap(start, end, literal ? "_py15_formatted" : "_py15_percent");
        (literal ? wrapped : maybe) = true;
    }
    // Nothing wrapped: the line keeps its code.
    if (!wrapped && !maybe) return;
    line.code = copy.finish();
    if (wrapped) diagnostics.emplace_back("'...' % x -> '...' % _py15_formatted(x) (вид значений Py1.5)");
    if (maybe) diagnostics.emplace_back("a % x -> a % _py15_percent(x) (формат или остаток: решает запуск)");
}

void ScriptTranslator::rewrite_comparisons(SourceLine& line, Diagnostics& diagnostics) {
    const std::string& code = line.code;
    const auto next_angle = [&code](std::size_t from) {
        while (from < code.size() && code[from] != '<' && code[from] != '>')
            ++from;
        return from < code.size() ? from : npos;
    };
    std::size_t i = next_angle(0);
    if (i == npos) return;
    const std::vector<std::size_t> closes = code_text::closing_brackets(code);
    OperandWrapper copy(code);
    bool wrapped = false;
    for (; i != npos; i = next_angle(std::max(i, copy.copied()))) {
        const char c = code[i];
        const char next = i + 1 < code.size() ? code[i + 1] : '\0';
        // Shifts, the old <> and an arrow are no ordering.
        if (next == c || (c == '<' && next == '>') || (c == '>' && i > 0 && code[i - 1] == '-')) {
            // Both bytes are passed; for `<<` and `<>` that is the whole operator.
            i += 2;
            continue;
        }
        // `<=` and `>=` take both bytes before the operand.
        const std::size_t after = i + (next == '=' ? 2 : 1);
        const std::size_t start = code_text::skip_gaps(code, after);
        const std::size_t end =
            code_text::operand_end(code, after, closes, code_text::OperandLevel::arithmetic);
        if (end == npos) {
            // No operand found: the search moves on past the operator.
            i = after;
            continue;
        }
        // A chain going on with a membership or identity test keeps its operand as it is.
        const std::size_t then = code_text::skip_gaps(code, end);
        if (code_text::word_at(code, then, "in") || code_text::word_at(code, then, "not") ||
            code_text::word_at(code, then, "is")) {
            // In a chain such as `a < b in c` the operand is kept as it is.
            i = after;
            continue;
        }
        copy.wrap(start, end, "_py15_compared");
        wrapped = true;
        // Resuming at the operand's start lets orderings inside it be wrapped too: `a < b[c > d]`
        // becomes `a < _py15_compared(b[c > _py15_compared(d)])`.
        i = start;
    }
    if (!wrapped) return;
    line.code = copy.finish();
    diagnostics.emplace_back("'<' '>' -> '_py15_compared()' (порядок Py1.5 для любых типов)");
}

}  // namespace tamrel
