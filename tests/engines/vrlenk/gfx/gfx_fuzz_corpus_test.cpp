// The fuzz corpus of the run-length sprite drawing: replayed on every run, and (re)made from the writer
// on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R GfxFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_writers/rle_sprite_writer.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_gfx_fuzz_entries.h"

namespace velkoran::test {
namespace {

// The first three seeds are random indexed and direct pictures in square, tall and long-row
// shapes; the rest are raw sprites whose header and rows do not agree.
FuzzSeeds rle_sprite_seeds() {
    FuzzSeeds seeds;
    seeds["indexed_20x14"] = write_indexed_rle_sprite(random_rle_picture(20, 14, 1, 256));
    seeds["direct_9x30"] = write_direct_rle_sprite(random_rle_picture(9, 30, 2, 65536));
    seeds["long_runs_300x2"] = write_indexed_rle_sprite(random_rle_picture(300, 2, 3, 256));
    seeds["one_pixel"] = write_indexed_rle_sprite(RlePicture{1, 1, {7}});
    // Row sizes 6 and 3 need 9 bytes of rows, but only 3 data bytes follow.
    seeds["run_past_data"] =
        write_raw_rle_sprite(8, 2, std::vector<std::uint16_t>{6, 3}, std::vector<std::uint8_t>{4, 1, 2});
    // Each of the three rows claims 0xFFFF bytes against six data bytes.
    seeds["huge_row_sizes"] = write_raw_rle_sprite(200, 3, std::vector<std::uint16_t>{0xFFFF, 0xFFFF, 0xFFFF},
                                                   std::vector<std::uint8_t>{0x7F, 1, 2, 0xFF, 0xFF, 0x7F});
    // A height of 9 with only two row sizes and no data.
    seeds["short_row_table"] = write_raw_rle_sprite(5, 9, std::vector<std::uint16_t>{2, 2}, {});
    return seeds;
}

// Each target ties a corpus name to its seed maker and to the entry point that receives raw bytes.
const FuzzTarget kTargets[] = {
    {"rle_sprite_fuzz", rle_sprite_seeds, fuzz_rle_sprite},
};

// Every seed is fed to its entry; SCOPED_TRACE names the target and seed in any failure.
TEST(GfxFuzzCorpus, SeedsRunThroughTheEntry) {
    for (const FuzzTarget& target : kTargets) {
        for (const auto& [name, bytes] : target.seeds()) {
            SCOPED_TRACE(std::string(target.name) + "/" + name);
            target.entry(bytes.data(), bytes.size());
        }
    }
}

TEST(GfxFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(GfxFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
