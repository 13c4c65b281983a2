#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::CurrentDirGuard;
using test::EnvGuard;
using test::TempDir;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sends file descriptor 2 into a temporary file until finish().
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_fd_ = ::dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            ::dup2(::fileno(file), 2);
            std::fclose(file);
        }
    }
    ~StderrCapture() { finish(); }

    std::string finish() {
        if (saved_fd_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_fd_, 2);
            ::close(saved_fd_);
            saved_fd_ = -1;
        }
        return read_file(path_);
    }

  private:
    TempDir dir_{"velkoran-stderr"};
    fs::path path_ = dir_ / "stderr.txt";
    int saved_fd_ = -1;
};

class CapturingSink : public LogSink {
  public:
    void write(std::int32_t level, const char* text) override { lines.emplace_back(level, text); }
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_log_for_testing(); }
    void TearDown() override { reset_log_for_testing(); }
};

TEST_F(LogTest, FiltersByMinimumLevelAndTagsEachLevel) {
    struct Case {
        int min_level;
        std::int32_t level;
        const char* expected;  // nullptr: dropped
    };
    const Case cases[] = {
        {LogLevel::Info, LogLevel::Debug, nullptr},
        {LogLevel::Debug, LogLevel::Debug, "[DBG] m\n"},
        {LogLevel::Info, LogLevel::Info, "[INF] m\n"},
        {LogLevel::Info, LogLevel::Warning, "[WRN] m\n"},
        {LogLevel::Info, LogLevel::Error, "[ERR] m\n"},
        {LogLevel::Info, 7, "[???] m\n"},
        {LogLevel::Info, -1, nullptr},
        {-1, -1, "[???] m\n"},
        {LogLevel::Error, LogLevel::Warning, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "min " << c.min_level << " level " << c.level);
        set_log_level(c.min_level);
        EXPECT_EQ(log_level(), c.min_level);
        StderrCapture capture;
        log(c.level, "m");
        EXPECT_EQ(capture.finish(), c.expected != nullptr ? c.expected : "");
    }
}

TEST_F(LogTest, FormatsMessagesOfAnySizeWithoutTruncation) {
    const std::string long_text(100000, 'x');
    StderrCapture capture;
    log(LogLevel::Info, "%s", "");
    log(LogLevel::Info, "Comp: %s=%d, %s", "count", -42, "Привет");
    log(LogLevel::Warning, "%s", "100% done %d");  // a '%' left after formatting is written as is
    log(LogLevel::Error, "%s|", long_text.c_str());
    EXPECT_EQ(capture.finish(),
              "[INF] \n[INF] Comp: count=-42, Привет\n[WRN] 100% done %d\n[ERR] " + long_text + "|\n");
}

TEST_F(LogTest, InstalledSinkReplacesTheDefaultUntilRemoved) {
    CapturingSink sink;
    set_log_sink(&sink);
    StderrCapture capture;
    log(LogLevel::Warning, "Sink: %d", 5);
    log(LogLevel::Debug, "dropped before the sink");
    set_log_sink(nullptr);
    log(LogLevel::Info, "back");
    EXPECT_EQ(capture.finish(), "[INF] back\n");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].first, LogLevel::Warning);
    EXPECT_EQ(sink.lines[0].second, "Sink: 5");
}

// A game folder's or file's name goes into many lines as it stands: whatever it holds, no control
// character of it reaches the terminal or the log file as such, while a line break a message holds (a
// script error's traceback) stays one.
TEST_F(LogTest, ControlCharactersOfANameAreWrittenEscaped) {
    struct Case {
        const char* name;
        const char* written;
    };
    const Case cases[] = {
        {"/games/t\x1b]0;title\x07", "/games/t\\x1b]0;title\\x07"},
        {"/games/\x1b[2J\x1b[31mred", "/games/\\x1b[2J\\x1b[31mred"},
        {"/games/over\rwrite", "/games/over\\rwrite"},
        {"/games/c1 \xc2\x9b"
         "31m",
         "/games/c1 \\u009b31m"},
        {"/games/tab\tdel\x7f", "/games/tab\\tdel\\x7f"},
        {"/games/Бренко 4", "/games/Бренко 4"},
        {"/games/already \\x1b shown", "/games/already \\x1b shown"},
        // A name's line break makes no line of its own, whatever the next line would pose as.
        {"first\nsecond", "first\\nsecond"},
        {"/games/x\n[ERR] forged\n", "/games/x\\n[ERR] forged\\n"},
        {"/games/x\x1e[ERR] forged", "/games/x\\x1e[ERR] forged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        CapturingSink sink;
        set_log_sink(&sink);
        log(LogLevel::Info, "game dir: %s", c.name);
        set_log_sink(nullptr);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].second, std::string("game dir: ") + c.written);
    }
    StderrCapture capture;
    log(LogLevel::Warning, "files: %s is missing", "/g/\x1b[8mhidden");
    EXPECT_EQ(capture.finish(), "[WRN] files: /g/\\x1b[8mhidden is missing\n");
}

TEST_F(LogTest, OnlyTheMessagesOwnLineBreaksEndLines) {
    struct Case {
        const char* format;
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        {"failed:\n%s", "one\ntwo", "failed:\none\\ntwo"},
        {"%s\n%s", "a\n", "a\\n\na\\n"},
        // A value holding the byte the format's breaks stand for while the message is made.
        {"failed:\n%s", "x\x1ey", "failed:\\nx\\ny"},
        {"no break: %s", "", "no break: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        CapturingSink sink;
        set_log_sink(&sink);
        if (std::string_view(c.format) == "%s\n%s")
            log(LogLevel::Info, "%s\n%s", c.value, c.value);
        else
            log(LogLevel::Info, c.format, c.value);
        set_log_sink(nullptr);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0].second, c.written);
    }
    // A text whose lines are its own keeps them, each line escaped.
    CapturingSink sink;
    set_log_sink(&sink);
    log_lines(LogLevel::Error, "Traceback:\n  File \"a\x1b[2J.py\"\nError");
    set_log_sink(nullptr);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].second, "Traceback:\n  File \"a\\x1b[2J.py\"\nError");
}

TEST_F(LogTest, MessageThatCannotBeFormattedIsDropped) {
    // A wide character with no multibyte form in the "C" locale makes the formatter fail.
    CapturingSink sink;
    set_log_sink(&sink);
    log(LogLevel::Error, "bad %ls", L"\x20AC");
    log(LogLevel::Error, "good");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].second, "good");
}

TEST_F(LogTest, FileLoggingOpensTheDefaultFileAtTheFirstPassingMessage) {
    TempDir dir;
    CurrentDirGuard cwd(dir.path());
    EnvGuard env("VELKORAN_LOG_FILE", std::nullopt);
    dir.write("velkoran.log", "old content\n");
    StderrCapture capture;

    log(LogLevel::Info, "before the switch");
    set_file_logging(true);
    log(LogLevel::Debug, "below the minimum");
    EXPECT_EQ(read_file(dir / "velkoran.log"), "old content\n") << "opened before a message passed";

    log(LogLevel::Info, "first");
    EXPECT_EQ(read_file(dir / "velkoran.log"), "[INF] first\n") << "truncated and flushed at once";
    set_file_logging(false);
    log(LogLevel::Info, "while off");
    set_file_logging(true);
    log(LogLevel::Error, "again");
    EXPECT_EQ(read_file(dir / "velkoran.log"), "[INF] first\n[ERR] again\n");
    EXPECT_EQ(capture.finish(), "[INF] before the switch\n[INF] first\n[INF] while off\n[ERR] again\n");
}

TEST_F(LogTest, FileLoggingUsesTheFileNamedByTheEnvironment) {
    TempDir dir;
    CurrentDirGuard cwd(dir.path());
    EnvGuard env("VELKORAN_LOG_FILE", (dir / "custom.txt").string());
    StderrCapture capture;
    set_file_logging(true);
    log(LogLevel::Warning, "Comp: %d", 1);
    EXPECT_EQ(read_file(dir / "custom.txt"), "[WRN] Comp: 1\n");
    EXPECT_FALSE(fs::exists(dir / "velkoran.log"));
}

TEST_F(LogTest, FailedOpenIsNotRetried) {
    TempDir dir;
    const fs::path missing = dir / "later" / "log.txt";
    EnvGuard env("VELKORAN_LOG_FILE", missing.string());
    StderrCapture capture;
    set_file_logging(true);
    log(LogLevel::Info, "one");
    fs::create_directories(missing.parent_path());
    log(LogLevel::Info, "two");
    EXPECT_EQ(capture.finish(), "[INF] one\n[INF] two\n");
    EXPECT_FALSE(fs::exists(missing));
}

// The default log file is named in the working folder, which may be a game's: whatever the folder left
// under that name, only a regular file of its own is emptied and written, and nothing waits.
TEST_F(LogTest, DefaultLogFileIsNeverWrittenThroughWhatTheWorkingFolderLeftThere) {
    TempDir outside;
    const fs::path kept = outside.write("bashrc", "mine\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a link out", [&](const fs::path& at) { fs::create_symlink(kept, at); }},
        {"a hard link", [&](const fs::path& at) { fs::create_hard_link(kept, at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a FIFO someone reads", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    EnvGuard env("VELKORAN_LOG_FILE", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_log_for_testing();
        TempDir dir;
        CurrentDirGuard cwd(dir.path());
        const fs::path name = dir / "velkoran.log";
        c.make(name);
        // A reader of the FIFO, so that a write into it would not wait but be seen.
        const bool fifo = fs::is_fifo(fs::symlink_status(name));
        const int reader = fifo ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        StderrCapture capture;
        set_file_logging(true);
        log(LogLevel::Info, "first");
        const std::string said = capture.finish();
        EXPECT_EQ(read_file(kept), "mine\n");
        EXPECT_NE(said.find("[INF] first\n"), std::string::npos) << said;
        EXPECT_NE(said.find("velkoran.log in the working folder is "), std::string::npos) << said;
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the FIFO";
            ::close(reader);
        }
        set_file_logging(false);
    }
}

// In a shared working folder another user may have left a log file anyone may write: it is not theirs to
// read what the program logs.
TEST_F(LogTest, DefaultLogFileOfAnotherUserIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    TempDir dir;
    CurrentDirGuard cwd(dir.path());
    EnvGuard env("VELKORAN_LOG_FILE", std::nullopt);
    const fs::path theirs = dir.write("velkoran.log", "theirs\n");
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    StderrCapture capture;
    set_file_logging(true);
    log(LogLevel::Info, "mine");
    EXPECT_EQ(read_file(theirs), "theirs\n");
    EXPECT_NE(capture.finish().find("velkoran.log in the working folder is another user's file"),
              std::string::npos);
}

// A log file named by the player is opened as named, links followed; a FIFO nobody reads ends file
// logging instead of holding the program.
TEST_F(LogTest, NamedLogFileIsFollowedButAFifoWithoutReaderIsNotWaitedFor) {
    TempDir dir;
    const fs::path target = dir / "real.log";
    fs::create_symlink(target, dir / "link.log");
    {
        EnvGuard env("VELKORAN_LOG_FILE", (dir / "link.log").string());
        StderrCapture capture;
        set_file_logging(true);
        log(LogLevel::Info, "through the link");
        EXPECT_EQ(read_file(target), "[INF] through the link\n");
    }
    reset_log_for_testing();
    const fs::path fifo = dir / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EnvGuard env("VELKORAN_LOG_FILE", fifo.string());
    StderrCapture capture;
    set_file_logging(true);
    auto logged = std::async(std::launch::async, [] { log(LogLevel::Info, "no reader"); });
    if (logged.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck open go before failing.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        logged.wait();
        if (reader >= 0) ::close(reader);
        FAIL() << "the open of a FIFO nobody reads waited";
    }
    EXPECT_EQ(capture.finish(), "[INF] no reader\n");
}

TEST_F(LogTest, SwitchActsOnTheDefaultSinkWhileAnotherIsInstalled) {
    TempDir dir;
    EnvGuard env("VELKORAN_LOG_FILE", (dir / "log.txt").string());
    CapturingSink sink;
    set_log_sink(&sink);
    set_file_logging(true);
    log(LogLevel::Info, "to the installed sink");
    EXPECT_FALSE(fs::exists(dir / "log.txt"));
    set_log_sink(nullptr);
    StderrCapture capture;
    log(LogLevel::Info, "to the default sink");
    EXPECT_EQ(read_file(dir / "log.txt"), "[INF] to the default sink\n");
    EXPECT_EQ(sink.lines.size(), 1u);
}

// How many of this process's descriptors are open on `path`.
int open_descriptors_on(const fs::path& path) {
    std::error_code ec;
    const fs::path wanted = fs::canonical(path, ec);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(entry.path(), link_ec) == wanted) ++count;
    }
    return count;
}

TEST_F(LogTest, ThreadsRacingIntoTheFirstFileWriteOpenTheFileOnce) {
    constexpr int kRounds = 10;  // each round is a fresh race for the open
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 50;
    TempDir dir;
    StderrCapture capture;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        reset_log_for_testing();
        const fs::path file = dir / ("race" + std::to_string(round) + ".log");
        EnvGuard env("VELKORAN_LOG_FILE", file.string());
        log(LogLevel::Info, "constructs the default sink before the race");

        std::latch start(kThreads + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&start, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kLinesPerThread; ++i)
                    log(LogLevel::Info, "thread %d line %d", t, i);
            });
        }
        set_file_logging(true);
        start.arrive_and_wait();
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_EQ(open_descriptors_on(file), 1);
        std::istringstream lines(read_file(file));
        std::set<std::string> seen;
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            seen.insert(line);
        EXPECT_EQ(count, kThreads * kLinesPerThread);
        int missing = 0;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kLinesPerThread; ++i) {
                missing +=
                    seen.count("[INF] thread " + std::to_string(t) + " line " + std::to_string(i)) == 0;
            }
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST(NativeLogSinkTest, EachSinkOpensItsOwnFileAndResetStartsOver) {
    TempDir dir;
    EnvGuard env("VELKORAN_LOG_FILE", (dir / "sink.log").string());
    StderrCapture capture;
    NativeLogSink sink;
    EXPECT_FALSE(sink.file_logging());
    sink.set_file_logging(true);
    EXPECT_TRUE(sink.file_logging());
    sink.write(LogLevel::Info, "a");
    sink.reset();
    EXPECT_FALSE(sink.file_logging());
    sink.write(LogLevel::Info, "b");
    sink.set_file_logging(true);
    sink.write(LogLevel::Info, "c");  // reopened, so truncated
    EXPECT_EQ(read_file(dir / "sink.log"), "[INF] c\n");
    EXPECT_EQ(capture.finish(), "[INF] a\n[INF] b\n[INF] c\n");
}

// Outside text shown in a log line: control characters escaped, a long text cut at a character's end
// with how long it was; line breaks kept only when asked for, each line then cut on its own.
TEST(LoggableTextTest, EscapesControlCharactersAndCutsLongText) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        bool keep_line_breaks;
        std::string shown;
    };
    const Case cases[] = {
        {"Pics\\room.tif", 100, false, "Pics\\room.tif"},
        {"комната", 100, false, "комната"},
        {"clear\x1b[2Jscreen", 100, false, "clear\\x1b[2Jscreen"},
        {"forged\n[ERR] line\r\tx\x7f", 100, false, "forged\\n[ERR] line\\r\\tx\\x7f"},
        {std::string("nul\0byte", 8), 100, false, "nul\\x00byte"},
        {"c1 \xc2\x9b"
         "31m",
         100, false, "c1 \\u009b31m"},
        {"bad \xff\xfe utf8", 100, false, "bad \\xff\\xfe utf8"},
        // Marks that turn a line around or hide themselves show what they are.
        {"report\u202etxt.exe", 100, false, "report\\u202etxt.exe"},
        {"\u2067isolated\u2069 \u200fmarks\u200e", 100, false, "\\u2067isolated\\u2069 \\u200fmarks\\u200e"},
        {"zero\u200bwidth\ufeffbom\u00adsoft\u2060joiner", 100, false,
         "zero\\u200bwidth\\ufeffbom\\u00adsoft\\u2060joiner"},
        {"line\u2028separator\u2029", 100, false, "line\\u2028separator\\u2029"},
        {"tag \U000e0041\U000e007f", 100, false, "tag \\U000e0041\\U000e007f"},
        {"ordinary \u00e9\u2014\u2116 \ufffd", 100, false, "ordinary \u00e9\u2014\u2116 \ufffd"},
        {std::string(20, 'a'), 10, false, "aaaaaaaaaa... (cut: 20 bytes)"},
        // A character is never split: "ж" is two bytes.
        {"aaaaaaaaaж", 10, false, "aaaaaaaaa... (cut: 11 bytes)"},
        // An escape counts as what it shows.
        {"aaaaaaaa\x1b", 10, false, "aaaaaaaa... (cut: 9 bytes)"},
        {"one\ntwo\x1b", 100, true, "one\ntwo\\x1b"},
        {std::string(20, 'a') + "\n" + std::string(3, 'b'), 10, true, "aaaaaaaaaa... (cut: 20 bytes)\nbbb"},
        {"", 10, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(loggable_text(c.text, c.max_bytes, c.keep_line_breaks), c.shown);
    }
    EXPECT_EQ(loggable_text(std::string(1 << 20, 'p')).size(),
              kLoggableTextBytes + std::string("... (cut: 1048576 bytes)").size());
}

// A meter sees a thread's lines while it is in place, may change or drop them, and logs unmeasured
// itself; other threads, and the same one afterwards, log as before.
TEST_F(LogTest, AMeterMeasuresItsThreadsLinesWhileInPlace) {
    struct Meter final : LogMeter {
        bool pass(std::int32_t level, std::string& text) override {
            seen.push_back(text);
            log(LogLevel::Error, "meter saw %s", text.c_str());
            if (text.starts_with("drop")) return false;
            text = "[metered] " + text;
            return level >= 0;
        }
        std::vector<std::string> seen;
    };
    CapturingSink sink;
    set_log_sink(&sink);
    Meter meter;
    {
        const ScopedLogMeter metered(&meter);
        log(LogLevel::Info, "kept %d", 1);
        log(LogLevel::Debug, "below the level");
        log(LogLevel::Warning, "drop this");
        std::thread([] { log(LogLevel::Info, "another thread"); }).join();
        {
            const ScopedLogMeter none(nullptr);
            log(LogLevel::Info, "unmetered inside");
        }
        log(LogLevel::Info, "metered again");
    }
    log(LogLevel::Info, "after");
    set_log_sink(nullptr);
    EXPECT_EQ(meter.seen, (std::vector<std::string>{"kept 1", "drop this", "metered again"}));
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {LogLevel::Error, "meter saw kept 1"},       {LogLevel::Info, "[metered] kept 1"},
        {LogLevel::Error, "meter saw drop this"},    {LogLevel::Info, "another thread"},
        {LogLevel::Info, "unmetered inside"},        {LogLevel::Error, "meter saw metered again"},
        {LogLevel::Info, "[metered] metered again"}, {LogLevel::Info, "after"},
    };
    EXPECT_EQ(sink.lines, expected);
}

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { log(LogLevel::Warning, "late message %d", 2); }
};

// A singleton made before the first message is destroyed after the default sink at exit; what it logs
// then must still reach stderr instead of touching the dead sink.
TEST(LogShutdownTest, MessageAfterTheDefaultSinkIsGoneStillReachesStderr) {
    EXPECT_EXIT(
        {
            static LogsWhenDestroyed late;
            log(LogLevel::Info, "early message");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "early message\n\\[WRN\\] late message 2");
}

}  // namespace
}  // namespace velkoran
