/*
 * Drives MusicController against the SoundManager singleton, wired in SetUp to a fake audio
 * backend and a loader that builds a short WAV for any name but "Empty". The controller advances
 * one step at a time with step, or by elapsed milliseconds with tick. Each step moves a fade by
 * one volume unit, so a track change takes one step to turn, one per unit to fade out, one to
 * switch voices, one per unit to fade in and one to settle. The tests check those counts,
 * case-insensitive names, volume changes, and the saved block of the next track.
 */
#include "engines/tamrel/media/music_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/save_format_error.h"
#include "format_writers/wav_writer.h"
#include "support/fake_audio_backend.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;

class MusicControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sounds_.set_backend(&backend_);
        sounds_.set_loader([](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            // No data is returned for "Empty", the name a reset starts from, so that name gets no
            // voice in the backend.
            if (name == "Empty") return std::nullopt;
            const std::vector<std::int16_t> samples(64, 100);
            return velkoran::test::write_wav(samples, {});
        });
        // The reset starts each test on "Empty" at volume 0, which is why play_steady needs no
        // fade-out steps.
        music_.reset(128);
    }
    // The singleton keeps its backend and loader across tests, so both are cleared after all
    // sounds stop.
    void TearDown() override {
        sounds_.stop_all();
        sounds_.set_backend(nullptr);
        sounds_.set_loader(nullptr);
    }

    // Volume of the track's voice in the backend, -1 when it has none.
    int track_volume(std::string_view name) const {
        const int slot = sounds_.find_slot(name);
        return slot < 0 ? -1 : backend_.volume_of(sounds_.slot(slot).voice);
    }
    // Runs count steps with one music volume, the full 128 unless a test passes another.
    void steps(int count, int music_volume = 128) {
        for (int i = 0; i < count; ++i)
            music_.step(sounds_, music_volume);
    }
    // Brings `name` in and up to the full volume of 128.
    void play_steady(const std::string& name) {
        music_.set_next_track(name);
        steps(1 + 1 + 128 + 1);  // turn, switch from "Empty", fade in, settle
        ASSERT_EQ(music_.state(), MusicController::kSteady);
        ASSERT_EQ(music_.current(), name);
        ASSERT_EQ(music_.volume(), 128);
    }

    SoundManager& sounds_ = SoundManager::instance();
    velkoran::test::FakeAudioBackend backend_;
    MusicController music_;
};

TEST_F(MusicControllerTest, FadesTheOldTrackOutAndTheNewOneInStepByStep) {
    play_steady("music\\one.ogg");
    EXPECT_TRUE(sounds_.is_playing("music\\one.ogg"));
    EXPECT_EQ(track_volume("music\\one.ogg"), 128);
    EXPECT_TRUE(sounds_.slot(sounds_.find_slot("music\\one.ogg")).loop);

    // Names match without regard to case, so asking for the playing track in other case starts no
    // fade.
    music_.set_next_track("Music\\ONE.ogg");
    steps(5);
    EXPECT_EQ(music_.state(), MusicController::kSteady) << "the same track in other case changes nothing";

    music_.set_next_track("music\\two.ogg");
    // The first step only turns the state to fading out; the volume stays 128 until the next step.
    steps(1);
    EXPECT_EQ(music_.state(), MusicController::kFadingOut);
    // Each of these 128 steps takes one unit off both the controller volume and the old track's
    // voice, reaching 0 after 129 steps in all.
    for (int expected = 127; expected >= 0; --expected) {
        steps(1);
        ASSERT_EQ(music_.volume(), expected);
        ASSERT_EQ(track_volume("music\\one.ogg"), expected);
    }
    EXPECT_FALSE(sounds_.is_playing("music\\two.ogg")) << "129 steps: not yet";
    steps(1);
    EXPECT_FALSE(sounds_.is_playing("music\\one.ogg"));
    EXPECT_TRUE(sounds_.is_playing("music\\two.ogg")) << "the new track starts at the 130th step";
    EXPECT_EQ(track_volume("music\\two.ogg"), 0);
    EXPECT_EQ(music_.state(), MusicController::kFadingIn);
    steps(1);
    EXPECT_EQ(track_volume("music\\two.ogg"), 1);
    // After 128 fade-in steps the volume is full, yet the state becomes steady only on the
    // following step.
    steps(127);
    EXPECT_EQ(music_.volume(), 128);
    EXPECT_EQ(music_.state(), MusicController::kFadingIn);
    steps(1);
    EXPECT_EQ(music_.state(), MusicController::kSteady);
}

TEST_F(MusicControllerTest, TicksPayOneStepPerThreeMillisecondsUpToAQuarterSecond) {
    play_steady("a.ogg");
    music_.set_next_track("b.ogg");
    // Two ms are below the 3 ms a step costs, so they wait in the accumulator. The third ms pays
    // for the turn step and empties it.
    music_.tick(sounds_, 128, 2);
    EXPECT_EQ(music_.state(), MusicController::kSteady) << "2 ms run no step";
    EXPECT_EQ(music_.accumulator(), 2);
    music_.tick(sounds_, 128, 1);
    EXPECT_EQ(music_.state(), MusicController::kFadingOut);
    EXPECT_EQ(music_.accumulator(), 0);
    music_.tick(sounds_, 128, 1000);  // credits 250 ms: 83 steps, 1 ms left
    EXPECT_EQ(music_.volume(), 128 - 83);
    EXPECT_EQ(music_.accumulator(), 1);
    // From the request: 130 steps, 390 ms.
    music_.tick(sounds_, 128, 390 - 3 - 250 - 1);
    // The last tick brings the accumulator to 1 + 136 = 137 ms, 45 steps with 2 ms left. So 1 + 83
    // + 45 = 129 steps have run, and the switch waits for one more ms.
    EXPECT_FALSE(sounds_.is_playing("b.ogg"));
    music_.tick(sounds_, 128, 1);
    EXPECT_TRUE(sounds_.is_playing("b.ogg"));
}

TEST_F(MusicControllerTest, MusicVolumeChangesApplyWhenSteadyOnly) {
    play_steady("a.ogg");
    // While steady, a new music volume takes effect in a single step, on the controller and the
    // voice alike.
    steps(1, 60);
    EXPECT_EQ(music_.volume(), 60);
    EXPECT_EQ(music_.target(), 60);
    EXPECT_EQ(track_volume("a.ogg"), 60);

    music_.set_next_track("b.ogg");
    steps(1 + 60 + 1, 60);  // out, down to 0, switch
    ASSERT_EQ(music_.state(), MusicController::kFadingIn);
    // During a fade-in the target stays at 60, so volume 200 applies only once steady again: 30 +
    // 30 steps reach 60 and one more settles.
    steps(30, 200);
    EXPECT_EQ(music_.volume(), 30) << "the fade-in keeps its target";
    steps(31, 200);
    EXPECT_EQ(music_.state(), MusicController::kSteady);
    EXPECT_EQ(music_.volume(), 60);
    steps(1, 200);
    // The steady volume of 200 reaches the voice as it is, above the 128 of a full fade.
    EXPECT_EQ(track_volume("b.ogg"), 200);
}

TEST_F(MusicControllerTest, TheOldTrackAskedForAgainFadesBackInWithoutRestarting) {
    play_steady("a.ogg");
    const int voice = sounds_.slot(sounds_.find_slot("a.ogg")).voice;
    music_.set_next_track("b.ogg");
    // Twenty steps into the fade-out the volume is 108. The fade keeps going down from there, 108
    // more steps to 0.
    steps(1 + 20);
    music_.set_next_track("A.OGG");
    steps(108);
    EXPECT_EQ(music_.volume(), 0);
    // The switch finds the asked-for track on the old voice, so it fades back in on that voice and
    // "b.ogg" never starts.
    steps(1);
    EXPECT_EQ(music_.state(), MusicController::kFadingIn);
    EXPECT_EQ(sounds_.slot(sounds_.find_slot("a.ogg")).voice, voice);
    EXPECT_FALSE(sounds_.is_playing("b.ogg"));
    music_.set_next_track("c.ogg");
    steps(1);
    EXPECT_EQ(music_.state(), MusicController::kFadingOut) << "a change during the fade-in turns it round";
}

TEST_F(MusicControllerTest, SavedBlockHoldsTheTrackAboutToPlay) {
    play_steady("music\\a.ogg");
    MemoryWriteStream steady;
    ASSERT_TRUE(music_.save(steady));
    // The block is a little-endian 32-bit length followed by the name; 12 counts the 11 characters
    // of the name plus the closing zero.
    const std::vector<std::uint8_t> expected = {12,  0,    0,   0,   'm', 'u', 's', 'i',
                                                'c', '\\', 'a', '.', 'o', 'g', 'g', 0};
    EXPECT_EQ(steady.bytes, expected);

    // Once a fade is under way, the block holds the requested track, not the one still sounding.
    music_.set_next_track("b");
    steps(1);
    MemoryWriteStream fading;
    ASSERT_TRUE(music_.save(fading));
    EXPECT_EQ(fading.bytes, (std::vector<std::uint8_t>{2, 0, 0, 0, 'b', 0}));
    MemoryWriteStream broken;
    // A stream that fails to write makes save return false.
    broken.fail = true;
    EXPECT_FALSE(music_.save(broken));

    // Loading after a reset fades from "Empty" to the saved track.
    MusicController loaded;
    loaded.reset(128);
    MemoryReadStream in(steady.bytes);
    loaded.load(in);
    EXPECT_EQ(loaded.next(), "music\\a.ogg");
    EXPECT_EQ(loaded.current(), "Empty");
    // Two steps, the turn and the switch, start the saved track, since a freshly reset controller
    // has no volume to fade down.
    loaded.step(sounds_, 128);
    loaded.step(sounds_, 128);
    EXPECT_TRUE(sounds_.is_playing("music\\a.ogg"));
    EXPECT_EQ(loaded.state(), MusicController::kFadingIn);
}

TEST_F(MusicControllerTest, LoadKeepsShortNamesAndRefusesBadLengths) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> block;
        std::string next;
    };
    const Case good[] = {
        {"empty name", {0, 0, 0, 0}, ""},
        {"stream ends early", {9, 0, 0, 0, 'a', 'b'}, "ab"},
        {"inner zero cuts the name", {5, 0, 0, 0, 'a', 0, 'c', 'd', 0}, "a"},
        {"longest allowed", {0x00, 0x10, 0, 0, 'x'}, "x"},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.what);
        MusicController music;
        MemoryReadStream in(c.block);
        music.load(in);
        EXPECT_EQ(music.next(), c.next);
    }
    // Refused blocks: lengths over 4096 such as 0xFFFFFFFF, 0x1001, 0x7F000000 and 0x800000, a
    // length field of only two bytes, and an empty stream.
    const std::vector<std::uint8_t> bad[] = {
        {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x10, 0, 0}, {0, 0, 0, 0x7F}, {0, 0, 0x80, 0x00}, {4, 0}, {},
    };
    for (const auto& block : bad) {
        MusicController music;
        music.set_next_track("kept");
        MemoryReadStream in(block);
        // A refused block throws SaveFormatError and leaves the previously set next track in
        // place.
        EXPECT_THROW(music.load(in), SaveFormatError);
        EXPECT_EQ(music.next(), "kept");
    }
}

}  // namespace
}  // namespace tamrel
