// A first-family game in a folder the player cannot write in (a mounted disc image, another user's
// install) plays: its scripts are translated into the player's cache folder, which its script process
// reads, and nothing is written into the game folder but what the program was refused.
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

#include "format_writers/tamrel_demo_game.h"
#include "platform/game_folder.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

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

TEST(ReadOnlyGameFolderTest, TheScriptsAreTranslatedIntoThePlayersCacheAndTheGamePlays) {
    // The program runs as a user who may not write in the folder: root, whom modes do not stop, as
    // "nobody" through setpriv; anyone else as themselves, the folder's modes taking its writes away.
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    test::TempDir dir("velkoran-read-only");
    const fs::path game = dir / "game";
    const fs::path home = dir / "home";
    std::string error;
    ASSERT_TRUE(test::tamrel_demo::write_demo_game(game, &error)) << error;
    const fs::path translations =
        home / ".cache" / "Velkoran" / "translations" / game_folder_id("unknown", game) / "ScriptsPy3";
    // The game's scripts try what their process may and may not do beside the cache it reads them from.
    fs::create_directories(translations.parent_path());
    std::ofstream(translations.parent_path().parent_path() / "other.txt") << "another game's\n";
    std::ofstream(game / "init.py", std::ios::app)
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
        << (translations.parent_path().parent_path() / "other.txt").string() << "', 'r'), probe('own', '"
        << (translations / "init.py").string() << "', 'a'), probe('folder', 'new.txt', 'w')\n";
    const std::vector<std::string> shipped = names_in(game);
    std::error_code ignored;
    fs::permissions(dir.path(), fs::perms(0755), ignored);
    if (root) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    } else {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0555));
        fs::permissions(game, fs::perms(0555));
    }

    std::vector<std::string> args = {"--game-dir", game.string()};
    std::string program = VELKORAN_EXE;
    if (root) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
    const fs::path output = dir / "output.txt";
    bool started = false;
    const test::ProgramOutcome outcome = test::run_program(
        program, args, home, output,
        {{"VELKORAN_GAME_DIR", std::nullopt},
         {"VELKORAN_RENDERER", std::nullopt},
         {"HOME", home.string()},
         {"XDG_CONFIG_HOME", std::nullopt},
         {"XDG_CACHE_HOME", std::nullopt},
         {"XDG_DATA_HOME", std::nullopt},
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
    if (!root) fs::permissions(game, fs::perms(0755), ignored);
    EXPECT_TRUE(started) << log;
    EXPECT_EQ(outcome.exit_code, 0) << log;
    EXPECT_NE(log.find("PROBE game=allowed beside=refused own=refused folder=refused"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Engine: the game folder " + game.string() +
                       " cannot be written: its scripts are "
                       "translated into " +
                       translations.string()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("не удалось создать каталог вывода"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(translations / "init.py")) << log;
    EXPECT_TRUE(fs::is_regular_file(translations / "level1.py")) << log;
    EXPECT_EQ(names_in(game), shipped) << "nothing written into the game folder";
}

}  // namespace
}  // namespace velkoran
