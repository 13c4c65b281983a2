#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "translator_test_util.h"

namespace tamrel::test {
namespace {

using T = ScriptTranslator;

std::string decode(std::string_view bytes) {
    return T::decode_source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string translate_bytes(std::string_view bytes) {
    const T::TranslationResult result =
        T::translate_source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.error.empty());
    return result.text;
}

TEST(TranslationPipelineTest, DecodesBomUtf8AndWindows1251) {
    // Behind a byte-order mark the bytes are taken as they are, even when they are no UTF-8.
    EXPECT_EQ(decode("\xEF\xBB\xBFx = '\xEF'"), "x = '\xEF'");
    EXPECT_EQ(decode("\xEF\xBB"), "\xD0\xBF\xC2\xBB");  // two bytes: no mark, no UTF-8
    EXPECT_EQ(decode(""), "");
    const std::string_view utf8 = "s = '\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82' # \xF0\x9F\x98\x80";
    EXPECT_EQ(decode(utf8), utf8);
    // "Привет" in Windows-1251.
    EXPECT_EQ(decode("s = '\xCF\xF0\xE8\xE2\xE5\xF2'"),
              "s = '\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82'");
    // One stray byte sends the whole file through Windows-1251, the valid UTF-8 pairs included.
    EXPECT_EQ(decode("\xD1\x91\xFF"), "\xD0\xA1\xE2\x80\x98\xD1\x8F");
    // Truncated sequence at the end, and a lone continuation byte.
    EXPECT_EQ(decode("a\xD0"), "a\xD0\xA0");
    EXPECT_EQ(decode("\x80"), "\xD0\x82");
}

TEST(TranslationPipelineTest, Windows1251TableCornerEntries) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0x80, "\xD0\x82"},      // Ђ
        {0x88, "\xE2\x82\xAC"},  // €
        {0x97, "\xE2\x80\x94"},  // —
        {0x98, "\xEF\xBF\xBD"},  // undefined: replacement character
        {0xA0, "\xC2\xA0"},      // no-break space
        {0xA8, "\xD0\x81"},      // Ё
        {0xB8, "\xD1\x91"},      // ё
        {0xB9, "\xE2\x84\x96"},  // №
        {0xBF, "\xD1\x97"},      // ї
        {0xC0, "\xD0\x90"},      // А
        {0xDF, "\xD0\xAF"},      // Я
        {0xE0, "\xD0\xB0"},      // а
        {0xFF, "\xD1\x8F"},      // я
        {0x41, "A"},
    };
    for (const auto& [byte, utf8] : cases)
        EXPECT_EQ(T::decode_cp1251(&byte, 1), utf8) << int(byte);
}

TEST(TranslationPipelineTest, LineEndsAndIndentation) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a = 1\r\nb = 2\r\n", "a = 1\nb = 2\n"},
        {"a = 1\nb = 2", "a = 1\nb = 2\n"},
        {"", "\n"},
        {"\n", "\n"},
        {"a = 1\rb = 2\r", "a = 1\nb = 2\n"},  // old Macintosh line ends
        {"a = 1\r\r\n", "a = 1\n\n"},
        {"if x:\n\ty = 1\n", "if x:\n        y = 1\n"},
        {"x = '\xFF'\n", "x = '?'\n"},  // only reachable behind a byte-order mark
    };
    for (const auto& [source, text] : cases)
        EXPECT_EQ(translate(source).text, text) << source;
    EXPECT_EQ(translate_bytes("\xEF\xBB\xBFx = 1\r\n"), "x = 1\n");
}

TEST(TranslationPipelineTest, NormalizesBackslashesOfPlainLiterals) {
    const struct {
        std::string_view literal;
        bool raw;
        std::string_view normalized;
    } cases[] = {
        {R"('a\d')", false, R"('a\\d')"},
        {R"('\n\t\x41\012\\\'\"\a\b\f\r\v')", false, R"('\n\t\x41\012\\\'\"\a\b\f\r\v')"},
        {R"("C:\data\rooms\new")", false, R"("C:\\data\rooms\new")"},
        {R"('\u0041 \ ')", false, R"('\\u0041 \\ ')"},
        {"'\\\xD0\x9F'", false, "'\\\\\xD0\x9F'"},
        {R"('\\d')", false, R"('\\d')"},
        {R"('\d')", true, R"('\d')"},
        {R"('''\d''')", false, R"('''\d''')"},
        {R"("""\d)", false, R"("""\d)"},
        {R"(tail of a doc \d""")", false, R"(tail of a doc \d""")"},
        {R"('abc\)", false, R"('abc\)"},
        {R"('\8\9')", false, R"('\\8\\9')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(T::normalize_escapes(c.literal, c.raw), c.normalized) << c.literal;
}

TEST(TranslationPipelineTest, BackslashNoteComesOnceAndRawLiteralsStay) {
    const T::TranslationResult result =
        translate("print 'a\\d'\nx = r'\\d' + R\"\\w\" + '\\q'\ny = a or'\\d'\nz = '''\\d'''\n");
    EXPECT_EQ(result.text,
              "print('a\\\\d')\nx = r'\\d' + R\"\\w\" + '\\\\q'\ny = a or'\\\\d'\nz = '''\\d'''\n");
    ASSERT_FALSE(result.diagnostics.empty());
    EXPECT_EQ(result.diagnostics[0], "нормализованы '\\' в строковых литералах (invalid escape Py3)");
    EXPECT_EQ(std::count(result.diagnostics.begin(), result.diagnostics.end(), result.diagnostics[0]), 1);
}

TEST(TranslationPipelineTest, RemovesSysPathLinesAndRenamesModules) {
    const T::TranslationResult result = translate(
        "import sys, whrandom\n"
        "    sys.path.insert(0, 'lib') # with its comment\n"
        "x = 1; sys.path.append('a')\n"
        "sys.path.append('b'); y = 2\n"
        "n = whrandom.choice(xrange(3)) + mywhrandom.x + xrange_x\n"
        "if a <> b: s = '<>'\n");
    EXPECT_EQ(result.text,
              "import sys, random\n"
              "x = 1; sys.path.append('a')\n"
              "n = random.choice(range(3)) + mywhrandom.x + xrange_x\n"
              "if a != b: s = '<>'\n");
    const Diagnostics expected = {"whrandom -> random", "удалён sys.path.append/insert",
                                  "удалён sys.path.append/insert", "whrandom -> random", "xrange -> range"};
    EXPECT_EQ(result.diagnostics, expected);
}

TEST(TranslationPipelineTest, NotesFollowThePassOrder) {
    const T::TranslationResult result = translate(
        "import whrandom\n"
        "def f((a, b)):\n"
        "    print 'x\\d', a / 2, `b`\n"
        "    return d.has_key(a) and 0755\n");
    EXPECT_EQ(result.text,
              "import random\n"
              "def f(__t0):\n"
              "    (a, b) = __t0\n"
              "    print('x\\\\d', a // 2, repr(b))\n"
              "    return (a in d) and 0o755\n");
    const Diagnostics expected = {
        "нормализованы '\\' в строковых литералах (invalid escape Py3)",
        "whrandom -> random",
        "tuple-параметры развёрнуты",
        "`x` -> repr(x)",
        "print stmt -> print()",
        "'/' -> '//' (целочисленное деление Py1.5)",
        "has_key -> in",
        "восьмеричный литерал '0755' -> '0o755' (ведущий ноль — octal Python 1.5, значение сохранено)",
    };
    EXPECT_EQ(result.diagnostics, expected);
}

// A removed statement that was the only one of its block leaves `pass` behind, so the module compiles.
TEST(TranslationPipelineTest, EmptiedBlockKeepsPass) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"if x:\n    import types\ny = 1\n", "if x:\n    pass\ny = 1\n"},
        {"def f():\n    sys.path.append('a')  # set-up\n\n# end\n", "def f():\n    pass\n\n# end\n"},
        {"if x:\n    sys.path.append('a')\n    import types\nelse:\n    y = 1\n",
         "if x:\n    pass\nelse:\n    y = 1\n"},
        {"class A:\n    def f(self):\n        import types\n    def g(self):\n        pass\n",
         "class A:\n    def f(self):\n        pass\n    def g(self):\n        pass\n"},
        // Other statements remain: plain removal.
        {"if x:\n    import types\n    y = 1\n", "if x:\n    y = 1\n"},
        {"if x:\n    y = 1\n    import types\nz = 2\n", "if x:\n    y = 1\nz = 2\n"},
        {"import types\nx = 1\n", "x = 1\n"},
        {"def f():\n    import types\n", "def f():\n    pass\n"},
        // A literal-only line merged away from its block.
        {"def f():\n    \"a\"\n\"b\"\n", "def f():\n    pass\n\"ab\"\n"},
    };
    for (const auto& [source, text] : cases) {
        const T::TranslationResult result = translate(source);
        EXPECT_EQ(result.text, text) << source;
    }
    const T::TranslationResult noted = translate("if x:\n    import types\n");
    EXPECT_EQ(noted.diagnostics, Diagnostics{"пустой блок дополнен 'pass'"});
}

TEST(TranslationPipelineTest, IsSysPathLineLooksAtTheStartOnly) {
    EXPECT_TRUE(T::is_sys_path_line(split_one("sys.path.append('x')")));
    EXPECT_TRUE(T::is_sys_path_line(split_one("\tsys.path.insert(0, x)")));
    EXPECT_FALSE(T::is_sys_path_line(split_one("x = 1; sys.path.append('a')")));
    EXPECT_FALSE(T::is_sys_path_line(split_one("sys.path = []")));
    EXPECT_FALSE(T::is_sys_path_line(split_one("# sys.path.append('a')")));
}

}  // namespace
}  // namespace tamrel::test
