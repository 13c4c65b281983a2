/*
 * Tests GamePaths and the helpers that decide where the game lives. FromFolder normalises a folder
 * and builds each resource name in it, and NormalizeGameDir and TrimSpaces clean up input.
 * GameDirFromArgs and ParseLocalFile read the two text sources. Resolve picks, in order, an
 * explicit folder, the VORLENK_GAME_DIR variable, a vorlenk.local file searched upward from the
 * working folder, and finally the working folder itself. Tests that change the environment or the
 * working folder do it through guard objects held for the test's scope.
 */
#include "engines/vrlenk/data/game_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

namespace fs = std::filesystem;
using velkoran::test::CurrentDirGuard;
using velkoran::test::EnvGuard;
using velkoran::test::TempDir;

// Expected folders go through weakly_canonical so they compare equal to FromFolder's normalised
// result even when the temporary folder's path has a symbolic link in it.
fs::path Canonical(const fs::path& path) {
    return fs::weakly_canonical(path);
}

TEST(GamePathsTest, FileNamesAreBuiltInDecimalInTheGameFolder) {
    TempDir dir;
    const GamePaths paths = GamePaths::FromFolder(dir.path());
    const fs::path root = Canonical(dir.path());
    // ASSERT because every later expectation is built from root; when only a folder is given,
    // save_dir equals game_dir.
    ASSERT_EQ(paths.game_dir, root);
    EXPECT_EQ(paths.save_dir, root);

    struct Case {
        fs::path got;
        const char* name;
    };
    // Numbers are written in plain decimal with no padding: chapter 12 gives "SC12_.RES" and -1
    // keeps its sign as "SC-1_.RES". Scene and quest files add the scene number after the
    // underscore.
    const Case cases[] = {
        {paths.SoundsRes(), "SOUNDS.RES"},
        {paths.GraphRes(), "GRAPH.RES"},
        {paths.GameFile("vrlenk.exe"), "vrlenk.exe"},
        {paths.SaveFile("VRLENK.SA3"), "VRLENK.SA3"},
        {paths.ChapterCatalog(3), "SC3_.RES"},
        {paths.ChapterCatalog(6), "SC6_.RES"},
        {paths.ChapterCatalog(12), "SC12_.RES"},
        {paths.ChapterCatalog(-1), "SC-1_.RES"},
        {paths.SceneFile(6, 1), "SC6_1.RES"},
        {paths.SceneFile(7, 12), "SC7_12.RES"},
        {paths.QuestFile(7, 12), "SC7_12.QST"},
        {paths.QuestFile(10, 3), "SC10_3.QST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, root / c.name);
    }
}

TEST(GamePathsTest, FilesAreFoundWhateverTheirLetterCaseAndSavesKeepTheBuiltName) {
    TempDir dir;
    dir.write("Sounds.res", "s");
    dir.write("sc6_.res", "c");
    dir.write("sc7_3.qst", "q");
    dir.write("VRLENK.EXE", "e");
    dir.write("vrlenk.sa1", "slot 1");
    const GamePaths paths = GamePaths::FromFolder(dir.path());
    const fs::path root = paths.game_dir;
    // Files that exist come back in their on-disk spelling. GRAPH.RES was never written, so the
    // built upper-case name is returned.
    EXPECT_EQ(paths.SoundsRes(), root / "Sounds.res");
    EXPECT_EQ(paths.ChapterCatalog(6), root / "sc6_.res");
    EXPECT_EQ(paths.QuestFile(7, 3), root / "sc7_3.qst");
    EXPECT_EQ(paths.GameFile("vrlenk.exe"), root / "VRLENK.EXE");
    EXPECT_EQ(paths.SaveFile("VRLENK.SA1"), root / "vrlenk.sa1");  // an existing save is read and replaced
    EXPECT_EQ(paths.SaveFile("VRLENK.SA2"), root / "VRLENK.SA2");  // a new one gets the built name
    EXPECT_EQ(paths.GraphRes(), root / "GRAPH.RES");
}

TEST(GamePathsTest, FoldersAreNormalised) {
    TempDir dir;
    fs::create_directories(dir / "game");
    fs::create_symlink(dir / "game", dir / "link");
    const fs::path root = Canonical(dir.path());
    // The link is followed, and "." and "sub/.." are removed even though "x" does not exist,
    // giving root/game/x.
    EXPECT_EQ(GamePaths::FromFolder(dir / "link" / "." / "sub" / ".." / "x").game_dir, root / "game" / "x");
    // An empty folder stays empty rather than becoming the working folder, for game_dir and
    // save_dir alike.
    EXPECT_EQ(GamePaths::FromFolder(fs::path()).game_dir, fs::path());
    EXPECT_EQ(GamePaths::FromFolder(fs::path()).save_dir, fs::path());
    {
        CurrentDirGuard guard(dir.path());
        // When the start of the path exists, the result is absolute from the working folder and
        // loses its trailing separator. When none of it exists, it is only normalised as text and
        // stays relative with its separator.
        EXPECT_EQ(NormalizeGameDir("game/../game/"), root / "game");
        EXPECT_EQ(NormalizeGameDir("missing/../other/"), fs::path("other/"));  // nothing of it exists
    }
}

TEST(GamePathsTest, TrimSpacesRemovesTheSixBlanksAtBothEnds) {
    // The six blanks are space, tab, newline, vertical tab, form feed and carriage return; the
    // inner space in "game dir" stays.
    EXPECT_EQ(TrimSpaces(" \t\n\v\f\r game dir \r\n"), "game dir");
    EXPECT_EQ(TrimSpaces("\r\n \t"), "");
    EXPECT_EQ(TrimSpaces(""), "");
    EXPECT_EQ(TrimSpaces("x"), "x");
    EXPECT_EQ(TrimSpaces("\xC2\xA0x"), "\xC2\xA0x");  // only the ASCII blanks
}

TEST(GamePathsTest, GameDirFromArgsTakesTheFirstOption) {
    struct Case {
        std::vector<const char*> args;
        std::optional<fs::path> expected;
    };
    // Only the first --game-dir counts, written either as "--game-dir value" or
    // "--game-dir=value". A trailing "--game-dir" with nothing after it gives none, and
    // "--game-dir=" gives an empty path. The name must match exactly in spelling and case. argv[0]
    // is never read as an option, and the next argument is taken as the value even if it starts
    // with "--".
    const Case cases[] = {
        {{"vorlenk"}, std::nullopt},
        {{"vorlenk", "--game-dir", "/games/v1"}, fs::path("/games/v1")},
        {{"vorlenk", "--game-dir=/games/v2", "--game-dir", "/games/v1"}, fs::path("/games/v2")},
        {{"vorlenk", "-v", "--game-dir"}, std::nullopt},
        {{"vorlenk", "--game-dir="}, fs::path()},
        {{"vorlenk", "--game-dirx", "--game-dir-x=1", "--GAME-DIR", "a"}, std::nullopt},
        {{"--game-dir", "/argv0/is/skipped"}, std::nullopt},
        {{"vorlenk", "--game-dir", "--verbose"}, fs::path("--verbose")},
    };
    for (const Case& c : cases) {
        // The trace shows the first argument after argv[0], or "(none)" when only argv[0] is
        // given.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(GameDirFromArgs(static_cast<int>(c.args.size()), c.args.data()), c.expected);
    }
    // A zero count with a null argv gives none without touching the array.
    EXPECT_EQ(GameDirFromArgs(0, nullptr), std::nullopt);
}

TEST(GamePathsTest, LocalFileLines) {
    TempDir dir;
    fs::create_directories(dir / "game");
    CurrentDirGuard guard(dir.path());
    const fs::path root = Canonical(dir.path());
    struct Case {
        const char* name;
        const char* content;
        std::optional<fs::path> expected;
    };
    // Lines are trimmed, and blank lines and '#' lines are skipped, as are lines with a key other
    // than game_dir. The first line left decides the result: either "game_dir = value", split at
    // the first '=' with the key matched exactly, or a bare folder. An empty value still counts as
    // found, and a relative value is made absolute from the working folder.
    const Case cases[] = {
        {"comment, other key, then game_dir with blanks",
         "# where the game is\r\nsave_dir = /x\r\n  game_dir \t=  /games/vorlenk 1  \r\n",
         fs::path("/games/vorlenk 1")},
        {"a bare folder", "/games/v2\n", fs::path("/games/v2")},
        {"the first usable line wins", "\n\n/games/a\ngame_dir=/games/b\n", fs::path("/games/a")},
        {"an empty value is a match", "game_dir=\n/games/b\n", fs::path()},
        {"keys are exact", "GAME_DIR=/x\ngame_dir2=/y\n", std::nullopt},
        {"a relative folder is taken from the working folder", "game_dir = ./game", root / "game"},
        {"only comments and blanks", "# nothing\n   \n\t\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"a value with '=' keeps it", "game_dir = /a=b", fs::path("/a=b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseLocalFile(c.content), c.expected);
    }
}

// The EnvGuard built with nullopt keeps VORLENK_GAME_DIR unset for the whole test, so the host's
// own environment cannot decide a result.
class ResolveTest : public ::testing::Test {
  protected:
    EnvGuard environment_{"VORLENK_GAME_DIR", std::nullopt};
    TempDir dir_;
};

TEST_F(ResolveTest, ExplicitThenEnvironmentThenLocalFileThenWorkingFolder) {
    const fs::path deep = dir_ / "a" / "b";
    fs::create_directories(deep);
    // The file sits two folders above the working folder "deep", so only the upward search can
    // find it.
    dir_.write("vorlenk.local", "game_dir = " + (dir_ / "from-file").string() + "\n");
    CurrentDirGuard guard(deep);
    const fs::path root = Canonical(dir_.path());

    EXPECT_EQ(GamePaths::Resolve(dir_ / "explicit").game_dir, root / "explicit");
    // An empty explicit folder is passed over like an absent one, so the search falls through to
    // the local file.
    EXPECT_EQ(GamePaths::Resolve(fs::path()).game_dir, root / "from-file");  // empty counts as absent
    {
        EnvGuard set("VORLENK_GAME_DIR", (dir_ / "from-env").string());
        EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, root / "from-env");
        EXPECT_EQ(GamePaths::Resolve(dir_ / "explicit").game_dir, root / "explicit");
    }
    {
        // An empty variable is skipped just like an unset one.
        EnvGuard empty("VORLENK_GAME_DIR", "");
        EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, root / "from-file");  // two levels up
    }
    fs::remove(dir_ / "vorlenk.local");
    // With no local file left, the working folder is used for both game_dir and save_dir.
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, root / "a" / "b");
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).save_dir, root / "a" / "b");
}

TEST_F(ResolveTest, TheLocalFileIsLookedForInEightFoldersAndOnlyWhereItNamesOne) {
    // The working folder becomes dir_/d1/.../d9, so a file in dir_ lies nine levels up. The search
    // covers the working folder plus seven parents, eight folders in all.
    fs::path deep = dir_.path();
    for (int level = 1; level <= 9; ++level)
        deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    CurrentDirGuard guard(deep);
    const fs::path root = Canonical(dir_.path());

    // Nine levels above the working folder: out of reach.
    dir_.write("vorlenk.local", "/games/too-far\n");
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, Canonical(deep));
    // Seven levels above: the last folder looked at.
    dir_.write("d1/d2/vorlenk.local", "/games/seven-up\n");
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, fs::path("/games/seven-up"));
    // A nearer file without a usable line lets the search go on; a folder of that name is no file.
    dir_.write("d1/d2/d3/d4/d5/d6/d7/vorlenk.local", "# nothing here\nother = 1\n");
    // A folder named vorlenk.local in the working folder is skipped, and the d7 file has no usable
    // line, so neither stops the search.
    fs::create_directories(deep / "vorlenk.local");
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, fs::path("/games/seven-up"));
    // The nearest usable one wins.
    dir_.write("d1/d2/d3/d4/d5/d6/d7/d8/vorlenk.local", "game_dir=" + (root / "near").string());
    // d8 is the working folder's parent, so its file is nearer than the one in d2.
    EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, root / "near");
}

TEST_F(ResolveTest, ValuesAreOnlyPaths) {
    CurrentDirGuard guard(dir_.path());
    // Each value holds shell syntax. It must come back unchanged as a path from both the variable
    // and the local file, and the check after the loop shows that "$(touch x)" created no file.
    for (const std::string value : {"$(touch x)", "~/games", "`id`", "a;b|c", "${HOME}"}) {
        SCOPED_TRACE(value);
        EnvGuard set("VORLENK_GAME_DIR", value);
        EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, fs::path(value));
        dir_.write("vorlenk.local", "game_dir = " + value);
        // Unsetting the variable makes the second Resolve read the vorlenk.local just written in
        // the working folder.
        EnvGuard unset("VORLENK_GAME_DIR", std::nullopt);
        EXPECT_EQ(GamePaths::Resolve(std::nullopt).game_dir, fs::path(value));
    }
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
}  // namespace vrlenk
