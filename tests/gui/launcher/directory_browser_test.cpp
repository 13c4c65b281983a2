/*
 * Tests DirectoryBrowser and its name order, name_less: how two names compare, how a folder's
 * listing is ordered (folders first, then files, each by name_less), and how navigate, enter, up
 * and refresh move between the roots and folders. Expected listings are written as Row values and
 * compared with the browser's entries through rows_of, and PrintTo makes a failing comparison
 * readable. The order tests use an in-memory file system. The browsing tests use real files in a
 * temporary folder, read through StdFileSystem, with "/" as the only root.
 */
#include "gui/launcher/directory_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace velkoran::gui::launcher {
namespace {

namespace fs = std::filesystem;

// Only an entry's shown name and folder flag, so a whole expected listing can be written as a
// brace list; the defaulted == compares both fields.
struct Row {
    std::string name;
    bool is_dir;
    bool operator==(const Row&) const = default;
};

// Copies the browser's current entries in their order and drops their paths, so one EXPECT_EQ
// checks names, kinds and order together.
std::vector<Row> rows_of(const DirectoryBrowser& browser) {
    std::vector<Row> rows;
    for (const DirectoryBrowser::Entry& entry : browser.entries())
        rows.push_back({entry.name, entry.is_dir});
    return rows;
}

// gtest finds this printer by argument-dependent lookup in this namespace. A folder prints in
// brackets, so {"A", true} shows as [A] and a failing listing tells folders from files.
void PrintTo(const Row& row, std::ostream* out) {
    *out << (row.is_dir ? "[" : "") << row.name << (row.is_dir ? "]" : "");
}

// Each pair must be ordered strictly both ways: a before b, and not b before a. ASCII letters
// fold, so "A" comes before "b". Other letters keep their UTF-8 bytes: capital Я (U+042F) is below
// small а (U+0430), so "Яблоко" before "абрикос" holds only while Cyrillic is left unfolded.
// "Zeta" before "é" holds because é's first byte is above every ASCII byte.
TEST(DirectoryBrowser, NamesFoldOnlyAsciiLetters) {
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {
        {"A", "b"},          {"alpha.txt", "Zeta.txt"},
        {"ab", "AB1"},       {"Яблоко", "абрикос"},
        {".hidden", "0day"}, {"Ё", "Е"},
        {"Яма", "ё"},        {"", "a"},
        {"Zeta", "é"},       {"readme", "README1"},
    };
    // "readme" before "README1" works as an example: folded, it is a strict prefix of "readme1",
    // so the shorter name comes first.
    for (const auto& o : ordered) {
        EXPECT_TRUE(name_less(o.a, o.b)) << o.a << " < " << o.b;
        EXPECT_FALSE(name_less(o.b, o.a)) << o.b << " < " << o.a;
    }
    // "Readme" and "README" are the same once folded, so neither is less than the other; name_less
    // alone leaves such names tied.
    EXPECT_FALSE(name_less("Readme", "README"));
    EXPECT_FALSE(name_less("README", "Readme"));
}

// A folder of names alike but for case and of other scripts, a fifth of them folders: the listing's order
// is the one a sort by name_less gives the same listing, ties between names that differ only in case
// included.
TEST(DirectoryBrowser, AListingIsInTheOrderOfASortByName) {
    velkoran::test::MemoryFileSystem files;
    const fs::path folder = "/big";
    files.create_directories(folder);
    // Case variants of one word, single letters of both cases, and non-ASCII letters, so names of
    // one to three parts often fold to the same text and the listing has ties to place.
    const char* const parts[] = {"game", "Game", "GAME", "a", "B", "ё", "Е", "é", "_", "1", "z", "Z"};
    // A fixed seed makes the 600 names the same on every run. Each call takes one linear
    // congruential step and keeps the state's high bits by the shift.
    std::uint32_t seed = 7;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Every fifth name (i = 0, 5, 10, …) becomes a folder and the rest become one-byte files.
    // Names can repeat, so the folder may hold fewer than 600 entries.
    for (int i = 0; i < 600; ++i) {
        std::string name;
        for (std::uint32_t n = 1 + next() % 3; n > 0; --n)
            name += parts[next() % 12];
        if (i % 5 == 0) {
            files.create_directories(folder / name);
        } else {
            files.write_all(folder / name, "x", 1);
        }
    }
    std::vector<Row> folders;
    std::vector<Row> others;
    // The expected order is built apart from the browser: take the raw kinds from the file system,
    // split folders from files, sort each with name_less, and append the files after the folders.
    for (const FileSystem::DirEntry& entry : files.list_directory_kinds(folder))
        (entry.is_dir ? folders : others).push_back({entry.path.filename().string(), entry.is_dir});
    const auto by_name = [](const Row& a, const Row& b) { return name_less(a.name, b.name); };
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(others.begin(), others.end(), by_name);
    folders.insert(folders.end(), others.begin(), others.end());

    std::vector<Row> listed;
    // read_listing is static, so the order is checked without a browser. Each entry's path must be
    // the folder joined with its shown name, which holds here because no generated name has a
    // control character.
    for (const DirectoryBrowser::Entry& entry : DirectoryBrowser::read_listing(files, folder)) {
        EXPECT_EQ(entry.path, folder / entry.name);
        listed.push_back({entry.name, entry.is_dir});
    }
    // Checks that enough distinct names came out for the order comparison to mean something.
    EXPECT_GT(folders.size(), 300u);
    EXPECT_EQ(listed, folders);
}

// fs_ is declared before browser_, so it is built first, and the browser is given it at
// construction.
class DirectoryBrowserTest : public ::testing::Test {
  protected:
    velkoran::test::TempDir dir_;
    StdFileSystem fs_;
    DirectoryBrowser browser_{fs_};

    // With "/" as the only root, up from "/" leads to the roots screen, which then shows a single
    // row.
    void SetUp() override { browser_.set_roots({"/"}); }
};

TEST_F(DirectoryBrowserTest, ListsFoldersThenFilesFollowingLinks) {
    fs::create_directories(dir_ / "b");
    fs::create_directories(dir_ / "A" / "inner");
    fs::create_directories(dir_ / ".config");
    fs::create_directories(dir_ / "Яблоко");
    fs::create_directories(dir_ / "абрикос");
    dir_.write("Zeta.txt", "z");
    dir_.write("alpha.txt", "a");
    dir_.write(".profile", "p");
    // One link to a real folder and one dangling link: the first lists as a folder under its own
    // name, the second as a file.
    fs::create_directory_symlink(dir_ / "A", dir_ / "link-to-A");
    fs::create_symlink(dir_ / "missing", dir_ / "broken-link");

    browser_.navigate(dir_.path());
    EXPECT_FALSE(browser_.at_roots());
    EXPECT_EQ(browser_.current(), dir_.path());
    // Folders come first, a dot name sorting before letters and ASCII case folded (A, b); the
    // Cyrillic names follow the ASCII ones, Я before а. The files follow in the same order.
    EXPECT_EQ(rows_of(browser_), (std::vector<Row>{{".config", true},
                                                   {"A", true},
                                                   {"b", true},
                                                   {"link-to-A", true},
                                                   {"Яблоко", true},
                                                   {"абрикос", true},
                                                   {".profile", false},
                                                   {"alpha.txt", false},
                                                   {"broken-link", false},
                                                   {"Zeta.txt", false}}));
    // The link's entry keeps the link's own path, not the path of the folder it leads to.
    EXPECT_EQ(browser_.entries()[3].path, dir_ / "link-to-A");

    browser_.enter(dir_ / "link-to-A");  // a link to a folder is entered like the folder
    // current() stays the link's path rather than becoming the path of A.
    EXPECT_EQ(browser_.current(), dir_ / "link-to-A");
    EXPECT_EQ(rows_of(browser_), (std::vector<Row>{{"inner", true}}));
}

// A folder's name may hold line breaks and other control characters: its row shows it on one line, and
// the entry keeps the name's bytes to enter it by.
TEST_F(DirectoryBrowserTest, NamesWithControlCharactersAreShownOnOneLine) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Each run of control characters and spaces becomes one space, and a trailing run is dropped:
    // "a \r\n b" shows as "a b" and "tab\there\n" as "tab here".
    const Case cases[] = {
        {"Игра\n[ERR] вторая строка", "Игра [ERR] вторая строка"},
        {"a \r\n b", "a b"},
        {"esc\x1b[31m", "esc [31m"},
        {"tab\there\n", "tab here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::create_directories(dir_ / c.name);
    }
    browser_.navigate(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto& entries = browser_.entries();
        // The entry is found by its path, which keeps the name's raw bytes; its name is the
        // one-line text that is shown.
        const auto found =
            std::find_if(entries.begin(), entries.end(),
                         [&](const DirectoryBrowser::Entry& e) { return e.path == dir_ / c.name; });
        ASSERT_NE(found, entries.end());
        EXPECT_EQ(found->name, c.shown);
        EXPECT_TRUE(found->is_dir);
    }
}

TEST_F(DirectoryBrowserTest, UpWalksToTheRootsAndStopsThere) {
    fs::create_directories(dir_ / "a" / "b");
    browser_.navigate(dir_ / "a" / "b");
    browser_.up();
    EXPECT_EQ(browser_.current(), dir_ / "a");
    EXPECT_EQ(rows_of(browser_), (std::vector<Row>{{"b", true}}));

    // At "/", with "/" as the only root, up has no parent folder to go to and moves to the roots
    // screen instead.
    browser_.navigate("/");
    EXPECT_FALSE(browser_.entries().empty());
    browser_.up();
    EXPECT_TRUE(browser_.at_roots());
    EXPECT_TRUE(browser_.current().empty());
    // At the roots, the listing is the roots themselves, one folder row for each.
    EXPECT_EQ(rows_of(browser_), (std::vector<Row>{{"/", true}}));
    browser_.up();  // nothing above the roots
    EXPECT_TRUE(browser_.at_roots());
    EXPECT_EQ(browser_.entries().size(), 1u);

    browser_.enter("/");  // from the roots a root is entered unchecked
    EXPECT_FALSE(browser_.at_roots());
    EXPECT_EQ(browser_.current(), fs::path("/"));
    EXPECT_FALSE(browser_.entries().empty());

    browser_.navigate("games");  // a relative path with one component goes up to the roots
    browser_.up();
    EXPECT_TRUE(browser_.at_roots());
}

TEST_F(DirectoryBrowserTest, TypedSpellingsOfAFolderNameThatFolder) {
    fs::create_directories(dir_ / "a" / "b");
    // The typed path is normalised before it becomes current(): a trailing separator goes, and "."
    // and ".." steps are resolved, as the navigate below also shows.
    browser_.navigate((dir_ / "a" / "b").string() + "/");
    EXPECT_EQ(browser_.current(), dir_ / "a" / "b");
    browser_.up();
    EXPECT_EQ(browser_.current(), dir_ / "a");  // not "b" again
    browser_.navigate(dir_ / "a" / "." / "b" / ".." / "b");
    EXPECT_EQ(browser_.current(), dir_ / "a" / "b");
}

TEST_F(DirectoryBrowserTest, MissingFoldersListNothingAndVanishedOnesAreNotEntered) {
    fs::create_directories(dir_ / "keep");
    fs::create_directories(dir_ / "gone");
    browser_.navigate(dir_.path());
    ASSERT_EQ(browser_.entries().size(), 2u);
    // The folder is removed after it was listed, so the browser's entries still name it until
    // refresh.
    fs::remove(dir_ / "gone");

    browser_.enter(dir_ / "gone");  // nothing changes
    EXPECT_EQ(browser_.current(), dir_.path());
    EXPECT_EQ(browser_.entries().size(), 2u);
    browser_.refresh();  // listing again drops it
    EXPECT_EQ(rows_of(browser_), (std::vector<Row>{{"keep", true}}));

    browser_.navigate(dir_ / "no" / "such");  // unchecked: shown empty, and up works from there
    EXPECT_EQ(browser_.current(), dir_ / "no" / "such");
    EXPECT_TRUE(browser_.entries().empty());
    // up from a missing folder works by path alone: first dir/no, which is also missing, then the
    // real folder, listed again with its one remaining folder.
    browser_.up();
    EXPECT_EQ(browser_.current(), dir_ / "no");
    browser_.up();
    EXPECT_EQ(browser_.current(), dir_.path());
    EXPECT_EQ(browser_.entries().size(), 1u);
}

// Roots are set, but nothing has been shown yet: the browser is neither at the roots nor listing
// anything.
TEST(DirectoryBrowserRoots, RefreshAtTheRootsReadsNothing) {
    velkoran::test::MemoryFileSystem memory;
    DirectoryBrowser browser(memory);
    browser.set_roots({"/", "/mnt/usb"});
    EXPECT_FALSE(browser.at_roots());
    EXPECT_TRUE(browser.entries().empty());  // nothing listed before the first move
    // show_roots moves to the roots list. refresh there rebuilds the roots rather than reading a
    // folder, so the /new folder created in memory cannot appear.
    browser.show_roots();
    memory.create_directories("/new");  // would show up if anything were listed
    browser.refresh();
    EXPECT_TRUE(browser.at_roots());
    // The roots are listed in the order set_roots got them, each entry's path the root itself.
    EXPECT_EQ(rows_of(browser), (std::vector<Row>{{"/", true}, {"/mnt/usb", true}}));
    EXPECT_EQ(browser.entries()[1].path, fs::path("/mnt/usb"));
}

}  // namespace
}  // namespace velkoran::gui::launcher
