// translate-scripts holds each translation and each compile to the scripts' memory limit, as the program
// does: a script past it fails with its own line, the others are translated, and the tool exits with 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format_writers/script_folder_writer.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Appends unit count times between head and tail; for example ("x = [", "1,", 2, "]\n") gives "x =
// [1,1,]\n".
std::string repeated(std::string_view head, std::string_view unit, std::size_t count, std::string_view tail) {
    std::string text(head);
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text + std::string(tail);
}

TEST(TranslateScriptsTest, EachScriptIsHeldToTheScriptsMemoryLimit) {
    // The first text is 160,000 two-byte lines that are expected to exhaust translation under 16
    // MiB. The second is one list literal of 200,000 elements that translates but is expected to
    // fail when compiled.
    const struct {
        const char* name;
        std::string text;
        std::string line;  // what the tool prints for it
    } cases[] = {
        {"many short lines", repeated("", "x\n", 160'000, ""),
         "failed      {}: не транслируется: переводу не хватило памяти (предел 16 МиБ)"},
        {"a list its compile cannot hold", repeated("x = [", "1,", 200'000, "]\n"),
         "failed      {}: не компилируется: сценариям не хватило памяти (предел 16 МиБ)"},
    };
    // Set in the environment before run_tool starts the tool, so the tool runs with a 16 MiB
    // limit.
    const velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", "16");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so no output from the previous case is present.
        velkoran::test::TempDir dir("velkoran-translate-scripts");
        const velkoran::test::ScriptFolderWriter writer(dir.path());
        writer.write_init("import engine\n");
        const fs::path bomb = writer.write_module("bomb.py", c.text);
        writer.write_module("plain.py", "y = 2\n");
        const velkoran::test::ToolRun run =
            velkoran::test::run_tool(TRANSLATE_SCRIPTS_PATH, {dir.path().string()});
        EXPECT_EQ(run.exit_code, 1) << run.output;
        std::string line = c.line;
        // The {} placeholder is replaced by bomb's full path, as the tool prints it.
        line.replace(line.find("{}"), 2, bomb.string());
        EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << run.output;
        // plain.py is still translated and named by its path under Scripts even though bomb.py
        // fails.
        EXPECT_NE(run.output.find("translated  " + (dir.path() / "Scripts" / "plain.py").string() + "\n"),
                  std::string::npos)
            << run.output;
        // A script that fails leaves no output file under ScriptsPy3.
        EXPECT_FALSE(fs::exists(dir.path() / "ScriptsPy3" / "bomb.py"));
    }
}

TEST(TranslateScriptsTest, ALimitThatIsNoNumberIsNamedAndTheDefaultHolds) {
    // The value is not a whole number, so it is quoted in the warning and 512 is used; with only
    // the init script the run still exits 0.
    const velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", "lots");
    velkoran::test::TempDir dir("velkoran-translate-scripts");
    const velkoran::test::ScriptFolderWriter writer(dir.path());
    writer.write_init("import engine\n");
    const velkoran::test::ToolRun run =
        velkoran::test::run_tool(TRANSLATE_SCRIPTS_PATH, {dir.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(
        run.output.find("TAMREL_SCRIPT_MEMORY_MB 'lots' is no whole number of MiB from 1 — using 512\n"),
        std::string::npos)
        << run.output;
}

}  // namespace
