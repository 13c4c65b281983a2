/*
 * Tests GameFilePath, which turns a game's own file name into a path inside a given folder. It
 * takes the exact spelling first, then any spelling that differs only in case, and otherwise
 * returns the path built from the name. A name that would leave the folder gives no path. Each
 * test lays out its files in a TempDir, and the last one moves the working folder under a guard so
 * that an empty folder can be checked.
 */
#include "engines/vrlenk/data/game_file_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vrlenk {
namespace {

namespace fs = std::filesystem;
using velkoran::test::TempDir;

TEST(GameFileLookupTest, ExactNameFirstThenAnySpellingElseTheBuiltName) {
    TempDir dir;
    dir.write("SOUNDS.RES", "a");
    dir.write("sounds.res", "b");  // a second spelling: the exact one wins
    dir.write("graph.res", "c");
    dir.write("avi/Intro.Avi", "d");
    dir.write("Sc7_3.Res", "e");
    dir.write("sc7_3.RES", "f");  // two spellings, neither exact: the smaller name in byte order
    fs::create_directories(dir / "Folder.DLL");

    struct Case {
        const char* name;
        fs::path expected;
    };
    // A backslash in a name acts as a separator, and a leading "./" is dropped: "AVI\\intro.avi"
    // and "./GRAPH.RES" find the same files as their plain forms.
    const Case cases[] = {
        {"SOUNDS.RES", dir / "SOUNDS.RES"},
        {"GRAPH.RES", dir / "graph.res"},
        {"AVI/INTRO.AVI", dir / "avi" / "Intro.Avi"},
        {"AVI\\intro.avi", dir / "avi" / "Intro.Avi"},
        {"SC7_3.RES", dir / "Sc7_3.Res"},
        {"folder.dll", dir / "Folder.DLL"},
        {"VRLENK.SA3", dir / "VRLENK.SA3"},                // missing: written under this name
        {"AVI/MISSING.AVI", dir / "AVI" / "MISSING.AVI"},  // the exact path, not a half-found one
        {"./GRAPH.RES", dir / "graph.res"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> found = GameFilePath(dir.path(), c.name);
        // ASSERT ends this pass at the first missing result, so an empty optional is never
        // dereferenced by the next check.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.expected);
    }
}

TEST(GameFileLookupTest, NamesThatLeaveTheFolderGiveNone) {
    TempDir dir;
    dir.write("inside/x.avi", "x");
    dir.write("outside.avi", "x");
    // Every one of these gives none: absolute names, drive letters, a bare root, ".", ".." and the
    // empty name. So does any ".." that climbs above the folder, even after a first step that
    // stays inside, as in "inside/../../x".
    for (const char* name : {"", "/etc/passwd", "\\windows\\x", "C:\\x.avi", "../outside.avi",
                             "inside/../../x", "AVI\\..\\..\\x.avi", "..", ".", "/"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(GameFilePath(dir / "inside", name).has_value());
    }
}

TEST(GameFileLookupTest, AnEmptyFolderMeansTheWorkingFolder) {
    TempDir dir;
    dir.write("Quest.Qst", "q");
    velkoran::test::CurrentDirGuard guard(dir.path());
    // The result stays relative: the found spelling is joined to the empty folder rather than to
    // an absolute working path.
    EXPECT_EQ(GameFilePath(fs::path(), "QUEST.QST"), fs::path("Quest.Qst"));
}

}  // namespace
}  // namespace vrlenk
