/*
 * Tests for command-line parsing, the usage text, reading and finding the local dev file, and
 * choosing the game folder. The parse cases put a program name in front of the words and run
 * parse_command_line under a LogRecorder. Each case then compares a one-line description of the
 * result and the exact warnings and errors logged, in order. The usage tests capture what
 * print_usage writes to stderr. The file tests write into a TempDir and search upward from given
 * start folders. The resolve test sets the working directory, the VELKORAN_GAME_DIR variable and
 * the local file anew for each case.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_backend.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::LogRecorder;

// Renders an optional for describe: "-" when empty, else the value in quotes with bools as words,
// so an unset option, one set to false ("\"false\"") and one set to an empty string ("\"\"") all
// print differently.
template <typename T>
std::string show(const std::optional<T>& value) {
    if (!value) return "-";
    std::ostringstream out;
    out << std::boolalpha << '"' << *value << '"';
    return out.str();
}

// One line per record, so a mismatch shows the differing field.
std::string describe(const CliOptions& o) {
    // game_dir is a path, so it is quoted by hand; an empty path prints as "" and an absent one as
    // -, keeping the --game-dir= case apart from no option.
    std::ostringstream out;
    out << std::boolalpha << "game_dir=" << (o.game_dir ? "\"" + o.game_dir->string() + "\"" : "-")
        << " show_usage=" << o.show_usage << " usage_error=" << o.usage_error
        << " show_version=" << o.show_version << " verbose=" << o.verbose
        << " script_backend=" << show(o.script_backend) << " rgb565_parity=" << show(o.rgb565_parity)
        << " renderer=" << show(o.renderer) << " shader_pack=" << show(o.shader_pack)
        << " astartw_settle=" << show(o.astartw_settle) << " pyc_cache=" << show(o.pyc_cache)
        << " debug=" << show(o.debug);
    return out.str();
}

// The parser is given the program name as argv[0], as a real launch would; the pointers borrow
// from args, which outlives the call.
CliOptions parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"velkoran"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// An expected log entry; level and text must both match, in the order logged.
struct Log {
    std::int32_t level;
    std::string text;
};

// Table-driven: each case lists the words, the options they should yield, and the log entries
// expected in order.
TEST(CommandLineTest, ParsesEveryOptionAndReportsBadArguments) {
    struct Case {
        std::vector<std::string> args;
        CliOptions expected;
        std::vector<Log> logs;
    };
    // Starts from a default CliOptions and lets the lambda set only the fields a case changes, so
    // every other field is held to its default.
    auto with = [](auto&& set) {
        CliOptions o;
        set(o);
        return o;
    };
    // As the cases show, a switch given bare, with an empty value or with 2 is on, while OFF, No
    // and 0 are off; for repeated options the last one wins. Names match exactly and
    // case-sensitively, and -vh is not split into -v and -h. Because --GAME-DIR is unknown, the /g
    // after it is warned about on its own.
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{"-h"}, with([](CliOptions& o) { o.show_usage = true; }), {}},
        {{"--help", "-v"},
         with([](CliOptions& o) {
             // Help does not stop the parse: the -v after it still sets verbose, and neither sets
             // usage_error.
             o.show_usage = true;
             o.verbose = true;
         }),
         {}},
        {{"--verbose"}, with([](CliOptions& o) { o.verbose = true; }), {}},
        {{"--game-dir", "/g"}, with([](CliOptions& o) { o.game_dir = "/g"; }), {}},
        {{"--game-dir=/g h"}, with([](CliOptions& o) { o.game_dir = "/g h"; }), {}},
        {{"--game-dir="}, with([](CliOptions& o) { o.game_dir = ""; }), {}},
        {{"--game-dir", ""}, with([](CliOptions& o) { o.game_dir = ""; }), {}},
        // The word after a value option is its value, even when it looks like an option.
        {{"--game-dir", "--verbose"}, with([](CliOptions& o) { o.game_dir = "--verbose"; }), {}},
        {{"--renderer", "-v"}, with([](CliOptions& o) { o.renderer = "-v"; }), {}},
        {{"--renderer", "gl", "--renderer=soft"}, with([](CliOptions& o) { o.renderer = "soft"; }), {}},
        {{"--renderer="}, with([](CliOptions& o) { o.renderer = ""; }), {}},
        {{"--shader-pack", "crt.glslp"}, with([](CliOptions& o) { o.shader_pack = "crt.glslp"; }), {}},
        {{"--shader-pack=a=b"}, with([](CliOptions& o) { o.shader_pack = "a=b"; }), {}},
        {{"--script-backend", "pocketpy"}, with([](CliOptions& o) { o.script_backend = "pocketpy"; }), {}},
        {{"--script-backend=python152"}, with([](CliOptions& o) { o.script_backend = "python152"; }), {}},
        {{"--rgb565-parity"}, with([](CliOptions& o) { o.rgb565_parity = true; }), {}},
        {{"--rgb565-parity="}, with([](CliOptions& o) { o.rgb565_parity = true; }), {}},
        {{"--rgb565-parity=OFF"}, with([](CliOptions& o) { o.rgb565_parity = false; }), {}},
        {{"--rgb565-parity=2"}, with([](CliOptions& o) { o.rgb565_parity = true; }), {}},
        {{"--rgb565-parity=1", "--rgb565-parity=0"},
         with([](CliOptions& o) { o.rgb565_parity = false; }),
         {}},
        {{"--astartw-settle"}, with([](CliOptions& o) { o.astartw_settle = true; }), {}},
        {{"--astartw-settle=No"}, with([](CliOptions& o) { o.astartw_settle = false; }), {}},
        {{"--pyc-cache", "--debug"},
         with([](CliOptions& o) {
             // A bare flag takes no value, so a following --debug is read as its own flag rather
             // than being taken as a value.
             o.pyc_cache = true;
             o.debug = true;
         }),
         {}},
        // Bare flags have no "=" form; such words are only warned about.
        {{"--debug=1", "--pyc-cache=0", "--verbose=1", "-h=1"},
         {},
         {{LogLevel::Warning, "unknown argument: --debug=1"},
          {LogLevel::Warning, "unknown argument: --pyc-cache=0"},
          {LogLevel::Warning, "unknown argument: --verbose=1"},
          {LogLevel::Warning, "unknown argument: -h=1"}}},
        {{"--GAME-DIR", "/g", "-vh", "--game-dirx", "--rgb565-parityx", "-v"},
         with([](CliOptions& o) { o.verbose = true; }),
         {{LogLevel::Warning, "unknown argument: --GAME-DIR"},
          {LogLevel::Warning, "unknown argument: /g"},
          {LogLevel::Warning, "unknown argument: -vh"},
          {LogLevel::Warning, "unknown argument: --game-dirx"},
          {LogLevel::Warning, "unknown argument: --rgb565-parityx"}}},
        // A value option at the end asks for the usage text; what came before stays.
        {{"--version", "-v"},
         with([](CliOptions& o) {
             // --version likewise lets parsing go on, and the later -v still counts.
             o.show_version = true;
             o.verbose = true;
         }),
         {}},
        {{"--version=1"}, {}, {{LogLevel::Warning, "unknown argument: --version=1"}}},
        {{"--game-dir"},
         with([](CliOptions& o) {
             // A value option as the last word sets both show_usage and usage_error and logs one
             // Error naming the option; game_dir stays unset.
             o.show_usage = true;
             o.usage_error = true;
         }),
         {{LogLevel::Error, "missing value for --game-dir"}}},
        {{"-v", "--renderer=x", "--renderer"},
         with([](CliOptions& o) {
             // Words before the bare --renderer keep their effect: verbose and renderer "x" stay
             // set alongside the usage error.
             o.verbose = true;
             o.renderer = "x";
             o.show_usage = true;
             o.usage_error = true;
         }),
         {{LogLevel::Error, "missing value for --renderer"}}},
        {{"--shader-pack"},
         with([](CliOptions& o) {
             o.show_usage = true;
             o.usage_error = true;
         }),
         {{LogLevel::Error, "missing value for --shader-pack"}}},
        {{"--game-dir=/a", "--script-backend"},
         with([](CliOptions& o) {
             // The =-form value given earlier is kept even though a later option lacks its value.
             o.game_dir = "/a";
             o.show_usage = true;
             o.usage_error = true;
         }),
         {{LogLevel::Error, "missing value for --script-backend"}}},
    };
    // A fresh LogRecorder per case counts only that parse's entries; the trace brackets each word,
    // so ["--game-dir", ""] shows as [--game-dir][] and an empty word stays visible.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args)
            joined += "[" + arg + "]";
        SCOPED_TRACE("args " + joined);
        LogRecorder recorder;
        const CliOptions parsed = parse(c.args);
        // Comparing whole descriptions gives one readable diff naming every differing field.
        EXPECT_EQ(describe(parsed), describe(c.expected));
        // ASSERT, not EXPECT, so that a short log stops the case before the loop indexes past its
        // end.
        ASSERT_EQ(recorder.entries().size(), c.logs.size());
        for (std::size_t i = 0; i < c.logs.size(); ++i) {
            EXPECT_EQ(recorder.entries()[i].level, c.logs[i].level);
            EXPECT_EQ(recorder.entries()[i].text, c.logs[i].text);
        }
    }
}

TEST(CommandLineTest, ToleratesAnEmptyArgumentVector) {
    // With argc 0 and no argv at all, and again with only the program name, parsing must yield
    // defaults without logging.
    EXPECT_EQ(describe(parse_command_line(0, nullptr)), describe(CliOptions{}));
    const char* only_name[] = {"velkoran"};
    EXPECT_EQ(describe(parse_command_line(1, only_name)), describe(CliOptions{}));
}

// Captures print_usage's stderr and splits it into lines; the final-newline check matters because
// getline would hide a missing last newline.
std::vector<std::string> usage_lines(const char* program) {
    testing::internal::CaptureStderr();
    print_usage(program);
    const std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(text.back(), '\n');
    return lines;
}

TEST(CommandLineTest, UsageTextNamesTheProgramAndEveryOption) {
    const std::vector<std::string> lines = usage_lines("/opt/bin/velkoran-dev");
    ASSERT_GT(lines.size(), 30u);
    // The program path is printed exactly as given, directory part included.
    EXPECT_EQ(lines[0], "Usage: /opt/bin/velkoran-dev [OPTION]...");
    // Every option the parser takes is told of, and no script engine the program does not have.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // Each option is sought with two spaces before it and one after, as it stands in its column,
    // so that "--debug" cannot match as part of a longer word.
    for (const char* option : {"--game-dir PATH", "--renderer NAME", "--shader-pack PATH",
                               "--rgb565-parity[=0|1]", "--astartw-settle[=0|1]", "--script-backend NAME",
                               "--pyc-cache", "--debug", "-v, --verbose", "--version", "-h, --help"})
        EXPECT_NE(text.find(std::string("  ") + option + " "), std::string::npos) << option;
    // One script engine must be named, and a phrase beginning with the other backend's name must
    // not appear.
    EXPECT_NE(text.find("CPython"), std::string::npos);
    EXPECT_EQ(text.find("pocketpy b"), std::string::npos);

    // A null and an empty program name both fall back to "velkoran" in the first line.
    for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
        const std::vector<std::string> fallback = usage_lines(missing);
        ASSERT_FALSE(fallback.empty());
        EXPECT_EQ(fallback[0], "Usage: velkoran [OPTION]...");
    }
    // A name with a conversion in it is printed, not interpreted.
    EXPECT_EQ(usage_lines("%s%n")[0], "Usage: %s%n [OPTION]...");
}

}  // namespace
}  // namespace velkoran

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::CurrentDirGuard;
using velkoran::test::EnvGuard;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

// The last line giving a folder wins, whether it is a bare path or a game_dir key. Spaces, tabs
// and CR are trimmed, and the key is case-sensitive. Other keys, comments and blank lines give
// nothing. An empty value gives an empty path, not nullopt, and overrides earlier lines. Paths are
// normalized lexically, so a/../b/./c becomes b/c. Values split at the first "=".
TEST(LocalDevFileTest, ReadsTheLastGameFolderLine) {
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"# my games\n   /velkoran-nx/game  \n", "/velkoran-nx/game"},
        {"game_dir = /velkoran-nx/a\ngame_dir=/velkoran-nx/b\n", "/velkoran-nx/b"},
        {"\tgame_dir\t=\t/velkoran-nx/tab \n", "/velkoran-nx/tab"},
        {"GAME_DIR=/velkoran-nx/a\n", std::nullopt},
        {"game_dir=\n", fs::path()},
        {"game_dir=/velkoran-nx/a\ngame_dir=", fs::path()},
        {"renderer=software\n", std::nullopt},
        {"\r\n/velkoran-nx/crlf\r\n", "/velkoran-nx/crlf"},
        {"/velkoran-nx/a\ngame_dir=/velkoran-nx/b\n/velkoran-nx/c", "/velkoran-nx/c"},
        {"/velkoran-nx/a/../b/./c", "/velkoran-nx/b/c"},
        {"# only a comment\n\n   \n", std::nullopt},
        {"  # indented comment\n", std::nullopt},
        // A line with "=" is a key and value, never a path.
        {"/velkoran-nx/a=b\n", std::nullopt},
        {"game_dir = /velkoran-nx/x = y\n", "/velkoran-nx/x = y"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text ") + c.text);
        // The same file name is rewritten for each case, so every read sees only that case's text.
        const fs::path file = dir.write("velkoran.local", c.text);
        EXPECT_EQ(read_local_dev_file(file), c.expected);
    }
    // An empty file, a missing file and a directory all yield nullopt rather than an error.
    EXPECT_EQ(read_local_dev_file(dir.write("empty.local", "")), std::nullopt);
    EXPECT_EQ(read_local_dev_file(dir / "missing.local"), std::nullopt);
    EXPECT_EQ(read_local_dev_file(dir.path()), std::nullopt);
}

TEST(LocalDevFileTest, SearchWalksUpAtMostSevenParentsOfEachStart) {
    TempDir dir;
    // Canonical, so that expected paths match what the search returns even if the temp folder's
    // path goes through a link.
    const fs::path root = fs::canonical(dir.path());
    // root/d1/d2/.../d8
    fs::path deep = root;
    std::vector<fs::path> levels{root};
    // levels[i] is di and levels[0] is root, giving nine folders in a chain.
    for (int i = 1; i <= 8; ++i) {
        deep /= "d" + std::to_string(i);
        levels.push_back(deep);
    }
    fs::create_directories(deep);
    const fs::path other = root / "other";
    fs::create_directories(other);

    const std::vector<fs::path> from_deep{deep};
    EXPECT_EQ(find_local_dev_file(from_deep), std::nullopt);

    // Eight folders are looked at: d8 itself and d1..d7 above it, but not the root 8 levels up.
    dir.write("velkoran.local", "/velkoran-nx/root");
    // Root lies eight levels above d8, one beyond the walk, so its file is not found from d8.
    EXPECT_EQ(find_local_dev_file(from_deep), std::nullopt);
    const std::vector<fs::path> from_d7{levels[7]};
    // From d7 the root is seven levels up, inside the walk.
    EXPECT_EQ(find_local_dev_file(from_d7), root / "velkoran.local");

    const fs::path in_d1 = dir.write("d1/velkoran.local", "/velkoran-nx/d1");
    // d1 is seven levels above d8, the farthest folder still searched.
    EXPECT_EQ(find_local_dev_file(from_deep), in_d1);

    // The nearest file wins; a folder of that name is not a file and the walk goes on past it.
    fs::create_directories(levels[6] / "velkoran.local");
    EXPECT_EQ(find_local_dev_file(from_deep), in_d1);
    const fs::path in_d5 = dir.write("d1/d2/d3/d4/d5/velkoran.local", "");
    // d5 is nearer than d1, so it wins; its empty content does not matter, since the search only
    // looks for the file.
    EXPECT_EQ(find_local_dev_file(from_deep), in_d5);

    // A symbolic link to a file counts; a dangling one does not.
    fs::create_symlink(root / "nowhere", levels[8] / "velkoran.local");
    // The dangling link in d8 itself is skipped, and d5 is still found.
    EXPECT_EQ(find_local_dev_file(from_deep), in_d5);
    fs::remove(levels[8] / "velkoran.local");
    fs::create_symlink(in_d1, levels[8] / "velkoran.local");
    // A link to a file is returned as the link's own path, not its target.
    EXPECT_EQ(find_local_dev_file(from_deep), levels[8] / "velkoran.local");

    // The second start folder is searched only when the first finds nothing.
    const fs::path in_other = dir.write("other/velkoran.local", "/velkoran-nx/other");
    const std::vector<fs::path> both{levels[8], other};
    // The first start finds a file, so the second start is never searched.
    EXPECT_EQ(find_local_dev_file(both), levels[8] / "velkoran.local");
    fs::remove(root / "velkoran.local");
    // An empty start finds nothing, and root finds nothing once its file is gone (d1 lies below
    // it, not above), so the search falls through to other.
    const std::vector<fs::path> first_empty{fs::path(), root, other};
    EXPECT_EQ(find_local_dev_file(first_empty), in_other);
}

// A parent folder others may write in (a shared /tmp) may hold their file: it names no game of ours, and
// the walk goes on above it to one of our own.
TEST(LocalDevFileTest, AnotherUsersFileIsPassedOver) {
    // Only root can chown the file to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "shared" / "work");
    const std::vector<fs::path> from_work{root / "shared" / "work"};
    const fs::path ours = dir.write("velkoran.local", "/velkoran-nx/ours");
    const fs::path theirs = dir.write("shared/velkoran.local", "/velkoran-nx/theirs");
    const fs::path their_link = root / "shared" / "work" / "velkoran.local";
    fs::create_symlink(theirs, their_link);
    LogRecorder log;
    // While every file has the same owner, a link in work to the shared file is accepted.
    EXPECT_EQ(find_local_dev_file(from_work), their_link) << "all of root's";
    fs::remove(their_link);
    constexpr uid_t kNobody = 65534;
    // After the chown, the shared file's owner differs from the running user, so the file is
    // skipped with a warning naming that uid and the walk goes on to root's file.
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(find_local_dev_file(from_work), ours);
    EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning,
                             theirs.string() + " belongs to another user (uid 65534): not read"));
    // Nor through a link of ours to it.
    fs::create_symlink(theirs, their_link);
    // A link placed in our own folder still leads to their file, so it is passed over too.
    EXPECT_EQ(find_local_dev_file(from_work), ours);
}

// The executable's own folders are searched too; a file left there would hide what these tests check.
bool executable_side_has_local_file() {
    const fs::path exe = velkoran::executable_path();
    // Without a known executable path, only the start folders matter and the check is skipped.
    if (exe.empty()) return false;
    const std::vector<fs::path> starts{exe.parent_path()};
    return find_local_dev_file(starts).has_value();
}

TEST(ResolveGameDirTest, OptionThenEnvironmentThenLocalFile) {
    if (executable_side_has_local_file()) GTEST_SKIP() << "a velkoran.local lies above the test executable";
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "work");
    // With work as the working directory, a velkoran.local in root is found one level up.
    CurrentDirGuard cwd(root / "work");

    struct Case {
        std::optional<fs::path> option;
        std::optional<std::string> env;
        const char* local_file;  // null: none in the working directory
        fs::path expected;
        bool logs_local;
    };
    // Order of choice: the option wins even when empty, and is normalized; then a non-empty
    // environment value, since an empty one counts as unset; then the local file; else an empty
    // path. logs_local is true only when the local file supplied the answer, including its empty
    // game_dir=.
    const Case cases[] = {
        {"/velkoran-nx/opt/../o", "/velkoran-nx/env", "game_dir=/velkoran-nx/local", "/velkoran-nx/o", false},
        // An empty option is still the answer: launcher mode, nothing else consulted.
        {fs::path(), "/velkoran-nx/env", "game_dir=/velkoran-nx/local", "", false},
        {std::nullopt, "/velkoran-nx/env/./e", "game_dir=/velkoran-nx/local", "/velkoran-nx/env/e", false},
        {std::nullopt, "", "game_dir=/velkoran-nx/local", "/velkoran-nx/local", true},
        {std::nullopt, std::nullopt, "\n  /velkoran-nx/bare  \n", "/velkoran-nx/bare", true},
        {std::nullopt, std::nullopt, "game_dir=", "", true},
        {std::nullopt, std::nullopt, "# nothing here", "", false},
        {std::nullopt, std::nullopt, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "option " << (c.option ? c.option->string() : "<none>") << " env "
                     << c.env.value_or("<unset>") << " file " << (c.local_file ? c.local_file : "<none>"));
        // Sets or unsets the variable for this case and restores it when the case ends.
        EnvGuard env("VELKORAN_GAME_DIR", c.env);
        // Removes the previous case's file so a case without one sees none.
        fs::remove(root / "velkoran.local");
        if (c.local_file != nullptr) dir.write("velkoran.local", c.local_file);
        velkoran::CliOptions options;
        options.game_dir = c.option;
        LogRecorder recorder;
        EXPECT_EQ(resolve_game_dir(options), c.expected);
        EXPECT_EQ(recorder.contains(LogLevel::Info, "using game dir from velkoran.local"), c.logs_local);
    }
}

}  // namespace
}  // namespace tamrel
