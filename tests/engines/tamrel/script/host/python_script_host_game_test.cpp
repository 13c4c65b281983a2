// Each game's scripts in an interpreter of their own, the script process the host starts for the game:
// nothing of one game reaches the next, and the compiled-script cache each game's process reads and
// writes.
#include "engines/tamrel/script/host/python_script_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "platform/byte_reader.h"
#include "support/kernel_confinement_switch.h"
#include "support/linked_game_folder.h"
#include "support/log_recorder.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel::script::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::contains;
using velkoran::test::LogRecorder;
using velkoran::test::read_bytes;
using velkoran::test::TempDir;
using velkoran::test::write_bytes;

class ScriptProcessGamesTest : public ::testing::Test {
  protected:
    void TearDown() override { host_.shutdown(); }

    fs::path scripts() const { return dir_.path() / "ScriptsPy3"; }
    fs::path write(const std::string& relative, const std::string& text) const {
        return dir_.write("ScriptsPy3/" + relative, text);
    }

    // Compiles the cache in the game's process; the number compiled, as its log line says. What it
    // answers the program may trust is handed to the games started after it, as the engine records it.
    int compile_cache() {
        log_.clear();
        trusted_ = host_.compile_cache();
        const std::string prefix = "PythonHost: pyc cache (compiled=";
        for (const LogRecorder::Entry& entry : log_.entries()) {
            if (entry.text.starts_with(prefix)) return std::stoi(entry.text.substr(prefix.size()));
        }
        ADD_FAILURE() << "no line of the cache: " << log_.dump();
        return -1;
    }
    std::string module_attribute(const std::string& module, const std::string& name) {
        std::string error;
        const std::string text = velkoran::test::script_text(host_, module, name, &error);
        return error.empty() ? text : "<absent: " + error + ">";
    }
    // A game module the host imports; its not being found is no failure of the game.
    bool import_module(const std::string& module) { return static_cast<bool>(host_.load_module(module)); }
    bool reported_not_found(const std::string& module) const {
        return log_.contains(LogLevel::Warning, "PythonScriptHost::load_module: import '" + module +
                                                    "' failed: module not found: " + module);
    }

    void set_time(const fs::path& path, fs::file_time_type time) { fs::last_write_time(path, time); }
    // A game start with the compiled files the program wrote.
    bool start(bool cache) {
        host_.set_trusted_compiled(trusted_);
        return host_.init(scripts().string(), cache);
    }

    TempDir dir_;
    LogRecorder log_;
    PythonScriptHost host_;
    std::map<std::string, std::string> trusted_;
};

// Two games one after the other, each its own process: what the first did to its builtins, the
// interpreter's builtins, standard modules, sys, its main module and what it printed, the second does
// not see.
TEST_F(ScriptProcessGamesTest, EachGameHasAnInterpreterOfItsOwn) {
    write("init.py",
          "import math, os, random\n"
          "real_import = os.__builtins__['__import__']\n"
          "sys = real_import('sys')\n"
          "print([len('ab'), abs(-3), round(math.pi, 2), os.sep, '/nowhere' in sys.path,\n"
          "       sys.getrecursionlimit(), type(sys.stdout).__name__, random.randint(5, 5)])\n"
          "__builtins__['len'] = lambda value: 42\n"
          "real_import('builtins').abs = lambda value: -1\n"
          "real_import('builtins').EXTRA = 'left behind'\n"
          "math.pi = 3\n"
          "os.sep = '!'\n"
          "sys.path.insert(0, '/nowhere')\n"
          "sys.setrecursionlimit(200)\n"
          "real_import('_imp').create_builtin = None\n"
          "sys.stdout = None\n"
          "real_import('posix').added = True\n");
    std::vector<pid_t> processes;
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE("game " + std::to_string(game));
        ASSERT_TRUE(host_.init(scripts().string(), false));
        processes.push_back(host_.process_id());
        EXPECT_TRUE(host_.output().empty());
        EXPECT_TRUE(host_.loaded_modules().empty());
        std::string error;
        EXPECT_FALSE(host_.exec_string("leftover", &error));
        EXPECT_TRUE(contains(error, "NameError")) << error;
        ASSERT_TRUE(import_module("init")) << log_.dump();
        // As game code prints them: the Python 1.5 runtime's text of a float and a truth.
        const std::string seen = "[2, 3, 3.1400000000000001, '/', 0, 1000, 'ScriptOutput', 5]\n";
        EXPECT_EQ(host_.output(), seen);
        ASSERT_TRUE(import_module("init"));
        EXPECT_EQ(host_.output(), seen) << "the second import found it imported";
        EXPECT_EQ(host_.loaded_modules(), std::vector<std::string>{"init"});
        EXPECT_TRUE(host_.exec_string("leftover = 7", &error)) << error;
        host_.clear_output();
    }
    EXPECT_NE(processes[0], processes[1]);
    ASSERT_TRUE(host_.init(scripts().string(), false));
    std::string error;
    EXPECT_TRUE(
        host_.exec_string("print('still printing')\nimport os\n"
                          "assert not hasattr(os.__builtins__['__import__']('builtins'), 'EXTRA')\n"
                          "assert not hasattr(os.__builtins__['__import__']('posix'), 'added')",
                          &error))
        << error;
    EXPECT_EQ(host_.output(), "still printing\n");
}

// A game's objects go with its process as it ends, cycles and the memory they hold too; the next game
// starts as it would have.
TEST_F(ScriptProcessGamesTest, AGamesObjectsGoWithItsProcess) {
    write("init.py",
          "class Scene:\n"
          "    pass\n"
          "scene = Scene()\n"
          "scene.me = scene\n"
          "pixels = bytearray(1 << 20)\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    ASSERT_TRUE(import_module("init"));
    const pid_t first = host_.process_id();
    ASSERT_GT(first, 0);
    host_.shutdown();
    EXPECT_EQ(host_.process_id(), -1);
    EXPECT_EQ(::kill(first, 0), -1) << "the game's process ended and was reaped";
    EXPECT_FALSE(host_.process_lost()) << "its end was asked for";

    ASSERT_TRUE(host_.init(scripts().string(), false));
    ASSERT_TRUE(import_module("init"));
    EXPECT_EQ(module_attribute("init", "(len(pixels), scene is scene.me, __import__('math').floor(2.5))"),
              "(1048576, True, 2)");
}

// The compiled files go where the translations are, through the game folder: never out of it through a
// link the folder ships at "ScriptsPy3" or at a compiled file, whether the kernel's confinement of the
// process holds it (where the outside may not even be there) or the program's own check of the game
// folder alone (which says so).
TEST_F(ScriptProcessGamesTest, TheCacheIsNeverWrittenOutsideThroughTheFoldersLinks) {
    using velkoran::test::LinkedGameFolder;
    using velkoran::test::ShippedLink;
    for (const bool kernel : {true, false}) {
        std::optional<velkoran::test::KernelConfinementOff> kernel_off;
        if (!kernel) kernel_off.emplace();
        for (const velkoran::test::ShippedLinkCase& shape : velkoran::test::shipped_link_cases()) {
            SCOPED_TRACE(std::string(shape.label) + (kernel ? ", kernel on" : ", kernel off"));
            LinkedGameFolder folder(shape.kind, "ScriptsPy3/init.pyc");
            const fs::path folder_scripts = folder.game() / "ScriptsPy3";
            // A source wherever the scripts folder leads, so that there is something to compile.
            folder.write_outside("init.py", "X = 1\n");
            if (!fs::is_symlink(folder_scripts))
                write_bytes(folder_scripts / "init.py", {'X', '=', '1', '\n'});
            if (shape.kind == ShippedLink::swapped_chain) {
                write_bytes(folder.game() / "inside" / "init.py", {'X', '=', '1', '\n'});
            }
            folder.snapshot();
            log_.clear();
            folder.exercise([&] {
                ASSERT_TRUE(host_.init(folder_scripts.string(), true));
                host_.compile_cache();
            });
            EXPECT_EQ(folder.outside_changes(), "");
            const int refused = log_.count_starting_with(LogLevel::Warning, "GameFolder: refusing to write");
            if (kernel) {
                EXPECT_LE(refused, 1) << log_.dump();
            } else {
                EXPECT_EQ(refused, 1) << log_.dump();
            }
        }
    }
}

// Which file an import reads, for the cache switch, whether the program wrote the compiled file, and the
// source's age against it.
TEST_F(ScriptProcessGamesTest, CacheSwitchAndSourceAgeDecideWhichFileIsRead) {
    enum class Source { Newer, Equal, Older, Absent };
    struct Case {
        bool cache;
        bool written_by_the_program;
        Source source;
        const char* expected;  // none: the module is not found
    };
    // Without the cache a compiled file is never read, not even in place of an absent source, and with
    // it only one the program wrote: game code could have written it.
    const Case cases[] = {
        {true, true, Source::Newer, "mod.py"},  {true, true, Source::Equal, "mod.pyc"},
        {true, true, Source::Older, "mod.pyc"}, {true, true, Source::Absent, "mod.pyc"},
        {false, true, Source::Newer, "mod.py"}, {false, true, Source::Equal, "mod.py"},
        {false, true, Source::Older, "mod.py"}, {false, true, Source::Absent, nullptr},
        {true, false, Source::Equal, "mod.py"}, {true, false, Source::Absent, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cache ? "cache on, " : "cache off, ") +
                     (c.written_by_the_program ? "" : "not the program's, ") + "source " +
                     std::to_string(static_cast<int>(c.source)));
        fs::remove_all(scripts());
        trusted_.clear();
        const fs::path source = write("mod.py", "WHO = __file__\n");
        ASSERT_TRUE(start(true));
        ASSERT_EQ(compile_cache(), 1);
        if (!c.written_by_the_program) trusted_.clear();
        const fs::path compiled = scripts() / "mod.pyc";
        // The compiled file's time moves: the source's is part of the compiled file's key.
        const fs::file_time_type base = fs::last_write_time(source);
        switch (c.source) {
            case Source::Newer:
                set_time(compiled, base - 10s);
                break;
            case Source::Equal:
                set_time(compiled, base);
                break;
            case Source::Older:
                set_time(compiled, base + 10s);
                break;
            case Source::Absent:
                fs::remove(source);
                break;
        }
        ASSERT_TRUE(start(c.cache));
        log_.clear();
        if (!c.expected) {
            EXPECT_FALSE(import_module("mod"));
            EXPECT_TRUE(reported_not_found("mod")) << log_.dump();
            continue;
        }
        ASSERT_TRUE(import_module("mod")) << log_.dump();
        EXPECT_EQ(module_attribute("mod", "WHO"), (scripts() / c.expected).string());
        EXPECT_EQ(host_.loaded_modules(), std::vector<std::string>{"mod"});
    }
    // A compiled file whose header fits its source but that the program has no record of writing is made
    // again, and trusted from then on.
    fs::remove_all(scripts());
    write("mod.py", "WHO = __file__\n");
    ASSERT_TRUE(start(true));
    ASSERT_EQ(compile_cache(), 1);
    trusted_.clear();
    ASSERT_TRUE(start(true));
    EXPECT_EQ(compile_cache(), 1);
    EXPECT_TRUE(log_.contains(LogLevel::Warning,
                              "PythonHost: compiled script '" + (scripts() / "mod.pyc").string() +
                                  "' was not written by Velkoran for this source; made again from it"))
        << log_.dump();
    EXPECT_EQ(trusted_.count("mod.pyc"), 1u);
}

// A compiled file that does not check out is never used: the source is read instead.
TEST_F(ScriptProcessGamesTest, DoubtfulCompiledFileFallsBackToTheSource) {
    // The number of the game's interpreter for compiled code, as its cache files keep it.
    std::uint32_t interpreter_magic = 0;
    struct Case {
        const char* name;
        const char* reason;
        // The compiled file's bytes, and the source's modification time they were keyed to.
        std::function<void(std::vector<std::uint8_t>&, std::int64_t)> damage;
        enum { keep, edit, touch } source_change;
    };
    // Any change to its bytes makes it another file than the one the program wrote, however sound its
    // header (the header's own checks are the compiled-script reader's tests).
    const char* const kChanged = "not written by Velkoran for this source; compiled from the source instead";
    const Case cases[] = {
        {"payload byte", kChanged, [](auto& b, auto) { b.back() ^= 0x5a; }, Case::keep},
        {"truncated", kChanged, [](auto& b, auto) { b.resize(20); }, Case::keep},
        {"magic", kChanged, [](auto& b, auto) { b[0] = 'X'; }, Case::keep},
        {"older format", kChanged, [](auto& b, auto) { b[4] = 1; }, Case::keep},
        {"interpreter", kChanged, [](auto& b, auto) { b[8] ^= 0xff; }, Case::keep},
        {"payload cut", kChanged, [](auto& b, auto) { b.pop_back(); }, Case::keep},
        {"other size, same time", kChanged, [](auto& b, auto) { b[12] ^= 1; }, Case::keep},
        {"no code", kChanged,
         [&](auto& b, std::int64_t mtime) {
             const std::vector<std::uint8_t> source = {'W', 'H', 'O', ' ', '=', ' ', '_', '_',
                                                       'f', 'i', 'l', 'e', '_', '_', '\n'};
             const std::vector<std::uint8_t> none = {'N'};
             b = encode_compiled_script(interpreter_magic, source, mtime, none);
         },
         Case::keep},
        // The program's own file, for another source.
        {"source edited", "made from another source", [](auto&, auto) {}, Case::edit},
        {"source touched, same bytes", "made from another source", [](auto&, auto) {}, Case::touch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scripts());
        trusted_.clear();
        const fs::path source = write("mod.py", "WHO = __file__\n");
        ASSERT_TRUE(start(true)) << log_.dump();
        ASSERT_EQ(compile_cache(), 1);
        const fs::path compiled = scripts() / "mod.pyc";
        std::vector<std::uint8_t> bytes = read_bytes(compiled);
        ASSERT_GE(bytes.size(), 12u);
        interpreter_magic = velkoran::load_le32(bytes.data() + 8);
        c.damage(bytes, script_mtime(source).value_or(0));
        write_bytes(compiled, bytes);
        if (c.source_change == Case::edit) write("mod.py", "WHO = __file__ + '!'\n");
        if (c.source_change == Case::touch) set_time(source, fs::last_write_time(source) - 1s);
        // Not older than its source, so the compiled file is looked at first.
        set_time(compiled, fs::last_write_time(source) + 10s);
        log_.clear();
        ASSERT_TRUE(start(true)) << log_.dump();
        ASSERT_TRUE(import_module("mod")) << log_.dump();
        EXPECT_EQ(module_attribute("mod", "WHO").rfind(source.string(), 0), 0u)
            << module_attribute("mod", "WHO");
        EXPECT_TRUE(log_.contains(LogLevel::Warning, "PythonHost: compiled script '" + compiled.string() +
                                                         "' not used (" + c.reason + ")"))
            << log_.dump();
        // Whatever its time, a compiled file that does not check out is made again, and then used.
        EXPECT_EQ(compile_cache(), 1);
        ASSERT_TRUE(start(true)) << log_.dump();
        log_.clear();
        ASSERT_TRUE(import_module("mod")) << log_.dump();
        EXPECT_EQ(module_attribute("mod", "WHO").rfind(compiled.string(), 0), 0u)
            << module_attribute("mod", "WHO");
        EXPECT_FALSE(log_.contains(LogLevel::Warning, "not used"));
        EXPECT_EQ(compile_cache(), 0) << "up to date now";
    }
    // Without a source to fall back on, a damaged compiled file is as good as absent.
    fs::remove(scripts() / "mod.py");
    std::vector<std::uint8_t> bytes = read_bytes(scripts() / "mod.pyc");
    bytes.back() ^= 1;
    write_bytes(scripts() / "mod.pyc", bytes);
    ASSERT_TRUE(start(true)) << log_.dump();
    log_.clear();
    EXPECT_FALSE(import_module("mod"));
    EXPECT_TRUE(reported_not_found("mod")) << log_.dump();
}

}  // namespace
}  // namespace tamrel::script::games
