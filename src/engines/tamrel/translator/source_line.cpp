#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel {

namespace {

void append_marker(std::string& code, std::size_t index) {
    code.push_back(static_cast<char>(ScriptTranslator::marker_lead));
    code.push_back(static_cast<char>(0x80 | ((index >> 6) & 0x3F)));
    code.push_back(static_cast<char>(0x80 | (index & 0x3F)));
}

// Collects the pieces of one line. Past the last marker index a line cannot name more literals, so from
// the first literal that does not fit, everything after the last marker (code, further literals and the
// comment) goes into the last literal: the line still joins back byte for byte, no literal takes the
// place of another, and the rewrites leave that tail alone.
class LineBuilder {
  public:
    void code_byte(char c) {
        if (overflow_) {
            line_.literals.back().push_back(c);
        } else {
            line_.code.push_back(c);
        }
    }

    void literal(std::string_view text) {
        if (!overflow_ && line_.literals.size() == ScriptTranslator::max_literals_per_line) {
            overflow_ = true;
            // Code written after the last marker moves into the last literal to keep the order.
            const std::size_t tail = line_.code.size() - last_marker_end_;
            line_.literals.back().append(line_.code, last_marker_end_, tail);
            line_.code.resize(last_marker_end_);
        }
        if (overflow_) {
            line_.literals.back().append(text);
            return;
        }
        append_marker(line_.code, line_.literals.size());
        last_marker_end_ = line_.code.size();
        line_.literals.emplace_back(text);
    }

    void comment(std::string_view text) {
        if (overflow_) {
            line_.literals.back().append(text);
        } else {
            line_.comment.assign(text);
        }
    }

    ScriptTranslator::SourceLine& line() { return line_; }

  private:
    ScriptTranslator::SourceLine line_;
    std::size_t last_marker_end_ = 0;
    bool overflow_ = false;
};

}  // namespace

int ScriptTranslator::SourceLine::literal_at(std::size_t pos) const {
    if (pos + 2 >= code.size() || static_cast<unsigned char>(code[pos]) != marker_lead) return -1;
    const auto b1 = static_cast<unsigned char>(code[pos + 1]);
    const auto b2 = static_cast<unsigned char>(code[pos + 2]);
    return static_cast<int>(((b1 << 6) & 0xFC0) | (b2 & 0x3F));
}

std::string ScriptTranslator::expand_indent(std::string_view line) {
    std::size_t column = 0;
    std::size_t i = 0;
    for (; i < line.size() && is_blank(line[i]); ++i)
        column = line[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    std::string out(column, ' ');
    out.append(line.substr(i));
    return out;
}

ScriptTranslator::SourceLine ScriptTranslator::split_line(std::string_view line, TripleQuoteState& state) {
    LineBuilder builder;
    std::size_t i = 0;
    const std::size_t n = line.size();
    if (state.inside) {
        builder.line().starts_in_literal = true;
        const char run[3] = {state.quote, state.quote, state.quote};
        const std::size_t close = line.find(std::string_view(run, 3));
        if (close == std::string_view::npos) {
            builder.literal(line);
            return std::move(builder.line());
        }
        builder.literal(line.substr(0, close + 3));
        state.inside = false;
        i = close + 3;
    }
    while (i < n) {
        const char c = line[i];
        if (c == '#') {
            builder.comment(line.substr(i));
            break;
        }
        if (c != '\'' && c != '"') {
            builder.code_byte(c);
            ++i;
            continue;
        }
        if (i + 2 < n && line[i + 1] == c && line[i + 2] == c) {
            const char run[3] = {c, c, c};
            const std::size_t close = line.find(std::string_view(run, 3), i + 3);
            if (close == std::string_view::npos) {
                builder.literal(line.substr(i));
                state.inside = true;
                state.quote = c;
                break;
            }
            builder.literal(line.substr(i, close + 3 - i));
            i = close + 3;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && line[j] != c)
            j += line[j] == '\\' ? 2 : 1;
        if (j < n) {
            builder.literal(line.substr(i, j + 1 - i));
            i = j + 1;
        } else {
            builder.literal(line.substr(i));
            i = n;
        }
    }
    return std::move(builder.line());
}

std::string ScriptTranslator::join_line(const SourceLine& line) {
    std::string out;
    out.reserve(line.code.size() + line.comment.size() + 16);
    const std::string& code = line.code;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (static_cast<unsigned char>(code[i]) == marker_lead && i + 2 < code.size()) {
            const auto index = static_cast<std::size_t>(line.literal_at(i));
            if (index < line.literals.size()) out += line.literals[index];
            i += 2;
            continue;
        }
        out.push_back(code[i]);
    }
    out += line.comment;
    return out;
}

std::string_view ScriptTranslator::trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::size_t ScriptTranslator::leading_spaces(std::string_view code) {
    std::size_t count = 0;
    while (count < code.size() && code[count] == ' ')
        ++count;
    return count;
}

std::vector<std::string_view> ScriptTranslator::split_top_level(std::string_view text) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool ScriptTranslator::replace_all(std::string& code, std::string_view find, std::string_view replacement) {
    if (find.empty()) return false;
    bool replaced = false;
    std::size_t pos = code.find(find);
    while (pos != std::string::npos) {
        code.replace(pos, find.size(), replacement);
        replaced = true;
        pos = code.find(find, pos + replacement.size());
    }
    return replaced;
}

bool ScriptTranslator::replace_word(std::string& text, std::string_view name, std::string_view replacement,
                                    Diagnostics* diagnostics, std::string_view note) {
    if (name.empty()) return false;
    bool replaced = false;
    std::size_t pos = text.find(name);
    while (pos != std::string::npos) {
        const std::size_t end = pos + name.size();
        const bool word_start = pos == 0 || !is_ident_char(text[pos - 1]);
        const bool word_end = end >= text.size() || !is_ident_char(text[end]);
        if (!word_start || !word_end) {
            pos = text.find(name, end);
            continue;
        }
        text.replace(pos, name.size(), replacement);
        replaced = true;
        if (diagnostics != nullptr && !note.empty()) diagnostics->emplace_back(note);
        pos = text.find(name, pos + replacement.size());
    }
    return replaced;
}

}  // namespace tamrel
