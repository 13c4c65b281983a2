#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "platform/sha256.h"
#include "support/file_size_limit.h"
#include "support/linked_game_folder.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using Status = ScriptTranslator::FileStatus;
using velkoran::test::FileSizeLimit;
using velkoran::test::ScriptEncoding;
using velkoran::test::ScriptFolderWriter;
using velkoran::test::TempDir;

constexpr std::string_view kExcluded = "заглушка движка (не транслируется)";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line a translation ends with: the source it was made from, and the translator that made it.
std::string source_line(std::string_view source, std::string_view translator = ScriptTranslator::version()) {
    return "# Velkoran: translated from the source of SHA-256 " +
           velkoran::sha256_hex(source.data(), source.size()) + " by translator " + std::string(translator) +
           "\n";
}

// A translation without its last line, which must name the source beside it (same name in "Scripts", or
// init.py in the game folder).
std::string read_translation(const fs::path& output, const fs::path& source) {
    const std::string text = read_file(output);
    const std::string line = source_line(read_file(source));
    EXPECT_TRUE(text.ends_with(line)) << output << ":\n" << text;
    return text.ends_with(line) ? text.substr(0, text.size() - line.size()) : text;
}

std::vector<std::string> file_names(const ScriptTranslator::SyncReport& report) {
    std::vector<std::string> names;
    for (const ScriptTranslator::FileResult& file : report.files)
        names.push_back(file.source.filename().string());
    return names;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void set_time(const fs::path& path, fs::file_time_type time) {
    fs::last_write_time(path, time);
}

class ScriptSyncTest : public ::testing::Test {
  protected:
    TempDir dir_{"velkoran-translator"};
    fs::path game_ = dir_.path() / "game";
    ScriptFolderWriter writer_{game_};
    fs::path out_ = game_ / "ScriptsPy3";

    // The translation of `name` (init.py or a module), without the line naming its source.
    std::string translation(const std::string& name) const {
        const fs::path source = name == "init.py" ? game_ / name : game_ / "Scripts" / name;
        return read_translation(out_ / name, source);
    }
};

TEST_F(ScriptSyncTest, EmptyGameFolderPath) {
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync({}, {}, false);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error, "game_dir пуст");
    EXPECT_TRUE(report.files.empty());
}

// A folder without the game's entry script (missing itself, or one the player only pointed at) has
// nothing to translate: nothing is made in it, nor the folder itself.
TEST_F(ScriptSyncTest, WithoutInitNothingIsMade) {
    for (const bool folder_there : {false, true}) {
        SCOPED_TRACE(folder_there ? "a folder of other files" : "no folder");
        if (folder_there) writer_.write_raw("notes.txt", "not a game");
        const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.output_dir, out_);
        EXPECT_EQ(report.error, "не найден " + (game_ / "init.py").string());
        EXPECT_EQ(report.player_error, "нет файла init.py") << "the path is the log's";
        EXPECT_TRUE(report.files.empty());
        EXPECT_FALSE(fs::exists(out_));
        EXPECT_EQ(fs::exists(game_), folder_there);
    }
}

TEST_F(ScriptSyncTest, OutputFolderThatCannotBeMade) {
    writer_.write_init("x = 1\n");
    writer_.write_raw("blocker", "a file where a folder should be");
    const fs::path output = game_ / "blocker" / "out";
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, output, false);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error, "не удалось создать каталог вывода: " + output.string());
    EXPECT_TRUE(report.files.empty());
}

TEST_F(ScriptSyncTest, InitAloneIsACompleteGame) {
    writer_.write_init("print 'hi'\n");
    writer_.write_raw("scripts/a.py", "x = 1\n");  // lower case: not the module folder
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 1);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].status, Status::translated);
    EXPECT_EQ(report.files[0].output, out_ / "init.py");
    EXPECT_TRUE(report.files[0].message.empty());
    EXPECT_EQ(translation("init.py"), "print('hi')\n");
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{"init.py"});
}

TEST_F(ScriptSyncTest, ZeroLengthInitGivesOneLineFeed) {
    writer_.write_init("");
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 1);
    EXPECT_EQ(read_file(out_ / "init.py"), "\n" + source_line(""));
}

TEST_F(ScriptSyncTest, ModulesInByteOrderWithExclusions) {
    writer_.write_init("x = 1\n");
    for (const char* name : {"a2.py", "b.py", "B.py", "a.py", "Engine.py", "INIT.py", "ENGINE.PY", "x.PY",
                             "notes.txt", "sub/x.py"})
        writer_.write_module(name, "y = 2\n");
    fs::create_directories(game_ / "Scripts" / "folder.py");
    fs::create_symlink(writer_.write_raw("elsewhere/linked_target.py", "z = 3 <> 4\n"),
                       game_ / "Scripts" / "linked.py");
    fs::create_symlink(game_ / "missing.py", game_ / "Scripts" / "dangling.py");

    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    // A folder or a dangling link named like a script fails as a script that cannot be read.
    const std::vector<std::string> expected = {"init.py", "B.py", "Engine.py",   "INIT.py",   "a.py",
                                               "a2.py",   "b.py", "dangling.py", "folder.py", "linked.py"};
    EXPECT_EQ(file_names(report), expected);
    EXPECT_EQ(report.translated, 6);
    EXPECT_EQ(report.excluded, 2);
    EXPECT_EQ(report.up_to_date, 0);
    EXPECT_EQ(report.failed, 2);
    for (const ScriptTranslator::FileResult& file : report.files) {
        if (file.status != Status::excluded) continue;
        EXPECT_TRUE(file.output.empty());
        EXPECT_EQ(file.message, kExcluded);
    }
    EXPECT_EQ(translation("linked.py"), "z = 3 != 4\n");
    EXPECT_EQ(translation("init.py"), "x = 1\n");
    const std::vector<std::string> written = {"B.py", "a.py", "a2.py", "b.py", "init.py", "linked.py"};
    EXPECT_EQ(folder_entries(out_), written);
}

// A translation is taken again only when its last line names the source that is there now, whatever the
// file times say: an output cut short, emptied or edited, and a source changed behind an old time, are
// translated again; a source only touched is not.
TEST_F(ScriptSyncTest, ATranslationIsTakenOnlyForTheSourceItWasMadeFrom) {
    const fs::path init = writer_.write_init("x = 1\n");
    writer_.write_module("a.py", "a = 1\n");
    const fs::path b = writer_.write_module("b.py", "b = 1\n");
    writer_.write_module("c.py", "c = 1\n");
    writer_.write_module("d.py", "d = 1\n");
    ASSERT_TRUE(ScriptTranslator::sync(game_, {}, false).ok);

    const fs::file_time_type base = fs::last_write_time(init);
    const auto later = base + std::chrono::hours(1);
    set_time(init, later);  // touched: the same source
    writer_.write_raw("ScriptsPy3/a.py", "");
    set_time(out_ / "a.py", later);
    const std::string cut = read_file(out_ / "c.py");
    writer_.write_raw("ScriptsPy3/c.py", cut.substr(0, cut.size() - 10));
    set_time(out_ / "c.py", later);
    writer_.write_module("b.py", "b = 2\n");  // another source of the same size, at its old time
    set_time(b, base - std::chrono::hours(1));
    writer_.write_raw("ScriptsPy3/d.py", "d = 'mine'\n" + source_line("d = 0\n"));
    // Made from this very source, by another translator (one before a mend), or by one that did not
    // record itself yet.
    writer_.write_module("e.py", "e = 1\n");
    writer_.write_raw("ScriptsPy3/e.py", "e = 'old'\n" + source_line("e = 1\n", "0123456789abcdef"));
    writer_.write_module("f.py", "f = 1\n");
    const std::string unversioned = source_line("f = 1\n");
    writer_.write_raw("ScriptsPy3/f.py",
                      "f = 'old'\n" + unversioned.substr(0, unversioned.find(" by translator ")) + "\n");

    ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.up_to_date, 1);
    EXPECT_EQ(report.translated, 6);
    ASSERT_EQ(report.files.size(), 7u);
    EXPECT_EQ(report.files[0].status, Status::up_to_date);
    for (const char* name : {"a.py", "b.py", "c.py", "d.py", "e.py", "f.py"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(translation(name), std::string(1, name[0]) + " = " + (name[0] == 'b' ? "2" : "1") + "\n");
    }

    report = ScriptTranslator::sync(game_, {}, false);
    EXPECT_EQ(report.up_to_date, 7);
    report = ScriptTranslator::sync(game_, {}, true);
    EXPECT_EQ(report.translated, 7);
    EXPECT_EQ(report.up_to_date, 0);
}

// The translator's version is its own: the same for every call, 16 hexadecimal digits.
TEST(ScriptTranslatorVersion, SixteenHexadecimalDigits) {
    const std::string_view version = ScriptTranslator::version();
    EXPECT_EQ(version.size(), 16u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string_view::npos) << version;
}

// A translation is used only while its source is there: a level script that is gone, or in whose place
// there is a folder, a FIFO, a device or a link to nothing, takes its translation with it, and its module
// then fails to import as a missing one does. Each says so once in the report, as a failed file.
TEST_F(ScriptSyncTest, ASourceThatIsGoneOrNoFileTakesItsTranslationAway) {
    writer_.write_init("x = 1\n");
    const struct {
        const char* name;
        const char* message;
        void (*replace)(const fs::path& source);
    } cases[] = {
        {"removed.py", "исходника нет: прежний перевод удалён", [](const fs::path& s) { fs::remove(s); }},
        {"folder.py", "не удалось прочитать исходник",
         [](const fs::path& s) {
             fs::remove(s);
             fs::create_directories(s / "inside");
         }},
        {"fifo.py", "не удалось прочитать исходник",
         [](const fs::path& s) {
             fs::remove(s);
             ASSERT_EQ(mkfifo(s.c_str(), 0600), 0);
         }},
        {"device.py", "не удалось прочитать исходник",
         [](const fs::path& s) {
             fs::remove(s);
             fs::create_symlink("/dev/null", s);
         }},
        {"dangling.py", "не удалось прочитать исходник",
         [](const fs::path& s) {
             fs::remove(s);
             fs::create_symlink("nowhere.py", s);
         }},
    };
    for (const auto& c : cases)
        writer_.write_module(c.name, "level = 1\n");
    writer_.write_module("kept.py", "kept = 1\n");
    ASSERT_TRUE(ScriptTranslator::sync(game_, {}, false).ok);
    for (const auto& c : cases)
        c.replace(game_ / "Scripts" / c.name);
    // A translation the folder holds of a source it never had.
    writer_.write_raw("ScriptsPy3/Menu.py", "menu = 1\n" + source_line("menu = 1\n"));

    velkoran::test::LogRecorder log;
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.up_to_date, 2);
    EXPECT_EQ(report.failed, 6);
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"init.py", "kept.py"}));
    const auto message_of = [&](const char* name) {
        const auto found = std::find_if(report.files.begin(), report.files.end(), [&](const auto& file) {
            return file.source == game_ / "Scripts" / name && file.status == Status::failed;
        });
        return found == report.files.end() ? std::string("(not reported as failed)") : found->message;
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of(c.name), c.message) << c.name;
    EXPECT_EQ(message_of("Menu.py"), "исходника нет: прежний перевод удалён");
    ScriptTranslator::log_file_results(report);
    EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning,
                             "ScriptTranslator: " + (game_ / "Scripts" / "removed.py").string() +
                                 ": исходника нет: прежний перевод удалён"));

    // Said once: with the translation gone, a missing source is no more than a missing module.
    const ScriptTranslator::SyncReport again = ScriptTranslator::sync(game_, {}, false);
    EXPECT_EQ(again.failed, 4) << "the sources that are there and cannot be read fail at every start";
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"init.py", "kept.py"}));

    // Without a module folder at all, every module's translation goes.
    fs::remove_all(game_ / "Scripts");
    EXPECT_EQ(ScriptTranslator::sync(game_, {}, false).failed, 1);
    EXPECT_EQ(folder_entries(out_), std::vector<std::string>{"init.py"});
}

// A folder the caller names for the output is theirs: files there that are no translation of a source
// stay.
TEST_F(ScriptSyncTest, AnOutputFolderOfTheCallersKeepsItsOtherFiles) {
    writer_.write_init("x = 1\n");
    const fs::path output = dir_.path() / "out";
    dir_.write("out/notes.py", "mine = 1\n");
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, output, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(folder_entries(output), (std::vector<std::string>{"init.py", "notes.py"}));
}

TEST_F(ScriptSyncTest, FailedInitStopsTheSync) {
    fs::create_directories(game_ / "init.py");  // exists, but cannot be read as a file
    writer_.write_module("a.py", "a = 1\n");
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error, "фатальная ошибка трансляции init.py: не удалось прочитать исходник");
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.translated, 0);
    EXPECT_EQ(report.up_to_date, 0);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].status, Status::failed);
    EXPECT_FALSE(fs::exists(out_ / "a.py"));
}

TEST_F(ScriptSyncTest, FailedModuleDoesNotStopTheSync) {
    writer_.write_init("x = 1\n");
    writer_.write_module("b.py", "b = 1\n");
    writer_.write_module("a.py", "a = 1\n");
    fs::create_directories(out_ / "a.py" / "x");  // the output cannot be written, nor removed
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.translated, 2);
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[1].status, Status::failed);
    EXPECT_EQ(report.files[1].message, "не удалось записать вывод; прежний перевод не удалён");
    EXPECT_EQ(translation("b.py"), "b = 1\n");
    // The attempt left no temporary file behind.
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"a.py", "b.py", "init.py"}));
}

// A write that fails half-way leaves no translation of that file: neither a cut-off one nor the earlier
// one, which was made from another source. The next start translates the file again.
TEST_F(ScriptSyncTest, AFailedWriteLeavesNoTranslationBehind) {
    writer_.write_init("x = 1\n");
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "print 'line " + std::to_string(i) + "', `i` / 2\n";
    const fs::path source = writer_.write_module("big.py", big);
    const fs::path output = writer_.write_raw("ScriptsPy3/big.py", "OLD");
    writer_.write_raw("ScriptsPy3/init.py", "x = 1\n" + source_line("x = 1\n"));

    {
        FileSizeLimit limit(1024);
        if (!limit.ok()) GTEST_SKIP() << "cannot lower the file size limit";
        const ScriptTranslator::FileResult result = ScriptTranslator::translate_file(source, out_, false);
        EXPECT_EQ(result.status, Status::failed);
        EXPECT_EQ(result.message, "не удалось записать вывод");
    }
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"init.py"}));

    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.translated, 1);
    EXPECT_EQ(report.up_to_date, 1);
    EXPECT_EQ(translation("big.py").substr(0, 23), "print('line 0', repr(i)");
}

// A compiler that fails the outputs holding a marker word, so the sync's handling shows without Python.
class MarkerCompiler final : public ScriptTranslator::Compiler {
  public:
    Outcome compile(std::string_view text, const fs::path& file) override {
        files.push_back(file.filename().string());
        Outcome outcome;
        outcome.verdict = text.find("BROKEN") == std::string_view::npos ? Verdict::compiled : Verdict::failed;
        if (outcome.verdict == Verdict::failed) {
            outcome.line = 2;
            outcome.column = 5;
            outcome.message = "invalid syntax";
            outcome.interpreters_words = true;
        }
        return outcome;
    }
    std::vector<std::string> files;
};

TEST_F(ScriptSyncTest, OutputThatDoesNotCompileIsFailedAndNotWritten) {
    writer_.write_init("x = 1\n");
    writer_.write_module("a.py", "y = 1\nz BROKEN\n");
    writer_.write_module("b.py", "print 'b'\n");
    writer_.write_raw("ScriptsPy3/a.py", "OLD");
    MarkerCompiler compiler;

    ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false, &compiler);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 2);
    EXPECT_EQ(report.failed, 1);
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[1].status, Status::failed);
    EXPECT_EQ(report.files[1].message, "не компилируется (строка 2, столбец 5): invalid syntax");
    EXPECT_FALSE(fs::exists(out_ / "a.py")) << "the earlier translation, of another source, is gone";
    EXPECT_EQ(translation("b.py"), "print('b')\n");
    EXPECT_EQ(compiler.files, (std::vector<std::string>{"init.py", "a.py", "b.py"}));

    // Still failed at the next start: nothing was written that could pass for up to date.
    report = ScriptTranslator::sync(game_, {}, false, &compiler);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.up_to_date, 2);

    // init.py that does not compile stops the sync like any failed init.py.
    writer_.write_init("BROKEN\n");
    report = ScriptTranslator::sync(game_, {}, true, &compiler);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error,
              "фатальная ошибка трансляции init.py: не компилируется (строка 2, столбец 5): "
              "invalid syntax");
    // The player reads where, without the interpreter's words.
    EXPECT_EQ(report.player_error, "init.py: не компилируется (строка 2, столбец 5)");
}

// A compiler that compiles everything and runs a test's step as it is asked about a file: the step sees
// the sync in the middle of its work.
class SteppingCompiler final : public ScriptTranslator::Compiler {
  public:
    explicit SteppingCompiler(std::function<void(const std::string& file)> step) : step_(std::move(step)) {}
    Outcome compile(std::string_view, const fs::path& file) override {
        step_(file.filename().string());
        Outcome outcome;
        outcome.verdict = Verdict::compiled;
        return outcome;
    }

  private:
    std::function<void(const std::string& file)> step_;
};

// The translations are put in place together once all are written: while the sync works, every earlier
// output is there as it was and no new one shows; after it, every new one, and nothing beside them.
TEST_F(ScriptSyncTest, TranslationsArePutInPlaceTogetherOnceAllAreWritten) {
    writer_.write_init("x = 1\n");
    for (const char* name : {"a.py", "b.py", "c.py"})
        writer_.write_module(name, std::string(1, name[0]) + " = 1\n");
    writer_.write_raw("ScriptsPy3/init.py", "OLD");
    writer_.write_raw("ScriptsPy3/b.py", "OLD");
    std::vector<std::string> seen;
    SteppingCompiler compiler([&](const std::string& file) {
        for (const fs::directory_entry& entry : fs::directory_iterator(out_)) {
            if (entry.path().extension() == ".py")
                seen.push_back(file + ": " + entry.path().filename().string() + " " +
                               read_file(entry.path()));
        }
    });
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false, &compiler);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 4);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.py: b.py OLD", "a.py: init.py OLD", "b.py: b.py OLD",
                                              "b.py: init.py OLD", "c.py: b.py OLD", "c.py: init.py OLD",
                                              "init.py: b.py OLD", "init.py: init.py OLD"}));
    EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"a.py", "b.py", "c.py", "init.py"}));
    EXPECT_EQ(translation("b.py"), "b = 1\n");
    EXPECT_EQ(translation("init.py"), "x = 1\n");
}

// A translation that cannot be put in place at the end (a folder made where its earlier output was,
// after it was written) fails as a write does; the others are put in place. The entry script failing so
// fails the sync.
TEST_F(ScriptSyncTest, ATranslationThatCannotBePutInPlaceFailsAsAWriteDoes) {
    struct Row {
        const char* taken;       // the output a folder takes the place of
        const char* taken_when;  // as this file is checked, after the output was written
        bool ok;
    };
    const Row rows[] = {{"a.py", "b.py", true}, {"init.py", "a.py", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.taken);
        fs::remove_all(out_);
        writer_.write_init("x = 1\n");
        writer_.write_module("a.py", "a = 1\n");
        writer_.write_module("b.py", "b = 1\n");
        SteppingCompiler compiler([&](const std::string& file) {
            if (file != row.taken_when) return;
            fs::remove(out_ / row.taken);
            fs::create_directories(out_ / row.taken / "x");
        });
        writer_.write_raw(std::string("ScriptsPy3/") + row.taken, "OLD");
        velkoran::test::LogRecorder log;
        const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false, &compiler);
        EXPECT_EQ(report.ok, row.ok) << report.error;
        EXPECT_EQ(report.failed, 1);
        EXPECT_EQ(report.translated, 2);
        const std::string message = "не удалось записать вывод; прежний перевод не удалён";
        for (const ScriptTranslator::FileResult& file : report.files) {
            const bool taken = file.source.filename() == row.taken;
            EXPECT_EQ(file.status, taken ? Status::failed : Status::translated) << file.source;
            EXPECT_EQ(file.message, taken ? message : "") << file.source;
        }
        EXPECT_EQ(report.error, row.ok ? "" : "фатальная ошибка трансляции init.py: " + message);
        EXPECT_TRUE(log.contains(
            velkoran::LogLevel::Error,
            "GameFolder: cannot put the new '" + (out_ / row.taken).string() + "' in place: Is a directory"))
            << log.dump();
        EXPECT_EQ(folder_entries(out_), (std::vector<std::string>{"a.py", "b.py", "init.py"}));
        EXPECT_TRUE(fs::is_directory(out_ / row.taken));
    }
}

// A start that ends mid-way (its process killed while it checks a file) leaves every earlier output as
// it was, whole, and its own new copies under names no start reads; the next start translates what is not
// up to date, and its outputs are whole.
TEST_F(ScriptSyncTest, AStartEndedMidWayLeavesOnlyWholeFilesAndTheNextPutsThemRight) {
    writer_.write_init("x = 1\n");
    for (const char* name : {"a.py", "b.py", "c.py", "d.py"})
        writer_.write_module(name, std::string(1, name[0]) + " = 1\n");
    writer_.write_raw("ScriptsPy3/a.py", "a = 'made from another source'\n" + source_line("a = 0\n"));
    const pid_t start = ::fork();
    ASSERT_GE(start, 0);
    if (start == 0) {
        SteppingCompiler compiler([](const std::string& file) {
            if (file == "c.py") ::raise(SIGKILL);
        });
        ScriptTranslator::sync(game_, {}, false, &compiler);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(start, &status, 0), start);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> entries = folder_entries(out_);
    ASSERT_EQ(entries.size(), 4u) << "the earlier output and the new copies of init.py, a.py and b.py";
    EXPECT_EQ(read_file(out_ / "a.py"), "a = 'made from another source'\n" + source_line("a = 0\n"));
    for (const std::string& entry : entries) {
        if (entry != "a.py") {
            EXPECT_NE(entry.find(".py.tmp-"), std::string::npos) << entry;
        }
    }

    ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 5);
    for (const char* name : {"a.py", "b.py", "c.py", "d.py"})
        EXPECT_EQ(translation(name), std::string(1, name[0]) + " = 1\n") << name;
    EXPECT_EQ(translation("init.py"), "x = 1\n");
    report = ScriptTranslator::sync(game_, {}, false);
    EXPECT_EQ(report.up_to_date, 5);
}

TEST_F(ScriptSyncTest, LogReportNamesFailuresWarningsAndTotals) {
    ScriptTranslator::SyncReport report;
    report.ok = true;
    report.output_dir = "/g/ScriptsPy3";
    report.translated = 1;
    report.failed = 1;
    report.files.push_back(
        {"/g/init.py", "/g/ScriptsPy3/init.py", Status::translated, "", {"смешанная кодировка"}});
    report.files.push_back({"/g/Scripts/a.py", "/g/ScriptsPy3/a.py", Status::failed, "не компилируется", {}});
    velkoran::test::LogRecorder log;
    ScriptTranslator::log_report(report);
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].text, "ScriptTranslator: /g/init.py: смешанная кодировка");
    EXPECT_EQ(log.entries()[1].text, "ScriptTranslator: /g/Scripts/a.py: не компилируется");
    EXPECT_EQ(log.entries()[1].level, velkoran::LogLevel::Warning);
    EXPECT_EQ(log.entries()[2].text,
              "ScriptTranslator: ScriptsPy3 sync -> /g/ScriptsPy3 (translated=1, up-to-date=0, excluded=0, "
              "failed=1)");

    report.ok = false;
    report.files.clear();
    report.error = "game_dir пуст";
    velkoran::test::LogRecorder failed;
    ScriptTranslator::log_report(report);
    ASSERT_EQ(failed.entries().size(), 1u);
    EXPECT_EQ(failed.entries()[0].text, "ScriptTranslator: sync failed — game_dir пуст");
}

// An output that is a symbolic link is replaced by a file of ours; whatever it pointed at stays as it was,
// and a link is never taken for an up-to-date output.
TEST_F(ScriptSyncTest, OutputLinkIsReplacedNotWrittenThrough) {
    const fs::path source = writer_.write_init("x = 1\n");
    const fs::path outside = writer_.write_raw("../outside.py", "KEEP");
    fs::create_directories(out_);
    fs::create_symlink(outside, out_ / "init.py");
    set_time(outside, fs::last_write_time(source) + std::chrono::hours(1));

    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.translated, 1);
    EXPECT_FALSE(fs::is_symlink(out_ / "init.py"));
    EXPECT_EQ(translation("init.py"), "x = 1\n");
    EXPECT_EQ(read_file(outside), "KEEP");
}

// Whatever links the game folder ships at "ScriptsPy3" or its files, no translation is written outside
// the folder (a "ScriptsPy3" leading to a folder on Python's path would run whatever lands there).
TEST(ScriptSyncLinks, NothingIsWrittenOutsideThroughTheFoldersLinks) {
    using velkoran::test::LinkedGameFolder;
    using velkoran::test::ShippedLink;
    for (const velkoran::test::ShippedLinkCase& shape : velkoran::test::shipped_link_cases()) {
        SCOPED_TRACE(shape.label);
        LinkedGameFolder folder(shape.kind, "ScriptsPy3/init.py");
        const ScriptFolderWriter writer(folder.game());
        writer.write_init("x = 1\n");
        writer.write_module("level.py", "y = 2\n");
        velkoran::test::LogRecorder log;
        folder.exercise(
            [&] { ScriptTranslator::log_report(ScriptTranslator::sync(folder.game(), {}, false)); });
        EXPECT_EQ(folder.outside_changes(), "");
        // A link at an output is replaced by the translation (as any link there); one on the way to the
        // folder is refused, and the sync reports that it could not make its folder.
        const bool on_the_way = shape.kind == ShippedLink::folder_out ||
                                shape.kind == ShippedLink::middle_out ||
                                shape.kind == ShippedLink::swapped_chain;
        EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Warning, "GameFolder: refusing to write"),
                  on_the_way ? 1 : 0)
            << log.dump();
        if (!on_the_way) {
            EXPECT_EQ(read_translation(folder.game() / "ScriptsPy3" / "init.py", folder.game() / "init.py"),
                      "x = 1\n");
        }
    }
}

// A source that exists but cannot be read is a failure, never an empty module.
TEST_F(ScriptSyncTest, UnreadableSourceIsAFailure) {
    fs::create_directories(game_);
    ASSERT_EQ(mkfifo((game_ / "init.py").c_str(), 0600), 0);
    const ScriptTranslator::FileResult result =
        ScriptTranslator::translate_file(game_ / "init.py", out_, false);
    EXPECT_EQ(result.status, Status::failed);
    EXPECT_EQ(result.message, "не удалось прочитать исходник");
    EXPECT_FALSE(fs::exists(out_ / "init.py"));
}

TEST_F(ScriptSyncTest, MixedEncodingSourceIsTranslatedWithAWarning) {
    writer_.write_init("x = 1\n");
    writer_.write_raw("Scripts/m.py", "a = '\xD0\xB4\xD0\xB0'\nb = '\xED\xE5\xF2'\n");
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_TRUE(report.files[0].warnings.empty());
    EXPECT_EQ(report.files[1].status, Status::translated);
    EXPECT_EQ(report.files[1].warnings.size(), 1u);
}

TEST(ScriptSyncNamesTest, ReservedScriptNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"init.py", true},   {"INIT.PY", true},     {"Engine.py", true},
        {"engine.py", true}, {"engine.pyc", false}, {"engines.py", false},
        {"init.py ", false}, {"xinit.py", false},   {"", false},
    };
    for (const auto& [name, reserved] : cases)
        EXPECT_EQ(ScriptTranslator::is_reserved_script_name(name), reserved) << name;
}

TEST_F(ScriptSyncTest, SampleGameTranslatesToPythonThatCompiles) {
    velkoran::test::write_sample_game(writer_);
    PythonScriptCompiler compiler;
    const ScriptTranslator::SyncReport report = ScriptTranslator::sync(game_, {}, false, &compiler);
    ASSERT_TRUE(report.ok) << report.error;
    for (const ScriptTranslator::FileResult& file : report.files)
        EXPECT_NE(file.status, Status::failed) << file.source << ": " << file.message;
    EXPECT_EQ(report.excluded, 1);
    EXPECT_EQ(report.translated, 4);

    for (const ScriptTranslator::FileResult& file : report.files) {
        if (file.status != Status::translated) continue;
        EXPECT_TRUE(file.warnings.empty()) << file.source;
        const std::string text = read_file(file.output);
        EXPECT_EQ(text.find('\r'), std::string::npos) << file.output;
        EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << file.output;
        EXPECT_TRUE(text.ends_with("\n")) << file.output;
        // The sources themselves are not Python 3: the check would catch an output left untranslated.
        const std::string source = read_file(file.source);
        EXPECT_EQ(compiler.compile(source, file.source).verdict, ScriptTranslator::Compiler::Verdict::failed)
            << file.source;
    }
    EXPECT_FALSE(fs::exists(out_ / "Engine.py"));
    // Windows-1251 and UTF-8 sources both come out as UTF-8 Cyrillic, and say so.
    const std::string rooms = read_file(out_ / "rooms.py");
    EXPECT_TRUE(rooms.starts_with("# -*- coding: utf-8 -*-\n")) << rooms;
    EXPECT_NE(rooms.find("print('Комната:', self.name)"), std::string::npos);
    EXPECT_NE(rooms.find("\"Это %s — «%s»\""), std::string::npos);
    EXPECT_NE(read_file(out_ / "init.py").find("print('нет комнаты', e)"), std::string::npos);
    // Statements over several lines come out whole.
    EXPECT_NE(read_file(out_ / "util.py").find("raise ValueError(\"bad count: %d\" % \\\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tamrel
