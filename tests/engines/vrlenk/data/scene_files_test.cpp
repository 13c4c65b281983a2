/*
 * Tests scene loading. LoadSceneFiles fills one SceneRecord in three steps: the scene's eight
 * ambient sounds from SOUNDS.RES, then the resource directory and preloaded resources from the
 * chapter or scene RES file, then the SC<chapter>_<scene>.QST quest file. ReadResourceDirectory
 * and LoadSceneResources are also tested on their own over an in-memory stream. That covers where
 * a directory sits, how a size-0 entry ends it, colour conversion at depth 16, the preload byte
 * budget and entries outside the file. The fixture writes a sample game into a temporary folder
 * before each test, and a counting file system records the order of opens.
 */
#include "engines/vrlenk/data/scene_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "platform/file_system.h"
#include "support/counting_file_system.h"
#include "support/memory_read_stream.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

namespace fs = std::filesystem;
using velkoran::test::CountingFileSystem;
using velkoran::test::MemoryReadStream;
using velkoran::test::res_entry;
using velkoran::test::ResEntry;
using velkoran::test::TempDir;
using velkoran::test::VrlenkSampleGame;
using Bytes = std::vector<std::uint8_t>;

// The bytes a resource holds once loaded at depth 16.
Bytes Converted(const ResEntry& entry) {
    Bytes bytes = entry.bytes;
    // The low three bits give the type. Bit 0x20 marks a streamed resource, which is not
    // preloaded, so its expected bytes are empty.
    const int type = entry.kind & 7;
    if ((entry.kind & 0x20) != 0) return {};
    // Palette types 1 and 3 convert at most 256 words, so a 300-byte palette converts 150 and a
    // 514-byte one converts its first 256. Type 4 sprites are converted in full. Other types keep
    // the bytes as read.
    if (type == 1 || type == 3) Rgb555To565(bytes, bytes.size() > 513 ? 256 : bytes.size() / 2);
    if (type == 4) ConvertRleSprite555(bytes);
    return bytes;
}

// Each directory field and the loaded bytes of every resource must match what was written; only
// streamed resources may stay unloaded.
void ExpectResources(const SceneRecord& record, const std::vector<ResEntry>& entries) {
    ASSERT_EQ(record.resources.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("resource " + std::to_string(i));
        const SceneResource& resource = record.resources[i];
        EXPECT_EQ(resource.size, entries[i].bytes.size());
        EXPECT_EQ(resource.kind, entries[i].kind);
        EXPECT_EQ(resource.layer, entries[i].layer);
        EXPECT_EQ(resource.X(), entries[i].x);
        EXPECT_EQ(resource.Y(), entries[i].y);
        EXPECT_EQ(resource.loaded, !resource.Streamed());
        EXPECT_EQ(resource.bytes, Converted(entries[i]));
    }
}

// The record's quest blocks have fixed lengths, so only the spec's prefix is compared. The entry
// rule keeps only the low 16 bits of the written entry word.
void ExpectQuest(const SceneRecord& record, const velkoran::test::QuestSpec& quest) {
    EXPECT_EQ(record.entry_rule, quest.entry_word & 0xFFFF);
    EXPECT_EQ(record.grid_params, quest.grid_params);
    EXPECT_EQ(record.walk_grid, quest.walk_grid);
    ASSERT_EQ(record.conditions.size(), kConditionWords);
    EXPECT_TRUE(std::equal(quest.conditions.begin(), quest.conditions.end(), record.conditions.begin()));
    ASSERT_EQ(record.code.size(), kCodeWords);
    EXPECT_TRUE(std::equal(quest.code.begin(), quest.code.end(), record.code.begin()));
    ASSERT_EQ(record.rules.size(), kRuleCount);
    for (std::size_t i = 0; i < quest.rules.size(); ++i) {
        const auto& rule = quest.rules[i];
        EXPECT_EQ(record.rules[i], (QuestRule{rule.target, rule.condition, rule.x, rule.y, rule.heading}))
            << i;
    }
    // The spec lists two more objects than QuestObjects returns: the end record and the one
    // written after it.
    EXPECT_EQ(QuestObjects(record).size() + 2, quest.objects.size()) << "the end record and one after it";
    EXPECT_EQ(QuestInteractions(record).size(), quest.interactions.size());
    EXPECT_EQ(QuestLayerAt(record, 2).resource, quest.layers[2].resource);
    EXPECT_EQ(record.zone_rows, quest.zone_rows);
    EXPECT_EQ(record.zone_map, quest.zone_map);
}

class SceneFilesTest : public ::testing::Test {
  protected:
    // A fresh sample game is written for each test, so a test that deletes files changes only its
    // own folder.
    void SetUp() override { velkoran::test::write_vrlenk_game(dir.path(), game); }

    TempDir dir{"velkoran-vrlenk"};
    VrlenkSampleGame game = velkoran::test::vrlenk_sample_game();
    CountingFileSystem files;
};

TEST_F(SceneFilesTest, LoadsBothScenesOfAChapterFileAndASceneFile) {
    struct Case {
        int chapter;
        int scene;
        SceneCatalogRef entry;
        const std::vector<ResEntry>* resources;
        const velkoran::test::QuestSpec* quest;
    };
    // Chapter 1 keeps two scenes in SC1_.RES, with the second directory 8000 bytes in. Chapter 7
    // has a file of its own for scene 1.
    const Case cases[] = {
        {1, 1, {"SC1_.RES", 0}, &game.scene1_1, &game.quest1_1},
        {1, 2, {"SC1_.RES", 8000}, &game.scene1_2, &game.quest1_2},
        {7, 1, {"SC7_1.RES", 0}, &game.scene7_1, &game.quest7_1},
    };
    // One record is reused across the cases, so each load must replace everything the previous
    // scene left in it.
    SceneRecord record;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chapter) + "_" + std::to_string(c.scene));
        ASSERT_TRUE(LoadSceneFiles(files, dir.path(), c.entry, c.chapter, c.scene, 16, record));
        EXPECT_EQ(record.res_path, dir / c.entry.file.string());
        ExpectResources(record, *c.resources);
        for (int j = 0; j < 8; ++j) {
            // Slots the sample game gives no sound must come back empty.
            const int index = velkoran::test::ambient_sound_index(c.chapter, c.scene, j);
            const auto it = game.sounds.find(index);
            EXPECT_EQ(record.sounds[static_cast<std::size_t>(j)],
                      it == game.sounds.end() ? Bytes{} : it->second.bytes)
                << "ambient sound " << j;
        }
        ExpectQuest(record, *c.quest);
    }
}

TEST_F(SceneFilesTest, ReadsSoundsDirectoryResourcesAndQuestInThatOrder) {
    SceneRecord record;
    ASSERT_TRUE(LoadSceneFiles(files, dir.path(), {"SC1_.RES", 8000}, 1, 2, 16, record));
    // Sounds come first, then the RES file, then the quest file named from the chapter and scene.
    EXPECT_EQ(files.open_order,
              (std::vector<fs::path>{dir / "SOUNDS.RES", dir / "SC1_.RES", dir / "SC1_2.QST"}));
}

TEST(LoadSceneFiles, FindsFilesWhateverTheirLetterCase) {
    TempDir dir("velkoran-vrlenk");
    const VrlenkSampleGame game = velkoran::test::vrlenk_sample_game();
    // The files are written under another letter case, and res_path holds the name as found on
    // disk, sc1_.res.
    velkoran::test::write_vrlenk_game(dir.path(), game, true);
    velkoran::StdFileSystem files;
    SceneRecord record;
    ASSERT_TRUE(LoadSceneFiles(files, dir.path(), {"SC1_.RES", 8000}, 1, 2, 16, record));
    EXPECT_EQ(record.res_path, dir / "sc1_.res");
    ExpectResources(record, game.scene1_2);
    ExpectQuest(record, game.quest1_2);
}

// Each missing or broken file fails the load with one line naming it and the step.
TEST_F(SceneFilesTest, EachMissingOrBrokenFileFailsTheLoad) {
    // remove and write build the changes each case applies to its own copy of the game. A case
    // with no change fails on its offset or scene alone.
    const auto remove = [](const char* name) {
        return [name](const fs::path& game) { fs::remove(game / name); };
    };
    const auto write = [](const char* name, Bytes bytes) {
        return [name, bytes](const fs::path& game) {
            ASSERT_TRUE(velkoran::disk::write_all(game / name, bytes.data(), bytes.size()));
        };
    };
    std::vector<ResEntry> lying = game.scene7_1;
    // A size of 0x7FFFFFFF runs far past the end of SC7_1.RES.
    lying[0].size = 0x7FFFFFFF;
    // Every entry names the same stretch of the file: 500 x 1.1 MiB, more than a scene may hold.
    std::vector<ResEntry> repeated = {res_entry(Bytes(1100 << 10, 0x11), 6)};
    // 499 more entries alias the first entry's bytes right after the directory, so 500 x 1126400 =
    // 563200000 bytes are claimed while the file holds one copy.
    for (int i = 1; i < 500; ++i) {
        repeated.push_back(res_entry(Bytes{}, 6));
        repeated.back().offset = static_cast<std::uint32_t>(kResourceDirectoryBytes);
        repeated.back().size = static_cast<std::uint32_t>(repeated[0].bytes.size());
    }
    Bytes short_quest = velkoran::test::write_quest_file(game.quest1_2);
    // One byte less leaves the quest file short of its blocks and zone map.
    short_quest.resize(short_quest.size() - 1);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
        SceneCatalogRef entry;
        int chapter;
        int scene;
        std::string line;  // after "[warn] scene C_S: ", with the game folder as GAME
    };
    const Case cases[] = {
        {"no SOUNDS.RES",
         remove("SOUNDS.RES"),
         {"SC1_.RES", 0},
         1,
         1,
         "ambient sounds not read from GAME/SOUNDS.RES"},
        {"no RES file", remove("SC1_.RES"), {"SC1_.RES", 0}, 1, 1, "resources not opened: GAME/SC1_.RES"},
        {"directory past the file",
         {},
         {"SC1_.RES", 24000},
         1,
         1,
         "no whole resource directory at the scene's offset of GAME/SC1_.RES"},
        {"negative offset",
         {},
         {"SC1_.RES", -8000},
         1,
         1,
         "no whole resource directory at the scene's offset of GAME/SC1_.RES"},
        {"resource past the file",
         write("SC7_1.RES", velkoran::test::write_scene_res(lying)),
         {"SC7_1.RES", 0},
         7,
         1,
         "a resource lies outside GAME/SC7_1.RES"},
        {"one stretch named by every entry",
         write("SC7_1.RES", velkoran::test::write_scene_res(repeated)),
         {"SC7_1.RES", 0},
         7,
         1,
         "resources claim more bytes than a scene may hold in GAME/SC7_1.RES"},
        {"no quest file",
         remove("SC1_1.QST"),
         {"SC1_.RES", 0},
         1,
         1,
         "quest file not opened: GAME/SC1_1.QST"},
        {"no quest file of that scene", {}, {"SC1_.RES", 0}, 1, 3, "quest file not opened: GAME/SC1_3.QST"},
        {"quest file a byte short",
         write("SC1_2.QST", short_quest),
         {"SC1_.RES", 8000},
         1,
         2,
         "quest file shorter than its blocks and zone map: GAME/SC1_2.QST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case breaks its own fresh copy, so a removal in one case never reaches a later one.
        TempDir broken("velkoran-vrlenk");
        velkoran::test::write_vrlenk_game(broken.path(), game);
        if (c.change) c.change(broken.path());
        velkoran::test::VrlenkLogCapture log;
        SceneRecord record;
        std::string problem;
        // The log line names the full path. problem keeps the same text after the scene prefix but
        // drops the GAME/ folder, leaving only the file name.
        EXPECT_FALSE(LoadSceneFiles(files, broken.path(), c.entry, c.chapter, c.scene, 16, record, &problem));
        const std::string scene = "scene " + std::to_string(c.chapter) + "_" + std::to_string(c.scene) + ": ";
        std::string line = c.line;
        line.replace(line.find("GAME"), 4, broken.path().string());
        EXPECT_EQ(log.text(), "[warn] " + scene + line + "\n");
        std::string told = c.line;
        told.erase(told.find("GAME/"), 5);
        EXPECT_EQ(problem, scene + told) << "what the player is told names the file only";
    }

    // A missing SOUNDS.RES fails the load before any other file is opened.
    fs::remove(dir / "SOUNDS.RES");
    files.open_order.clear();
    velkoran::test::VrlenkLogCapture quiet;
    SceneRecord record;
    EXPECT_FALSE(LoadSceneFiles(files, dir.path(), {"SC1_.RES", 0}, 1, 1, 16, record));
    for (const fs::path& opened : files.open_order)
        EXPECT_EQ(opened.parent_path(), dir.path()) << opened;
    EXPECT_EQ(files.opens_of(dir / "SC1_.RES"), 0);
}

// A scene that loads with a damaged picture or quest record still loads, and says what is damaged.
TEST(LoadSceneFiles, DamagedPicturesAndQuestRecordsAreWarnedAbout) {
    VrlenkSampleGame game = velkoran::test::vrlenk_sample_game();
    // Adds a type-3 resource whose sprite's first row covers 6 pixels of a 4-pixel width, and a
    // first object whose script starts at word 2345.
    game.scene1_1.push_back(
        res_entry(velkoran::test::paletted_resource(
                      velkoran::test::test_palette_555(),
                      velkoran::test::write_raw_rle_sprite(4, 1, std::vector<std::uint16_t>{7},
                                                           std::vector<std::uint8_t>{6, 1, 1, 1, 1, 1, 1})),
                  3));
    game.quest1_1.objects.insert(game.quest1_1.objects.begin(),
                                 velkoran::test::QuestObjectSpec{2345, -1, -1});
    TempDir dir("velkoran-vrlenk");
    velkoran::test::write_vrlenk_game(dir.path(), game);
    velkoran::StdFileSystem files;
    velkoran::test::VrlenkLogCapture log;
    SceneRecord record;
    // Both defects are only warned about. The picture warning carries the RES file and the scene,
    // the object warning carries the quest file name, and only the picture problem reaches
    // SceneResourceProblems.
    ASSERT_TRUE(LoadSceneFiles(files, dir.path(), {"SC1_.RES", 0}, 1, 1, 16, record));
    const std::string picture = "resource " + std::to_string(game.scene1_1.size() - 1) +
                                ": frame 0: row 0 covers 6 pixels of a 4-pixel width";
    const std::string object = "object 0: its script starts at word 2345, past the 2000 instruction words";
    EXPECT_EQ(log.text(), "[warn] SC1_.RES (scene 1_1): " + picture + "\n[warn] SC1_1.QST: " + object + "\n");
    EXPECT_EQ(SceneResourceProblems(record), std::vector<std::string>{picture});
}

TEST(ReadResourceDirectory, FindsTheSceneDirectoryAtItsOffset) {
    std::vector<std::vector<ResEntry>> scenes;
    // Four scenes of one entry each, with x set to the scene number and y to -5, so the entry read
    // shows which directory was found.
    for (int s = 1; s <= 4; ++s)
        scenes.push_back({res_entry(Bytes(10, 0), 3, 0, static_cast<std::int16_t>(s), -5)});
    MemoryReadStream stream(velkoran::test::write_res_file(scenes));
    SceneRecord record;
    // Directories take 8000 bytes each, at 0, 8000, 16000 and 24000. Data follows from 32000, with
    // the fourth scene's 10 bytes after the first three's 30.
    ASSERT_TRUE(ReadResourceDirectory(stream, 24000, record)) << "chapter 3, scene 4";
    ASSERT_EQ(record.resources.size(), 1u);
    EXPECT_EQ(record.resources[0].X(), 4);
    EXPECT_EQ(record.resources[0].Y(), -5);
    EXPECT_EQ(record.resources[0].offset, 32000u + 30u);
    // Reading the directory only records the entries; no resource bytes are loaded.
    EXPECT_FALSE(record.resources[0].loaded);
    EXPECT_TRUE(record.resources[0].bytes.empty());

    // The file is 32040 bytes, so a directory at 24041 would end one byte past it. The failure
    // also empties the record, and an offset of all ones fails instead of wrapping.
    EXPECT_FALSE(ReadResourceDirectory(stream, 24041, record)) << "fewer than 8000 bytes there";
    EXPECT_TRUE(record.resources.empty());
    EXPECT_FALSE(ReadResourceDirectory(stream, ~std::uint64_t{0}, record));
}

TEST(ReadResourceDirectory, SizeZeroEndsTheDirectory) {
    struct Case {
        std::string name;
        std::vector<ResEntry> entries;
        std::size_t expected;
    };
    std::vector<ResEntry> full(500, res_entry(Bytes{1, 2}, 6));
    std::vector<ResEntry> third_empty(6, res_entry(Bytes{1, 2}, 6));
    // A size-0 entry ends the directory, so the entries after it are dropped. A first entry of
    // size 0 leaves an empty list that still counts as success.
    third_empty[2].size = 0;
    std::vector<ResEntry> first_empty(3, res_entry(Bytes{1, 2}, 6));
    first_empty[0].bytes.clear();
    const Case cases[] = {
        {"500 entries", full, 500},
        {"third of size 0", third_empty, 2},
        {"first of size 0", first_empty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryReadStream stream(velkoran::test::write_scene_res(c.entries));
        SceneRecord record;
        EXPECT_TRUE(ReadResourceDirectory(stream, 0, record));
        EXPECT_EQ(record.resources.size(), c.expected);
    }
}

TEST(LoadSceneResources, ConvertsPalettesAndDirectSpritesAtDepth16Only) {
    const Bytes palette_300(300, 0xFF);  // every word 0xFFFF
    const Bytes palette_514(514, 0xFF);
    const Bytes direct =
        velkoran::test::write_direct_rle_sprite(velkoran::test::RlePicture{2, 1, {0x7FFF, 0x03E0}});
    const Bytes sound = {0xFF, 0x7F, 0xFF, 0x7F};
    // One of each kind the loader treats differently: a 300-byte and a 514-byte palette, a direct
    // RLE sprite, a sound and a streamed 0x26 entry.
    MemoryReadStream stream(velkoran::test::write_scene_res({
        res_entry(palette_300, 1),
        res_entry(palette_514, 3),
        res_entry(direct, 4),
        res_entry(sound, 6),
        res_entry(Bytes(600, 0xFF), 0x26),
    }));
    // Both depths use the same stream, each with a fresh record; at depth 8 nothing is converted.
    for (const int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        SceneRecord record;
        ASSERT_TRUE(ReadResourceDirectory(stream, 0, record));
        ASSERT_TRUE(LoadSceneResources(stream, depth, record));
        // Counts little-endian words equal to 0xFFDF, the value the all-0xFFFF palette words have
        // after conversion. Words left at 0xFFFF are not counted.
        const auto converted_words = [](const Bytes& bytes) {
            std::size_t n = 0;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                n += (bytes[i] == 0xDF && bytes[i + 1] == 0xFF) ? 1 : 0;
            return n;
        };
        EXPECT_EQ(converted_words(record.resources[0].bytes), depth == 16 ? 150u : 0u);
        // The 514-byte palette holds 257 words, but only 256 are converted.
        EXPECT_EQ(converted_words(record.resources[1].bytes), depth == 16 ? 256u : 0u);
        Bytes expected_direct = direct;
        if (depth == 16) ConvertRleSprite555(expected_direct);
        EXPECT_EQ(record.resources[2].bytes, expected_direct);
        // At depth 16 the sprite must differ from its bytes on disk, which shows the conversion
        // changed something.
        EXPECT_NE(record.resources[2].bytes == direct, depth == 16);
        EXPECT_EQ(record.resources[3].bytes, sound) << "sounds stay as read";
        EXPECT_TRUE(record.resources[4].bytes.empty()) << "not preloaded";
        EXPECT_FALSE(record.resources[4].loaded);
        EXPECT_TRUE(record.resources[3].loaded);
    }
}

// Entries may share their bytes, but what they claim together is bounded before anything is read;
// streamed resources and those already loaded do not count.
TEST(LoadSceneResources, WhatTheEntriesClaimTogetherIsBounded) {
    // The first entry puts 4096 bytes right after the directory. Three more name the same offset
    // and size, and a 5000-byte streamed entry comes last.
    std::vector<ResEntry> entries = {res_entry(Bytes(4096, 0x22), 6)};
    for (int i = 0; i < 3; ++i) {
        entries.push_back(res_entry(Bytes{}, 6));
        entries.back().offset = static_cast<std::uint32_t>(kResourceDirectoryBytes);
        entries.back().size = 4096;
    }
    entries.push_back(res_entry(Bytes(5000, 0x33), 0x26));  // streamed
    MemoryReadStream stream(velkoran::test::write_scene_res(entries));
    struct Case {
        const char* name;
        std::uint64_t budget;
        bool loads;
    };
    const Case cases[] = {
        {"exactly the four", 4 * 4096, true},
        {"a byte short", 4 * 4096 - 1, false},
        {"the default", kSceneResourceBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRecord record;
        ASSERT_TRUE(ReadResourceDirectory(stream, 0, record));
        // PreloadedBytes adds up each entry's claim, shared or not: 4 x 4096 = 16384. With a file
        // size one byte short of the data's end, no entry fits and none counts.
        EXPECT_EQ(PreloadedBytes(record, stream.size()), 4u * 4096);
        EXPECT_EQ(PreloadedBytes(record, kResourceDirectoryBytes + 4095), 0u) << "none lies inside";
        // A budget of 16383 fails the load before any read, so all four entries stay unloaded. The
        // streamed entry is never counted and never loaded.
        EXPECT_EQ(LoadSceneResources(stream, 16, record, c.budget), c.loads);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(record.resources[i].loaded, c.loads) << i;
            EXPECT_EQ(record.resources[i].bytes, c.loads ? Bytes(4096, 0x22) : Bytes{}) << i;
        }
        EXPECT_TRUE(record.resources[4].bytes.empty());
        if (c.loads) {
            // Entries that are already loaded drop out of the sum.
            EXPECT_EQ(PreloadedBytes(record, stream.size()), 0u) << "nothing left to load";
        }
    }
}

TEST(LoadSceneResources, ResourcesOutsideTheFileFailTheStep) {
    struct Case {
        std::string name;
        std::uint32_t offset;
        std::uint32_t size;
    };
    // The file is the 8000-byte directory followed by 4 and 2 bytes of data, ending at 8006.
    // Offset 8005 with size 2 would end at 8007, and 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
    const Case cases[] = {
        {"size past the end", 8000, 0x7FFFFFFF},
        {"offset past the end", 0x10000000, 4},
        {"offset and size wrap in 32 bits", 0xFFFFFFF0, 0x20},
        {"one byte too many", 8000 + 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ResEntry> entries = {res_entry(Bytes{1, 2, 3, 4}, 6), res_entry(Bytes{}, 6),
                                         res_entry(Bytes{5, 6}, 6)};
        entries[1].offset = c.offset;
        entries[1].size = c.size;
        MemoryReadStream stream(velkoran::test::write_scene_res(entries));
        SceneRecord record;
        ASSERT_TRUE(ReadResourceDirectory(stream, 0, record));
        // Loading goes in directory order and stops at the bad entry: the first entry stays
        // loaded, and the bad one and the one after it stay unloaded.
        EXPECT_FALSE(LoadSceneResources(stream, 16, record));
        EXPECT_TRUE(record.resources[0].loaded) << "those before stay loaded";
        EXPECT_EQ(record.resources[0].bytes, (Bytes{1, 2, 3, 4}));
        EXPECT_FALSE(record.resources[1].loaded);
        EXPECT_TRUE(record.resources[1].bytes.empty());
        EXPECT_FALSE(record.resources[2].loaded);
    }
}

}  // namespace
}  // namespace vrlenk
