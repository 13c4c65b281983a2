// The interpreter of a game's script process, tested in this program's own process: one case a process,
// as the interpreter starts once in a process and never ends. What differs from one game to the next is
// tested through the process itself (host/python_script_host_game_test.cpp).
#include "engines/tamrel/script/server/python_host.h"

#include <Python.h>
#include <gtest/gtest.h>
#include <marshal.h>

#include <signal.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "engines/tamrel/script/runtime15/python15_runtime.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel::script::server_host {
namespace {

// The interpreter's number for compiled code, which its import machinery keeps.
std::uint32_t interpreter_magic() {
    return static_cast<std::uint32_t>(PyImport_GetMagicNumber());
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::contains;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

class PythonHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink is static, so every print from the interpreter in any host lands in this
        // fixture's output_ until TearDown clears it; the lambda captures this, which is why it
        // must not outlive the fixture.
        PythonHost::set_output_sink([this](std::string_view text) { output_ += text; });
    }
    // Cleared on the way out so a later fixture never writes through a pointer to this destroyed
    // one.
    void TearDown() override { PythonHost::set_output_sink({}); }

    fs::path scripts() const { return dir_.path() / "ScriptsPy3"; }
    // Returns the full path written, which the timestamp cases reuse to move a file's modification
    // time.
    fs::path write(const std::string& relative, const std::string& text) const {
        return dir_.write("ScriptsPy3/" + relative, text);
    }

    // Runs `source` in the main module and answers the text of `expression` evaluated afterwards.
    std::string eval(const std::string& source, const std::string& expression) {
        std::string error;
        EXPECT_TRUE(host_.exec_string(source + "\n__result = type('')(" + expression + ")", &error)) << error;
        py::Ref value = py::namespace_get(py::get_module("__main__").get(), "__result");
        return py::to_str(value.get()).value_or("<none>");
    }

    // Answers "<absent>" when the module has no such name, otherwise str() of the value; for a
    // list that is the repr of each item, so a string holding an apostrophe comes back in double
    // quotes, as the GAME expectation shows.
    std::string module_attribute(const std::string& module, const std::string& name) {
        py::Ref value = py::namespace_get(py::get_module(module).get(), name);
        if (!value) return "<absent>";
        py::Ref text = py::Ref::steal(PyObject_Str(value.get()));
        return py::to_str(text.get()).value_or("<none>");
    }

    void set_time(const fs::path& path, fs::file_time_type time) { fs::last_write_time(path, time); }

    // Default-named temporary folder; the scripts folder ScriptsPy3 is created inside it only when
    // a case writes to it or creates it.
    TempDir dir_;
    LogRecorder log_;
    // Declared after log_ and dir_, so it is destroyed before them and both still exist while it
    // ends.
    PythonHost host_;
    std::string output_;
};

TEST_F(PythonHostTest, InitLogsTheInterpreterAndIsolatesIt) {
    ASSERT_TRUE(host_.init("", false));
    EXPECT_TRUE(host_.initialized());
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: initialized CPython " + PythonHost::version() +
                                                  " (scripts: <none>, pyc cache: off)"));
    const std::string version = PythonHost::version();
    // Only these three interpreter series are accepted; the magic number, sys.flags and import
    // machinery checked below depend on the series.
    EXPECT_TRUE(version.starts_with("3.11.") || version.starts_with("3.12.") || version.starts_with("3.13."))
        << version;

    py::Ref sys = py::import_module("sys");
    py::Ref flags = py::namespace_get(sys.get(), "flags");
    // Each flag must read exactly 1; value_or(-1) makes a missing attribute fail instead of
    // passing silently.
    for (const char* flag :
         {"isolated", "no_site", "dont_write_bytecode", "utf8_mode", "ignore_environment"}) {
        py::Ref value = py::Ref::steal(PyObject_GetAttrString(flags.get(), flag));
        EXPECT_EQ(py::to_int(value.get()).value_or(-1), 1) << flag;
    }
    // No signal handler of the interpreter's own.
    struct sigaction action {};
    // A null new action only reads the current one; SIG_DFL shows the interpreter left SIGINT
    // alone instead of installing its own KeyboardInterrupt handler.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST_F(PythonHostTest, HostileEnvironmentChangesNothing) {
    // A folder of look-alike modules that would print EVIL if any environment variable below were
    // honoured: random.py via PYTHONPATH, sitecustomize.py via site, startup.py via PYTHONSTARTUP.
    TempDir evil("velkoran-evil");
    evil.write("random.py", "print('EVIL random')\n");
    evil.write("sitecustomize.py", "print('EVIL site')\n");
    evil.write("startup.py", "print('EVIL startup')\n");
    velkoran::test::EnvGuard path("PYTHONPATH", evil.path().string());
    velkoran::test::EnvGuard home("PYTHONHOME", "/nonexistent/python-home");
    velkoran::test::EnvGuard startup("PYTHONSTARTUP", (evil.path() / "startup.py").string());
    velkoran::test::EnvGuard utf8("PYTHONUTF8", "0");
    velkoran::test::EnvGuard bytecode("PYTHONDONTWRITEBYTECODE", std::nullopt);
    velkoran::test::EnvGuard inspect("PYTHONINSPECT", "1");
    velkoran::test::EnvGuard user_base("PYTHONUSERBASE", evil.path().string());

    // random.randint(1, 1) is always 1 in the standard module, so VALUE being 1 and WHERE starting
    // in the test standard library folder show the real random was found, not the folder's
    // random.py.
    write("game.py", "import random\nWHERE = random.__file__\nVALUE = random.randint(1, 1)\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    std::string error;
    ASSERT_TRUE(host_.import_module("game", &error)) << error;
    EXPECT_EQ(module_attribute("game", "VALUE"), "1");
    // rfind from position 0 is a prefix check: it answers 0 only when WHERE starts with the
    // standard library path.
    EXPECT_EQ(module_attribute("game", "WHERE").rfind(VELKORAN_TEST_PYTHON_STDLIB, 0), 0u)
        << module_attribute("game", "WHERE");
    EXPECT_EQ(output_.find("EVIL"), std::string::npos) << output_;

    py::Ref sys = py::import_module("sys");
    py::Ref sys_path = py::namespace_get(sys.get(), "path");
    // No search path entry may point into the look-alike folder or the bogus PYTHONHOME, so
    // nothing from either could be imported later either.
    for (const py::Ref& entry : py::sequence_items(sys_path.get())) {
        const std::string folder = py::to_str(entry.get()).value_or("");
        EXPECT_FALSE(contains(folder, evil.path().string())) << folder;
        EXPECT_FALSE(contains(folder, "nonexistent")) << folder;
    }
    py::Ref flags = py::namespace_get(sys.get(), "flags");
    py::Ref utf8_mode = py::Ref::steal(PyObject_GetAttrString(flags.get(), "utf8_mode"));
    // PYTHONUTF8=0 in the environment does not turn UTF-8 mode off.
    EXPECT_EQ(py::to_int(utf8_mode.get()).value_or(-1), 1);
}

TEST_F(PythonHostTest, ImportsGameModulesAndPackagesAndRecordsThemOnce) {
    // init imports level1, and level1 is imported again directly below; pkg's __init__ pulls in
    // helper before pkg.mod asks for it.
    write("init.py", "import level1\nimport pkg.mod\n");
    write("level1.py", "NAME = 'level one'\n");
    write("pkg/__init__.py", "from . import helper\n");
    write("pkg/helper.py", "X = 1\n");
    write("pkg/mod.py", "from pkg.helper import X\nY = X + 1\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    std::string error;
    ASSERT_TRUE(host_.import_module("init", &error)) << error;
    ASSERT_TRUE(host_.import_module("level1", &error)) << error;
    // Recorded in first-read order and once each: init is read before it imports level1, pkg runs
    // before its helper, and the second import of level1 adds nothing.
    EXPECT_EQ(PythonHost::loaded_modules(),
              (std::vector<std::string>{"init", "level1", "pkg", "pkg.helper", "pkg.mod"}));
    EXPECT_EQ(module_attribute("pkg.mod", "Y"), "2");
    // Without the pyc cache the module's file is the source itself.
    EXPECT_EQ(module_attribute("level1", "__file__"), (scripts() / "level1.py").string());
}

TEST_F(PythonHostTest, ImportFailuresComeBackAsTextsWithNothingPending) {
    write("boom.py", "VALUE = 1 // 0\n");
    write("needs.py", "import missing_dependency\n");
    write("broken.py", "def f(:\n");
    write("plain.py", "X = 1\n");
    write("outer.py", "import boom\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));

    struct Case {
        const char* module;
        const char* expected;
    };
    // The first three fail before any file runs: no file, no parent package, and a child of plain,
    // which is a module and not a package; the last three fail while running or compiling the
    // file.
    const Case cases[] = {
        {"nothing_here", "module not found: nothing_here"},
        {"no_package.child", "module not found: no_package.child"},
        {"plain.child", "module not found: plain.child"},
        {"boom", "ZeroDivisionError"},
        {"needs", "No module named 'missing_dependency'"},
        {"broken", "SyntaxError"},
    };
    for (const Case& c : cases) {
        // Preset so a pass shows the call replaces the text rather than appending to it.
        std::string error = "previous text";
        EXPECT_FALSE(host_.import_module(c.module, &error)) << c.module;
        EXPECT_TRUE(contains(error, c.expected)) << c.module << ": " << error;
        EXPECT_FALSE(contains(error, "previous text"));
        EXPECT_FALSE(py::exception_pending());
        // Without an error pointer the failure is still reported and the Python exception is still
        // cleared.
        EXPECT_FALSE(host_.import_module(c.module)) << "no error text asked for";
        EXPECT_FALSE(py::exception_pending());
    }
    // A traceback through the game's files only.
    std::string error;
    // outer imports boom, so the text must hold both frames in order, each with the game file's
    // full path, its line and the source line.
    EXPECT_FALSE(host_.import_module("outer", &error));
    EXPECT_TRUE(contains(error, "Traceback (most recent call last):\n  File \"" +
                                    (scripts() / "outer.py").string() +
                                    "\", line 1, in <module>\n    import boom\n  File \"" +
                                    (scripts() / "boom.py").string() + "\", line 1"))
        << error;
    // Frames from the import machinery and the host's own code are cut from the traceback.
    EXPECT_FALSE(contains(error, "importlib")) << error;
    EXPECT_FALSE(contains(error, "velkoran host")) << error;
    // A file that was read is recorded even when running it failed.
    EXPECT_EQ(PythonHost::loaded_modules(),
              (std::vector<std::string>{"plain", "boom", "needs", "broken", "outer"}));

    // A second host that never ran init reports itself uninitialized even though host_ already
    // started the interpreter in this process.
    PythonHost idle;
    EXPECT_FALSE(idle.import_module("boom", &error));
    EXPECT_EQ(error, "Python interpreter not initialized");
}

TEST_F(PythonHostTest, GameCodeGetsOnlyAllowedModules) {
    struct Case {
        const char* source;
        const char* expected;
    };
    // Written in this order as refused0, refused1 and so on; the check loop rebuilds the same
    // names from a counter reset to zero, so the two loops must keep the same order.
    const Case refused[] = {
        {"import subprocess\n", "import of 'subprocess' is not allowed in game scripts"},
        {"import ctypes\n", "import of 'ctypes' is not allowed in game scripts"},
        {"import socket\n", "import of 'socket' is not allowed in game scripts"},
        {"import importlib\n", "import of 'importlib' is not allowed in game scripts"},
        {"import sys.flags\n", "No module named 'sys.flags'"},
        {"import _thread\n", "import of '_thread' is not allowed in game scripts"},
        {"import multiprocessing.pool\n", "import of 'multiprocessing' is not allowed in game scripts"},
        {"m = __import__('subprocess')\n", "import of 'subprocess' is not allowed in game scripts"},
        {"m = __import__(name='shutil', level=0)\n", "import of 'shutil' is not allowed in game scripts"},
        {"m = __import__('math', nme=1)\n", "__import__() got an unexpected or repeated argument 'nme'"},
        {"from . import anything\n", "import of '.' is not allowed in game scripts"},
        {"__package__ = 'json'\nfrom . import decoder\n", "import of 'json' is not allowed in game scripts"},
        {"import nothing_of_the_kind\n", "No module named 'nothing_of_the_kind'"},
    };
    // Note the mixed results: sys is allowed but sys.flags is no module; multiprocessing.pool is
    // refused by its top-level name; keyword and positional __import__ calls are checked alike; a
    // relative import from a top-level module is refused as '.', and one whose __package__ is set
    // to json is refused as 'json' although fine.py imports json itself.
    int index = 0;
    for (const Case& c : refused)
        write("refused" + std::to_string(index++) + ".py", c.source);
    write("fine.py",
          "import math, random, re, string, sys, time, types, copy, collections, json\n"
          "import os.path\nfrom os.path import join\n"
          "JOINED = join('a', 'b') + os.path.sep + os.sep\nROOT = math.floor(2.5)\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));

    index = 0;
    for (const Case& c : refused) {
        std::string error;
        const std::string module = "refused" + std::to_string(index++);
        EXPECT_FALSE(host_.import_module(module, &error)) << c.source;
        EXPECT_TRUE(contains(error, c.expected)) << c.source << " -> " << error;
    }
    std::string error;
    ASSERT_TRUE(host_.import_module("fine", &error)) << error;
    // On this platform join('a', 'b') is "a/b", and adding os.path.sep and os.sep gives "a/b//";
    // ROOT is floor(2.5) = 2.
    EXPECT_EQ(module_attribute("fine", "JOINED"), "a/b//");
    EXPECT_EQ(module_attribute("fine", "ROOT"), "2");
    // Code run in the main module is game code too.
    EXPECT_FALSE(host_.exec_string("import subprocess", &error));
    EXPECT_TRUE(contains(error, "import of 'subprocess' is not allowed in game scripts")) << error;
}

// A top-level name found in the scripts folder is the game's module, even where the standard library
// has one of that name, unless it is an allowed module or the engine module. Standard modules that
// the game imports still get their own dependencies.
TEST_F(PythonHostTest, TheGamesOwnModulesWinOverStandardNamesItMayNotImport) {
    // The folder shadows three standard modules the game may not import (code, chunk, pickle), one
    // it may (random), one the standard library needs internally (linecache), and the engine name.
    for (const char* name : {"code", "chunk", "pickle", "linecache", "random", "engine"})
        write(std::string(name) + ".py", std::string("WHO = \"the game's ") + name + "\"\n");
    // random must be the standard module (randint present, WHO absent), and traceback's own
    // linecache must be the standard one with getline, not the folder's file.
    write("init.py",
          "import code, chunk, pickle, random, traceback\n"
          "GAME = [code.WHO, chunk.WHO, pickle.WHO]\n"
          "RANDOM = hasattr(random, 'randint') and not hasattr(random, 'WHO')\n"
          "LINECACHE = hasattr(traceback.linecache, 'getline')\n");
    write("uses_engine.py", "import engine\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    std::string error;
    ASSERT_TRUE(host_.import_module("init", &error)) << error;
    EXPECT_EQ(module_attribute("init", "GAME"),
              "[\"the game's code\", \"the game's chunk\", \"the game's pickle\"]");
    EXPECT_EQ(module_attribute("init", "RANDOM"), "True");
    EXPECT_EQ(module_attribute("init", "LINECACHE"), "True");
    // random, linecache and engine never appear: their files in the folder are never read.
    EXPECT_EQ(PythonHost::loaded_modules(), (std::vector<std::string>{"init", "code", "chunk", "pickle"}));
    // The folder's engine.py is the stub the games shipped, never our module.
    EXPECT_FALSE(host_.import_module("uses_engine", &error));
    // Before engine is allowed, the folder's engine.py is still not loaded; the import simply
    // finds nothing.
    EXPECT_TRUE(contains(error, "ModuleNotFoundError: No module named 'engine'")) << error;
    PythonHost::allow_module("engine");
    // The module made by py::new_module is what the import then finds once the name is allowed, as
    // WHO reading "ours" shows.
    py::Ref engine = py::new_module("engine");
    py::namespace_set(engine.get(), "WHO", py::make_str("ours"));
    ASSERT_TRUE(host_.import_module("uses_engine", &error)) << error;
    EXPECT_EQ(module_attribute("engine", "WHO"), "ours");
}

TEST_F(PythonHostTest, AllowedModuleOfOursCanBeImported) {
    write("uses.py", "import engine_stub\nVALUE = engine_stub.VALUE\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    py::Ref stub = py::new_module("engine_stub");
    py::namespace_set(stub.get(), "VALUE", py::make_int(5));
    std::string error;
    // There is no engine_stub.py in the folder, so the only candidate is the module made above,
    // refused until allowed by name.
    EXPECT_FALSE(host_.import_module("uses", &error));
    EXPECT_TRUE(contains(error, "import of 'engine_stub' is not allowed")) << error;
    PythonHost::allow_module("engine_stub");
    ASSERT_TRUE(host_.import_module("uses", &error)) << error;
    EXPECT_EQ(module_attribute("uses", "VALUE"), "5");
}

TEST_F(PythonHostTest, PrintGoesToTheOutputSink) {
    write("talk.py", "print('привет', 1)\nprint('no end', end='')\n");
    ASSERT_TRUE(host_.init(scripts().string(), false));
    ASSERT_TRUE(host_.import_module("talk"));
    // Text reaches the sink as UTF-8 exactly as printed, with no newline added after the end=''
    // call.
    EXPECT_EQ(output_, "привет 1\nno end");
}

TEST_F(PythonHostTest, CodeRunsOnlyOnceTheGameBegan) {
    std::string error;
    // Both calls fail with the same fixed text before any setup.
    EXPECT_FALSE(host_.exec_string("x = 40 + 2", &error));
    EXPECT_EQ(error, "Python interpreter not initialized");
    EXPECT_FALSE(host_.import_module("init", &error));
    EXPECT_EQ(error, "Python interpreter not initialized");
    // start alone does not make the host initialized; begin_game does, and logs the same line as
    // init.
    ASSERT_TRUE(host_.start());
    EXPECT_FALSE(host_.initialized());
    ASSERT_TRUE(host_.begin_game("", false));
    EXPECT_TRUE(host_.initialized());
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: initialized CPython " + PythonHost::version() +
                                                  " (scripts: <none>, pyc cache: off)"));
    EXPECT_TRUE(host_.exec_string("x = 40 + 2", &error)) << error;
    // Code run from a string is named <string> in its traceback, and the exception is cleared
    // after being turned into text.
    EXPECT_FALSE(host_.exec_string("raise RuntimeError('from string')", &error));
    EXPECT_TRUE(contains(error, "RuntimeError: from string")) << error;
    EXPECT_TRUE(contains(error, "<string>")) << error;
    EXPECT_FALSE(py::exception_pending());
    // One game a process: the interpreter's game state is set up once.
    EXPECT_FALSE(host_.begin_game("", false));
}

// The compiled files it answers are those it wrote (or found as it wrote them): the program records them
// and trusts no other.
TEST_F(PythonHostTest, CompilesTheCacheAndCountsUpToDateAndFailedFiles) {
    // Only the keys of the answer are compared; std::map keeps them sorted by name.
    const auto names = [](const std::map<std::string, std::string>& written) {
        std::vector<std::string> files;
        for (const auto& [name, digest] : written)
            files.push_back(name);
        return files;
    };
    // Before init the call returns empty and writes no log line at all, not even the zero counts.
    EXPECT_TRUE(host_.compile_pyc_cache().empty());  // not initialized: nothing, not even a log line
    EXPECT_TRUE(log_.entries().empty());

    fs::create_directories(scripts());
    // An empty folder with the pyc cache on still logs the counts, all zero.
    ASSERT_TRUE(host_.init(scripts().string(), true));
    EXPECT_TRUE(host_.compile_pyc_cache().empty());
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: pyc cache (compiled=0, up-to-date=0, failed=0)"));

    write("a.py", "A = 1\n");
    write("b.py", "B = 2\n");
    write("bad.py", "def (:\n");
    write("notes.txt", "not a script\n");
    // The sub-folder's script, the text file and the failing bad.py get no .pyc; only a.py and
    // b.py do, making compiled=2 and failed=1.
    write("sub/c.py", "C = 3\n");  // sub-folders are not walked
    log_.clear();
    const std::map<std::string, std::string> written = host_.compile_pyc_cache();
    EXPECT_EQ(names(written), (std::vector<std::string>{"a.pyc", "b.pyc"}));
    EXPECT_TRUE(log_.contains(
        LogLevel::Warning, "PythonHost: compile '" + (scripts() / "bad.py").string() + "' -> .pyc failed"));
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: pyc cache (compiled=2, up-to-date=0, failed=1)"));
    EXPECT_TRUE(fs::exists(scripts() / "a.pyc"));
    EXPECT_FALSE(fs::exists(scripts() / "bad.pyc"));
    EXPECT_FALSE(fs::exists(scripts() / "sub/c.pyc"));

    log_.clear();
    // Nothing is compiled this time, yet the answer is the same map: up-to-date files are reported
    // as well as new ones, and bad.py counts as failed again.
    EXPECT_EQ(host_.compile_pyc_cache(), written);
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: pyc cache (compiled=0, up-to-date=2, failed=1)"));
    // A source that became newer is compiled again; a compiled file of the game's own, however new, too.
    set_time(scripts() / "a.py", fs::last_write_time(scripts() / "a.pyc") + 5s);
    std::vector<std::uint8_t> game_made = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
    ASSERT_TRUE(velkoran::test::write_bytes(scripts() / "b.pyc", game_made));
    set_time(scripts() / "b.pyc", fs::last_write_time(scripts() / "b.py") + 5s);
    log_.clear();
    EXPECT_EQ(names(host_.compile_pyc_cache()), (std::vector<std::string>{"a.pyc", "b.pyc"}));
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: pyc cache (compiled=2, up-to-date=0, failed=1)"))
        << log_.dump();
}

// For a scripts folder the process may only read, the compiled files come back instead of being written,
// within what one answer may carry; the rest wait for the next start. What came back is trusted by this
// run's imports once the program has written it.
TEST_F(PythonHostTest, HandsTheCompiledFilesOverWithinOneAnswer) {
    fs::create_directories(scripts());
    write("a.py", "A = 1\n");
    // Each more than half of what one answer carries.
    const std::string big = "X = '" + std::string(GameImporter::kHandOverBytes / 2 + 1024, 'x') + "'\n";
    write("big1.py", big);
    write("big2.py", big);
    ASSERT_TRUE(host_.init(scripts().string(), true));
    std::vector<GameImporter::MadeFile> made;
    // The answer holds only files already present as written, so it is empty while the bytes are
    // only in made; the three files are checked absent below.
    EXPECT_TRUE(host_.compile_pyc_cache(&made).empty()) << "nothing written, so nothing there to trust yet";
    std::vector<std::string> names;
    for (const GameImporter::MadeFile& file : made)
        names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.pyc", "big1.pyc"}));
    EXPECT_TRUE(log_.contains(
        LogLevel::Info,
        "PythonHost: pyc cache (compiled=2, up-to-date=0, failed=0, left for the next start=1)"))
        << log_.dump();
    for (const char* name : {"a.pyc", "big1.pyc", "big2.pyc"})
        EXPECT_FALSE(fs::exists(scripts() / name)) << name;

    // Writing the handed-over bytes here does what the program would do with them; after that a
    // imports from a.pyc, not from a.py.
    for (const GameImporter::MadeFile& file : made)
        ASSERT_TRUE(velkoran::test::write_bytes(scripts() / file.name, file.bytes));
    std::string error;
    ASSERT_TRUE(host_.import_module("a", &error)) << error;
    EXPECT_EQ(module_attribute("a", "__file__"), (scripts() / "a.pyc").string());

    log_.clear();
    made.clear();
    // a.pyc and big1.pyc now count as up to date and are answered, while only big2.pyc is made,
    // giving compiled=1 and up-to-date=2.
    EXPECT_EQ(host_.compile_pyc_cache(&made).size(), 2u);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "big2.pyc");
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonHost: pyc cache (compiled=1, up-to-date=2, failed=0)"))
        << log_.dump();
}

TEST_F(PythonHostTest, RuntimeCodeMadeAtBuildTimeIsUsedOnlyWhenItChecksOut) {
    ASSERT_TRUE(host_.init("", false));
    // The program's own runtime code, made by the build, fits the interpreter it runs with.
    EXPECT_EQ(log_.find(LogLevel::Warning, "compiled runtime code"), -1);

    const std::string source = "ANSWER = 6 * 7\n";
    const std::span<const std::uint8_t> source_bytes(reinterpret_cast<const std::uint8_t*>(source.data()),
                                                     source.size());
    // Every encoding below carries the running interpreter's number, so only the damage under test
    // can make a case fail the checks.
    const auto magic = interpreter_magic();
    // Made under another name than the fallback's, to tell a loaded code object from a compiled one.
    auto payload_of = [](PyObject* object) {
        py::Ref bytes = py::Ref::steal(PyMarshal_WriteObjectToString(object, Py_MARSHAL_VERSION));
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
        return std::vector<std::uint8_t>(data, data + PyBytes_GET_SIZE(bytes.get()));
    };
    // Compiled under the name "<built>", so a code object taken from the encoded payload can be
    // told from the fallback that compiles source under "<compiled now>".
    py::Ref built = py::Ref::steal(Py_CompileString(source.c_str(), "<built>", Py_file_input));
    ASSERT_TRUE(built);
    const std::vector<std::uint8_t> good =
        encode_compiled_script(magic, source_bytes, 0, payload_of(built.get()));

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* reason;  // none: the built code is used
    };
    // Each case damages a fresh copy of good: the last byte breaks the payload checksum, 20 bytes
    // leave the header short, byte 8 lies within the interpreter number, and the last two
    // re-encode with another source or a marshalled None.
    const Case cases[] = {
        {"intact", [](auto&) {}, nullptr},
        {"payload byte", [](auto& b) { b.back() ^= 0x5a; }, "payload checksum mismatch"},
        {"truncated", [](auto& b) { b.resize(20); }, "truncated header"},
        {"interpreter", [](auto& b) { b[8] ^= 0xff; }, "written by another interpreter version"},
        {"other source",
         [&](auto& b) {
             const std::string other = "ANSWER = 1\n";
             b = encode_compiled_script(
                 magic, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), 0,
                 payload_of(built.get()));
         },
         "made from another source"},
        {"no code", [&](auto& b) { b = encode_compiled_script(magic, source_bytes, 0, payload_of(Py_None)); },
         "payload is no code object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        log_.clear();
        // On any failed check the fallback compiles the given source under the given name and logs
        // the reason, so a code object comes back in every case.
        py::Ref code = py::Ref::steal(python15_runtime_code(bytes, source, "<compiled now>"));
        ASSERT_TRUE(code && PyCode_Check(code.get()));
        EXPECT_EQ(py::utf8_view(reinterpret_cast<PyCodeObject*>(code.get())->co_filename),
                  c.reason ? "<compiled now>" : "<built>");
        EXPECT_EQ(
            log_.contains(LogLevel::Warning, std::string("PythonHost: compiled runtime code <compiled now> "
                                                         "not used (") +
                                                 (c.reason ? c.reason : "") + ")"),
            c.reason != nullptr);
        // Either way the code must run and set ANSWER to 6 * 7 = 42 in a fresh namespace that has
        // only the builtins.
        py::Ref names = py::Ref::steal(PyDict_New());
        PyDict_SetItemString(names.get(), "__builtins__", PyEval_GetBuiltins());
        py::Ref result = py::Ref::steal(PyEval_EvalCode(code.get(), names.get(), names.get()));
        ASSERT_TRUE(result);
        EXPECT_EQ(py::to_int(PyDict_GetItemString(names.get(), "ANSWER")).value_or(0), 42);
    }
}

TEST_F(PythonHostTest, ReloadReadsTheSourceEvenWhenTheCompiledFileIsNewer) {
    // __file__ is stored in the module so the case can see whether the source or the compiled file
    // was run.
    const fs::path source = write("level2.py", "VALUE = 1\nWHO = __file__\n");
    ASSERT_TRUE(host_.init(scripts().string(), true));
    ASSERT_EQ(host_.compile_pyc_cache().size(), 1u);
    const fs::path compiled = scripts() / "level2.pyc";
    // The compiled file is dated 10 seconds after the source, so the first import runs level2.pyc.
    set_time(compiled, fs::last_write_time(source) + 10s);
    ASSERT_TRUE(host_.import_module("level2"));
    EXPECT_EQ(module_attribute("level2", "WHO"), compiled.string());

    write("level2.py", "VALUE = 2\nWHO = __file__\n");
    // The new source is dated 10 seconds before the compiled file, so a reload going by timestamps
    // would still pick the stale .pyc; VALUE 2 and the source path show it read the source.
    set_time(source, fs::last_write_time(compiled) - 10s);
    py::Ref module = py::get_module("level2");
    std::string error;
    ASSERT_TRUE(py::reload_module(module, &error)) << error;
    EXPECT_EQ(py::get_module("level2"), module);  // refilled in place
    EXPECT_EQ(module_attribute("level2", "VALUE"), "2");
    EXPECT_EQ(module_attribute("level2", "WHO"), source.string());
    // Reloading does not record the module a second time.
    EXPECT_EQ(PythonHost::loaded_modules(), std::vector<std::string>{"level2"});

    // A module shipped only compiled cannot be reloaded.
    fs::remove(source);
    // With the source removed the reload fails with the module's name in the text and nothing left
    // pending, although level2.pyc is still there.
    EXPECT_FALSE(py::reload_module(module, &error));
    EXPECT_TRUE(contains(error, "level2")) << error;
    EXPECT_FALSE(py::exception_pending());
}

}  // namespace
}  // namespace tamrel::script::server_host
