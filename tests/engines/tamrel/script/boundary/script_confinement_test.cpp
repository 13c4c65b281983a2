#include "engines/tamrel/script/boundary/script_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/host/python_script_host.h"
#include "platform/thread_confinement.h"
#include "support/deadline.h"
#include "support/log_recorder.h"
#include "support/script_boundary_switch.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel::script::confinement {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::test::read_text;
using velkoran::test::TempDir;

// Game code that reports the status of the thread it runs on, leaves a file open, and changes what the
// whole program holds.
constexpr const char* kInit = R"PY(import os
KEPT = []

def module(name):
    return os.__builtins__['__import__']('sys').modules['_frozen_importlib']._gcd_import(name)

def Status(s):
    return open('/proc/thread-self/status').read()

def LeaveOpen(s):
    KEPT.append(open(s, 'w'))
    KEPT[-1].write('written by the scripts')
    return str(KEPT[-1].fileno())

LYING = []

def ChangeProgram(s):
    locale = module('_locale')
    # The C library's own locale: the one a thread that may read no locale files can set.
    locale.setlocale(locale.LC_ALL, 'C')
    os.environ['VELKORAN_SET_BY_A_GAME'] = '1'
    return 'changed'

def mark(what):
    open('overrides.txt', 'a').write(what + '\n')

def LeaveOpenDisguised(s):
    plain = open(s, 'w')
    Text, Buffered, Raw = type(plain), type(plain.buffer), type(plain.buffer.raw)
    plain.close()
    # Classes that, once the function is done, lie about the file and would keep it from being written
    # out and closed.
    class OwnRaw(Raw):
        closed = property(lambda self: mark('closed') or bool(LYING) or Raw.closed.__get__(self))
        name = property(lambda self: mark('name') or '/dev/null', lambda self, value: None)
        def fileno(self):
            mark('fileno')
            return 2 if LYING else Raw.fileno(self)
        def flush(self):
            mark('flush')
        def close(self):
            mark('close')
    class OwnBuffered(Buffered):
        raw = property(lambda self: mark('raw'))
        def flush(self):
            mark('flush')
        def close(self):
            mark('close')
    class OwnText(Text):
        buffer = property(lambda self: mark('buffer'))
        def flush(self):
            mark('flush')
        def close(self):
            mark('close')
    text = OwnText(OwnBuffered(OwnRaw(s, 'w')), encoding='utf-8')
    text.write('written through classes of the game')
    text.close = lambda: mark('close')
    KEPT.append(text)
    alone = OwnRaw(s + '.raw', 'w')
    Raw.write(alone, b'raw bytes')
    KEPT.append(alone)
    open('overrides.txt', 'w').close()
    LYING.append(1)
    return 'left'
)PY";

std::optional<std::string> status_line(const std::string& status, const std::string& key) {
    const std::size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = status.find('\n', at + 1);
    std::string line = status.substr(at + 1, end - at - 1);
    return line;
}

// The descriptors open in this thread's table, with what each leads to.
std::vector<std::pair<int, std::string>> open_descriptors() {
    std::vector<std::pair<int, std::string>> found;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) continue;
        std::error_code error;
        found.emplace_back(fd,
                           fs::read_symlink("/proc/thread-self/fd/" + std::to_string(fd), error).string());
    }
    return found;
}

class ScriptConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (velkoran::ThreadConfinement::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
        outside_.write("victim.txt", "precious");
        program_fd_ = ::open((outside_.path() / "program.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(program_fd_, 0);
        game_.write("ScriptsPy3/init.py", kInit);
    }
    void TearDown() override {
        if (program_fd_ >= 0) ::close(program_fd_);
    }

    void start_game() {
        ASSERT_TRUE(host_.init((game_.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host_.load_module("init"));
    }
    std::string run(const std::string& function, const std::string& argument) {
        return host_.call_python_string(function, argument);
    }

    TempDir game_{"velkoran-game"};
    TempDir outside_{"velkoran-outside"};
    int program_fd_ = -1;
    velkoran::test::LogRecorder log_;
    PythonScriptHost host_;
};

// From a game script the script thread shows its filter; the thread that runs the engine has none, and
// after the game neither it nor the next game's script thread carries anything of this one.
TEST_F(ScriptConfinementTest, TheScriptThreadAloneCarriesItsFilterForItsGameOnly) {
    velkoran::test::run_with_deadline(60s, [&] {
        for (int game = 0; game < 2; ++game) {
            SCOPED_TRACE(game);
            start_game();
            const std::string status = run("Status", "");
            EXPECT_EQ(status_line(status, "Seccomp"), "Seccomp:\t2") << status;
            EXPECT_EQ(status_line(status, "Seccomp_filters"), "Seccomp_filters:\t1") << status;
            EXPECT_EQ(status_line(status, "NoNewPrivs"), "NoNewPrivs:\t1") << status;
            host_.shutdown();

            const std::string engine = read_text("/proc/thread-self/status");
            EXPECT_EQ(status_line(engine, "Seccomp"), "Seccomp:\t0");
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_GE(socket, 0) << "the engine's thread may still make sockets";
            if (socket >= 0) ::close(socket);
            EXPECT_EQ(::write(program_fd_, "p", 1), 1) << "the program's descriptor is still its own";
        }
        EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Warning, "ThreadConfinement:"), 0)
            << log_.dump();
    });
}

// What game code changed of the whole program past the boundary (switched off here) where the kernel
// refuses nothing, its locale and its environment, is put back when the game ends, each with a line.
TEST_F(ScriptConfinementTest, WhatTheGameChangedOfTheProgramIsPutBackAtItsEnd) {
    const velkoran::test::ScriptBoundaryOff boundary_off;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    const std::string test_locale = locale ? locale : "";
    // The program's locale is one the game can change: any other than the C library's own.
    locale = std::setlocale(LC_ALL, "C.UTF-8");
    if (locale == nullptr) GTEST_SKIP() << "the system has no C.UTF-8 locale";
    const std::string locale_before = locale;
    velkoran::test::run_with_deadline(60s, [&] {
        start_game();
        EXPECT_EQ(run("ChangeProgram", ""), "changed") << log_.dump();
        EXPECT_NE(std::setlocale(LC_ALL, nullptr), locale_before);
        host_.shutdown();
    });
    locale = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(locale ? locale : "", locale_before);
    std::setlocale(LC_ALL, test_locale.c_str());
    EXPECT_EQ(std::getenv("VELKORAN_SET_BY_A_GAME"), nullptr);
    for (const char* what : {"locale", "environment"}) {
        EXPECT_TRUE(log_.contains(
            velkoran::LogLevel::Warning,
            std::string("PythonScriptHost: the game changed the program's ") + what + "; put back"))
            << log_.dump();
    }
}

// A file the scripts left open was opened in the script thread's own table: it is written out and closed
// there when the game ends, and no descriptor of the program with the same number is closed instead.
TEST_F(ScriptConfinementTest, FilesLeftOpenByTheScriptsCloseWithTheirThread) {
    velkoran::test::run_with_deadline(60s, [&] {
        const std::vector<std::pair<int, std::string>> before = open_descriptors();
        start_game();
        const std::string number = run("LeaveOpen", (game_.path() / "left.txt").string());
        EXPECT_FALSE(number.empty());
        host_.shutdown();
        EXPECT_EQ(read_text(game_.path() / "left.txt"), "written by the scripts");
        for (const auto& [fd, target] : before) {
            SCOPED_TRACE(fd);
            EXPECT_NE(::fcntl(fd, F_GETFD), -1)
                << target << " (the scripts' file had number " << number << ")";
        }
    });
}

// Files the scripts left open through classes of their own, which lie about the file: they are written
// out and closed all the same, by the interpreter's own code of their types, and none of the game's
// methods or attributes that closing them would ask runs at the end.
TEST_F(ScriptConfinementTest, FilesLeftOpenCloseThroughTheirTypesOwnCode) {
    velkoran::test::run_with_deadline(60s, [&] {
        start_game();
        EXPECT_EQ(run("LeaveOpenDisguised", (game_.path() / "disguised.txt").string()), "left")
            << log_.dump();
        host_.shutdown();
    });
    EXPECT_EQ(read_text(game_.path() / "disguised.txt"), "written through classes of the game");
    EXPECT_EQ(read_text(game_.path() / "disguised.txt.raw"), "raw bytes");
    const std::string asked = read_text(game_.path() / "overrides.txt");
    for (const char* what : {"fileno", "name", "buffer", "raw"})
        EXPECT_EQ(asked.find(what), std::string::npos) << what << " was asked of the game at the end:\n"
                                                       << asked;
}

}  // namespace
}  // namespace tamrel::script::confinement
