#include "platform/file_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "support/counting_file_system.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::CountingFileSystem;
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
