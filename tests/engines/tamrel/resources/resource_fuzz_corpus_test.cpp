// The fuzz corpora of the block archive index, block archives read together, scene mask and options file
// readers: replayed on every run, and (re)made from the writers on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R ResourceFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format_writers/rss_archive_writer.h"
#include "format_writers/tiff_writer.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "support/fuzz_corpus.h"
#include "support/options_file_writer.h"
#include "support/resource_fuzz_entries.h"

namespace velkoran::test {
namespace {

namespace fs = std::filesystem;
using Seeds = FuzzSeeds;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

Seeds rss_seeds() {
    Seeds seeds;
    seeds["empty_index"] = bytes_of(rss_archive_bytes({}));
    seeds["three_records"] = bytes_of(rss_archive_bytes({{"Sound\\intro.wav", "RIFF0000WAVE"},
                                                         {"Masks\\room.tif", "II*\x08"},
                                                         {"anim\\HERO.mult", "0123456789"}}));
    seeds["long_name_and_empty_blob"] =
        bytes_of(rss_archive_bytes({{std::string(80, 'n'), "abc", 4}, {"empty", "", 4}, {"z", "last", 4}}));
    seeds["foreign_block"] = bytes_of(rss_archive_bytes({{"a", "x", 2}, {"b", "y", 7}}));
    return seeds;
}

// Archives read together: one game's blocks, a block taken over by a later archive, one cut short
// (its records then point past its end) and one that cannot be parsed after a good one.
Seeds rss_archives_seeds() {
    Seeds seeds;
    const std::string block0 =
        rss_archive_bytes({{"Scenes\\room.tif", "II*\x08", 0}, {"Sound\\a.wav", "RIFF", 0}});
    const std::string block1 =
        rss_archive_bytes({{"anim\\hero.mult", "0123456789", 1}, {"sound/A.WAV", "riff", 1}});
    const std::string block2 = rss_archive_bytes({{"Music\\theme.ogg", "OggS", 2}});
    seeds["three_blocks"] = join_fuzz_files({block0, block1, block2});
    seeds["second_takes_block_0"] =
        join_fuzz_files({block0, rss_archive_bytes({{"Scenes\\room.tif", "MM", 0}})});
    seeds["cut_short"] = join_fuzz_files({block0, block1.substr(0, block1.size() - 4)});
    seeds["unparsed_after_good"] = join_fuzz_files({block0, "\xff\xff\xff\x7f"});
    seeds["empty_archive_then_one"] = join_fuzz_files({rss_archive_bytes({}), block2});
    return seeds;
}

// Masks are mostly white (not walkable) with a few walkable spots, so the ray search runs.
std::vector<std::uint8_t> sparse_values(std::uint32_t width, std::uint32_t height, std::uint32_t samples) {
    std::vector<std::uint8_t> values(std::size_t{width} * height * samples, 255);
    for (std::size_t i = 0; i < values.size(); i += 37)
        values[i] = static_cast<std::uint8_t>(i * 13);
    return values;
}

Seeds mask_seeds() {
    Seeds seeds;
    seeds["grey_24x16"] = make_gray_tiff(24, 16, sparse_values(24, 16, 1));
    seeds["rgb_9x7"] = make_rgb_tiff(9, 7, sparse_values(9, 7, 3));
    seeds["grey_alpha_6x5"] = make_gray_alpha_tiff(6, 5, sparse_values(6, 5, 2));
    seeds["all_white_12x12"] = make_gray_tiff(12, 12, std::vector<std::uint8_t>(144, 255));
    TiffSpec packed;
    packed.width = 20;
    packed.height = 6;
    packed.compression = 32773;  // PackBits
    packed.rows_per_strip = 3;
    packed.pixels = sparse_values(20, 6, 1);
    seeds["grey_packbits_20x6"] = write_tiff(packed);
    TiffSpec sixteen;
    sixteen.width = 4;
    sixteen.height = 3;
    sixteen.samples_per_pixel = 3;
    sixteen.bits_per_sample = 16;
    sixteen.pixels = sparse_values(4, 3, 6);
    seeds["rgb16_4x3"] = write_tiff(sixteen);
    return seeds;
}

// The file as the game writes it, its accepted variants (one byte short, longer, a subtitles byte other
// than 0 and 1) and files too short to keep.
Seeds options_seeds() {
    Seeds seeds;
    seeds["defaults"] = options_file_bytes({});
    OptionsFileSpec custom{200, 0, 77, 50, 150, 0};
    seeds["custom"] = options_file_bytes(custom);
    custom.length = 20;
    seeds["without_subtitles_byte"] = options_file_bytes(custom);
    custom.length = 30;
    custom.subtitles = 7;
    seeds["long_with_subtitles_7"] = options_file_bytes(custom);
    custom.length = 19;
    seeds["truncated"] = options_file_bytes(custom);
    seeds["empty"] = {};
    return seeds;
}

const FuzzTarget kResourceTargets[] = {
    {"rss_index_fuzz", rss_seeds, fuzz_rss_index},
    {"rss_archives_fuzz", rss_archives_seeds, fuzz_rss_archives},
    {"mask_fuzz", mask_seeds, fuzz_mask},
    {"options_fuzz", options_seeds, fuzz_options_file},
};

TEST(ResourceFuzzCorpus, SeedsRunThroughTheEntries) {
    run_fuzz_seeds(kResourceTargets);
    // The seeds parse for real, so the fuzzers start from inputs that reach deep code.
    for (const auto& [name, bytes] : rss_seeds()) {
        MemoryReadStream stream(bytes);
        std::uint32_t count = 0;
        std::int32_t block = 0;
        EXPECT_TRUE(tamrel::read_rss_index(stream, count, block)) << name;
    }
    for (const auto& [name, bytes] : mask_seeds())
        EXPECT_TRUE(tamrel::decode_mask_tiff(bytes.data(), bytes.size())) << name;
}

TEST(ResourceFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kResourceTargets);
}

TEST(ResourceFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kResourceTargets);
}

}  // namespace
}  // namespace velkoran::test
