// A game's script process as the program starts, watches and ends it: what the process holds of the
// program (its channel, nothing else), what game code changes there (nothing of the program's), and what
// happens when it misbehaves: crashes, exits, is killed, floods the program with what it prints, or
// breaks the rules of its channel. Each ends only its game, with one line naming what happened; the host
// answers, doing nothing, until its game ends; and the next game plays.
#include "engines/tamrel/script/host/script_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "platform/stdio_file.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/kernel_confinement_switch.h"
#include "support/log_recorder.h"
#include "support/script_boundary_switch.h"
#include "support/script_program_switch.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/user_namespaces.h"

namespace tamrel::script::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::contains;
using velkoran::test::LogRecorder;
using velkoran::test::read_text;
using velkoran::test::run_with_deadline;
using velkoran::test::TempDir;

constexpr const char* kInit = R"PY(import os, sys
KEPT = []

def Fine(s):
    return 'fine'

def Crash(s):
    import itertools
    l = []
    c = itertools.chain.from_iterable(l)
    l.append(c)
    list(c)

def Abort(s):
    module('ctypes').CDLL(None).abort()

def Exit(s):
    module('ctypes').CDLL(None)._exit(3)

def EndTheGame(s):
    os._exit(3)

def Flood(s):
    for i in range(300000):
        print('x', end='')

def PrintControls(s):
    print('\x1b[2J' + 'a' * 5000)
    print('part', end='')
    print(' of a line\x07')
    print('\x9b' + 'b' * 100000, end='')
    print('')
    print('no end', end='')

def PrintMarks(s):
    print('report\u202etxt.exe \u2066x\u2069\u200b')
    print('lone \ud800 surrogate')
    print('\udc80')

def FloodPrinted(s):
    for i in range(300000):
        print('printed line %d' % i)

def PrintMuch(s):
    for i in range(12):
        print(('%02d' % i) * 50000)

def RefusedLong(s):
    for i in range(300):
        try:
            os.listdir('/\x1b[2J' + 'a' * 65536)
        except OSError:
            pass
    return 'played on'

def PrintHuge(s):
    print('h' * (20 << 20))
    print('after')
    return 'played on'

def RaiseHuge(s):
    raise ValueError('e' * (20 << 20))

def CallHuge(s):
    import engine
    try:
        engine.Show('n' * (20 << 20))
    except MemoryError as error:
        return 'memory error: %s' % error
    return 'called'

def CallMany(s):
    import engine
    # Small in bytes, but more values than a message may hold: five arguments of 210000 each.
    values = [0] * 210000
    try:
        engine.Show(values, values, values, values, values)
    except MemoryError as error:
        return 'memory error: %s' % error
    return 'called'

def Deep(n):
    return Deeper(n + 1)

def Deeper(n):
    return Deep(n + 1)

def DeepError(s):
    Deep(0)

def FloodLog(s):
    while 1:
        try:
            os.listdir('/x')
        except OSError:
            pass

def Limited(s):
    try:
        block = bytearray(1 << 40)
    except MemoryError:
        return 'no memory'
    return 'a terabyte'

def Status(s):
    return open('/proc/self/status').read()

def LeaveOpen(s):
    KEPT.append(open(s, 'w'))
    KEPT[-1].write('written by the scripts')
    return str(KEPT[-1].fileno())

def module(name):
    return os.__builtins__['__import__']('sys').modules['_frozen_importlib']._gcd_import(name)

def ChangeProcess(s):
    locale = module('_locale')
    # The C library's own locale: the one a process that may read no locale files can set.
    locale.setlocale(locale.LC_ALL, 'C')
    os.environ['VELKORAN_SET_BY_A_GAME'] = '1'
    os.umask(0)
    os.chdir('/')
    return 'changed'

def Seen(s):
    locale = module('_locale')
    return '%s %s %o %s' % (locale.setlocale(locale.LC_ALL), 'VELKORAN_SET_BY_A_GAME' in os.environ,
                            os.umask(0o22), os.getcwd())
)PY";

std::optional<std::string> status_line(const std::string& status, const std::string& key) {
    const std::size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = status.find('\n', at + 1);
    return status.substr(at + 1, end - at - 1);
}

// The descriptors open in this process, with what each leads to.
std::vector<std::pair<int, std::string>> open_descriptors(const fs::path& table = "/proc/self/fd") {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(table, error)) {
        const int fd = std::stoi(entry.path().filename().string());
        found.emplace_back(fd, fs::read_symlink(entry.path(), error).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

class ScriptProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A process started ahead by an earlier case would be the one taken: each case starts its own.
        ScriptProcess::drop_early();
        game_.write("ScriptsPy3/init.py", kInit);
    }

    // A game start as the engine makes it, with what ends the game counted.
    void start_game(PythonScriptHost& host) {
        host.set_process_lost([this](const std::string& what) { lost_.push_back(what); });
        host.set_exit_request([this] { ++exits_; });
        ASSERT_TRUE(host.init(scripts().string(), false));
        ASSERT_TRUE(host.load_module("init"));
    }
    fs::path scripts() const { return game_.path() / "ScriptsPy3"; }
    int ended_lines() const {
        return log_.count_starting_with(LogLevel::Error, "PythonScriptHost: the game's scripts ended");
    }

    // The game's scripts ended with their process: one line naming what happened, the game asked to end
    // once, and the host answering, doing nothing, until the game ends.
    void expect_only_this_game_ended(PythonScriptHost& host, pid_t process, const std::string& what) {
        EXPECT_EQ(ended_lines(), 1) << log_.dump();
        EXPECT_TRUE(log_.contains(LogLevel::Error,
                                  "PythonScriptHost: the game's scripts ended: their process " + what))
            << log_.dump();
        EXPECT_EQ(lost_, std::vector<std::string>{what});
        EXPECT_EQ(exits_, 1);
        EXPECT_EQ(host.process_lost(), what);
        run_with_deadline(10s, [&] {
            EXPECT_FALSE(host.has_callable("Fine"));
            EXPECT_EQ(host.call_python_string("Fine", ""), "");
            host.call_python("Fine", "");
            EXPECT_TRUE(host.loaded_modules().empty());
            EXPECT_FALSE(host.load_module("init"));
            EXPECT_EQ(host.collect_module_globals().modules.size(), 0u);
            host.shutdown();
        });
        EXPECT_EQ(::kill(process, 0), -1) << "the process is gone and reaped";
        EXPECT_EQ(ended_lines(), 1) << "told once: " << log_.dump();
        EXPECT_EQ(exits_, 1);
    }

    // The next game, in a process of its own, plays as any game does.
    void expect_next_game_plays() {
        PythonScriptHost next;
        ASSERT_TRUE(next.init(scripts().string(), false));
        ASSERT_TRUE(next.load_module("init"));
        EXPECT_EQ(next.call_python_string("Fine", ""), "fine");
        next.shutdown();
    }

    TempDir game_{"velkoran-game"};
    LogRecorder log_;
    std::vector<std::string> lost_;
    int exits_ = 0;
};

// A crash, an abort or an exit of the process's own, and a kill from outside: the game ends, told by
// what happened to its process, and nothing else does.
TEST_F(ScriptProcessTest, AProcessThatEndsOnItsOwnEndsOnlyItsGame) {
    struct Case {
        const char* function;  // none: killed from outside before the call
        bool boundary_off;     // the interpreter's boundary would turn it into something else
        const char* what;
    };
    // (The calls straight to the C library go past the game's exit, which os.abort and os._exit are.)
    const Case cases[] = {
        {"Crash", false, "crashed (SIGSEGV)"},
        {"Abort", true, "crashed (SIGABRT)"},
        {"Exit", true, "ended with status 3"},
        {nullptr, false, "was killed (SIGKILL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        lost_.clear();
        exits_ = 0;
        std::optional<velkoran::test::ScriptBoundaryOff> boundary_off;
        if (c.boundary_off) boundary_off.emplace();
        PythonScriptHost host;
        ASSERT_NO_FATAL_FAILURE(start_game(host));
        boundary_off.reset();
        const pid_t process = host.process_id();
        run_with_deadline(60s, [&] {
            if (c.function) {
                host.call_python(c.function, "");
            } else {
                ASSERT_EQ(::kill(process, SIGKILL), 0);
                host.call_python("Fine", "");
            }
        });
        EXPECT_FALSE(host.busy());
        expect_only_this_game_ended(host, process, c.what);
        expect_next_game_plays();
    }
}

// A game's own end (os._exit, sys.exit and the like) is the game's exit, as engine.Exit is: its process
// is not lost, and it ends when the game does.
TEST_F(ScriptProcessTest, AGamesOwnExitEndsItsGameAndNotItsProcess) {
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    host.call_python("EndTheGame", "");
    EXPECT_EQ(exits_, 1);
    EXPECT_TRUE(log_.contains(LogLevel::Info, "PythonScriptHost: a script ended the game (os._exit(3))"))
        << log_.dump();
    EXPECT_EQ(ended_lines(), 0);
    EXPECT_FALSE(host.process_lost());
    const pid_t process = host.process_id();
    EXPECT_EQ(::kill(process, 0), 0);
    host.shutdown();
    EXPECT_EQ(::kill(process, 0), -1);
    EXPECT_TRUE(lost_.empty());
}

// What a game prints is a notice each: a game that prints without end is a flood, which ends it.
TEST_F(ScriptProcessTest, AFloodOfPrintedTextEndsItsGame) {
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    const pid_t process = host.process_id();
    run_with_deadline(60s, [&] { host.call_python("Flood", ""); });
    expect_only_this_game_ended(
        host, process,
        "broke the rules of its channel (a flood of notices: more than 200000 in one piece of script work)");
    expect_next_game_plays();
}

// What a game prints goes to the standard output as a log line goes to the log: line by line, each cut,
// its control characters escaped, the line under way written as the game ends; and it is counted in the
// log's budget, so that a flood of printed lines ends the game as a flood of log lines does.
TEST_F(ScriptProcessTest, PrintedTextIsShownAsLogLinesAreAndCountedInTheLogsBudget) {
    velkoran::test::StdoutCapture captured;
    if (!captured.active()) GTEST_SKIP() << "the standard output cannot be captured here";
    {
        PythonScriptHost host;
        ASSERT_NO_FATAL_FAILURE(start_game(host));
        host.call_python("PrintControls", "");
        host.shutdown();
    }
    const std::string expected =
        velkoran::loggable_text("\x1b[2J" + std::string(5000, 'a')) + "\n" + "part of a line\\x07\n" +
        velkoran::loggable_text("\u009b" + std::string(100000, 'b')) + "\n" + "no end\n";
    EXPECT_NE(captured.text().find(expected), std::string::npos) << captured.text().substr(0, 4000);
    EXPECT_EQ(captured.text().find('\x1b'), std::string::npos);

    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    const pid_t process = host.process_id();
    run_with_deadline(60s, [&] { host.call_python("FloodPrinted", ""); });
    expect_only_this_game_ended(
        host, process,
        "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script work)");
    const std::string text = captured.text();
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), (1 << 20) / 16) << "printed past the budget";
    expect_next_game_plays();
}

// Marks that turn a printed line around or hide themselves are shown for what they are, as control
// characters are; a line holding a surrogate without its pair (which has no UTF-8 form) is printed still,
// a replacement character where the surrogate stood.
TEST_F(ScriptProcessTest, PrintedDirectionMarksAreShownAndALoneSurrogateStillMakesItsLine) {
    velkoran::test::StdoutCapture captured;
    if (!captured.active()) GTEST_SKIP() << "the standard output cannot be captured here";
    {
        PythonScriptHost host;
        ASSERT_NO_FATAL_FAILURE(start_game(host));
        host.call_python("PrintMarks", "");
        host.shutdown();
    }
    const std::string expected =
        "report\\u202etxt.exe \\u2066x\\u2069\\u200b\n"
        "lone \uFFFD surrogate\n"
        "\uFFFD\n";
    EXPECT_NE(captured.text().find(expected), std::string::npos) << captured.text().substr(0, 4000);
    EXPECT_EQ(captured.text().find("\u202e"), std::string::npos);
}

// The program keeps only the last of what a game prints, however long it prints.
TEST_F(ScriptProcessTest, WhatAGamePrintsIsKeptOnlyAsFarAsItsLast) {
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    host.call_python("PrintMuch", "");
    const std::string& kept = host.output();
    ASSERT_EQ(kept.size(), PythonScriptHost::kKeptOutputBytes);
    std::string last;
    for (int i = 0; i < 50000; ++i)
        last += "11";
    EXPECT_TRUE(kept.ends_with(last + "\n"));
    EXPECT_FALSE(host.process_lost());
}

// What a game causes to be logged is measured in bytes: each line with the game's text in it cut to a
// readable length, its control characters shown escaped; a game that logs past its budget ends, with one
// line, and the next game plays.
TEST_F(ScriptProcessTest, ALogFloodEndsItsGameAndLongLinesAreCut) {
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    const pid_t process = host.process_id();
    run_with_deadline(120s, [&] { EXPECT_EQ(host.call_python_string("RefusedLong", ""), "played on"); });
    int refusals = 0;
    for (const LogRecorder::Entry& entry : log_.entries()) {
        if (!entry.text.starts_with("ScriptBoundary: refused:")) continue;
        ++refusals;
        EXPECT_LT(entry.text.size(), 1200u);
        EXPECT_EQ(entry.text.find('\x1b'), std::string::npos);
        EXPECT_NE(entry.text.find("(os.listdir '/\\x1b[2Jaaaa"), std::string::npos) << entry.text;
    }
    EXPECT_EQ(refusals, 300);
    EXPECT_FALSE(host.process_lost());

    // A recursion's traceback of thousands of lines: its first lines and its last, the error among them.
    log_.clear();
    host.call_python("DeepError", "");
    host.report_script_error();
    const int at = log_.find(LogLevel::Error, "CPython script error:\n");
    ASSERT_GE(at, 0) << log_.dump();
    const std::string& traceback = log_.entries()[static_cast<std::size_t>(at)].text;
    EXPECT_NE(traceback.find(" lines left out)\n"), std::string::npos) << traceback;
    EXPECT_LE(std::count(traceback.begin(), traceback.end(), '\n'), 52) << traceback;
    EXPECT_NE(traceback.find("RecursionError"), std::string::npos) << traceback;
    EXPECT_FALSE(host.process_lost());

    run_with_deadline(120s, [&] { host.call_python("FloodLog", ""); });
    expect_only_this_game_ended(
        host, process,
        "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script work)");
    expect_next_game_plays();
}

// Text no message may carry (megabytes printed at once, an error whose message is as long, an engine
// call handed as much, or as many values as a million) costs the game nothing but that text: what is printed goes over in pieces and
// shows as one line cut, the error is logged cut, the call fails in the script with a MemoryError, and
// the game plays on in its process.
TEST_F(ScriptProcessTest, TextNoMessageCarriesIsCutOrRefusedAndTheGamePlaysOn) {
    velkoran::test::StdoutCapture captured;
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    run_with_deadline(120s, [&] {
        EXPECT_EQ(host.call_python_string("PrintHuge", ""), "played on");
        host.call_python("RaiseHuge", "");
        host.report_script_error();
        EXPECT_EQ(host.call_python_string("CallHuge", ""),
                  "memory error: an engine call may hand the engine at most 16 MiB, 1048576 values");
        EXPECT_EQ(host.call_python_string("CallMany", ""),
                  "memory error: an engine call may hand the engine at most 16 MiB, 1048576 values");
        EXPECT_EQ(host.call_python_string("Fine", ""), "fine");
    });
    EXPECT_FALSE(host.process_lost()) << log_.dump();
    EXPECT_EQ(ended_lines(), 0) << log_.dump();
    const int at = log_.find(LogLevel::Error, "CPython script error:\n");
    ASSERT_GE(at, 0) << log_.dump();
    const std::string& traceback = log_.entries()[static_cast<std::size_t>(at)].text;
    EXPECT_NE(traceback.find("ValueError: eeee"), std::string::npos) << traceback.substr(0, 2000);
    EXPECT_LT(traceback.size(), std::size_t{64} << 10);
    host.shutdown();
    if (captured.active()) {
        const std::string text = captured.text();
        EXPECT_NE(text.find("hhhh"), std::string::npos);
        EXPECT_NE(text.find("(cut: 20971520 bytes)\nafter\n"), std::string::npos) << text.substr(0, 5000);
        EXPECT_LT(text.size(), std::size_t{64} << 10);
    }
}

// The scripts' memory limit holds in the process: what asks for more fails there as a MemoryError the
// game may catch, and the game goes on.
TEST_F(ScriptProcessTest, MemoryPastTheLimitIsAnErrorOfTheGamesOwn) {
    PythonScriptHost host;
    host.set_memory_limit_mb(256);
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    EXPECT_EQ(host.call_python_string("Limited", ""), "no memory");
    EXPECT_EQ(host.call_python_string("Fine", ""), "fine");
    EXPECT_FALSE(host.process_lost());
    EXPECT_EQ(ended_lines(), 0);
}

// The process holds nothing of the program's but its end of the channel: no other descriptor, no
// environment; it works in its game's folder with a umask of its own.
TEST_F(ScriptProcessTest, TheProcessHoldsOnlyItsChannel) {
    const int program_file = ::open((game_.path() / "program.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(program_file, 0) << "a descriptor the program keeps open without close-on-exec";
    ::setenv("VELKORAN_PROGRAM_SECRET", "1", 1);
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    ::unsetenv("VELKORAN_PROGRAM_SECRET");
    ::close(program_file);
    const fs::path proc = "/proc/" + std::to_string(host.process_id());
    const std::vector<std::pair<int, std::string>> descriptors = open_descriptors(proc / "fd");
    if (descriptors.empty()) GTEST_SKIP() << "the process's descriptors cannot be listed from here";
    ASSERT_GE(descriptors.size(), 4u) << ::testing::PrintToString(descriptors);
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(descriptors[fd], (std::pair<int, std::string>{fd, "/dev/null"}));
    EXPECT_EQ(descriptors[3].first, 3);
    EXPECT_TRUE(descriptors[3].second.starts_with("socket:")) << descriptors[3].second;
    // Besides, only what the process opened itself: without a root of its own (a kernel without user
    // namespaces), the boundary holds its game folder open to walk the paths game code names.
    for (std::size_t i = 4; i < descriptors.size(); ++i)
        EXPECT_EQ(descriptors[i].second, fs::weakly_canonical(game_.path()).string())
            << ::testing::PrintToString(descriptors);
    EXPECT_EQ(read_text(proc / "environ"), "");
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::weakly_canonical(game_.path()));
    EXPECT_EQ(status_line(read_text(proc / "status"), "Umask"), "Umask:\t0022");
}

// The program's own files are opened close-on-exec: a process it starts holds none of them, whatever
// it does first. A process of the test's own tells what it was given as it started; a descriptor opened
// without close-on-exec shows that it would tell.
TEST_F(ScriptProcessTest, TheProgramsOwnFilesAreNotHandedToTheProcess) {
    const fs::path log_file = game_.path() / "velkoran.log";
    const velkoran::test::EnvGuard log_name("VELKORAN_LOG_FILE", log_file.string());
    velkoran::NativeLogSink file_log;
    file_log.set_file_logging(true);
    ASSERT_GE(file_log.file_descriptor(), 0);
    const fs::path written = game_.path() / "written.bin";
    const std::unique_ptr<velkoran::WriteStream> stream = velkoran::disk::open_write(written);
    ASSERT_NE(stream, nullptr);
    const fs::path stdio_path = game_.write("stdio.txt", "read");
    const velkoran::StdioFile stdio = velkoran::open_stdio_file(stdio_path, "r");
    ASSERT_NE(stdio, nullptr);
    const fs::path regular_path = game_.write("regular.txt", "read");
    const std::optional<velkoran::RegularFile> regular = velkoran::RegularFile::open(regular_path);
    ASSERT_TRUE(regular.has_value());
    const fs::path inheritable = game_.path() / "inheritable.txt";
    const int inheritable_fd = ::open(inheritable.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(inheritable_fd, 0);

    TempDir programs("velkoran-telling");
    const fs::path program = programs.path() / "tells_what_it_holds";
    fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
    {
        const velkoran::test::ScriptProgramSwap swap(program.string());
        PythonScriptHost host;
        ASSERT_TRUE(host.init(scripts().string(), false)) << log_.dump();
        host.shutdown();
    }
    ::close(inheritable_fd);
    std::string held;
    for (const LogRecorder::Entry& entry : log_.entries()) {
        if (entry.text.starts_with("held:")) held = entry.text;
    }
    ASSERT_FALSE(held.empty()) << log_.dump();
    const auto holds = [&](const fs::path& file) {
        return contains(held, "=" + fs::weakly_canonical(file).string() + ";");
    };
    EXPECT_TRUE(holds(inheritable)) << held;
    for (const fs::path& file : {log_file, written, stdio_path, regular_path})
        EXPECT_FALSE(holds(file)) << file << " was handed on:" << held;
}

// The process carries the kernel's filter for its game, no capability, and, where the kernel gives them,
// namespaces of its own: a file tree, a network (none) and IPC objects; the program has none of that.
TEST_F(ScriptProcessTest, TheProcessIsConfinedByTheKernelAndTheProgramIsNot) {
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    const fs::path proc = "/proc/" + std::to_string(host.process_id());
    const std::string status = read_text(proc / "status");
    EXPECT_EQ(status_line(status, "Seccomp"), "Seccomp:\t2") << status;
    EXPECT_EQ(status_line(status, "NoNewPrivs"), "NoNewPrivs:\t1") << status;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status_line(status, set), std::string(set) + ":\t0000000000000000") << status;
    EXPECT_EQ(status_line(read_text("/proc/self/status"), "Seccomp"), "Seccomp:\t0");
    if (const std::optional<std::string> reason = velkoran::test::no_user_namespace_reason())
        GTEST_SKIP() << "no namespaces of its own: " << *reason;
    for (const char* kind : {"user", "mnt", "net", "ipc"}) {
        std::error_code error;
        const fs::path its = fs::read_symlink(proc / "ns" / kind, error);
        // Only a process that may trace it sees them.
        if (error) GTEST_SKIP() << "the process's namespaces cannot be seen from here: " << error.message();
        EXPECT_NE(its, fs::read_symlink(fs::path("/proc/self/ns") / kind)) << kind;
    }
}

// The program's own velkoran-script takes none of the tests' switches: handed them, it is confined by
// the kernel and its boundary as ever, and what both layers off let the game do it refuses.
TEST_F(ScriptProcessTest, TheProgramsOwnScriptProcessTakesNoTestSwitch) {
    const velkoran::test::ScriptProgramSwap swap(VELKORAN_SHIPPED_SCRIPT_PROCESS);
    PythonScriptHost host;
    {
        const velkoran::test::KernelConfinementOff kernel_off;
        const velkoran::test::ScriptBoundaryOff boundary_off;
        ASSERT_NO_FATAL_FAILURE(start_game(host));
    }
    const std::string status = read_text("/proc/" + std::to_string(host.process_id()) + "/status");
    EXPECT_EQ(status_line(status, "Seccomp"), "Seccomp:\t2") << status;
    EXPECT_NE(host.call_python_string("ChangeProcess", ""), "changed");
    EXPECT_GE(log_.count_starting_with(LogLevel::Warning, "ScriptBoundary: refused"), 1) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptProcess: the kernel's confinement is off"),
              0)
        << log_.dump();
    EXPECT_EQ(host.call_python_string("Fine", ""), "fine");
}

// With both layers off, game code changes its process's locale, environment, umask and working folder:
// none of it is the program's, and the next game's process starts without any of it.
TEST_F(ScriptProcessTest, WhatTheGameChangesOfItsProcessIsNotTheProgramsNorTheNextGames) {
    const char* locale = std::setlocale(LC_ALL, "C.UTF-8");
    if (locale == nullptr) GTEST_SKIP() << "the system has no C.UTF-8 locale";
    const std::string locale_before = locale;
    const mode_t umask_before = ::umask(022);
    ::umask(umask_before);
    const fs::path folder_before = fs::current_path();
    // Both layers off: the kernel's would refuse some of the changes.
    const velkoran::test::KernelConfinementOff kernel_off;
    std::string seen_first;
    {
        const velkoran::test::ScriptBoundaryOff boundary_off;
        PythonScriptHost host;
        ASSERT_NO_FATAL_FAILURE(start_game(host));
        EXPECT_EQ(host.call_python_string("ChangeProcess", ""), "changed") << log_.dump();
        seen_first = host.call_python_string("Seen", "");
        host.shutdown();
    }
    EXPECT_EQ(seen_first, "C True 0 /");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale_before);
    EXPECT_EQ(std::getenv("VELKORAN_SET_BY_A_GAME"), nullptr);
    const mode_t umask_after = ::umask(022);
    ::umask(umask_after);
    EXPECT_EQ(umask_after, umask_before);
    EXPECT_EQ(fs::current_path(), folder_before);

    const velkoran::test::ScriptBoundaryOff boundary_off;
    PythonScriptHost next;
    ASSERT_NO_FATAL_FAILURE(start_game(next));
    EXPECT_EQ(next.call_python_string("Seen", ""),
              "C False 22 " + fs::weakly_canonical(game_.path()).string());
}

// A file the scripts left open is written out and closed as the game ends; no descriptor of the
// program's is touched.
TEST_F(ScriptProcessTest, FilesLeftOpenAreWrittenOutAsTheGameEnds) {
    const std::vector<std::pair<int, std::string>> before = open_descriptors();
    PythonScriptHost host;
    ASSERT_NO_FATAL_FAILURE(start_game(host));
    EXPECT_FALSE(host.call_python_string("LeaveOpen", (game_.path() / "left.txt").string()).empty());
    host.shutdown();
    EXPECT_EQ(read_text(game_.path() / "left.txt"), "written by the scripts");
    EXPECT_EQ(open_descriptors(), before);
}

// A script process that breaks the rules of its channel, played by a program of the test's own: each
// breach ends the game with one line naming it.
TEST_F(ScriptProcessTest, AProcessThatBreaksTheRulesOfItsChannelEndsOnlyItsGame) {
    struct Case {
        const char* behaviour;
        std::string what;
    };
    const Case cases[] = {
        {"malformed", "broke the rules of its channel (a malformed message (an unknown tag))"},
        {"oversized", "broke the rules of its channel (a frame of 16777217 bytes)"},
        {"unknown_request", "broke the rules of its channel (a request the program does not take (999))"},
        {"unknown_function", "broke the rules of its channel (an engine function that does not exist (500))"},
        {"reply_to_another", "broke the rules of its channel (a reply to another request)"},
        {"replies_twice", "broke the rules of its channel (a message sent out of turn)"},
        {"speaks_out_of_turn", "broke the rules of its channel (a message sent out of turn)"},
        {"floods_the_log",
         "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script "
         "work)"},
        {"floods_with_errors",
         "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script "
         "work)"},
        {"floods_with_empty_errors",
         "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script "
         "work)"},
        {"floods_with_printed_lines",
         "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script "
         "work)"},
        {"exits", "ended with status 3"},
    };
    TempDir programs("velkoran-misbehaving");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        log_.clear();
        lost_.clear();
        exits_ = 0;
        const fs::path program = programs.path() / c.behaviour;
        fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
        pid_t process = -1;
        {
            const velkoran::test::ScriptProgramSwap swap(program.string());
            PythonScriptHost host;
            host.set_process_lost([this](const std::string& what) { lost_.push_back(what); });
            host.set_exit_request([this] { ++exits_; });
            ASSERT_TRUE(host.init(scripts().string(), false));
            process = host.process_id();
            run_with_deadline(10s, [&] {
                EXPECT_FALSE(host.load_module("init"));
                host.call_python("Fine", "");
            });
            expect_only_this_game_ended(host, process, c.what);
        }
        // What it said is shown cut and escaped, however it was made, and no more of it was written than
        // the budget of a piece of work (each line as the log writes it: its tag, its text, its end).
        std::size_t written = 0;
        for (const LogRecorder::Entry& entry : log_.entries()) {
            EXPECT_LT(entry.text.size(), 2400u);
            EXPECT_EQ(entry.text.find('\x1b'), std::string::npos);
            written += entry.text.size() + 7;
        }
        EXPECT_LE(written, (std::size_t{1} << 20) + 4096);
        expect_next_game_plays();
    }
}

// A script process of another build is refused by the program (above); the program of another build by
// the script process: its Begin names the channel's version first, where every build reads it.
// The game's folder is held from the game's start. Swapped at its path before the game's script process
// confines itself (for a link to the player's home, by someone who may write in the folder above it), it
// takes the process nowhere else: the game does not start. Held and left as it is, the game starts.
TEST_F(ScriptProcessTest, AGameFolderSwappedAtItsPathBeforeTheProcessBeginsStartsNoGame) {
    const fs::path folder = game_.path();
    {
        const velkoran::HeldGameFolder held(folder);
        PythonScriptHost host;
        ASSERT_TRUE(host.init(scripts().string(), false)) << log_.dump();
        ASSERT_TRUE(host.load_module("init"));
        EXPECT_EQ(host.call_python_string("Fine", ""), "fine");
        host.shutdown();
    }
    ScriptProcess::drop_early();
    TempDir home{"velkoran-home"};
    home.write("ScriptsPy3/init.py", kInit);
    const fs::path started = folder.string() + "-started";
    const velkoran::HeldGameFolder held(folder);
    fs::rename(folder, started);
    fs::create_directory_symlink(home.path(), folder);
    {
        PythonScriptHost host;
        EXPECT_FALSE(host.init(scripts().string(), false));
        EXPECT_TRUE(contains(log_.dump(), "its game folder is not the one the game started from"))
            << log_.dump();
        host.shutdown();
    }
    fs::remove(folder);
    fs::rename(started, folder);
}

TEST_F(ScriptProcessTest, TheScriptProcessRefusesAProgramOfAnotherBuild) {
    std::string failure;
    std::unique_ptr<ScriptProcess> process = ScriptProcess::launch(failure);
    ASSERT_TRUE(process) << failure;
    ASSERT_TRUE(process->wait_ready(30s, failure)) << failure;
    channel::ChannelPeer peer(process->channel());
    channel::Begin begin;
    begin.protocol = channel::protocol_version() + 1;
    begin.scripts_folder = {scripts().string()};
    begin.game_folder = {scripts().parent_path().string()};
    const channel::ChannelPeer::Result result = peer.call(channel::to_message(begin), {});
    ASSERT_EQ(result.status, channel::ChannelPeer::Status::Ok);
    std::string why;
    const std::optional<channel::BeginReply> reply =
        channel::read_message<channel::BeginReply>(result.reply, &why);
    ASSERT_TRUE(reply) << why;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->protocol, channel::protocol_version());
    EXPECT_EQ(reply->error, "the program is of another build: it speaks version " +
                                std::to_string(channel::protocol_version() + 1) +
                                " of the channel, this process " +
                                std::to_string(channel::protocol_version()));
}

// A script process slow to start its interpreter (a swapping machine, a slow disk) holds up no leave:
// the start is given up as soon as the game is left, not at the start's limit, with one line that is no
// failure's, and the process goes.
TEST_F(ScriptProcessTest, AProcessSlowToStartHoldsUpNoLeave) {
    // Left at its tenth poll, well into the process's slow start.
    class LeavingHost final : public PythonScriptHost {
      public:
        ~LeavingHost() override { stop_worker(); }
        bool poll_leave() override { return ++polls >= 10; }
        int polls = 0;
    };
    TempDir programs("velkoran-misbehaving");
    const fs::path program = programs.path() / "starts_slowly";
    fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
    {
        const velkoran::test::ScriptProgramSwap swap(program.string());
        run_with_deadline(30s, [&] {
            LeavingHost host;
            EXPECT_FALSE(host.init(scripts().string(), false));
            EXPECT_EQ(host.polls, 10);
            EXPECT_EQ(host.start_failure(), "the game was left while its script process started");
            EXPECT_EQ(host.process_id(), -1) << "the process went with the start";
        });
    }
    EXPECT_TRUE(
        log_.contains(LogLevel::Info, "PythonScriptHost: the game was left while its script process started"))
        << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, ""), 0) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
    expect_next_game_plays();
}

// The start's deadline is the process's own time, not the clock's alone: a start held up because the
// machine was too busy to run the process (it waited for a processor, runnable) is waited for; one that
// sleeps past the deadline, or runs on a processor for as long, does not start.
TEST_F(ScriptProcessTest, TheStartDeadlineIsTheProcesssOwnTime) {
    constexpr std::chrono::milliseconds kDeadline{2000};
    struct Case {
        const char* behaviour;
        bool starved;         // the process waits for a processor three deadlines long
        const char* failure;  // what the failure says of it; none: it starts
    };
    const Case cases[] = {
        {"starts_after_work", true, nullptr},
        {"starts_slowly", false, "the script process did not start within 2000 ms ("},
        {"works_for_ever_at_start", false, "the script process did not start within 2000 ms ("},
    };
    // A processor of those this test may use, for the process and a thread that keeps it busy.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) GTEST_SKIP() << "no processor set to read";
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    TempDir programs("velkoran-misbehaving");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const fs::path program = programs.path() / c.behaviour;
        fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
        const velkoran::test::ScriptProgramSwap swap(program.string());
        std::string failure;
        std::unique_ptr<ScriptProcess> process = ScriptProcess::launch(failure);
        ASSERT_TRUE(process) << failure;
        std::atomic<bool> busy{false};
        std::thread hog;
        if (c.starved) {
            // Only what would run nowhere else runs beside the busy thread on its processor.
            sched_param idle{};
            if (::sched_setaffinity(process->pid(), sizeof one, &one) != 0 ||
                ::sched_setscheduler(process->pid(), SCHED_IDLE, &idle) != 0)
                GTEST_SKIP() << "the process cannot be kept from a processor here";
            busy = true;
            hog = std::thread([&] {
                ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
                const auto until = std::chrono::steady_clock::now() + 3 * kDeadline;
                while (std::chrono::steady_clock::now() < until) {
                }
                busy = false;
            });
        }
        bool ready = false;
        run_with_deadline(60s, [&] { ready = process->wait_ready(kDeadline, failure); });
        if (hog.joinable()) hog.join();
        if (c.failure == nullptr) {
            EXPECT_TRUE(ready) << failure;
        } else {
            EXPECT_FALSE(ready);
            EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
        }
        process->kill();
        process->finish(std::chrono::milliseconds(0));
    }
}

// What the process logs as it starts is written as it logs it once it runs: a traceback keeps its lines.
TEST_F(ScriptProcessTest, LinesSaidAsTheProcessStartsKeepTheirOwnLineBreaks) {
    TempDir programs("velkoran-speaking");
    const fs::path program = programs.path() / "speaks_lines_at_start";
    fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
    {
        const velkoran::test::ScriptProgramSwap swap(program.string());
        PythonScriptHost host;
        ASSERT_TRUE(host.init(scripts().string(), false)) << log_.dump();
        host.shutdown();
    }
    EXPECT_TRUE(log_.contains(LogLevel::Warning,
                              "Traceback (most recent call last):\n  File \"x\"\nValueError: early"))
        << log_.dump();
}

// A process that cannot start its interpreter, or says anything but that it has, starts no game.
TEST_F(ScriptProcessTest, AProcessThatDoesNotStartAsItShouldStartsNoGame) {
    struct Case {
        const char* behaviour;
        const char* failure;
    };
    TempDir programs("velkoran-misbehaving");
    const std::string other_build =
        "the script process '" + (programs.path() / "of_another_build").string() +
        "' is of another build: it speaks version " + std::to_string(channel::protocol_version() + 1) +
        " of the channel, the program " + std::to_string(channel::protocol_version());
    const Case cases[] = {
        {"dies_at_start", "the script process ended with status 5 as it started"},
        {"chatters_at_start", "the script process said something else as it started"},
        {"of_another_build", other_build.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        log_.clear();
        const fs::path program = programs.path() / c.behaviour;
        fs::create_symlink(VELKORAN_MISBEHAVING_SCRIPT_PROCESS, program);
        {
            const velkoran::test::ScriptProgramSwap swap(program.string());
            PythonScriptHost host;
            EXPECT_FALSE(host.init(scripts().string(), false));
            EXPECT_EQ(host.start_failure(), c.failure);
            // Said once, for the game's start to name as its error; no loss of a game that never began.
            EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("PythonScriptHost: ") + c.failure))
                << log_.dump();
            EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "PythonScriptHost:"), 0) << log_.dump();
            EXPECT_FALSE(host.is_initialized());
            EXPECT_EQ(host.process_id(), -1);
            EXPECT_FALSE(host.load_module("init"));
            host.report_script_error();
            EXPECT_EQ(ended_lines(), 0) << log_.dump();
        }
        expect_next_game_plays();
    }
    // A program that is not there at all.
    const velkoran::test::ScriptProgramSwap swap((programs.path() / "missing").string());
    PythonScriptHost host;
    EXPECT_FALSE(host.init(scripts().string(), false));
    EXPECT_EQ(host.start_failure(), "the script process '" + (programs.path() / "missing").string() +
                                        "' cannot be started: No such file or directory");
}

}  // namespace
}  // namespace tamrel::script::process
