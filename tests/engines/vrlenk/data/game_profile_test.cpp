/*
 * Tests the per-game data. There are two constant records, kVorlenk1Record and kVorlenk2Record.
 * MakeGameProfile copies a record by number and adds video names, hero entries, menu zones and a
 * menu flag. Helpers map numbers to ids and back, detect the game from a set of file names, and
 * name level videos. Any number other than 1 or 2 gives an unknown profile with number 0 that is
 * built on the first game's data.
 */
#include "engines/vrlenk/data/game_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace vrlenk {
namespace {

// EXPECT_STREQ and string equality compare these titles byte for byte with the records, so they
// must stay in the same encoding.
constexpr const char* kTitle1 = "Ворленк: Дело о ветре";
constexpr const char* kTitle2 = "Ворленк 2: Дальний путь";

TEST(GameProfileTest, TheTwoRecords) {
    // The two records differ in every field checked here, so swapping them anywhere fails this
    // test.
    const GameProfileRecord& one = kVorlenk1Record;
    const GameProfileRecord& two = kVorlenk2Record;
    EXPECT_EQ(one.number, 1);
    EXPECT_EQ(two.number, 2);
    EXPECT_EQ(one.exe_name, "vrlenk.exe");
    EXPECT_EQ(two.exe_name, "vk_cd.exe");
    EXPECT_EQ(one.save_name, "VRLENK.SA0");
    EXPECT_EQ(two.save_name, "VRLENK2.SA0");
    EXPECT_STREQ(one.title, kTitle1);
    EXPECT_STREQ(two.title, kTitle2);
    EXPECT_EQ(one.scene_files_only, 0);
    EXPECT_EQ(two.scene_files_only, 1);
    EXPECT_EQ(one.last_catalog_chapter, 6);
    EXPECT_EQ(two.last_catalog_chapter, 0);
    EXPECT_EQ(one.font1_va, 0x004351E8u);
    EXPECT_EQ(one.font2_va, 0x0043552Cu);
    EXPECT_EQ(one.scene_names_va, 0x00430928u);
    EXPECT_EQ(two.font1_va, 0x004351C8u);
    EXPECT_EQ(two.font2_va, 0x0043550Cu);
    EXPECT_EQ(two.scene_names_va, 0x00430908u);
    EXPECT_EQ(one.graph_base, 10);
    EXPECT_EQ(two.graph_base, 7);
    EXPECT_EQ(one.special_scene, 1);
    EXPECT_EQ(two.special_scene, 0);
    EXPECT_EQ(one.sound_volume, 5);
    EXPECT_EQ(two.sound_volume, 7);
}

// Each row pairs game 1's and game 2's value at the same index of ui_layout.
TEST(GameProfileTest, PanelLayoutsValueByValue) {
    // index: game 1, game 2
    const std::vector<std::array<int, 2>> layout = {
        {362, 330}, {514, 511}, {744, 742}, {514, 511}, {251, 25},  {465, 546}, {412, 385}, {504, 512},
        {1, 0},     {196, 196}, {537, 537}, {315, 315}, {559, 559}, {252, 252}, {559, 559}, {412, 385},
        {504, 512}, {568, 576}, {362, 330}, {395, 360}, {514, 511}, {558, 579}, {744, 742}, {777, 772},
        {514, 511}, {558, 579}, {349, 123}, {465, 546}, {509, 567}, {196, 196}, {251, 251}, {537, 537},
        {583, 583}, {315, 315}, {355, 355}, {559, 559}, {600, 600}, {252, 252}, {292, 292}, {559, 559},
        {600, 600}, {470, 470}, {290, 254}, {62, 109},  {178, 209}, {0, 154},   {278, 284}, {518, 539},
        {120, 244}, {20, 20},   {18, 18},   {7, 7},
    };
    // The size check makes an added or dropped row fail here, instead of shifting every later
    // index.
    ASSERT_EQ(layout.size(), 52u);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kVorlenk1Record.ui_layout[i], layout[i][0]);
        EXPECT_EQ(kVorlenk2Record.ui_layout[i], layout[i][1]);
    }
}

TEST(GameProfileTest, ProfilesAddVideosHeroEntriesAndMenuZones) {
    const GameProfile one = MakeGameProfile(1);
    const GameProfile two = MakeGameProfile(2);
    EXPECT_EQ(one.number, 1);
    EXPECT_EQ(one.title, kTitle1);
    EXPECT_EQ(one.exe_name, "vrlenk.exe");
    EXPECT_EQ(one.save_name, "VRLENK.SA0");
    EXPECT_FALSE(one.scene_files_only);
    EXPECT_TRUE(two.scene_files_only);
    EXPECT_EQ(two.font2_va, 0x0043550Cu);
    EXPECT_EQ(one.graph_base, 10);
    EXPECT_EQ(one.ui_layout, kVorlenk1Record.ui_layout);
    EXPECT_EQ(two.ui_layout, kVorlenk2Record.ui_layout);
    EXPECT_TRUE(one.special_scene);
    EXPECT_FALSE(two.special_scene);
    EXPECT_EQ(two.sound_volume, 7);
    // Both games share the intro and game-over videos; only game 2 carries a list of level videos.
    for (const GameProfile* profile : {&one, &two}) {
        EXPECT_EQ(profile->intro_video, "INTRO.AVI");
        EXPECT_EQ(profile->game_over_video, "GAMEOVER.AVI");
    }
    EXPECT_TRUE(one.level_videos.empty());
    EXPECT_EQ(two.level_videos,
              (std::vector<std::string>{"LEVEL1.AVI", "LEVEL2.AVI", "LEVEL3.AVI", "LEVEL4.AVI", "LEVEL5.AVI",
                                        "LEVEL6.AVI", "LEVEL7.AVI"}));
    // Both lists are compared whole, so order and length count. Game 1 has 18 hero values and 10
    // menu values; game 2 has 21 and 20.
    EXPECT_EQ(one.hero_entries, (std::vector<std::int32_t>{6, 80, 80, 6, 331, 342, 5, 415, 234, 5, 219, 225,
                                                           1, 29, 331, 3, 37, 198}));
    EXPECT_EQ(two.hero_entries,
              (std::vector<std::int32_t>{7,   611, 252,  6,   299, 45,   5,   415, 234, 5,  219,
                                         225, 6,   1129, 153, 7,   1255, 234, 5,   569, 270}));
    EXPECT_EQ(one.menu_zones, (std::vector<std::int32_t>{364, 220, 448, 301, 1, 364, 394, 448, 484, 5}));
    EXPECT_EQ(two.menu_zones, (std::vector<std::int32_t>{292, 152, 519, 185, 2, 292, 204, 519, 237, 3,
                                                         292, 254, 519, 287, 4, 292, 306, 519, 339, 5}));
    EXPECT_FALSE(one.menu_click_resumes);
    EXPECT_TRUE(two.menu_click_resumes);
}

TEST(GameProfileTest, AnyOtherNumberIsTheUnknownGameOnGameOnesFiles) {
    // Zero, out-of-range and negative numbers all give the unknown profile. It reports number 0
    // but takes game 1's files, layout, entries, zones, graph_base and special_scene.
    for (const int number : {0, 3, -1, 100}) {
        SCOPED_TRACE(number);
        const GameProfile unknown = MakeGameProfile(number);
        const GameProfile one = MakeGameProfile(1);
        EXPECT_EQ(unknown.number, 0);
        EXPECT_EQ(unknown.title, "Unknown game");
        EXPECT_EQ(GameIdFromNumber(unknown.number), "unknown");
        EXPECT_EQ(unknown.exe_name, one.exe_name);
        EXPECT_EQ(unknown.save_name, one.save_name);
        EXPECT_EQ(unknown.ui_layout, one.ui_layout);
        EXPECT_EQ(unknown.hero_entries, one.hero_entries);
        EXPECT_EQ(unknown.menu_zones, one.menu_zones);
        EXPECT_EQ(unknown.graph_base, 10);
        EXPECT_TRUE(unknown.special_scene);
    }
}

TEST(GameProfileTest, IdsAreExact) {
    struct Case {
        const char* id;
        int number;
    };
    // Ids match exactly, with no case folding, no trimming and no prefix match. "unknown" itself
    // maps to 0 like any other id that is not recognised.
    const Case cases[] = {{"vorlenk1", 1}, {"vorlenk2", 2}, {"vorlenk12", 0}, {"vorlenk1 ", 0},
                          {"Vorlenk1", 0}, {"VORLENK2", 0}, {"vorlenk", 0},   {"vorlenk3", 0},
                          {"", 0},         {"unknown", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(GameNumberFromId(c.id), c.number);
    }
    EXPECT_EQ(GameIdFromNumber(1), "vorlenk1");
    EXPECT_EQ(GameIdFromNumber(2), "vorlenk2");
    EXPECT_EQ(GameIdFromNumber(0), "unknown");
    EXPECT_EQ(GameIdFromNumber(-2), "unknown");
}

TEST(GameProfileTest, DetectionPrefersTheFirstGameAndComparesExactly) {
    struct Case {
        const char* name;
        std::unordered_set<std::string> names;
        int number;
    };
    // Names are looked up exactly as given in the set, so upper-case names match nothing. When
    // both executables are present, game 1 wins. The key resource files alone identify neither
    // game.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"game 1", {"vrlenk.exe", "sounds.res"}, 1},
        {"game 2", {"vk_cd.exe", "graph.res"}, 2},
        {"both: game 1", {"vk_cd.exe", "vrlenk.exe"}, 1},
        {"upper case is not lowered here", {"VRLENK.EXE", "VK_CD.EXE"}, 0},
        {"only key files", {"sounds.res", "sc1_.res", "sc1_1.qst"}, 0},
        {"near names", {"vrlenk.ex", "vk_cd.exe.bak", "xvrlenk.exe"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GameProfile profile = DetectGame(c.names);
        EXPECT_EQ(profile.number, c.number);
        // The detected title must equal the one MakeGameProfile gives for the same number, so
        // detection and the profile table cannot drift apart.
        EXPECT_EQ(profile.title, MakeGameProfile(c.number).title);
    }
}

TEST(GameProfileTest, LevelVideoNames) {
    const GameProfile one = MakeGameProfile(1);
    GameProfile two = MakeGameProfile(2);
    struct Case {
        const GameProfile* profile;
        int level;
        const char* name;
    };
    // gaps copies game 2 but replaces its list with three entries, the second of them empty, to
    // show when the built name is used instead.
    GameProfile gaps = two;
    gaps.level_videos = {"FIRST.AVI", "", "THIRD.AVI"};
    // A level from 1 up to the list's length takes list entry level-1 unless that entry is empty;
    // any other level gets "LEVEL<n>.AVI". For the lowest int, "LEVEL-2147483648.AVI" is cut to
    // its first 15 characters, giving "LEVEL-214748364".
    const Case cases[] = {
        {&one, 3, "LEVEL3.AVI"},   {&two, 3, "LEVEL3.AVI"},
        {&one, 0, "LEVEL0.AVI"},   {&two, 0, "LEVEL0.AVI"},
        {&one, -2, "LEVEL-2.AVI"}, {&one, 12, "LEVEL12.AVI"},
        {&two, 8, "LEVEL8.AVI"},   {&gaps, 1, "FIRST.AVI"},
        {&gaps, 2, "LEVEL2.AVI"},  {&gaps, 3, "THIRD.AVI"},
        {&gaps, 4, "LEVEL4.AVI"},  {&one, -2147483647 - 1, "LEVEL-214748364"}  // 15 characters at most,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(LevelVideoName(*c.profile, c.level), c.name);
    }
}

}  // namespace
}  // namespace vrlenk
