/*
 * Checks that PythonScriptCompiler compiles script text under a file name and returns an Outcome
 * of verdict, line, column and message. A table of sources compares that Outcome with Python's own
 * error text and place. Line, column and message are checked only for failing cases, and only
 * where the case gives them. Two further tests cover input nesting far past the parser's reach,
 * which must not crash. They also check that compiling executes no script code, whether the
 * compiler stands alone or is built over a PythonScriptHost that later runs code of its own.
 */
#include "engines/tamrel/script_check/python_script_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engines/tamrel/script/host/python_script_host.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using Verdict = ScriptTranslator::Compiler::Verdict;

TEST(PythonScriptCompilerTest, GivesPythonsErrorAndItsPlace) {
    // Each case gives the source, the expected verdict and, for failures, the expected line,
    // column and message. A column of 0 or an empty message means that part is not compared; a
    // line of 0 is still compared.
    const struct {
        std::string_view text;
        Verdict verdict;
        std::int32_t line;
        std::int32_t column;
        std::string_view message;
    } cases[] = {
        {"x = 1\n", Verdict::compiled, 0, 0, ""},
        {"", Verdict::compiled, 0, 0, ""},
        {"x = 1\nprint 'a'\n", Verdict::failed, 2, 1,
         "Missing parentheses in call to 'print'. Did you mean print(...)?"},
        {"def f():\n  x = 1\n    y = 2\n", Verdict::failed, 3, 4, "unexpected indent"},
        {"return 1\n", Verdict::failed, 1, 1, "'return' outside function"},
        {"__debug__ = 1\n", Verdict::failed, 1, 1, "cannot assign to __debug__"},
        // The bytes are compiled, as the importer compiles them: a line that is not UTF-8 fails.
        {"s = '\xE4'\n", Verdict::failed, 1, 0, ""},
        {std::string_view("s = 1\0\n", 7), Verdict::failed, 0, 0, ""},
    };
    // One compiler serves every case in turn, so a failing case must leave nothing behind that
    // changes the verdict of the next.
    PythonScriptCompiler compiler;
    for (const auto& c : cases) {
        const ScriptTranslator::Compiler::Outcome outcome = compiler.compile(c.text, "case.py");
        EXPECT_EQ(outcome.verdict, c.verdict) << c.text << ": " << outcome.message;
        // Compiled cases stop here: their line, column and message are not looked at.
        if (c.verdict != Verdict::failed) continue;
        // Every failure must carry some message, even where the case gives no text to match, as
        // the non-UTF-8 and NUL-byte cases do.
        EXPECT_FALSE(outcome.message.empty()) << c.text;
        EXPECT_EQ(outcome.line, c.line) << c.text << ": " << outcome.message;
        if (c.column > 0) {
            EXPECT_EQ(outcome.column, c.column) << c.text;
        }
        if (!c.message.empty()) {
            EXPECT_EQ(outcome.message, c.message) << c.text;
        }
    }
}

// Hostile nesting ends as an error of the compiler, not a crash.
TEST(PythonScriptCompilerTest, DeepNestingIsAnError) {
    PythonScriptCompiler compiler;
    // 100000 open parentheses go far beyond what the parser accepts, so only a failed verdict is
    // acceptable.
    std::string deep(100000, '(');
    deep += '\n';
    EXPECT_EQ(compiler.compile(deep, "deep.py").verdict, Verdict::failed);
    std::string sum = "x = 1";
    for (int i = 0; i < 200000; ++i)
        sum += "+1";
    // A 200000-term sum is long but flat; it may compile or fail, and the check is only that the
    // compiler still answers rather than reporting itself unavailable.
    EXPECT_NE(compiler.compile(sum + "\n", "sum.py").verdict, Verdict::unavailable);
}

// Compiling runs nothing, either in a script process of the compiler's own or in a game's, whose scripts
// run afterwards as ever.
TEST(PythonScriptCompilerTest, RunsNothingAndLeavesTheGamesProcessUsable) {
    velkoran::test::TempDir dir("velkoran-compile-check");
    const std::filesystem::path marker = dir.path() / "ran";
    // If it were run, the script would create the marker file and then exit the process with
    // status 3; compiling must do neither.
    const std::string text = "open(r'" + marker.string() + "', 'w').write('x')\nraise SystemExit(3)\n";
    PythonScriptCompiler own;
    EXPECT_EQ(own.compile(text, "side_effect.py").verdict, Verdict::compiled);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The host needs an existing scripts folder to initialise; the second compiler is built over
    // that host.
    std::filesystem::create_directories(dir.path() / "ScriptsPy3");
    script::PythonScriptHost host;
    ASSERT_TRUE(host.init((dir.path() / "ScriptsPy3").string(), false));
    PythonScriptCompiler compiler(host, {});
    EXPECT_EQ(compiler.compile(text, "side_effect.py").verdict, Verdict::compiled);
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::string error;
    // After the compile, the host still runs code and captures its printed output.
    EXPECT_TRUE(host.exec_string("y = 2\nprint(y)\n", &error)) << error;
    EXPECT_EQ(host.output(), "2\n");
    // A compile after the host has run code still succeeds and still leaves no marker.
    EXPECT_EQ(compiler.compile("z = 3\n", "after.py").verdict, Verdict::compiled);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tamrel
