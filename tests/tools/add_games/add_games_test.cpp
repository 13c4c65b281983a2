#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/bootstrap.h"
#include "contracts/engine_registry.h"
#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "library/settings_file.h"
#include "platform/file_system.h"
#include "support/env_guard.h"
#include "support/library_ini.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using velkoran::GameLibrary;
using velkoran::test::run_tool;

std::string read_text(const fs::path& path) {
    const auto bytes = velkoran::disk::read_all(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The tool over a config folder of its own, as `make demo` runs it.
class AddGamesTest : public ::testing::Test {
  protected:
    velkoran::test::ToolRun add(const std::vector<std::string>& folders) {
        return run_tool(ADD_GAMES_PATH, folders);
    }
    GameLibrary library() {
        velkoran::StdFileSystem files;
        GameLibrary loaded;
        loaded.load(files, ini_);
        return loaded;
    }

    velkoran::test::TempDir dir_{"velkoran-add-games"};
    fs::path root_ = fs::canonical(dir_.path());
    velkoran::test::EnvGuard config_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    fs::path ini_ = root_ / "config" / "Velkoran" / "velkoran.ini";
};

TEST_F(AddGamesTest, BothDemoGamesJoinTheLibraryUnderTheLaunchersIdsAndASecondRunChangesNothing) {
    std::string error;
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(root_ / "vrlenk", &error)) << error;
    ASSERT_TRUE(velkoran::test::tamrel_demo::write_demo_game(root_ / "tamrel", &error)) << error;
    ASSERT_TRUE(velkoran::test::tamrel_demo::write_demo_game(root_ / "Комната деда", &error)) << error;

    // A folder given relative to the working folder is kept absolute.
    const fs::path relative_vrlenk = fs::relative(root_ / "vrlenk");
    const auto first = add({relative_vrlenk.string(), "--title", "Демо: комната деда",
                            (root_ / "tamrel").string(), (root_ / "Комната деда").string()});
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::string written = read_text(ini_);

    // The family, id and title the program's own detection gives each folder; the tamrel demo's title is
    // not one its family knows (detection gives "Unknown game"): it is named on the command line, else
    // after its folder.
    struct Want {
        const char* folder;
        const char* engine_id;
        const char* engine_name;
        const char* title;  // null: the detected title
    };
    const Want wants[] = {
        {"vrlenk", "gorvath_engine", "Движок Ворленк", nullptr},
        {"tamrel", "tamrel_engine", "Движок Тамрел", "Демо: комната деда"},
        {"Комната деда", "tamrel_engine", "Движок Тамрел", "Комната деда"},
    };
    velkoran::EngineRegistry registry;
    velkoran::register_engine_families(registry, velkoran::CliOptions{}, "auto");
    velkoran::StdFileSystem files;
    const GameLibrary games = library();
    ASSERT_EQ(games.entries.size(), std::size(wants)) << written;
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        const Want& want = wants[i];
        SCOPED_TRACE(want.folder);
        const GameLibrary::Entry& entry = games.entries[i];
        const std::vector<velkoran::GameCandidate> detected = registry.detect(root_ / want.folder, files);
        ASSERT_FALSE(detected.empty());
        const velkoran::GameCandidate& best = detected.front();
        const std::string title = want.title != nullptr ? want.title : best.title;
        EXPECT_EQ(entry.candidate.game_dir, root_ / want.folder);
        EXPECT_EQ(entry.candidate.engine_id, want.engine_id);
        EXPECT_EQ(entry.candidate.game_id, best.game_id);
        EXPECT_EQ(entry.display_title, title);
        EXPECT_EQ(entry.id, GameLibrary::make_id(best.game_id, root_ / want.folder));
        const std::string line = "added " + entry.id + " (" + want.engine_name + ", \"" + title + "\"" +
                                 (best.confidence < 100 ? ", not a title the family knows)" : ")");
        EXPECT_NE(first.output.find(line), std::string::npos) << line << "\n" << first.output;
    }

    // Run again, even with another title: the library stays as it was.
    const auto second = add({(root_ / "vrlenk").string(), "--title", "Другое", (root_ / "tamrel").string()});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find("already in the library as " + games.entries[0].id), std::string::npos)
        << second.output;
    EXPECT_EQ(read_text(ini_), written);
}

TEST_F(AddGamesTest, AFolderWithoutAGameIsRefusedAndTheLibraryKeepsWhatItHad) {
    // The player's own settings and game are there already.
    velkoran::AppSettings settings;
    settings.ui_theme = 1;
    const std::string before = velkoran::test::library_ini_text(
        settings, velkoran::test::make_library(
                      {{"tamrel_engine", "brenko1", "Бренько", root_ / "brenko", "2026-01-02T03:04:05"}}));
    ASSERT_TRUE(velkoran::disk::write_all(ini_, before.data(), before.size()));
    fs::create_directories(root_ / "empty");
    std::string error;
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(root_ / "vrlenk", &error)) << error;

    const auto empty = add({(root_ / "empty").string(), (root_ / "missing").string()});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_NE(empty.output.find("empty: no engine family finds a game here"), std::string::npos)
        << empty.output;
    EXPECT_NE(empty.output.find("missing: no engine family finds a game here"), std::string::npos)
        << empty.output;
    EXPECT_EQ(read_text(ini_), before);

    // One good folder among bad ones is still added, beside what was there; the run says one failed.
    const auto mixed = add({(root_ / "empty").string(), (root_ / "vrlenk").string()});
    EXPECT_EQ(mixed.exit_code, 1) << mixed.output;
    const GameLibrary games = library();
    ASSERT_EQ(games.entries.size(), 2u) << read_text(ini_);
    EXPECT_EQ(games.entries[0].candidate.game_id, "brenko1");
    EXPECT_EQ(games.entries[0].last_played, "2026-01-02T03:04:05");
    EXPECT_EQ(games.entries[1].candidate.game_id, "vorlenk1");
    velkoran::StdFileSystem files;
    velkoran::AppSettings reloaded;
    bool needs_save = false;
    reloaded.load(files, ini_, &needs_save);
    EXPECT_EQ(reloaded.ui_theme, 1);

    EXPECT_EQ(add({}).exit_code, 2);
    EXPECT_EQ(add({"--help"}).exit_code, 0);
}

// A folder from anywhere may be named with a terminal's commands: the tool's lines show its control
// characters escaped, and the library keeps the name as it is.
TEST_F(AddGamesTest, AFoldersControlCharactersAreShownEscaped) {
    const std::string name = "demo\x1b]0;title\x07\x1b[2J";
    std::string error;
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(root_ / name, &error)) << error;
    fs::create_directories(root_ / (name + "-empty"));

    const auto run = add({(root_ / name).string(), (root_ / (name + "-empty")).string()});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("demo\\x1b]0;title\\x07\\x1b[2J: added"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("demo\\x1b]0;title\\x07\\x1b[2J-empty: no engine family"), std::string::npos)
        << run.output;
    const GameLibrary games = library();
    ASSERT_EQ(games.entries.size(), 1u) << read_text(ini_);
    EXPECT_EQ(games.entries[0].candidate.game_dir, root_ / name);
}

}  // namespace

namespace {

// The tool adds a game while a launcher runs over the same file; the launcher's next save (its theme
// switched) keeps that game and shows it, and the tool's next run keeps the launcher's theme.
TEST_F(AddGamesTest, ALaunchersSaveKeepsTheGameTheToolAddedMeanwhile) {
    std::string error;
    ASSERT_TRUE(velkoran::test::vrlenk_demo::write_demo_game(root_ / "vrlenk", &error)) << error;
    ASSERT_TRUE(velkoran::test::tamrel_demo::write_demo_game(root_ / "tamrel", &error)) << error;
    ASSERT_EQ(add({(root_ / "vrlenk").string()}).exit_code, 0);

    velkoran::StdFileSystem files;
    velkoran::AppSettings settings;
    GameLibrary launcher;
    ASSERT_FALSE(velkoran::load_settings_file(files, ini_, settings, launcher).damaged);
    velkoran::AppSettings on_file = settings;
    ASSERT_EQ(launcher.entries.size(), 1u);

    const auto added = add({(root_ / "tamrel").string()});
    ASSERT_EQ(added.exit_code, 0) << added.output;
    settings.ui_theme = 1;
    const velkoran::LauncherSave save =
        velkoran::save_settings_file(files, ini_, settings, on_file, launcher);
    EXPECT_TRUE(save.written);
    EXPECT_TRUE(save.library_changed);
    EXPECT_EQ(launcher.entries.size(), 2u) << "the launcher shows the tool's game";
    EXPECT_EQ(library().entries.size(), 2u) << read_text(ini_);

    ASSERT_EQ(add({(root_ / "tamrel").string(), (root_ / "vrlenk").string()}).exit_code, 0);
    velkoran::AppSettings reloaded;
    reloaded.load(files, ini_, nullptr);
    EXPECT_EQ(reloaded.ui_theme, 1);
    EXPECT_EQ(library().entries.size(), 2u);
}

}  // namespace
