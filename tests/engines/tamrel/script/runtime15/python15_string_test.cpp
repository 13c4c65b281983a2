#include "engines/tamrel/script/runtime15/python15_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"

namespace tamrel::script {
namespace {

namespace fs = std::filesystem;
using velkoran::test::ScriptEncoding;
using velkoran::test::ScriptFolderWriter;
using velkoran::test::TempDir;

// One call as a Python 1.5 script writes it, and the repr of what it returned as Python 1.5 wrote it (control
// characters in octal, truth as 1), or the error it raised.
struct Call {
    const char* call;
    const char* expected;
};

const Call kCalls[] = {
    // Case: ASCII only, as in the C locale; the games' Cyrillic stays as it is.
    {R"(string.upper("abc Жук"))", R"('ABC Жук')"},
    {R"(string.lower("ABC ЖУК"))", R"('abc ЖУК')"},
    {R"(string.swapcase("aBc"))", R"('AbC')"},
    {R"(string.capitalize("hELLO wORLD"))", R"('Hello world')"},
    {R"(string.capitalize(""))", R"('')"},
    {R"(string.capwords("  hello   wORLD "))", R"('Hello World')"},
    {R"(string.capwords("a-bc", "-"))", R"('A-Bc')"},
    // Splitting: runs of ASCII whitespace without a separator, maxsplit 0 means no limit.
    {R"(string.split(" a  b\tc\n"))", R"(['a', 'b', 'c'])"},
    {R"(string.split("a\034b c"))", R"(['a\034b', 'c'])"},
    {R"(string.split(""))", R"([])"},
    {R"(string.split("a b  c  ", None, 1))", R"(['a', 'b  c  '])"},
    {R"(string.split("a   ", None, 1))", R"(['a'])"},
    {R"(string.split("a,b,,c", ","))", R"(['a', 'b', '', 'c'])"},
    {R"(string.split("a,b,c", ",", 0))", R"(['a', 'b', 'c'])"},
    {R"(string.split("a,b,c", ",", 1))", R"(['a', 'b,c'])"},
    {R"(string.splitfields("a::b", "::"))", R"(['a', 'b'])"},
    {R"(string.splitfields(" a b "))", R"(['a', 'b'])"},
    {R"(string.split("a", ""))", "ValueError: empty separator"},
    {R"(string.split(None))", "TypeError"},
    // Joining: a space by default, any sequence of strings.
    {R"(string.join(["a", "b", "c"]))", R"('a b c')"},
    {R"(string.join(("a", "b"), ""))", R"('ab')"},
    {R"(string.joinfields(["a", "b"], ", "))", R"('a, b')"},
    {R"(string.join(string.split("x--y--", "--"), "--"))", R"('x--y--')"},
    {R"(string.join(["a", 1]))", "TypeError"},
    // Stripping: ASCII whitespace only.
    {R"(string.strip(" \t x y \r\n\013\014"))", R"('x y')"},
    {R"(string.lstrip("  x "))", R"('x ')"},
    {R"(string.rstrip("  x "))", R"('  x')"},
    {R"(string.strip("\034x\034"))", R"('\034x\034')"},
    // Searching, with start and end as slices take them.
    {R"(string.find("abcabc", "c"))", "2"},
    {R"(string.find("abcabc", "c", 3))", "5"},
    {R"(string.find("abcabc", "c", 3, 5))", "-1"},
    {R"(string.find("abcabc", "b", -3))", "4"},
    {R"(string.rfind("abcabc", "b"))", "4"},
    {R"(string.rfind("abcabc", "b", 0, 4))", "1"},
    {R"(string.index("abc", "c"))", "2"},
    {R"(string.index("abc", "d"))", "ValueError: substring not found in string.index"},
    {R"(string.rindex("abcabc", "a"))", "3"},
    {R"(string.rindex("abc", "d", 1))", "ValueError: substring not found in string.rindex"},
    {R"(string.count("abcabc", "bc"))", "2"},
    {R"(string.count("abcabc", "b", 2))", "1"},
    {R"(string.count("abc", ""))", "4"},
    // Replacing: maxsplit 0 replaces all, an empty pattern is refused.
    {R"(string.replace("a.b.c", ".", "/"))", R"('a/b/c')"},
    {R"(string.replace("a.b.c", ".", "/", 1))", R"('a/b.c')"},
    {R"(string.replace("aaa", "a", "b", 0))", R"('bbb')"},
    {R"(string.replace("abc", "", "x"))", "ValueError: empty pattern string"},
    // Numbers: whitespace around and one sign; nothing Python 3 adds (underscores, inf).
    {R"(string.atoi("42"))", "42"},
    {R"(string.atoi("  -17 \t"))", "-17"},
    {R"(string.atoi("+5"))", "5"},
    {R"(string.atoi("ff", 16))", "255"},
    {R"(string.atoi("-0XfF", 16))", "-255"},
    {R"(string.atoi("0x1F", 0))", "31"},
    {R"(string.atoi("017", 0))", "15"},
    {R"(string.atoi("0", 0))", "0"},
    {R"(string.atoi("z", 36))", "35"},
    {R"(string.atoi(""))", "ValueError: empty string for atoi()"},
    {R"(string.atoi(" \t"))", "ValueError: empty string for atoi()"},
    {R"(string.atoi("12abc"))", "ValueError: invalid literal for atoi(): 12abc"},
    {R"(string.atoi("1 2"))", "ValueError: invalid literal for atoi(): 1 2"},
    {R"(string.atoi("1_000"))", "ValueError: invalid literal for atoi(): 1_000"},
    {R"(string.atoi("-"))", "ValueError: invalid literal for atoi(): -"},
    {R"(string.atoi("08", 0))", "ValueError: invalid literal for atoi(): 08"},
    {R"(string.atoi("0x", 16))", "ValueError: invalid literal for atoi(): 0x"},
    {R"(string.atoi("12", 1))", "ValueError: invalid base for atoi()"},
    {R"(string.atoi(12))", "TypeError"},
    {R"(string.atol("123456789012345678901234567890"))", "123456789012345678901234567890"},
    {R"(string.atol("12L", 0))", "12"},
    {R"(string.atol("12L"))", "ValueError: invalid literal for atol(): 12L"},
    {R"(string.atof(" 1.5 "))", "1.5"},
    {R"(string.atof("-2"))", "-2.0"},
    {R"(string.atof(".5e1"))", "5.0"},
    {R"(string.atof("1e"))", "ValueError: invalid literal for atof(): 1e"},
    {R"(string.atof("inf"))", "ValueError: invalid literal for atof(): inf"},
    {R"(string.atof(""))", "ValueError: empty string for atof()"},
    {R"((string.atoi_error, string.atof_error, string.atol_error, string.index_error) == (ValueError,) * 4)",
     "1"},
    // Padding and tabs.
    {R"(string.zfill("42", 5))", R"('00042')"},
    {R"(string.zfill("-42", 5))", R"('-0042')"},
    {R"(string.zfill(7, 3))", R"('007')"},
    {R"(string.zfill("12345", 3))", R"('12345')"},
    {R"(string.ljust("ab", 4))", R"('ab  ')"},
    {R"(string.rjust("ab", 4))", R"('  ab')"},
    {R"(string.center("ab", 5))", R"('  ab ')"},
    {R"(string.center("abc", 6))", R"(' abc  ')"},
    {R"(string.expandtabs("a\tbc\tx"))", R"('a       bc      x')"},
    {R"(string.expandtabs("x\n\ty", 4))", R"('x\012    y')"},
    {R"(string.expandtabs("x\r\ty", 4))", R"('x\015  y')"},
    // Translation tables: 256 characters, one for each byte of the games' text.
    {R"(string.translate("hello", string.maketrans("el", "ip")))", R"('hippo')"},
    {R"(string.translate("hello world", string.maketrans("", ""), "lo"))", R"('he wrd')"},
    {R"(string.translate("кот", string.maketrans("ко", "KO")))", R"('KOт')"},
    {R"(len(string.maketrans("", "")))", "256"},
    {R"(string.maketrans("ab", "a"))", "ValueError: maketrans arguments must have same length"},
    {R"(string.translate("x", "abc"))", "ValueError: translation table must be 256 characters long"},
    // Constants: the ASCII sets.
    {R"(string.letters)", R"('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ')"},
    {R"(string.lowercase + string.uppercase == string.letters)", "1"},
    {R"(string.digits + string.octdigits)", R"('012345678901234567')"},
    {R"(string.hexdigits)", R"('0123456789abcdefABCDEF')"},
    {R"(string.whitespace)", R"(' \011\012\015\013\014')"},
    {R"(string.punctuation)", R"('!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~')"},
    {R"(string.printable == string.digits + string.letters + string.punctuation + string.whitespace)", "1"},
    // Python 3's part stays.
    {R"(string.Template("$a!").substitute(a=1))", R"('1!')"},
};

// Python 1.5 text of a game whose init.py runs every call of the table into `Results`. The errors are
// caught as the games caught them, by the string module's own exception names.
std::string calls_script() {
    std::string text =
        "import string\n"
        "\n"
        "def Try(call):\n"
        "\ttry:\n"
        "\t\treturn `call()`\n"
        "\texcept string.atoi_error, e:\n"
        "\t\treturn \"ValueError: \" + str(e)\n"
        "\texcept TypeError:\n"
        "\t\treturn \"TypeError\"\n"
        "\n"
        "Results = []\n";
    for (const Call& c : kCalls)
        text += std::string("Results.append(Try(lambda: ") + c.call + "))\n";
    return text;
}

// Each game's scripts run in a script process of their own, as the engine runs them.
class Python15StringTest : public ::testing::Test {
  protected:
    // Translates the game's scripts (each output compile-checked) and starts the host on them.
    void start(const ScriptFolderWriter& game) {
        PythonScriptCompiler compiler;
        const ScriptTranslator::SyncReport report =
            ScriptTranslator::sync(game.game_dir(), {}, false, &compiler);
        ASSERT_TRUE(report.ok) << report.error;
        ASSERT_EQ(report.failed, 0);
        ASSERT_TRUE(host_.init((game.game_dir() / "ScriptsPy3").string(), false));
    }

    std::string attribute(const std::string& module, const std::string& name) {
        std::string error;
        const std::string text = velkoran::test::script_text(host_, module, name, &error);
        return error.empty() ? text : "<absent>";
    }

    TempDir dir_{"velkoran-string15"};
    PythonScriptHost host_;
};

TEST_F(Python15StringTest, TranslatedScriptsCallPython15StringFunctions) {
    const ScriptFolderWriter game(dir_.path() / "game");
    game.write_init(calls_script(), ScriptEncoding::cp1251);
    game.write_module("words.py",
                      "from string import *\n"
                      "Words = split(upper(\"a b\"))\n"
                      "Letters = len(letters) + len(whitespace)\n");
    ASSERT_NO_FATAL_FAILURE(start(game));
    ASSERT_TRUE(host_.load_module("init"));

    ASSERT_EQ(attribute("init", "len(Results)"), std::to_string(std::size(kCalls)));
    for (std::size_t i = 0; i < std::size(kCalls); ++i) {
        const std::string item = "Results[" + std::to_string(i) + "]";
        EXPECT_TRUE(velkoran::test::script_holds(host_, "init", "type(" + item + ") is type('')"))
            << kCalls[i].call;
        EXPECT_EQ(attribute("init", item), kCalls[i].expected) << kCalls[i].call;
    }

    ASSERT_TRUE(host_.load_module("words"));
    EXPECT_EQ(attribute("words", "Words"), "['A', 'B']");
    EXPECT_EQ(attribute("words", "Letters"), "58");
    // Nothing of the game: the module is the process's own.
    EXPECT_EQ(host_.loaded_modules(), (std::vector<std::string>{"init", "words"}));
}

// Each game gets the string module anew: what a game changed in it, the next game does not see, and a
// game with a string module of its own gets that one, before and after games without.
TEST_F(Python15StringTest, EveryGameStartGetsAPristineStringModuleUnlessTheGameHasItsOwn) {
    const char* const kChanging =
        "import string\n"
        "Seen = (len(string.letters), string.upper(\"ab\"), hasattr(string, \"Extra\"))\n"
        "string.letters = \"\"\n"
        "string.upper = None\n"
        "string.Extra = 1\n";
    const ScriptFolderWriter plain(dir_.path() / "plain");
    plain.write_init(kChanging);
    const ScriptFolderWriter own(dir_.path() / "own");
    own.write_init(kChanging);
    own.write_module("string.py",
                     "letters = \"abc\"\n"
                     "def upper(s):\n"
                     "\treturn \"the game's \" + s\n");
    own.write_module("other.py", "import string\nSame = string.upper is None\n");

    for (const ScriptFolderWriter* game : {&plain, &own, &plain}) {
        SCOPED_TRACE(game->game_dir().filename().string());
        ASSERT_NO_FATAL_FAILURE(start(*game));
        ASSERT_TRUE(host_.load_module("init"));
        if (game == &own) {
            EXPECT_EQ(attribute("init", "Seen"), "(3, \"the game's ab\", False)");
            ASSERT_TRUE(host_.load_module("other"));
            EXPECT_EQ(attribute("other", "Same"), "True") << "the module that init changed";
            EXPECT_EQ(host_.loaded_modules(), (std::vector<std::string>{"init", "string", "other"}));
        } else {
            EXPECT_EQ(attribute("init", "Seen"), "(52, 'AB', False)");
        }
    }
}

}  // namespace
}  // namespace tamrel::script
