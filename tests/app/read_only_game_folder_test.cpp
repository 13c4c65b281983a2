// A first-family game in a folder the player cannot write in (a mounted disc image, another user's
// install) plays: its scripts are translated into the player's cache folder, and compiled there when the
// player asks, which its script process reads, and nothing is written into the game folder but what the
// program was refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "format_writers/tamrel_demo_game.h"
#include "platform/byte_reader.h"
#include "platform/game_folder.h"
#include "support/program_for_user.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A demo game in a folder the program may not write in, and the player's home it runs with. The program
// runs as a user who may not write in the folder: root, whom modes do not stop, as "nobody" through
// setpriv (from a copy of the program that user can reach: the build may lie in root's closed home);
// anyone else as themselves, the folder's modes taking its writes away (its files stay the test's to
// change).
class ReadOnlyGameFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (root_ && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
        std::string error;
        if (root_) {
            program_ = test::program_for_user(VELKORAN_EXE, {"velkoran-script", "plugins"}, dir_ / "program",
                                              &error);
            ASSERT_FALSE(program_.empty()) << error;
        }
        ASSERT_TRUE(test::tamrel_demo::write_demo_game(game_, &error)) << error;
        fs::create_directories(translations_.parent_path());
    }
    // The folders are the test's to remove again.
    void TearDown() override {
        if (root_) return;
        std::error_code ignored;
        fs::permissions(game_, fs::perms(0755), ignored);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game_, ignored))
            if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms(0755), ignored);
    }

    // Takes the folder's writes away from the program; the home is the program's.
    void lock_the_game_folder() {
        std::error_code ignored;
        fs::permissions(dir_.path(), fs::perms(0755), ignored);
        if (root_) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_))
                ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
        } else {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game_))
                if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0555));
            fs::permissions(game_, fs::perms(0555));
        }
    }

    // Plays the game until its first scene reports, then ends it with SIGTERM; the program's log. `started`
    // and the exit code are checked here.
    std::string play(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--game-dir", game_.string()};
        args.insert(args.end(), options.begin(), options.end());
        std::string program = VELKORAN_EXE;
        if (root_) {
            args.insert(args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", program_.string()});
            program = "/usr/bin/setpriv";
        }
        const fs::path output = dir_ / "output.txt";
        bool started = false;
        const test::ProgramOutcome outcome = test::run_program(
            program, args, home_, output,
            {{"VELKORAN_GAME_DIR", std::nullopt},
             {"VELKORAN_RENDERER", std::nullopt},
             {"HOME", home_.string()},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"XDG_CACHE_HOME", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt},
             {"TAMREL_PYC_CACHE", std::nullopt},
             {"SDL_VIDEODRIVER", "offscreen"},
             {"SDL_AUDIODRIVER", "dummy"}},
            [&](pid_t pid) {
                // The game's start is done once its first scene reports; SIGTERM then ends it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
                while (std::chrono::steady_clock::now() < deadline) {
                    const std::string text = test::read_text(output);
                    started = text.find("[INF] mem: scene=level1 ") != std::string::npos;
                    if (started || text.find("the game cannot start") != std::string::npos) break;
                    if (test::child_has_ended(pid)) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::kill(pid, started ? SIGTERM : SIGKILL);
            });
        const std::string log = test::read_text(output);
        EXPECT_TRUE(started) << log;
        EXPECT_EQ(outcome.exit_code, 0) << log;
        return log;
    }

    const bool root_ = ::geteuid() == 0;
    test::TempDir dir_{"velkoran-read-only"};
    fs::path program_;  // as root: the copy "nobody" runs
    const fs::path game_ = dir_ / "game";
    const fs::path home_ = dir_ / "home";
    const fs::path translations_ =
        home_ / ".cache" / "Velkoran" / "translations" / game_folder_id("unknown", game_) / "ScriptsPy3";
};

TEST_F(ReadOnlyGameFolderTest, TheScriptsAreTranslatedIntoThePlayersCacheAndTheGamePlays) {
    // The game's scripts try what their process may and may not do beside the cache it reads them from.
    std::ofstream(translations_.parent_path().parent_path() / "other.txt") << "another game's\n";
    std::ofstream(game_ / "init.py", std::ios::app)
        << "\ndef probe(what, path, mode):\n"
           "\ttry:\n"
           "\t\tf = open(path, mode)\n"
           "\t\tif mode == 'r':\n\t\t\tf.read()\n"
           "\t\telse:\n\t\t\tf.write('x')\n"
           "\t\tf.close()\n"
           "\t\treturn what + '=allowed'\n"
           "\texcept:\n"
           "\t\treturn what + '=refused'\n"
           "print 'PROBE', probe('game', 'tamrel-demo.txt', 'r'), probe('beside', '"
        << (translations_.parent_path().parent_path() / "other.txt").string() << "', 'r'), probe('own', '"
        << (translations_ / "init.py").string() << "', 'a'), probe('compiled', '"
        << (translations_ / "init.pyc").string() << "', 'w'), probe('folder', 'new.txt', 'w')\n";
    const std::vector<std::string> shipped = names_in(game_);
    ASSERT_NO_FATAL_FAILURE(lock_the_game_folder());

    const std::string log = play();
    EXPECT_NE(log.find("PROBE game=allowed beside=refused own=refused compiled=refused folder=refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Engine: the game folder " + game_.string() +
                       " cannot be written: its scripts are "
                       "translated into " +
                       translations_.string()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("не удалось создать каталог вывода"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(translations_ / "init.py")) << log;
    EXPECT_TRUE(fs::is_regular_file(translations_ / "level1.py")) << log;
    EXPECT_FALSE(fs::exists(translations_ / "init.pyc")) << "compiled only when asked";
    EXPECT_EQ(names_in(game_), shipped) << "nothing written into the game folder";
}

// With the compiled-script cache on, the compiled files are kept beside the translations in the cache,
// written by the program (the game's process only reads there), and trusted as in a game folder: only
// while their source is the one they were made from, and only those the program wrote.
TEST_F(ReadOnlyGameFolderTest, TheCompiledScriptsAreKeptBesideTheTranslations) {
    // Where init's code was read from: its source or its compiled file.
    std::ofstream(game_ / "init.py", std::ios::app) << "\nprint 'ORIGIN', __file__\n";
    const std::vector<std::string> shipped = names_in(game_);
    ASSERT_NO_FATAL_FAILURE(lock_the_game_folder());
    const std::string compiled_init = "ORIGIN " + (translations_ / "init.pyc").string();
    const auto cache_line = [](int compiled, int up_to_date) {
        return "PythonHost: pyc cache (compiled=" + std::to_string(compiled) +
               ", up-to-date=" + std::to_string(up_to_date) + ", failed=0)";
    };

    std::string log = play({"--pyc-cache"});
    EXPECT_NE(log.find(cache_line(4, 0)), std::string::npos) << log;
    for (const char* name : {"init.pyc", "level1.pyc", "level2.pyc", "Menu.pyc"})
        EXPECT_TRUE(fs::is_regular_file(translations_ / name)) << name << "\n" << log;
    EXPECT_NE(log.find(compiled_init), std::string::npos) << log;
    EXPECT_EQ(names_in(game_), shipped) << "nothing written into the game folder";

    // The next start compiles nothing and imports the compiled files.
    log = play({"--pyc-cache"});
    EXPECT_NE(log.find(cache_line(0, 4)), std::string::npos) << log;
    EXPECT_NE(log.find(compiled_init), std::string::npos) << log;
    EXPECT_EQ(log.find("not used"), std::string::npos) << log;

    // A compiled file someone else put there: its header fits init's translation as it is, its payload is
    // sound code (level1's), and the program never wrote it. It is made again from the source.
    const std::vector<std::uint8_t> own = test::read_bytes(translations_ / "init.pyc");
    const std::vector<std::uint8_t> other = test::read_bytes(translations_ / "level1.pyc");
    ASSERT_GE(own.size(), 12u);
    const std::uint32_t magic = load_le32(own.data() + 8);
    const std::optional<tamrel::script::CompiledScript> level1 =
        tamrel::script::decode_compiled_script(other, magic);
    ASSERT_TRUE(level1);
    const fs::path source = translations_ / "init.py";
    const std::vector<std::uint8_t> hostile = tamrel::script::encode_compiled_script(
        magic, test::read_bytes(source), tamrel::script::script_mtime(source).value_or(0), level1->payload);
    ASSERT_TRUE(test::write_bytes(translations_ / "init.pyc", hostile));
    fs::last_write_time(translations_ / "init.pyc", fs::last_write_time(source) + std::chrono::seconds(10));
    log = play({"--pyc-cache"});
    EXPECT_NE(log.find("PythonHost: compiled script '" + (translations_ / "init.pyc").string() +
                       "' was not written by Velkoran for this source; made again from it"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(cache_line(1, 3)), std::string::npos) << log;
    EXPECT_NE(log.find(compiled_init), std::string::npos) << "init ran its own code\n" << log;
    EXPECT_NE(test::read_bytes(translations_ / "init.pyc"), hostile);

    // A changed source is translated again, and its compiled file made again from the new translation.
    std::ofstream(game_ / "init.py", std::ios::app) << "print 'EDITED'\n";
    log = play({"--pyc-cache"});
    EXPECT_NE(log.find(cache_line(1, 3)), std::string::npos) << log;
    EXPECT_NE(log.find("EDITED"), std::string::npos) << log;
    EXPECT_NE(log.find(compiled_init), std::string::npos) << log;
    EXPECT_EQ(log.find("not used"), std::string::npos) << log;
    EXPECT_EQ(names_in(game_), shipped) << "nothing written into the game folder";
}

}  // namespace
}  // namespace velkoran
