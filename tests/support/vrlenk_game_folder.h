#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_sounds_res_writer.h"

// A small second-family game folder made by the format writers: chapter 1 as a first-game chapter file
// (SC1_.RES with the directories of scenes 1 and 2, SC1_1.QST, SC1_2.QST), chapter 7 scene 1 as a scene
// file (SC7_1.RES, SC7_1.QST), SOUNDS.RES with the four groups and the scenes' ambient sounds, GRAPH.RES
// with 10 + 5 interface blobs, two items with pictures and two hero blobs, the menu screens EXIT.RES,
// SAVE.RES and LOAD.RES, and the executable's name VRLENK.EXE.
namespace velkoran::test {

struct VrlenkSampleGame {
    static constexpr int kInterfaceCount = 10;  // the first game's

    std::vector<ResEntry> scene1_1;  // chapter 1, scene 1
    std::vector<ResEntry> scene1_2;
    std::vector<ResEntry> scene7_1;
    QuestSpec quest1_1;
    QuestSpec quest1_2;
    QuestSpec quest7_1;
    std::map<int, SoundsResEntry> sounds;
    HeroBlobSpec hero0;
    HeroBlobSpec hero1;
    GraphResSpec graph;  // hero0 and hero1 written into it
    // The paletted picture blobs of EXIT.RES, SAVE.RES and LOAD.RES.
    std::vector<std::uint8_t> exit_screen;
    std::vector<std::uint8_t> save_screen;
    std::vector<std::uint8_t> load_screen;
};

// The sample's contents: what each file holds, for tests to compare with what the readers give.
VrlenkSampleGame vrlenk_sample_game();

// The sample with a first scene that floods the log as a hostile game would: its entry list starts, 1989
// times, a streamed sound whose bytes lie far past the end of its RES file (each start says so in a line
// naming the file), and its animation's end script, which runs at every step once the animation has
// ended, leaves for the same scene, so the next step enters it anew: about 180 KB of log every other step
// (with a game folder's path of P bytes, some 2000 x P more).
VrlenkSampleGame vrlenk_flooding_game();

// Writes the sample into `dir`; with `lower_case` every file name is written in lower case.
void write_vrlenk_game(const std::filesystem::path& dir, const VrlenkSampleGame& game,
                       bool lower_case = false);

}  // namespace velkoran::test
