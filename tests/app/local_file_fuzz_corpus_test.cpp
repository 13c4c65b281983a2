// The fuzz corpus of "velkoran.local": replayed on every run, and (re)made on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R LocalFileFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include "support/fuzz_corpus.h"
#include "support/fuzz_input.h"
#include "support/local_file_fuzz_entry.h"

namespace velkoran::test {
namespace {

// Each seed is keyed by a name: one is the sample file text, and the others mix CRLF endings and
// tabs, put a bare path before the key, leave a value empty, hold only comments with no final
// newline, or use other keys, including the key in upper case.
FuzzSeeds local_file_seeds() {
    FuzzSeeds seeds;
    seeds["example"] = fuzz_bytes(
        "# Copy to velkoran.local (not committed) to start a game without --game-dir while developing.\n"
        "game_dir = /path/to/game\n");
    seeds["bare_path_then_key"] = fuzz_bytes("/games/a\r\ngame_dir\t=\t/games/b c\r\n/games/../x/./y");
    seeds["empty_value"] = fuzz_bytes("game_dir=\n");
    seeds["comments_only"] = fuzz_bytes("  # a\n\n#b");
    seeds["other_keys"] = fuzz_bytes("renderer=software\nGAME_DIR=/x\n/a=b\n");
    return seeds;
}

// All three tests share this one target, so a seed added above is seen by each of them.
const FuzzTarget kLocalFileTargets[] = {{"local_file_fuzz", local_file_seeds, fuzz_local_file}};

TEST(LocalFileFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kLocalFileTargets);
}

TEST(LocalFileFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kLocalFileTargets);
}

TEST(LocalFileFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kLocalFileTargets);
}

}  // namespace
}  // namespace velkoran::test
