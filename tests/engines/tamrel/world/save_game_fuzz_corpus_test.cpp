// The fuzz corpus of saved games: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SaveGameFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fuzz_corpus.h"
#include "support/save_game_fuzz_entry.h"

namespace velkoran::test {
namespace {

// The layout's byte, then the file.
std::vector<std::uint8_t> seed(std::size_t layout, const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> bytes(file.size() + 1, static_cast<std::uint8_t>(layout));
    std::copy(file.begin(), file.end(), bytes.begin() + 1);
    return bytes;
}

// Under each layout: nothing but the layout's byte, and the demo game saved in its room (the hero, the
// toolbar, two levels with sprites, a hotspot, animations, a dialog and portals, and script globals).
FuzzSeeds save_game_seeds() {
    FuzzSeeds seeds;
    for (std::size_t layout = 0; layout < kSaveFuzzLayouts.size(); ++layout) {
        const std::string suffix = std::string("_") + kSaveFuzzLayouts[layout].name;
        seeds["empty" + suffix] = seed(layout, {});
        SaveFuzzWorld world(kSaveFuzzLayouts[layout]);
        seeds["demo_room" + suffix] = seed(layout, world.game.save());
    }
    return seeds;
}

const FuzzTarget kTargets[] = {{"save_game_fuzz", save_game_seeds, fuzz_save_game}};

TEST(SaveGameFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(SaveGameFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(SaveGameFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
