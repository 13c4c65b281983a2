#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script_check/python_script_compiler.h"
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
              "    print('x\\\\d', a / _py15_divisor(2), repr(b))\n"
              "    return (a in d) and 0o755\n");
    const Diagnostics expected = {
        "нормализованы '\\' в строковых литералах (invalid escape Py3)",
        "whrandom -> random",
        "tuple-параметры развёрнуты",
        "`x` -> repr(x)",
        "print stmt -> print()",
        "'/' -> '/ _py15_divisor()' (деление Py1.5 по типам операндов)",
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

// Shapes of real Python 1.5 code: what each becomes, and whether the embedded interpreter compiles it.
TEST(TranslationPipelineTest, Python15ShapesBecomePython3ThatCompiles) {
    const struct {
        std::string_view source;
        std::string_view text;
        bool compiles;
    } cases[] = {
        // Statements continued over lines are rewritten whole, the call closed after their last line.
        {"raise ValueError, \\\n      'bad %s' % x\n",
         "raise ValueError(\\\n      'bad %s' % _py15_formatted(x))\n", true},
        {"raise KeyError, (\n    x, 1)\n", "raise KeyError(\n    x, 1)\n", true},
        {"print \"\"\"one\ntwo\"\"\" % x\n", "print(\"\"\"one\ntwo\"\"\" % _py15_formatted(x))\n", true},
        {"f(a, # why\n  b)\nprint x\n", "f(a, # why\n  b)\nprint(x)\n", true},
        {"print 'a', \\\n  b # last\n", "print('a', \\\n  b) # last\n", true},
        // A tuple target is unpacked as the block's first statement.
        {"try:\n    f()\nexcept IOError, (a, b):\n    g(a)\n",
         "try:\n    f()\nexcept IOError as __t0:\n    (a, b) = __t0.args\n    g(a)\n", true},
        {"try: f()\nexcept E, (a, b): g(a)\n",
         "try: f()\nexcept _py15_except(E) as __t0: (a, b) = __t0.args; g(a)\n", true},
        {"try: f()\nexcept E, self.error: pass\n",
         "try: f()\nexcept _py15_except(E) as __t0: self.error = _py15_value(__t0); pass\n", true},
        {"try: f()\nexcept KeyError, self.error: pass\n",
         "try: f()\nexcept KeyError as __t0: self.error = __t0; pass\n", true},
        // What is not a builtin exception class may be a string or a class of no exception base, and what
        // a string exception bound was its value.
        {"try:\n    f()\nexcept Error, v:\n    print v\n",
         "try:\n    f()\nexcept _py15_except(Error) as v:\n    v = _py15_value(v)\n    print(v)\n", true},
        {"try: f()\nexcept \"Oops\": pass\nexcept (Error, KeyError), e: g(e)\n",
         "try: f()\nexcept _py15_except(\"Oops\"): pass\n"
         "except _py15_except((Error, KeyError)) as e: e = _py15_value(e); g(e)\n",
         true},
        {"try: f()\nexcept (KeyError, IndexError): pass\nexcept: pass\n",
         "try: f()\nexcept (KeyError, IndexError): pass\nexcept: pass\n", true},
        {"raise 'Oops', x\nraise GameError\nraise GameError('a')\nraise ValueError('a')\n",
         "raise _py15_raise('Oops', x)\nraise _py15_raise(GameError)\nraise _py15_raise(GameError('a'))\n"
         "raise ValueError('a')\n",
         true},
        // A backslash-newline inside a string keeps the string going.
        {"s = '<pre>\\\n</pre>'\n", "s = '<pre>\\\n</pre>'\n", true},
        // Operands that are not atomic get parentheses.
        {"if d.has_key(a or b): pass\n", "if ((a or b) in d): pass\n", true},
        {"r = apply(lambda x: x, args)\n", "r = (lambda x: x)(*args)\n", true},
        {"t = `a, b`\n", "t = repr((a, b))\n", true},
        // types stays imported while the name is used.
        {"import types\nprint dir(types)\n", "import types\nprint(dir(types))\n", true},
        {"import types\nt = types\n", "import types\nt = types\n", true},
        // Statements after a colon or a semicolon.
        {"if x: print y\n", "if x: print(y)\n", true},
        {"print; print 't'\n", "print(); print('t')\n", true},
        {"if x: pass\nelse: raise E, v\n", "if x: pass\nelse: raise _py15_raise(E, v)\n", true},
        // exec and print as Python 1.5 meant them.
        {"exec \"x = 1\"\n", "exec(\"x = 1\")\n", true},
        {"exec code in d\n", "exec(code, d)\n", true},
        {"exec code in g, l\n", "exec(code, g, l)\n", true},
        {"print x,\n", "print(x, end=' ')\n", true},
        {"print >>f, x\n", "print(x, file=f)\n", true},
        {"print (a, b)\n", "print((a, b))\n", true},
        {"raise E, v, tb\n", "raise _py15_raise(E, v).with_traceback(tb)\n", true},
        {"raise IOError, v, tb\n", "raise IOError(v).with_traceback(tb)\n", true},
        // The text is UTF-8 now, whatever the coding comment said.
        {"# -*- coding: cp1251 -*-\nx = 1\n", "# -*- coding: utf-8 -*-\nx = 1\n", true},
        {"#!/usr/bin/python\n# vim: set fileencoding=latin-1 :\n",
         "#!/usr/bin/python\n# vim: set fileencoding=utf-8 :\n", true},
        // Names that Python 3 reserves.
        {"def h(as, with=1):\n    return as + with\n", "def h(as_, with_=1):\n    return as_ + with_\n",
         true},
        {"x = obj.with\nf(as=1)\n", "x = obj.with_\nf(as_=1)\n", true},
        {"True = 1\nwhile True: pass\n", "True_ = True\nTrue_ = 1\nwhile True_: pass\n", true},
        {"def f():\n    None = 0\n    return None\nx = None\n",
         "None_ = None\ndef f():\n    None_ = 0\n    return None_\nx = None_\n", true},
        {"__debug__ = 0\n", "__debug___ = __debug__\n__debug___ = 0\n", true},
        {"import a as b\nwith = 1\n", "import a as b\nwith_ = 1\n", true},
        // Old Macintosh line ends.
        {"a = 1\rprint a\r", "a = 1\nprint(a)\n", true},
        // Tuple parameters of lambdas, and of a def written over two lines.
        {"f = lambda (k, v): v\n", "f = lambda __t0: (lambda k, v: v)(*__t0)\n", true},
        {"f = lambda x, (a, (b, c)): a + b, 2\n",
         "f = lambda x, __t0: (lambda a, __t1: (lambda b, c: a + b)(*__t1))(*__t0), 2\n", true},
        {"def f(self,\n      (a, b)):\n    pass\n",
         "def f(self, \n      __t0):\n    (a, b) = __t0\n    pass\n", true},
        // Escapes Python 3 reads differently, in any literal.
        {"p = \"\"\"C:\\users\\new\"\"\"\n", "p = \"\"\"C:\\\\users\\new\"\"\"\n", true},
        {"c = '\\x' + '\\x7' + '\\x4142'\n", "c = '\\\\x' + '\\x07' + '\\x42'\n", true},
        {"s = \"\"\"a \\\"\"\" b\"\"\"\n", "s = \"\"\"a \\\"\"\" b\"\"\"\n", true},
        {"s = ur'\\d'\n", "s = r'\\d'\n", true},
        // Escapes of bytes past ASCII stood for Windows-1251 characters.
        {"s = '\\xc8\\310' + \"\\x41\\101\\x98\" + r'\\xc8'\n",
         "s = '\\u0418\\u0418' + \"\\x41\\101\\x98\" + r'\\xc8'\n", true},
        {"s = '\\777\\0\\400'\nt = '''\\xff'''\n", "s = '\\u044f\\0\\x00'\nt = '''\\u044f'''\n", true},
        // A global statement after a use of its name moves to the top of its function, below a docstring.
        {"def f():\n    \"doc\"\n    print x\n    global x\n    x = 1\n",
         "def f():\n    \"doc\"\n    global x\n    print(x)\n    x = 1\n", true},
        {"def f(a):\n    if a: x = 1\n    if x:\n        global x, y\n",
         "def f(a):\n    global x, y\n    if a: x = 1\n    if x:\n        pass\n", true},
        {"def f(): x = 1; global x\nx = 2\nglobal x\n", "def f(): global x; x = 1; pass\nx = 2\n", true},
        {"def f():\n    global x\n    x = 1\n", "def f():\n    global x\n    x = 1\n", true},
        // Python 1.5's lists, order and division, decided when the script runs.
        {"for k in d.keys(): del d[k]\n", "for k in _py15_list(d.keys()): del d[k]\n", true},
        {"l.sort(lambda a, b: cmp(b, a))\n", "_py15_sort(l, lambda a, b: cmp(b, a))\n", true},
        {"if 0 <= x < w / 2: print x / 2.0\n",
         "if 0 <= _py15_compared(x) < _py15_compared(w / _py15_divisor(2)): print(x / 2.0)\n", true},
        {"print sys.maxint, sys.exc_type\n", "print(2147483647, _py15_exc_info()[0])\n", true},
        // A string's % shows floats and truth as Python 1.5 did; a % with a number on either side is a
        // remainder.
        {"s = '%s/%d' % (a, b) + 'x' % c.d[1] ** 2 % e\nn = a % 2\nt = fmt % (x, y)\n",
         "s = '%s/%d' % _py15_formatted((a, b)) + 'x' % _py15_formatted(c.d[1] ** 2) % e\nn = a % 2\n"
         "t = fmt % _py15_percent((x, y))\n",
         true},
        // Leading tabs inside a literal are the string's own.
        {"s = '''a\n\tb'''\n", "s = '''a\n\tb'''\n", true},
        // Already wrong in Python 1.5: still wrong, and the check says so.
        {"def f(:\n    pass\n", "def f(:\n    pass\n", false},
    };
    PythonScriptCompiler compiler;
    for (const auto& c : cases) {
        const T::TranslationResult result = translate(c.source);
        EXPECT_EQ(result.text, c.text) << c.source;
        const T::Compiler::Outcome outcome = compiler.compile(result.text, "case.py");
        ASSERT_NE(outcome.verdict, T::Compiler::Verdict::unavailable) << outcome.message;
        EXPECT_EQ(outcome.verdict == T::Compiler::Verdict::compiled, c.compiles)
            << c.source << "\n"
            << outcome.message << " at " << outcome.line << ":" << outcome.column;
    }
}

TEST(TranslationPipelineTest, MixedEncodingsGetOneWarning) {
    // "да" in UTF-8 twice and "нет" in Windows-1251: read as Windows-1251, with one warning.
    const std::string_view mixed = "a = '\xD0\xB4\xD0\xB0'\nb = '\xED\xE5\xF2'\nc = '\xD0\xB4\xD0\xB0'\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(mixed.data());
    const T::TranslationResult result = T::translate_source(bytes, mixed.size());
    EXPECT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.text, T::rewrite(T::decode_cp1251(bytes, mixed.size())).text);
    // Plain Windows-1251 (a letter before a sign that UTF-8 would pair too), ASCII and UTF-8: no warning.
    for (std::string_view clean :
         {std::string_view("b = '\xED\xE5\xF2 \xD1\xBB'\n"), std::string_view("x = 1\n"),
          std::string_view("s = '\xD0\xB4\xD0\xB0'\n")}) {
        const T::TranslationResult plain =
            T::translate_source(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
        EXPECT_TRUE(plain.warnings.empty()) << clean;
    }
}

}  // namespace
}  // namespace tamrel::test
