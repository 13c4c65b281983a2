#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vrlenk {

// Screen pixels of the bottom panel, the exit panel and the save and load menu (see the records).
using UiLayout = std::array<std::int32_t, 52>;

// What differs between the two games and is not read from their files: one constant record per game.
struct GameProfileRecord {
    std::int32_t number = 0;
    std::string_view exe_name;   // the executable in the game folder, lower case as detection compares it
    std::string_view save_name;  // slot 0's save file; the other slots replace its last character
    const char* title = "";      // UTF-8
    std::int32_t scene_files_only = 0;      // the catalogue layout, as the rules decide it; not read
    std::int32_t last_catalog_chapter = 0;  // likewise
    std::uint32_t font1_va = 0;             // in the executable's loaded image: the two menu fonts
    std::uint32_t font2_va = 0;
    std::uint32_t scene_names_va = 0;  // and the 4480-byte scene-name table
    std::int32_t graph_base = 0;       // the interface sprites' entry in GRAPH.RES; the hero's is + 5
    UiLayout ui_layout{};
    std::uint8_t special_scene = 0;  // the game has the catch scene
    std::int32_t sound_volume = 0;   // initial sound level
};

extern const GameProfileRecord kVorlenk1Record;
extern const GameProfileRecord kVorlenk2Record;

// The profile the engine keeps, made from a record with the built-in videos, hero entries and menu zones.
struct GameProfile {
    std::int32_t number = 0;
    std::string title;
    std::string exe_name;
    std::string save_name;
    bool scene_files_only = false;
    std::int32_t last_catalog_chapter = 0;
    std::uint32_t font1_va = 0;
    std::uint32_t font2_va = 0;
    std::uint32_t scene_names_va = 0;
    std::string intro_video;
    std::string game_over_video;
    std::vector<std::string> level_videos;  // entry n - 1 for level n; may be empty
    std::int32_t graph_base = 0;
    UiLayout ui_layout{};
    // Triples {direction 0-7, x, y}: where the hero enters a scene of chapter n (entry n - 1).
    std::vector<std::int32_t> hero_entries;
    // Quintuples {x1, y1, x2, y2, action} with inclusive edges: the main menu's click zones.
    std::vector<std::int32_t> menu_zones;
    bool menu_click_resumes = false;  // a click outside every zone acts as action 1
    bool special_scene = false;
    std::int32_t sound_volume = 0;
};

// "vorlenk1" and "vorlenk2" give 1 and 2, compared exactly; anything else 0.
std::int32_t GameNumberFromId(std::string_view id);
// 1 and 2 give "vorlenk1" and "vorlenk2"; anything else "unknown".
std::string GameIdFromNumber(int number);

GameProfile MakeGameProfileFrom(const GameProfileRecord& record);
// Game 1's or game 2's profile; for any other number game 1's with number 0 and the title "Unknown game".
GameProfile MakeGameProfile(int number);

// The game a folder holds, from its file names lower-cased by the caller: game 1 when they include its
// executable, else game 2 when they include its own, else the unknown profile.
GameProfile DetectGame(const std::unordered_set<std::string>& lower_case_names);

// The file name of a level's video: the profile's entry for the level when there is one and it is not
// empty, else "LEVEL<level>.AVI".
std::string LevelVideoName(const GameProfile& profile, int level);

}  // namespace vrlenk
