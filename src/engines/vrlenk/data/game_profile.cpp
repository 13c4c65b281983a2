/*
 * Holds the fixed facts about the two supported games and turns them into GameProfile values. Each
 * game has a constant GameProfileRecord. MakeGameProfileFrom copies its fields and adds what
 * depends only on the game number: the level videos, the hero_entries and menu_zones tables, and
 * whether a menu click resumes. MakeGameProfile picks the record by number and DetectGame by which
 * game's executable name is present, while GameNumberFromId and GameIdFromNumber map between
 * numbers and text ids.
 */
#include "engines/vrlenk/data/game_profile.h"

#include <cstdio>

namespace vrlenk {

namespace {

// The title given to a profile whose number is neither 1 nor 2.
constexpr const char* kUnknownTitle = "Unknown game";

// These tables are copied unchanged into GameProfile::hero_entries. The first game's has 18 values
// and the second's 21.
constexpr std::int32_t kVorlenk1Entries[] = {6, 80,  80,  6, 331, 342, 5, 415, 234,
                                             5, 219, 225, 1, 29,  331, 3, 37,  198};
constexpr std::int32_t kVorlenk2Entries[] = {7,   611, 252,  6,   299, 45,   5,   415, 234, 5,  219,
                                             225, 6,   1129, 153, 7,   1255, 234, 5,   569, 270};
// These tables are copied unchanged into GameProfile::menu_zones: 10 values for the first game, 20
// for the second.
constexpr std::int32_t kVorlenk1Zones[] = {364, 220, 448, 301, 1, 364, 394, 448, 484, 5};
constexpr std::int32_t kVorlenk2Zones[] = {292, 152, 519, 185, 2, 292, 204, 519, 237, 3,
                                           292, 254, 519, 287, 4, 292, 306, 519, 339, 5};
// The number of level videos the second game gets, named LEVEL1.AVI through LEVEL7.AVI.
constexpr int kVorlenk2Levels = 7;

template <std::size_t N>
std::vector<std::int32_t> ToVector(const std::int32_t (&values)[N]) {
    // N is taken from the array type, so each table's length comes from its initializer.
    return std::vector<std::int32_t>(values, values + N);
}

}  // namespace

// clang-format off
const GameProfileRecord kVorlenk1Record{
    1, "vrlenk.exe", "VRLENK.SA0", "Ворленк: Дело о ветре", 0, 6,
    0x004351E8, 0x0043552C, 0x00430928, 10,
    {362, 514,            // left arrow
     744, 514,            // right arrow
     251, 465,            // volume strip: left edge, drawing y
     412, 504,            // item slots
     1,                   // extra buttons present
     196, 537, 315, 559, 252, 559,  // the three extra buttons
     412, 504, 568,       // item slots: left edge, y1, y2
     362, 395, 514, 558,  // left arrow rectangle
     744, 777, 514, 558,  // right arrow rectangle
     349, 465, 509,       // volume strip: right edge, y1, y2
     196, 251, 537, 583,  // main menu button
     315, 355, 559, 600,  // load menu button
     252, 292, 559, 600,  // save menu button
     470,                 // panel top
     290, 62,             // exit panel
     178, 0,              // save and load menu background
     278, 518, 120,       // slot rows: left, right, first top
     20, 18, 7},          // row distance, row height, rows
    1, 5};

// The fields follow the same order as the first game's record above, whose layout values are
// commented.
const GameProfileRecord kVorlenk2Record{
    2, "vk_cd.exe", "VRLENK2.SA0", "Ворленк 2: Дальний путь", 1, 0,
    0x004351C8, 0x0043550C, 0x00430908, 7,
    {330, 511,
     742, 511,
     25, 546,
     385, 512,
     0,
     196, 537, 315, 559, 252, 559,
     385, 512, 576,
     330, 360, 511, 579,
     742, 772, 511, 579,
     123, 546, 567,
     196, 251, 537, 583,
     315, 355, 559, 600,
     252, 292, 559, 600,
     470,
     254, 109,
     209, 154,
     284, 539, 244,
     20, 18, 7},
    0, 7};
// clang-format on

std::int32_t GameNumberFromId(std::string_view id) {
    // Any other id gives 0, the number of no known game.
    if (id == "vorlenk1") return 1;
    if (id == "vorlenk2") return 2;
    return 0;
}

std::string GameIdFromNumber(int number) {
    // Numbers other than 1 and 2 give "unknown", which GameNumberFromId maps back to 0.
    if (number == 1) return "vorlenk1";
    if (number == 2) return "vorlenk2";
    return "unknown";
}

GameProfile MakeGameProfileFrom(const GameProfileRecord& record) {
    // The tables, the level videos and the resume flag are chosen by the record's number alone, so
    // a record with any number other than 2 gets the first game's tables.
    const bool second_game = record.number == 2;
    GameProfile profile;
    profile.number = record.number;
    // A null title becomes an empty string.
    profile.title = record.title != nullptr ? record.title : "";
    profile.exe_name = record.exe_name;
    profile.save_name = record.save_name;
    profile.scene_files_only = record.scene_files_only != 0;
    profile.last_catalog_chapter = record.last_catalog_chapter;
    profile.font1_va = record.font1_va;
    profile.font2_va = record.font2_va;
    profile.scene_names_va = record.scene_names_va;
    profile.intro_video = "INTRO.AVI";
    profile.game_over_video = "GAMEOVER.AVI";
    if (second_game) {
        for (int level = 1; level <= kVorlenk2Levels; ++level)
            profile.level_videos.push_back("LEVEL" + std::to_string(level) + ".AVI");
    }
    profile.graph_base = record.graph_base;
    profile.ui_layout = record.ui_layout;
    profile.hero_entries = second_game ? ToVector(kVorlenk2Entries) : ToVector(kVorlenk1Entries);
    profile.menu_zones = second_game ? ToVector(kVorlenk2Zones) : ToVector(kVorlenk1Zones);
    profile.menu_click_resumes = second_game;
    profile.special_scene = record.special_scene != 0;
    profile.sound_volume = record.sound_volume;
    return profile;
}

GameProfile MakeGameProfile(int number) {
    if (number == 1) return MakeGameProfileFrom(kVorlenk1Record);
    if (number == 2) return MakeGameProfileFrom(kVorlenk2Record);
    // An unknown game runs on the first game's record, with only its number and title changed.
    GameProfile unknown = MakeGameProfileFrom(kVorlenk1Record);
    unknown.number = 0;
    unknown.title = kUnknownTitle;
    return unknown;
}

GameProfile DetectGame(const std::unordered_set<std::string>& lower_case_names) {
    // The set must hold lower-case names, matching the lower-case executable names of the records.
    // When both executables are present, the first game wins.
    if (lower_case_names.contains(std::string(kVorlenk1Record.exe_name))) return MakeGameProfile(1);
    if (lower_case_names.contains(std::string(kVorlenk2Record.exe_name))) return MakeGameProfile(2);
    return MakeGameProfile(0);
}

std::string LevelVideoName(const GameProfile& profile, int level) {
    // A level the profile lists with a non-empty name uses that name. The first game has no list,
    // so for it every level falls through to the built name.
    if (level >= 1 && static_cast<std::size_t>(level) <= profile.level_videos.size() &&
        !profile.level_videos[static_cast<std::size_t>(level) - 1].empty()) {
        return profile.level_videos[static_cast<std::size_t>(level) - 1];
    }
    char name[16];
    // The built name follows the same pattern: level 8 of the second game, outside its list of 7,
    // gives "LEVEL8.AVI", and level 0 gives "LEVEL0.AVI".
    std::snprintf(name, sizeof name, "LEVEL%d.AVI", level);
    return name;
}

}  // namespace vrlenk
