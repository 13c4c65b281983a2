// The fuzz corpus of the first family's video player: replayed on every run, and (re)made from the
// writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R TamrelVideoFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fuzz_corpus.h"
#include "support/log_recorder.h"
#include "support/video_player_fuzz_entries.h"

namespace velkoran::test {
namespace {

const FuzzTarget kTamrelVideoTargets[] = {
    {"tamrel_video_fuzz", video_player_seeds, fuzz_tamrel_video},
};

// The seeds play as a game's would: the good files start and show pictures, the hostile ones are refused
// at the start, before any picture is decoded, so the fuzzer starts from both sides of every check.
TEST(TamrelVideoFuzzCorpus, SeedsRunThroughTheEntryAndOnlyTheGoodOnesPlay) {
    LogRecorder log;
    for (const auto& [name, bytes] : video_player_seeds()) {
        SCOPED_TRACE(name);
        fuzz_tamrel_video(bytes.data(), bytes.size());
        const std::optional<bool> plays = video_seed_plays(name);
        if (!plays) continue;
        TamrelVideoRig rig(bytes.data(), bytes.size(), FullscreenMode::Windowed);
        EXPECT_EQ(rig.start(), *plays);
        EXPECT_EQ(rig.player.tick() && rig.player.frame_ready(), *plays);
    }
}

TEST(TamrelVideoFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTamrelVideoTargets);
}

TEST(TamrelVideoFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTamrelVideoTargets);
}

}  // namespace
}  // namespace velkoran::test
