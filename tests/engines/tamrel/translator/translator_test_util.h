#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"

namespace tamrel::test {

using SourceLine = ScriptTranslator::SourceLine;
using Diagnostics = ScriptTranslator::Diagnostics;
using LinePass = void (*)(SourceLine&, Diagnostics&);

// The lines of a text (line feeds only) split as the pipeline splits them.
inline std::vector<SourceLine> split_text(std::string_view text) {
    std::vector<SourceLine> lines;
    ScriptTranslator::TripleQuoteState state;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(ScriptTranslator::split_line(
            ScriptTranslator::expand_indent(text.substr(start, end - start)), state));
        start = end + 1;
    }
    return lines;
}

inline SourceLine split_one(std::string_view line) {
    ScriptTranslator::TripleQuoteState state;
    return ScriptTranslator::split_line(ScriptTranslator::expand_indent(line), state);
}

// The lines that are not removed, each followed by a line feed.
inline std::string join_text(const std::vector<SourceLine>& lines) {
    std::string out;
    for (const SourceLine& line : lines) {
        if (line.removed) continue;
        out += ScriptTranslator::join_line(line);
        out += '\n';
    }
    return out;
}

struct PassOutcome {
    std::string text;
    Diagnostics notes;
};

// One line through one line pass.
inline PassOutcome run_pass(LinePass pass, std::string_view line) {
    SourceLine split = split_one(line);
    PassOutcome outcome;
    pass(split, outcome.notes);
    outcome.text = ScriptTranslator::join_line(split);
    return outcome;
}

// One line of a rewrite table: the input, the expected output and the expected notes.
struct PassCase {
    std::string_view line;
    std::string_view result;
    Diagnostics notes;
};

inline void expect_cases(LinePass pass, const std::vector<PassCase>& cases) {
    for (const PassCase& c : cases) {
        const PassOutcome outcome = run_pass(pass, c.line);
        EXPECT_EQ(outcome.text, c.result) << c.line;
        EXPECT_EQ(outcome.notes, c.notes) << c.line;
    }
}

// A whole script through the pipeline, given as UTF-8 text.
inline ScriptTranslator::TranslationResult translate(std::string_view text) {
    return ScriptTranslator::rewrite(text);
}

// `code` with each marker shown as <index>, so expectations stay readable.
inline std::string shown(const SourceLine& line) {
    std::string out;
    for (std::size_t i = 0; i < line.code.size(); ++i) {
        const int index = line.literal_at(i);
        if (index >= 0) {
            out += "<" + std::to_string(index) + ">";
            i += 2;
        } else {
            out += line.code[i];
        }
    }
    return out;
}

}  // namespace tamrel::test
