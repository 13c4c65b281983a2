// Every file the engine writes for a game, written by the program as the game's scripts ask for it (their
// engine calls come over the channel from the game's script process and are carried out by the program's
// script worker). Each writer makes its file and then replaces it, through the engine's own calls:
// engine.Save and engine.SetOption from the scripts, the script translator and the compiled-script cache
// (made in the script process). The bytes on the disk are checked after each write, the old copy's
// permissions kept; a save that cannot be written says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/options_file_writer.h"
#include "support/process_umask.h"
#include "support/scripted_engine_test.h"
#include "support/text_file.h"

namespace tamrel::scripted_writes {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInitPy = R"PY(import engine

note = "none"

def Init():
	pass

def Start():
	pass

def Note(text):
	global note
	note = text

def SaveAs(name):
	print engine.Save(name)

def SetSpeech(value):
	engine.SetOption(0, int(value))

def Hold(kind):
	global big, wide, deep
	big, wide, deep = 0, 0, 0
	for i in range(12):
		globals().pop("many%d" % i, None)
	if kind == "lists":
		big = [0] * 300000
		wide = {"k": [1, None]}
	elif kind == "many":
		for i in range(12):
			globals()["many%d" % i] = [None]
	elif kind == "text":
		big = "h" * (20 << 20)
)PY";

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

bool holds(const Bytes& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class ScriptedWritesTest : public velkoran::test::ScriptedEngineTest {
  protected:
    ScriptedWritesTest() : ScriptedEngineTest("velkoran-writes") {}

    void SetUp() override {
        game_.init_script(kInitPy);
        game_.write_archives();
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // A fresh engine over the folder, the compiled-script cache on (it is made in the script process).
    void start() {
        velkoran::CliOptions cli;
        cli.pyc_cache = true;
        ASSERT_NO_FATAL_FAILURE(start_engine(cli));
    }

    // Runs `work` on the program's script worker, where the engine carries out a script's calls.
    void on_script_worker(const std::function<void()>& work) { engine_->script_host()->dispatch_work(work); }

    const fs::path& game_dir() const { return game_.dir(); }
    fs::path path(std::string_view name) const { return game_.dir() / name; }
    Bytes file(std::string_view name) const { return velkoran::disk::read_all(path(name)).value_or(Bytes{}); }
    // The temporary files left beside the file: none, when every write cleared its own away.
    std::vector<std::string> temporaries_beside(std::string_view name) const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(path(name).parent_path()))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }
};

class WritersTest;

// One writer of the engine: what it writes, and the round of writing (1 makes the file, 2 replaces it)
// carried out and checked.
struct Writer {
    const char* name;
    const char* file;  // in the game folder
    std::function<void(WritersTest&, int round)> write;
    std::function<void(WritersTest&, int round, const Bytes& on_disk)> check;
};

class WritersTest : public ScriptedWritesTest, public ::testing::WithParamInterface<Writer> {
  public:
    // What the table's functions use of the fixture.
    using ScriptedWritesTest::call;
    using ScriptedWritesTest::file;
    using ScriptedWritesTest::game_dir;
    using ScriptedWritesTest::on_script_worker;
    using ScriptedWritesTest::path;
    using ScriptedWritesTest::printed;
    using ScriptedWritesTest::start;
    // The options changed last, written as the game's end writes them.
    void end_writes_options() { config_.options.save_unsaved(config_.options_cfg_path()); }
};

void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

constexpr const char* kExtraModule = "Scripts/levelextra.py";

const Writer kWriters[] = {
    {"engine.Save", "slot.sav",
     [](WritersTest& t, int round) {
         t.call("Note", round == 1 ? "first-note" : "second-note");
         t.call("SaveAs", "slot.sav");
         // The same world saved under a name never used: what the replaced file must hold.
         t.call("SaveAs", round == 1 ? "fresh1.sav" : "fresh2.sav");
         EXPECT_EQ(t.printed(), (std::vector<std::string>{"1", "1"})) << "Save answers 1 for a file it wrote";
     },
     [](WritersTest& t, int round, const Bytes& on_disk) {
         EXPECT_TRUE(on_disk == t.file(round == 1 ? "fresh1.sav" : "fresh2.sav"));
         EXPECT_TRUE(holds(on_disk, round == 1 ? "first-note" : "second-note"));
         EXPECT_FALSE(holds(on_disk, round == 1 ? "second-note" : "first-note"));
     }},
    {"engine.SetOption", "options.cfg",
     [](WritersTest& t, int round) {
         t.call("SetSpeech", round == 1 ? "11" : "22");
         t.end_writes_options();
     },
     [](WritersTest&, int round, const Bytes& on_disk) {
         velkoran::test::OptionsFileSpec spec;
         spec.speech = round == 1 ? 11 : 22;
         EXPECT_EQ(on_disk, velkoran::test::options_file_bytes(spec));
     }},
    {"the script translator", "ScriptsPy3/levelextra.py",
     [](WritersTest& t, int round) {
         const fs::path source = t.path(kExtraModule);
         fs::create_directories(source.parent_path());
         std::ofstream(source, std::ios::binary | std::ios::trunc)
             << (round == 1 ? "print 'first', 1\n" : "print 'second', 2\n");
         ScriptTranslator::SyncReport report;
         t.on_script_worker([&] {
             PythonScriptCompiler compiler;
             report = ScriptTranslator::sync(t.game_dir(), {}, false, &compiler);
         });
         EXPECT_TRUE(report.ok) << report.error;
         EXPECT_EQ(report.translated, 1);
         EXPECT_EQ(report.failed, 0);
     },
     [](WritersTest& t, int, const Bytes& on_disk) {
         const Bytes source = t.file(kExtraModule);
         const ScriptTranslator::TranslationResult expected =
             ScriptTranslator::translate_source(source.data(), source.size());
         ASSERT_TRUE(expected.ok);
         // The translation ends with the line naming the source it was made from, and the translator.
         const std::string marked = expected.text + "# Velkoran: translated from the source of SHA-256 " +
                                    velkoran::sha256_hex(source.data(), source.size()) + " by translator " +
                                    std::string(ScriptTranslator::version()) + "\n";
         EXPECT_EQ(on_disk, bytes_of(marked));
     }},
    {"the compiled-script cache", "ScriptsPy3/init.pyc",
     [](WritersTest& t, int round) {
         if (round == 2) {
             // A changed script: translated again at the start, and its cache made again.
             const fs::path init = t.path("init.py");
             std::ofstream(init, std::ios::binary | std::ios::app) << "\nextra = 2\n";
             fs::last_write_time(init,
                                 fs::last_write_time(t.path("ScriptsPy3/init.py")) + std::chrono::seconds(2));
         }
         ASSERT_NO_FATAL_FAILURE(t.start());
     },
     [](WritersTest& t, int round, const Bytes& on_disk) {
         const Bytes source = t.file("ScriptsPy3/init.py");
         ASSERT_EQ(holds(source, "extra = 2"), round == 2);
         // The interpreter's number for compiled code, read as the cache reads it.
         const std::uint32_t magic = VELKORAN_TEST_PYTHON_MAGIC;
         script::CompiledScriptError error = script::CompiledScriptError::None;
         const std::optional<script::CompiledScript> compiled =
             script::decode_compiled_script(on_disk, magic, &error);
         ASSERT_TRUE(compiled) << script::compiled_script_error_text(error);
         const std::optional<std::int64_t> mtime = script::script_mtime(t.path("ScriptsPy3/init.py"));
         ASSERT_TRUE(mtime);
         EXPECT_TRUE(script::compiled_script_matches(*compiled, source, *mtime))
             << "made from the new source";
     }},
};

TEST_P(WritersTest, MakesItsFileThenReplacesItKeepingItsPermissions) {
    const Writer& writer = GetParam();
    std::error_code ec;
    fs::remove(path(writer.file), ec);
    log_.clear();
    Bytes first;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "made" : "replaced");
        // The player's own permissions on the old copy, within what the umask lets a new file have.
        const mode_t mode = 0640 & ~velkoran::test::process_umask();
        if (round == 2) {
            ASSERT_EQ(::chmod(path(writer.file).c_str(), mode), 0);
        }
        ASSERT_NO_FATAL_FAILURE(writer.write(*this, round));
        const Bytes on_disk = file(writer.file);
        ASSERT_FALSE(on_disk.empty()) << log_.dump();
        writer.check(*this, round, on_disk);
        EXPECT_TRUE(temporaries_beside(writer.file).empty());
        EXPECT_EQ(log_.find(LogLevel::Error, ""), -1) << log_.dump();
        if (round == 1) {
            first = on_disk;
        } else {
            EXPECT_TRUE(on_disk != first) << "the second write replaced the first";
            struct stat status {};
            ASSERT_EQ(::stat(path(writer.file).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << (status.st_mode & 07777);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WritersTest, ::testing::ValuesIn(kWriters), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
});

// A save that cannot be written: the scripts' call returns None and raises nothing, the log has the
// engine's line and one more naming the system's reason, and the old save (where there is one) stays. A
// save the player made read-only, or another user's, is one that cannot be written, whoever runs the game.
TEST_F(ScriptedWritesTest, ASaveThatCannotBeWrittenSaysWhyAndTheScriptGoesOn) {
    ASSERT_TRUE(fs::create_directory(path("taken.sav")));
    call("SaveAs", "full.sav");
    call("SaveAs", "locked.sav");
    call("SaveAs", "theirs.sav");
    const Bytes old_save = file("full.sav");
    ASSERT_FALSE(old_save.empty());
    const Bytes locked_save = file("locked.sav");
    const Bytes their_save = file("theirs.sav");
    printed();
    fs::permissions(path("locked.sav"), fs::perms(0444));
    const bool given_away = ::chown(path("theirs.sav").c_str(), 65534, 65534) == 0;

    struct Case {
        const char* name;
        const char* save;
        const char* reason;
        bool full_disk = false;
    };
    std::vector<Case> cases = {
        {"no folder of that name", "missing/slot.sav", "No such file or directory"},
        {"a folder in the file's place", "taken.sav", "Is a directory"},
        {"no room for the file", "full.sav", "File too large", true},
        {"a save made read-only", "locked.sav", "it is read-only"},
    };
    if (given_away)
        cases.push_back({"another user's save", "theirs.sav", "it belongs to another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        if (c.full_disk) {
            // Files of this process may not grow past a few bytes: the save's writes fail part way.
            struct rlimit before {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            struct rlimit small = before;
            small.rlim_cur = 1000;
            struct sigaction ignore {};
            struct sigaction kept {};
            ignore.sa_handler = SIG_IGN;
            ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &kept), 0);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            call("SaveAs", c.save);
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::sigaction(SIGXFSZ, &kept, nullptr);
        } else {
            call("SaveAs", c.save);
        }
        EXPECT_EQ(printed(), std::vector<std::string>{"0"}) << "Save answers 0 for a file not written\n"
                                                           << log_.dump();
        const std::string shown = (config_.game_dir / c.save).string();
        std::vector<std::string> errors;
        for (const auto& entry : log_.entries())
            if (entry.level >= LogLevel::Warning) errors.push_back(entry.text);
        EXPECT_EQ(errors, (std::vector<std::string>{"GameFolder: cannot write '" + shown + "': " + c.reason,
                                                    "engine.Save('" + std::string(c.save) +
                                                        "'): не удалось открыть файл для записи"}));
    }
    EXPECT_EQ(file("full.sav"), old_save) << "the old save stays whole";
    EXPECT_EQ(file("locked.sav"), locked_save) << "a read-only save stays as it was";
    EXPECT_EQ(file("theirs.sav"), their_save) << "another user's save stays as it was";
    EXPECT_EQ(fs::status(path("locked.sav")).permissions(), fs::perms(0444));
    EXPECT_TRUE(temporaries_beside("full.sav").empty());
    EXPECT_TRUE(fs::is_directory(path("taken.sav")));
    EXPECT_FALSE(fs::exists(path("missing")));
    if (!given_away) GTEST_SKIP() << "a save of another user's needs root to be made: that case not tried";
}

// Variables a save cannot hold: plain data past what a save holds (a list past the value cap, one holding
// None) is left out of a save that is written, and the log names it, a few names at most; variables no
// message carries (a text of megabytes) end the save before it, the earlier one kept, and the log says that
// the game's state could not be had, not that the file could not be opened.
TEST_F(ScriptedWritesTest, ASaveOfVariablesItCannotHoldSaysWhichOrIsNotMade) {
    call("SaveAs", "slot.sav");
    ASSERT_FALSE(file("slot.sav").empty());
    struct Case {
        const char* kind;
        bool written;
        std::vector<std::string> lines;  // warnings and errors, in order
    };
    const std::vector<Case> cases = {
        {"plain", true, {}},
        {"lists",
         true,
         {"PythonScriptHost: the save leaves out 2 variable(s) it cannot hold: init.big, init.wide"}},
        {"many",
         true,
         {"PythonScriptHost: the save leaves out 12 variable(s) it cannot hold: init.many0, init.many1, "
          "init.many2, init.many3, init.many4, init.many5, init.many6, init.many7 and 4 more"}},
        {"text",
         false,
         {"PythonScriptHost: the scripts' variables cannot be saved: their process did not hand them over",
          "engine.Save('slot.sav'): игра не сохранена: не удалось собрать её состояние; прежнее сохранение "
          "осталось"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        call("Hold", c.kind);
        printed();
        const Bytes before = file("slot.sav");
        log_.clear();
        call("SaveAs", "slot.sav");
        EXPECT_EQ(printed(), std::vector<std::string>{c.written ? "1" : "0"}) << log_.dump();
        std::vector<std::string> lines;
        // A loaded machine may add the script thread's note of a slow call; it says nothing of the save.
        for (const auto& entry : log_.entries())
            if (entry.level >= LogLevel::Warning && !entry.text.starts_with("ScriptThreadSync: "))
                lines.push_back(entry.text);
        EXPECT_EQ(lines, c.lines) << log_.dump();
        if (c.written) {
            const Bytes saved = file("slot.sav");
            EXPECT_TRUE(holds(saved, "note"));
            EXPECT_EQ(holds(saved, "wide"), std::string(c.kind) != "lists") << "what is left out is not saved";
            EXPECT_FALSE(holds(saved, "many0"));
        } else {
            EXPECT_EQ(file("slot.sav"), before) << "the earlier save stays";
        }
        EXPECT_TRUE(temporaries_beside("slot.sav").empty());
    }
}

}  // namespace
}  // namespace tamrel::scripted_writes
