/*
 * Tests game detection and the game tables. detect_game_profile scans a folder's file names in
 * lower case and returns the first table row with a marker present. It logs an info line on a
 * match, or a warning and the default profile when nothing matches. match_game_profile applies the
 * same table to a list of names without touching the disk. Other tests cover resource markers, id
 * names, the process-wide format switches (which need a reset first), archive paths and the window
 * title.
 */
#include "engines/tamrel/resources/game_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/tamrel/resources/runtime_config.h"
#include "platform/program_info.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::TempDir;

// Each case writes its files into a fresh folder and checks the id and the log line. With
// brenko5w.exe and brenko4.exe both present, the result is id 3, so the row's place in the table
// decides, not which file was written first. Upper-case names still match.
TEST(GameProfile, DetectsTheFirstMatchingRowByLowerCasedFileNames) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        std::int32_t id;
        // Null means the case expects the unknown-game warning instead of an info line.
        const char* info;  // null: the warning about an unknown game
    };
    const Case cases[] = {
        {"capital letters", {"BRENKO4.EXE"}, 2, "detected game: Бренько 4: Долгий вечер (by brenko4.exe)"},
        {"row order beats marker order",
         {"brenko5w.exe", "brenko4.exe"},
         3,
         "detected game: Бренько 5: Последний ход (by brenko5w.exe)"},
        {"second marker",
         {"brenko_debug.exe"},
         1,
         "detected game: Бренько 3: Северный рейс (by brenko_debug.exe)"},
        {"later rows", {"Kavset.exe", "readme.txt"}, 9, "detected game: Сонный Обход (by kavset.exe)"},
        {"nothing known", {"game.exe"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for each case, so one case's files cannot match in another.
        TempDir dir;
        for (const std::string& name : c.files)
            dir.write(name, "x");
        // Captures only the lines logged while it lives, so each case sees just its own detection.
        LogCapture log;
        const GameProfile profile = detect_game_profile(dir.path());
        EXPECT_EQ(profile.id, c.id);
        if (c.info != nullptr) {
            EXPECT_TRUE(log.contains(LogLevel::Info, c.info)) << c.info;
        } else {
            // The warning names the folder exactly as dir.path().string() renders it.
            EXPECT_TRUE(
                log.contains(LogLevel::Warning, "game not recognized in " + dir.path().string() +
                                                    " — using default profile (Brenko 4 audio); it may run "
                                                    "incorrectly"));
        }
    }
}

// A directory named like a marker does not count, so the first folder gets id 0. A link to a
// regular file counts under the link's own name. A dangling link counts for nothing, which leaves
// id 1 from brenko3.exe.
TEST(GameProfile, OnlyRegularFilesCountAndLinksAreFollowed) {
    TempDir folder_named_like_marker;
    fs::create_directory(folder_named_like_marker / "brenko3.exe");
    EXPECT_EQ(detect_game_profile(folder_named_like_marker.path()).id, 0);

    TempDir linked;
    // The target is called game.bin inside a subfolder, so only the link's name can match.
    const fs::path target = linked.write("real/game.bin", "x");
    fs::create_symlink(target, linked / "brenko3.exe");
    fs::create_symlink(linked / "missing", linked / "brenko4.exe");  // dangling: skipped
    EXPECT_EQ(detect_game_profile(linked.path()).id, 1);
}

// An empty folder scans without a "cannot scan" line and gets the default profile. A missing
// folder gets the same profile after a scan failure is logged.
TEST(GameProfile, EmptyAndMissingFoldersGetTheDefaultProfile) {
    TempDir dir;
    {
        LogCapture log;
        const GameProfile p = detect_game_profile(dir.path());
        EXPECT_EQ(p.id, 0);
        // The default profile: 44100 Hz, 32 channels, an 800x600 canvas.
        EXPECT_EQ(p.title, "Unknown game");
        EXPECT_EQ(p.rate, 44100);
        EXPECT_EQ(p.channels, 32);
        EXPECT_EQ(p.canvas_width, 800);
        EXPECT_EQ(p.canvas_height, 600);
        EXPECT_FALSE(log.contains("cannot scan"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "game not recognized in"));
    }
    LogCapture log;
    const fs::path missing = dir / "nowhere";
    EXPECT_EQ(detect_game_profile(missing).id, 0);
    // Exactly two lines: the scan failure first, then the not-recognized warning.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].second, "detect_game_profile: cannot scan " + missing.string());
    EXPECT_EQ(log.lines()[0].first, LogLevel::Warning);
    EXPECT_NE(log.lines()[1].second.find("game not recognized in " + missing.string()), std::string::npos);
}

// match_game_profile reads no disk, so each row's fields can be checked directly.
TEST(GameProfile, TableRowsCarryTheirNumbers) {
    const GameProfile brenko3 = match_game_profile({"brenko3.exe"});
    EXPECT_EQ(brenko3.rate, 22050);
    EXPECT_TRUE(brenko3.reverb);
    EXPECT_EQ(brenko3.script_value_format, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(brenko3.object_save_format, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(brenko3.anim_save_format, 0);
    // Each row holds eight box values.
    EXPECT_EQ(brenko3.boxes, (std::array<std::int32_t, 8>{20, 20, 400, 0, 20, 580, 400, 0}));

    const GameProfile dremlin = match_game_profile({"dremlin.exe"});
    EXPECT_EQ(dremlin.title, "Кленовая 38 ½");
    EXPECT_EQ(dremlin.canvas_width, 1024);
    EXPECT_EQ(dremlin.canvas_height, 768);
    EXPECT_EQ(dremlin.boxes[5], 755);
    EXPECT_EQ(dremlin.save_header_format, 1);

    const GameProfile fallback = default_game_profile();
    const GameProfile brenko4 = match_game_profile({"brenko4w.exe"});
    // The fallback shares its boxes and channel count with the row for brenko4w.exe.
    EXPECT_EQ(fallback.boxes, brenko4.boxes);
    EXPECT_EQ(fallback.channels, brenko4.channels);
    EXPECT_EQ(brenko4.title, "Бренько 4: Долгий вечер");
}

// block0.rss or an entry named resources marks a resource folder, but block1.rss alone does not.
// game_id_name gives an empty string for ids outside the table, both above (10) and below (-1).
TEST(GameProfile, ResourceMarkersAndGameIds) {
    EXPECT_TRUE(has_resource_markers({"block0.rss"}));
    EXPECT_TRUE(has_resource_markers({"resources"}));
    EXPECT_FALSE(has_resource_markers({"block1.rss", "game.exe"}));

    const std::pair<std::int32_t, const char*> ids[] = {{0, "unknown"}, {1, "brenko3"}, {8, "dremlin"},
                                                        {9, "kavset"},  {10, ""},       {-1, ""}};
    for (const auto& [id, name] : ids)
        EXPECT_EQ(game_id_name(id), name) << id;
}

// The switches are process-wide, so the test resets them first. After a reset they hold the
// default profile's values, and each setter changes what later reads return.
TEST(GameProfile, ProcessWideSwitchesStartWithTheDefaultProfile) {
    reset_profile_state_for_testing();
    EXPECT_EQ(script_value_format(), (std::array<std::uint8_t, 2>{1, 0}));
    EXPECT_EQ(object_save_format(), (std::array<std::uint8_t, 2>{1, 0}));
    EXPECT_EQ(anim_save_format(), 1);
    EXPECT_EQ(save_header_format(), 0);
    EXPECT_EQ(canvas_size().width, 800);
    EXPECT_EQ(canvas_size().height, 600);
    set_canvas_size({1024, 768});
    set_anim_save_format(0);
    EXPECT_EQ(canvas_size().height, 768);
    EXPECT_EQ(anim_save_format(), 0);
}

// rss_archive_candidates gives three paths per index in a fixed order: the lower-case name, the
// capitalized name, then the entry under Resources with no extension. find_rss_archives stops at
// the first index with no file, so block3.rss behind a missing block2 is not found.
TEST(GameProfile, ArchiveCandidatesAndSearch) {
    const fs::path game = "/games/b4";
    const std::vector<fs::path> expected = {game / "block12.rss", game / "Block12.rss",
                                            game / "Resources" / "Block12"};
    EXPECT_EQ(rss_archive_candidates(game, 12), expected);

    TempDir gap;
    gap.write("block0.rss", "a");
    gap.write("Block1.rss", "b");
    gap.write("block3.rss", "c");
    EXPECT_EQ(find_rss_archives(gap.path()), (std::vector<fs::path>{gap / "block0.rss", gap / "Block1.rss"}));

    TempDir empty_first;
    // An empty candidate is passed over for the next one that has bytes, and the search goes on
    // from there.
    empty_first.write("block0.rss", "");
    empty_first.write("Block0.rss", "x");
    empty_first.write("Resources/Block1", "y");
    EXPECT_EQ(find_rss_archives(empty_first.path()),
              (std::vector<fs::path>{empty_first / "Block0.rss", empty_first / "Resources" / "Block1"}));

    TempDir twenty;
    for (int n = 0; n < 20; ++n)
        twenty.write("block" + std::to_string(n) + ".rss", "x");
    // Twenty numbered files give nineteen archives, so the search returns at most 19.
    EXPECT_EQ(find_rss_archives(twenty.path()).size(), 19u);

    TempDir none;
    EXPECT_TRUE(find_rss_archives(none.path()).empty());
}

// The program, the game's name (the launcher's, else its profile's) and its folder; the name once, also
// when the game is named after its folder (the demo, a game known only by its files).
TEST(GameProfile, WindowTitle) {
    // Each case sets only the profile title and the folder in a fresh RuntimeConfig. A non-empty
    // launcher title wins over the profile's. The folder is dropped when it is named after the
    // game ("/tmp/game/" with "game") and kept otherwise ("/tmp/game/other"). With everything
    // empty, nothing follows the version.
    const struct {
        const char* profile_title;
        const char* launcher_title;
        const char* folder;
        const char* after_version;  // what follows "Velkoran v<version>"
    } cases[] = {
        {"Бренько 4: Долгий вечер", "", "/games/Бренько 4", " - Бренько 4: Долгий вечер - /games/Бренько 4"},
        {"Бренько 4: Долгий вечер", "Мой Бренько", "/games/Бренько 4", " - Мой Бренько - /games/Бренько 4"},
        {"Unknown game", "Демо Tamrel: комната деда", "/home/p/demo/Демо Tamrel: комната деда",
         " - Демо Tamrel: комната деда"},
        {"Unknown game", "game", "/tmp/game/", " - game"},
        {"Unknown game", "game", "/tmp/game/other", " - game - /tmp/game/other"},
        // Named after a folder in Windows-1251: the name is the folder's as it reads.
        {"Unknown game", "Игра старая", "/games/\xC8\xE3\xF0\xE0 \xF1\xF2\xE0\xF0\xE0\xFF", " - Игра старая"},
        {"", "", "", ""},
        {"", "", "/games/x", " - /games/x"},
    };
    for (const auto& c : cases) {
        RuntimeConfig config;
        config.profile.title = c.profile_title;
        config.game_dir = c.folder;
        EXPECT_EQ(make_window_title(config, c.launcher_title),
                  std::string("Velkoran v") + velkoran::kProgramVersion + c.after_version)
            << c.launcher_title << " | " << c.folder;
    }
}

}  // namespace
}  // namespace tamrel
