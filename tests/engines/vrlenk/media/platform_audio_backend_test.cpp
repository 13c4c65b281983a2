/*
 * Tests PlatformAudioBackend, the adapter that wraps raw PCM in a WAV image for each sound and
 * plays it as a clip on a velkoran audio backend. It keeps a table of playing sounds whose 1-based
 * positions are the handles it returns. Most tests run it over FakeAudioBackend, which records
 * each opened clip, the calls made, the volumes and pans, and lets a test end a voice or refuse to
 * open or play. Ended sounds are dropped by the next play, which shifts later handles down and
 * moves the script wave index with them. The last test plays through the real mixer on SDL's disk
 * driver.
 */
#include "engines/vrlenk/media/platform_audio_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "format_writers/vrlenk_res_writer.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

using velkoran::test::FakeAudioBackend;
using Bytes = std::vector<std::uint8_t>;

// The expected header in EachSoundPlaysFromItsOwnWavImage is written for exactly these eight
// bytes, so changing them means changing that header too.
const Bytes kPcm = {1, 2, 3, 4, 5, 6, 7, 8};

// Plays kPcm with the given volume and pan and returns the handle, or 0 when the adapter refuses.
int Play(PlatformAudioBackend& audio, int volume = 0, int pan = 0) {
    return audio.PlayWave(kPcm.data(), static_cast<std::uint32_t>(kPcm.size()), volume, pan);
}

TEST(PlatformAudioBackend, LevelsAndDecibelsToPlatformVolume) {
    struct Case {
        int volume;
        int level;
        int attenuation;
        int linear;
    };
    // Each row gives a volume and a level, the attenuation EffectiveAttenuation must yield, and
    // the 0..255 volume LinearVolume makes of it. Level 7 leaves the volume as it is, level 12
    // acts like 7 here, and level 0 gives -10000 whatever the volume, while -3 does not. The
    // linear values fit 255·10^(attenuation/2000), rounded and clamped: -1000 gives 255·0.316 ≈
    // 81, and +300 clamps to 255.
    const Case cases[] = {
        {0, 7, 0, 255},        {-1000, 7, -1000, 81},  {0, 6, -1250, 60},    {0, 4, -2500, 14},
        {0, 1, -4375, 2},      {-10000, 7, -10000, 0}, {0, 0, -10000, 0},    {-500, 0, -10000, 0},
        {0, 12, 0, 255},       {-9999, 7, -9999, 0},   {-600, 5, -2362, 17}, {300, 7, 300, 255},
        {-1000, -3, -7187, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("volume " + std::to_string(c.volume) + " level " + std::to_string(c.level));
        EXPECT_EQ(PlatformAudioBackend::EffectiveAttenuation(c.volume, c.level), c.attenuation);
        EXPECT_EQ(PlatformAudioBackend::LinearVolume(c.attenuation), c.linear);

        // A fresh fake and adapter for each row keep the sound at handle 1, so the volume is
        // checked through PlayWave and not only through the static helpers.
        FakeAudioBackend platform;
        PlatformAudioBackend audio(&platform);
        audio.SetLevel(c.level);
        const int handle = Play(audio, c.volume);
        ASSERT_EQ(handle, 1) << "every level takes a slot, level 0 too";
        EXPECT_EQ(platform.volume_of(audio.VoiceOf(handle)), c.linear);
    }
}

TEST(PlatformAudioBackend, PansAreScaledAndClamped) {
    // PanPosition divides by 10000 and clamps to -1..1: 5000 gives 0.5, -2500 gives -0.25, and
    // -20000 clamps to -1.
    const std::pair<int, float> cases[] = {
        {-20000, -1.0f}, {5000, 0.5f}, {0, 0.0f}, {10000, 1.0f}, {-2500, -0.25f}};
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    // One adapter serves every row, so handles run from 1 to 5, and each pan is looked up on that
    // sound's own voice.
    for (const auto& [pan, position] : cases) {
        EXPECT_FLOAT_EQ(PlatformAudioBackend::PanPosition(pan), position);
        const int handle = Play(audio, 0, pan);
        ASSERT_NE(handle, 0);
        EXPECT_FLOAT_EQ(platform.pans.at(audio.VoiceOf(handle)), position) << pan;
    }
}

TEST(PlatformAudioBackend, EachSoundPlaysFromItsOwnWavImage) {
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    ASSERT_EQ(Play(audio), 1);
    ASSERT_EQ(platform.opened.size(), 1u);
    // The platform got one clip, not looped, whose bytes are a 44-byte RIFF/WAVE header followed
    // by the PCM unchanged; MakeWavImage must build the very same image.
    const FakeAudioBackend::Opened& clip = platform.opened[0];
    EXPECT_FALSE(clip.loop);
    const Bytes header = {'R', 'I', 'F', 'F', 44, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                          ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,   0,   0x44, 0xAC,
                          0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  8,    0,   0,   0};
    ASSERT_EQ(header.size(), PlatformAudioBackend::kWavHeaderBytes);
    Bytes expected = header;
    expected.insert(expected.end(), kPcm.begin(), kPcm.end());
    EXPECT_EQ(clip.bytes, expected);
    EXPECT_EQ(PlatformAudioBackend::MakeWavImage(kPcm.data(), 8), expected);
}

// Sounds s1..s3 hold handles 1..3, with s3 as the script wave. Ending s1 makes the next play drop
// it, so s2 and s3 move to 1 and 2, the new s4 takes 3, and the script wave index follows s3 from
// 3 to 2.
TEST(PlatformAudioBackend, HandlesShiftWhenEndedSoundsAreReaped) {
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    EXPECT_EQ(Play(audio), 1);
    EXPECT_EQ(Play(audio), 2);
    EXPECT_EQ(Play(audio), 3);
    const int voice1 = audio.VoiceOf(1);
    const int voice2 = audio.VoiceOf(2);
    const int voice3 = audio.VoiceOf(3);
    audio.SetScriptWave(3);

    platform.end_voice(voice1);
    EXPECT_FALSE(audio.IsPlaying(1));
    EXPECT_EQ(Play(audio), 3) << "s1 reaped, s4 takes the last handle";
    EXPECT_EQ(audio.VoiceOf(1), voice2);
    EXPECT_EQ(audio.VoiceOf(2), voice3);
    EXPECT_EQ(audio.ScriptWave(), 2) << "the script wave follows s3";
    // The dropped clip is either gone from the fake or marked closed.
    EXPECT_TRUE(platform.find(platform.opened[0].clip) == nullptr || platform.opened[0].closed);

    // Playing after the script wave's own sound ends drops it. The table then holds s2, s4 and the
    // new s5, and the index is cleared instead of pointing at another sound.
    platform.end_voice(audio.VoiceOf(2));  // the script wave itself ends
    EXPECT_EQ(Play(audio), 3);
    EXPECT_EQ(audio.ScriptWave(), 0);
    EXPECT_EQ(audio.Count(), 3);

    // Two ended sounds side by side are both reaped in one walk.
    platform.end_voice(audio.VoiceOf(1));
    // Handles 1 and 2 have both ended, so the next play drops both: the script wave at 3 (s5)
    // falls by two to 1, and the new sound lands at 2.
    platform.end_voice(audio.VoiceOf(2));
    audio.SetScriptWave(3);
    EXPECT_EQ(Play(audio), 2);
    EXPECT_EQ(audio.ScriptWave(), 1);
}

TEST(PlatformAudioBackend, StopRemovesASlotAndKeepsTheScriptWaveRight) {
    struct Case {
        std::string name;
        int stop;
        int script_wave;
        int count_after;
        int script_wave_after;
    };
    // A stop below the script wave lowers its index by one, a stop above leaves it alone, and
    // stopping the script wave clears it to 0. Handles 0 and 4 remove nothing, yet stopping 4
    // while it is the script wave still clears the index.
    const Case cases[] = {
        {"the script wave itself", 2, 2, 2, 0}, {"below the script wave", 1, 3, 2, 2},
        {"above the script wave", 3, 1, 2, 1},  {"handle 0", 0, 2, 3, 2},
        {"past the table", 4, 2, 3, 2},         {"past the table, as the script wave", 4, 4, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioBackend platform;
        PlatformAudioBackend audio(&platform);
        for (int i = 0; i < 3; ++i)
            Play(audio);
        audio.SetScriptWave(c.script_wave);
        audio.Stop(c.stop);
        EXPECT_EQ(audio.Count(), c.count_after);
        EXPECT_EQ(audio.ScriptWave(), c.script_wave_after);
        // The platform sees a stop and a close only when a slot was actually removed.
        if (c.count_after == 2) {
            EXPECT_EQ(platform.count("stop"), 2) << "stop, then close (which stops again in the fake)";
            EXPECT_EQ(platform.count("close"), 1);
        }
    }
}

TEST(PlatformAudioBackend, RefusalsLeaveTheTableAlone) {
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    // Size 1, a null pointer, and sizes above kSoundEntryBytes (up to 0xFFFFFFFF) are all turned
    // down before any platform call is made.
    EXPECT_EQ(audio.PlayWave(kPcm.data(), 1, 0, 0), 0) << "size 1";
    EXPECT_EQ(audio.PlayWave(nullptr, 8, 0, 0), 0);
    // Every sound playing keeps its own copy: one larger than any sound of the games is not copied.
    const Bytes large(kSoundEntryBytes + 2, 0);
    EXPECT_EQ(audio.PlayWave(large.data(), kSoundEntryBytes + 2, 0, 0), 0) << "larger than any sound";
    EXPECT_EQ(audio.PlayWave(large.data(), 0xFFFFFFFF, 0, 0), 0) << "the largest size";
    EXPECT_TRUE(platform.calls.empty());
    // kSoundEntryBytes itself is the largest size accepted. StopAll and clearing the call log give
    // the next checks an empty table and a clean record.
    ASSERT_EQ(audio.PlayWave(large.data(), kSoundEntryBytes, 0, 0), 1) << "the largest that plays";
    audio.StopAll();
    platform.calls.clear();

    // A refused open and a refused start both answer 0 and add no slot, and a clip that was opened
    // but not started is closed again.
    platform.refuse_open = true;
    EXPECT_EQ(Play(audio), 0);
    platform.refuse_open = false;
    platform.refuse_play = true;
    EXPECT_EQ(Play(audio), 0);
    EXPECT_TRUE(platform.opened.back().closed) << "a clip that did not start is closed";
    EXPECT_EQ(audio.Count(), 0);
    platform.refuse_play = false;

    // Fills all 45 slots with handles 1..45. The 46th sound is refused until one ends; the next
    // play drops the ended one and takes handle 45.
    for (int i = 0; i < PlatformAudioBackend::kSlotCount; ++i)
        ASSERT_EQ(Play(audio), i + 1);
    EXPECT_EQ(Play(audio), 0) << "the 46th sound";
    EXPECT_EQ(audio.Count(), 45);
    platform.end_voice(audio.VoiceOf(17));
    EXPECT_EQ(Play(audio), 45) << "one ended, so one fits again";

    // With no platform backend, Init fails and every other call does nothing: plays answer 0,
    // IsPlaying is false, and Stop and Shutdown return quietly.
    PlatformAudioBackend silent(nullptr);
    EXPECT_FALSE(silent.Init());
    EXPECT_EQ(Play(silent), 0);
    EXPECT_FALSE(silent.IsPlaying(1));
    silent.Stop(1);
    silent.Shutdown();
}

TEST(PlatformAudioBackend, TheSoundsPlayingAtOnceHoldABoundedNumberOfBytes) {
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    ASSERT_TRUE(audio.Init());
    const Bytes large(kSoundEntryBytes, 0);
    // Three of the largest sounds fit, and a little less than a fourth; a fourth would pass the limit.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(audio.PlayWave(large.data(), kSoundEntryBytes, 0, 0), i + 1);
    // With three of the largest sounds playing, there is room for kSoundEntryBytes - 200 more but
    // not for kSoundEntryBytes, so the byte limit lies between those two totals.
    EXPECT_TRUE(audio.Takes(kSoundEntryBytes - 200));
    EXPECT_FALSE(audio.Takes(kSoundEntryBytes));
    EXPECT_EQ(audio.PlayWave(large.data(), kSoundEntryBytes, 0, 0), 0);
    EXPECT_EQ(audio.Count(), 3);
    EXPECT_EQ(Play(audio), 4) << "a small one still plays";
    // Ending handle 2 frees its bytes. The next large play drops it and takes handle 4, after s1,
    // s3 and the small sound.
    platform.end_voice(audio.VoiceOf(2));
    EXPECT_TRUE(audio.Takes(kSoundEntryBytes)) << "one ended: its bytes are free again";
    EXPECT_EQ(audio.PlayWave(large.data(), kSoundEntryBytes, 0, 0), 4);

    // What no slot would take.
    EXPECT_FALSE(audio.Takes(1));
    EXPECT_FALSE(audio.Takes(kSoundEntryBytes + 1));
    PlatformAudioBackend silent(nullptr);
    EXPECT_FALSE(silent.Takes(8));
    FakeAudioBackend no_device;
    no_device.init_result = false;
    PlatformAudioBackend refused(&no_device);
    EXPECT_FALSE(refused.Init());
    EXPECT_FALSE(refused.Takes(8)) << "no sound device";
}

TEST(PlatformAudioBackend, InitStopAllAndShutdown) {
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    // Init asks the platform for audible output at 22050 Hz with 45 voices, one for each slot.
    ASSERT_TRUE(audio.Init());
    EXPECT_TRUE(platform.last_init_audible);
    EXPECT_EQ(platform.last_init_rate, 22050);
    EXPECT_EQ(platform.last_init_voices, 45);
    for (int i = 0; i < 3; ++i)
        Play(audio);
    audio.SetScriptWave(2);
    EXPECT_TRUE(audio.IsPlaying(3));
    EXPECT_FALSE(audio.IsPlaying(4));
    // StopAll empties the table, clears the script wave and closes every clip opened so far.
    audio.StopAll();
    EXPECT_EQ(audio.Count(), 0);
    EXPECT_EQ(audio.ScriptWave(), 0);
    for (const FakeAudioBackend::Opened& clip : platform.opened)
        EXPECT_TRUE(clip.closed);
    // A sound still playing at Shutdown is dropped, and the platform's shutdown is the last call
    // it sees.
    Play(audio);
    audio.Shutdown();
    EXPECT_EQ(audio.Count(), 0);
    EXPECT_EQ(platform.shutdowns, 1);
    EXPECT_EQ(platform.calls.back(), "shutdown");
}

TEST(PlatformAudioBackend, DestructorClosesEveryClipBeforeFreeingItsImage) {
    FakeAudioBackend platform;
    {
        PlatformAudioBackend audio(&platform);
        for (int i = 0; i < 4; ++i)
            Play(audio);
    }
    // Leaving the scope destroys the adapter without Shutdown: the destructor must have closed all
    // four clips and left the platform running.
    ASSERT_EQ(platform.opened.size(), 4u);
    for (const FakeAudioBackend::Opened& clip : platform.opened)
        EXPECT_TRUE(clip.closed);
    EXPECT_EQ(platform.shutdowns, 0) << "the platform backend is not the adapter's to shut down";
}

// The mixer's own thread reads the WAV images while sounds play. Destroying the adapter without Shutdown
// while long sounds still play must close their clips before the images go; AddressSanitizer reports a
// read of a freed image otherwise. The decoders take in the first part of a clip when they open it, so
// the mixer (on the disk driver, faster than real time) must mix seconds on before they read the images
// again; a clip of the test's own shows how far it has come.
TEST(PlatformAudioBackend, DestroyedWithoutShutdownWhileTheRealMixerPlays) {
    // The guards send SDL's output to a raw file in a temporary folder and are restored when the
    // test ends.
    velkoran::test::TempDir dir("velkoran-vrlenk-audio");
    velkoran::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    velkoran::test::EnvGuard file("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
    velkoran::test::EnvGuard delay("SDL_DISKAUDIODELAY", "1");  // some forty times faster than real time
    velkoran::MixerAudioBackend mixer;
    const Bytes long_tone = velkoran::test::pcm_tone(22050 * 20, 440.0);
    // The marker's image lives outside the adapter's scope because the mixer keeps reading it
    // until the test closes the marker clip.
    const Bytes marker_image =
        PlatformAudioBackend::MakeWavImage(long_tone.data(), static_cast<std::uint32_t>(long_tone.size()));
    velkoran::AudioClip* marker = nullptr;
    int marker_voice = 0;
    {
        PlatformAudioBackend audio(&mixer);
        if (!audio.Init()) GTEST_SKIP() << "SDL's disk audio driver is not available";
        for (int i = 0; i < 8; ++i)
            ASSERT_NE(
                audio.PlayWave(long_tone.data(), static_cast<std::uint32_t>(long_tone.size()), -500 * i, 0),
                0);
        // The marker is opened directly on the mixer, not through the adapter, so it survives the
        // adapter's destruction.
        marker = mixer.open_clip(marker_image.data(), static_cast<std::uint32_t>(marker_image.size()), false,
                                 nullptr, nullptr);
        ASSERT_NE(marker, nullptr);
        marker_voice = mixer.play(marker, 0);
        ASSERT_NE(marker_voice, 0);
    }
    EXPECT_TRUE(velkoran::test::poll_until([&] {
        return !mixer.is_playing(marker_voice) || mixer.position_ms(marker, marker_voice) >= 5000;
    })) << "the mixer went on mixing";
    // The test closes its own clip and shuts the mixer down itself, because the adapter never
    // shuts down its platform.
    mixer.close_clip(marker);
    mixer.shutdown();
}

}  // namespace
}  // namespace vrlenk
