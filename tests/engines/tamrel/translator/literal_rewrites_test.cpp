/*
 * Tests three of ScriptTranslator's line rewrites: rewrite_octal_literals, join_adjacent_literals
 * and merge_literal_lines. The first two are run through expect_cases. Each row there gives an
 * input line, the line expected after the rewrite, and the notes expected, in order. The note
 * texts are built by the helpers below, so a change of wording shows in one place. The tests of
 * single lines and of whole texts use split_text to make SourceLine values and join_text to turn
 * them back into text.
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

// Builds the exact note expected for a rewritten octal token: the token as written, the digits
// after the new "0o", and the long-suffix clause only when suffix is true; e.g. ("0777L", "777",
// true) quotes '0777L' -> '0o777'.
std::string octal_note(std::string_view token, std::string_view digits, bool suffix) {
    return "восьмеричный литерал '" + std::string(token) + "' -> '0o" + std::string(digits) +
           "' (ведущий ноль — octal Python 1.5, " + (suffix ? "'L'-суффикс убран, " : "") +
           "значение сохранено)";
}

// Note for a zero-led token holding an 8 or a 9; such a token is left as written, with or without
// an 'L', as the rows for "089" and "089L" show.
std::string bad_octal_note(std::string_view token) {
    return "литерал '" + std::string(token) +
           "' с ведущим нулём содержит недопустимую восьмеричную цифру (8/9) — был синтаксической ошибкой "
           "уже в "
           "Python 1.5, транслятор не трогает (нужна ручная правка)";
}

// Note for a long suffix dropped from a token that is not rewritten as octal, quoting it before
// and after; e.g. ("0x1FL", "0x1F").
std::string long_note(std::string_view token, std::string_view digits) {
    return "'L'-суффикс убран: '" + std::string(token) + "' -> '" + std::string(digits) + "'";
}

// The minus sign is not part of the token ("-0123" quotes "0123"), and each token on a line gives
// its own note, in order. Zero-led floats, exponents and imaginary numbers are left alone, and so
// is anything inside a string or a comment.
TEST(LiteralRewritesTest, OctalLiterals) {
    expect_cases(
        T::rewrite_octal_literals,
        {
            {"x = 0755", "x = 0o755", {octal_note("0755", "755", false)}},
            {"m = 0777L", "m = 0o777", {octal_note("0777L", "777", true)}},
            {"m = 0777l", "m = 0o777", {octal_note("0777l", "777", true)}},
            {"y = 089", "y = 089", {bad_octal_note("089")}},
            {"y = 089L", "y = 089L", {bad_octal_note("089L")}},
            {"z = 00", "z = 0o0", {octal_note("00", "0", false)}},
            {"n = -0123", "n = -0o123", {octal_note("0123", "123", false)}},
            {"a = 01, 02", "a = 0o1, 0o2", {octal_note("01", "1", false), octal_note("02", "2", false)}},
            {"f(0777/8)", "f(0o777/8)", {octal_note("0777", "777", false)}},
            {"s = '0755' # 0755", "s = '0755' # 0755", {}},
            // Not octal tokens at all.
            {"v = 0 + 10 + 0x1F + 1.0123 + obj.0123 + a0123",
             "v = 0 + 10 + 0x1F + 1.0123 + obj.0123 + a0123",
             {}},
            {"w = 01.5 + 07e5 + 012j + 0e5", "w = 01.5 + 07e5 + 012j + 0e5", {}},
        });
}

// Python 3 has no long suffix, so decimal and hexadecimal longs lose theirs too (their value is the
// same); a zero after an exponent's sign belongs to a float and is no octal literal.
TEST(LiteralRewritesTest, LongSuffixAndExponents) {
    // "1e-05" keeps its zero because it follows a number's exponent. In "e-05" and "x1e-05" the
    // 'e' ends a name, so "05" stands alone and is rewritten. An 'L' after a float, after a bare
    // "0x" or followed by a letter is kept, with no note.
    expect_cases(T::rewrite_octal_literals,
                 {
                     {"a = 123L", "a = 123", {long_note("123L", "123")}},
                     {"b = 0L + 0x1FL + 0XffL",
                      "b = 0 + 0x1F + 0Xff",
                      {long_note("0L", "0"), long_note("0x1FL", "0x1F"), long_note("0XffL", "0Xff")}},
                     {"c = 1e-05 + 2.5E+07 + .5e-01", "c = 1e-05 + 2.5E+07 + .5e-01", {}},
                     {"d = e-05", "d = e-0o5", {octal_note("05", "5", false)}},
                     {"e = x1e-05", "e = x1e-0o5", {octal_note("05", "5", false)}},
                     {"f = 1.5L + 0xL + 12Lx", "f = 1.5L + 0xL + 12Lx", {}},
                 });
}

// Joined literals take the first literal's quote character, and that quote is escaped where it
// appears in the second ("b'c" becomes b\'c inside single quotes). A run of several joins gives
// one note ('a' 'b' 'c'). Raw and triple-quoted literals, and literals separated by a comma, are
// not joined and give no note.
TEST(LiteralRewritesTest, JoinsAdjacentLiterals) {
    // One fixed text for every join, whatever the literals hold.
    const std::string joined = "неявная конкатенация \"a\" \"b\" -> \"ab\"";
    // Given when the first literal ends in an octal escape of fewer than three digits and the
    // second starts with a digit: '\1' '2' would read as '\12'. '\123' '4' is joined because the
    // escape already has three digits, and '\1' 'a' because 'a' is no octal digit.
    const std::string refused = "соседние литералы не склеены: octal-escape на стыке (ручной аудит)";
    expect_cases(T::join_adjacent_literals,
                 {
                     {"x = 'ab' 'cd'", "x = 'abcd'", {joined}},
                     {"x = 'a' \t'b'  'c' + 'd'", "x = 'abc' + 'd'", {joined}},
                     {R"(x = 'a' "b'c\"d")", R"(x = 'ab\'c\"d')", {joined}},
                     {R"(x = "a" 'b"c\'d')", R"(x = "ab\"c\'d")", {joined}},
                     {R"(x = '\1' '2')", R"(x = '\1' '2')", {refused}},
                     {R"(x = '\\1' '2')", R"(x = '\\12')", {joined}},
                     {R"(x = '\12' '3')", R"(x = '\12' '3')", {refused}},
                     {R"(x = '\123' '4')", R"(x = '\1234')", {joined}},
                     {R"(x = '12' '3')", R"(x = '123')", {joined}},
                     {R"(x = '\1' 'a')", R"(x = '\1a')", {joined}},
                     {R"(x = r'\d' 'e')", R"(x = r'\d' 'e')", {}},
                     {R"(x = 'e' r'\d')", R"(x = 'e' r'\d')", {}},
                     {R"(x = '''a''' 'b')", R"(x = '''a''' 'b')", {}},
                     {"x = 'a', 'b'", "x = 'a', 'b'", {}},
                     {"x = '' \"\"", "x = ''", {joined}},
                     {R"(x = '\1' '2' 'a' 'b')", R"(x = '\1' '2ab')", {refused, joined}},
                 });
}

TEST(LiteralRewritesTest, TailOfTripleQuotedLiteralIsNeverJoined) {
    std::vector<SourceLine> lines = split_text("x = \"\"\"text\n\"\"\" \"more\"");
    Diagnostics notes;
    T::join_adjacent_literals(lines[1], notes);
    EXPECT_EQ(join_text(lines), "x = \"\"\"text\n\"\"\" \"more\"\n");
    EXPECT_TRUE(notes.empty());
}

// Lines that hold only string literals of one quote style are merged into the first line of the
// next code line that starts with a literal of that same style. Blank and comment-only lines
// between them are kept and move up, ahead of the merged line. A literal followed by a comment, a
// change of quote style, a next line that starts with other code, a literal that is last, and
// triple-quoted literals, including the bare closing quotes of one, stop the merge.
TEST(LiteralRewritesTest, MergesLiteralOnlyLinesIntoTheNextCodeLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"    \"first \"\n\n    \"second\" % x", "\n    \"first second\" % x\n"},
        {"\"a\"\n# note\n\"b\"\n\"c\" + d", "# note\n\"abc\" + d\n"},
        {"\"a\" # kept\n\"b\"", "\"a\" # kept\n\"b\"\n"},
        {"'a'\n\"b\"", "'a'\n\"b\"\n"},
        {"\"a\"\n'b'", "\"a\"\n'b'\n"},
        {"\"a\"\nx = \"b\"", "\"a\"\nx = \"b\"\n"},
        {"\"a\" + b\n\"c\"", "\"a\" + b\n\"c\"\n"},
        {"\"a\"", "\"a\"\n"},
        {"\"\"\"doc\"\"\"\n\"b\"", "\"\"\"doc\"\"\"\n\"b\"\n"},
        // The closing quotes of a triple-quoted literal look like a complete literal but are not one.
        {"x = \"\"\"doc\n\"\"\"\n\"b\"", "x = \"\"\"doc\n\"\"\"\n\"b\"\n"},
    };
    // Each expected text ends with a line feed, because join_text writes one after every line.
    for (const auto& [source, expected] : cases) {
        std::vector<SourceLine> lines = split_text(source);
        T::merge_literal_lines(lines);
        EXPECT_EQ(join_text(lines), expected) << source;
    }
}

}  // namespace
}  // namespace tamrel::test
