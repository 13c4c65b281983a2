/*
 * Tests SoundService, which plays group sounds loaded from a SoundArchive, script waves read as a
 * span of a resource file, raw memory and scene ambient sounds through a PlatformAudioBackend. The
 * fixture keeps a game folder in memory, with SOUNDS.RES and two resource files, behind a
 * CountingFileSystem that counts opens and reads. Sounds play onto a FakeAudioBackend, so each
 * check can compare the PCM a clip received. Other tests cover the VORLENK_SOUND_LOG setting,
 * PlayAmbient's random choice of slot, and one script wave played through the real mixer and
 * measured in SDL's disk output.
 */
#include "engines/vrlenk/media/sound_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/media/platform_audio_backend.h"
#include "format_writers/audio_signals.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_sounds_res_writer.h"
#include "support/counting_file_system.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

namespace fs = std::filesystem;
using velkoran::test::CountingFileSystem;
using velkoran::test::FakeAudioBackend;
using velkoran::test::MemoryFileSystem;
using velkoran::test::sounds_entry;
using Bytes = std::vector<std::uint8_t>;

// The PCM a clip of the fake backend was opened with (its WAV image without the header).
Bytes PcmOf(const FakeAudioBackend::Opened& clip) {
    // Skips the kWavHeaderBytes header the adapter puts in front of every image, leaving the PCM
    // that was passed in.
    return Bytes(clip.bytes.begin() + PlatformAudioBackend::kWavHeaderBytes, clip.bytes.end());
}

class SoundServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::map<int, velkoran::test::SoundsResEntry> entries;
        // Entries 0 to 3 become groups 0 to 3: entry 0 is a real tone, and the others are short
        // byte runs that are easy to recognise.
        entries[0] = sounds_entry(velkoran::test::pcm_tone(100, 300));
        entries[1] = sounds_entry(Bytes{1, 2, 3});
        entries[2] = sounds_entry(Bytes{4, 5});  // two bytes: empty
        entries[3] = sounds_entry(Bytes{6, 7, 8, 9});
        memory.files["/game/SOUNDS.RES"] = velkoran::test::write_sounds_res(entries);
        // A.RES holds byte i at position i (wrapping past 255), so any span read from it shows
        // where in the file it came from.
        res_a = Bytes(300);
        for (std::size_t i = 0; i < res_a.size(); ++i)
            res_a[i] = static_cast<std::uint8_t>(i);
        memory.files["/game/A.RES"] = res_a;
        memory.files["/game/B.RES"] = Bytes(50, 0x11);
        ASSERT_TRUE(archive.Open("/game/SOUNDS.RES"));
    }

    // Members are built in declaration order, and each one after memory refers to those above it:
    // files wraps memory, archive and service read through files, and service plays through audio,
    // which plays onto platform.
    MemoryFileSystem memory;
    CountingFileSystem files{memory};
    SoundArchive archive{files};
    FakeAudioBackend platform;
    PlatformAudioBackend audio{&platform};
    SoundService service{&audio, &archive, files};
    Bytes res_a;
};

TEST_F(SoundServiceTest, GroupsComeFromTheFirstFourEntries) {
    EXPECT_EQ(service.Level(), 5);
    service.LoadGroups();
    EXPECT_EQ(service.Groups()[0], velkoran::test::pcm_tone(100, 300));
    EXPECT_EQ(service.Groups()[1], (Bytes{1, 2, 3}));
    EXPECT_TRUE(service.Groups()[2].empty());
    // The empty group 2, group 4 past the four groups, and -1 all play nothing.
    for (const int group : {2, 4, -1})
        service.PlayGroup(group);
    EXPECT_TRUE(platform.opened.empty());
    service.PlayGroup(3);
    ASSERT_EQ(platform.opened.size(), 1u);
    EXPECT_EQ(PcmOf(platform.opened[0]), (Bytes{6, 7, 8, 9}));
    EXPECT_EQ(platform.volume_of(audio.VoiceOf(1)), 255) << "volume 0 at the adapter's level";

    // Without an archive, LoadGroups leaves every group empty instead of failing.
    SoundService without_archive(&audio, nullptr, files);
    without_archive.LoadGroups();
    for (const Bytes& group : without_archive.Groups())
        EXPECT_TRUE(group.empty());
    // SetLevel on the service also sets the adapter's level.
    service.SetLevel(2);
    EXPECT_EQ(audio.Level(), 2);
    EXPECT_EQ(service.Level(), 2);
}

TEST_F(SoundServiceTest, ScriptWavesReuseTheOpenFile) {
    // PlayScriptWave plays size bytes starting at offset in the file and makes the new handle the
    // script wave: offset 10 and size 20 give bytes 10..29.
    EXPECT_EQ(service.PlayScriptWave("/game/A.RES", 10, 20), 1);
    EXPECT_EQ(audio.ScriptWave(), 1);
    // Offset 200 with size 100 ends exactly at the end of the 300-byte file, and the file already
    // open from the first call is read again.
    EXPECT_EQ(service.PlayScriptWave("/game/A.RES", 200, 100), 2);
    EXPECT_EQ(audio.ScriptWave(), 2);
    EXPECT_EQ(files.opens_of("/game/A.RES"), 1) << "opened once for both";
    ASSERT_EQ(platform.opened.size(), 2u);
    EXPECT_EQ(PcmOf(platform.opened[0]), Bytes(res_a.begin() + 10, res_a.begin() + 30));
    EXPECT_EQ(PcmOf(platform.opened[1]), Bytes(res_a.begin() + 200, res_a.end()));

    // Reading B.RES in between means A.RES is opened a second time: the reuse covers only the file
    // read last.
    EXPECT_EQ(service.PlayScriptWave("/game/B.RES", 0, 50), 3);
    EXPECT_EQ(service.PlayScriptWave("/game/A.RES", 0, 2), 4);
    EXPECT_EQ(files.opens_of("/game/A.RES"), 2) << "another file came between";
}

// Every failure answers 0 and clears the script wave, so a script waiting for it does not wait.
TEST_F(SoundServiceTest, FailuresClearTheScriptWave) {
    struct Case {
        std::string name;
        fs::path path;
        std::uint32_t offset;
        std::uint32_t size;
    };
    // Each case fails for its own reason. 290+11 passes the 300-byte end by one. 0xFFFFFFF0+0x20
    // wraps to 0x10 in 32 bits, so the expected 0 shows the range check is not fooled by the wrap.
    // 0xFFFFFFFF is larger than any file. LARGE.RES really holds kSoundEntryBytes+8 bytes, so its
    // case fails only on the limit for a single sound.
    const Case cases[] = {
        {"size 1", "/game/A.RES", 0, 1},
        {"no path", "", 0, 10},
        {"missing file", "/game/NONE.RES", 0, 10},
        {"past the end", "/game/A.RES", 290, 11},
        {"offset past the end", "/game/A.RES", 0xFFFFFFF0, 0x20},
        {"size past the end", "/game/A.RES", 0, 0xFFFFFFFF},
        {"larger than any sound", "/game/LARGE.RES", 0, kSoundEntryBytes + 1},
    };
    memory.files["/game/LARGE.RES"] = Bytes(kSoundEntryBytes + 8, 0x22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velkoran::test::VrlenkLogCapture log;
        // Setting the script wave to 7 first makes the clearing visible: every failure must bring
        // it back to 0.
        audio.SetScriptWave(7);
        EXPECT_EQ(service.PlayScriptWave(c.path, c.offset, c.size), 0);
        EXPECT_EQ(audio.ScriptWave(), 0);
        // Only the A.RES cases that reach past the end are checked for the warning naming the
        // file; the size 1 case is left out of this check.
        if (c.path == "/game/A.RES" && c.size > 1) {
            EXPECT_TRUE(log.contains("[warn] PlayScriptWave: /game/A.RES has no ")) << log.text();
        }
        if (c.path == "/game/LARGE.RES") {
            EXPECT_TRUE(log.contains("larger than any the game plays")) << log.text();
        }
    }
    // None of the failures got as far as opening a clip.
    EXPECT_TRUE(platform.opened.empty());
    // Here the read succeeds but the platform refuses to play, and the answer and the cleared
    // script wave are the same as for the other failures.
    platform.refuse_play = true;
    audio.SetScriptWave(7);
    EXPECT_EQ(service.PlayScriptWave("/game/A.RES", 0, 10), 0);
    EXPECT_EQ(audio.ScriptWave(), 0);

    SoundService silent(nullptr, &archive, files);
    EXPECT_EQ(silent.PlayScriptWave("/game/A.RES", 0, 10), 0);
}

// A wave the adapter would not play now is not read: a list may start one at each of its words.
TEST_F(SoundServiceTest, AWaveThatCouldNotPlayIsNotRead) {
    ASSERT_TRUE(audio.Init());
    // Every slot is filled through PlayMemory from res_a, which adds no file read to the count.
    for (int i = 0; i < PlatformAudioBackend::kSlotCount; ++i)
        ASSERT_NE(service.PlayMemory(res_a.data(), 10, 0, 0), 0);
    const std::size_t reads = files.read_sizes->size();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(service.PlayScriptWave("/game/A.RES", 0, 200), 0);
    EXPECT_EQ(files.read_sizes->size(), reads) << "every slot is taken";

    FakeAudioBackend no_device;
    no_device.init_result = false;
    PlatformAudioBackend refused(&no_device);
    EXPECT_FALSE(refused.Init());
    // Without a device, Init failed, so the wave is also refused before anything is read.
    SoundService without(&refused, &archive, files);
    EXPECT_EQ(without.PlayScriptWave("/game/A.RES", 0, 200), 0);
    EXPECT_EQ(files.read_sizes->size(), reads) << "no sound device";
}

TEST(SoundLogSetting, NonEmptyAndNotStartingWithZero) {
    // The setting is on when it is non-empty and does not start with '0', so a leading space makes
    // " 0" count as on.
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"0", false},  {"00", false},  {"0yes", false},
        {"1", true}, {"yes", true}, {"true", true}, {" 0", true},
    };
    for (const auto& [value, on] : cases)
        EXPECT_EQ(SoundLogSetting(value), on) << '"' << value << '"';
}

// The setting is read once per process; CTest runs each of these cases in a process of its own.
void ExpectSoundLog(const char* value, bool on) {
    velkoran::test::EnvGuard env("VORLENK_SOUND_LOG", value);
    // If the answer cached earlier in this process differs from this case's variable, the case is
    // skipped rather than failed.
    if (SoundLogEnabled() != on)
        GTEST_SKIP() << "the sound log was decided earlier in this process: the case needs a process of its "
                        "own (--gtest_filter=SoundLog.<case>, as CTest runs it)";
    MemoryFileSystem memory;
    memory.files["/game/A.RES"] = Bytes(64, 1);
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    // No archive is needed, since the log line comes from the script wave alone.
    SoundService service(&audio, nullptr, memory);
    velkoran::test::VrlenkLogCapture log;
    ASSERT_EQ(service.PlayScriptWave("/game/A.RES", 0x20, 16), 1);
    if (on) {
        // The log gives the offset in hex, the size in decimal and the handle returned.
        EXPECT_EQ(log.text(), "[sound] PlayScriptWave off=0x20 size=16 -> handle=1");
    } else {
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST(SoundLog, OnForOne) {
    ExpectSoundLog("1", true);
}

TEST(SoundLog, OffForZero) {
    ExpectSoundLog("0", false);
}

// One PlayAmbient case: the values the random source returns, in order, and the slot whose bytes
// should play.
struct Ambient {
    std::string name;
    std::vector<int> random;
    int played_slot;  // -1: nothing plays
};

TEST(PlayAmbient, OneCallInAHundredPlaysTheFirstUsableSlotFromARandomStart) {
    // Slot j holds 10 + j bytes of value j, except slot 5 (empty), slot 6 (one byte) and slot 1
    // (two bytes), which are the slots no case plays.
    std::array<Bytes, kSceneSoundCount> sounds;
    for (std::size_t j = 0; j < sounds.size(); ++j)
        sounds[j] = Bytes(10 + j, static_cast<std::uint8_t>(j));
    sounds[5].clear();
    sounds[6] = Bytes{1};
    sounds[1] = Bytes{1, 2};
    // Only a first value with remainder 99 on division by 100 (99, 199) plays anything; -1 leaves
    // remainder -1. A second value then picks the start modulo the eight slots, with its sign
    // dropped, so 13 and -13 both start at 5. From there the first usable slot plays: 5 is empty
    // and 6 has one byte, so 7 plays. A start on the two-byte slot 1 plays nothing.
    const Ambient cases[] = {
        {"99 then 13: slot 5, empty, so 7", {99, 13}, 7},
        {"99 then 4", {99, 4}, 4},
        {"199 then 8: slot 0", {199, 8}, 0},
        {"99 then -13: slot |-5|", {99, -13}, 7},
        {"98 plays nothing", {98, 4}, -1},
        {"-1 plays nothing", {-1, 4}, -1},
        {"two bytes are not enough", {99, 1}, -1},
    };
    for (const Ambient& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioBackend platform;
        PlatformAudioBackend audio(&platform);
        MemoryFileSystem memory;
        SoundService service(&audio, nullptr, memory);
        // The source hands out the case's values in order and counts its calls; a second call
        // happens only after 99.
        std::deque<int> values(c.random.begin(), c.random.end());
        int calls = 0;
        const int handle = PlayAmbient(service, sounds, [&] {
            ++calls;
            const int v = values.front();
            values.pop_front();
            return v;
        });
        if (c.played_slot < 0) {
            EXPECT_EQ(handle, 0);
            EXPECT_TRUE(platform.opened.empty());
        } else {
            EXPECT_EQ(handle, 1);
            ASSERT_EQ(platform.opened.size(), 1u);
            EXPECT_EQ(PcmOf(platform.opened[0]), sounds[static_cast<std::size_t>(c.played_slot)]);
        }
        EXPECT_EQ(calls, c.random[0] % 100 == 99 ? 2 : 1);
    }

    // Only slot 3 has anything, a single byte, so the walk from start 3 finds nothing to play, and
    // an empty std::function plays nothing either.
    std::array<Bytes, kSceneSoundCount> silent;
    silent[3] = Bytes{1};
    FakeAudioBackend platform;
    PlatformAudioBackend audio(&platform);
    MemoryFileSystem memory;
    SoundService service(&audio, nullptr, memory);
    std::deque<int> values = {99, 3};
    EXPECT_EQ(PlayAmbient(service, silent,
                          [&] {
                              const int v = values.front();
                              values.pop_front();
                              return v;
                          }),
              0)
        << "all eight unusable";
    EXPECT_EQ(PlayAmbient(service, silent, {}), 0) << "no random source";
}

// A scene's sound resource, played as the scripts play it, reaches SDL's disk audio driver: a 440 Hz tone
// of a tenth of a second at half scale, centred.
TEST(SoundServiceOnTheMixer, AScriptWaveReachesTheOutput) {
    velkoran::test::TempDir dir("velkoran-vrlenk");
    const velkoran::test::VrlenkSampleGame game = velkoran::test::vrlenk_sample_game();
    velkoran::test::write_vrlenk_game(dir.path(), game);
    velkoran::StdFileSystem files;
    SceneRecord record;
    // Writes the sample game to a temporary folder and loads scene SC1_.RES, whose resource 3 is
    // the sound played here.
    ASSERT_TRUE(LoadSceneFiles(files, dir.path(), {"SC1_.RES", 0}, 1, 1, 16, record));
    const SceneResource& wave = record.resources[3];
    ASSERT_EQ(wave.Type(), kResourceSound);

    const fs::path output = dir / "out.raw";
    velkoran::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    velkoran::test::EnvGuard file("SDL_DISKAUDIOFILE", output.string());
    velkoran::test::EnvGuard delay("SDL_DISKAUDIODELAY", "2");
    velkoran::MixerAudioBackend mixer;
    PlatformAudioBackend audio(&mixer);
    if (!audio.Init()) GTEST_SKIP() << "SDL's disk audio driver is not available";
    const int rate = mixer.output_rate();
    SoundService service(&audio, nullptr, files);
    // The span is read from the scene's resource file at the sound resource's offset and size,
    // just as a script asks for it.
    const int handle = service.PlayScriptWave(record.res_path, wave.offset, wave.size);
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(audio.ScriptWave(), 1);
    ASSERT_TRUE(velkoran::test::poll_until([&] { return !audio.IsPlaying(handle); }));
    // Some silence after the tone, so the file holds all of it.
    const auto settled = static_cast<std::uintmax_t>(rate) * 4 * 3 / 10;
    const auto size_then = fs::file_size(output);
    ASSERT_TRUE(velkoran::test::poll_until([&] { return fs::file_size(output) >= size_then + settled; }));
    audio.Shutdown();

    // Samples alternate left and right, so i/2 is the frame index. first and last are the
    // outermost frames where either channel passes 300, which marks the tone's edges.
    const std::vector<std::int16_t> samples = velkoran::test::read_s16_file(output);
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int{samples[i]}) <= 300) continue;
        first = std::min(first, i / 2);
        last = std::max(last, i / 2);
    }
    ASSERT_LT(first, last) << "the tone is in the output";
    const double seconds = static_cast<double>(last - first + 1) / rate;
    EXPECT_NEAR(seconds, 0.1, 0.01);
    // Left samples of consecutive frames are compared. Each cycle crosses zero twice, so
    // crossings/2/seconds gives the frequency.
    int crossings = 0;
    for (std::size_t frame = first + 1; frame <= last; ++frame)
        crossings += (samples[2 * frame - 2] < 0) != (samples[2 * frame] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 15.0);
    // Half scale, through the mixer's 0.95 margin and the centre pan's -3 dB, once the pan given right
    // after the start has been ramped to (5 ms).
    const std::size_t settled_from = first + static_cast<std::size_t>(rate / 50);
    const int peak_left = velkoran::test::peak_of(samples, 2, 0, settled_from, last + 1);
    const int peak_right = velkoran::test::peak_of(samples, 2, 1, settled_from, last + 1);
    EXPECT_NEAR(peak_left, 0.5 * 32767 * 0.95 * 0.7071, 400);
    EXPECT_NEAR(peak_right, peak_left, 40);
    // The whole left channel, ramp included, must stay under the unpanned level 0.5·32767·0.95 ≈
    // 15564, plus 40.
    EXPECT_LE(velkoran::test::peak_of(samples, 2, 0), 0.5 * 32767 * 0.95 + 40)
        << "never above the sound's level";
    // The measured length, frequency and peak are saved to the test report.
    RecordProperty("tone_seconds", std::to_string(seconds));
    RecordProperty("tone_hz", std::to_string(crossings / 2.0 / seconds));
    RecordProperty("peak", std::to_string(peak_left));
}

}  // namespace
}  // namespace vrlenk
