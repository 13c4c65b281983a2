#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "engines/tamrel/translator/translation_budget.h"
#include "platform/ascii.h"

namespace tamrel {

namespace {

void append_marker(std::string& code, std::size_t index) {
    code.push_back(static_cast<char>(ScriptTranslator::marker_lead));
    code.push_back(static_cast<char>(0x80 | ((index >> 6) & 0x3F)));
    code.push_back(static_cast<char>(0x80 | (index & 0x3F)));
}

// Collects the pieces of one line. Past the last marker index a line cannot name more literals, so from
// the first literal that does not fit, everything after the last marker (code, further literals, line
// ends and comments) goes into the last literal: the line still joins back byte for byte, no literal
// takes the place of another, and the rewrites leave that tail alone.
class LineBuilder {
  public:
    // A run of code bytes in which no literal or comment starts.
    void code_run(std::string_view run) {
        if (overflow_) {
            line_.literals.back().append(run);
            return;
        }
        line_.code.append(run);
        for (char c : run) {
            if (c == '(' || c == '[' || c == '{') {
                ++depth_;
            } else if ((c == ')' || c == ']' || c == '}') && depth_ > 0) {
                --depth_;
            }
        }
    }

    // Indentation, already expanded to spaces.
    void indent(std::size_t columns) {
        std::string& target = overflow_ ? line_.literals.back() : line_.code;
        target.append(columns, ' ');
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

    // More of the literal that the previous physical line left open.
    void continue_literal(std::string_view text) {
        if (line_.literals.empty()) {
            literal(text);
        } else {
            line_.literals.back().append(text);
        }
    }

    void comment(std::string_view text) {
        if (overflow_) {
            line_.literals.back().append(text);
        } else {
            comment_.assign(text);
        }
    }

    // The physical line ends and the logical line goes on. Inside an open literal the line end is part
    // of it; elsewhere it stands in the code and the line's comment waits for it.
    void line_end(bool inside_literal) {
        if (overflow_ || inside_literal) {
            line_.literals.back().append(comment_);
            line_.literals.back().push_back('\n');
        } else {
            line_.code.push_back('\n');
            if (!comment_.empty()) {
                comment_bytes_ += TranslationBudget::buffer_bytes(comment_);
                line_.line_comments.push_back({line_ends_, std::move(comment_)});
            }
            ++line_ends_;
        }
        comment_.clear();
    }

    // Whether a bracket or a backslash at the end of the code carries the statement on.
    bool continues() const {
        if (overflow_) return false;
        return depth_ > 0 || (comment_.empty() && !line_.code.empty() && line_.code.back() == '\\');
    }

    // What the line holds so far, near enough for the budget while a long one is still being split.
    std::size_t held_bytes() const {
        std::size_t bytes = TranslationBudget::buffer_bytes(line_.code) + comment_bytes_ +
                            line_.literals.capacity() * sizeof(std::string) +
                            line_.line_comments.capacity() * sizeof(ScriptTranslator::LineComment);
        if (!line_.literals.empty()) bytes += TranslationBudget::buffer_bytes(line_.literals.back());
        return bytes + line_.literals.size() * 16;
    }

    // Room for the code of a line about `size` bytes long, so that it grows once.
    void reserve(std::size_t size) { line_.code.reserve(size); }

    // Hands the line over and starts on the next one.
    ScriptTranslator::SourceLine finish() {
        line_.comment = std::move(comment_);
        ScriptTranslator::SourceLine done = std::move(line_);
        line_.code.clear();
        line_.literals.clear();
        line_.comment.clear();
        line_.line_comments.clear();
        comment_.clear();
        last_marker_end_ = 0;
        line_ends_ = 0;
        comment_bytes_ = 0;
        depth_ = 0;
        overflow_ = false;
        return done;
    }

  private:
    ScriptTranslator::SourceLine line_;
    std::string comment_;
    std::size_t last_marker_end_ = 0;
    std::size_t line_ends_ = 0;      // in the code
    std::size_t comment_bytes_ = 0;  // the buffers of line_comments
    int depth_ = 0;
    bool overflow_ = false;
};

// The end of a literal that runs from `from`, or npos when the line ends first. A backslash always takes
// the next byte along, so an escaped quote never closes one; `escaped_end` tells whether the last
// backslash of the line took the line end.
std::size_t literal_end(std::string_view line, std::size_t from, char quote, bool triple, bool& escaped_end) {
    std::size_t i = from;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (!triple) return i + 1;
            if (i + 2 < n && line[i + 1] == quote && line[i + 2] == quote) return i + 3;
        }
        ++i;
    }
    escaped_end = i > n;
    return std::string_view::npos;
}

// Splits one physical line into `builder`; `state` says what the line starts in and is left saying what
// the next one starts in.
template <class Builder>
void scan_line(std::string_view line, ScriptTranslator::TripleQuoteState& state, Builder& builder) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    if (state.inside) {
        bool escaped_end = false;
        const std::size_t close = literal_end(line, 0, state.quote, state.triple, escaped_end);
        if (close == std::string_view::npos) {
            builder.continue_literal(line);
            // A single-quoted literal goes on only over a line end its backslash escaped.
            if (!state.triple && !escaped_end) state.inside = false;
            return;
        }
        builder.continue_literal(line.substr(0, close));
        state.inside = false;
        i = close;
    }
    while (i < n) {
        std::size_t run_end = i;
        while (run_end < n && line[run_end] != '#' && line[run_end] != '\'' && line[run_end] != '"')
            ++run_end;
        if (run_end > i) builder.code_run(line.substr(i, run_end - i));
        i = run_end;
        if (i == n) break;
        const char c = line[i];
        if (c == '#') {
            builder.comment(line.substr(i));
            break;
        }
        const bool triple = i + 2 < n && line[i + 1] == c && line[i + 2] == c;
        bool escaped_end = false;
        const std::size_t close = literal_end(line, i + (triple ? 3 : 1), c, triple, escaped_end);
        if (close == std::string_view::npos) {
            builder.literal(line.substr(i));
            if (triple || escaped_end) {
                state.inside = true;
                state.quote = c;
                state.triple = triple;
            }
            break;
        }
        builder.literal(line.substr(i, close - i));
        i = close;
    }
}

// Cuts at line feeds, carriage return line feed pairs and carriage returns alone, one line at a time. A
// final line end ends the last line rather than starting an empty one; an empty text is one empty line.
class PhysicalLines {
  public:
    explicit PhysicalLines(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) {
        if (done_) return false;
        std::size_t end = start_;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r')
            ++end;
        line = text_.substr(start_, end - start_);
        if (end == text_.size()) {
            done_ = true;
            return true;
        }
        start_ = end + (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n' ? 2 : 1);
        done_ = start_ == text_.size();
        return true;
    }

    // At most how many lines there are.
    static std::size_t count(std::string_view text) {
        std::size_t ends = 1;
        for (char c : text)
            ends += c == '\n' || c == '\r';
        return ends;
    }

  private:
    std::string_view text_;
    std::size_t start_ = 0;
    bool done_ = false;
};

// A builder of one physical line for split_line: the piece of a literal that an earlier line opened is
// literal 0 of this line.
class PhysicalLineBuilder : public LineBuilder {
  public:
    void continue_literal(std::string_view text) { literal(text); }
};

}  // namespace

int ScriptTranslator::SourceLine::literal_at(std::size_t pos) const {
    if (pos + 2 >= code.size() || static_cast<unsigned char>(code[pos]) != marker_lead) return -1;
    const auto b1 = static_cast<unsigned char>(code[pos + 1]);
    const auto b2 = static_cast<unsigned char>(code[pos + 2]);
    return static_cast<int>(((b1 << 6) & 0xFC0) | (b2 & 0x3F));
}

namespace {

// The columns that the blanks at the start of `line` reach, tabs stopping every eight; `end` is left at
// the first byte after them.
std::size_t indent_columns(std::string_view line, std::size_t& end) {
    std::size_t column = 0;
    std::size_t i = 0;
    for (; i < line.size() && ScriptTranslator::is_blank(line[i]); ++i)
        column = line[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
    end = i;
    return column;
}

}  // namespace

std::string ScriptTranslator::expand_indent(std::string_view line) {
    std::size_t end = 0;
    const std::size_t columns = indent_columns(line, end);
    std::string out(columns, ' ');
    out.append(line.substr(end));
    return out;
}

ScriptTranslator::SourceLine ScriptTranslator::split_line(std::string_view line, TripleQuoteState& state) {
    PhysicalLineBuilder builder;
    const bool starts_in_literal = state.inside;
    scan_line(line, state, builder);
    SourceLine split = builder.finish();
    split.starts_in_literal = starts_in_literal;
    return split;
}

std::vector<ScriptTranslator::SourceLine> ScriptTranslator::split_lines(std::string_view text) {
    TranslationBudget unbounded;
    return split_lines(text, unbounded);
}

std::vector<ScriptTranslator::SourceLine> ScriptTranslator::split_lines(std::string_view text,
                                                                        TranslationBudget& budget) {
    std::vector<SourceLine> lines;
    // Room for every line at once (there are no more logical lines than physical ones), but never for more
    // than a quarter of the budget: a file of line ends alone fails at its budget instead of reserving
    // gigabytes first. The list is counted as reserved, and made longer only when the budget holds it
    // twice, the old and the new.
    const std::size_t most = PhysicalLines::count(text);
    lines.reserve(std::min(most, budget.limit_bytes() / (4 * sizeof(SourceLine))));
    if (!budget.add(lines.capacity() * sizeof(SourceLine))) return lines;
    const auto room_for_one_more = [&] {
        if (lines.size() < lines.capacity()) return true;
        const std::size_t longer = std::min(std::max<std::size_t>(16, 2 * lines.capacity()), most);
        if (!budget.fits(longer * sizeof(SourceLine))) return false;
        budget.add((longer - lines.capacity()) * sizeof(SourceLine));
        lines.reserve(longer);
        return true;
    };
    TripleQuoteState state;
    // One builder for every line, so that its buffers are set up once.
    LineBuilder builder;
    bool building = false;
    PhysicalLines physical_lines(text);
    std::string_view physical;
    while (physical_lines.next(physical)) {
        if (!budget.step()) return lines;
        // A logical line of many physical ones is counted while it grows, with room for its buffers to grow
        // once more.
        if (building && !budget.fits(2 * builder.held_bytes())) return lines;
        const bool inside = state.inside;
        if (building) builder.line_end(inside);
        // Inside a literal the leading blanks are the string's own.
        if (inside) {
            scan_line(physical, state, builder);
        } else {
            std::size_t indent_end = 0;
            const std::size_t columns = indent_columns(physical, indent_end);
            if (!building) builder.reserve(columns + physical.size() - indent_end);
            builder.indent(columns);
            scan_line(physical.substr(indent_end), state, builder);
        }
        building = true;
        if (!state.inside && !builder.continues()) {
            if (!room_for_one_more()) return lines;
            lines.push_back(builder.finish());
            building = false;
            if (!budget.add(TranslationBudget::line_bytes(lines.back()))) return lines;
        }
    }
    if (building && room_for_one_more()) {
        lines.push_back(builder.finish());
        budget.add(TranslationBudget::line_bytes(lines.back()));
    }
    return lines;
}

std::string ScriptTranslator::join_line(const SourceLine& line) {
    std::string out;
    out.reserve(line.code.size() + line.comment.size() + 16);
    append_joined_line(out, line);
    return out;
}

void ScriptTranslator::append_joined_line(std::string& out, const SourceLine& line) {
    const std::string& code = line.code;
    std::size_t line_end = 0;  // line feeds of the code so far
    std::size_t comment = 0;   // the next of line_comments
    std::size_t copied = 0;    // code before this is in `out`
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (static_cast<unsigned char>(code[i]) == marker_lead && i + 2 < code.size()) {
            out.append(code, copied, i - copied);
            const auto index = static_cast<std::size_t>(line.literal_at(i));
            if (index < line.literals.size()) out += line.literals[index];
            i += 2;
            copied = i + 1;
        } else if (code[i] == '\n') {
            if (comment < line.line_comments.size() && line.line_comments[comment].line_end == line_end) {
                out.append(code, copied, i - copied);
                out += line.line_comments[comment++].text;
                copied = i;
            }
            ++line_end;
        }
    }
    out.append(code, copied, std::string::npos);
    // Comments whose line end a rewrite took away still come out, on the last line.
    for (; comment < line.line_comments.size(); ++comment) {
        out += line.line_comments[comment].text;
        out.push_back(' ');
    }
    out += line.comment;
}

std::string_view ScriptTranslator::trim_blanks(std::string_view text) {
    // Every pass trims lines: a walk of its own rather than a search of a set of characters for each byte.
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
    std::size_t pos = code.find(find);
    if (pos == std::string::npos) return false;
    std::string out;
    std::size_t copied = 0;
    for (; pos != std::string::npos; pos = code.find(find, copied)) {
        out.append(code, copied, pos - copied);
        out.append(replacement);
        copied = pos + find.size();
    }
    out.append(code, copied, std::string::npos);
    code = std::move(out);
    return true;
}

bool ScriptTranslator::replace_word(std::string& text, std::string_view name, std::string_view replacement,
                                    Diagnostics* diagnostics, std::string_view note) {
    if (name.empty()) return false;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = text.find(name); pos != std::string::npos;
         pos = text.find(name, pos + name.size())) {
        const std::size_t end = pos + name.size();
        const bool word_start = pos == 0 || !is_ident_char(text[pos - 1]);
        const bool word_end = end >= text.size() || !is_ident_char(text[end]);
        if (!word_start || !word_end) continue;
        out.append(text, copied, pos - copied);
        out.append(replacement);
        copied = end;
        if (diagnostics != nullptr && !note.empty()) diagnostics->emplace_back(note);
    }
    if (copied == 0) return false;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    return true;
}

}  // namespace tamrel
