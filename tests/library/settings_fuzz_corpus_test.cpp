// The fuzz corpus of the settings file "velkoran.ini" (settings and game library): replayed on every run,
// and (re)made from the writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R
// SettingsFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "support/fuzz_corpus.h"
#include "support/settings_fuzz_entries.h"
#include "support/temp_dir.h"

namespace velkoran::test {
namespace {

// Builds a library entry for the seeds: the engine is always "tamrel" unless the caller changes it
// afterwards, the display title is the title, and the id comes from make_id over the game id and
// the folder.
GameLibrary::Entry game(const std::string& game_id, const std::string& title, const std::string& folder,
                        const std::string& last_played) {
    GameLibrary::Entry entry;
    entry.candidate.engine_id = "tamrel";
    entry.candidate.game_id = game_id;
    entry.candidate.title = title;
    entry.candidate.game_dir = folder;
    entry.id = GameLibrary::make_id(game_id, folder);
    entry.display_title = title;
    entry.last_played = last_played;
    return entry;
}

// Files as the launcher writes them, then a hand-edited one with everything the readers must skip or mend.
FuzzSeeds settings_seeds() {
    FuzzSeeds seeds;
    TempDir dir("velkoran-seeds");
    StdFileSystem fs;
    const std::filesystem::path path = dir / "velkoran.ini";
    AppSettings settings;
    // Saving untouched AppSettings gives the first_start seed; if the file can't be read back, the
    // seed is empty bytes.
    settings.save(fs, path);
    seeds["first_start"] = disk::read_all(path).value_or(std::vector<std::uint8_t>{});

    settings.fullscreen = true;
    settings.upscale = 4;
    settings.ui_theme = 1;
    settings.library_sort = "title";
    settings.last_browse_dir = "/home/игрок/Игры";
    // Settings and library are saved one after the other to the same path, and the seed is the
    // file as it stands after both saves.
    settings.save(fs, path);
    GameLibrary library;
    library.entries.push_back(game("brenko3", "Братья Бренко 3", "/games/brenko3", "2025-03-03T21:05:07"));
    // The second game has an empty game id, no last-played time and another engine, so the seed
    // holds a sparse game section as well as a full one.
    library.entries.push_back(game("", "Vorlenk", "/games/vorlenk", ""));
    library.entries.back().candidate.engine_id = "gorvath";
    // The last-played id points at the first entry, whose id make_id derived from "brenko3" and
    // its folder.
    library.last_played_id = library.entries.front().id;
    library.save(fs, path);
    seeds["settings_and_two_games"] = disk::read_all(path).value_or(std::vector<std::uint8_t>{});

    // Written with CRLF endings. It holds a key before any header, values of the wrong kind, a
    // last_played naming no entry, a game without a path, a differently cased game header, an
    // empty game name, an unknown section, an empty header and a second [velkoran] section.
    seeds["hand_edited"] = fuzz_bytes(
        "; comment\r\n"
        "loose = before any header\r\n"
        "[velkoran]\r\n"
        "fullscreen = YES\r\n"
        "upscale = Lanczos\r\n"
        "ui_theme = blue\r\n"
        "library_sort = name\r\n"
        "last_browse_dir =\r\n"
        "last_played = gone-00000000\r\n"
        "[game:kept]\r\n"
        "engine = tamrel\r\n"
        "path = /games/x\r\n"
        "[game:no-path]\r\n"
        "engine = tamrel\r\n"
        "[Game:other]\r\n"
        "[game:]\r\n"
        "engine = e\r\n"
        "[launcher]\r\n"
        "fullscreen = true\r\n"
        "[]\r\n"
        "after = unnamed\r\n"
        "[velkoran]\r\n"
        "download_covers = off\r\n");
    return seeds;
}

// The single target, shared by all three tests: its name, the seed maker above and the entry that
// parses the bytes.
const FuzzTarget kTargets[] = {
    {"settings_ini_fuzz", settings_seeds, fuzz_settings_ini},
};

// Feeds each seed from settings_seeds straight to the entry.
TEST(SettingsFuzzCorpus, SeedsRunThroughTheEntries) {
    run_fuzz_seeds(kTargets);
}

TEST(SettingsFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

// Runs the entry over the inputs already stored in the corpus for this target.
TEST(SettingsFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
