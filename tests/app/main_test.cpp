// Starts the real executable and checks its exit code and what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/interfaces/command_line.h"
#include "support/tamrel_demo_game.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Outcome {
    int exit_code = -1;
    std::vector<std::string> lines;  // stdout and stderr together
};

using EnvChange = std::pair<std::string, std::optional<std::string>>;

// `while_running` (may be empty) is called with the child's id once it started, before it is waited for.
Outcome run_velkoran(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& output,
                     const std::vector<EnvChange>& changes,
                     const std::function<void(pid_t)>& while_running = {}) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const EnvChange& change : changes)
            replaced = replaced || text.starts_with(change.first + "=");
        if (!replaced) env_strings.push_back(text);
    }
    for (const EnvChange& change : changes) {
        if (change.second) env_strings.push_back(change.first + "=" + *change.second);
    }
    std::vector<char*> envp;
    for (std::string& text : env_strings)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{VELKORAN_EXE};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : arg_strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    Outcome outcome;
    const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0) {
        ADD_FAILURE() << "cannot create " << output;
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(cwd.c_str()) != 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fd);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return outcome;
    }
    if (while_running) while_running(pid);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << "velkoran did not exit normally (status " << status << ")";
        return outcome;
    }
    outcome.exit_code = WEXITSTATUS(status);
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        outcome.lines.push_back(line);
    return outcome;
}

class VelkoranProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "cwd");
        fs::create_directories(root_ / "home");
        // A folder no family recognises, holding a first-family script that leaves at once.
        dir_.write("plain-game/init.py", "import engine\n\ndef Start():\n\tengine.Exit()\n");
    }

    Outcome run(const std::vector<std::string>& args, std::vector<EnvChange> changes = {},
                const std::function<void(pid_t)>& while_running = {}) {
        // Nothing from the developer's own environment may choose a game or a renderer.
        std::vector<EnvChange> all = {
            {"VELKORAN_GAME_DIR", std::nullopt}, {"VELKORAN_RENDERER", std::nullopt},
            {"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
        };
        for (EnvChange& change : changes) {
            std::erase_if(all, [&](const EnvChange& c) { return c.first == change.first; });
            all.push_back(std::move(change));
        }
        return run_velkoran(args, root_ / "cwd", root_ / "output.txt", all, while_running);
    }

    std::vector<std::string> detect_lines(const fs::path& folder) const {
        const std::string f = folder.string();
        return {
            "[INF] TamrelEnginePlugin::detect: " + f + " → game_id=unknown confidence=10 (Unknown game)",
            "[INF] GorvathEnginePlugin::detect: " + f +
                " → game_id=unknown confidence=10 (Vorlenk (unrecognized))",
            "[INF] 2 candidates for " + f + " — picking 'Unknown game' (engine tamrel_engine, confidence 10)",
        };
    }

    TempDir dir_;
    fs::path root_;
};

TEST_F(VelkoranProcessTest, HelpPrintsTheUsageTextAndFails) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Outcome outcome = run({"--verbose", flag, "--game-dir", (root_ / "plain-game").string()});
        EXPECT_EQ(outcome.exit_code, 1);
        ASSERT_EQ(outcome.lines.size(), 40u);
        EXPECT_EQ(outcome.lines[0], std::string("Usage: ") + VELKORAN_EXE +
                                        " [--game-dir PATH] [--verbose] [--rgb565-parity[=0|1]]");
        EXPECT_EQ(outcome.lines[4], "Options:");
    }
}

TEST_F(VelkoranProcessTest, AMissingOptionValueIsReportedBeforeTheUsageText) {
    const Outcome outcome = run({"--bogus", "--game-dir"});
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_EQ(outcome.lines.size(), 42u);
    EXPECT_EQ(outcome.lines[0], "[WRN] unknown argument: --bogus");
    EXPECT_EQ(outcome.lines[1], "[ERR] missing value for --game-dir");
    EXPECT_TRUE(outcome.lines[2].starts_with("Usage: ")) << outcome.lines[2];
}

TEST_F(VelkoranProcessTest, AMissingGameFolderFails) {
    const fs::path missing = root_ / "no-such-game";
    const Outcome outcome = run({"--game-dir", (root_ / "." / "sub" / ".." / "no-such-game").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{"[ERR] game directory does not exist: " + missing.string()});
}

TEST_F(VelkoranProcessTest, AnExistingFolderIsDetectedByBothFamiliesInOrder) {
    const fs::path game = root_ / "plain-game";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<EnvChange> env;
        const char* local_file;
        std::vector<std::string> prefix;
    };
    const Case cases[] = {
        {"option", {"--game-dir", game.string()}, {}, nullptr, {}},
        {"option with =", {"--game-dir=" + game.string() + "/"}, {}, nullptr, {}},
        {"environment", {}, {{"VELKORAN_GAME_DIR", game.string()}}, nullptr, {}},
        {"local file",
         {},
         {},
         "# development copy\ngame_dir = ../plain-game\n",
         {"[INF] using game dir from velkoran.local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_ / "cwd" / "velkoran.local");
        if (c.local_file != nullptr) dir_.write("cwd/velkoran.local", c.local_file);
        const Outcome outcome = run(c.args, c.env);
        EXPECT_EQ(outcome.exit_code, 0) << "the game's script ends it";
        std::vector<std::string> expected = c.prefix;
        for (std::string& line : detect_lines(game))
            expected.push_back(std::move(line));
        ASSERT_GE(outcome.lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(outcome.lines.begin(), outcome.lines.begin() + expected.size()),
                  expected);
        EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(),
                            "[INF] EngineModule: registered 'engine' module (79 functions)"),
                  outcome.lines.end())
            << "the game's scripts started";
    }
}

TEST_F(VelkoranProcessTest, ARecognisedVorlenkFolderBeatsTheUnknownTamrelCandidate) {
    dir_.write("vorlenk/VRLENK.EXE", "MZ");
    dir_.write("vorlenk/SOUNDS.RES", "x");
    const std::string f = (root_ / "vorlenk").string();
    const Outcome outcome = run({"--game-dir", f});
    EXPECT_EQ(outcome.exit_code, 1);
    const std::vector<std::string> expected = {
        "[INF] TamrelEnginePlugin::detect: " + f + " → game_id=unknown confidence=10 (Unknown game)",
        "[INF] GorvathEnginePlugin::detect: " + f +
            " → game_id=vorlenk1 confidence=100 (Ворленк: Дело о ветре)",
        "[INF] 2 candidates for " + f +
            " — picking 'Ворленк: Дело о ветре' (engine gorvath_engine, confidence 100)",
        "[ERR] GorvathGameEngine::run: the Vorlenk engine cannot run games yet (" + f + ")",
    };
    EXPECT_EQ(outcome.lines, expected);
}

bool output_contains(const fs::path& output, const std::string& text) {
    std::ifstream in(output);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// Without a game folder the launcher opens on an empty library, writes the default settings and ends
// with 0 on SIGTERM, which SDL turns into a quit event.
TEST_F(VelkoranProcessTest, WithoutAGameFolderTheLauncherRunsUntilTerminated) {
    const std::vector<fs::path> exe_side{fs::path(VELKORAN_EXE).parent_path()};
    if (tamrel::find_local_dev_file(exe_side)) GTEST_SKIP() << "a velkoran.local lies above the executable";
    const fs::path config = root_ / "config";
    bool seen = false;
    const Outcome outcome =
        run({}, {{"XDG_CONFIG_HOME", config.string()}, {"SDL_VIDEODRIVER", "offscreen"}}, [&](pid_t pid) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                seen = output_contains(root_ / "output.txt", "launcher: run on linux (0 game(s) in library)");
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(pid, seen ? SIGTERM : SIGKILL);
        });
    ASSERT_TRUE(seen) << "no launcher line within 60 s";
    EXPECT_EQ(outcome.exit_code, 0);
    const fs::path ini = config / "Velkoran" / "velkoran.ini";
    EXPECT_TRUE(fs::is_regular_file(ini)) << ini;
}

// The first family's demo game started directly: it reaches its first level, and SIGINT (Ctrl+C in a
// terminal), which SDL turns into a quit event, ends it with 0.
TEST_F(VelkoranProcessTest, TheDemoGameStartsItsFirstLevelAndEndsWithZeroOnSigint) {
    const fs::path game = root_ / "demo";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
    bool started = false;
    const Outcome outcome =
        run({"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            [&](pid_t pid) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!started && std::chrono::steady_clock::now() < deadline) {
                    started =
                        output_contains(root_ / "output.txt", "[INF] SceneHost: Start() for level 'level1'");
                    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::kill(pid, started ? SIGINT : SIGKILL);
            });
    ASSERT_TRUE(started) << "no start of the first level within 60 s";
    EXPECT_EQ(outcome.exit_code, 0);
    for (const std::string& line : outcome.lines)
        EXPECT_FALSE(line.starts_with("[ERR]")) << line;
}

}  // namespace
}  // namespace velkoran
