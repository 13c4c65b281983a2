// What a game's own Python 1.5 scripts, translated and run by the real engine and CPython in the game's
// script process, may reach: the `sys` of game code and the modules the games of that time imported; the
// descriptors and nodes the boundary refuses and those it leaves to the game; threads, which a game
// cannot start; and the game folder as the scripts' working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/tamrel/bindings/held_script_values.h"
#include "support/env_guard.h"
#include "support/scripted_engine_test.h"
#include "support/text_file.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::read_text;
using velkoran::test::replace_all;

// A case is the body of one script function; Run(name) calls it and prints "name: " and either what it
// returned or the text of the OSError it raised.
struct Probe {
    const char* name;
    const char* body;      // Python 1.5, one statement a line, without indentation
    const char* expected;  // what Run prints after "name: "; a refusal's text ends with "..." for a prefix
};

class ScriptedBoundaryTest : public velkoran::test::ScriptedEngineTest {
  protected:
    ScriptedBoundaryTest() : ScriptedEngineTest("velkoran-scripted-boundary") {
        fs::create_directories(game_.dir());
        fs::create_directories(outside_);
        game_folder_ = fs::weakly_canonical(game_.dir()).string();
        std::ofstream(outside_ / "victim.txt") << "precious";
    }

    // {game}, {scripts} and {out} stand for the game folder, its translated scripts and a folder
    // outside it; {held} for the number of a file the program holds open for reading, {channel} for the
    // script process's descriptor of its channel to the program.
    std::string expand(const std::string& text) const {
        std::string out = replace_all(text, "{game}", game_folder_);
        out = replace_all(out, "{scripts}", (fs::path(game_folder_) / "ScriptsPy3").string());
        out = replace_all(out, "{out}", outside_.string());
        out = replace_all(out, "{held}", std::to_string(held_));
        return replace_all(out, "{channel}", std::to_string(kChannelDescriptor));
    }

    // Starts a game whose init.py holds `prelude` and one function per probe.
    void start_with(const std::vector<Probe>& probes, const std::string& prelude = {}) {
        // The game waits for its timer (the first scene would come then) while the probes run.
        std::string init = "import engine, os, sys\n" + prelude +
                           "\ndef Start():\n\tengine.SetTimer(\"Later\", 1000000)\n"
                           "\ndef Run(name):\n"
                           "\ttry:\n"
                           "\t\tprint name + \": \" + str(globals()[\"probe_\" + name]())\n"
                           "\texcept OSError, e:\n"
                           "\t\tprint name + \": \" + str(e)\n";
        for (const Probe& probe : probes) {
            init += std::string("\ndef probe_") + probe.name + "():\n";
            const std::string body = expand(probe.body);
            for (std::size_t start = 0; start < body.size();) {
                const std::size_t end = body.find('\n', start);
                init += "\t" + body.substr(start, end - start) + "\n";
                start = end == std::string::npos ? body.size() : end + 1;
            }
        }
        game_.init_script(init);
        start_engine();
        printed();
    }

    // Runs each probe; every refusal ("game scripts may not ...") leaves exactly one log line.
    void run_probes(const std::vector<Probe>& probes) {
        for (const Probe& probe : probes) {
            SCOPED_TRACE(probe.name);
            log_.clear();
            call("Run", probe.name);
            const std::vector<std::string> lines = printed();
            ASSERT_EQ(lines.size(), 1u) << log_.dump();
            const std::string prefix = std::string(probe.name) + ": ";
            std::string expected = expand(probe.expected);
            const bool partial = expected.ends_with("...");
            if (partial) expected.resize(expected.size() - 3);
            if (partial) {
                EXPECT_TRUE(lines[0].starts_with(prefix + expected)) << lines[0];
            } else {
                EXPECT_EQ(lines[0], prefix + expected);
            }
            const bool refused = expected.starts_with("game scripts may not ");
            EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptBoundary: refused: "),
                      refused ? 1 : 0)
                << log_.dump();
            if (refused) {
                EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptBoundary: refused: " + expected),
                          1)
                    << log_.dump();
            }
        }
    }

    // Where the program's end of the channel is in the script process.
    static constexpr int kChannelDescriptor = 3;
    fs::path outside_ = dir_.path() / "outside";
    std::string game_folder_;
    int held_ = -1;
};

// `sys` as game code gets it, and every module a game of that time imported, through the translator's
// renames.
TEST_F(ScriptedBoundaryTest, SysAndTheModulesOfOldGamesAreThere) {
    game_.module("level1.py", "print \"level1 runs\"\n");
    game_.file("data.txt", "hello");
    const std::vector<Probe> probes = {
        {"argv", "return type(sys.argv) == type([])", "1"},
        {"path", "sys.path.append('Scripts')\nreturn sys.path[0] == '{scripts}'", "1"},
        {"platform", "return sys.platform", "linux"},
        {"version", "return sys.version[:2] + str(sys.version_info[0]) + str(sys.maxsize > 2 ** 31)", "3.31"},
        {"exc_info", "try:\n\t1 / 0\nexcept:\n\treturn sys.exc_info()[0].__name__", "ZeroDivisionError"},
        {"exit", "try:\n\tsys.exit(3)\nexcept SystemExit, e:\n\treturn e.code", "3"},
        {"stdout", "sys.stdout.write('written')\nsys.stderr.write('')\nreturn ''", ""},
        {"redirect",
         "f = open('printed.txt', 'w')\nsys.stdout = f\nprint 'into the file'\nsys.stdout = "
         "old_stdout\nf.close()\n"
         "return open('printed.txt').read().strip()",
         "into the file"},
        {"modules", "return sys.modules['init'].__name__ + ' ' + str(sys.modules['sys'] is sys)", "init 1"},
        {"hidden",
         "return str(sys.modules.has_key('os')) + str(sys.modules.get('posix')) + str('_thread' in "
         "sys.modules.keys())",
         "1None0"},
        {"reimport",
         "import level1\ndel sys.modules['level1']\nimport level1\nreturn sys.modules.has_key('level1')",
         "1"},
        {"no_adding", "try:\n\tsys.modules['x'] = os\nexcept TypeError, e:\n\treturn str(e)",
         "game scripts cannot put modules into sys.modules"},
        {"no_removing",
         "try:\n\tdel sys.modules['os']\nexcept TypeError, e:\n\treturn str(e) + ' ' + "
         "str(sys.modules.has_key('os'))",
         "game scripts can remove only their own modules from sys.modules 1"},
        {"absent",
         "return [n for n in ['settrace', 'setprofile', 'addaudithook', 'meta_path', 'path_hooks', "
         "'setrecursionlimit', '_getframe', 'modules'] if hasattr(sys, n)]",
         "['setrecursionlimit', '_getframe', 'modules']"},
        {"os_sys", "import random\nreturn str(os.sys is sys) + str(random._os.sys is sys)", "11"},
        {"whrandom", "import whrandom\nreturn whrandom.randint(4, 4)", "4"},
        {"string", "import string\nreturn string.upper(string.join(['a', 'b'], '-'))", "A-B"},
        {"os", "return os.path.isdir(os.curdir)", "1"},
        {"os_path", "import os.path\nreturn os.path.join('a', 'b')", "a/b"},
        {"time", "import time\nreturn time.time() > 0", "1"},
        {"math", "import math\nreturn math.floor(2.5)", "2"},
        {"random", "import random\nreturn random.choice([7])", "7"},
        {"types", "import types\nreturn type(Run) == types.FunctionType", "1"},
        {"copy", "import copy\nreturn copy.deepcopy([1, [2]])", "[1, [2]]"},
        {"re", "import re\nreturn re.match('a+', 'aaab').group(0)", "aaa"},
    };
    start_with(probes, "old_stdout = sys.stdout\n");
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        call("Run", probe.name);
        std::string expected = std::string(probe.name) + ": " + expand(probe.expected);
        if (std::string(probe.name) == "stdout") expected = "written" + expected;
        const std::vector<std::string> lines = printed();
        if (std::string(probe.name) == "reimport") {
            EXPECT_EQ(lines, (std::vector<std::string>{"level1 runs", "level1 runs", expected}));
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{expected});
        }
    }
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
}

// Descriptors: refused where they would reach a descriptor the game did not make (the channel to the
// program; the program's own are not in the script process at all), allowed where the game made them;
// pipes, FIFOs and device nodes refused anywhere.
TEST_F(ScriptedBoundaryTest, DescriptorsAndNodesReachOnlyWhatTheGameMade) {
    std::ofstream(outside_ / "held.txt") << "held";
    const int opened = ::open((outside_ / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    // Apart from the numbers the script process has of its own.
    held_ = ::fcntl(opened, F_DUPFD_CLOEXEC, 100);
    ::close(opened);
    ASSERT_GE(held_, 100);
    const std::vector<Probe> probes = {
        {"mknod", "os.mknod('{out}/node')",
         "game scripts may not make pipes, FIFOs or device nodes (os.mknod)"},
        {"mkfifo", "os.mkfifo('{out}/fifo')",
         "game scripts may not make pipes, FIFOs or device nodes (os.mkfifo)"},
        {"mkfifo_at", "os.mkfifo('fifo', dir_fd=os.open('{game}', os.O_RDONLY))",
         "game scripts may not make pipes, FIFOs or device nodes (os.mkfifo)"},
        {"mkfifo_up", "os.mkfifo('../fifo')",
         "game scripts may not make pipes, FIFOs or device nodes (os.mkfifo)"},
        {"link", "os.link('{out}/victim.txt', 'hard')", "game scripts may not make links (os.link)"},
        {"symlink", "os.symlink('{out}/victim.txt', 'soft')", "game scripts may not make links (os.symlink)"},
        {"own_link", "os.link('init.py', 'hard')", "game scripts may not make links (os.link)"},
        {"lseek", "os.lseek({channel}, 0, 0)",
         "game scripts may not use descriptors they did not open (os.lseek of descriptor {channel})"},
        {"read", "os.read({channel}, 1)",
         "game scripts may not use descriptors they did not open (os.read of descriptor {channel})"},
        {"eventfd_write", "os.eventfd_write({channel}, 1)",
         "game scripts may not use that function of os (os.eventfd_write)"},
        {"fstat", "os.fstat({channel})",
         "game scripts may not use descriptors they did not open (os.fstat of descriptor {channel})"},
        {"opener", "open('opened.dat', 'w', opener=lambda p, f: {channel})",
         "game scripts may not use descriptors they did not open (open through an opener answering "
         "descriptor "
         "{channel})"},
        {"umask", "os.umask(0)",
         "game scripts may not change the permissions of the files the program makes (os.umask)"},
        {"truncate", "os.truncate('{out}/victim.txt', 0)",
         "game scripts may not change the modes, owners, times or extended attributes of files, or truncate "
         "one by its name (os.truncate '{out}/victim.txt')"},
        {"utime", "os.utime('{out}/victim.txt', (0, 0))",
         "game scripts may not change the modes, owners, times or extended attributes of files, or truncate "
         "one by its name (os.utime)"},
        {"write", "os.write({channel}, 'x'.encode())",
         "game scripts may not use descriptors they did not open (os.write of descriptor {channel})"},
        {"pwrite", "os.pwrite({channel}, 'x'.encode(), 0)",
         "game scripts may not use descriptors they did not open (os.pwrite of descriptor {channel})"},
        {"writev", "os.writev({channel}, ['x'.encode()])",
         "game scripts may not use descriptors they did not open (os.writev of descriptor {channel})"},
        {"sendfile", "os.sendfile({channel}, os.open('init.py', os.O_RDONLY), 0, 10)",
         "game scripts may not use that function of os (os.sendfile)"},
        {"ftruncate", "os.ftruncate({channel}, 0)",
         "game scripts may not use descriptors they did not open (os.truncate of descriptor {channel})"},
        {"close", "os.close({channel})",
         "game scripts may not use descriptors they did not open (os.close of descriptor {channel})"},
        // The program's descriptors are not in the script process: nothing there to close.
        {"closerange", "os.closerange({held}, {held} + 1)", "None"},
        {"closerange_channel", "os.closerange({channel}, {channel} + 1)",
         "game scripts may not use descriptors they did not open (os.closerange of descriptor {channel})"},
        {"dup", "os.dup({channel})",
         "game scripts may not use descriptors they did not open (os.dup of descriptor {channel})"},
        {"dup2_from", "os.dup2({channel}, 200)",
         "game scripts may not use descriptors they did not open (os.dup2 of descriptor {channel})"},
        {"dup2_onto", "os.dup2(os.open('own.dat', os.O_WRONLY | os.O_CREAT), {channel})",
         "game scripts may not use descriptors they did not open (os.dup2 of descriptor {channel})"},
        {"fdopen", "os.fdopen({channel}, 'w')",
         "game scripts may not use descriptors they did not open (open of descriptor {channel})"},
        {"wrap_to_read", "open({channel}, 'rb')",
         "game scripts may not use descriptors they did not open (open of descriptor {channel})"},
        {"set_blocking", "os.set_blocking({channel}, True)",
         "game scripts may not use descriptors they did not open (os.set_blocking of descriptor {channel})"},
        {"close_under_a_file", "f = open('under.dat', 'w')\nos.close(f.fileno())",
         "game scripts may not close a descriptor that a file object holds (os.close of descriptor ..."},
        {"login_tty", "os.login_tty(os.openpty()[1])",
         "game scripts may not make pipes, FIFOs or device nodes (os.openpty)"},
        {"own_descriptor",
         "fd = os.open('own.dat', os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\nos.write(fd, 'saved'.encode())\n"
         "copy = os.dup(fd)\nos.ftruncate(copy, 3)\nos.dup2(os.open('other.dat', os.O_WRONLY | os.O_CREAT), "
         "copy)\nos.close(copy)\nos.closerange(fd, fd + 1)\nreturn open('own.dat').read()",
         "sav"},
        {"own_pipe", "r, w = os.pipe()", "game scripts may not make pipes, FIFOs or device nodes (os.pipe)"},
        {"own_file",
         "f = open('file.dat', 'w')\nos.write(f.fileno(), 'f'.encode())\nf.close()\n"
         "return open('file.dat').read()",
         "f"},
        {"own_opener",
         "f = open('opened.dat', 'w', opener=lambda p, f: os.open(p, f, 420))\nf.write('o')\nf.close()\n"
         "fd = os.open('opened.dat', os.O_RDONLY)\nos.lseek(fd, 0, 0)\nreturn os.read(fd, 1).decode()",
         "o"},
        // Refused in the game folder too, as the kernel's filter of the script process refuses them anywhere.
        {"own_fifo", "os.mkfifo('fifo')",
         "game scripts may not make pipes, FIFOs or device nodes (os.mkfifo)"},
        {"own_node", "os.mknod('node')", "game scripts may not make pipes, FIFOs or device nodes (os.mknod)"},
        {"own_times", "os.utime('own.dat', (0, 0))",
         "game scripts may not change the modes, owners, times or extended attributes of files, or truncate "
         "one by its name (os.utime)"},
    };
    start_with(probes);
    run_probes(probes);
    EXPECT_NE(::fcntl(held_, F_GETFD), -1) << "the program's descriptor is still open";
    ::close(held_);
    EXPECT_EQ(read_text(outside_ / "held.txt"), "held");
    EXPECT_EQ(read_text(outside_ / "victim.txt"), "precious");
    for (const char* name : {"node", "fifo"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / name))) << name;
    EXPECT_FALSE(fs::exists(dir_.path() / "fifo"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_.dir() / "fifo")));
}

// Game code runs on the script process's one thread only: a thread it started would call the engine off
// the turn.
TEST_F(ScriptedBoundaryTest, GameCodeCannotStartThreads) {
    const std::vector<Probe> probes = {
        {"start_new_thread", "os.__builtins__['__import__']('_thread').start_new_thread(ran, ())",
         "game scripts may not start threads (_thread.start_new_thread)"},
        {"start_new", "os.__builtins__['__import__']('_thread').start_new(ran, ())",
         "game scripts may not start threads (_thread.start_new_thread)"},
        // threading starts its threads through start_joinable_thread from CPython 3.13 on.
        {"threading",
         "threading = os.__builtins__['__import__']('threading')\n"
         "threading.Thread(target=ran).start()",
         "game scripts may not start threads (_thread.start_..."},
    };
    start_with(probes, "def ran():\n\tengine.Show('x')\n\tprint 'ran'\n");
    run_probes(probes);
}

// Bytecode of a game's own making reads and writes any memory: game code can make no code object and
// put none in a function, while compiling source, and the standard modules the interpreter's importer
// unmarshals, stay.
TEST_F(ScriptedBoundaryTest, GameCodeCannotMakeOrSwapCodeObjects) {
    const std::vector<Probe> probes = {
        {"replace", "c = Run.__code__\nreturn c.replace(co_code=c.co_code)",
         "game scripts may not make or change code objects (code.__new__)"},
        {"code_new",
         "c = Run.__code__\nreturn type(c)(c.co_argcount, c.co_posonlyargcount, c.co_kwonlyargcount, "
         "c.co_nlocals, c.co_stacksize, c.co_flags, c.co_code, c.co_consts, c.co_names, c.co_varnames, "
         "c.co_filename, c.co_name, c.co_qualname, c.co_firstlineno, c.co_linetable, c.co_exceptiontable)",
         "game scripts may not make or change code objects (code.__new__)"},
        {"set_code", "ran.__code__ = Run.__code__",
         "game scripts may not make or change code objects (setting a function's __code__)"},
        {"setattr_code", "object.__setattr__(ran, '__code__', Run.__code__)",
         "game scripts may not make or change code objects (setting a function's __code__)"},
        {"function_new", "return type(Run)(ran.__code__, {})",
         "game scripts may not make or change code objects (function.__new__)"},
        {"marshal_loads", "return marshal.loads(marshal.dumps(ran.__code__))",
         "game scripts may not make or change code objects (marshal.loads)"},
        {"marshal_load", "return marshal.load(_io.BytesIO(marshal.dumps(ran.__code__)))",
         "game scripts may not make or change code objects (marshal.load)"},
        // With the compiled-script cache on, the importer would read such a file as bytecode.
        {"write_compiled", "open('ScriptsPy3/evil.pyc', 'wb')",
         "game scripts may not make or change code objects (open 'ScriptsPy3/evil.pyc')"},
        {"rename_compiled", "open('evil.dat', 'w').close()\nos.rename('evil.dat', 'ScriptsPy3/evil.pyc')",
         "game scripts may not make or change code objects (os.rename 'ScriptsPy3/evil.pyc')"},
        {"link_compiled", "os.symlink('evil.dat', 'ScriptsPy3/evil.pyc')",
         "game scripts may not make or change code objects (os.symlink 'ScriptsPy3/evil.pyc')"},
        {"compile", "return eval(compile('6 * 7', 'probe', 'eval'))", "42"},
        {"exec", "d = {}\nexec 'x = 6 * 7' in d\nreturn d['x']", "42"},
        {"eval", "return eval('6 * 7')", "42"},
        {"standard_module", "import json\nreturn json.dumps([6, 7])", "[6, 7]"},
        {"still_runs", "return ran()", "1"},
    };
    start_with(probes,
               "def ran():\n\treturn 1\n"
               "loader = [c for c in object.__subclasses__() if c.__name__ == 'FileLoader'][0]\n"
               "marshal = os.__builtins__['__import__']('marshal')\n"
               "_io = os.__builtins__['__import__']('_io')\n");
    run_probes(probes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_.dir() / "ScriptsPy3" / "evil.pyc")));
}

// What a script hands the engine (texts of cues and of SetWParam here; a timer's or an object's name the
// same way) is bounded per text and per call, and counted toward the scripts' memory limit: past it the
// script gets a MemoryError and the engine keeps nothing of it. A name past its rule never gets that far.
TEST_F(ScriptedBoundaryTest, WhatTheEngineKeepsCountsTowardTheMemoryLimit) {
    // Small enough to reach in a moment; the interpreter itself takes some 20 MiB of it.
    const velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", "48");
    const std::vector<Probe> probes = {
        {"long_name",
         "try:\n\tengine.SetTimer('t' * 10000000, 100)\n\treturn 'kept'\nexcept (MemoryError, TypeError), "
         "e:\n\treturn str(e)",
         "SetTimer(): name must be a name of at most 255 bytes without control characters"},
        {"long_text",
         "try:\n\tengine.Connect('x', [['Show', 'w' * 70000]])\n\treturn 'kept'\nexcept MemoryError, "
         "e:\n\treturn str(e)",
         "engine.Connect: a text longer than 65536 bytes"},
        {"call_total",
         "try:\n\tengine.Connect('x', [['Show', 'w' * 60000]] * 20)\n\treturn 'kept'\nexcept MemoryError, "
         "e:\n\treturn str(e)",
         "engine.Connect: more than 1048576 bytes of text in one call"},
        // The same text again costs nothing more: a game setting its texts over and over runs for hours.
        {"same_text",
         "i = 0\nwhile i < 2000:\n\tengine.SetWParam('walk' + 'n' * 60000, '')\n\ti = i + "
         "1\nreturn i",
         "2000"},
        {"many_texts",
         // Without the engine's copies counted, the loop would run to its end: each text goes when the
         // call returns. Which allocation meets the limit first (the engine's copy or the next text) varies.
         "i = 0\ntry:\n\twhile i < 100000:\n\t\tengine.SetWParam(str(i) + 'n' * 60000, '')\n"
         "\t\ti = i + 1\nexcept MemoryError:\n\treturn i < 1000",
         "1"},
    };
    start_with(probes);
    run_probes(probes);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptMemoryLimit: "), 1) << log_.dump();
    EXPECT_LE(bindings::HeldScriptValues::held_bytes(), 48ull << 20);
    EXPECT_FALSE(engine_->timers().find(std::string(10000000, 't')));
    // The game ends while its limit stands: at its end the program's environment is put back as the
    // game found it.
    engine_.reset();
}

// The game folder is the working folder of its scripts, as when the game was started from there; the
// program's own never changes.
TEST_F(ScriptedBoundaryTest, RelativePathsLeadIntoTheGameFolder) {
    game_.file("data.txt", "hello");
    const std::vector<Probe> probes = {
        {"read", "return open('data.txt').read()", "hello"},
        {"write", "open('save.dat', 'w').write('saved')\nreturn open('{game}/save.dat').read()", "saved"},
        {"where", "return os.getcwd() == '{game}'", "1"},
        {"listed", "return 'data.txt' in os.listdir('.')", "1"},
        {"down_and_up",
         "os.mkdir('Saves')\nos.chdir('Saves')\nopen('slot1', 'w')\nos.chdir('..')\n"
         "return os.path.exists('Saves/slot1')",
         "1"},
        {"out", "open('../escape.txt', 'w')",
         "game scripts may not write outside the game folder (open '../escape.txt')"},
    };
    const fs::path before = fs::current_path();
    start_with(probes);
    run_probes(probes);
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(read_text(game_.dir() / "save.dat"), "saved");
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
    engine_.reset();
    EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace tamrel
