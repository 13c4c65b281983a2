/*
 * Unit tests for the script translator's line-level text tools. split_line turns a source line
 * into code with markers, a list of quoted literals and a trailing comment. Its TripleQuoteState
 * carries an open triple-quoted string from one line to the next, and join_line must rebuild the
 * exact input. Other tests cover leading-tab expansion, marker decoding with literal_at, comma
 * splitting, whole-word and plain substring replacement, and small character helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "translator_test_util.h"

namespace tamrel::test {
namespace {

using T = ScriptTranslator;

// One split_line expectation: the raw line, the rendered code, the literals in order, the comment,
// and the triple-quote state after the line.
struct SplitCase {
    std::string_view line;
    std::string_view code;  // markers shown as <i>
    std::vector<std::string> literals;
    std::string_view comment;
    bool inside_after;
    // Every case not left inside a literal expects '"', even after a closed ''' string, so that is
    // the quote value when nothing is open.
    char quote_after;
};

// Prefixes such as r and u stay in the code, and the literal starts at its quote. An unclosed
// one-quote literal runs to the line end without setting the state. Five double quotes open a
// triple literal that holds two stray quotes, so the state stays inside. Six quotes open and close
// an empty one.
TEST(SourceLineTest, SplitsCodeLiteralsAndComment) {
    const SplitCase cases[] = {
        {"x = 'a#b'  # note", "x = <0>  ", {"'a#b'"}, "# note", false, '"'},
        {R"(s = 'a\'b' + "c\\")", "s = <0> + <1>", {R"('a\'b')", R"("c\\")"}, "", false, '"'},
        {R"(s = "it's" # it's)", "s = <0> ", {R"("it's")"}, "# it's", false, '"'},
        {"s = 'abc (unclosed)", "s = <0>", {"'abc (unclosed)"}, "", false, '"'},
        {"x = '''abc", "x = <0>", {"'''abc"}, "", true, '\''},
        {"''''''", "<0>", {"''''''"}, "", false, '"'},
        {R"("""""")", "<0>", {R"("""""")"}, "", false, '"'},
        {R"(""""")", "<0>", {R"(""""")"}, "", true, '"'},
        {R"(d = """a "b" c""" + 'x')", "d = <0> + <1>", {R"("""a "b" c""")", "'x'"}, "", false, '"'},
        {R"(p = r'\d' + u"x")", "p = r<0> + u<1>", {R"('\d')", R"("x")"}, "", false, '"'},
        {"# only a comment", "", {}, "# only a comment", false, '"'},
        {"", "", {}, "", false, '"'},
    };
    // Each case gets a fresh state, so no case depends on the one before.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        T::TripleQuoteState state;
        const SourceLine line = T::split_line(c.line, state);
        EXPECT_EQ(shown(line), c.code);
        EXPECT_EQ(line.literals, c.literals);
        EXPECT_EQ(line.comment, c.comment);
        EXPECT_EQ(state.inside, c.inside_after);
        EXPECT_EQ(state.quote, c.quote_after);
        EXPECT_FALSE(line.removed);
        // The split must lose nothing: joining the parts gives back the input byte for byte.
        EXPECT_EQ(T::join_line(line), c.line);
    }
}

// While the state is inside a ''' literal, a hash or a """ on the next line is literal text. The
// closing ''' ends the literal, and the hash after it starts a real comment.
TEST(SourceLineTest, TripleQuoteStateCarriesAcrossLines) {
    const std::vector<SourceLine> lines = split_text("x = '''abc\n# not a comment \"\"\"\ndef''' # c\ny = 1");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].starts_in_literal);
    EXPECT_EQ(shown(lines[1]), "<0>");
    EXPECT_EQ(lines[1].literals, std::vector<std::string>{"# not a comment \"\"\""});
    EXPECT_TRUE(lines[1].comment.empty());
    EXPECT_TRUE(lines[1].starts_in_literal);
    EXPECT_EQ(shown(lines[2]), "<0> ");
    EXPECT_EQ(lines[2].literals, std::vector<std::string>{"def'''"});
    EXPECT_EQ(lines[2].comment, "# c");
    EXPECT_EQ(shown(lines[3]), "y = 1");
    EXPECT_FALSE(lines[3].starts_in_literal);
}

// An unclosed one-quote literal ending in a backslash sets starts_in_literal on the next line,
// where the text up to the closing quote is one literal.
TEST(SourceLineTest, BackslashCarriesOneQuoteLiteralOver) {
    // The escaped line end continues the literal: </pre> on the next line is text, not code.
    const std::vector<SourceLine> lines = split_text("s = '<pre>\\\n</pre>' # c\nt = 'x\ny = 1");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].literals, std::vector<std::string>{"'<pre>\\"});
    EXPECT_TRUE(lines[1].starts_in_literal);
    EXPECT_EQ(shown(lines[1]), "<0> ");
    EXPECT_EQ(lines[1].literals, std::vector<std::string>{"</pre>'"});
    EXPECT_EQ(lines[1].comment, "# c");
    // Without the backslash an unclosed literal ends with its line.
    EXPECT_EQ(lines[2].literals, std::vector<std::string>{"'x"});
    EXPECT_EQ(shown(lines[3]), "y = 1");
}

// Only leading blanks are expanded. Each tab moves to the next multiple of eight: in " \t \tx" the
// tab goes 1 to 8, the space to 9, and the next tab to 16. Tabs after the first other character
// stay as they are.
TEST(SourceLineTest, ExpandsLeadingTabsToMultiplesOfEight) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"   \tx", "        x"},
        {" \t \tx", "                x"},
        {"\t\tx = 1", "                x = 1"},
        {"a\tb", "a\tb"},
        {"    x\t= 1  ", "    x\t= 1  "},
        {" \t ", "         "},
        {"", ""},
    };
    for (const auto& [line, expanded] : cases)
        EXPECT_EQ(T::expand_indent(line), expanded) << line;
}

// Every line of this corpus must come back byte for byte after splitting and joining.
TEST(SourceLineTest, SplitAndJoinRoundTrip) {
    const std::string_view corpus[] = {
        "x = 'a#b'  # note",
        R"(s = 'don\'t' + "say \"no\"" + '\\')",
        R"(s = "it's #1" # and it's a comment with 'quotes')",
        "u = 'unclosed # not a comment",
        "doc = '''first line",
        "  still inside ' \" # '' \"\" ",
        "\tend of doc''' + \"x\" # tail",
        R"(t = """a""" """b""" '''c''')",
        "e = ''''''",
        "f = \"\"\"\"\"",
        "  inside five",
        "\"\"\" closed",
        R"(raw = r'\d+\.\d+' + R"\w" + ur'x')",
        "mixed = 'a' \"b\" 'c'\t# tab in the comment\t",
        "\t  if x <> y:\tprint `x`",
        "bytes = '\xD0\x9F\xD1\x80\xD0\xB8' # Cyrillic",
        "high = '\x80\x81\xFE'",
        "tail = 'abc\\",
        "empty = '' + \"\"",
        "hash_in_code = d['#']",
        "",
        "   ",
        "\t",
        "# whole line comment 'with' \"quotes\"",
        "x = 1 \\",
        "    + 2",
    };
    // One state is shared across the whole corpus, so the ''' and """ documents opened on one line
    // close on a later one.
    T::TripleQuoteState state;
    for (std::string_view raw : corpus) {
        const std::string line = T::expand_indent(raw);
        const SourceLine split = T::split_line(line, state);
        EXPECT_EQ(T::join_line(split), line) << raw;
        // No quote character may stay in the code: each one belongs to some literal.
        EXPECT_EQ(split.code.find('\''), std::string::npos) << raw;
        EXPECT_EQ(split.code.find('"'), std::string::npos) << raw;
    }
    // Every triple literal opened in the corpus is closed by its end.
    EXPECT_FALSE(state.inside);
}

// A marker is the 0xFF byte plus two 0x80|n bytes. Here n is 63 twice, which gives 4095
// (63*64+63).
TEST(SourceLineTest, LiteralAtDecodesMarkers) {
    SourceLine line;
    line.code = "x";
    line.code += static_cast<char>(0xFF);
    line.code += static_cast<char>(0x80 | 63);
    line.code += static_cast<char>(0x80 | 63);
    line.code += "y";
    // Position 0 is plain code, and position 2 is inside a marker rather than at its start, so
    // both give -1.
    EXPECT_EQ(line.literal_at(0), -1);
    EXPECT_EQ(line.literal_at(1), 4095);
    EXPECT_EQ(line.literal_at(2), -1);
    // A marker cut short by the end of the code is no marker.
    line.code.resize(3);
    EXPECT_EQ(line.literal_at(1), -1);
}

// With 5000 literals the list stops at max_literals_per_line and holds the first 4095 in order.
// join_line must still rebuild the full line.
TEST(SourceLineTest, LineWithMoreLiteralsThanMarkersStillRoundTrips) {
    std::string line = "values = [";
    for (int i = 0; i < 5000; ++i)
        line += "'" + std::to_string(i) + "', ";
    line += "'''open";
    T::TripleQuoteState state;
    const SourceLine split = T::split_line(line, state);
    ASSERT_EQ(split.literals.size(), T::max_literals_per_line);
    for (int i = 0; i < 4095; ++i)
        ASSERT_EQ(split.literals[static_cast<std::size_t>(i)], "'" + std::to_string(i) + "'");
    EXPECT_EQ(T::join_line(split), line);
    // The scan went on through the tail, so the open triple quote is still seen.
    EXPECT_TRUE(state.inside);
    EXPECT_EQ(state.quote, '\'');
}

// Commas inside brackets do not split, a trailing comma gives a final empty piece, and empty text
// gives one empty piece. Unmatched closing brackets at the front do not stop later top-level
// commas from splitting.
TEST(SourceLineTest, SplitsAtTopLevelCommas) {
    const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
        {"f(a, b), [c, d], e", {"f(a, b)", " [c, d]", " e"}},
        {"a),", {"a)", ""}},
        {"", {""}},
        {"{1: (2, 3)}, x", {"{1: (2, 3)}", " x"}},
        {")), a, b", {"))", " a", " b"}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(T::split_top_level(text), pieces) << text;
}

// A match counts only if it has no identifier character on either side, so x.xrange is replaced
// but myxrange and xrange_2 are not. Each replacement adds one note, three here.
TEST(SourceLineTest, ReplacesWholeWordsOnly) {
    std::string text = "xrange(3) + myxrange(2) + x.xrange + xrange_2 + xrange";
    T::Diagnostics notes;
    EXPECT_TRUE(T::replace_word(text, "xrange", "range", &notes, "xrange -> range"));
    EXPECT_EQ(text, "range(3) + myxrange(2) + x.range + xrange_2 + range");
    EXPECT_EQ(notes.size(), 3u);

    // A null notes pointer is accepted, and false means nothing changed.
    std::string none = "myxrange";
    EXPECT_FALSE(T::replace_word(none, "xrange", "range", nullptr, ""));
    EXPECT_EQ(none, "myxrange");

    // The replacement itself is never searched again.
    std::string grow = "a a";
    EXPECT_TRUE(T::replace_word(grow, "a", "a a", &notes, ""));
    EXPECT_EQ(grow, "a a a a");
    // With an empty message the two replacements add no notes, so the count stays at three.
    EXPECT_EQ(notes.size(), 3u);
}

// Matches are replaced left to right without overlap, and the inserted text is not scanned again:
// "xx" becomes "xxxx", not an endless growth.
TEST(SourceLineTest, ReplacesEveryOccurrenceWithoutOverlap) {
    std::string code = "a <> b <>> c<>d";
    EXPECT_TRUE(T::replace_all(code, "<>", "!="));
    EXPECT_EQ(code, "a != b !=> c!=d");
    std::string grow = "xx";
    EXPECT_TRUE(T::replace_all(grow, "x", "xx"));
    EXPECT_EQ(grow, "xxxx");
    std::string none = "a < > b";
    EXPECT_FALSE(T::replace_all(none, "<>", "!="));
}

// trim_blanks strips spaces and tabs from both ends, while leading_spaces counts only spaces and
// stops at the first tab. The bytes 0xD0 and 0xFF are not identifier characters.
TEST(SourceLineTest, TextHelpers) {
    EXPECT_EQ(T::trim_blanks(" \t a b \t"), "a b");
    EXPECT_EQ(T::trim_blanks(" \t "), "");
    EXPECT_EQ(T::leading_spaces("    x"), 4u);
    EXPECT_EQ(T::leading_spaces("  \tx"), 2u);
    EXPECT_EQ(T::leading_spaces("   "), 3u);
    EXPECT_TRUE(T::is_ident_char('_'));
    EXPECT_TRUE(T::is_ident_char('7'));
    EXPECT_FALSE(T::is_ident_char('.'));
    EXPECT_FALSE(T::is_ident_char(static_cast<char>(0xD0)));
    EXPECT_FALSE(T::is_ident_char(static_cast<char>(0xFF)));
}

}  // namespace
}  // namespace tamrel::test
