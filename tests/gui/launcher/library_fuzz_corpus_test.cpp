// The fuzz corpus of "velkoran.ini": replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R LibraryFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "support/fuzz_corpus.h"
#include "support/library_fuzz_entry.h"
#include "support/library_ini.h"

namespace velkoran::test {
namespace {

// Copies each char of the text as one byte, so UTF-8 text becomes its raw byte sequence.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Builds the named seeds: default settings with an empty library, five games with every setting
// changed, and damaged rows with text appended by hand.
FuzzSeeds library_seeds() {
    FuzzSeeds seeds;
    seeds["defaults"] = bytes_of(library_ini_text(AppSettings{}, GameLibrary{}));

    AppSettings settings;
    settings.fullscreen = true;
    settings.upscale = 4;
    settings.ui_theme = 1;
    settings.download_covers = false;
    settings.library_sort = "title";
    settings.last_browse_dir = "/home/игрок/Игры";
    // Mixes two engines, Cyrillic and accented titles, a Windows path, an empty stamp and an
    // impossible date and time, so the seed reaches each branch of the row reader.
    GameLibrary library = make_library({
        {"tamrel_engine", "brenko3", "Бренько 3: Северный рейс", "/games/b3", "2024-03-15T09:05:00"},
        {"gorvath_engine", "vorlenk1", "Ворленк", "/games/v1", "2023-12-31T08:00:00"},
        {"tamrel_engine", "orvastel", "Ёлочный РЕЙС", "/games/ov", ""},
        {"tamrel_engine", "custom", "12 месяцев", "/games/12", "2024-02-31T25:61:00"},
        {"tamrel_engine", "eclair", "Éclair", "C:\\Games\\Eclair", ""},
    });
    // Marks the first game as last played, so the written text carries that field too.
    library.last_played_id = library.entries.front().id;
    seeds["five_games"] = bytes_of(library_ini_text(settings, library));

    // What a hand edit leaves: broken UTF-8, absurd stamps, a repeated section, values nobody wrote.
    GameLibrary odd = make_library({
        {"tamrel_engine", "broken", "\xD0\x91\xFF\xC0 \xE2\x82", "/no/such/folder",
         "99999999999999999999-01-01T00:00"},
        {"x", "", "", "/p", "-2147483648-03-15T10:00"},
        {"x", "brenko4", "Огни", "/b4", "2024-03-15T2147483647:2147483647"},
    });
    std::string text = library_ini_text(settings, odd);
    // Appended after the writer's output, so the reader meets the last game's section a second
    // time and the settings section again after the games.
    text += "[game:" + odd.entries.back().id +
            "]\ntitle = Второй раз\n[velkoran]\nupscale = bogus\nui_theme = 7\n";
    seeds["hand_edited"] = bytes_of(text);
    return seeds;
}

// Pairs the target's name with its seed builder and its entry point. Both write_fuzz_seeds and
// replay_fuzz_corpus take this table.
const FuzzTarget kTargets[] = {
    {"library_fuzz", library_seeds, fuzz_library_ini},
};

TEST(LibraryFuzzCorpus, SeedsRunThroughTheEntry) {
    for (const auto& [name, bytes] : library_seeds()) {
        SCOPED_TRACE(name);
        // Feeds each seed to the entry the fuzzer calls. SCOPED_TRACE names the seed in any
        // failure.
        fuzz_library_ini(bytes.data(), bytes.size());
    }
    // The seeds read back as libraries, so the fuzzer starts from inputs that reach the rows.
    const FuzzSeeds seeds = library_seeds();
    // Reading the five-game seed from an in-memory file system must give five entries. This shows
    // the writer's text parses as a library rather than stopping early.
    MemoryFileSystem fs;
    const std::vector<std::uint8_t>& five = seeds.at("five_games");
    fs.write_all("/v.ini", five.data(), five.size());
    GameLibrary library;
    library.load(fs, "/v.ini");
    EXPECT_EQ(library.entries.size(), 5u);
}

TEST(LibraryFuzzCorpus, WriteSeeds) {
    // The header comment shows the environment variable that points this at the corpus directory.
    write_fuzz_seeds(kTargets);
}

TEST(LibraryFuzzCorpus, ReplaysEveryCommittedInput) {
    // Runs every stored input of each target in the table through its entry.
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
