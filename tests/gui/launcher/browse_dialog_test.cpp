#include "gui/launcher/browse_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "platform/file_system.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velkoran::gui::launcher {
namespace {

namespace fs = std::filesystem;
using Mode = BrowseDialog::Mode;

std::vector<std::string> shown_names(const LauncherModel& model) {
    std::vector<std::string> names;
    for (const BrowseRowVM& row : model.browse_rows)
        if (row.shown) names.push_back(row.is_dir ? "[" + row.name + "]" : row.name);
    return names;
}

// A home folder with a game folder, a link to it, a broken link and a file; HOME points at it.
class BrowseDialogTest : public ::testing::Test {
  protected:
    velkoran::test::TempDir dir_;
    fs::path home_ = dir_ / "home";
    velkoran::test::EnvGuard home_guard_{"HOME", home_.string()};
    StdFileSystem fs_;
    BrowseDialog dialog_{fs_};
    LauncherModel model_;

    void SetUp() override {
        fs::create_directories(home_ / "Games" / "Бренько 3" / "Data");
        fs::create_directories(home_ / ".local");
        dir_.write("home/notes.txt", "n");
        dir_.write("home/Games/Бренько 3/game.exe", "MZ");
        fs::create_directory_symlink(home_ / "Games", home_ / "games-link");
        fs::create_symlink(home_ / "gone", home_ / "dead-link");
    }
};

TEST_F(BrowseDialogTest, ListsEntersGoesUpToTheRootsAndReopensWhereItWas) {
    dialog_.open(Mode::add_game, "");
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_path, home_.string());
    EXPECT_EQ(shown_names(model_),
              (std::vector<std::string>{"[.local]", "[Games]", "[games-link]", "dead-link", "notes.txt"}));
    EXPECT_EQ(model_.browse_title, "Добавить игру");
    EXPECT_EQ(model_.browse_sub, "Откройте папку, куда установлена игра, и нажмите «Добавить».");
    EXPECT_EQ(model_.browse_button, "Добавить");
    EXPECT_EQ(model_.browse_status, "");
    EXPECT_EQ(model_.browse_selected, -1);

    EXPECT_EQ(model_.browse_empty, "") << "a folder with something in it";

    ASSERT_TRUE(dialog_.enter(1));
    ASSERT_TRUE(dialog_.enter(0));
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_path, (home_ / "Games" / "Бренько 3").string());
    EXPECT_EQ(shown_names(model_), (std::vector<std::string>{"[Data]", "game.exe"}));
    // A folder with nothing in it says so rather than showing an empty list.
    ASSERT_TRUE(dialog_.enter(0));
    dialog_.publish(model_);
    EXPECT_EQ(shown_names(model_), std::vector<std::string>{});
    EXPECT_EQ(model_.browse_empty, "Папка пуста");
    dialog_.up();

    // Up, one folder at a time, past "/" to the list of roots.
    int steps = 0;
    while (!dialog_.browser().at_roots() && steps < 64) {
        dialog_.up();
        ++steps;
    }
    ASSERT_TRUE(dialog_.browser().at_roots());
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_path, "");
    EXPECT_EQ(model_.browse_status, "Откройте диск с игрой");
    EXPECT_EQ(shown_names(model_), (std::vector<std::string>{"[/]"}));
    EXPECT_EQ(model_.browse_empty, "");
    EXPECT_GE(model_.browse_rows.size(), 5u);  // rows are reused, never dropped

    // Back into the game folder and closed there; the next opening lists it again, whatever start says.
    ASSERT_TRUE(dialog_.go_to(home_ / "Games" / "Бренько 3"));
    dir_.write("home/Games/Бренько 3/new.sav", "s");
    dialog_.status = "Игра в этой папке не найдена";
    dialog_.open(Mode::choose_folder, home_);
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_path, (home_ / "Games" / "Бренько 3").string());
    EXPECT_EQ(shown_names(model_), (std::vector<std::string>{"[Data]", "game.exe", "new.sav"}));
    EXPECT_EQ(model_.browse_title, "Выберите папку");
    EXPECT_EQ(model_.browse_sub, "Откройте нужную папку и нажмите «Выбрать».");
    EXPECT_EQ(model_.browse_button, "Выбрать");
    EXPECT_EQ(model_.browse_status, model_.browse_path);  // the folder itself in this mode
    EXPECT_EQ(dialog_.status, "");

    // Reopened while the roots are shown: the roots again.
    dialog_.up();
    dialog_.up();
    while (!dialog_.browser().at_roots())
        dialog_.up();
    dialog_.open(Mode::choose_folder, home_);
    dialog_.publish(model_);
    EXPECT_TRUE(dialog_.browser().at_roots());
    EXPECT_EQ(model_.browse_status, "");
}

// A folder whose name holds line breaks or other control characters is shown on one line in the path
// field and the status line, as its row shows its name; a name in another code page reads as its words.
// The browser keeps the folder's bytes.
TEST_F(BrowseDialogTest, TheShownPathIsOneLineAsTheRowsAre) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"two\nlines", "two lines"},
        {"cr\r\n\tand tab", "cr and tab"},
        {"\xc8\xe3\xf0\xe0\nend\n", "Игра end"},  // Windows-1251, a line break at the end too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const fs::path folder = home_ / c.name;
        fs::create_directories(folder);
        for (const Mode mode : {Mode::add_game, Mode::choose_folder}) {
            BrowseDialog dialog(fs_);
            dialog.open(mode, home_);
            ASSERT_TRUE(dialog.go_to(folder));
            LauncherModel model;
            dialog.publish(model);
            const std::string expected = home_.string() + "/" + c.shown;
            EXPECT_EQ(model.browse_path, expected);
            EXPECT_EQ(dialog.shown_path(), expected);
            if (mode == Mode::choose_folder) {
                EXPECT_EQ(model.browse_status, expected);
            }
            EXPECT_EQ(dialog.browser().current(), folder);
        }
        dialog_.open(Mode::add_game, home_);
        dialog_.publish(model_);
        const std::vector<std::string> rows = shown_names(model_);
        EXPECT_NE(std::find(rows.begin(), rows.end(), "[" + std::string(c.shown) + "]"), rows.end())
            << "the row shows the name as the field does";
    }
}

TEST_F(BrowseDialogTest, FirstOpeningFallsBackToHome) {
    fs::create_directories(dir_ / "elsewhere");
    const struct {
        fs::path start;
        fs::path listed;
    } cases[] = {
        {dir_ / "elsewhere", dir_ / "elsewhere"},
        {"", home_},
        {home_ / "notes.txt", home_},  // a file
        {dir_ / "missing", home_},     // gone since it was stored
        {home_ / "dead-link", home_},
    };
    for (const auto& c : cases) {
        BrowseDialog dialog(fs_);
        dialog.open(Mode::add_game, c.start);
        EXPECT_EQ(dialog.browser().current(), c.listed) << c.start;
    }
}

TEST_F(BrowseDialogTest, EmptyHomeMeansTheWorkingFolder) {
    velkoran::test::EnvGuard no_home("HOME", "");
    velkoran::test::CurrentDirGuard cwd(home_ / "Games");
    dialog_.open(Mode::add_game, "");
    EXPECT_EQ(dialog_.browser().current(), home_ / "Games");
}

TEST_F(BrowseDialogTest, SelectHighlightsFoldersOnlyAndMovesClearIt) {
    dialog_.open(Mode::add_game, home_);
    // .local, Games, games-link, dead-link, notes.txt
    dialog_.select(1);
    EXPECT_EQ(dialog_.selected(), 1);
    dialog_.select(4);  // a file
    EXPECT_EQ(dialog_.selected(), 1);
    dialog_.select(3);  // a broken link counts as a file
    EXPECT_EQ(dialog_.selected(), 1);
    dialog_.select(5);
    dialog_.select(-1);
    EXPECT_EQ(dialog_.selected(), 1);
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_selected, 1);

    EXPECT_FALSE(dialog_.enter(4));
    EXPECT_FALSE(dialog_.enter(5));
    EXPECT_FALSE(dialog_.enter(-1));
    EXPECT_EQ(dialog_.browser().current(), home_);
    EXPECT_EQ(dialog_.selected(), 1);

    dialog_.status = "«Бренько 3» уже в библиотеке";
    EXPECT_FALSE(dialog_.go_to(""));
    EXPECT_FALSE(dialog_.go_to(home_ / "notes.txt"));
    EXPECT_FALSE(dialog_.go_to(dir_ / "missing"));
    EXPECT_EQ(dialog_.browser().current(), home_);  // a failed go_to stays and keeps everything
    EXPECT_EQ(dialog_.selected(), 1);
    EXPECT_EQ(dialog_.status, "«Бренько 3» уже в библиотеке");
    dialog_.publish(model_);
    EXPECT_EQ(model_.browse_status, "«Бренько 3» уже в библиотеке");

    EXPECT_TRUE(dialog_.enter(2));  // the link, listed as a folder
    EXPECT_EQ(dialog_.selected(), -1);
    EXPECT_EQ(dialog_.status, "");
    EXPECT_EQ(dialog_.browser().current(), home_ / "games-link");
}

TEST_F(BrowseDialogTest, BackspaceFindsTheFolderJustLeft) {
    dialog_.open(Mode::add_game, home_ / "Games" / "Бренько 3");
    const fs::path left = dialog_.browser().current();
    dialog_.up();
    EXPECT_EQ(dialog_.index_of(left), 0);
    EXPECT_EQ(dialog_.index_of(home_), -1);
    EXPECT_TRUE(dialog_.go_to((home_ / "Games").string() + "/"));
    dialog_.up();
    EXPECT_EQ(dialog_.index_of(home_ / "Games"), 1);
}

TEST_F(BrowseDialogTest, RowsArePooledSevenThenTwo) {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
        fs::create_directories(dir_ / "seven" / name);
    fs::create_directories(dir_ / "two" / "x");
    dir_.write("two/y.txt", "y");
    dialog_.open(Mode::add_game, dir_ / "seven");
    dialog_.publish(model_);
    ASSERT_EQ(model_.browse_rows.size(), 7u);
    ASSERT_TRUE(dialog_.go_to(dir_ / "two"));
    dialog_.publish(model_);
    ASSERT_EQ(model_.browse_rows.size(), 7u);
    EXPECT_EQ(model_.browse_rows[0].name, "x");
    EXPECT_TRUE(model_.browse_rows[0].is_dir);
    EXPECT_EQ(model_.browse_rows[1].name, "y.txt");
    EXPECT_FALSE(model_.browse_rows[1].is_dir);
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_FALSE(model_.browse_rows[i].shown) << i;
        EXPECT_TRUE(model_.browse_rows[i].name.empty()) << i;
        EXPECT_FALSE(model_.browse_rows[i].is_dir) << i;
    }
}

}  // namespace
}  // namespace velkoran::gui::launcher
