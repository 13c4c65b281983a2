// The fuzz corpus of the second family's video backend: replayed on every run, and (re)made from the
// writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R VrlenkVideoFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fuzz_corpus.h"
#include "support/log_recorder.h"
#include "support/video_player_fuzz_entries.h"
#include "support/vrlenk_log_capture.h"

namespace velkoran::test {
namespace {

const FuzzTarget kVrlenkVideoTargets[] = {
    {"vrlenk_video_fuzz", video_player_seeds, fuzz_vrlenk_video},
};

// The good seeds play with their soundtrack, the hostile ones are refused before a picture is shown, so
// the fuzzer starts from both sides of every check.
TEST(VrlenkVideoFuzzCorpus, SeedsRunThroughTheEntryAndOnlyTheGoodOnesPlay) {
    LogRecorder decoder_log;
    VrlenkLogCapture log;
    for (const auto& [name, bytes] : video_player_seeds()) {
        SCOPED_TRACE(name);
        fuzz_vrlenk_video(bytes.data(), bytes.size());
        const std::optional<bool> plays = video_seed_plays(name);
        if (!plays) continue;
        const std::filesystem::path path = fresh_fuzz_folder("vrlenk_video_seed") / "VIDEO.AVI";
        ASSERT_TRUE(disk::write_all(path, bytes.data(), bytes.size()));
        FakeAudioBackend audio;
        FakeGraphicsBackend graphics;
        vrlenk::FfmpegVideoBackend video(&graphics, &audio, linked_avi_decoder);
        EXPECT_EQ(video.Play(path.string()), *plays);
        EXPECT_EQ(video.Voice() != 0, *plays && name != "raw_silent") << "the soundtrack plays";
    }
}

TEST(VrlenkVideoFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kVrlenkVideoTargets);
}

TEST(VrlenkVideoFuzzCorpus, ReplaysEveryCommittedInput) {
    VrlenkLogCapture log;
    replay_fuzz_corpus(kVrlenkVideoTargets);
}

}  // namespace
}  // namespace velkoran::test
