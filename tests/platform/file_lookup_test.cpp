#include "platform/file_lookup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/regular_file.h"
#include "support/counting_file_system.h"
#include "support/hostile_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::CountingFileSystem;
using test::HostileFile;
using test::TempDir;

TEST(FindLooseFile, MatchesEveryComponentWithoutRegardToCase) {
    TempDir root;
    root.write("game/Data/Sub/File.bin", "data");
    root.write("game/data.bin", "not a folder");
    root.write("game/Empty.bin", "");
    root.write("outside.txt", "secret");
    const fs::path game = root / "game";
    CountingFileSystem files;
    struct Case {
        const char* name;
        const char* found;  // relative to the game folder, nullptr for none
    };
    const Case cases[] = {
        {"Data/Sub/File.bin", "Data/Sub/File.bin"},
        {"DATA\\SUB\\FILE.BIN", "Data/Sub/File.bin"},
        {"./data/./sub/file.BIN", "Data/Sub/File.bin"},
        {"DATA.BIN", "data.bin"},
        {"data.bin/x", nullptr},  // a file is no folder
        {"empty.bin", nullptr},   // empty files do not count
        {"Data/Sub", nullptr},    // nor do folders
        {"../outside.txt", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> found = find_loose_file(files, game, c.name);
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << *found;
        } else {
            ASSERT_TRUE(found);
            EXPECT_TRUE(fs::equivalent(*found, game / c.found));
        }
    }
}

TEST(FindLooseFile, RefusesAbsoluteAndClimbingNamesWithALogLine) {
    TempDir root;
    root.write("secret.txt", "secret");
    test::LogCapture log;
    EXPECT_FALSE(find_loose_file(root / "game", (root / "secret.txt").string()));
    EXPECT_FALSE(find_loose_file(root / "game", "a\\..\\..\\secret.txt"));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "path_in_game_dir: refusing"));
}

// A game folder may ship links. A name that one takes out of the folder is a file that is not there, with
// one log line, however the name is spelled; links that stay inside are followed, and the folder itself
// may be reached through a link.
TEST(FindLooseFile, ANameALinkTakesOutOfTheFolderIsNotThere) {
    TempDir root;
    root.write("outside/secret.txt", "secret");
    root.write("game/Data/pic.bin", "picture");
    const fs::path game = root / "game";
    fs::create_directory_symlink("../outside", game / "out");
    fs::create_directory_symlink(root / "outside", game / "abs");
    fs::create_directory_symlink("/", game / "root_link");
    fs::create_symlink("../outside/secret.txt", game / "file_link");
    fs::create_directory_symlink("Data", game / "inside_link");
    fs::create_directory_symlink("game", root / "game_link");
    struct Case {
        const char* name;
        const char* found;  // relative to the game folder, nullptr for none
    };
    const Case cases[] = {
        {"out/secret.txt", nullptr},
        {"OUT\\SECRET.TXT", nullptr},
        {"abs/secret.txt", nullptr},
        {"root_link/etc/passwd", nullptr},
        {"file_link", nullptr},
        {"FILE_LINK", nullptr},
        {"out/missing.txt", nullptr},
        {"inside_link/pic.bin", "inside_link/pic.bin"},
        {"INSIDE_LINK/PIC.BIN", "inside_link/pic.bin"},
        {"Data/pic.bin", "Data/pic.bin"},
    };
    for (const fs::path& folder : {game, root / "game_link"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(folder.string() + " " + c.name);
            test::LogCapture log;
            const std::optional<fs::path> found = find_loose_file(folder, c.name);
            if (c.found == nullptr) {
                EXPECT_FALSE(found) << *found;
                EXPECT_EQ(log.lines().size(), 1u);
                EXPECT_TRUE(log.contains(LogLevel::Warning, "path_in_game_dir: refusing "))
                    << log.lines()[0].second;
                EXPECT_TRUE(log.contains("(a link takes it out of the game folder)"));
            } else {
                ASSERT_TRUE(found);
                EXPECT_EQ(*found, folder / c.found);
                EXPECT_TRUE(log.lines().empty());
            }
            // Spelled as on the disk, the name alone tells.
            if (std::string_view(c.name).find_first_of("\\ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                std::string_view::npos) {
                EXPECT_EQ(path_in_game_dir(folder, c.name).empty(), c.found == nullptr);
            }
        }
    }
    // The file a write goes to is judged by the folder at the write.
    EXPECT_EQ(path_in_game_dir(game, "out/new.sav", true), game / "out/new.sav");
}

// Windows games name folders with backslashes. A save an earlier build wrote as one file under the whole
// name ("Saves\\old.sav" in the game folder) is still found for reading while the folder holds none in its
// place; a write always goes into the folder, and nothing spelled either way leads out through a link.
TEST(PathInGameDir, BackslashesSeparateFoldersAndEarlierSavesAreStillRead) {
    TempDir root;
    root.write("outside/secret.txt", "secret");
    root.write("game/Saves/new.sav", "new");
    root.write("game/Saves/both.sav", "in the folder");
    root.write("game/Saves\\both.sav", "earlier");
    root.write("game/Saves\\old.sav", "earlier");
    const fs::path game = root / "game";
    fs::create_directory_symlink("../outside", game / "out");
    fs::create_symlink("../outside/secret.txt", game / "Saves\\linked.sav");
    struct Case {
        const char* name;
        bool for_write;
        const char* path;  // relative to the game folder, nullptr for refused
    };
    const Case cases[] = {
        {"Saves\\new.sav", false, "Saves/new.sav"},
        {"Saves\\both.sav", false, "Saves/both.sav"},
        {"Saves\\old.sav", false, "Saves\\old.sav"},
        {"Saves\\old.sav", true, "Saves/old.sav"},
        {"Saves\\missing.sav", false, "Saves/missing.sav"},
        {"Saves\\linked.sav", false, "Saves/linked.sav"},  // an earlier save is a file, never a link
        {"Saves/new.sav", false, "Saves/new.sav"},
        {"out\\secret.txt", false, nullptr},
        {"Saves\\..\\..\\outside\\secret.txt", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.for_write ? " (write)" : ""));
        test::LogCapture log;
        const fs::path path = path_in_game_dir(game, c.name, c.for_write);
        if (c.path == nullptr) {
            EXPECT_TRUE(path.empty()) << path;
            EXPECT_TRUE(log.contains(LogLevel::Warning, "path_in_game_dir: refusing "));
        } else {
            EXPECT_EQ(path, game / c.path);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// What a name finds that is no file to read is not there either, and says why once per game start, in the
// words every reader of a game's files uses; it is looked at, never opened (a FIFO would block). A missing
// name, an empty file and a folder are not there without a word.
TEST(FindLooseFile, AnEntryThatIsNoFileToReadSaysWhyOnce) {
    TempDir root;
    root.write("game/Pics/empty.tif", "");
    const fs::path game = root / "game";
    fs::create_directories(game / "Pics/folder.tif");
    RegularFile::forget_refusals();
    struct Case {
        const char* name;  // as the game asks for it
        HostileFile kind;  // put at Pics/<name's leaf>, unless a plain case below
        const char* why;   // the line's words; none for a quiet miss
    };
    const Case hostile[] = {
        {"pics\\fifo.tif", HostileFile::fifo, "is a FIFO, not a regular file: not read"},
        {"PICS/SOCKET.TIF", HostileFile::socket, "is a socket, not a regular file: not read"},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.name);
        std::string leaf(c.name);
        leaf = leaf.substr(leaf.find_last_of("/\\") + 1);
        for (char& ch : leaf)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const fs::path there = game / "Pics" / leaf;
        if (!test::put_hostile_file(there, c.kind)) GTEST_SKIP() << "cannot make " << there;
        test::LogCapture log;
        EXPECT_FALSE(find_loose_file(game, c.name));
        EXPECT_FALSE(find_loose_file(game, c.name)) << "asked again";
        ASSERT_EQ(log.lines().size(), 1u) << log.lines().size();
        EXPECT_TRUE(log.contains(LogLevel::Warning, "files: " + there.string() + " " + c.why))
            << log.lines()[0].second;
    }
    for (const char* quiet : {"pics/empty.tif", "PICS/FOLDER.TIF", "pics/missing.tif", "Nothing/at/all"}) {
        SCOPED_TRACE(quiet);
        test::LogCapture log;
        EXPECT_FALSE(find_loose_file(game, quiet));
        EXPECT_TRUE(log.lines().empty()) << log.lines()[0].second;
    }
}

TEST(ResolveAnyCase, ExactNameFirstThenAnyCaseElseTheNameAsked) {
    TempDir dir;
    dir.write("Sounds.res", "lower");
    dir.write("GRAPH.RES", "exact");
    dir.write("graph.res", "other spelling");
    dir.write("EMPTY.RES", "");
    CountingFileSystem files;

    EXPECT_EQ(resolve_any_case(files, dir / "GRAPH.RES"), dir / "GRAPH.RES");
    EXPECT_EQ(files.listings, 0) << "an exact name needs no listing";
    EXPECT_EQ(resolve_any_case(files, dir / "SOUNDS.RES"), dir / "Sounds.res");
    EXPECT_EQ(resolve_any_case(files, dir / "MISSING.RES"), dir / "MISSING.RES");
    EXPECT_EQ(resolve_any_case(files, dir / "empty.res"), dir / "EMPTY.RES")
        << "an empty file is still there";

    EXPECT_EQ(resolve_any_case(files, dir / "graph.RES"), dir / "GRAPH.RES")
        << "the smaller name in byte order";

    const std::unique_ptr<ReadStream> stream = open_read_any_case(files, dir / "sounds.RES");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 5u);
    EXPECT_EQ(files.opens_of(dir / "Sounds.res"), 1);
    EXPECT_EQ(open_read_any_case(files, dir / "NONE.RES"), nullptr);
}

}  // namespace
}  // namespace velkoran
