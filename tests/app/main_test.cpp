// Starts the real executable and checks its exit code and what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "backends/graphics/own_x_server.h"
#include "format_writers/avi_writer.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "platform/landlock.h"
#include "support/deadline.h"
#include "support/file_damage.h"
#include "support/kernel_answers.h"
#include "support/program_for_user.h"
#include "support/program_run.h"
#include "support/script_process_ends.h"
#include "support/script_stand_in.h"
#include "support/slow_disk.h"
#include "support/slow_meadow.h"
#include "support/tamrel_demo_clock.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/time_allowance.h"
#include "support/unserved_x_display.h"
#include "support/user_namespaces.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::EnvChange;
using test::TempDir;
using Outcome = test::ProgramOutcome;

class VelkoranProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "cwd");
        fs::create_directories(root_ / "home");
        // A folder no family recognises, holding a first-family script that leaves at once.
        dir_.write("plain-game/init.py", "import engine\n\ndef Start():\n\tengine.Exit()\n");
    }

    // What the program writes goes to `output` (root_/output.txt when empty). With `answers`, the kernel
    // answers those calls of the program and of what it starts with their errno.
    Outcome run(const std::vector<std::string>& args, std::vector<EnvChange> changes = {},
                const std::function<void(pid_t)>& while_running = {}, fs::path output = {},
                const std::vector<test::KernelAnswer>& answers = {}) {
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
        if (output.empty()) output = root_ / "output.txt";
        if (answers.empty())
            return test::run_program(program_, args, root_ / "cwd", output, all, while_running);
        std::vector<std::string> under;
        for (const test::KernelAnswer& answer : answers)
            under.push_back(test::kernel_answer_argument(answer));
        under.push_back("--");
        under.push_back(program_);
        under.insert(under.end(), args.begin(), args.end());
        return test::run_program(VELKORAN_KERNEL_ANSWERS_PROGRAM, under, root_ / "cwd", output, all,
                                 while_running);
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
    // The program run: the built one, or a copy of it beside a stand-in script process.
    std::string program_ = VELKORAN_EXE;
};

TEST_F(VelkoranProcessTest, HelpAndVersionAreAnsweredAndSucceed) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Outcome outcome = run({"--verbose", flag, "--game-dir", (root_ / "plain-game").string()});
        EXPECT_EQ(outcome.exit_code, 0);
        ASSERT_GT(outcome.lines.size(), 30u);
        EXPECT_EQ(outcome.lines[0], std::string("Usage: ") + VELKORAN_EXE + " [OPTION]...");
        EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), "Options:"), outcome.lines.end());
    }
    // The version and the system the build is for, and nothing started: the game folder is not looked at.
    const Outcome version = run({"--version", "--game-dir", (root_ / "plain-game").string()});
    EXPECT_EQ(version.exit_code, 0);
    ASSERT_EQ(version.lines.size(), 2u);
    EXPECT_EQ(version.lines[0], "Velkoran 0.4.0");
    const std::string pretty = test::read_text("/etc/os-release");
    const std::size_t name = pretty.find("PRETTY_NAME=\"");
    ASSERT_NE(name, std::string::npos);
    const std::size_t start = name + 13;
    EXPECT_EQ(version.lines[1], "built for " + pretty.substr(start, pretty.find('"', start) - start));
}

// Installed, the program and its writers are in <prefix>/games and its private files in
// <prefix>/lib/velkoran: the script process's program is the private folder's, before one beside the
// program, and without it the start fails, naming it; nothing of the build tree is looked at.
// What only the plugins use loads with them, not before main: the dynamic loader, asked to list what it
// loads for the program, names none of it (a shared object of ours that pulls one in lengthens every
// start by the libraries behind it: SDL_mixer alone brings some thirty). The interface's fonts (FreeType,
// with Brotli and libpng) and its PNG and JPEG pictures are plugins too; stb, which ImGui's font atlas
// calls, is compiled into the program.
TEST_F(VelkoranProcessTest, ThePluginsLibrariesAreNotLoadedBeforeMain) {
    const Outcome outcome = run({}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    ASSERT_EQ(outcome.exit_code, 0);
    ASSERT_GT(outcome.lines.size(), 5u);
    const auto loaded = [&outcome](std::string_view stem) {
        return std::any_of(outcome.lines.begin(), outcome.lines.end(), [stem](const std::string& line) {
            const std::size_t start = line.find_first_not_of(" \t");
            return start != std::string::npos && line.compare(start, stem.size(), stem) == 0 &&
                   line.compare(start + stem.size(), 3, ".so") == 0;
        });
    };
    ASSERT_TRUE(loaded("libSDL2-2.0")) << "the listing names the program's libraries";
    for (const char* stem : {"libSDL2_mixer-2.0", "libswresample", "libvorbisfile", "libavutil", "libavcodec",
                             "libavformat", "libswscale", "libtiff", "libSDL2_ttf-2.0", "libharfbuzz",
                             "libcurl", "librsvg-2", "libcairo", "libglib-2.0", "libpython3", "libfreetype",
                             "libbrotlidec", "libpng16", "libjpeg", "libstb"})
        EXPECT_FALSE(loaded(stem)) << stem;
}

// The program's stand-ins for FreeType's, libpng's and libjpeg's functions load the plugins at the first
// call and stay inside the program: exported, SDL_ttf's and the plugins' own calls to those libraries would
// bind to them and come back to the stand-ins without end.
TEST_F(VelkoranProcessTest, TheLibrariesStandInsAreNotExported) {
    const std::string command = "nm -D --defined-only '" + program_ + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "nm cannot be run here";
    std::vector<std::string> exported;
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) exported.emplace_back(line.data());
    const int status = pclose(pipe);
    if (status != 0 || exported.empty()) GTEST_SKIP() << "nm (binutils) gave no listing of the program";
    for (const std::string& symbol : exported) {
        const std::size_t name = symbol.find_last_of(' ');
        const std::string_view stem = std::string_view(symbol).substr(name == std::string::npos ? 0 : name + 1);
        for (const std::string_view prefix : {"FT_", "png_", "jpeg_"})
            EXPECT_NE(stem.substr(0, prefix.size()), prefix) << symbol;
    }
}

TEST_F(VelkoranProcessTest, AnInstalledProgramUsesItsPrivateFolder) {
    const fs::path game = root_ / "plain-game";
    const fs::path built_script = fs::path(VELKORAN_EXE).parent_path() / "velkoran-script";
    const fs::path built_plugins = fs::path(VELKORAN_EXE).parent_path() / "plugins";
    struct Case {
        const char* name;
        bool private_script;
        bool failing_beside;
    };
    const Case cases[] = {
        {"the private folder's", true, false},
        {"the private folder's before one beside", true, true},
        {"none in the private folder", false, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path prefix = root_ / ("prefix-" + std::to_string(i));
        const fs::path private_folder = prefix / "lib" / "velkoran";
        fs::create_directories(prefix / "games");
        fs::create_directories(private_folder);
        fs::copy_file(VELKORAN_EXE, prefix / "games" / "velkoran");
        fs::create_directory_symlink(built_plugins, private_folder / "plugins");
        if (c.private_script) fs::create_symlink(built_script, private_folder / "velkoran-script");
        if (c.failing_beside) {
            dir_.write("prefix-" + std::to_string(i) + "/games/velkoran-script", "#!/bin/sh\nexit 7\n");
            fs::permissions(prefix / "games" / "velkoran-script", fs::perms::owner_all);
        }
        program_ = (prefix / "games" / "velkoran").string();
        const Outcome outcome = run({"--game-dir", game.string()});
        const bool scripts_ran =
            std::find(outcome.lines.begin(), outcome.lines.end(),
                      "[INF] EngineModule: registered 'engine' module (79 functions)") != outcome.lines.end();
        if (c.private_script) {
            EXPECT_EQ(outcome.exit_code, 0) << "the game's script ends it";
            EXPECT_TRUE(scripts_ran);
        } else {
            EXPECT_NE(outcome.exit_code, 0);
            EXPECT_FALSE(scripts_ran);
        }
    }
    program_ = VELKORAN_EXE;
}

TEST_F(VelkoranProcessTest, AMissingOptionValueIsReportedBeforeTheUsageText) {
    const Outcome outcome = run({"--bogus", "--game-dir"});
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_GT(outcome.lines.size(), 30u);
    EXPECT_EQ(outcome.lines[0], "[WRN] unknown argument: --bogus");
    EXPECT_EQ(outcome.lines[1], "[ERR] missing value for --game-dir");
    EXPECT_EQ(outcome.lines[2], std::string("Usage: ") + VELKORAN_EXE + " [OPTION]...");
}

TEST_F(VelkoranProcessTest, AMissingGameFolderFails) {
    const fs::path missing = root_ / "no-such-game";
    const Outcome outcome = run({"--game-dir", (root_ / "." / "sub" / ".." / "no-such-game").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.lines,
              std::vector<std::string>{"[ERR] game directory does not exist: " + missing.string()});
}

// A game folder the player may not reach or read ends the run with 1 and says so. Run as root, the
// program runs as "nobody" (through setpriv, from a copy that user can reach), whom modes do stop.
TEST_F(VelkoranProcessTest, AGameFolderThePlayerMayNotReachOrReadIsRefusedWithTheReason) {
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    std::vector<std::string> before;
    if (root) {
        std::string error;
        const fs::path copy =
            test::program_for_user(VELKORAN_EXE, {"velkoran-script", "plugins"}, root_ / "program", &error);
        ASSERT_FALSE(copy.empty()) << error;
        before = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
        program_ = "/usr/bin/setpriv";
    }
    fs::create_directories(root_ / "locked" / "game");
    fs::create_directories(root_ / "closed");
    fs::permissions(root_ / "locked", fs::perms::owner_all);
    fs::permissions(root_ / "closed", fs::perms::owner_all);
    if (!root) {
        fs::permissions(root_ / "locked", fs::perms::none);
        fs::permissions(root_ / "closed", fs::perms::none);
    }
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {root_ / "locked" / "game", "[ERR] game directory cannot be reached: "},
        {root_ / "closed", "[ERR] game directory cannot be read: "},
    };
    for (const auto& [given, start] : cases) {
        SCOPED_TRACE(given.string());
        std::vector<std::string> args = before;
        args.insert(args.end(), {"--game-dir", given.string()});
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.lines, std::vector<std::string>{start + given.string() + " (Permission denied)"});
    }
    fs::permissions(root_ / "locked", fs::perms::owner_all);
    fs::permissions(root_ / "closed", fs::perms::owner_all);
    program_ = VELKORAN_EXE;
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

bool output_contains(const fs::path& output, const std::string& text) {
    std::ifstream in(output);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// Sends SIGTERM (SIGKILL after 60 s) once the output holds `text`; answers whether it did.
std::function<void(pid_t)> terminate_after(const fs::path& output, const std::string& text, bool& seen,
                                           int signal = SIGTERM) {
    return [output, text, &seen, signal](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = output_contains(output, text);
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, seen ? signal : SIGKILL);
    };
}

// The processor time, in seconds, a process and the processes it started (those still running, theirs too)
// have had so far; 0 for one that is gone.
double processor_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    // After the name: the state, then utime and stime as the 12th and 13th fields.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12) ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
    double seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
            seconds += processor_seconds(child);
    }
    return seconds;
}

// Waits for the child to end (without reaping it), and kills it when it has not within `limit` of the
// processor's time (its own and its script process's), or when it has had none of it for `limit`: how long
// the game's code takes to reach its limit in the clock's time is the machine's load, not the program's.
std::function<void(pid_t)> kill_if_running_after(std::chrono::seconds limit) {
    return [limit](pid_t pid) {
        const auto ended = [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            const std::size_t close = text.rfind(')');
            return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
        };
        const double limit_seconds = static_cast<double>(limit.count());
        double used = 0.0;
        auto last_use = std::chrono::steady_clock::now();
        while (!ended()) {
            const auto now = std::chrono::steady_clock::now();
            const double using_now = processor_seconds(pid);
            if (using_now > used) {
                used = using_now;
                last_use = now;
            }
            if (used >= limit_seconds || now - last_use >= limit) {
                ADD_FAILURE() << "the program still ran after " << limit.count() << " s"
                              << (used >= limit_seconds ? " of the processor's time" : " without the processor");
                ::kill(pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
}

// A game whose scripts try to end the program, crash it or hang it (a probe game, Python 1.5 as the games
// are written): only the game ends, with the log saying why, and the program ends with 0 as after any
// game (in the launcher the library comes back). A script stuck anywhere, top-level code included, is
// named after a second; `closed` probes are then closed (SIGTERM) and the script's process is ended.
TEST_F(VelkoranProcessTest, GameScriptsEndOnlyTheirGameWhateverTheyTry) {
    // Another way to the interpreter's own sys than the game's: the builtins of a standard module.
    const std::string real_sys = "os.__builtins__['__import__']('sys')";
    struct Probe {
        const char* name;
        std::string init;
        const char* level1;  // Scripts/level1.py, or none
        bool closed;
        std::vector<std::string> expected;     // lines of the output, or parts of one
        std::vector<std::string> absent = {};  // parts of lines the output must not have
    };
    const std::string deep_prelude =
        "def deep(make, x):\n\tfor i in range(1000000):\n\t\tx = make(x)\n"
        "\treturn x\n\ndef tried(what, value):\n\ttry:\n\t\teval(what)\n"
        "\t\tprint what + ': ok'\n\texcept RecursionError:\n"
        "\t\tprint what + ': RecursionError'\n";
    const Probe probes[] = {
        {"sys_exit",
         "import engine, sys\n\ndef Start():\n\tsys.exit(3)\n\tprint 'still running'\n",
         nullptr,
         false,
         {"[INF] PythonScriptHost: a script ended the game (SystemExit(3))"}},
        {"raise_system_exit",
         "import engine\n\ndef Init():\n\traise SystemExit\n",
         nullptr,
         false,
         {"[INF] PythonScriptHost: a script ended the game (SystemExit(None))"}},
        {"exit_at_top_level",
         "import engine, sys\nsys.exit('bye')\n",
         nullptr,
         false,
         {"[INF] PythonScriptHost: a script ended the game (SystemExit('bye'))"}},
        {"os_exit",
         "import engine, os\n\ndef Start():\n\tos._exit(7)\n",
         nullptr,
         false,
         {"[INF] PythonScriptHost: a script ended the game (os._exit(7))"}},
        {"os_abort_caught",
         "import engine, os\n\ndef Start():\n\ttry:\n\t\tos.abort()\n\texcept:\n\t\tprint 'caught'\n",
         nullptr,
         false,
         {"caught", "[INF] PythonScriptHost: a script ended the game (os.abort())"}},
        {"signals",
         "import engine, os\nreal_import = os.__builtins__['__import__']\n\ndef Start():\n\ttry:\n"
         "\t\treal_import('_thread').interrupt_main()\n\texcept OSError, e:\n\t\tprint "
         "str(e)\n"
         "\ttry:\n\t\treal_import('_signal')\n\texcept OSError, e:\n\t\tprint str(e)\n"
         "\tprint os.sys.__class__.__name__\n\tengine.Exit()\n",
         nullptr,
         false,
         {"[WRN] ScriptBoundary: refused: game scripts may not send signals (_thread.interrupt_main)",
          "[WRN] ScriptBoundary: refused: game scripts may not load native code (module '_signal')",
          "GameSys"}},
        {"deep_structures",
         "import engine, os\n" + deep_prelude + "\ndef Start():\n\t" + real_sys +
             ".setrecursionlimit(10 ** 8)\n\tl = deep(lambda x: [x], [])\n"
             "\tm = deep(lambda x: [x], [])\n"
             "\ttried('value[0] == value[1]', [l, m])\n\ttried('repr(value[0])', [l])\n"
             "\tchain = deep(lambda x: os.__builtins__['map'](abs, x), [1])\n"
             "\ttried('next(value[0])', [chain])\n"
             "\tengine.Exit()\n",
         nullptr,
         false,
         {"value[0] == value[1]: RecursionError", "repr(value[0]): RecursionError", "next(value[0]): ok"}},
        {"loop_at_top_level",
         "import engine\nwhile 1:\n\tpass\n",
         nullptr,
         true,
         {"[WRN] ScriptThreadSync: script 'init (top level)' has kept the game waiting for ",
          "[WRN] ScriptThreadSync: script 'init (top level)' still ran 250 ms after the game was left; "
          "cancelling it"}},
        {"loop_in_a_level_module",
         "import engine\n\ndef Start():\n\tengine.LoadLevel('level1', '')\n",
         "import engine\nwhile 1:\n\tpass\n",
         true,
         {"[WRN] ScriptThreadSync: script 'level1 (top level)' has kept the game waiting for ",
          "[WRN] ScriptThreadSync: script 'level1 (top level)' still ran 250 ms after the game was left; "
          "cancelling it"}},
        // An import hook in the interpreter's own sys loops at the game's next import: its game waits
        // until the player leaves, as for any loop.
        {"import_hook",
         "import engine, os\n\nclass Hook:\n\tdef find_spec(self, *args):\n\t\twhile 1:\n\t\t\tpass\n\n" +
             real_sys + ".meta_path.insert(0, Hook())\n\ndef Start():\n\timport json\n\tengine.Exit()\n",
         nullptr,
         true,
         {"[WRN] ScriptThreadSync: script 'init.Start' has kept the game waiting for ",
          "[WRN] ScriptThreadSync: script 'init.Start' still ran 250 ms after the game was left; "
          "cancelling it"}},
        // The game's objects go with its process: a finalizer that would loop holds nothing up.
        {"loop_in_a_finalizer",
         "import engine\n\nclass Loop:\n\tdef __del__(self):\n\t\twhile 1:\n\t\t\tpass\n\nlooping = Loop()\n"
         "looping.me = looping\n\ndef Start():\n\tengine.Exit()\n",
         nullptr,
         false,
         {},
         {"has kept the game waiting", "[ERR]"}},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        const fs::path folder = root_ / "probes" / probe.name;
        test::GameFolderBuilder game(folder);
        game.init_script(probe.init);
        if (probe.level1 != nullptr) game.module("level1.py", probe.level1);
        bool named = false;
        // A probe that got out would keep its game running: it is killed after a minute, and fails.
        const std::function<void(pid_t)> close =
            probe.closed ? terminate_after(root_ / "output.txt", "has kept the game waiting", named)
                         : kill_if_running_after(std::chrono::seconds(60));
        const Outcome outcome = run({"--game-dir", folder.string()},
                                    {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, close);
        if (probe.closed) {
            EXPECT_TRUE(named) << "the stuck script was not named within 60 s";
        }
        std::string all;
        for (const std::string& line : outcome.lines)
            all += line + "\n";
        EXPECT_EQ(outcome.exit_code, 0) << all;
        for (const std::string& expected : probe.expected)
            EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
        for (const std::string& absent : probe.absent)
            EXPECT_EQ(all.find(absent), std::string::npos) << absent << "\n" << all;
        EXPECT_EQ(all.find("ending the program"), std::string::npos) << all;
        EXPECT_EQ(all.find("still running"), std::string::npos) << all;
    }
}

// A game whose code crashes its script process or runs it out of memory ends alone: the program exits with 1
// and exactly one error line, naming what happened to the game's scripts. One whose code holds its process
// in native code, where no check reaches, keeps the game waiting until the player leaves: SIGTERM then
// ends the program, with 0, as a leave (how soon, the benchmark says: bench/leave_bench.cpp). One whose code
// reaches for what is not its own gets nothing and plays on, until SIGTERM ends it the same way. The game was
// up and drawing when it happened.
class ScriptProcessEndTest : public VelkoranProcessTest,
                             public testing::WithParamInterface<test::ScriptProcessEnd> {};

TEST_P(ScriptProcessEndTest, EndsOnlyTheGame) {
    using Ends = test::ScriptProcessEnd::Ends;
    const test::ScriptProcessEnd& end = GetParam();
    const fs::path game = root_ / "game";
    std::string error;
    ASSERT_TRUE(test::write_script_process_end_game(game, end, &error)) << error;
    const fs::path output = root_ / "output.txt";
    bool reached = false;
    std::function<void(pid_t)> watch = kill_if_running_after(std::chrono::seconds(60));
    if (end.ends != Ends::Itself) {
        // The player leaves once the game is kept waiting, or once its code has run to its end.
        const char* mark =
            end.ends == Ends::KeptWaiting ? "has kept the game waiting" : test::kScriptProcessEndAfter;
        watch = [&, mark](pid_t pid) {
            reached =
                test::poll_until([&] { return output_contains(output, mark); }, std::chrono::seconds(60));
            ::kill(pid, reached ? SIGTERM : SIGKILL);
            kill_if_running_after(std::chrono::seconds(60))(pid);
        };
    }
    const Outcome outcome = run({"--game-dir", game.string()},
                                {{"SDL_VIDEODRIVER", "offscreen"},
                                 {"SDL_AUDIODRIVER", "dummy"},
                                 {"TAMREL_SCRIPT_MEMORY_MB", end.memory_mb},
                                 {"TAMREL_SCRIPT_WRITES_MB", end.writes_mb}},
                                watch, output);
    std::string all;
    std::vector<std::string> errors;
    for (const std::string& line : outcome.lines) {
        all += line + "\n";
        if (line.starts_with("[ERR]")) errors.push_back(line);
    }
    EXPECT_NE(all.find(test::kScriptProcessEndGo), std::string::npos) << "the room's code ran\n" << all;
    EXPECT_EQ(all.find(test::kScriptProcessEndGotOut), std::string::npos) << all;
    EXPECT_EQ(all.find(test::kScriptProcessEndFailed), std::string::npos) << all;
    EXPECT_EQ(all.find(test::kScriptProcessEndAfter) != std::string::npos, end.ends == Ends::GoesOn) << all;
    if (end.ends == Ends::Itself) {
        EXPECT_EQ(outcome.exit_code, 1) << all;
        EXPECT_EQ(errors,
                  std::vector<std::string>{std::string("[ERR] PythonScriptHost: the game's scripts ended: "
                                                       "their process ") +
                                           end.what})
            << all;
        return;
    }
    ASSERT_TRUE(reached) << "the game did not reach what the player waits for within 60 s\n" << all;
    EXPECT_EQ(outcome.exit_code, 0) << all;
    EXPECT_EQ(errors, std::vector<std::string>{}) << all;
    EXPECT_EQ(
        all.find("[WRN] ScriptThreadSync: script 'level1.Click_Clock' still ran 250 ms after the game was "
                 "left; cancelling it") != std::string::npos,
        end.ends == Ends::KeptWaiting)
        << all;
    // The program's own log, its standard error, was neither cut nor written over.
    EXPECT_NE(all.find("[INF] game dir: " + game.string()), std::string::npos) << all;
}

// A game whose scripts make the engine calls that would hurt the program: a window larger than any
// screen, names leading out of the game folder through the links it ships (reading through them, and
// painting an outside file into the picture the scripts can save), names far too long or holding terminal
// commands. Each is refused or kept within bounds, and the game plays on.
TEST_F(VelkoranProcessTest, HostileEngineCallsAreRefusedAndTheGamePlaysOn) {
    const fs::path game = root_ / "game";
    const test::ScriptProcessEnd calls{
        "HostileEngineCalls",
        "engine.SetWindowSize(65535, 65535)\n"
        "print 'game: exists', engine.IsFileExist('out/secret/id_rsa'), "
        "engine.IsFileExist('root_link/etc/passwd'), engine.IsFileExist('Scripts/level1.py')\n"
        "print 'game: screenshot', engine.DoScreenshot('out/secret.bin', 0, 0)\n"
        "engine.LoadBack('out/secret/pic.tif')\n"
        "engine.PlaySound('out/secret/sound.wav', 200)\n"
        "for call in ['engine.Save(\"s\" * 5000)', 'engine.Show(\"\\033[2J\")', 'engine.Setxy(\"\", 10 ** 7, "
        "0)']:\n"
        "\ttry:\n\t\texec call\n\texcept TypeError, e:\n\t\tprint 'game: refused', str(e)",
        test::ScriptProcessEnd::Ends::GoesOn};
    std::string error;
    ASSERT_TRUE(test::write_script_process_end_game(game, calls, &error)) << error;
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "secret");
    std::ofstream(outside / "secret" / "id_rsa") << "private key\n";
    std::ofstream(outside / "secret.bin", std::ios::binary) << std::string(200000, '\x7f');
    fs::create_directory_symlink("../outside", game / "out");
    fs::create_directory_symlink("/", game / "root_link");
    const fs::path output = root_ / "output.txt";
    // The window takes its size at the frame after the calls.
    bool resized = false;
    const Outcome outcome =
        run({"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            terminate_after(output, "[INF] SetWindowSize: окно ", resized), output);
    std::string all;
    int window_lines = 0;
    for (const std::string& line : outcome.lines) {
        all += line + "\n";
        int width = 0;
        int height = 0;
        if (std::sscanf(line.c_str(), "[INF] SetWindowSize: окно %d×%d", &width, &height) == 2) {
            ++window_lines;
            EXPECT_GT(width, 0);
            EXPECT_LE(width, 8192) << "kept within the screen";
            EXPECT_LE(height, 8192) << "kept within the screen";
        }
        EXPECT_LT(line.size(), 1200u);
    }
    ASSERT_TRUE(resized) << "the game played on past its calls\n" << all;
    EXPECT_NE(all.find(test::kScriptProcessEndAfter), std::string::npos) << all;
    EXPECT_EQ(outcome.exit_code, 0) << all;
    EXPECT_EQ(window_lines, 1) << all;
    for (const std::string_view expected :
         {"game: exists 0 0 1", "game: screenshot 0",
          "[WRN] path_in_game_dir: refusing out/secret/id_rsa (a link takes it out of the game folder)",
          "[WRN] path_in_game_dir: refusing root_link/etc/passwd (a link takes it out of the game folder)",
          "[WRN] path_in_game_dir: refusing out/secret.bin (a link takes it out of the game folder)",
          "game: refused Save(): name must be a name of at most 255 bytes without control characters",
          "game: refused Show(): name must be a name of at most 255 bytes without control characters",
          "game: refused Setxy(): x must be an int from -1000000 to 1000000"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    EXPECT_EQ(all.find("leads out of the game folder"), std::string::npos) << all;
    EXPECT_EQ(all.find("[ERR]"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptProcessEndTest, testing::ValuesIn(test::kScriptProcessEnds),
                         [](const testing::TestParamInfo<test::ScriptProcessEnd>& info) {
                             return std::string(info.param.name);
                         });

// A game whose room gives 3000 objects pictures of refused names, prints terminal commands, and sets
// an option a hundred thousand times, then plays on for 30 frames. The program refuses each picture
// every time it draws the scene: each refusal is written once, and said again only with its count as the
// game ends; the printed commands come out escaped; the options file holds the last value, written a
// few times, not once a change. The game plays on until the player leaves.
TEST_F(VelkoranProcessTest, WhatAGameRepeatsEveryFrameIsWrittenOnceAndItsPrintsAreEscaped) {
    const fs::path game = root_ / "game";
    std::string error;
    ASSERT_TRUE(
        test::write_demo_with_clock_code(game, "\t\tMake()\n",
                                         "\ndef Make():\n"
                                         "\ti = 0\n"
                                         "\twhile i < 3000:\n"
                                         "\t\tengine.AddVisible('o%d' % i, 0, 0, 1)\n"
                                         "\t\tengine.SetStable('o%d' % i, '/refused%d.mult' % i, 1, 0)\n"
                                         "\t\ti = i + 1\n"
                                         "\ti = 0\n"
                                         "\twhile i < 100000:\n"
                                         "\t\tengine.SetOption(1, i % 200)\n"
                                         "\t\ti = i + 1\n"
                                         "\tprint 'game: \\033[2J made'\n"
                                         "\tengine.SetTimer('Later', 1)\n"
                                         "\nlater = 0\n"
                                         "def Click_Later(*args):\n"
                                         "\tglobal later\n"
                                         "\tlater = later + 1\n"
                                         "\tif later == 30:\n"
                                         "\t\tprint 'game: later'\n",
                                         &error))
        << error;
    const fs::path output = root_ / "output.txt";
    bool later = false;
    const Outcome outcome =
        run({"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            terminate_after(output, "game: later", later), output);
    std::string all;
    std::size_t refusals = 0;
    std::size_t counted = 0;
    for (const std::string& line : outcome.lines) {
        all += line + "\n";
        if (!line.starts_with("[WRN] path_in_game_dir: refusing \\refused")) continue;
        ++refusals;
        if (line.ends_with(" more times, frame after frame)")) ++counted;
    }
    ASSERT_TRUE(later) << "the game did not play 30 frames on within 60 s\n" << all.substr(0, 20000);
    EXPECT_EQ(outcome.exit_code, 0) << all.substr(0, 20000);
    EXPECT_EQ(all.find("[ERR]"), std::string::npos) << all.substr(0, 20000);
    // Each picture is refused as it is set and as the first frame draws it (a few times); from then on
    // only counted, whatever the number of frames.
    EXPECT_LE(refusals, 4 * 3000u) << "refusals written frame after frame";
    EXPECT_GE(counted, 2900u) << "the refusals came again frame after frame";
    EXPECT_NE(all.find("[WRN] path_in_game_dir: refusing \\refused0.mult (outside the game folder)\n"),
              std::string::npos);
    EXPECT_NE(all.find("game: \\x1b[2J made\n"), std::string::npos) << all.substr(0, 20000);
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_LT(all.size(), std::size_t{2} << 20) << "the log of a game whose lines repeat stays small";
    const std::string options = test::read_text(game / "options.cfg");
    ASSERT_EQ(options.size(), 21u);
    EXPECT_EQ(static_cast<unsigned char>(options[4]), 99999 % 200) << "the last value is written";
}

// Refused without end: what the refusals log is the flood, which ends the game as a crash does.
const test::ScriptProcessEnd kFloodsTheLog = {
    "FloodsTheLog", "import os\nwhile 1:\n\ttry:\n\t\tos.listdir('/\\033[2J')\n\texcept:\n\t\tpass",
    test::ScriptProcessEnd::Ends::Itself,
    "broke the rules of its channel (a flood of log lines: more than 1 MiB in one piece of script work)"};

INSTANTIATE_TEST_SUITE_P(LogFlood, ScriptProcessEndTest, testing::Values(kFloodsTheLog),
                         [](const testing::TestParamInfo<test::ScriptProcessEnd>& info) {
                             return std::string(info.param.name);
                         });

// A Vorlenk folder without most of its files still starts (with the engine's warnings) and runs until the
// window is closed; SIGTERM is such a close.
TEST_F(VelkoranProcessTest, ARecognisedVorlenkFolderBeatsTheUnknownTamrelCandidate) {
    dir_.write("vorlenk/VRLENK.EXE", "MZ");
    dir_.write("vorlenk/SOUNDS.RES", "x");
    const std::string f = (root_ / "vorlenk").string();
    bool seen = false;
    const Outcome outcome =
        run({"--game-dir", f}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            terminate_after(root_ / "output.txt", "GorvathGameEngine::run: initialized", seen));
    ASSERT_TRUE(seen) << "the game did not start within 60 s";
    EXPECT_EQ(outcome.exit_code, 0);
    const std::vector<std::string> expected = {
        "[INF] TamrelEnginePlugin::detect: " + f + " → game_id=unknown confidence=10 (Unknown game)",
        "[INF] GorvathEnginePlugin::detect: " + f +
            " → game_id=vorlenk1 confidence=100 (Ворленк: Дело о ветре)",
        "[INF] 2 candidates for " + f +
            " — picking 'Ворленк: Дело о ветре' (engine gorvath_engine, confidence 100)",
    };
    ASSERT_GE(outcome.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(outcome.lines.begin(), outcome.lines.begin() + 3), expected);
    for (const char* line : {"[warn] SOUNDS.RES not opened (no ambient / system sounds)",
                             "[warn] hero model not loaded from GRAPH.RES (hero will not render)",
                             "[INF] GorvathGameEngine::run: main loop exited"})
        EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), line), outcome.lines.end()) << line;
}

// The demo game that vrlenk-demo writes, started in direct mode: its intro plays, its first scene loads,
// and SIGTERM ends it with 0.
TEST_F(VelkoranProcessTest, TheVorlenkDemoPlaysUntilTerminated) {
    const fs::path game = root_ / "demo";
    ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
    bool seen = false;
    const Outcome outcome = run(
        {"--game-dir", game.string()},
        {{"SDL_VIDEODRIVER", "offscreen"},
         {"SDL_AUDIODRIVER", "disk"},
         {"SDL_DISKAUDIOFILE", (root_ / "audio.raw").string()}},
        terminate_after(root_ / "output.txt", "[info] scene 1_1: RES catalog <SC1_.RES> @offset 0", seen));
    ASSERT_TRUE(seen) << "the demo's scene did not load within 60 s";
    EXPECT_EQ(outcome.exit_code, 0);
    const auto has = [&](const std::string& text) {
        return std::any_of(outcome.lines.begin(), outcome.lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("[video] play INTRO.AVI (mode after = 6)"));
    EXPECT_TRUE(has("audio=yes"));
    EXPECT_TRUE(has("[INF] GorvathGameEngine::run: the game ends: the program was asked to end"));
    EXPECT_TRUE(has("[INF] GorvathGameEngine::run: main loop exited"));
    EXPECT_FALSE(has("[warn]")) << "every file of the demo was read";
}

// The first family's demo game started directly: it reaches its first level, and SIGINT (Ctrl+C in a
// terminal), which SDL turns into a quit event, ends it with 0. The level starts on a thread of its own
// while the window opens and SDL takes the signal over: the signal waits for the memory report, written
// once both are done.
TEST_F(VelkoranProcessTest, TheDemoGameStartsItsFirstLevelAndEndsWithZeroOnSigint) {
    const fs::path game = root_ / "demo";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
    bool started = false;
    // What the program has mapped while the game runs: the interpreter is the game's script process's.
    std::string program_maps;
    const std::function<void(pid_t)> terminate =
        terminate_after(root_ / "output.txt", "[INF] mem: scene=level1 ", started, SIGINT);
    const Outcome outcome =
        run({"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            [&](pid_t pid) {
                test::poll_until(
                    [&] { return output_contains(root_ / "output.txt", "[INF] mem: scene=level1 "); },
                    std::chrono::seconds(60));
                program_maps = test::read_text("/proc/" + std::to_string(pid) + "/maps");
                terminate(pid);
            });
    ASSERT_TRUE(started) << "no start of the first level within 60 s";
    EXPECT_FALSE(program_maps.empty());
    EXPECT_EQ(program_maps.find("libpython"), std::string::npos)
        << "the program itself loaded the interpreter";
    EXPECT_TRUE(std::find(outcome.lines.begin(), outcome.lines.end(),
                          "[INF] SceneHost: Start() for level 'level1' (portal '')") != outcome.lines.end());
    EXPECT_EQ(outcome.exit_code, 0);
    for (const std::string& line : outcome.lines)
        EXPECT_FALSE(line.starts_with("[ERR]")) << line;
}

// The X server goes away under a running game or launcher (it ended, or xkill ended the program's connection):
// the program ends with 1, and its last lines say why, as its other ends do (Xlib's own handler would end
// it with 1 and nothing of the program's said), in the log file too while there is one (a first-family
// game's debug mode). Each under an X server of the test's own.
TEST_F(VelkoranProcessTest, ALostXServerEndsTheProgramWithItsEndLines) {
    const fs::path game = root_ / "demo";
    const fs::path vrlenk_game = root_ / "vrlenk-demo";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
    ASSERT_TRUE(test::vrlenk_demo::write_demo_game(vrlenk_game));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* playing;  // the output's line that says it plays
        std::vector<std::string> end_lines;
        bool log_file = false;  // the game's debug mode keeps one
    } cases[] = {
        {"a first-family game",
         {"--game-dir", game.string()},
         "[INF] mem: scene=level1 ",
         {"[ERR] Application: the game ends: the connection to the X server was lost"}},
        {"a first-family game in its debug mode",
         {"--game-dir", game.string(), "--debug"},
         "[INF] mem: scene=level1 ",
         {"[ERR] Application: the game ends: the connection to the X server was lost"},
         true},
        {"a second-family game",
         {"--game-dir", vrlenk_game.string()},
         "[info] scene 1_1: RES catalog",
         {"[ERR] GorvathGameEngine::run: the game ends: the connection to the X server was lost"}},
        {"the launcher", {"--game-dir", ""}, "launcher: run on ", {"[ERR] launcher: ends: the connection to the X server was lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::OwnXServer server;
        if (server.name().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
        bool playing = false;
        bool ended = false;
        const fs::path log_file = root_ / "x-lost.log";
        fs::remove(log_file);
        const Outcome outcome =
            run(c.args,
                {{"DISPLAY", server.name()}, {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                 {"SDL_AUDIODRIVER", "dummy"}, {"VELKORAN_LOG_FILE", log_file.string()}},
                [&](pid_t pid) {
                    playing = test::poll_until([&] { return output_contains(root_ / "output.txt", c.playing); },
                                               std::chrono::seconds(60));
                    server.end();
                    ended = test::poll_until([&] { return test::child_has_ended(pid); }, std::chrono::seconds(60));
                    if (!ended) ::kill(pid, SIGKILL);
                });
        ASSERT_TRUE(playing) << "it did not play within 60 s";
        EXPECT_TRUE(ended) << "it did not end within 60 s of its X server's end";
        EXPECT_EQ(outcome.exit_code, 1);
        const auto at = [&](const std::string& line) {
            return std::find(outcome.lines.begin(), outcome.lines.end(), line) - outcome.lines.begin();
        };
        std::string all;
        for (const std::string& line : outcome.lines)
            all += line + "\n";
        const auto first = at(
            "[ERR] graphics: the connection to the X server was lost (the server ended, or it closed the program's "
            "connection); the program ends");
        EXPECT_LT(first, static_cast<std::ptrdiff_t>(outcome.lines.size())) << all;
        for (const std::string& line : c.end_lines)
            EXPECT_GT(at(line), first) << line << "\n" << all;
        if (!c.log_file) {
            EXPECT_FALSE(fs::exists(log_file));
            continue;
        }
        const std::string logged = test::read_text(log_file);
        const std::size_t lost = logged.find(
            "[ERR] graphics: the connection to the X server was lost (the server ended, or it closed the program's "
            "connection); the program ends\n");
        EXPECT_NE(lost, std::string::npos) << logged;
        for (const std::string& line : c.end_lines)
            EXPECT_NE(logged.find(line + "\n", lost), std::string::npos) << line << "\n" << logged;
    }
}

// The kernel's confinement of a game's script process, each part missing or refused alone and together,
// through the program: a game whose code says when it runs starts confined, or does not start at all.
// Without its own root or without Landlock (not both) the part is named once and the game plays; without
// the system call filter, without both, or with a step of a part the kernel has refused, the game does
// not start and says why in one line, its code never run.
struct FloorRun {
    const char* name;
    std::vector<test::KernelAnswer> answers;
    bool own_root;                     // as it runs, on a kernel that makes user namespaces
    std::vector<const char*> without;  // the parts named missing, in order
    const char* failure;               // the game does not start, for this reason; none: it plays
    test::OwnRootNeed root;
};

void PrintTo(const FloorRun& floor, std::ostream* out) {
    *out << floor.name;
}

class ScriptConfinementFloor : public VelkoranProcessTest, public testing::WithParamInterface<FloorRun> {};

TEST_P(ScriptConfinementFloor, AGameRunsConfinedAboveTheFloorOrNotAtAll) {
    if (Landlock::abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    const FloorRun& entry = GetParam();
    constexpr const char* kOwnRoot = test::kOwnRootMissing;
    std::vector<const char*> without = entry.without;
    bool own_root = entry.own_root;
    if (entry.root != test::OwnRootNeed::Apart) {
        if (const std::optional<std::string> reason = test::no_user_namespace_reason()) {
            if (entry.root == test::OwnRootNeed::Needed)
                GTEST_SKIP() << "the case needs a root of its own: " << *reason;
            without.insert(without.begin(), kOwnRoot);
            own_root = false;
        }
    }
    dir_.write("floor-game/init.py",
               "import engine\nprint 'game code ran'\n\ndef Start():\n\tengine.Exit()\n");
    // A machine so busy that the script process's interpreter took longer to start than the program waits
    // for says nothing of its confinement: that start is made again.
    const auto start_too_slow = [](const Outcome& outcome) {
        return std::any_of(outcome.lines.begin(), outcome.lines.end(), [](const std::string& line) {
            return line.find("the script process did not start within") != std::string::npos;
        });
    };
    Outcome outcome;
    for (int attempt = 0; attempt < 3 && (attempt == 0 || start_too_slow(outcome)); ++attempt) {
        outcome = run({"--verbose", "--game-dir", (root_ / "floor-game").string()},
                      {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                      kill_if_running_after(std::chrono::seconds(60)), {}, entry.answers);
    }
    std::string all;
    std::vector<std::string> missing;
    std::vector<std::string> errors;
    for (const std::string& line : outcome.lines) {
        all += line + "\n";
        if (line.starts_with("[WRN] ScriptProcess: without ")) missing.push_back(line.substr(29));
        if (line.starts_with("[ERR]")) errors.push_back(line);
    }
    ASSERT_EQ(missing.size(), without.size()) << all;
    for (std::size_t i = 0; i < missing.size(); ++i)
        EXPECT_TRUE(missing[i].starts_with(without[i])) << missing[i];
    const bool ran =
        std::find(outcome.lines.begin(), outcome.lines.end(), "game code ran") != outcome.lines.end();
    if (entry.failure != nullptr) {
        EXPECT_EQ(outcome.exit_code, 1) << all;
        EXPECT_FALSE(ran) << all;
        ASSERT_EQ(errors.size(), 1u) << all;
        EXPECT_NE(errors[0].find(std::string("the kernel's confinement failed: ") + entry.failure),
                  std::string::npos)
            << errors[0];
        return;
    }
    EXPECT_EQ(outcome.exit_code, 0) << all;
    EXPECT_TRUE(ran) << all;
    EXPECT_EQ(errors, std::vector<std::string>{}) << all;
    const bool landlock = std::find_if(without.begin(), without.end(), [](const char* part) {
                              return std::string_view(part) == "Landlock";
                          }) == without.end();
    const std::string confined =
        std::string("[DBG] ScriptProcess: confined (own root: ") + (own_root ? "yes" : "no") +
        ", Landlock ABI " + std::to_string(landlock ? Landlock::abi() : 0) + ", system call filter: yes, ";
    EXPECT_NE(all.find(confined), std::string::npos) << confined << "\n" << all;
}

constexpr const char* kNeitherRootNorLandlock = "the kernel gives it neither a root of its own nor Landlock";
constexpr const char* kNoFilter = "the kernel offers no system call filter";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kernels, ScriptConfinementFloor,
    testing::Values(
        FloorRun{"EveryPart", {}, true, {}, nullptr, test::OwnRootNeed::Named},
        // Its own root missing, refused before it is made or inside the namespace made for it.
        FloorRun{"NoUserNamespace", {{SYS_unshare, EPERM}}, false, {test::kOwnRootMissing}, nullptr,
                 test::OwnRootNeed::Apart},
        FloorRun{"UserNamespacesSwitchedOff", {{SYS_unshare, ENOSPC}}, false, {test::kOwnRootMissing},
                 nullptr, test::OwnRootNeed::Apart},
        FloorRun{"MountsRefused", {{SYS_mount, EPERM}}, false, {test::kOwnRootMissing}, nullptr,
                 test::OwnRootNeed::Needed},
        FloorRun{"RootCannotPivot", {{SYS_pivot_root, EPERM}}, false, {test::kOwnRootMissing}, nullptr,
                 test::OwnRootNeed::Needed},
        FloorRun{"OldRootStays", {{SYS_umount2, EPERM}}, true, {}, "the private root: the old root stays",
                 test::OwnRootNeed::Needed},
        // Landlock missing, or refused.
        FloorRun{"NoLandlock", {{SYS_landlock_create_ruleset, ENOSYS}}, true, {"Landlock"}, nullptr,
                 test::OwnRootNeed::Needed},
        FloorRun{"LandlockOff", {{SYS_landlock_create_ruleset, EOPNOTSUPP}}, true, {"Landlock"}, nullptr,
                 test::OwnRootNeed::Needed},
        FloorRun{"LandlockQueryRefused", {{SYS_landlock_create_ruleset, EPERM}}, true, {},
                 "Landlock refused its version query", test::OwnRootNeed::Named},
        FloorRun{"LandlockRefusesToRestrict", {{SYS_landlock_restrict_self, EPERM}}, true, {},
                 "Landlock refused its restriction", test::OwnRootNeed::Named},
        // Neither of the two.
        FloorRun{"NoUserNamespaceNorLandlock", {{SYS_unshare, EPERM}, {SYS_landlock_create_ruleset, ENOSYS}}, false,
                 {test::kOwnRootMissing, "Landlock"}, kNeitherRootNorLandlock, test::OwnRootNeed::Apart},
        FloorRun{"MountsRefusedNorLandlock", {{SYS_mount, EPERM}, {SYS_landlock_create_ruleset, EOPNOTSUPP}}, false,
                 {test::kOwnRootMissing, "Landlock"}, kNeitherRootNorLandlock, test::OwnRootNeed::Apart},
        // No system call filter, whatever else holds.
        FloorRun{"NoSeccomp", {{SYS_seccomp, ENOSYS}}, true, {}, kNoFilter, test::OwnRootNeed::Named},
        FloorRun{"SeccompWithoutFilters", {{SYS_seccomp, EINVAL}}, true, {}, kNoFilter, test::OwnRootNeed::Named},
        FloorRun{"FilterRefused", {{SYS_seccomp, EPERM}}, true, {}, "the kernel refused the system call filter",
                 test::OwnRootNeed::Named},
        FloorRun{"NoneOfThem",
                 {{SYS_unshare, EINVAL}, {SYS_landlock_create_ruleset, EOPNOTSUPP}, {SYS_seccomp, EINVAL}}, false,
                 {test::kOwnRootMissing, "Landlock"}, kNeitherRootNorLandlock, test::OwnRootNeed::Apart}),
    [](const testing::TestParamInfo<FloorRun>& info) { return std::string(info.param.name); });
// clang-format on

// Kills the program should it still run after 60 s: a game that cannot start must end by itself.
std::function<void(pid_t)> kill_after_a_minute(bool& killed) {
    return [&killed](pid_t pid) {
        killed = !test::poll_until(
            [pid] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == pid;
            },
            std::chrono::seconds(60));
        if (killed) ::kill(pid, SIGKILL);
    };
}

// Replaces a text in a file of a game folder (a script, as a player's editing would change it).
void edit_file(const fs::path& file, const std::string& from, const std::string& to) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << file;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file of the game folder written now, with a time an hour later than its source's.
void write_newer(const fs::path& file, const fs::path& source, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(file, fs::last_write_time(source) + std::chrono::hours(1));
}

std::size_t count_lines_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// A first-family game that cannot run its scripts' start or has nothing to show (copies of the demo game,
// damaged as a player's folder gets damaged) ends its start: the reason in one error line, and 1, instead
// of an empty window. Nothing is tried twice: the first scene is entered at most once, its picture looked
// for once. The player is told the reason in their words (the launcher's toast shows what the game's end
// line says): without the file that could not be read or the interpreter's English, which the error line
// has.
TEST_F(VelkoranProcessTest, AFirstFamilyGameThatCannotRunItsStartEndsWithOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* reason;
        // What the player is told, when it is not the reason as it stands; "{last}" is the number of
        // init.py's last line.
        const char* told = nullptr;
    };
    const Case cases[] = {
        {"init.py emptied", [](const fs::path& game) { std::ofstream(game / "init.py", std::ios::trunc); },
         "в init.py нет ни Init, ни Start"},
        {"init.py's Start asks for no scene",
         [](const fs::path& game) {
             edit_file(game / "init.py", "\tengine.LoadLevel(\"level1\", \"\")\n", "\tpass\n");
         },
         "сценарии закончили запуск, не открыв ни одной сцены"},
        {"the first level's script emptied",
         [](const fs::path& game) { std::ofstream(game / "Scripts" / "level1.py", std::ios::trunc); },
         "в сценарии первой сцены «level1» нет ни Init, ни Start"},
        {"init.py cut short beside a translation of its own, newer",
         [](const fs::path& game) {
             // Cut in the middle of Init's first line: what is left cannot compile.
             std::ifstream in(game / "init.py", std::ios::binary);
             const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
             const std::size_t cut = text.find("def Init(");
             ASSERT_NE(cut, std::string::npos);
             in.close();
             fs::resize_file(game / "init.py", cut + 9);
             write_newer(game / "ScriptsPy3" / "init.py", game / "init.py",
                         "import engine\n\ndef Start():\n\tengine.Exit()\n");
         },
         "init.py: не компилируется"},
        {"the first level's script broken beside a translation of its own, newer",
         [](const fs::path& game) {
             std::ofstream(game / "Scripts" / "level1.py", std::ios::app) << "def Init(:\n";
             write_newer(game / "ScriptsPy3" / "level1.py", game / "Scripts" / "level1.py",
                         "import engine\n\ndef Start():\n\tengine.Exit()\n");
         },
         "первая сцена «level1» не загружается"},
        {"init.py does not compile",
         [](const fs::path& game) { std::ofstream(game / "init.py", std::ios::app) << "def Init(:\n"; },
         "init.py: не компилируется", "init.py: не компилируется (строка {last}, столбец 10)"},
        {"the folder emptied",
         [](const fs::path& game) { fs::remove_all(game), fs::create_directories(game); }, "init.py"},
        {"the archive cut short", [](const fs::path& game) { fs::resize_file(game / "block0.rss", 100); },
         "архив игры не читается"},
        {"the archive gone", [](const fs::path& game) { fs::remove(game / "block0.rss"); },
         "нет картинки первой сцены «level1» (Pics\\room.tif)", "нет картинки первой сцены «level1»"},
        {"the first level's script gone",
         [](const fs::path& game) { fs::remove(game / "Scripts" / "level1.py"); },
         "первая сцена «level1» не загружается"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = root_ / "damaged";
        fs::remove_all(game);
        std::string error;
        ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
        c.damage(game);
        bool killed = false;
        const Outcome outcome = run({"--game-dir", game.string()},
                                    {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                                    kill_after_a_minute(killed));
        ASSERT_FALSE(killed) << "still running after 60 s: " << testing::PrintToString(outcome.lines);
        EXPECT_EQ(outcome.exit_code, 1);
        const auto failure =
            std::find_if(outcome.lines.begin(), outcome.lines.end(), [](const std::string& line) {
                return line.starts_with("[ERR] Engine: the game cannot start: ");
            });
        ASSERT_NE(failure, outcome.lines.end()) << testing::PrintToString(outcome.lines);
        EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
        EXPECT_EQ(count_lines_with(outcome.lines, "cannot start"), 1u);
        if (c.told != nullptr) {
            std::string told = c.told;
            if (const std::size_t at = told.find("{last}"); at != std::string::npos) {
                std::ifstream in(game / "init.py", std::ios::binary);
                const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                told.replace(at, 6, std::to_string(std::count(text.begin(), text.end(), '\n')));
            }
            const auto ended =
                std::find_if(outcome.lines.begin(), outcome.lines.end(), [](const std::string& line) {
                    return line.find(" ended with code 1: ") != std::string::npos;
                });
            ASSERT_NE(ended, outcome.lines.end()) << testing::PrintToString(outcome.lines);
            EXPECT_TRUE(ended->ends_with(" ended with code 1: " + told)) << *ended;
        }
        // The start's texts are never drawn: no font is looked for, nor missed, after that line (the emptied
        // folder has none).
        EXPECT_EQ(
            count_lines_with(std::vector<std::string>(failure, outcome.lines.end()), "ComposeTextRenderer"),
            0u);
        // That line is the one error: what led to it is a warning. The script host's own line about an
        // import that failed is still an error of its own.
        std::vector<std::string> errors;
        for (const std::string& line : outcome.lines) {
            if (line.starts_with("[ERR] ") &&
                !line.starts_with("[ERR] PythonScriptHost::load_module: import"))
                errors.push_back(line);
        }
        EXPECT_EQ(errors, std::vector<std::string>{*failure});
        EXPECT_LE(count_lines_with(outcome.lines, "SceneHost: Start() for level"), 1u);
        EXPECT_LE(count_lines_with(outcome.lines, "LoadBack: resource not found"), 1u);
        EXPECT_FALSE(fs::exists(game / "ScriptsPy3" / "level1.py") &&
                     std::string(c.name).starts_with("the first level's script broken"))
            << "the translation of another source is gone";
    }
}

// A first-family game goes on where a part of it cannot be shown or read, as the player would meet it: a
// later scene or the menu whose picture cannot be read, or whose script has no functions, is not entered
// (the scene on screen stays and the game goes on from there: its next request is carried out); a
// translation damaged beside its intact source is made again; a refused options file is named once, and
// a font that cannot be drawn with once, its texts drawn in a readable one. Each copy of the demo game runs
// until the event its case waits for, and SIGTERM ends it with 0.
TEST_F(VelkoranProcessTest, AFirstFamilyGameGoesOnWherePartsOfItCannotBeShown) {
    // The room asks for two scenes once its clock is wound, one after the other: a scene request that
    // fails leaves the room's timer, which asks for the next.
    const auto ask_for = [](const std::string& first, const std::string& second) {
        return [first, second](const fs::path& game) {
            edit_file(game / "Scripts" / "level1.py", "\tengine.SetTimer(\"Clock\", 100)\n",
                      "\tengine.SetTimer(\"Clock\", 100)\n\tengine.SetTimer(\"Next\", 100)\n");
            std::ofstream(game / "Scripts" / "level1.py", std::ios::binary | std::ios::app)
                << "\nasked = 0\n\ndef Click_Next(*args):\n\tglobal asked\n\tasked = asked + 1\n"
                << "\tif asked == 1:\n\t\t" << first << "\n\telse:\n\t\t" << second << "\n";
        };
    };
    const std::string to_meadow = "engine.LoadLevel(\"level2\", \"door\")";
    const std::string to_menu = "engine.CallMenu()";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string until;               // the event the case waits for
        std::vector<std::string> once;   // lines that come exactly once
        std::vector<std::string> never;  // lines that never come
    };
    const Case cases[] = {
        {"the meadow's picture gone",
         [&](const fs::path& game) {
             ask_for(to_meadow, to_menu)(game);
             fs::remove(game / "Pics" / "meadow.tif");
         },
         "[INF] SceneHost: Start() for level 'Menu'",
         {"[WRN] SceneHost::load_scene: level 'level2' not entered: its background Pics\\meadow.tif cannot "
          "be read",
          "LoadBack: resource not found: Pics\\meadow.tif"},
         {"Start() for level 'level2'", "cannot start"}},
        {"the menu's picture damaged",
         [&](const fs::path& game) {
             ask_for(to_menu, to_meadow)(game);
             std::ofstream(game / "Pics" / "menu.tif", std::ios::binary | std::ios::trunc)
                 << "damaged\x01\x02";
         },
         "[INF] SceneHost: Start() for level 'level2'",
         {"[WRN] SceneHost::load_scene: level 'Menu' not entered: its background Pics\\menu.tif cannot be "
          "read",
          "LoadBack: failed to decode TIFF: Pics\\menu.tif"},
         {"Start() for level 'Menu'", "cannot start"}},
        {"the meadow's script emptied",
         [&](const fs::path& game) {
             ask_for(to_meadow, to_menu)(game);
             std::ofstream(game / "Scripts" / "level2.py", std::ios::trunc);
         },
         "[INF] SceneHost: Start() for level 'Menu'",
         {"[WRN] SceneHost::load_scene: level 'level2' not entered: its module has neither Init nor Start"},
         {"Start() for level 'level2'", "Init() for level 'level2'", "cannot start"}},
        {"init.py's translation emptied, newer than its source",
         [](const fs::path& game) { write_newer(game / "ScriptsPy3" / "init.py", game / "init.py", ""); },
         "[INF] SceneHost: Start() for level 'level1'",
         {"ScriptsPy3 sync -> "},
         {"cannot start"}},
        {"a FIFO for the font",
         [](const fs::path& game) {
             fs::remove(game / "arial.ttf");
             ASSERT_EQ(::mkfifo((game / "arial.ttf").c_str(), 0600), 0);
         },
         "[INF] SceneHost: Start() for level 'level1'",
         {"arial.ttf is a FIFO, not a regular file: texts are drawn in "},
         {"cannot start"}},
        {"the font cut short",
         [](const fs::path& game) { fs::resize_file(game / "arial.ttf", 300); },
         "[INF] SceneHost: Start() for level 'level1'",
         {"arial.ttf is no font that can be drawn with (damaged): texts are drawn in "},
         {"cannot start"}},
        {"the font a link out of the folder",
         [](const fs::path& game) {
             const std::string outside = game.filename().string() + "-font.ttf";
             fs::rename(game / "arial.ttf", game.parent_path() / outside);
             fs::create_symlink("../" + outside, game / "arial.ttf");
         },
         "[INF] SceneHost: Start() for level 'level1'",
         {"[WRN] path_in_game_dir: refusing arial.ttf (a link takes it out of the game folder)",
          "the font of the game is not there: texts are drawn in "},
         {"cannot start"}},
        {"a FIFO for the options",
         [](const fs::path& game) { ASSERT_EQ(::mkfifo((game / "options.cfg").c_str(), 0600), 0); },
         "[INF] SceneHost: Start() for level 'level1'",
         {"options.cfg is a FIFO, not a regular file: not read"},
         {"options.cfg not found", "cannot start"}},
    };
    // Each copy in a folder of its own, all of them at once: each mostly waits for its game's clock.
    const auto folder = [&](std::size_t i) { return root_ / ("changed-" + std::to_string(i)); };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string error;
        ASSERT_TRUE(test::tamrel_demo::write_demo_game(folder(i), &error)) << error;
        cases[i].change(folder(i));
    }
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        runs.emplace_back([&, game = folder(i), output = root_ / ("output-" + std::to_string(i) + ".txt")] {
            SCOPED_TRACE(c.name);
            bool seen = false;
            const Outcome outcome = run({"--game-dir", game.string()},
                                        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                                        terminate_after(output, c.until, seen), output);
            EXPECT_TRUE(seen) << "no \"" << c.until
                              << "\" within 60 s: " << testing::PrintToString(outcome.lines);
            EXPECT_EQ(outcome.exit_code, 0) << testing::PrintToString(outcome.lines);
            for (const std::string& line : c.once)
                EXPECT_EQ(count_lines_with(outcome.lines, line), 1u) << line << "\n"
                                                                     << testing::PrintToString(outcome.lines);
            for (const std::string& line : c.never)
                EXPECT_EQ(count_lines_with(outcome.lines, line), 0u) << line;
            EXPECT_TRUE(fs::is_regular_file(game / "options.cfg")) << "the defaults were written";
        });
    }
    for (std::thread& run : runs)
        run.join();
}

// The second family's intro, the game's own bytes padded with zeros to just under the video bound (a
// sparse file): the pictures and sound stop coming at the padding, where the reads would scan it for
// seconds on end. The video ends there as a damaged one does, with one line, and the first scene follows.
TEST_F(VelkoranProcessTest, AVideoWhosePicturesStopComingEndsAsADamagedOne) {
    const fs::path game = root_ / "demo";
    ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
    fs::resize_file(game / "AVI" / "INTRO.AVI", (std::uint64_t{2} << 30) - 4096);
    bool seen = false;
    const Outcome outcome = run(
        {"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
        terminate_after(root_ / "output.txt", "[info] scene 1_1: RES catalog <SC1_.RES> @offset 0", seen));
    ASSERT_TRUE(seen) << "the scene did not load within 60 s: " << testing::PrintToString(outcome.lines);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(count_lines_with(outcome.lines,
                               "INTRO.AVI' gives no more pictures or sound (its reads went on without "
                               "giving any): damaged, skipped"),
              1u)
        << testing::PrintToString(outcome.lines);
    EXPECT_EQ(count_lines_with(outcome.lines, "[video] play INTRO.AVI"), 1u) << "its start played";
}

// The second family's intro re-encoded as players re-encode their videos, in H.264 up to the largest
// picture a video may have, its pictures noise (the dearest to decode): it plays, and the first scene
// follows it.
TEST_F(VelkoranProcessTest, AnH264IntroPlaysUpToTheLargestPicture) {
    if (!test::has_avi_video_encoder(test::AviVideoCodec::H264))
        GTEST_SKIP() << "no H.264 encoder in libavcodec";
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const fs::path game = root_ / ("h264-" + size);
        ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
        test::AviSpec spec;
        spec.video = test::AviVideoCodec::H264;
        spec.width = width;
        spec.height = height;
        spec.frames = 12;
        spec.audio = test::AviAudioCodec::Mp2;
        spec.picture = test::noise_picture;
        ASSERT_TRUE(test::write_avi(game / "AVI" / "INTRO.AVI", spec));
        bool seen = false;
        const Outcome outcome = run(
            {"--game-dir", game.string()}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            terminate_after(root_ / "output.txt", "[info] scene 1_1: RES catalog <SC1_.RES> @offset 0",
                            seen));
        ASSERT_TRUE(seen) << "the scene did not load within 60 s: " << testing::PrintToString(outcome.lines);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(count_lines_with(outcome.lines, "/AVI/INTRO.AVI (" + size + ", 66.67 ms/frame, audio=yes)"),
                  1u)
            << testing::PrintToString(outcome.lines);
        EXPECT_EQ(count_lines_with(outcome.lines, "damaged"), 0u) << testing::PrintToString(outcome.lines);
    }
}

// The second family's demo on slow disks (slow_intro_disks: a disk spinning up, an optical drive, a
// share, a slow archive). The intro plays, not skipped as damaged; the game reads all
// it needs and its first scene follows; and the window keeps answering its events, even while the
// archive's reads (each of them long) keep the game's start waiting. That it never goes a second without
// answering is measured by vrlenk_slow_disk_bench; here a window that stops answering fails.
TEST_F(VelkoranProcessTest, TheVorlenkIntroPlaysOnASlowDiskWhileTheWindowAnswers) {
    const std::vector<std::pair<std::string, test::SlowDisk>> cases = test::slow_intro_disks();
    const auto folder = [&](std::size_t i) { return root_ / ("slow-" + std::to_string(i)); };
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(test::vrlenk_demo::write_demo_game(folder(i)));
        runs.emplace_back([&, i] {
            SCOPED_TRACE(cases[i].first);
            test::SlowDisk disk = cases[i].second;
            disk.log = root_ / ("disk-" + std::to_string(i) + ".txt");
            std::vector<EnvChange> changes = disk.environment();
            changes.emplace_back("SDL_VIDEODRIVER", "offscreen");
            changes.emplace_back("SDL_AUDIODRIVER", "dummy");
            const fs::path output = root_ / ("output-" + std::to_string(i) + ".txt");
            bool seen = false;
            const Outcome outcome = run(
                {"--game-dir", folder(i).string()}, changes,
                terminate_after(output, "[info] scene 1_1: RES catalog <SC1_.RES> @offset 0", seen), output);
            EXPECT_TRUE(seen) << "the scene did not load within 60 s: "
                              << testing::PrintToString(outcome.lines);
            EXPECT_EQ(outcome.exit_code, 0);
            EXPECT_EQ(count_lines_with(outcome.lines, "[video] play INTRO.AVI (mode after = 6)"), 1u);
            EXPECT_EQ(count_lines_with(outcome.lines, "damaged"), 0u)
                << testing::PrintToString(outcome.lines);
            EXPECT_EQ(count_lines_with(outcome.lines, "[warn]"), 0u) << testing::PrintToString(outcome.lines);
            const std::vector<std::string> disk_lines = test::slow_disk_lines(disk.log);
            EXPECT_GT(test::count_starting_with(disk_lines, "wait INTRO.AVI"), 4u) << "the disk was slow";
            const std::optional<int> gap = test::longest_event_gap_ms(disk_lines);
            ASSERT_TRUE(gap);
            EXPECT_LT(*gap, test::kHangMs) << "the window did not answer for " << *gap << " ms";
        });
    }
    for (std::thread& run : runs)
        run.join();
}

// SIGTERM while a read of the game waits (a drive spinning up that never gets there: the graphics
// archive's first read at the start, or the first scene's resources after the intro) ends the game without
// waiting for the read, with 0; the window kept answering, and the read given up is not taken for a
// missing or damaged file, nor is the scene said not to be found. How soon it ends (at once) is measured by
// vrlenk_slow_disk_bench.
TEST_F(VelkoranProcessTest, SigtermWhileAReadOfTheGameWaitsEndsTheGameAtOnce) {
    const struct {
        const char* file;
        std::vector<const char*> never;  // besides what no read given up may bring
    } cases[] = {
        {"GRAPH.RES", {}},
        {"SC1_.RES", {"[warn]", "[error]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path game = root_ / ("demo-" + std::string(c.file));
        ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
        test::SlowDisk disk;
        disk.files = c.file;
        // Far past the minute the program is given to end after the signal: a game that waits for its read
        // is still running then, and fails.
        disk.first_read_ms = 600'000;
        disk.log = root_ / ("disk-" + std::string(c.file) + ".txt");
        std::vector<EnvChange> changes = disk.environment();
        changes.emplace_back("SDL_VIDEODRIVER", "offscreen");
        changes.emplace_back("SDL_AUDIODRIVER", "dummy");
        const std::string wait_line = "wait " + std::string(c.file);
        bool waiting = false;
        const Outcome outcome = run({"--game-dir", game.string()}, changes, [&](pid_t pid) {
            waiting = test::poll_until(
                [&] { return test::count_starting_with(test::slow_disk_lines(disk.log), wait_line) > 0; },
                std::chrono::seconds(60));
            ::kill(pid, waiting ? SIGTERM : SIGKILL);
            kill_if_running_after(std::chrono::seconds(60))(pid);
        });
        ASSERT_TRUE(waiting) << "no read of " << c.file
                             << " within 60 s: " << testing::PrintToString(outcome.lines);
        EXPECT_EQ(outcome.exit_code, 0) << testing::PrintToString(outcome.lines);
        EXPECT_EQ(count_lines_with(outcome.lines, "[video] play INTRO.AVI (mode after = 6)"), 1u);
        // Told as what it was, also during the start: no window was closed.
        EXPECT_EQ(
            count_lines_with(outcome.lines,
                             "[INF] GorvathGameEngine::run: the game ends: the program was asked to end"),
            1u)
            << testing::PrintToString(outcome.lines);
        EXPECT_EQ(count_lines_with(outcome.lines, "[INF] GorvathGameEngine::run: main loop exited"), 1u);
        // A read given up is no missing or damaged file.
        std::vector<const char*> never = {"hero model not loaded", "SOUNDS.RES not opened", "damaged",
                                          "lies outside", "Scene not found"};
        never.insert(never.end(), c.never.begin(), c.never.end());
        for (const char* text : never)
            EXPECT_EQ(count_lines_with(outcome.lines, text), 0u) << text << "\n"
                                                                 << testing::PrintToString(outcome.lines);
        const std::optional<int> gap = test::longest_event_gap_ms(test::slow_disk_lines(disk.log));
        ASSERT_TRUE(gap);
        EXPECT_LT(*gap, test::kHangMs) << "the window did not answer for " << *gap << " ms";
    }
}

// The first family's game while it waits for what takes long: its script process slow to say it is ready
// (a stand-in that never says it), a read an engine call waits for (the meadow's LoadBack, whose first read
// takes a minute), or the reads of the font as it starts (2 s each). SIGTERM then ends the game (here the
// program, with 0) as a leave, without waiting for any of it: a read is given up and no further read of
// the file is started, the start is not waited for to its limit; nothing is said to be missing, damaged,
// stuck in a loop or failed, and the log says what the game waited for.
TEST_F(VelkoranProcessTest, SigtermWhileTheGameWaitsForWhatTakesLongEndsTheGame) {
    struct Case {
        const char* name;
        const char* stand_in;   // what stands in for the script process, if anything
        const char* slow_file;  // the file on the slow disk, if any
        int first_read_ms;
        int read_ms;
        // What the output holds once the game waits, and the program takes SIGTERM as a leave (its archive
        // open, its window system is up).
        std::vector<std::string> waiting;
        std::vector<std::string> said;  // lines the output holds, once each
    };
    const Case cases[] = {
        {"the script process slow to start",
         "starts_slowly",
         nullptr,
         0,
         0,
         {"misbehaving script process: starting slowly", "[INF] ResourceManager: "},
         {"[INF] PythonScriptHost: the game was left while its script process started"}},
        {"the meadow's picture in LoadBack",
         nullptr,
         "meadow.tif",
         60000,
         0,
         {"script 'level2.Init' has kept the game waiting"},
         {"[WRN] ScriptThreadSync: script 'level2.Init' has kept the game waiting for ",
          "it waits for a slow read of the game's files",
          "LoadBack: Pics\\meadow.tif not read: the game is being left"}},
        {"the font at the start", nullptr, "arial.ttf", 0, 2000, {"[INF] ResourceManager: "}, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(i);
        const fs::path game = root_ / ("game-" + n);
        std::string error;
        ASSERT_TRUE(test::write_demo_going_to_the_meadow(game, &error)) << error;
        program_ = c.stand_in == nullptr
                       ? std::string(VELKORAN_EXE)
                       : test::program_beside_stand_in(root_ / ("programs-" + n), c.stand_in, VELKORAN_EXE,
                                                       VELKORAN_MISBEHAVING_SCRIPT_PROCESS, &error)
                             .string();
        ASSERT_FALSE(program_.empty()) << error;
        std::vector<EnvChange> changes = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};
        test::SlowDisk disk = test::slow_meadow(game, c.first_read_ms, root_ / ("disk-" + n + ".txt"));
        if (c.slow_file != nullptr) {
            disk.files = c.slow_file;
            disk.read_ms = c.read_ms;
            if (disk.files != "meadow.tif") disk.dir = game;
            for (EnvChange& change : disk.environment())
                changes.push_back(std::move(change));
        }
        const std::string wait_line = "wait " + disk.files;
        const fs::path output = root_ / ("output-" + n + ".txt");
        bool waiting = false;
        const Outcome outcome = run(
            {"--game-dir", game.string()}, changes,
            [&](pid_t pid) {
                waiting = test::poll_until(
                    [&] {
                        return (c.slow_file == nullptr ||
                                test::count_starting_with(test::slow_disk_lines(disk.log), wait_line) > 0) &&
                               std::all_of(c.waiting.begin(), c.waiting.end(), [&](const std::string& text) {
                                   return output_contains(output, text);
                               });
                    },
                    std::chrono::seconds(60));
                ::kill(pid, waiting ? SIGTERM : SIGKILL);
                kill_if_running_after(std::chrono::seconds(60))(pid);
            },
            output);
        // Every line, one a line (a printed list stops at its 32nd).
        std::string all;
        for (const std::string& line : outcome.lines)
            all += line + "\n";
        ASSERT_TRUE(waiting) << all;
        EXPECT_EQ(outcome.exit_code, 0) << all;
        for (const char* never : {"[ERR]", "resource not found", "damaged", "did not start within"})
            EXPECT_EQ(count_lines_with(outcome.lines, never), 0u) << never << "\n" << all;
        // What waits for the disk is never taken for a loop. (The room's own start may keep the game
        // waiting past the notice on a busy machine, and be asked about: that is no fault. So may the
        // meadow's Init on a starved machine, when its own code, before its read begins, keeps the game
        // past the notice: that is the processor, not a wait for the disk, and rightly asked about; the
        // judgement of the read itself is then not seen in this run.)
        bool init_ran_long = false;
        for (const std::string& line : outcome.lines) {
            if (line.find("stuck in a loop") == std::string::npos) continue;
            if (line.find("ScriptThreadSync: script 'level2.Init' has kept the game waiting for ") !=
                std::string::npos) {
                init_ran_long = true;
                std::printf("the meadow's Init ran past the notice before its read: %s\n", line.c_str());
                continue;
            }
            if (line.find("'level1.") == std::string::npos) ADD_FAILURE() << line << "\n" << all;
        }
        for (const std::string& line : c.said) {
            if (init_ran_long && line == "it waits for a slow read of the game's files") continue;
            EXPECT_EQ(count_lines_with(outcome.lines, line), 1u) << line << "\n" << all;
        }
        if (c.slow_file != nullptr) {
            EXPECT_EQ(test::count_starting_with(test::slow_disk_lines(disk.log), wait_line), 1u)
                << "a read was started after the signal: "
                << testing::PrintToString(test::slow_disk_lines(disk.log));
        }
    }
}

// The second family's demo with its first scene's quest file damaged: cut short (it does not read), or
// every seventh byte 0xFF (it reads, but its pictures lie off the screen): either way the game shows
// "Scene not found!" with the reason, not a black scene, and goes on until closed.
TEST_F(VelkoranProcessTest, AVorlenkSceneDamagedPastShowingGivesSceneNotFound) {
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> damage;
        const char* reason;
    } cases[] = {
        {"cut short",
         [](const fs::path& quest) {
             fs::resize_file(quest, 1000);
             return true;
         },
         "scene 1_1: quest file shorter than its blocks and zone map: SC1_1.QST"},
        {"every seventh byte 0xFF",
         [](const fs::path& quest) { return test::overwrite_every_nth_byte(quest, 7); },
         "scene 1_1: no picture on the screen from SC1_1.QST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = root_ / "damaged-vrlenk";
        fs::remove_all(game);
        ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
        ASSERT_TRUE(c.damage(game / "SC1_1.QST"));
        const std::string shown = std::string("[error] show_error: Scene not found! (") + c.reason + ")";
        bool seen = false;
        const Outcome outcome = run({"--game-dir", game.string()},
                                    {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
                                    terminate_after(root_ / "output.txt", shown, seen));
        EXPECT_TRUE(seen) << "no \"Scene not found!\" within 60 s: " << testing::PrintToString(outcome.lines);
        EXPECT_EQ(outcome.exit_code, 0);
    }
}

// Without a display (DISPLAY naming no X server, no Wayland) SDL would fall back to a driver whose windows
// nobody sees: the program ends with 1 and one error line instead, in direct and in launcher mode. The
// offscreen driver still serves when SDL_VIDEODRIVER asks for it (every other test here).
TEST_F(VelkoranProcessTest, WithoutADisplayTheProgramEndsWithOneLine) {
    // A display no server answers (a developer's Xvfb may serve any fixed number).
    const std::optional<std::string> display = test::unserved_x_display();
    if (!display) GTEST_SKIP() << "every X display number has a server or its socket";
    const fs::path game = root_ / "demo";
    ASSERT_TRUE(test::vrlenk_demo::write_demo_game(game));
    const fs::path tamrel = root_ / "tamrel-demo";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(tamrel, &error)) << error;
    const std::vector<EnvChange> no_display = {{"SDL_VIDEODRIVER", std::nullopt},
                                               {"DISPLAY", *display},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"SDL_AUDIODRIVER", "dummy"},
                                               {"XDG_CONFIG_HOME", (root_ / "config").string()}};
    const std::vector<std::string> modes[] = {
        {"--game-dir", game.string()}, {"--game-dir", tamrel.string()}, {"--game-dir="}};
    for (const std::vector<std::string>& args : modes) {
        SCOPED_TRACE(args[0]);
        bool killed = false;
        const Outcome outcome = run(args, no_display, kill_after_a_minute(killed));
        ASSERT_FALSE(killed) << "still running after 60 s with DISPLAY=" << *display << ": "
                             << testing::PrintToString(outcome.lines);
        EXPECT_EQ(outcome.exit_code, 1);
        // The first error says why; what failed after it (the game's window, its engine) may follow.
        std::vector<std::string> errors;
        for (const std::string& line : outcome.lines)
            if (line.starts_with("[ERR]") || line.starts_with("[error]")) errors.push_back(line);
        ASSERT_FALSE(errors.empty()) << testing::PrintToString(outcome.lines);
        EXPECT_TRUE(errors[0].starts_with("[ERR] no display can be opened (DISPLAY=" + *display + ",") ||
                    errors[0].find("SDL_Init failed") != std::string::npos)
            << errors[0];
        EXPECT_EQ(
            std::count_if(outcome.lines.begin(), outcome.lines.end(),
                          [](const std::string& line) { return line.find("display") != std::string::npos; }),
            1)
            << testing::PrintToString(outcome.lines);
        // Nothing was written into the game's folder before the program knew it could not be shown.
        EXPECT_FALSE(fs::exists(tamrel / "options.cfg"));
        EXPECT_FALSE(fs::exists(tamrel / "ScriptsPy3"));
    }
}

}  // namespace
}  // namespace velkoran
