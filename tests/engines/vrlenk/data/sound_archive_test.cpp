/*
 * Tests reading SOUNDS.RES. AmbientSoundEntry maps a chapter, scene and slot to an index entry.
 * SoundArchive opens the file, keeps its fixed-size index and reads entries with bounds checks.
 * LoadSceneSounds fills a SceneRecord's eight ambient slots from one scene's entries. Unusable
 * entries read as empty, but an entry that points past the file or exceeds the largest sound fails
 * the scene load.
 */
#include "engines/vrlenk/data/sound_archive.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_sounds_res_writer.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using velkoran::test::MemoryFileSystem;
using velkoran::test::sounds_entry;
using velkoran::test::SoundsResEntry;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kSounds = "/game/SOUNDS.RES";

Bytes Tone(std::size_t frames, double hz) {
    return velkoran::test::pcm_tone(frames, hz);
}

// The entry is 160 * (chapter - 1) + 8 * scene + 92 + slot. So 1,1,0 gives 8 + 92 = 100, and 2,3,0
// gives 160 + 24 + 92 = 276. It is computed in 64 bits, so extreme inputs neither overflow nor
// wrap back into the index.
TEST(AmbientSoundEntry, EightEntriesPerSceneAndOneHundredSixtyPerChapter) {
    EXPECT_EQ(AmbientSoundEntry(1, 1, 0), 100);
    EXPECT_EQ(AmbientSoundEntry(2, 3, 0), 276);
    EXPECT_EQ(AmbientSoundEntry(2, 3, 7), 283);
    EXPECT_EQ(AmbientSoundEntry(INT_MIN, INT_MIN, 0),
              160 * (std::int64_t{INT_MIN} - 1) + 8 * std::int64_t{INT_MIN} + 92);
    EXPECT_GT(AmbientSoundEntry(INT_MAX, INT_MAX, 7), 2000) << "no wrap into the index";
}

TEST(SoundArchive, ReadsEntriesAndRefusesWhatLies) {
    MemoryFileSystem files;
    std::map<int, SoundsResEntry> entries;
    entries[0] = sounds_entry(Tone(100, 300));
    entries[1] = sounds_entry(Bytes{1, 2});  // two bytes: empty
    entries[2] = sounds_entry(Bytes{1, 2, 3});
    entries[5] = sounds_entry(Tone(10, 300));
    entries[5].size = 0xFFFFFFF0;  // past the file
    entries[6] = sounds_entry(Tone(10, 300));
    entries[6].offset = 0xFFFFFFFF;
    entries[1999] = sounds_entry(Bytes{9, 9, 9, 9});
    files.files[kSounds] = velkoran::test::write_sounds_res(entries);
    SoundArchive archive(files);
    EXPECT_TRUE(archive.ReadEntry(0).empty()) << "nothing open yet";
    ASSERT_TRUE(archive.Open(kSounds));
    EXPECT_EQ(archive.Index().size(), kSoundIndexEntries);

    // Entry 3 was never written, 5 and 6 point past the file, and -1 and 2000 lie outside the
    // index. All of them read empty rather than failing.
    const std::pair<int, Bytes> cases[] = {
        {0, Tone(100, 300)},  {1, {}},    {2, {1, 2, 3}}, {3, {}}, {5, {}}, {6, {}}, {-1, {}},
        {1999, {9, 9, 9, 9}}, {2000, {}},
    };
    for (const auto& [index, expected] : cases)
        EXPECT_EQ(archive.ReadEntry(index), expected) << index;

    // A failed Open also closes the archive that was open before and clears its index.
    EXPECT_FALSE(archive.Open("/game/MISSING.RES"));
    EXPECT_FALSE(archive.IsOpen());
    EXPECT_TRUE(archive.Index().empty());
    EXPECT_TRUE(archive.ReadEntry(0).empty());

    // An entry inside the file is read up to the largest sound, not beyond.
    entries.clear();
    // An entry one byte larger than kSoundEntryBytes reads empty. An entry of exactly that size at
    // offset 0, lying over the index itself, is read whole.
    entries[0] = sounds_entry(Bytes(kSoundEntryBytes + 1, 3));
    entries[1] = sounds_entry(Bytes{});
    entries[1].offset = 0;
    entries[1].size = kSoundEntryBytes;
    files.files["/game/LARGE.RES"] = velkoran::test::write_sounds_res(entries);
    ASSERT_TRUE(archive.Open("/game/LARGE.RES"));
    EXPECT_TRUE(archive.ReadEntry(0).empty());
    EXPECT_EQ(archive.ReadEntry(1).size(), kSoundEntryBytes);

    // 15999 bytes hold no whole index, so Open fails and leaves nothing open.
    files.files["/game/SHORT.RES"] = Bytes(15999, 0);
    EXPECT_FALSE(archive.Open("/game/SHORT.RES")) << "the index is not whole";
    EXPECT_FALSE(archive.IsOpen());
}

TEST(LoadSceneSounds, FillsTheEightSlotsOfTheScene) {
    MemoryFileSystem files;
    std::map<int, SoundsResEntry> entries;
    for (int j = 0; j < 8; ++j)
        entries[276 + j] = sounds_entry(Tone(50 + static_cast<std::size_t>(j), 400));
    // Slot 2 holds a two-byte entry and slot 4 has none, so both end empty. Entry 275 belongs to
    // the scene before and is not read.
    entries[276 + 2] = sounds_entry(Bytes{7, 7});  // empty
    entries.erase(276 + 4);
    entries[275] = sounds_entry(Tone(5, 100));  // the previous scene's last
    const Bytes bytes = velkoran::test::write_sounds_res(entries);
    files.write_all("/game/sounds.res", bytes.data(), bytes.size());

    SceneRecord record;
    record.sounds[4] = Bytes{1, 2, 3};  // emptied first
    // The file is stored as sounds.res but is found when asked for as SOUNDS.RES.
    ASSERT_TRUE(LoadSceneSounds(files, kSounds, 2, 3, record)) << "found whatever the letter case";
    for (std::size_t j = 0; j < 8; ++j) {
        const Bytes expected = (j == 2 || j == 4) ? Bytes{} : Tone(50 + j, 400);
        EXPECT_EQ(record.sounds[j], expected) << j;
    }
}

TEST(LoadSceneSounds, CraftedNumbersAndLyingEntries) {
    MemoryFileSystem files;
    std::map<int, SoundsResEntry> entries;
    for (int i = 0; i < 2000; ++i)
        entries[i] = sounds_entry(Bytes{1, 2, 3, 4});
    files.files[kSounds] = velkoran::test::write_sounds_res(entries);
    struct Case {
        int chapter;
        int scene;
        std::size_t filled;
    };
    // Every entry is 4 bytes. Scene 12,18 starts at 1760 + 144 + 92 = 1996, so four slots fall
    // inside the index. Scene 1,-12 starts at -4, so slots 4..7 reach entries 0..3. Scene 13,1
    // starts at 2020 and 1,-13 ends at -5, so both fill nothing, yet the load still succeeds.
    const Case cases[] = {
        {1, 1, 8},       {12, 1, 8}, {12, 18, 4}, {13, 1, 0},  {INT_MAX, INT_MAX, 0},
        {INT_MIN, 5, 0}, {0, 0, 0},  {1, -13, 0}, {1, -12, 4}, {1, -11, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chapter) + "_" + std::to_string(c.scene));
        SceneRecord record;
        ASSERT_TRUE(LoadSceneSounds(files, kSounds, c.chapter, c.scene, record));
        std::size_t filled = 0;
        for (const Bytes& sound : record.sounds)
            filled += sound.empty() ? 0 : 1;
        EXPECT_EQ(filled, c.filled);
    }

    // Entry 102 is slot 2 of scene 1,1. A size past the file fails the load, leaving slot 1 filled
    // and slot 2 empty.
    entries[102].size = 0x7FFFFFFF;
    files.files[kSounds] = velkoran::test::write_sounds_res(entries);
    SceneRecord record;
    EXPECT_FALSE(LoadSceneSounds(files, kSounds, 1, 1, record)) << "an entry past the file";
    EXPECT_EQ(record.sounds[1], (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(record.sounds[2].empty());

    // Inside the file but larger than any sound: the eight ambient entries of a scene and the groups may
    // all name one stretch of a large file.
    entries[102] = sounds_entry(Bytes(kSoundEntryBytes + 2, 5));
    files.files[kSounds] = velkoran::test::write_sounds_res(entries);
    EXPECT_FALSE(LoadSceneSounds(files, kSounds, 1, 1, record)) << "an entry larger than a sound";
    EXPECT_EQ(record.sounds[1], (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(record.sounds[2].empty());
    // A missing file fails as well. The slots are emptied before the open, so slot 1 from the
    // earlier load is gone.
    EXPECT_FALSE(LoadSceneSounds(files, "/game/NONE.RES", 1, 1, record));
    EXPECT_TRUE(record.sounds[1].empty()) << "emptied before anything else";
}

}  // namespace
}  // namespace vrlenk
