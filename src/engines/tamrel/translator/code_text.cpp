#include "engines/tamrel/translator/code_text.h"

#include <array>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel::code_text {

namespace {

using T = ScriptTranslator;

constexpr std::array<std::string_view, 11> kCompoundKeywords = {
    "if", "elif", "else", "while", "for", "try", "except", "finally", "def", "class", "with",
};

std::size_t skip_blanks(std::string_view code, std::size_t pos) {
    while (pos < code.size() && (T::is_blank(code[pos]) || code[pos] == '\n' || code[pos] == '\\'))
        ++pos;
    return pos;
}

std::size_t trim_end(std::string_view code, std::size_t begin, std::size_t end) {
    while (end > begin && is_gap(code[end - 1]))
        --end;
    return end;
}

// The colon that ends a compound statement's header, or npos. A lambda's colon at the same depth is
// skipped: `if f == lambda: 0:` has its header colon last.
std::size_t header_colon(std::string_view code, std::size_t from) {
    int depth = 0;
    int lambdas = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (is_opening(c)) {
            ++depth;
        } else if (is_closing(c)) {
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ':') {
            if (lambdas == 0) return i;
            --lambdas;
        } else if (depth == 0 && c == 'l' && word_at(code, i, "lambda")) {
            ++lambdas;
            i += 5;
        } else if (depth == 0 && c == ';') {
            return npos;
        }
    }
    return npos;
}

std::size_t simple_statement_end(std::string_view code, std::size_t from) {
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
    std::size_t end = pos;
    while (end < code.size() && T::is_ident_char(code[end]))
        ++end;
    return code.substr(pos, end - pos);
}

}  // namespace

std::vector<std::size_t> closing_brackets(std::string_view code) {
    std::vector<std::size_t> closes(code.size(), npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (is_opening(code[i])) {
            open.push_back(i);
        } else if (is_closing(code[i]) && !open.empty()) {
            closes[open.back()] = i;
            open.pop_back();
        }
    }
    return closes;
}

bool word_at(std::string_view code, std::size_t pos, std::string_view word) {
    if (code.compare(pos, word.size(), word) != 0) return false;
    if (pos > 0 && T::is_ident_char(code[pos - 1])) return false;
    const std::size_t end = pos + word.size();
    return end >= code.size() || !T::is_ident_char(code[end]);
}

std::vector<Statement> statements(std::string_view code) {
    std::vector<Statement> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t begin = skip_blanks(code, pos);
        if (begin >= code.size()) break;
        const std::string_view word = word_from(code, begin);
        bool compound = false;
        for (std::string_view keyword : kCompoundKeywords)
            compound = compound || keyword == word;
        if (compound) {
            const std::size_t colon = header_colon(code, begin + word.size());
            if (colon != npos) {
                out.push_back({begin, colon + 1});
                pos = colon + 1;
                continue;
            }
        }
        const std::size_t end = simple_statement_end(code, begin);
        const std::size_t trimmed = trim_end(code, begin, end);
        if (trimmed > begin) out.push_back({begin, trimmed});
        if (end >= code.size()) break;
        pos = end + 1;
    }
    return out;
}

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
    if (text.empty()) return false;
    std::size_t i = 0;
    // One primary: a bracketed group, a marker, or a run of name and number characters.
    if (is_opening(text[0])) {
        int depth = 0;
        for (; i < text.size(); ++i) {
            if (is_opening(text[i])) ++depth;
            if (is_closing(text[i]) && --depth == 0) break;
        }
        if (i == text.size()) return false;
        ++i;
    } else if (static_cast<unsigned char>(text[0]) == T::marker_lead) {
        i = 3;
    } else {
        while (i < text.size() && (T::is_ident_char(text[i]) || text[i] == '.'))
            ++i;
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
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

std::string parenthesized(std::string_view expression) {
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

std::string_view trim_gaps(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_gap(text[begin]))
        ++begin;
    while (end > begin && is_gap(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace tamrel::code_text
