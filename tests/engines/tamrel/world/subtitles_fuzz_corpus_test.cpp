// The fuzz corpus of the subtitles file: replayed on every run, and (re)made from the writer on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SubtitlesFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/world/subtitle_table.h"
#include "format_writers/subtitles_writer.h"
#include "support/fuzz_corpus.h"
#include "support/subtitles_fuzz_entry.h"

namespace velkoran::test {
namespace {

using Record = SubtitlesFileSpec::Record;

FuzzSeeds subtitles_seeds() {
    FuzzSeeds seeds;
    seeds["empty"] = subtitles_file_bytes({});

    SubtitlesFileSpec game;
    game.records = {Record("Speech1.WAV", u"Первый субтитр"),
                    Record("speech2.wav", u"Second\nline"),
                    Record("a_", u"under"),
                    Record("aZ", u"zed"),
                    Record("", u"empty key"),
                    Record("shared", u"", 0)};
    seeds["six_records"] = subtitles_file_bytes(game);

    SubtitlesFileSpec edges;
    edges.records = {Record(std::string(128, 'k'), u"full key"), Record("past", u"", 4000),
                     Record("last", u"no final zero")};
    edges.last_text_ended = false;
    edges.area_tail = {0x41};
    seeds["key_without_zero_and_odd_area"] = subtitles_file_bytes(edges);

    SubtitlesFileSpec lying = game;
    lying.count = 9;
    seeds["count_past_the_records"] = subtitles_file_bytes(lying);
    lying.count = 2;
    seeds["count_below_the_records"] = subtitles_file_bytes(lying);
    return seeds;
}

const FuzzTarget kSubtitlesTargets[] = {{"tamrel_subtitles_fuzz", subtitles_seeds, fuzz_subtitles}};

TEST(SubtitlesFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kSubtitlesTargets);
    // The seeds that hold their records parse, so the fuzzer starts from inputs that reach the lookups.
    for (const auto& [name, bytes] : subtitles_seeds()) {
        if (name == "count_past_the_records") continue;
        EXPECT_TRUE(tamrel::parse_subtitles(bytes).has_value()) << name;
    }
}

TEST(SubtitlesFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kSubtitlesTargets);
}

TEST(SubtitlesFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kSubtitlesTargets);
}

}  // namespace
}  // namespace velkoran::test
